#pragma once

#include <vector>

#include "audio/platform/audiooutput.h"

struct AVFormatContext;
struct AVCodecContext;
struct AVStream;
struct SwrContext;
struct AVAudioFifo;
struct AVFrame;
struct AVPacket;

namespace tavex::audio {

// WMA encoder: FFmpeg's wmav2 in an ASF file, constant bit rate.
class TWMAOut : public TAudioOutput {
  Q_OBJECT

 public:
  explicit TWMAOut(QObject* parent = nullptr);
  ~TWMAOut() override;

  // Kilobits per second. A rate below what wmav2 accepts for the format is raised to the lowest
  // rate of ARRAY_DESIRED_BITRATE that it does accept.
  int DesiredBitrate() const { return desiredBitrate_; }
  void setDesiredBitrate(int kbps) { desiredBitrate_ = kbps; }
  // The rate the last run really used, in kbps.
  int UsedBitrate() const { return usedBitrate_; }

 protected:
  void prepare(const PcmFormat& format) override;
  void consume(const char* data, qint64 frames) override;
  void finish() override;
  void abandon() noexcept override;
  bool readsAhead() const override { return true; }

 private:
  void openEncoder(int outRate, int channels);
  void encodeFromFifo(bool final);
  void sendFrame(AVFrame* frame);
  void release() noexcept;

  int desiredBitrate_ = 128;
  int usedBitrate_ = 0;
  PcmFormat format_;
  AVFormatContext* out_ = nullptr;
  AVCodecContext* codec_ = nullptr;
  AVStream* stream_ = nullptr;
  SwrContext* swr_ = nullptr;
  AVAudioFifo* fifo_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  std::vector<float> planar_;
  qint64 nextPts_ = 0;
  qint64 realFrames_ = 0;  // frames of the input, at the encoder's rate, given so far
  bool headerWritten_ = false;
};

}  // namespace tavex::audio
