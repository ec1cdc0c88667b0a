#pragma once

#include "audio/platform/audioinput.h"

namespace tavex::audio {

// A generated sine tone of a set length, for tests and for checking an output path without a file.
class TPcmIn : public TAudioInput {
  Q_OBJECT

 public:
  explicit TPcmIn(QObject* parent = nullptr);

  void setFormat(const PcmFormat& format) { format_ = format; }
  void setFrequency(double hz) { frequency_ = hz; }
  // A rising sweep from the frequency to this one over the whole length, so that no stretch of
  // the signal repeats another (a shifted copy never matches).
  void setSweepTo(double hz) { sweepTo_ = hz; }
  // Peak level, 0 to 1 of full scale.
  void setAmplitude(double amplitude) { amplitude_ = amplitude; }
  void setTotalFrames(qint64 frames) { totalFrames_ = frames; }
  qint64 TotalSamples() const { return totalFrames_; }

  // The value a run delivers for a frame and channel, scaled to -1..1.
  double sampleAt(qint64 frame) const;

  qint64 lengthFrames() const override { return totalFrames_; }
  void beginRun() override;
  PcmFormat pcmFormat() const override { return format_; }
  qint64 readFrames(char* dst, qint64 maxFrames) override;
  bool atEnd() const override { return next_ >= totalFrames_; }
  void endRun() noexcept override {}
  void seekNow(qint64 frame) override;

 private:
  PcmFormat format_{44100, 1, SampleType::Int16};
  double frequency_ = 440.0;
  double sweepTo_ = 0.0;
  double amplitude_ = 0.5;
  qint64 totalFrames_ = 44100;
  qint64 next_ = 0;
};

}  // namespace tavex::audio
