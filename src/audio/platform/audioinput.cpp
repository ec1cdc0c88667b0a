/*
 * Keeps what the main thread and an output's worker share in atomics: Seek stores a target that
 * takePendingSeek swaps out exactly once (-1 means none pending), acquire and release let only one
 * run hold the input, and the progress figure comes from the position within the run's range.
 */
#include "audio/platform/audioinput.h"

#include <algorithm>

namespace tavex::audio {

TAudioInput::TAudioInput(QObject* parent) : QObject(parent) {}

TAudioInput::~TAudioInput() = default;

void TAudioInput::Seek(qint64 frame) {
  pendingSeek_.store(std::max<qint64>(0, frame));
}

bool TAudioInput::takePendingSeek(qint64* frame) {
  const qint64 f = pendingSeek_.exchange(-1);
  if (f < 0)
    return false;
  *frame = f;
  return true;
}

int TAudioInput::progressPercent() const {
  const qint64 first = rangeFirst_.load();
  const qint64 last = rangeLast_.load();
  if (last < first)
    return 0;
  const qint64 done = position_.load() - first;
  const qint64 total = last - first + 1;
  // With first 0, last 999 and position 500, done is 500 and total 1000, giving 50.
  return int(std::clamp<qint64>(done * 100 / total, 0, 100));
}

bool TAudioInput::acquire() {
  bool expected = false;
  return busy_.compare_exchange_strong(expected, true);
}

void TAudioInput::release() {
  // A seek left untaken by the finished run is dropped so the next run does not apply it.
  pendingSeek_.store(-1);
  busy_.store(false);
}

qint64 TAudioInput::drainFrames(char*, qint64) {
  return 0;
}

void TAudioInput::seekNow(qint64) {}

void TAudioInput::discardFrames(char* scratch, qint64 maxFrames) {
  readFrames(scratch, maxFrames);
}

void TAudioInput::setRunRange(qint64 first, qint64 last) {
  rangeFirst_.store(first);
  rangeLast_.store(last);
}

}  // namespace tavex::audio
