#pragma once

#include <QElapsedTimer>
#include <memory>
#include <vector>

#include "audio/platform/audiooutput.h"

class QFile;
struct lame_global_struct;

namespace tavex::audio {

// MP3 encoder (libmp3lame): constant bit rate, no bit reservoir. Frames reach the file as they are
// produced and the file is flushed at least once a second, so a recording cut short by a crash
// stays playable; at the end the LAME tag replaces the first frame so a decoder gives back the
// exact number of samples encoded.
class TMP3Out : public TAudioOutput {
  Q_OBJECT

 public:
  explicit TMP3Out(QObject* parent = nullptr);
  ~TMP3Out() override;

  TMP3BitRate BitRate() const { return bitRate_; }
  void setBitRate(TMP3BitRate rate) { bitRate_ = rate; }

 protected:
  void prepare(const PcmFormat& format) override;
  void consume(const char* data, qint64 frames) override;
  void finish() override;
  void abandon() noexcept override;
  bool readsAhead() const override { return true; }

 private:
  void writeBytes(const unsigned char* bytes, int count);
  void writeOwnTag();
  void release() noexcept;

  TMP3BitRate bitRate_ = mbr128;
  PcmFormat format_;
  lame_global_struct* lame_ = nullptr;
  std::unique_ptr<QFile> file_;
  std::vector<unsigned char> encoded_;
  std::vector<int> left_;
  std::vector<int> right_;
  QElapsedTimer sinceFlush_;
  bool finishing_ = false;
  // LAME writes no tag when it does not fit a frame of the stream's bit rate (low rates); ours
  // then takes the first frame, in a smaller layout, at a rate it fits.
  std::vector<unsigned char> ownTag_;
};

}  // namespace tavex::audio
