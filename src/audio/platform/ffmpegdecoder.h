#pragma once

#include <QFile>
#include <QString>
#include <cstdint>
#include <vector>

#include "audio/platform/audiotypes.h"

struct AVFormatContext;
struct AVCodecContext;
struct SwrContext;
struct AVPacket;
struct AVFrame;

namespace tavex::audio {

// Decodes the first audio stream of a file to interleaved signed 16-bit PCM at the file's own
// sample rate, with at most two channels (more are mixed down to stereo). Positions are frames
// from the first frame a full decode delivers (encoder delay already trimmed by FFmpeg).
class FfmpegDecoder {
 public:
  enum class SeekMode {
    // Container seek a few frames early, then the timestamps place us: exact for MP3 and WAV.
    Timestamps,
    // Decode from the start and drop everything before the target: exact for every format.
    FromStart,
  };

  explicit FfmpegDecoder(const QString& path);  // raises AudioError
  ~FfmpegDecoder();
  FfmpegDecoder(const FfmpegDecoder&) = delete;
  FfmpegDecoder& operator=(const FfmpegDecoder&) = delete;

  const PcmFormat& format() const { return format_; }
  // Length the container declares, in frames at the output rate; 0 when unknown.
  qint64 declaredFrames() const { return declaredFrames_; }
  double declaredSeconds() const { return declaredSeconds_; }
  qint64 position() const { return position_; }

  // Fills dst with up to maxFrames frames; 0 only at the end.
  qint64 read(int16_t* dst, qint64 maxFrames);
  void seek(qint64 frame, SeekMode mode);

 private:
  void open();
  void close() noexcept;
  bool decodeMore();
  void convert(AVFrame* frame);
  bool configureResampler(AVFrame* frame);
  void learnCbrLayout();
  qint64 cbrFrameOffset(qint64 index);
  bool indexCbrFrame(int64_t ts);
  // Whether `ts` lies beyond the audio the file holds now.
  bool pastPresentAudio(int64_t ts);

  QString path_;
  AVFormatContext* fmt_ = nullptr;
  AVCodecContext* codec_ = nullptr;
  SwrContext* swr_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
  int stream_ = -1;
  int64_t startTs_ = 0;
  // what the resampler is set up for
  int swrInRate_ = 0;
  int swrInFormat_ = -1;
  int swrInChannels_ = 0;
  uint64_t swrInMask_ = 0;

  PcmFormat format_;
  qint64 declaredFrames_ = 0;
  double declaredSeconds_ = 0;

  std::vector<int16_t> pending_;
  size_t pendingFrame_ = 0;  // first frame of pending_ not yet delivered
  qint64 position_ = 0;
  qint64 discardUntil_ = -1;
  bool resyncFromTimestamps_ = false;
  bool landedLate_ = false;
  qint64 seekTarget_ = -1;
  bool flushed_ = false;
  bool finished_ = false;
  // ASF codes whole frames and tells the true length only in its header: the last packet is held
  // back until the next read shows it is the last, and what it decodes to past the declared
  // length is padding. Only a declared end inside that last packet is trusted.
  bool trimToDeclared_ = false;
  AVPacket* held_ = nullptr;
  bool lastPacketSent_ = false;

  // A constant-bitrate MP3 has its frames where the bitrate says; a seek there is placed by byte
  // offset instead of by FFmpeg's index, which grows from what was read and thins out.
  struct CbrLayout {
    bool learnt = false;
    bool usable = false;
    qint64 firstPos = 0;  // first audio frame, as the demuxer sees it
    int64_t firstTs = 0;
    int64_t frameTs = 0;  // one frame, in the stream's time base
    qint64 bytesNum = 0;  // average frame size is bytesNum / bytesDen bytes
    qint64 bytesDen = 1;
    qint64 audioEnd = 0;
    qint64 frames = 0;
    unsigned char header[4] = {};  // the fields every frame shares
  };
  CbrLayout cbr_;
  QFile cbrFile_;
};

}  // namespace tavex::audio
