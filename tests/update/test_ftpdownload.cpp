/*
 * Tests ftpFetch against the FTP server named by the environment, always in its Updates folder.
 * The cases cover exact binary transfer with its callbacks, resuming a shorter local file,
 * fetching a longer one anew, empty files, and failures that leave no file and hide the password.
 * Two more tests use a StallServer to bound how long a stalled or cancelled fetch takes. The
 * fixture empties the server before each test, and each test gets a fresh folder.
 */
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>

#include "common/ftpdownload.h"
#include "support/tempfolder.h"
#include "update/updatetestsupport.h"

using namespace tavex;
using namespace tavex::test;

namespace {

// Each byte is drawn over 0 to 255, so every byte value, line ends included, is likely to appear
// in 3 MiB.
QByteArray randomBytes(int n) {
  QByteArray b(n, '\0');
  for (char& c : b)
    c = char(QRandomGenerator::global()->bounded(256));
  return b;
}

class FtpDownload : public ::testing::Test {
 protected:
  void SetUp() override { ftp.clear(); }
  FtpEndpoint endpoint() const { return {ftp.host, ftp.port, ftp.user, ftp.password}; }
  FtpResult fetch(const QString& name, const QString& local, FtpOptions options = {}) {
    return ftpFetch(endpoint(), QStringLiteral("Updates"), name, local, options);
  }

  FtpServer ftp = FtpServer::fromEnvironment();
  TempFolder folder;
};

TEST_F(FtpDownload, FetchesTheFileByteForByteWithItsSizeAndProgress) {
  // Line ends and NULs come through untouched only in binary mode.
  const QByteArray content = randomBytes(3 * 1024 * 1024) + "\r\n\n\r\0fim";
  ftp.put(QStringLiteral("TavexSound"), content);
  qint64 size = -1, last = -1;
  bool ended = false;
  FtpOptions options;
  options.onBegin = [&](qint64 s) { size = s; };
  // Progress must never go backwards and must end at the full size.
  options.onProgress = [&](qint64 b) {
    EXPECT_GE(b, last);
    last = b;
  };
  options.onEnd = [&] { ended = true; };
  const QString local = folder.file(QStringLiteral("TavexSound"));
  const FtpResult r = fetch(QStringLiteral("TavexSound"), local, options);
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  EXPECT_EQ(readBytes(local), content);
  EXPECT_EQ(r.size, content.size());
  EXPECT_EQ(size, content.size());
  EXPECT_EQ(last, content.size());
  EXPECT_TRUE(ended);
}

TEST_F(FtpDownload, ResumesAPartLeftByAnEarlierAttempt) {
  const QByteArray content = randomBytes(100000);
  ftp.put(QStringLiteral("TavexSound"), content);
  // A part whose bytes differ from the server's shows that only the rest was asked for.
  const QString local = folder.write(QStringLiteral("TavexSound"), QByteArray(40000, 'X'));
  const FtpResult r = fetch(QStringLiteral("TavexSound"), local);
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  // The first 40000 bytes are still X, so the fetch kept the local part and appended from offset
  // 40000.
  EXPECT_EQ(readBytes(local), QByteArray(40000, 'X') + content.mid(40000));
}

TEST_F(FtpDownload, AFileLongerThanTheServersIsFetchedAgainAndAnEmptyOneArrivesEmpty) {
  ftp.put(QStringLiteral("TavexSound"), "novo");
  // 23 local bytes against 4 on the server: the local file cannot be a part of it, so it is
  // replaced.
  const QString local = folder.write(QStringLiteral("TavexSound"), "um arquivo antigo maior");
  ASSERT_TRUE(fetch(QStringLiteral("TavexSound"), local).ok);
  EXPECT_EQ(readBytes(local), "novo");

  ftp.put(QStringLiteral("vazio"), "");
  const QString empty = folder.file(QStringLiteral("vazio"));
  // An empty file on the server still produces a local file, of size 0.
  ASSERT_TRUE(fetch(QStringLiteral("vazio"), empty).ok);
  EXPECT_TRUE(QFile::exists(empty));
  EXPECT_EQ(QFile(empty).size(), 0);
}

TEST_F(FtpDownload, FailuresLeaveNoFileAndNeverShowThePassword) {
  const QString local = folder.file(QStringLiteral("TavexSound"));
  FtpResult r = fetch(QStringLiteral("TavexSound"), local);  // not on the server
  EXPECT_FALSE(r.ok);
  // A failed fetch leaves nothing at the local path.
  EXPECT_FALSE(QFile::exists(local));

  ftp.put(QStringLiteral("TavexSound"), "x");
  FtpEndpoint wrong = endpoint();
  wrong.password = QStringLiteral("senha-errada-123");
  r = ftpFetch(wrong, QStringLiteral("Updates"), QStringLiteral("TavexSound"), local);
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(r.error.isEmpty());
  // The error text is set but must not echo the password that was refused.
  EXPECT_FALSE(r.error.contains(wrong.password));
  EXPECT_FALSE(QFile::exists(local));
}

// A fetch from a server that never sends a file; `ms` is how long it took to give up.
FtpResult fetchFrom(const StallServer& server, const FtpOptions& options, qint64& ms) {
  // A folder of its own, so the local path is fresh on each call; the clock covers the whole
  // fetch.
  TempFolder folder;
  QElapsedTimer clock;
  clock.start();
  const FtpResult r = ftpFetch(
      {QStringLiteral("127.0.0.1"), server.port(), QStringLiteral("u"), QStringLiteral("p")},
      QStringLiteral("Updates"), QStringLiteral("TavexSound"),
      folder.file(QStringLiteral("TavexSound")), options);
  ms = clock.elapsed();
  return r;
}

TEST(FtpStall, AServerThatAcceptsAndStallsFailsWithinTheConnectTimeOut) {
  for (const QString& mode : {QStringLiteral("silent"), QStringLiteral("greet")}) {
    SCOPED_TRACE(mode.toStdString());
    StallServer server(mode);
    FtpOptions options;
    // Both modes must fail well under 10 s with a 1.5 s connect limit; a single accepted
    // connection shows that no second attempt was made.
    options.connectTimeoutMs = 1500;
    qint64 ms = 0;
    EXPECT_FALSE(fetchFrom(server, options, ms).ok);
    EXPECT_LT(ms, 10000);
    EXPECT_EQ(server.accepted(), 1);
  }
}

TEST(FtpStall, ACancelledTransferStopsAtOnce) {
  StallServer server;
  FtpOptions options;
  // Cancelled from the start, with no connect limit set, the fetch must still give up in under 5
  // s.
  options.cancelled = [] { return true; };
  qint64 ms = 0;
  EXPECT_FALSE(fetchFrom(server, options, ms).ok);
  EXPECT_LT(ms, 5000);
}

}  // namespace
