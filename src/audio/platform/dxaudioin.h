#pragma once

#include <QAudioDevice>
#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <atomic>
#include <memory>

#include "audio/platform/audioinput.h"

class QAudioSource;
class QIODevice;
class QMediaDevices;

namespace tavex::audio {

// Whether a device of that identifier is in the list.
bool deviceListed(const QList<QAudioDevice>& devices, const QByteArray& id);

// Capture from a sound card input: 44100 Hz, one channel, 16 bits per sample or 24/32 captured
// as 32-bit integers (Qt has no 24-bit format), about 70 ms of device buffer, no time limit.
class TDXAudioIn : public TAudioInput {
  Q_OBJECT

 public:
  // Lists the capture devices once, here.
  explicit TDXAudioIn(QObject* parent = nullptr);
  ~TDXAudioIn() override;

  int DeviceCount() const { return int(devices_.size()); }
  // The device's description as the system shows it; empty outside the list.
  QString DeviceName(int index) const;
  // The system's identifier of the device (the PulseAudio source name here).
  QString DeviceId(int index) const;
  // The number of the system's default capture device; the first one when the system names
  // none of the list, -1 when there is no device.
  int DefaultDeviceNumber() const;
  int DeviceNumber() const { return deviceNumber_; }
  void setDeviceNumber(int index);
  int BitsPerSample() const { return bitsPerSample_; }
  // 16, 24 or 32; anything else counts as 16.
  void setBitsPerSample(int bits);
  int SampleRate() const { return 44100; }
  int Channels() const { return 1; }
  int LatencyMs() const { return 70; }

  void beginRun() override;
  PcmFormat pcmFormat() const override;
  qint64 readFrames(char* dst, qint64 maxFrames) override;
  bool atEnd() const override { return false; }
  void endRun() noexcept override;
  bool isLive() const override { return true; }
  qint64 drainFrames(char* dst, qint64 maxFrames) override;
  void discardFrames(char* scratch, qint64 maxFrames) override;

 private:
  // Waits up to waitMs for data; whole frames only.
  qint64 readRaw(char* dst, qint64 maxFrames, int waitMs);
  void checkDevice();
  // Main thread: whether the chosen device is still in the system's list.
  void watchDevice();

  QList<QAudioDevice> devices_;
  int deviceNumber_ = 0;
  int bitsPerSample_ = 16;
  std::unique_ptr<QAudioSource> source_;
  QIODevice* io_ = nullptr;
  QByteArray partial_;
  QElapsedTimer sinceData_;
  QElapsedTimer sinceListed_;
  qint64 captured_ = 0;
  // The system's device list is asked on the main thread only; the worker reads this flag.
  std::unique_ptr<QMediaDevices> watcher_;
  std::atomic<bool> deviceGone_{false};
};

}  // namespace tavex::audio
