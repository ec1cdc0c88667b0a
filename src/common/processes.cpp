#include "common/processes.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <csignal>

namespace tavex {
namespace {

// The executable's name; the link ends in " (deleted)" once the file was replaced, which is
// exactly what happens to a main program the updater has just installed over.
QString executableName(int pid) {
  const QString link = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
  if (!link.isEmpty()) {
    QString name = QFileInfo(link).fileName();
    const QString deleted = QStringLiteral(" (deleted)");
    if (name.endsWith(deleted))
      name.chop(deleted.size());
    return name;
  }
  // Another user's process: only its command name (cut at 15 characters) can be read.
  QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
  if (!comm.open(QIODevice::ReadOnly))
    return {};
  return QString::fromUtf8(comm.readAll()).trimmed();
}

bool matches(int pid, const QString& wanted) {
  const QString name = executableName(pid);
  if (name.isEmpty())
    return false;
  if (name.compare(wanted, Qt::CaseInsensitive) == 0)
    return true;
  // A cut command name matches only when the wanted name would have been cut the same way.
  return QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid)).isEmpty() &&
         name.size() == 15 && wanted.size() > 15 &&
         wanted.left(15).compare(name, Qt::CaseInsensitive) == 0;
}

bool isZombie(int pid) {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly))
    return true;
  const QByteArray text = stat.readAll();
  const qsizetype close = text.lastIndexOf(')');
  return close < 0 || close + 2 >= text.size() || text[close + 2] == 'Z';
}

// Holds the process while its name is checked again, so a PID reused since the lookup is never
// signalled.
bool signalProcess(int pid, const QString& wanted, int signal) {
  const int fd = int(syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0)
    return false;
  const bool ok =
      matches(pid, wanted) && syscall(SYS_pidfd_send_signal, fd, signal, nullptr, 0) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

QList<int> findProcesses(const QString& executableName) {
  QList<int> found;
  if (executableName.isEmpty())
    return found;
  const int self = int(::getpid());
  const QStringList entries =
      QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  for (const QString& entry : entries) {
    bool number = false;
    const int pid = entry.toInt(&number);
    if (!number || pid == self)
      continue;
    if (matches(pid, executableName) && !isZombie(pid))
      found << pid;
  }
  return found;
}

bool isProcessRunning(const QString& executableName) {
  return !findProcesses(executableName).isEmpty();
}

bool KillTask(const QString& executableName, Termination how) {
  bool result = false;
  for (int pid : findProcesses(executableName))
    result = signalProcess(pid, executableName, how == Termination::Polite ? SIGTERM : SIGKILL);
  return result;
}

}  // namespace tavex
