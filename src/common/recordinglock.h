#pragma once

#include <QString>

namespace tavex {

// Work that must not be cut short by the updater ending the main program.
enum class LockedWork {
  Recording,  // the recording window while a meeting is recorded
  Backup,     // a backup job, by hand, at exit or from the command line
  Restore,    // a restore of the database
};

// Held while such work runs, so the updater can tell before it ends the main program. A lock on
// a file in the user's runtime folder: the system drops it when the holder ends, however it
// ends.
class RecordingLock {
 public:
  // Takes it; several holders may hold the same kind at once.
  explicit RecordingLock(LockedWork work = LockedWork::Recording);
  ~RecordingLock();
  RecordingLock(const RecordingLock&) = delete;
  RecordingLock& operator=(const RecordingLock&) = delete;

  bool held() const { return fd_ >= 0; }

  // Whether any process holds the lock, without taking it.
  static bool isHeld(LockedWork work = LockedWork::Recording);
  static QString path(LockedWork work = LockedWork::Recording);

 private:
  int fd_ = -1;
};

}  // namespace tavex
