#include "common/programfolder.h"

#include <QCoreApplication>
#include <QDir>

namespace tavex {
namespace {
QString& overriddenFolder() {
  static QString folder;
  return folder;
}
}  // namespace

QString programFolder() {
  if (!overriddenFolder().isEmpty())
    return overriddenFolder();
  return QCoreApplication::applicationDirPath();
}

QString programFile(const QString& name) {
  return QDir(programFolder()).filePath(name);
}

void setProgramFolder(const QString& folder) {
  overriddenFolder() = folder;
}

}  // namespace tavex
