/*
 * Implements the work locks as open-file-description locks on one file per kind of work in the
 * runtime folder. Each holder takes a shared lock over the whole file, waiting if needed, and
 * releases it by closing its descriptor. isHeld asks whether an exclusive lock would conflict,
 * which is so while any holder keeps its shared lock, including one in the same process.
 */
#include "common/recordinglock.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace tavex {
namespace {

int openLockFile(LockedWork work) {
  const QByteArray file = QFile::encodeName(RecordingLock::path(work));
  // O_NOFOLLOW refuses a symbolic link at the path; 0600 limits a newly created file to its owner.
  return ::open(file.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

struct flock wholeFile(short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  // A length of zero covers the file to its end, whatever its size.
  lock.l_len = 0;
  return lock;
}

}  // namespace

QString RecordingLock::path(LockedWork work) {
  QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
  // An unset variable or a missing folder falls back to Qt's runtime location.
  if (folder.isEmpty() || !QDir(folder).exists())
    folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  const char* name = work == LockedWork::Backup    ? "tavexSound-backup.lock"
                     : work == LockedWork::Restore ? "tavexSound-restauracao.lock"
                                                   : "tavexSound-gravacao.lock";
  return QDir(folder).filePath(QString::fromLatin1(name));
}

RecordingLock::RecordingLock(LockedWork work) {
  fd_ = openLockFile(work);
  if (fd_ < 0)
    return;
  // Open-file-description locks: a shared one per recording, tested by the updater with a query
  // that takes nothing. A short exclusive test elsewhere can only delay this by an instant.
  struct flock lock = wholeFile(F_RDLCK);
  // This waits until the lock can be taken; on failure the descriptor is closed and held() reports
  // false.
  if (::fcntl(fd_, F_OFD_SETLKW, &lock) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

RecordingLock::~RecordingLock() {
  if (fd_ >= 0)
    ::close(fd_);
}

bool RecordingLock::isHeld(LockedWork work) {
  const int fd = openLockFile(work);
  if (fd < 0)
    return false;
  struct flock lock = wholeFile(F_WRLCK);
  // The query takes nothing; when nothing conflicts, the kernel sets l_type to F_UNLCK.
  const bool held = ::fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
  ::close(fd);
  return held;
}

}  // namespace tavex
