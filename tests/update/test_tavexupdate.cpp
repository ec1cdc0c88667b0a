// Runs in a PID namespace of its own (see CMakeLists.txt): the check ends updaters by name.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>

#include "common/publishersignature.h"
#include "support/tempfolder.h"
#include "support/testserver.h"
#include "update/tavexupdate.h"
#include "update/updatetestsupport.h"

using namespace tavex;
using namespace tavex::test;

namespace {

// Fixture for running TTavexUpdate against the test FTP server and vendor databases. folder is the
// install folder; keys holds the signing keys and staged copies, so the install folder only holds
// what the test or the check itself put there.
class UpdateCheck : public ::testing::Test {
 protected:
  // Each test starts with an empty FTP server and TavexSound in folder copied from sound-2.0.3, so
  // the installed main program is 2.0.3.
  void SetUp() override {
    ftp.clear();
    copyExecutable(standin(QStringLiteral("sound-2.0.3")), programa());
  }

  QString programa() const { return folder.file(QStringLiteral("TavexSound")); }
  QString atualizador() const { return folder.file(QStringLiteral("TavexSoundUpdate")); }

  // Publishes a stand-in as the updater on the FTP server, signed as `version` unless told
  // otherwise.
  void publica(const QString& which, const QString& version, const QString& comment = {},
               const Signer* by = nullptr) {
    // Staged under keys rather than folder, so publishing never places a file in the install
    // folder.
    const QString staged = keys.file(QStringLiteral("TavexSoundUpdate"));
    copyExecutable(standin(which), staged);
    ftp.putFile(QStringLiteral("TavexSoundUpdate"), staged);
    // A comment of "-" uploads the updater with no .minisig. An empty comment signs it with the
    // standard comment for TavexSoundUpdate and version; any other text is used as the comment
    // exactly.
    if (comment != QStringLiteral("-")) {
      (by ? *by : publisher)
          .sign(staged, comment.isEmpty()
                            ? Signer::comment(QStringLiteral("TavexSoundUpdate"), version)
                            : comment);
      ftp.putFile(QStringLiteral("TavexSoundUpdate.minisig"), signaturePath(staged));
    }
  }
  // Puts the signature of the main program `version` on the FTP server, as the check fetches it
  // alone: with the publisher's comment for that version (plus `extra`), by `by`.
  void publicaAssinaturaPrograma(const QString& version, const QString& extra = {},
                                 const Signer* by = nullptr) {
    const QString staged = keys.file(QStringLiteral("TavexSound"));
    // The bytes are always those of sound-2.0.4 whatever version is named; only the .minisig is
    // uploaded, so only the signed comment and key matter.
    copyExecutable(standin(QStringLiteral("sound-2.0.4")), staged);
    QString comment = Signer::comment(QStringLiteral("TavexSound"), version);
    if (!extra.isEmpty())
      comment += QLatin1Char(' ') + extra;
    (by ? *by : publisher).sign(staged, comment);
    ftp.putFile(QStringLiteral("TavexSound.minisig"), signaturePath(staged));
  }
  // Installs a stand-in as the updater beside the main program, signed as `version`.
  void instala(const QString& which, const QString& version) {
    copyExecutable(standin(which), atualizador());
    // Signs in place, leaving the .minisig beside atualizador() in the install folder.
    publisher.sign(atualizador(), Signer::comment(QStringLiteral("TavexSoundUpdate"), version));
  }

  // Runs one check on this thread, the way the thread does; returns how it ended.
  TTavexUpdate::Fim verifica(VendorSettings s) {
    // Built and run on the calling thread with Execute, unlike start() in the thread test, so the
    // outcome can be read from fim() as soon as it returns.
    TTavexUpdate check(s.ftpHost, s.ftpPort, s.ftpUser, s.ftpPassword,
                       QStringLiteral("TavexSoundUpdate"), folder.path(), true, s);
    // Both waits are set low so each run, retries included, finishes quickly.
    check.EsperaMs = 20;
    check.TempoConexaoMs = 1500;
    // contexto lives on the test thread; the callback only increments alertas, which tests reset
    // before counting.
    check.setAlerta(&contexto, [this] { ++alertas; });
    check.Execute();
    return check.fim();
  }
  TTavexUpdate::Fim verifica() { return verifica(settings()); }
  // Vendor settings for the test databases, carrying the publisher's public key that the check
  // verifies signatures against.
  VendorSettings settings() const { return vendor.settings(publisher.publicKey()); }

  TempFolder folder;
  TempFolder keys;
  Signer publisher{keys.file(QStringLiteral("publisher"))};
  FtpServer ftp = FtpServer::fromEnvironment();
  VendorDatabases vendor;
  // Lets tests count the "run" and "self-test" entries written by the executables started during
  // the test.
  StandinLog log;
  QObject contexto;
  // How many times the alert callback ran; tests reset it before the run they inspect.
  int alertas = 0;
};

TEST_F(UpdateCheck, AlertsOnlyForAnotherMainProgramThePublisherSigned) {
  // A current, signed updater is installed and its version published, so each case below turns
  // only on the main program's published version and signature.
  instala(QStringLiteral("update-2.0.4"), QStringLiteral("2.0.4"));
  vendor.publish(QStringLiteral("SoundUpdate"), QStringLiteral("2.0.4"));
  Signer stranger(keys.file(QStringLiteral("stranger")));
  using Fim = TTavexUpdate::Fim;
  struct Case {
    const char* what;
    const char* published;  // nullptr: no row of the kind, so the version cannot be read
    std::function<void()> signature;
    Fim fim;
  };
  const std::vector<Case> cases = {
      {"the installed version", "2.0.3",
       [&] { publicaAssinaturaPrograma(QStringLiteral("2.0.3")); }, Fim::SemAlerta},
      {"a newer signed version", "2.0.4",
       [&] { publicaAssinaturaPrograma(QStringLiteral("2.0.4")); }, Fim::Alertou},
      {"a newer version without a signature", "2.0.4", [] {}, Fim::NovaSemAssinatura},
      {"signed by another key", "2.0.4",
       [&] { publicaAssinaturaPrograma(QStringLiteral("2.0.4"), {}, &stranger); },
       Fim::NovaSemAssinatura},
      {"signed as another version", "2.0.4",
       [&] { publicaAssinaturaPrograma(QStringLiteral("2.0.5")); }, Fim::NovaSemAssinatura},
      // An older one only when the publisher signed it as a way back.
      {"an older signed version", "2.0.2",
       [&] { publicaAssinaturaPrograma(QStringLiteral("2.0.2")); }, Fim::SemAlerta},
      {"an older version signed with rollback", "2.0.2",
       [&] { publicaAssinaturaPrograma(QStringLiteral("2.0.2"), QStringLiteral("rollback")); },
       Fim::Alertou},
      {"nothing readable", nullptr, [] {}, Fim::SemAlerta},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes all Sound rows so the case's published version is the only one the check can read.
    adminExec(
        QStringLiteral("DELETE FROM `%1`.tavex_versao WHERE tipo = 'Sound'").arg(vendor.versions));
    if (c.published)
      vendor.publish(QStringLiteral("Sound"), QString::fromLatin1(c.published));
    // Empties the FTP server so no signature from an earlier case remains.
    ftp.clear();
    c.signature();
    // Clears the recorded unsigned version so the comparison below sees only what this run
    // recorded.
    registraVersaoPublicadaSemAssinatura({});
    alertas = 0;
    EXPECT_EQ(verifica(), c.fim);
    // An alert is raised exactly once, and only when the outcome is Alertou.
    EXPECT_EQ(alertas, c.fim == Fim::Alertou ? 1 : 0);
    // What the About window shows.
    EXPECT_EQ(versaoPublicadaSemAssinatura(),
              c.fim == Fim::NovaSemAssinatura ? QString::fromLatin1(c.published) : QString());
  }
  // The newest row of the kind counts, whatever the others say.
  vendor.publish(QStringLiteral("Sound"), QStringLiteral("2.0.9"));
  // 2.0.3 is added after 2.0.9 and equals the installed version, so no alert follows even though a
  // higher version is listed.
  vendor.publish(QStringLiteral("Sound"), QStringLiteral("2.0.3"));
  alertas = 0;
  verifica();
  EXPECT_EQ(alertas, 0);
}

TEST_F(UpdateCheck, AnUnreachableVendorDatabaseLeavesTheUpdaterAndShowsNothing) {
  // An older updater is installed and a signed 2.0.4 is on the server; with the database
  // unreachable, nothing is downloaded or replaced.
  instala(QStringLiteral("update-2.0.3"), QStringLiteral("2.0.3"));
  publica(QStringLiteral("update-2.0.4"), QStringLiteral("2.0.4"));
  // Snapshot of the installed updater's bytes, compared after the run.
  const QByteArray antes = readBytes(atualizador());
  VendorSettings s = settings();
  s.dbPort = 1;  // nothing listens there
  EXPECT_EQ(verifica(s), TTavexUpdate::Fim::SemBanco);
  EXPECT_EQ(readBytes(atualizador()), antes);
  EXPECT_EQ(alertas, 0);
}

TEST_F(UpdateCheck, AMissingUpdaterIsDownloadedWithItsSignatureEvenWhenVersionsAgree) {
  // Sound is published as 2.0.3, the installed version, and no updater is in folder, so the
  // missing file alone leads to the download.
  vendor.publish(QStringLiteral("SoundUpdate"), QStringLiteral("2.0.4"));
  vendor.publish(QStringLiteral("Sound"), QStringLiteral("2.0.3"));
  publica(QStringLiteral("update-2.0.4"), QStringLiteral("2.0.4"));
  verifica();
  EXPECT_EQ(readBytes(atualizador()), readBytes(standin(QStringLiteral("update-2.0.4"))));
  // The downloaded copy must be executable and carry a valid publisher signature for 2.0.4, which
  // shows its .minisig was fetched as well.
  EXPECT_TRUE(QFileInfo(atualizador()).isExecutable());
  EXPECT_EQ(checkSignature(atualizador(), publisher.publicKey(), QStringLiteral("TavexSoundUpdate"),
                           QStringLiteral("2.0.4")),
            SignatureCheck::Valid);
  // The check downloads the updater without running it: no run entry appears.
  EXPECT_EQ(log.count(QStringLiteral("run")), 0);
}

TEST_F(UpdateCheck, ARunningOutdatedUpdaterIsEndedReplacedAndNotStartedAgain) {
  instala(QStringLiteral("update-2.0.3"), QStringLiteral("2.0.3"));
  vendor.publish(QStringLiteral("SoundUpdate"), QStringLiteral("2.0.4"));
  publica(QStringLiteral("update-2.0.4"), QStringLiteral("2.0.4"));
  // An outdated updater from folder is already running when the check begins.
  QProcess aberto;
  aberto.start(atualizador(), {});
  ASSERT_TRUE(aberto.waitForStarted(5000));
  // The same program installed in another folder is none of this check's business.
  TempFolder outraPasta;
  const QString outro = outraPasta.file(QStringLiteral("TavexSoundUpdate"));
  copyExecutable(standin(QStringLiteral("update-2.0.3")), outro);
  QProcess deOutraPasta;
  deOutraPasta.start(outro, {});
  ASSERT_TRUE(deOutraPasta.waitForStarted(5000));
  // Waits until both started executables have logged a run, making 2 the baseline before the
  // check.
  ASSERT_TRUE(waitFor([&] { return log.count(QStringLiteral("run")) == 2; }, 5000));
  verifica();
  // The check ended the copy running from folder.
  EXPECT_TRUE(aberto.waitForFinished(5000));
  EXPECT_EQ(readBytes(atualizador()), readBytes(standin(QStringLiteral("update-2.0.4"))));
  // The copy with the same name in the other folder is left running.
  EXPECT_EQ(deOutraPasta.state(), QProcess::Running);
  EXPECT_EQ(log.count(QStringLiteral("run")), 2);  // only the ones this test started
  // Ends the other copy so it does not outlive the test.
  deOutraPasta.kill();
  deOutraPasta.waitForFinished(5000);
}

TEST_F(UpdateCheck, AnUpdaterThatFailsItsStartTestIsDownloadedAgain) {
  // A build that fails its self-test but is properly signed as 2.0.4, so only the start test can
  // reject it.
  instala(QStringLiteral("update-2.0.4-broken"), QStringLiteral("2.0.4"));
  vendor.publish(QStringLiteral("SoundUpdate"), QStringLiteral("2.0.4"));
  publica(QStringLiteral("update-2.0.4"), QStringLiteral("2.0.4"));
  verifica();
  // The self-test ran once and failed, after which the published 2.0.4 replaced the installed
  // file.
  EXPECT_EQ(log.count(QStringLiteral("self-test")), 1);
  EXPECT_EQ(readBytes(atualizador()), readBytes(standin(QStringLiteral("update-2.0.4"))));
}

TEST_F(UpdateCheck, ACurrentUpdaterThatPassesItsStartTestIsKept) {
  instala(QStringLiteral("update-2.0.4"), QStringLiteral("2.0.4"));
  vendor.publish(QStringLiteral("SoundUpdate"), QStringLiteral("2.0.4"));
  // Unsigned bytes sit on the server; had they been downloaded, the comparison below would fail.
  ftp.put(QStringLiteral("TavexSoundUpdate"), "would be downloaded");
  verifica();
  EXPECT_EQ(log.count(QStringLiteral("self-test")), 1);
  EXPECT_EQ(readBytes(atualizador()), readBytes(standin(QStringLiteral("update-2.0.4"))));
}

TEST_F(UpdateCheck, AnInstalledUpdaterWithoutAValidSignatureIsNeverStarted) {
  instala(QStringLiteral("update-2.0.4"), QStringLiteral("2.0.4"));
  Signer stranger(keys.file(QStringLiteral("stranger")));
  // Signing with the stranger's key overwrites the publisher's .minisig, so the installed updater
  // now carries another key's signature.
  stranger.sign(atualizador(),
                Signer::comment(QStringLiteral("TavexSoundUpdate"), QStringLiteral("2.0.4")));
  vendor.publish(QStringLiteral("SoundUpdate"), QStringLiteral("2.0.4"));
  publica(QStringLiteral("update-2.0.4"), QStringLiteral("2.0.4"));
  verifica();
  // No self-test entry: an updater whose signature fails is not run even to test it.
  EXPECT_EQ(log.count(QStringLiteral("self-test")), 0);
  // Replaced by the publisher's own.
  EXPECT_EQ(checkSignature(atualizador(), publisher.publicKey(), QStringLiteral("TavexSoundUpdate"),
                           QStringLiteral("2.0.4")),
            SignatureCheck::Valid);
}

TEST_F(UpdateCheck, ADownloadedUpdaterThatIsNotThePublishersSignedVersionDoesNotStay) {
  // Both kinds are at 2.0.4 but no updater is installed, so every case forces a download.
  vendor.publish(QStringLiteral("SoundUpdate"), QStringLiteral("2.0.4"));
  vendor.publish(QStringLiteral("Sound"), QStringLiteral("2.0.4"));
  Signer stranger(keys.file(QStringLiteral("stranger")));
  struct Case {
    const char* what;
    std::function<void()> publish;
  };
  const std::vector<Case> cases = {
      {"another key",
       [&] { publica(QStringLiteral("update-2.0.4"), QStringLiteral("2.0.4"), {}, &stranger); }},
      {"an older signed version served as the newer one",
       [&] { publica(QStringLiteral("update-2.0.3"), QStringLiteral("2.0.3")); }},
      {"signed as another file",
       [&] {
         publica(QStringLiteral("update-2.0.4"), QStringLiteral("2.0.4"),
                 Signer::comment(QStringLiteral("TavexSound"), QStringLiteral("2.0.4")));
       }},
      {"truncated on the server",
       [&] {
         publica(QStringLiteral("update-2.0.4"), QStringLiteral("2.0.4"));
         // Replaces the server's file with its first 5000 bytes, after the signature was made over
         // the whole file.
         ftp.put(QStringLiteral("TavexSoundUpdate"),
                 readBytes(standin(QStringLiteral("update-2.0.4"))).left(5000));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ftp.clear();
    c.publish();
    alertas = 0;
    // Each bad download ends as AssinaturaInvalida and is removed: no updater remains and no alert
    // is raised.
    EXPECT_EQ(verifica(), TTavexUpdate::Fim::AssinaturaInvalida);
    EXPECT_FALSE(QFile::exists(atualizador()));
    EXPECT_EQ(alertas, 0);
  }
  // Without a signature on the server the download itself fails, after its three attempts.
  ftp.clear();
  // "-" publishes the updater without any .minisig.
  publica(QStringLiteral("update-2.0.4"), QStringLiteral("2.0.4"), QStringLiteral("-"));
  EXPECT_EQ(verifica(), TTavexUpdate::Fim::DownloadFalhou);
  // Nothing was ever installed, so there is nothing to start.
  EXPECT_FALSE(iniciaAtualizador(folder.path(), settings()));
  // No executable ran or self-tested at any point in this test.
  EXPECT_EQ(log.count(QStringLiteral("run")) + log.count(QStringLiteral("self-test")), 0);
}

TEST_F(UpdateCheck, ABadUpdaterOnTheServerNeverCostsTheFolderItsGoodOne) {
  instala(QStringLiteral("update-2.0.3"), QStringLiteral("2.0.3"));
  // The installed updater's bytes and signature, which must come through both bad downloads
  // unchanged.
  const QByteArray bom = readBytes(atualizador());
  const QByteArray assinaturaBoa = readBytes(signaturePath(atualizador()));
  vendor.publish(QStringLiteral("SoundUpdate"), QStringLiteral("2.0.4"));
  Signer stranger(keys.file(QStringLiteral("stranger")));
  // Two bad server copies in turn: one signed by a stranger, one truncated after signing.
  for (const bool truncado : {false, true}) {
    SCOPED_TRACE(truncado ? "truncated" : "another key");
    ftp.clear();
    if (truncado) {
      publica(QStringLiteral("update-2.0.4"), QStringLiteral("2.0.4"));
      ftp.put(QStringLiteral("TavexSoundUpdate"),
              readBytes(standin(QStringLiteral("update-2.0.4"))).left(5000));
    } else {
      publica(QStringLiteral("update-2.0.4"), QStringLiteral("2.0.4"), {}, &stranger);
    }
    EXPECT_EQ(verifica(), TTavexUpdate::Fim::AssinaturaInvalida);
    EXPECT_EQ(readBytes(atualizador()), bom);
    EXPECT_EQ(readBytes(signaturePath(atualizador())), assinaturaBoa);
    // Nothing half-downloaded is left behind, under any name.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden),
              (QStringList{QStringLiteral("TavexSound"), QStringLiteral("TavexSoundUpdate"),
                           QStringLiteral("TavexSoundUpdate.minisig")}));
  }
  // Still the publisher's, and startable.
  EXPECT_TRUE(iniciaAtualizador(folder.path(), settings()));
  // Exactly one run entry: the kept updater started.
  EXPECT_TRUE(waitFor([&] { return log.count(QStringLiteral("run")) == 1; }, 5000));
}

TEST_F(UpdateCheck, AnOlderUpdaterReplacesTheOneHereOnlyWhenSignedAsAWayBack) {
  instala(QStringLiteral("update-2.0.4"), QStringLiteral("2.0.4"));
  const QByteArray atual = readBytes(atualizador());
  // The database names an older updater version than the installed 2.0.4.
  vendor.publish(QStringLiteral("SoundUpdate"), QStringLiteral("2.0.3"));
  publica(QStringLiteral("update-2.0.3"), QStringLiteral("2.0.3"));
  // A 2.0.3 signed without rollback is refused, and the installed updater is kept.
  EXPECT_EQ(verifica(), TTavexUpdate::Fim::AssinaturaInvalida);
  EXPECT_EQ(readBytes(atualizador()), atual);

  ftp.clear();
  // The same version with rollback in its signed comment does replace the installed updater.
  publica(QStringLiteral("update-2.0.3"), QStringLiteral("2.0.3"),
          Signer::comment(QStringLiteral("TavexSoundUpdate"), QStringLiteral("2.0.3")) +
              QStringLiteral(" rollback"));
  verifica();
  EXPECT_EQ(readBytes(atualizador()), readBytes(standin(QStringLiteral("update-2.0.3"))));
}

// The program quits while its check hands the alert to the main thread: the check waits for
// nothing there, so the quit goes through (before, each waited for the other for ever).
TEST_F(UpdateCheck, QuittingWhileTheAlertIsHandedOverEndsThePrograms) {
  instala(QStringLiteral("update-2.0.4"), QStringLiteral("2.0.4"));
  vendor.publish(QStringLiteral("SoundUpdate"), QStringLiteral("2.0.4"));
  // Sound 2.0.9 with a matching signature gives the check something to alert about; the settings
  // file is written into folder for the program started below.
  vendor.publish(QStringLiteral("Sound"), QStringLiteral("2.0.9"));
  publicaAssinaturaPrograma(QStringLiteral("2.0.9"));
  writeVendorSettings(folder.file(QStringLiteral("fornecedor.ini")), settings());
  QProcess programa;
  // TAVEX_CHECK_QUIT is a path fixed when the tests are built; the program gets the install folder
  // as its only argument.
  programa.start(QStringLiteral(TAVEX_CHECK_QUIT), {folder.path()});
  ASSERT_TRUE(programa.waitForStarted(5000));
  // A hang detector, not a speed goal: without the change it never ends.
  const bool terminou = programa.waitForFinished(60000);
  // Kills the process if it did not end, so a hang fails the test without leaving it running.
  if (!terminou) {
    programa.kill();
    programa.waitForFinished(5000);
  }
  ASSERT_TRUE(terminou) << "the program hung at its quit";
  EXPECT_EQ(programa.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(programa.exitCode(), 0) << "2: the check never reached its alert";
  // Besides exit code 0, its output must contain "saiu".
  EXPECT_TRUE(programa.readAllStandardOutput().contains("saiu"));
}

TEST_F(UpdateCheck, ADownloadFromAServerThatStallsIsTriedThreeTimesAndGivenUp) {
  vendor.publish(QStringLiteral("SoundUpdate"), QStringLiteral("2.0.4"));
  vendor.publish(QStringLiteral("Sound"), QStringLiteral("2.0.4"));
  // The check is pointed at a local server that accepts connections and then stalls.
  StallServer stall;
  VendorSettings s = settings();
  s.ftpHost = QStringLiteral("127.0.0.1");
  s.ftpPort = stall.port();
  EXPECT_EQ(verifica(s), TTavexUpdate::Fim::DownloadFalhou);
  // Three accepted connections mean three download attempts before DownloadFalhou.
  EXPECT_EQ(stall.accepted(), 3);
  // Nothing is left under the updater's name and no alert is raised.
  EXPECT_FALSE(QFile::exists(atualizador()));
  EXPECT_EQ(alertas, 0);
}

TEST_F(UpdateCheck, RunsOnItsOwnThreadAndHandsTheAlertToTheMainThread) {
  instala(QStringLiteral("update-2.0.4"), QStringLiteral("2.0.4"));
  vendor.publish(QStringLiteral("SoundUpdate"), QStringLiteral("2.0.4"));
  vendor.publish(QStringLiteral("Sound"), QStringLiteral("2.0.5"));
  publicaAssinaturaPrograma(QStringLiteral("2.0.5"));
  const VendorSettings s = settings();
  // Created with new and tracked by a QPointer, which becomes null once the object deletes itself.
  QPointer<TTavexUpdate> check =
      new TTavexUpdate(s.ftpHost, s.ftpPort, s.ftpUser, s.ftpPassword,
                       QStringLiteral("TavexSoundUpdate"), folder.path(), true, s);
  // Only EsperaMs is shortened here; TempoConexaoMs keeps its default.
  check->EsperaMs = 20;
  Qt::HANDLE alertThread = nullptr;
  // Records the thread the alert runs on; contexto belongs to the test thread.
  check->setAlerta(&contexto, [&] { alertThread = QThread::currentThreadId(); });
  check->start();
  // Waits up to 30 seconds for both the self-deletion and the alert.
  EXPECT_TRUE(waitFor([&] { return check.isNull() && alertThread; }, 30000));  // frees itself
  // The alert ran on the test's thread, not on the check's own.
  EXPECT_EQ(alertThread, QThread::currentThreadId());
}

TEST_F(UpdateCheck, StartsOnlyAnUpdaterThatCarriesThePublishersSignatureOfItsVersion) {
  const VendorSettings s = settings();
  EXPECT_FALSE(iniciaAtualizador(folder.path(), s));  // none there
  copyExecutable(standin(QStringLiteral("update-2.0.4")), atualizador());
  EXPECT_FALSE(iniciaAtualizador(folder.path(), s));  // unsigned
  publisher.sign(atualizador(),
                 Signer::comment(QStringLiteral("TavexSoundUpdate"), QStringLiteral("2.0.3")));
  EXPECT_FALSE(iniciaAtualizador(folder.path(), s));  // signed as another version than it is
  // None of the three refused attempts ran anything.
  EXPECT_EQ(log.count(QStringLiteral("run")), 0);
  // Signing again replaces the .minisig with one for 2.0.4, and now the start succeeds.
  publisher.sign(atualizador(),
                 Signer::comment(QStringLiteral("TavexSoundUpdate"), QStringLiteral("2.0.4")));
  EXPECT_TRUE(iniciaAtualizador(folder.path(), s));
  EXPECT_TRUE(waitFor([&] { return log.count(QStringLiteral("run")) == 1; }, 5000));
}

TEST(EnderecoWeb, MakesEveryFormOfTheMakersAddressAWebAddress) {
  struct Case {
    const char* in;
    const char* out;
  };
  for (const Case& c : {
           Case{"www.example.com", "http://www.example.com"},
           Case{"http://www.example.com", "http://www.example.com"},
           Case{"https://www.example.com/a", "https://www.example.com/a"},
           Case{"HTTPS://www.example.com", "HTTPS://www.example.com"},
           Case{"http:\\\\www.example.com", "http://www.example.com"},
           Case{"HTTP:\\\\www.example.com", "http://www.example.com"},
           Case{"https:\\\\www.example.com", "https://www.example.com"},
           Case{"https:\\www.example.com", "https://www.example.com"},
           Case{"http:\\www.example.com", "http://www.example.com"},
           Case{"  www.example.com/contato  ", "http://www.example.com/contato"},
           Case{"httpwww.example.com", "http://httpwww.example.com"},
       }) {
    EXPECT_EQ(enderecoWeb(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
  }
}

}  // namespace
