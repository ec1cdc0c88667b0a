#pragma once

#include <QString>
#include <memory>

#include "audio/platform/audioinput.h"

namespace tavex::audio {

class FfmpegDecoder;

// A file decoder. It delivers interleaved signed 16-bit PCM at the file's own sample rate, mono or
// stereo (files with more channels are mixed down to stereo); outputs adapt from there.
class TAudioFileIn : public TAudioInput {
  Q_OBJECT

 public:
  explicit TAudioFileIn(QObject* parent = nullptr);
  ~TAudioFileIn() override;

  QString FileName() const { return fileName_; }
  // Probes the file at once; raises AudioError while a run is using the decoder.
  void setFileName(const QString& fileName);

  bool Valid() const { return valid_; }
  // Whole seconds, truncated.
  int TotalTime() const;
  qint64 TotalSamples() const { return totalSamples_; }
  int SampleRate() const { return format_.sampleRate; }
  int Channels() const { return format_.channels; }

  // Inclusive range of the next run, in frames; cleared (0 and -1, the whole file) when it ends.
  qint64 StartSample() const { return startSample_; }
  void setStartSample(qint64 frame) { startSample_ = frame < 0 ? 0 : frame; }
  qint64 EndSample() const { return endSample_; }
  void setEndSample(qint64 frame) { endSample_ = frame; }

  qint64 lengthFrames() const override { return totalSamples_; }
  void beginRun() override;
  PcmFormat pcmFormat() const override { return format_; }
  qint64 readFrames(char* dst, qint64 maxFrames) override;
  bool atEnd() const override { return atEnd_; }
  void endRun() noexcept override;
  void seekNow(qint64 frame) override;

 protected:
  // How a run's start sample is reached and how Seek moves during a run.
  virtual bool exactSeekByTimestamps() const { return true; }

 private:
  QString fileName_;
  bool valid_ = false;
  PcmFormat format_;
  qint64 totalSamples_ = 0;
  qint64 startSample_ = 0;
  qint64 endSample_ = -1;
  qint64 runEnd_ = -1;
  bool atEnd_ = false;
  std::unique_ptr<FfmpegDecoder> decoder_;
};

class TMP3In : public TAudioFileIn {
  Q_OBJECT
 public:
  using TAudioFileIn::TAudioFileIn;
};

class TWaveIn : public TAudioFileIn {
  Q_OBJECT
 public:
  using TAudioFileIn::TAudioFileIn;
};

// ASF timestamps after a seek are off by up to a few thousand samples, so the start of a run and a
// seek are reached by decoding on from the current position (or from the beginning when the target
// lies behind): exact, at the cost of decoding what lies in between.
class TWMIn : public TAudioFileIn {
  Q_OBJECT
 public:
  using TAudioFileIn::TAudioFileIn;

 protected:
  bool exactSeekByTimestamps() const override { return false; }
};

}  // namespace tavex::audio
