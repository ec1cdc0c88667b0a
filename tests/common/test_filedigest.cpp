/*
 * Tests md5, which digests a file in blocks and returns 32 uppercase hex characters. One overload
 * returns the string directly. The other reports progress through a callback that may cancel, and
 * it returns an empty optional when the callback does. Both throw FileDigestError when the path
 * cannot be read as a file.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <algorithm>

#include "common/filedigest.h"
#include "support/tempfolder.h"

using namespace tavex;

TEST(FileDigest, KnownDigests) {
  test::TempFolder folder;
  struct Case {
    QByteArray content;
    const char* digest;
  };
  // Fixed digests of the empty input, "abc" and a sentence, in uppercase hex.
  const Case cases[] = {
      {QByteArray(), "D41D8CD98F00B204E9800998ECF8427E"},
      {"abc", "900150983CD24FB0D6963F7D28E17F72"},
      {"The quick brown fox jumps over the lazy dog", "9E107D9D372BB6826BD81D3542A419D6"},
  };
  for (const Case& c : cases) {
    const QString path = folder.write(QStringLiteral("f"), c.content);
    EXPECT_EQ(md5(path), QLatin1String(c.digest)) << c.content.toStdString();
  }
}

TEST(FileDigest, MatchesMd5sumOnFilesOfManyBlocks) {
  const QString md5sum = QStandardPaths::findExecutable(QStringLiteral("md5sum"));
  if (md5sum.isEmpty())
    GTEST_SKIP() << "md5sum is not installed";
  test::TempFolder folder;
  QRandomGenerator random(99);
  // Sizes around the block boundaries and well past several blocks.
  const qint64 mib = 1024 * 1024;
  for (qint64 size : {2 * mib - 1, 2 * mib, 2 * mib + 1, 9 * mib + 12345}) {
    QByteArray bytes(size, '\0');
    // Fills whole 32-bit words; when size is not a multiple of four, the trailing bytes stay zero.
    random.fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    const QString path = folder.write(QStringLiteral("big.bin"), bytes);
    QProcess process;
    process.start(md5sum, {path});
    ASSERT_TRUE(process.waitForFinished(60000));
    const QString expected =
        QString::fromLatin1(process.readAllStandardOutput().left(32)).toUpper();
    ASSERT_EQ(expected.size(), 32);
    EXPECT_EQ(md5(path), expected) << size;
  }
}

TEST(FileDigest, ProgressReportsEveryBlockAndCanCancel) {
  test::TempFolder folder;
  const qint64 size = 5 * 1024 * 1024 + 7;
  const QString path = folder.write(QStringLiteral("f.bin"), QByteArray(size, 'z'));

  QList<qint64> seen;
  // The callback receives the bytes done so far and the file size; returning true lets the digest
  // go on.
  const std::optional<QString> whole = md5(path, [&](qint64 done, qint64 total) {
    EXPECT_EQ(total, size);
    seen << done;
    return true;
  });
  EXPECT_EQ(whole, std::optional<QString>(md5(path)));
  ASSERT_GE(seen.size(), 2);
  EXPECT_EQ(seen.last(), size);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));

  int calls = 0;
  // Returning false on the second call stops at once: no third call happens and no digest is
  // returned.
  const std::optional<QString> cancelled = md5(path, [&](qint64, qint64) { return ++calls < 2; });
  EXPECT_FALSE(cancelled.has_value());
  EXPECT_EQ(calls, 2);
}

TEST(FileDigest, MissingOrUnreadableFilesThrow) {
  test::TempFolder folder;
  EXPECT_THROW(md5(folder.file(QStringLiteral("none.mp3"))), FileDigestError);
  // A folder does not count as a readable file either.
  EXPECT_THROW(md5(folder.path()), FileDigestError);
  EXPECT_THROW(md5(folder.file(QStringLiteral("none.mp3")), [](qint64, qint64) { return true; }),
               FileDigestError);
}
