#include "audio/platform/dxaudioin.h"

#include <QAudioFormat>
#include <QAudioSource>
#include <QCoreApplication>
#include <QMediaDevices>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstring>

namespace tavex::audio {

namespace {
// A device that delivers nothing for this long is taken as gone.
constexpr int kSilentDeviceMs = 3000;
// Pause between reads of a source that had nothing.
constexpr int kPollMs = 40;
}  // namespace

bool deviceListed(const QList<QAudioDevice>& devices, const QByteArray& id) {
  for (const QAudioDevice& d : devices)
    if (d.id() == id)
      return true;
  return false;
}

TDXAudioIn::TDXAudioIn(QObject* parent)
    : TAudioInput(parent), watcher_(std::make_unique<QMediaDevices>()) {
  devices_ = QMediaDevices::audioInputs();
  // PulseAudio moves the stream of a removed device to another one without telling: a
  // recording must not go on from a different microphone.
  connect(watcher_.get(), &QMediaDevices::audioInputsChanged, this, &TDXAudioIn::watchDevice);
  // Not every sound server announces a removal: the list is also looked at every second.
  auto* poll = new QTimer(this);
  poll->setInterval(1000);
  connect(poll, &QTimer::timeout, this, [this] {
    if (busy())
      watchDevice();
  });
  poll->start();
}

TDXAudioIn::~TDXAudioIn() = default;

void TDXAudioIn::setDeviceNumber(int index) {
  deviceNumber_ = index;
  watchDevice();
}

void TDXAudioIn::watchDevice() {
  deviceGone_ = deviceNumber_ >= 0 && deviceNumber_ < devices_.size() &&
                !deviceListed(QMediaDevices::audioInputs(), devices_[deviceNumber_].id());
}

int TDXAudioIn::DefaultDeviceNumber() const {
  if (devices_.isEmpty())
    return -1;
  const QByteArray padrao = QMediaDevices::defaultAudioInput().id();
  for (int i = 0; i < devices_.size(); ++i)
    if (devices_[i].id() == padrao)
      return i;
  return 0;
}

QString TDXAudioIn::DeviceName(int index) const {
  if (index < 0 || index >= devices_.size())
    return {};
  return devices_[index].description();
}

QString TDXAudioIn::DeviceId(int index) const {
  if (index < 0 || index >= devices_.size())
    return {};
  return QString::fromUtf8(devices_[index].id());
}

void TDXAudioIn::setBitsPerSample(int bits) {
  bitsPerSample_ = bits == 24 || bits == 32 ? bits : 16;
}

PcmFormat TDXAudioIn::pcmFormat() const {
  return PcmFormat{44100, 1, bitsPerSample_ == 16 ? SampleType::Int16 : SampleType::Int32};
}

void TDXAudioIn::beginRun() {
  if (deviceNumber_ < 0 || deviceNumber_ >= devices_.size())
    throw AudioError(
        QStringLiteral("Dispositivo de captura inexistente (número %1)").arg(deviceNumber_));
  const QAudioDevice& device = devices_[deviceNumber_];
  if (deviceGone_)
    throw AudioError(
        QStringLiteral("O dispositivo de captura \"%1\" foi removido").arg(device.description()));
  QAudioFormat format;
  format.setSampleRate(44100);
  format.setChannelCount(1);
  // Always explicit: the preferred format of a 24-bit device is not a valid Qt format.
  format.setSampleFormat(bitsPerSample_ == 16 ? QAudioFormat::Int16 : QAudioFormat::Int32);
  source_ = std::make_unique<QAudioSource>(device, format);
  source_->setBufferSize(format.bytesForDuration(LatencyMs() * 1000));
  io_ = source_->start();
  if (!io_ || source_->error() != QAudio::NoError)
    throw AudioError(QStringLiteral("Não foi possível abrir o dispositivo de captura \"%1\"")
                         .arg(device.description()));
  partial_.clear();
  captured_ = 0;
  setPosition(0);
  setRunSampleRate(44100);
  setRunRange(0, -1);
  sinceData_.start();
  sinceListed_.start();
}

void TDXAudioIn::checkDevice() {
  // Only the notices queued to the capture object this worker owns (a stream that failed); the
  // worker has no event loop of its own and runs nobody else's events.
  QCoreApplication::sendPostedEvents(source_.get());
  sinceListed_.restart();
  if (deviceGone_)
    throw AudioError(QStringLiteral("O dispositivo de captura \"%1\" foi removido")
                         .arg(devices_[deviceNumber_].description()));
  const QAudio::Error error = source_->error();
  if (source_->state() == QAudio::StoppedState ||
      (error != QAudio::NoError && error != QAudio::UnderrunError))
    throw AudioError(QStringLiteral("O dispositivo de captura \"%1\" deixou de responder")
                         .arg(devices_[deviceNumber_].description()));
  if (sinceData_.elapsed() > kSilentDeviceMs)
    throw AudioError(QStringLiteral("O dispositivo de captura \"%1\" parou de enviar áudio")
                         .arg(devices_[deviceNumber_].description()));
}

qint64 TDXAudioIn::readRaw(char* dst, qint64 maxFrames, int waitMs) {
  const int frameBytes = pcmFormat().bytesPerFrame();
  QElapsedTimer waited;
  waited.start();
  for (;;) {
    qint64 have = std::min<qint64>(partial_.size(), maxFrames * frameBytes);
    std::memcpy(dst, partial_.constData(), size_t(have));
    partial_.remove(0, have);
    const qint64 want = maxFrames * frameBytes - have;
    if (want > 0) {
      const qint64 got = io_->read(dst + have, want);
      if (got > 0)
        have += got;
    }
    const qint64 whole = have / frameBytes * frameBytes;
    if (whole < have)
      partial_.prepend(dst + whole, have - whole);
    if (whole > 0) {
      sinceData_.restart();
      if (sinceListed_.elapsed() >= 1000)
        checkDevice();
      return whole / frameBytes;
    }
    checkDevice();
    if (waited.elapsed() >= waitMs)
      return 0;
    // The sound server holds what arrives meanwhile; a few wakeups a second cost far less than
    // one every few milliseconds, and still give the level meter fresh data every tick.
    QThread::msleep(kPollMs);
  }
}

qint64 TDXAudioIn::readFrames(char* dst, qint64 maxFrames) {
  const qint64 n = readRaw(dst, maxFrames, 100);
  captured_ += n;
  setPosition(captured_);
  return n;
}

void TDXAudioIn::discardFrames(char* scratch, qint64 maxFrames) {
  readRaw(scratch, maxFrames, 100);
}

qint64 TDXAudioIn::drainFrames(char* dst, qint64 maxFrames) {
  // What the device already holds; without this, stopping loses the last ~50 ms.
  const qint64 n = readRaw(dst, maxFrames, 0);
  captured_ += n;
  setPosition(captured_);
  return n;
}

void TDXAudioIn::endRun() noexcept {
  if (source_)
    source_->stop();
  source_.reset();
  io_ = nullptr;
  partial_.clear();
}

}  // namespace tavex::audio
