#pragma once

#include <QByteArray>
#include <QDate>
#include <QString>
#include <QStringList>
#include <functional>
#include <ostream>

namespace tavex::burn::test {

// The pseudo-drive of the tests. Machines without an optical drive (CI, these machines) list no
// writer at all; setting TAVEX_BURN_TEST_DRIVE to a file path makes the kit list a libburn
// "stdio:" pseudo-drive over that file as one more writer, so listing, speeds, burning, abort and
// the read-back run through the same code as a real drive. It is off by default: only tests set
// it, through this guard, which restores the variable when it goes.
class PseudoDrive {
 public:
  explicit PseudoDrive(const QString& path);
  ~PseudoDrive();
  const QString& path() const { return path_; }

 private:
  QString path_;
  QByteArray previous_;
  bool hadPrevious_;
};

// Processes events until `done` holds; false after `timeoutMs`.
bool waitFor(const std::function<bool()>& done, int timeoutMs = 60000);

// A file of `size` bytes that differ from those of any other seed.
QString writeFile(const QString& path, qint64 size, quint32 seed);

// What `isoinfo` (genisoimage) reads from an image, independently of libisofs.
QString isoVolumeId(const QString& image);  // from the primary descriptor
QString jolietVolumeId(const QString& image);
QStringList jolietNames(const QString& image);  // files of the root, Joliet names
QByteArray jolietFile(const QString& image, const QString& name);
// The date the Joliet tree records for a file of the root.
QDate jolietDate(const QString& image, const QString& name);

}  // namespace tavex::burn::test

// Readable texts in test failures.
inline void PrintTo(const QString& text, std::ostream* os) {
  *os << '"' << text.toStdString() << '"';
}
