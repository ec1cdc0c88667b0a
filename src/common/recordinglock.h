#pragma once

#include <QString>

namespace tavex {

// Held by the recording window while a meeting is being recorded, so the updater can tell
// before it ends the main program. A lock on a file in the user's runtime folder: the system
// drops it when the holder ends, however it ends.
class RecordingLock {
 public:
  RecordingLock();  // takes it; several recordings may hold it at once
  ~RecordingLock();
  RecordingLock(const RecordingLock&) = delete;
  RecordingLock& operator=(const RecordingLock&) = delete;

  bool held() const { return fd_ >= 0; }

  // Whether any process holds the lock, without taking it.
  static bool isHeld();
  static QString path();

 private:
  int fd_ = -1;
};

}  // namespace tavex
