/*
 * Generates a sine tone on demand as interleaved PCM. sampleAt computes each frame's value from
 * its index, and readFrames turns that value into 16- or 32-bit integers and copies it into every
 * channel. next_ is the read position that readFrames, seekNow and atEnd share. beginRun must come
 * first, because it resets that position and reports the rate and frame range.
 */
#include "audio/platform/pcmin.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace tavex::audio {

TPcmIn::TPcmIn(QObject* parent) : TAudioInput(parent) {}

double TPcmIn::sampleAt(qint64 frame) const {
  return amplitude_ *
         std::sin(2.0 * std::numbers::pi * frequency_ * double(frame) / double(format_.sampleRate));
}

void TPcmIn::beginRun() {
  if (!format_.valid())
    throw AudioError(QStringLiteral("Formato de PCM inválido"));
  next_ = 0;
  setPosition(0);
  setRunSampleRate(format_.sampleRate);
  setRunRange(0, totalFrames_ - 1);
}

qint64 TPcmIn::readFrames(char* dst, qint64 maxFrames) {
  // Frames left, capped at maxFrames; zero once next_ reaches the end, so a read past the end
  // returns 0.
  const qint64 n = std::clamp<qint64>(totalFrames_ - next_, 0, maxFrames);
  for (qint64 i = 0; i < n; ++i) {
    const double v = sampleAt(next_ + i);
    for (int c = 0; c < format_.channels; ++c) {
      const qint64 index = i * format_.channels + c;
      if (format_.type == SampleType::Int16) {
        // At amplitude 0.5 the peak is 0.5 × 32767 = 16383.5, which rounds to 16384.
        const int16_t s = int16_t(std::lround(v * 32767.0));
        std::memcpy(dst + index * 2, &s, 2);
      } else {
        const int32_t s = int32_t(std::llround(v * 2147483647.0));
        std::memcpy(dst + index * 4, &s, 4);
      }
    }
  }
  next_ += n;
  setPosition(next_);
  return n;
}

void TPcmIn::seekNow(qint64 frame) {
  next_ = std::clamp<qint64>(frame, 0, totalFrames_);
  setPosition(next_);
}

}  // namespace tavex::audio
