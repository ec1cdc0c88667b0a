/*
 * Writes PCM to a WAV file as 16-bit little-endian samples. 32-bit input is narrowed to its top 16
 * bits, and samples are byte-swapped on big-endian hosts. prepare opens the file and writes a
 * provisional header. consume stages bytes in block_, writes whole blocks, and rewrites the header
 * about once a second. finish writes the remainder and the final header. dataBytes_ counts bytes
 * already written and drives both the header sizes and the 32-bit size cap.
 */
#include "audio/platform/waveout.h"

#include <QFile>
#include <QSysInfo>
#include <QtEndian>
#include <algorithm>
#include <cstring>

namespace tavex::audio {

namespace {
// The canonical header: RIFF descriptor, 16-byte fmt chunk and data chunk header.
constexpr qint64 kHeaderBytes = 44;
// RIFF sizes are 32-bit; the data chunk stops growing before it overflows.
constexpr qint64 kMaxDataBytes = 0xFFFFFFFFll - kHeaderBytes;

void putLe32(char* at, quint32 v) {
  qToLittleEndian(v, at);
}
void putLe16(char* at, quint16 v) {
  qToLittleEndian(v, at);
}
}  // namespace

TWaveOut::TWaveOut(QObject* parent) : TAudioOutput(parent) {}

TWaveOut::~TWaveOut() {
  Stop(false);
}

void TWaveOut::setBlockSize(int bytes) {
  // A multiple of 4 holds whole 16-bit frames for mono and stereo; any other value, zero and
  // negatives included, falls back to 512.
  blockSize_ = bytes > 0 && bytes % 4 == 0 ? bytes : 512;
}

void TWaveOut::writeHeader() {
  char h[kHeaderBytes];
  const int channels = format_.channels;
  std::memcpy(h, "RIFF", 4);
  // The RIFF size counts everything after its first 8 bytes: 36 header bytes plus the data, so
  // 1000 data bytes give 1036.
  putLe32(h + 4, quint32(36 + dataBytes_));
  std::memcpy(h + 8, "WAVEfmt ", 8);
  putLe32(h + 16, 16);
  putLe16(h + 20, 1);
  putLe16(h + 22, quint16(channels));
  putLe32(h + 24, quint32(format_.sampleRate));
  // Byte rate and block align assume 2 bytes per sample, since every sample is written as 16 bits:
  // 44100 Hz stereo gives 176400 and 4.
  putLe32(h + 28, quint32(format_.sampleRate * channels * 2));
  putLe16(h + 32, quint16(channels * 2));
  putLe16(h + 34, 16);
  std::memcpy(h + 36, "data", 4);
  putLe32(h + 40, quint32(dataBytes_));
  // Rewrites at offset 0 and returns to where writing was, but never to a point before byte 44, so
  // the first call leaves the position just after the header.
  const qint64 at = file_->pos();
  if (!file_->seek(0) || file_->write(h, kHeaderBytes) != kHeaderBytes ||
      !file_->seek(std::max(at, kHeaderBytes)))
    throw AudioError(QStringLiteral("Erro ao gravar o arquivo \"%1\": %2")
                         .arg(FileName(), file_->errorString()));
}

void TWaveOut::prepare(const PcmFormat& format) {
  format_ = format;
  if (format.channels < 1 || format.channels > 8)
    throw AudioError(QStringLiteral("Número de canais não suportado em WAV"));
  if (FileName().isEmpty())
    throw AudioError(QStringLiteral("Nenhum arquivo de destino informado"));
  file_ = std::make_unique<QFile>(FileName());
  if (!file_->open(QIODevice::WriteOnly | QIODevice::Truncate))
    throw AudioError(QStringLiteral("Não foi possível criar o arquivo \"%1\": %2")
                         .arg(FileName(), file_->errorString()));
  dataBytes_ = 0;
  block_.clear();
  block_.reserve(blockSize_);
  writeHeader();
  sinceHeader_.start();
}

void TWaveOut::writeBlock(const char* bytes, qint64 count) {
  if (file_->write(bytes, count) != count)
    throw AudioError(QStringLiteral("Erro ao gravar o arquivo \"%1\": %2")
                         .arg(FileName(), file_->errorString()));
  dataBytes_ += count;
}

void TWaveOut::consume(const char* data, qint64 frames) {
  const qint64 samples = frames * format_.channels;
  const char* bytes = data;
  // Int16 on a little-endian host already has the file's layout and is written straight from data;
  // every other case goes through narrowed_.
  if (format_.type == SampleType::Int32 || QSysInfo::ByteOrder == QSysInfo::BigEndian) {
    narrowed_.resize(size_t(samples) * 2);
    for (qint64 i = 0; i < samples; ++i) {
      int16_t s = 0;
      if (format_.type == SampleType::Int16) {
        std::memcpy(&s, data + i * 2, 2);
      } else {
        int32_t wide = 0;
        std::memcpy(&wide, data + i * 4, 4);
        // The shift keeps the top 16 bits: 0x12345678 becomes 0x1234.
        s = int16_t(wide >> 16);
      }
      qToLittleEndian(s, narrowed_.data() + i * 2);
    }
    bytes = narrowed_.data();
  }
  // room counts the bytes still allowed, counting what block_ holds but has not written. Rounding
  // it down to an even count keeps samples whole, and once room runs out the rest of each call is
  // dropped.
  const qint64 room = kMaxDataBytes - dataBytes_ - block_.size();
  const qint64 length = std::min(samples * 2, room / 2 * 2);
  for (qint64 at = 0; at < length;) {
    // block_ fills up to blockSize_ and is written as soon as it is full; a shorter tail waits in
    // block_ for the next call or finish.
    const qint64 take = std::min<qint64>(blockSize_ - block_.size(), length - at);
    block_.append(bytes + at, take);
    at += take;
    if (block_.size() >= blockSize_) {
      writeBlock(block_.constData(), block_.size());
      block_.clear();
    }
  }
  // Keeps the header current so a file cut short still opens with what it holds.
  if (sinceHeader_.elapsed() >= 1000) {
    writeHeader();
    file_->flush();
    sinceHeader_.restart();
  }
}

void TWaveOut::finish() {
  // The partial last block is written before the header, so the header's data size includes it.
  if (!block_.isEmpty())
    writeBlock(block_.constData(), block_.size());
  block_.clear();
  writeHeader();
  if (!file_->flush())
    throw AudioError(QStringLiteral("Erro ao gravar o arquivo \"%1\": %2")
                         .arg(FileName(), file_->errorString()));
  file_->close();
  file_.reset();
}

void TWaveOut::abandon() noexcept {
  // Completed when the file still takes it, so what was written opens with its real length.
  if (file_ && file_->isOpen()) {
    try {
      finish();
    } catch (...) {
    }
  }
  // If finish threw, the file may still be open; it is closed here, and the pointer is dropped
  // either way.
  if (file_ && file_->isOpen())
    file_->close();
  file_.reset();
}

}  // namespace tavex::audio
