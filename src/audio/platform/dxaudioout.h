#pragma once

#include <QAudioDevice>
#include <QByteArray>
#include <QElapsedTimer>
#include <atomic>
#include <memory>

#include "audio/platform/audiooutput.h"

class QAudioSink;
class QIODevice;
class QMediaDevices;

namespace tavex::audio {

// Playback on the default output device (device 0) through our own decoder, about 100 ms of
// device buffer. The position is where the last seek landed plus what the device has played.
class TDXAudioOut : public TAudioOutput {
  Q_OBJECT

 public:
  explicit TDXAudioOut(QObject* parent = nullptr);
  ~TDXAudioOut() override;

  // Hundredths of a decibel: -10000 is silent, 0 full level.
  int Volume() const { return volume_.load(); }
  void setVolume(int hundredthsOfDb);
  // Moves by n thousandths of the input's length, clamped to the file.
  void Jump(int thousandths);
  int TimeElapsed() const override;
  // Position in frames from the start of the file.
  qint64 PositionFrames() const;
  int LatencyMs() const { return 100; }

  // Linear factor for a volume in hundredths of a decibel.
  static double linearVolume(int hundredthsOfDb);

 protected:
  void prepare(const PcmFormat& format) override;
  void consume(const char* data, qint64 frames) override;
  bool drained() override;
  void finish() override;
  void abandon() noexcept override;
  void beforeRun() override;
  void pauseChanged(bool paused) override;
  void seeked(qint64 frame) override;
  qint64 chunkFrames() const override { return 2048; }

 private:
  void startSink();
  void checkSink();
  void applyVolume();
  void updatePlayed();
  // Main thread: whether the run's device is still in the system's list.
  void watchDevice();

  PcmFormat format_;
  // Chosen on the main thread by beforeRun; the worker only reads it.
  QAudioDevice device_;
  std::unique_ptr<QMediaDevices> watcher_;
  std::atomic<bool> deviceGone_{false};
  std::unique_ptr<QAudioSink> sink_;
  QIODevice* io_ = nullptr;
  qint64 writtenBytes_ = 0;
  std::atomic<int> volume_{0};
  std::atomic<bool> volumeDirty_{true};
  std::atomic<qint64> baseFrame_{0};
  std::atomic<qint64> playedUs_{0};
  std::atomic<int> rate_{0};
};

}  // namespace tavex::audio
