#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

namespace tavex::test {

// A fresh folder per test, removed afterwards.
class TempFolder {
 public:
  TempFolder();
  QString path() const { return dir_.path(); }
  QString file(const QString& name) const { return dir_.filePath(name); }
  // Writes bytes to a file inside the folder and returns its path.
  QString write(const QString& name, const QByteArray& bytes) const;

 private:
  QTemporaryDir dir_;
};

// Dates a file back, as one nobody has written for `segundos` (a recording made long ago, one a
// station stopped writing).
void envelhece(const QString& caminho, int segundos);

// The bytes of a file; empty when it cannot be read.
QByteArray readBytes(const QString& path);

}  // namespace tavex::test
