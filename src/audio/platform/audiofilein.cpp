/*
 * Implements the file input: setFileName probes the file with a throwaway decoder to learn its
 * format and declared length, while a run opens a decoder of its own in beginRun, seeks to the
 * start sample and reads frames capped at the run's end until the decoder gives nothing. endRun
 * drops that decoder and resets the range to the whole file, so a range must be set again before
 * each run.
 */
#include "audio/platform/audiofilein.h"

#include <algorithm>

#include "audio/platform/ffmpegdecoder.h"

namespace tavex::audio {

TAudioFileIn::TAudioFileIn(QObject* parent) : TAudioInput(parent) {}

TAudioFileIn::~TAudioFileIn() = default;

void TAudioFileIn::setFileName(const QString& fileName) {
  if (busy())
    throw AudioError(QStringLiteral("O decodificador está em uso; pare a reprodução antes"));
  fileName_ = fileName;
  // Cleared first so that an empty name, a failed probe or a file that yields no audio leaves the
  // input invalid, with length 0.
  valid_ = false;
  format_ = PcmFormat{};
  totalSamples_ = 0;
  if (fileName.isEmpty())
    return;
  try {
    FfmpegDecoder probe(fileName);
    // A file is valid only when some audio really comes out of it.
    int16_t sample[2 * 64];
    if (probe.read(sample, 64) <= 0)
      return;
    format_ = probe.format();
    totalSamples_ = probe.declaredFrames();
    valid_ = true;
  } catch (const AudioError&) {
    valid_ = false;
  }
}

int TAudioFileIn::TotalTime() const {
  if (!valid_ || format_.sampleRate <= 0)
    return 0;
  // Truncates: 230000 frames at 44100 Hz give 5 seconds.
  return int(totalSamples_ / format_.sampleRate);
}

void TAudioFileIn::beginRun() {
  atEnd_ = false;
  if (fileName_.isEmpty())
    throw AudioError(QStringLiteral("Nenhum arquivo de áudio informado"));
  decoder_ = std::make_unique<FfmpegDecoder>(fileName_);
  format_ = decoder_->format();
  setRunSampleRate(format_.sampleRate);
  const qint64 first = std::max<qint64>(0, startSample_);
  runEnd_ = endSample_;
  if (first > 0)
    decoder_->seek(first, exactSeekByTimestamps() ? FfmpegDecoder::SeekMode::Timestamps
                                                  : FfmpegDecoder::SeekMode::FromStart);
  setPosition(decoder_->position());
  const qint64 declaredLast = decoder_->declaredFrames() - 1;
  // With nothing declared, declaredLast is -1 and the range end stays unknown unless the run has
  // its own end.
  const qint64 last =
      runEnd_ >= 0 && (declaredLast < 0 || runEnd_ < declaredLast) ? runEnd_ : declaredLast;
  setRunRange(first, last);
}

qint64 TAudioFileIn::readFrames(char* dst, qint64 maxFrames) {
  if (!decoder_ || atEnd_)
    return 0;
  if (runEnd_ >= 0)
    maxFrames = std::min(maxFrames, runEnd_ + 1 - decoder_->position());
  qint64 n = maxFrames > 0 ? decoder_->read(reinterpret_cast<int16_t*>(dst), maxFrames) : 0;
  setPosition(decoder_->position());
  if (n == 0)
    atEnd_ = true;
  return n;
}

void TAudioFileIn::seekNow(qint64 frame) {
  if (!decoder_)
    return;
  // A seek past the known length lands on the end instead.
  if (totalSamples_ > 0)
    frame = std::min(frame, totalSamples_);
  decoder_->seek(frame, exactSeekByTimestamps() ? FfmpegDecoder::SeekMode::Timestamps
                                                : FfmpegDecoder::SeekMode::FromStart);
  atEnd_ = false;
  setPosition(decoder_->position());
}

void TAudioFileIn::endRun() noexcept {
  decoder_.reset();
  startSample_ = 0;
  endSample_ = -1;
  runEnd_ = -1;
}

}  // namespace tavex::audio
