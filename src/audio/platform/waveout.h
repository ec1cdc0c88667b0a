#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <memory>
#include <vector>

#include "audio/platform/audiooutput.h"

class QFile;

namespace tavex::audio {

// WAV writer: PCM signed 16-bit little endian, written in blocks of BlockSize bytes.
class TWaveOut : public TAudioOutput {
  Q_OBJECT

 public:
  explicit TWaveOut(QObject* parent = nullptr);
  ~TWaveOut() override;

  int BlockSize() const { return blockSize_; }
  // Kept at 512 unless the value is a positive multiple of 4.
  void setBlockSize(int bytes);

 protected:
  void prepare(const PcmFormat& format) override;
  void consume(const char* data, qint64 frames) override;
  void finish() override;
  void abandon() noexcept override;

 private:
  void writeBlock(const char* bytes, qint64 count);
  void writeHeader();

  int blockSize_ = 512;
  PcmFormat format_;
  std::unique_ptr<QFile> file_;
  QByteArray block_;
  std::vector<char> narrowed_;
  qint64 dataBytes_ = 0;
  QElapsedTimer sinceHeader_;
};

}  // namespace tavex::audio
