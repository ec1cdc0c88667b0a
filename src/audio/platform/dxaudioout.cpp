#include "audio/platform/dxaudioout.h"

#include "audio/platform/dxaudioin.h"

#include <QAudioFormat>
#include <QAudioSink>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMediaDevices>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <vector>

namespace tavex::audio {

TDXAudioOut::TDXAudioOut(QObject* parent)
    : TAudioOutput(parent), watcher_(std::make_unique<QMediaDevices>()) {
  connect(watcher_.get(), &QMediaDevices::audioOutputsChanged, this, &TDXAudioOut::watchDevice);
  // Not every sound server announces a removal: the list is also looked at every second.
  auto* poll = new QTimer(this);
  poll->setInterval(1000);
  connect(poll, &QTimer::timeout, this, [this] {
    if (Status() != tosIdle)
      watchDevice();
  });
  poll->start();
}

void TDXAudioOut::beforeRun() {
  device_ = QMediaDevices::defaultAudioOutput();
  deviceGone_ = false;
}

void TDXAudioOut::watchDevice() {
  deviceGone_ = !device_.isNull() && !deviceListed(QMediaDevices::audioOutputs(), device_.id());
}

TDXAudioOut::~TDXAudioOut() {
  Stop(false);
}

double TDXAudioOut::linearVolume(int hundredthsOfDb) {
  if (hundredthsOfDb <= -10000)
    return 0.0;
  return std::pow(10.0, std::min(hundredthsOfDb, 0) / 2000.0);
}

void TDXAudioOut::setVolume(int hundredthsOfDb) {
  volume_ = std::clamp(hundredthsOfDb, -10000, 0);
  volumeDirty_ = true;
}

qint64 TDXAudioOut::PositionFrames() const {
  const int rate = rate_.load();
  if (rate <= 0)
    return 0;
  // A move not yet applied is where playback stands for whoever asks (so that moves add up).
  const TAudioInput* in = runInput();
  if (in && Status() != tosIdle && in->pendingSeekFrame() >= 0)
    return in->pendingSeekFrame();
  // What the device played stands for `speed` times as much of the file.
  return baseFrame_.load() +
         qint64(std::llround(double(playedUs_.load()) * rate * velocidadeRun_.load() / 1e6));
}

void TDXAudioOut::setVelocidade(double velocidade) {
  const double nova = TTempo::ajusta(velocidade);
  if (std::abs(nova - velocidade_.exchange(nova)) < 1e-9)
    return;
  // The worker takes the new speed when it moves to the position being heard: what the device
  // and the filter hold at the old speed is dropped.
  TAudioInput* in = runInput();
  if (Status() != tosIdle && in)
    in->Seek(PositionFrames());
}

void TDXAudioOut::moveParaFrame(qint64 frame) {
  TAudioInput* in = runInput() ? runInput() : Input();
  if (Status() == tosIdle || !in)
    return;
  const qint64 length = in->lengthFrames();
  in->Seek(std::clamp<qint64>(frame, 0, length > 0 ? length - 1 : std::max<qint64>(frame, 0)));
}

int TDXAudioOut::TimeElapsed() const {
  const int rate = rate_.load();
  if (rate <= 0)
    return 0;
  return int(PositionFrames() / rate);
}

void TDXAudioOut::Jump(int thousandths) {
  TAudioInput* in = runInput() ? runInput() : Input();
  if (Status() == tosIdle || !in)
    return;
  const qint64 length = in->lengthFrames();
  if (length <= 0)
    return;
  moveParaFrame(PositionFrames() + length * thousandths / 1000);
}

void TDXAudioOut::startSink() {
  if (sink_)
    sink_->stop();
  io_ = sink_->start();
  if (!io_ || sink_->error() == QAudio::OpenError || sink_->error() == QAudio::FatalError)
    throw AudioError(QStringLiteral("Não foi possível abrir o dispositivo de reprodução"));
  writtenBytes_ = 0;
  playedUs_ = 0;
}

void TDXAudioOut::prepare(const PcmFormat& format) {
  format_ = format;
  rate_ = format.sampleRate;
  baseFrame_ = runInput()->positionFrames();
  playedUs_ = 0;
  velocidadeRun_ = velocidade_.load();
  if (velocidadeRun_ != 1.0)
    tempo_.reinicia(format_, velocidadeRun_);
  const QAudioDevice device = device_;
  if (device.isNull())
    throw AudioError(QStringLiteral("Nenhum dispositivo de reprodução disponível"));
  QAudioFormat qformat;
  qformat.setSampleRate(format.sampleRate);
  qformat.setChannelCount(format.channels);
  qformat.setSampleFormat(format.type == SampleType::Int16 ? QAudioFormat::Int16
                                                           : QAudioFormat::Int32);
  sink_ = std::make_unique<QAudioSink>(device, qformat);
  sink_->setBufferSize(qformat.bytesForDuration(LatencyMs() * 1000));
  volumeDirty_ = true;
  applyVolume();
  startSink();
}

void TDXAudioOut::applyVolume() {
  if (volumeDirty_.exchange(false))
    sink_->setVolume(linearVolume(volume_.load()));
}

void TDXAudioOut::checkSink() {
  // Only the notices queued to the playback object this worker owns; the worker has no event
  // loop of its own and runs nobody else's events.
  QCoreApplication::sendPostedEvents(sink_.get());
  if (deviceGone_)
    throw AudioError(QStringLiteral("O dispositivo de reprodução foi removido"));
  const QAudio::Error error = sink_->error();
  if (sink_->state() == QAudio::StoppedState || error == QAudio::FatalError ||
      error == QAudio::IOError || error == QAudio::OpenError)
    throw AudioError(QStringLiteral("O dispositivo de reprodução deixou de responder"));
}

void TDXAudioOut::updatePlayed() {
  if (sink_->state() != QAudio::SuspendedState)
    playedUs_ = sink_->processedUSecs();
}

bool TDXAudioOut::escreve(const char* data, qint64 bytes) {
  const int frameBytes = format_.bytesPerFrame();
  qint64 left = bytes;
  while (left > 0) {
    if (stopRequested() || runInput()->hasPendingSeek())
      return false;
    if (pauseRequested()) {
      waitWhilePaused();
      continue;
    }
    applyVolume();
    checkSink();
    const qint64 room = std::min<qint64>(sink_->bytesFree(), left) / frameBytes * frameBytes;
    if (room > 0) {
      const qint64 wrote = io_->write(data, room);
      if (wrote > 0) {
        data += wrote;
        left -= wrote;
        writtenBytes_ += wrote;
      }
    } else {
      QThread::msleep(5);
    }
    updatePlayed();
  }
  return true;
}

void TDXAudioOut::consume(const char* data, qint64 frames) {
  // The frames just read end where the input now stands.
  const qint64 primeiro = runInput()->positionFrames() - frames;
  const qint64 limite = pausaEm_.load();
  bool chegaAoLimite = false;
  if (limite >= 0 && primeiro + frames >= limite) {
    frames = std::clamp<qint64>(limite - primeiro, 0, frames);
    chegaAoLimite = true;
  }
  const qint64 bytes = frames * format_.bytesPerFrame();
  if (velocidadeRun_ == 1.0) {
    if (!escreve(data, bytes))
      return;
  } else {
    tempoSaida_.clear();
    tempo_.processa(data, frames, tempoSaida_);
    if (chegaAoLimite)
      tempo_.termina(tempoSaida_);
    if (!escreve(tempoSaida_.data(), qint64(tempoSaida_.size())))
      return;
  }
  if (!chegaAoLimite)
    return;
  if (!esperaTocar())
    return;
  // Heard up to the limit: paused there, and on resume it goes on from the limit itself (the
  // rest of the frames read past it were never played).
  pausaEm_ = -1;
  Pause();
  runInput()->Seek(std::max<qint64>(std::max(limite, primeiro), 0));
  QMetaObject::invokeMethod(
      this, [this] { emit OnFimAlcancado(); }, Qt::QueuedConnection);
}

bool TDXAudioOut::esperaTocar() {
  // Silence behind the end gets the device going even when less than its buffer was written.
  const qint64 audioUs =
      writtenBytes_ * 1000000 / (qint64(format_.sampleRate) * format_.bytesPerFrame());
  std::vector<char> silence(size_t(format_.sampleRate / 10) * format_.bytesPerFrame(), 0);
  qint64 padLeft = qint64(silence.size());
  QElapsedTimer stalled;
  stalled.start();
  qint64 lastPlayed = -1;
  while (!stopRequested()) {
    if (runInput()->hasPendingSeek())
      return false;
    if (pauseRequested()) {
      waitWhilePaused();
      stalled.restart();
      continue;
    }
    applyVolume();
    checkSink();
    if (padLeft > 0) {
      const qint64 room = std::min<qint64>(sink_->bytesFree(), padLeft) / format_.bytesPerFrame() *
                          format_.bytesPerFrame();
      if (room > 0)
        padLeft -= std::max<qint64>(0, io_->write(silence.data(), room));
    }
    updatePlayed();
    if (playedUs_ >= audioUs) {
      // The position stops where the audio did, not in the silence behind it.
      playedUs_ = audioUs;
      return true;
    }
    if (playedUs_ != lastPlayed) {
      lastPlayed = playedUs_;
      stalled.restart();
    } else if (stalled.elapsed() > 3000) {
      throw AudioError(QStringLiteral("O dispositivo de reprodução parou de tocar"));
    }
    QThread::msleep(5);
  }
  return false;
}

bool TDXAudioOut::drained() {
  if (velocidadeRun_ != 1.0) {
    tempoSaida_.clear();
    tempo_.termina(tempoSaida_);
    if (!escreve(tempoSaida_.data(), qint64(tempoSaida_.size())))
      return !runInput()->hasPendingSeek();
  }
  esperaTocar();
  return !runInput()->hasPendingSeek();
}

void TDXAudioOut::finish() {
  if (sink_)
    sink_->stop();
  sink_.reset();
  io_ = nullptr;
}

void TDXAudioOut::abandon() noexcept {
  if (sink_)
    sink_->stop();
  sink_.reset();
  io_ = nullptr;
}

void TDXAudioOut::pauseChanged(bool paused) {
  if (!sink_)
    return;
  if (paused)
    sink_->suspend();
  else
    sink_->resume();
}

void TDXAudioOut::seeked(qint64) {
  playedUs_ = 0;
  baseFrame_ = runInput()->positionFrames();
  // What the filter held belongs to the old place; a new speed starts here too.
  velocidadeRun_ = velocidade_.load();
  if (velocidadeRun_ != 1.0)
    tempo_.reinicia(format_, velocidadeRun_);
  startSink();
}

}  // namespace tavex::audio
