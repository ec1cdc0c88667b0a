#include "audio/platform/mp3out.h"

#include <lame/lame.h>

#include <QFile>
#include <algorithm>

namespace tavex::audio {

namespace {
bool isMpegSampleRate(int rate) {
  static constexpr int rates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
  return std::find(std::begin(rates), std::end(rates), rate) != std::end(rates);
}
}  // namespace

TMP3Out::TMP3Out(QObject* parent) : TAudioOutput(parent) {}

TMP3Out::~TMP3Out() {
  Stop(false);
}

void TMP3Out::prepare(const PcmFormat& format) {
  format_ = format;
  if (format.channels < 1 || format.channels > 2)
    throw AudioError(QStringLiteral("O codificador MP3 aceita apenas áudio mono ou estéreo"));
  lame_ = lame_init();
  if (!lame_)
    throw AudioError(QStringLiteral("Não foi possível iniciar o codificador MP3"));
  lame_set_num_channels(lame_, format.channels);
  lame_set_in_samplerate(lame_, format.sampleRate);
  // Same rate in and out, or the decoded length would not match what was encoded.
  if (isMpegSampleRate(format.sampleRate))
    lame_set_out_samplerate(lame_, format.sampleRate);
  lame_set_mode(lame_, format.channels == 1 ? MONO : JOINT_STEREO);
  lame_set_VBR(lame_, vbr_off);
  lame_set_brate(lame_, mp3BitRateKbps(bitRate_));
  lame_set_disable_reservoir(lame_, 1);
  lame_set_bWriteVbrTag(lame_, 1);
  lame_set_write_id3tag_automatic(lame_, 0);
  if (lame_init_params(lame_) < 0)
    throw AudioError(QStringLiteral("Parâmetros inválidos para o codificador MP3 (%1 Hz, %2 kbps)")
                         .arg(format.sampleRate)
                         .arg(mp3BitRateKbps(bitRate_)));
  if (FileName().isEmpty())
    throw AudioError(QStringLiteral("Nenhum arquivo de destino informado"));
  finishing_ = false;
  file_ = std::make_unique<QFile>(FileName());
  if (!file_->open(QIODevice::WriteOnly | QIODevice::Truncate))
    throw AudioError(QStringLiteral("Não foi possível criar o arquivo \"%1\": %2")
                         .arg(FileName(), file_->errorString()));
  sinceFlush_.start();
}

void TMP3Out::writeBytes(const unsigned char* bytes, int count) {
  if (count < 0)
    throw AudioError(QStringLiteral("Erro do codificador MP3 (%1)").arg(count));
  if (count == 0)
    return;
  if (file_->write(reinterpret_cast<const char*>(bytes), count) != count)
    throw AudioError(QStringLiteral("Erro ao gravar o arquivo \"%1\": %2")
                         .arg(FileName(), file_->errorString()));
  if (sinceFlush_.elapsed() >= 1000) {
    if (!file_->flush())
      throw AudioError(QStringLiteral("Erro ao gravar o arquivo \"%1\": %2")
                           .arg(FileName(), file_->errorString()));
    sinceFlush_.restart();
  }
}

void TMP3Out::consume(const char* data, qint64 frames) {
  const int n = int(frames);
  encoded_.resize(size_t(n) * 5 / 4 + 7200);
  const int capacity = int(encoded_.size());
  int bytes = 0;
  if (format_.type == SampleType::Int16) {
    auto* pcm = reinterpret_cast<short*>(const_cast<char*>(data));
    bytes = format_.channels == 2
                ? lame_encode_buffer_interleaved(lame_, pcm, n, encoded_.data(), capacity)
                : lame_encode_buffer(lame_, pcm, pcm, n, encoded_.data(), capacity);
  } else {
    const auto* pcm = reinterpret_cast<const int*>(data);
    left_.resize(size_t(n));
    right_.resize(size_t(n));
    for (int i = 0; i < n; ++i) {
      left_[size_t(i)] = pcm[i * format_.channels];
      right_[size_t(i)] = pcm[i * format_.channels + format_.channels - 1];
    }
    bytes =
        lame_encode_buffer_int(lame_, left_.data(), right_.data(), n, encoded_.data(), capacity);
  }
  writeBytes(encoded_.data(), bytes);
}

void TMP3Out::finish() {
  if (finishing_)
    return;
  finishing_ = true;  // one attempt only, also from abandon()
  encoded_.resize(7200);
  writeBytes(encoded_.data(), lame_encode_flush(lame_, encoded_.data(), int(encoded_.size())));
  const size_t tagSize = lame_get_lametag_frame(lame_, encoded_.data(), encoded_.size());
  if (tagSize > 0 && tagSize <= encoded_.size()) {
    if (!file_->seek(0) || file_->write(reinterpret_cast<const char*>(encoded_.data()),
                                        qint64(tagSize)) != qint64(tagSize))
      throw AudioError(QStringLiteral("Erro ao gravar o arquivo \"%1\": %2")
                           .arg(FileName(), file_->errorString()));
  }
  if (!file_->flush())
    throw AudioError(QStringLiteral("Erro ao gravar o arquivo \"%1\": %2")
                         .arg(FileName(), file_->errorString()));
  file_->close();
  release();
}

void TMP3Out::abandon() noexcept {
  // What was written stays, completed when the file still takes it: after a device failure the
  // recording up to that moment is worth keeping whole.
  if (lame_ && file_ && file_->isOpen()) {
    try {
      finish();
    } catch (...) {
    }
  }
  if (file_ && file_->isOpen())
    file_->close();
  release();
}

void TMP3Out::release() noexcept {
  file_.reset();
  if (lame_)
    lame_close(lame_);
  lame_ = nullptr;
}

}  // namespace tavex::audio
