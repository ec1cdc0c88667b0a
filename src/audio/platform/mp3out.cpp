/*
 * Encodes PCM into a constant-bit-rate MP3 through LAME, meant to be called as prepare, then
 * consume for each block, then finish or abandon. prepare configures the encoder, creates the file
 * and, when LAME's tag would not fit one frame, writes a silent first frame to hold a smaller tag
 * of our own. consume encodes each block and writes the bytes at once, flushing about once a
 * second. finish drains LAME and overwrites the first frame with whichever tag exists. abandon
 * makes one attempt at finish, swallowing its errors, and release frees the file and the encoder
 * in either case.
 */
#include "audio/platform/mp3out.h"

#include <lame/lame.h>

#include <QFile>
#include <algorithm>
#include <cstring>

namespace tavex::audio {

namespace {
// Only a rate listed here is forced as the output rate; for any other, LAME's own choice of output
// rate stands.
bool isMpegSampleRate(int rate) {
  static constexpr int rates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
  return std::find(std::begin(rates), std::end(rates), rate) != std::end(rates);
}

// Indexed by the 4-bit bit-rate field of a frame header: 0 is free format, and 15, which is
// absent, is invalid, so a lookup that returns 15 means not found.
constexpr int kMpeg1Kbps[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
constexpr int kMpeg2Kbps[] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
// What LAME's own tag needs besides the side information: Xing part with its seek table, and
// the LAME part.
constexpr int kLameTagBytes = 120 + 36;
// Ours: "Info", flags, frame count, byte count, and the LAME part.
constexpr int kOwnTagBytes = 16 + 36;

// Header plus side information, i.e. where tag data may start: MPEG-1 stereo gives 4 + 32 = 36,
// MPEG-2 mono gives 4 + 9 = 13.
int sideInfoBytes(bool mpeg1, bool mono) {
  return 4 + (mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17));
}

// Frame length without the padding slot, truncated: MPEG-1 at 128 kbps and 44100 Hz gives 18432000
// / 44100 = 417 bytes.
int frameBytes(bool mpeg1, int kbps, int rate) {
  return (mpeg1 ? 144000 : 72000) * kbps / rate;
}

void putBe32(unsigned char* p, quint32 v) {
  p[0] = uchar(v >> 24);
  p[1] = uchar(v >> 16);
  p[2] = uchar(v >> 8);
  p[3] = uchar(v);
}

// CRC-16 as the LAME part carries it (polynomial 0x8005, reflected, starting at 0).
quint16 crc16(const unsigned char* p, int n) {
  quint16 crc = 0;
  for (int i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int b = 0; b < 8; ++b)
      crc = crc & 1 ? quint16((crc >> 1) ^ 0xA001) : quint16(crc >> 1);
  }
  return crc;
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

  // LAME 3.100 leaves its tag out when the stream's frame cannot hold it; without one a decoder
  // gives back the encoder delay and padding too.
  ownTag_.clear();
  const int outRate = lame_get_out_samplerate(lame_);
  const bool mpeg1 = lame_get_version(lame_) == 1;
  const bool mono = format.channels == 1;
  const int kbps = lame_get_brate(lame_);
  const int side = sideInfoBytes(mpeg1, mono);
  // LAME will write its own tag, so ownTag_ stays empty and nothing is reserved.
  if (frameBytes(mpeg1, kbps, outRate) >= side + kLameTagBytes)
    return;
  const int* table = mpeg1 ? kMpeg1Kbps : kMpeg2Kbps;
  int index = int(std::find(table, table + 15, kbps) - table);
  // Keep the stream's own bit rate when our tag fits its frame, otherwise take the lowest rate
  // that fits. At 8000 Hz stereo, 8 kbps gives 72 bytes < 21 + 52, so index 2 (16 kbps, 144 bytes)
  // is used; 8 kbps mono gives 72 >= 13 + 52 and stays.
  if (index >= 15 || frameBytes(mpeg1, kbps, outRate) < side + kOwnTagBytes) {
    index = 1;
    while (index < 14 && frameBytes(mpeg1, table[index], outRate) < side + kOwnTagBytes)
      ++index;
  }
  // Sample-rate field: 44100/22050/11025 give 0, 48000/24000/12000 give 1, and 32000/16000/8000
  // give 2, since none of those is a multiple of 11025 or 12000.
  const int rateIndex = outRate % 11025 == 0 ? 0 : outRate % 12000 == 0 ? 1 : 2;
  // Version field: 3 is MPEG-1, 2 is MPEG-2, and 0 is MPEG-2.5 for rates below 16000.
  const int versionBits = mpeg1 ? 3 : outRate >= 16000 ? 2 : 0;
  ownTag_.assign(size_t(frameBytes(mpeg1, table[index], outRate)), 0);
  ownTag_[0] = 0xFF;
  ownTag_[1] = uchar(0xE0 | versionBits << 3 | 1 << 1 | 1);  // layer III, no CRC
  ownTag_[2] = uchar(index << 4 | rateIndex << 2);
  // Channel mode 3 is mono and 1 is joint stereo, matching the mode set on LAME; bit 2 copies the
  // original flag.
  ownTag_[3] = uchar((mono ? 3 : 1) << 6 | (lame_get_original(lame_) ? 4 : 0));
  // Until the end fills it in, the frame decodes as silence: a file cut short still plays.
  if (file_->write(reinterpret_cast<const char*>(ownTag_.data()), qint64(ownTag_.size())) !=
      qint64(ownTag_.size()))
    throw AudioError(QStringLiteral("Erro ao gravar o arquivo \"%1\": %2")
                         .arg(FileName(), file_->errorString()));
}

void TMP3Out::writeOwnTag() {
  unsigned char* f = ownTag_.data();
  // Version and channel mode are read back from the header prepare built, so the side-information
  // size matches it.
  const bool mpeg1 = ((f[1] >> 3) & 3) == 3;
  int p = sideInfoBytes(mpeg1, (f[3] >> 6) == 3);
  std::memcpy(f + p, "Info", 4);
  putBe32(f + p + 4, 1 | 2);  // frame count and byte count
  putBe32(f + p + 8, quint32(lame_get_frameNum(lame_)));
  // Taken after the encoder is drained, so it counts the whole file, including this frame.
  putBe32(f + p + 12, quint32(file_->size()));
  p += 16;
  const int lameStart = p;
  // The LAME part starts here; the fields not set below (bytes 11 to 19 and 24 to 27) keep the
  // zeros of the reserved frame.
  const QByteArray version = QByteArray("LAME") + get_lame_short_version();
  std::memcpy(f + p, version.leftJustified(9, ' ', true).constData(), 9);
  f[p + 9] = 0x01;  // tag revision 0, constant bit rate
  f[p + 10] = uchar(std::min(lame_get_lowpassfreq(lame_) / 100, 255));
  f[p + 20] = uchar(std::min(lame_get_brate(lame_), 255));
  const int delay = lame_get_encoder_delay(lame_);
  const int padding = lame_get_encoder_padding(lame_);
  // Delay and padding are packed as two 12-bit values: delay 576 and padding 1000 give the bytes
  // 0x24, 0x03 and 0xE8.
  f[p + 21] = uchar(delay >> 4);
  f[p + 22] = uchar((delay & 0x0F) << 4 | (padding >> 8 & 0x0F));
  f[p + 23] = uchar(padding);
  putBe32(f + p + 28, quint32(file_->size()));
  // The music CRC (p + 32) stays 0: nothing reads it, and it would cost a pass over the audio.
  const quint16 crc = crc16(f, lameStart + 34);
  f[p + 34] = uchar(crc >> 8);
  f[p + 35] = uchar(crc);
  if (!file_->seek(0) || file_->write(reinterpret_cast<const char*>(f), qint64(ownTag_.size())) !=
                             qint64(ownTag_.size()))
    throw AudioError(QStringLiteral("Erro ao gravar o arquivo \"%1\": %2")
                         .arg(FileName(), file_->errorString()));
}

void TMP3Out::writeBytes(const unsigned char* bytes, int count) {
  // A negative count is LAME's error code, passed on in the message.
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
  // LAME's stated worst-case output bound for n samples per channel.
  encoded_.resize(size_t(n) * 5 / 4 + 7200);
  const int capacity = int(encoded_.size());
  int bytes = 0;
  if (format_.type == SampleType::Int16) {
    auto* pcm = reinterpret_cast<short*>(const_cast<char*>(data));
    bytes = format_.channels == 2
                ? lame_encode_buffer_interleaved(lame_, pcm, n, encoded_.data(), capacity)
                : lame_encode_buffer(lame_, pcm, pcm, n, encoded_.data(), capacity);
  } else {
    // Any sample type other than Int16 is read as 32-bit int and split into planes: left takes the
    // first channel and right the last, so for mono both get the same sample.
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
  // 7200 bytes is the size LAME requires for the flush buffer.
  encoded_.resize(7200);
  writeBytes(encoded_.data(), lame_encode_flush(lame_, encoded_.data(), int(encoded_.size())));
  const size_t tagSize = lame_get_lametag_frame(lame_, encoded_.data(), encoded_.size());
  // A size of 0 means LAME produced no tag; a size over the buffer means it did not fit. In either
  // case our reserved frame, if prepare made one, is filled in instead.
  if (tagSize > 0 && tagSize <= encoded_.size()) {
    // Both tags replace the first frame, which prepare or LAME reserved at offset 0.
    if (!file_->seek(0) || file_->write(reinterpret_cast<const char*>(encoded_.data()),
                                        qint64(tagSize)) != qint64(tagSize))
      throw AudioError(QStringLiteral("Erro ao gravar o arquivo \"%1\": %2")
                           .arg(FileName(), file_->errorString()));
  } else if (!ownTag_.empty()) {
    writeOwnTag();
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
  // Destroying the QFile also closes it if it is still open.
  file_.reset();
  if (lame_)
    lame_close(lame_);
  lame_ = nullptr;
}

}  // namespace tavex::audio
