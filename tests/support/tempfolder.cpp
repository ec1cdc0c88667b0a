/*
 * Gives tests a temporary folder, plus helpers that write files into it, read files back and date
 * files into the past.
 */
#include "support/tempfolder.h"

#include <utime.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <stdexcept>

namespace tavex::test {

// The folder is created on construction; if that fails, the constructor throws rather than leaving
// an unusable folder.
TempFolder::TempFolder() : dir_(QDir::tempPath() + QStringLiteral("/tavex-test-XXXXXX")) {
  if (!dir_.isValid())
    throw std::runtime_error("cannot create a temporary folder");
}

QString TempFolder::write(const QString& name, const QByteArray& bytes) const {
  const QString path = dir_.filePath(name);
  // Missing parent folders are created first, so a name like "sub/a.txt" works.
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
    throw std::runtime_error("cannot write test file");
  return path;
}

void envelhece(const QString& caminho, int segundos) {
  // Access and modification times are both set to now minus segundos. For example, 3600 makes the
  // file one hour old.
  const time_t quando = QDateTime::currentDateTime().addSecs(-segundos).toSecsSinceEpoch();
  utimbuf tempos{quando, quando};
  if (::utime(QFile::encodeName(caminho).constData(), &tempos) != 0)
    throw std::runtime_error("cannot date back test file");
}

QByteArray readBytes(const QString& path) {
  QFile f(path);
  // A missing or unreadable file gives an empty array, the same result as an empty file.
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace tavex::test
