#include "common/processes.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <csignal>

namespace tavex {
namespace {

// The file a process runs, as the kernel names it. The link ends in " (deleted)" once the file
// was replaced, which is exactly what happens to a main program the updater has installed over.
// Another user's process cannot be read, and so never matches.
QString executableOf(int pid) {
  QString link = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
  const QString deleted = QStringLiteral(" (deleted)");
  if (link.endsWith(deleted))
    link.chop(deleted.size());
  return link;
}

// The real user of a process ("Uid:" real, effective, saved, file system).
bool realUser(int pid, uid_t* uid) {
  QFile status(QStringLiteral("/proc/%1/status").arg(pid));
  if (!status.open(QIODevice::ReadOnly))
    return false;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (!line.startsWith("Uid:"))
      continue;
    const QList<QByteArray> fields = line.mid(4).simplified().split(' ');
    bool ok = false;
    *uid = uid_t(fields.value(0).toULong(&ok));
    return ok;
  }
  return false;
}

bool isZombie(int pid) {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly))
    return true;
  const QByteArray text = stat.readAll();
  const qsizetype close = text.lastIndexOf(')');
  return close < 0 || close + 2 >= text.size() || text[close + 2] == 'Z';
}

// The path the kernel shows for the file: symbolic links in the folder resolved.
QString kernelPath(const QString& executablePath) {
  const QFileInfo file(executablePath);
  const QString canonical = file.canonicalFilePath();
  if (!canonical.isEmpty())
    return canonical;
  const QString folder = QFileInfo(file.absolutePath()).canonicalFilePath();
  return (folder.isEmpty() ? file.absolutePath() : folder) + QLatin1Char('/') + file.fileName();
}

bool matches(int pid, const QString& path) {
  uid_t uid = 0;
  return executableOf(pid) == path && realUser(pid, &uid) && uid == ::getuid();
}

// Holds the process while it is checked again, so a PID reused since the lookup is never
// signalled.
bool signalProcess(int pid, const QString& path, int signal) {
  const int fd = int(syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0)
    return false;
  const bool ok = matches(pid, path) && syscall(SYS_pidfd_send_signal, fd, signal, nullptr, 0) == 0;
  ::close(fd);
  return ok;
}

QList<int> find(const QString& path) {
  QList<int> found;
  const int self = int(::getpid());
  const QStringList entries =
      QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  for (const QString& entry : entries) {
    bool number = false;
    const int pid = entry.toInt(&number);
    if (number && pid != self && matches(pid, path) && !isZombie(pid))
      found << pid;
  }
  return found;
}

}  // namespace

QList<int> findProgram(const QString& executablePath) {
  if (executablePath.isEmpty())
    return {};
  return find(kernelPath(executablePath));
}

bool isProgramRunning(const QString& executablePath) {
  return !findProgram(executablePath).isEmpty();
}

bool endProgram(const QString& executablePath, Termination how) {
  if (executablePath.isEmpty())
    return false;
  const QString path = kernelPath(executablePath);
  const QList<int> pids = find(path);
  bool result = !pids.isEmpty();
  for (int pid : pids)
    result = signalProcess(pid, path, how == Termination::Polite ? SIGTERM : SIGKILL) && result;
  return result;
}

bool endProcess(int pid, const QString& executablePath, Termination how) {
  return !executablePath.isEmpty() && signalProcess(pid, kernelPath(executablePath),
                                                    how == Termination::Polite ? SIGTERM : SIGKILL);
}

}  // namespace tavex
