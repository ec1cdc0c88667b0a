#pragma once

#include <QAudioDevice>
#include <QByteArray>
#include <QElapsedTimer>
#include <atomic>
#include <memory>
#include <vector>

#include "audio/platform/audiooutput.h"
#include "audio/platform/tempo.h"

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

  // Playback speed, 0.5 to 2.0 in steps of 0.1, with the pitch kept; positions stay in the
  // file's own time. A change while playing takes effect from the position being heard.
  double Velocidade() const { return velocidade_.load(); }
  void setVelocidade(double velocidade);
  // A frame of the file where playback pauses by itself once it has been heard up to there
  // (nothing past it reaches the device), then OnFimAlcancado; once only. -1: none.
  void setPausaEm(qint64 frame) { pausaEm_ = frame; }
  qint64 PausaEm() const { return pausaEm_.load(); }
  // Moves a running or paused playback to a frame of the file (clamped to it).
  void moveParaFrame(qint64 frame);

  // Linear factor for a volume in hundredths of a decibel.
  static double linearVolume(int hundredthsOfDb);

 signals:
  void OnFimAlcancado();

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
  // Writes output frames to the device; false when a stop or a seek cut it short.
  bool escreve(const char* data, qint64 bytes);
  // Waits until the device has played what was written (silence behind it gets it going);
  // false when a stop or a seek came first.
  bool esperaTocar();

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
  std::atomic<double> velocidade_{1.0};
  // The speed the frames now in the device were made at.
  std::atomic<double> velocidadeRun_{1.0};
  std::atomic<qint64> pausaEm_{-1};
  TTempo tempo_;
  std::vector<char> tempoSaida_;
};

}  // namespace tavex::audio
