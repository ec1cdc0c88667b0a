/*
 * Gives the burn tests a scoped pseudo-drive setting, an event-pumping wait, seeded random source
 * files, and readers that inspect a finished image with the external isoinfo tool. Every reader
 * runs isoinfo as a child process and parses its text. The volume id comes from its descriptor
 * dump. Each file's size, first block and date come from its Joliet listing, which jolietNames,
 * jolietDate and jolietFile rebuild on every call.
 */
#include "burntesthelpers.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDate>
#include <QElapsedTimer>
#include <QFile>
#include <QLocale>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QThread>

#include "burn/discwriter.h"

namespace tavex::burn::test {

// Records whether the variable was set, and its old value, before overwriting it, so the
// destructor can tell an empty value from an unset one.
PseudoDrive::PseudoDrive(const QString& path)
    : path_(path),
      previous_(qgetenv(kTestDriveVariable)),
      hadPrevious_(qEnvironmentVariableIsSet(kTestDriveVariable)) {
  qputenv(kTestDriveVariable, QFile::encodeName(path));
}

PseudoDrive::~PseudoDrive() {
  // Restores the old value, or removes the variable when there was none before.
  if (hadPrevious_)
    qputenv(kTestDriveVariable, previous_);
  else
    qunsetenv(kTestDriveVariable);
}

bool waitFor(const std::function<bool()>& done, int timeoutMs) {
  QElapsedTimer t;
  t.start();
  // done is checked before the clock, so a condition that already holds returns true even with a
  // zero timeout.
  while (!done()) {
    if (t.elapsed() > timeoutMs)
      return false;
    // Pumps events for at most 20 ms at a time, so queued signals reach spies and slots while the
    // test waits; the short sleep keeps the loop from spinning.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(2);
  }
  return true;
}

QString writeFile(const QString& path, qint64 size, quint32 seed) {
  QFile f(path);
  // A file that cannot be opened only records a failure: the loop still runs and the path is still
  // returned, so the test goes on and fails on what follows.
  if (!f.open(QIODevice::WriteOnly))
    ADD_FAILURE() << "cannot write " << path.toStdString();
  QRandomGenerator random(seed);
  // One 1 MiB block is refilled on each pass and only the remaining n bytes of it are written. For
  // a size of 3*1024*1024+17 that is three full blocks, then 17 bytes.
  QByteArray block(1 << 20, Qt::Uninitialized);
  for (qint64 left = size; left > 0;) {
    const qint64 n = std::min<qint64>(left, block.size());
    // Fills the whole block as 32-bit words; a seeded generator always gives the same bytes for
    // the same seed.
    random.fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
    f.write(block.constData(), n);
    left -= n;
  }
  return path;
}

namespace {
QByteArray isoinfo(const QStringList& args) {
  QProcess p;
  p.start(QStringLiteral("isoinfo"), args);
  // Waits up to two minutes. A timeout or a non-zero exit records a failure with isoinfo's stderr,
  // but whatever it printed is still returned.
  if (!p.waitForFinished(120000) || p.exitCode() != 0)
    ADD_FAILURE() << "isoinfo " << args.join(QLatin1Char(' ')).toStdString() << ": "
                  << p.readAllStandardError().toStdString();
  return p.readAllStandardOutput();
}

QString volumeLine(const QByteArray& out) {
  const QRegularExpression re(QStringLiteral("^Volume id: (.*)$"),
                              QRegularExpression::MultilineOption);
  // Without a match the capture is empty, so a missing line yields an empty id rather than a
  // failure.
  return re.match(QString::fromUtf8(out)).captured(1).trimmed();
}
}  // namespace

QString isoVolumeId(const QString& image) {
  // -d prints the volume descriptor; jolietVolumeId adds -J to read the Joliet one, with names
  // decoded as ISO 8859-1 through -j.
  return volumeLine(isoinfo({QStringLiteral("-d"), QStringLiteral("-i"), image}));
}

QString jolietVolumeId(const QString& image) {
  return volumeLine(isoinfo({QStringLiteral("-d"), QStringLiteral("-J"), QStringLiteral("-i"),
                             image, QStringLiteral("-j"), QStringLiteral("iso8859-1")}));
}

namespace {
struct Listed {
  qint64 size = 0;
  qint64 extent = 0;
  QDate date;
};

// The root's files as isoinfo lists them from the Joliet tree: size and first block.
QMap<QString, Listed> jolietListing(const QString& image) {
  // Latin-1 decoding matches the iso8859-1 charset asked of isoinfo.
  const QString out = QString::fromLatin1(
      isoinfo({QStringLiteral("-J"), QStringLiteral("-j"), QStringLiteral("iso8859-1"),
               QStringLiteral("-l"), QStringLiteral("-i"), image}));
  // ----------   0    0    0         3000000 Dec  6 2026 [     33 00]  name
  const QRegularExpression re(
      QStringLiteral("^-\\S+\\s+\\d+\\s+\\d+\\s+\\d+\\s+(\\d+) (\\w{3}\\s+\\d+\\s+\\d{4}) "
                     "\\[\\s*(\\d+) \\d+\\]  (.*)$"),
      QRegularExpression::MultilineOption);
  // Only lines that start with '-' (regular files) match, so directories are skipped. The captures
  // are the size, the date, the first extent and the name.
  QMap<QString, Listed> files;
  for (auto it = re.globalMatch(out); it.hasNext();) {
    const auto m = it.next();
    QString name = m.captured(4).trimmed();
    const QDate date =
        QLocale::c().toDate(m.captured(2).simplified(), QStringLiteral("MMM d yyyy"));
    // A name listed twice keeps only its last entry.
    files.insert(name, Listed{m.captured(1).toLongLong(), m.captured(3).toLongLong(), date});
  }
  return files;
}
}  // namespace

QStringList jolietNames(const QString& image) {
  QStringList names = jolietListing(image).keys();
  names.sort();
  return names;
}

QDate jolietDate(const QString& image, const QString& name) {
  const auto files = jolietListing(image);
  if (!files.contains(name))
    ADD_FAILURE() << name.toStdString() << " is not in " << image.toStdString();
  // A missing name records a failure and yields a default, invalid QDate.
  return files.value(name).date;
}

QByteArray jolietFile(const QString& image, const QString& name) {
  const auto files = jolietListing(image);
  if (!files.contains(name)) {
    ADD_FAILURE() << name.toStdString() << " is not in " << image.toStdString();
    return {};
  }
  QFile f(image);
  // Extents count 2048-byte blocks; for example, extent 33 starts at byte 67584. A file that
  // cannot be opened or sought returns empty without recording a failure.
  if (!f.open(QIODevice::ReadOnly) || !f.seek(files[name].extent * 2048))
    return {};
  // Reads exactly the listed size, so any padding up to the next block is left out.
  return f.read(files[name].size);
}

}  // namespace tavex::burn::test
