/*
 * Tests the about window, the update alert and the check that the main window starts, each against
 * scripted helpers. WebRecorder catches site visits, fornecedor() builds vendor settings, and the
 * update test support signs programs, publishes versions and serves files over FTP. Tests that
 * change process-wide state, the recorded unsigned version and the program folder, set it back
 * before they end so the next test starts from the default.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include "common/programfolder.h"
#include "common/publishersignature.h"
#include "support/tempfolder.h"
#include "support/testserver.h"
#include "update/alertupdate.h"
#include "update/frmsobre.h"
#include "update/tavexupdate.h"
#include "update/updatetestsupport.h"
#include "update/verificacoes.h"

using namespace tavex;
using namespace tavex::test;

namespace {

struct WebRecorder {
  QStringList opened;
  // Initialized before the constructor body swaps the opener, so it captures the opener already in
  // place and the destructor can put it back.
  std::function<bool(const QString&)> previous = TfrmSobre::abridorWeb();
  WebRecorder() {
    // Records each address and reports success, so no browser is started.
    TfrmSobre::abridorWeb() = [this](const QString& a) {
      opened << a;
      return true;
    };
  }
  ~WebRecorder() { TfrmSobre::abridorWeb() = previous; }
};

// Settings carrying the maker's name, contact and site; the site varies per test and is empty
// where none is visited.
VendorSettings fornecedor(const QString& site) {
  VendorSettings s;
  s.ftpHost = s.dbHost = QStringLiteral("127.0.0.1");
  s.versionDatabase = QStringLiteral("v");
  s.publicKey = QStringLiteral("RW...");
  s.makerName = QStringLiteral("Desenvolvedora de Teste Ltda.");
  s.makerContact = {QStringLiteral("contato@example.com")};
  s.makerSite = site;
  return s;
}

TEST(Sobre, ShowsThisBuildsVersionAndDateAndTheMaker) {
  TempFolder folder;
  TfrmSobre w(fornecedor(QStringLiteral("www.example.com")), folder.path());
  EXPECT_EQ(w.windowTitle(), QStringLiteral("Sobre o tavexSound"));
  EXPECT_EQ(w.size(), QSize(506, 262));
  const QStringList linhas = w.mmoDetalhes->toPlainText().split(QLatin1Char('\n'));
  EXPECT_TRUE(linhas.contains(QStringLiteral("Versão: 2.0.3")));
  EXPECT_TRUE(linhas.contains(QStringLiteral("Data: 08/06/2015")));
  EXPECT_TRUE(linhas.contains(QStringLiteral("contato@example.com")));
  EXPECT_FALSE(w.mmoDetalhes->toPlainText().contains(QLatin1Char('[')));
  EXPECT_TRUE(w.mmoDetalhes->isReadOnly());
  EXPECT_EQ(w.btnAtualizar->text(), QStringLiteral("Procurar por Atualizações"));
  EXPECT_EQ(w.btnSite->text(), QStringLiteral("Visitar site do Desenvolvedor"));
  EXPECT_EQ(w.btnFechar->text(), QStringLiteral("Fechar"));

  // Without the vendor file there is nothing to look for and no site to visit.
  TfrmSobre semFornecedor(std::nullopt, folder.path());
  EXPECT_FALSE(semFornecedor.btnAtualizar->isEnabled());
  EXPECT_FALSE(semFornecedor.btnSite->isEnabled());
  // The version line belongs to the build, so it still appears without settings.
  EXPECT_TRUE(semFornecedor.mmoDetalhes->toPlainText().contains(QStringLiteral("Versão: 2.0.3")));
}

// A new version the check found without a valid signature is shown, not passed over in silence.
TEST(Sobre, SaysWhenANewVersionIsPublishedWithoutAValidSignature) {
  TempFolder folder;
  // An empty version clears the record, so the warning label stays hidden.
  registraVersaoPublicadaSemAssinatura({});
  TfrmSobre semNada(fornecedor(QStringLiteral("www.example.com")), folder.path());
  EXPECT_TRUE(semNada.lblAviso->isHidden());

  registraVersaoPublicadaSemAssinatura(QStringLiteral("2.0.9"));
  TfrmSobre w(fornecedor(QStringLiteral("www.example.com")), folder.path());
  // Shown first because isVisible needs the window on screen, while isHidden on semNada did not.
  w.show();
  EXPECT_TRUE(w.lblAviso->isVisible());
  EXPECT_EQ(w.lblAviso->text(), QStringLiteral("Há uma versão nova (2.0.9), mas a assinatura "
                                               "não confere; avise o fornecedor."));
  // The warning fits on one line, and the layout stacks details, warning and button row from top
  // to bottom without overlap.
  EXPECT_LE(w.lblAviso->fontMetrics().horizontalAdvance(w.lblAviso->text()),
            w.lblAviso->contentsRect().width());
  EXPECT_LE(w.lblAviso->geometry().bottom(), w.btnAtualizar->parentWidget()->geometry().top());
  EXPECT_LE(w.mmoDetalhes->geometry().bottom(), w.lblAviso->geometry().top());
  // An optional screenshot, taken only when the variable names a folder.
  if (qEnvironmentVariableIsSet("TAVEX_GRAB_DIR"))
    w.grab().save(qEnvironmentVariable("TAVEX_GRAB_DIR") + QStringLiteral("/sobre.png"));

  // The version comes from the vendor's database: shown as plain text, and short.
  registraVersaoPublicadaSemAssinatura(QStringLiteral("<b>9.9.9</b>") + QString(200, u'x'));
  // A version of more than 200 characters with markup must come out as plain text under 100
  // characters.
  TfrmSobre hostil(fornecedor({}), folder.path());
  EXPECT_EQ(hostil.lblAviso->textFormat(), Qt::PlainText);
  EXPECT_LT(hostil.lblAviso->text().size(), 100);
  // Cleared again so later tests see no unsigned version.
  registraVersaoPublicadaSemAssinatura({});
}

TEST(Sobre, VisitsTheMakersSiteAsAWebAddressAndEscCloses) {
  TempFolder folder;
  WebRecorder web;
  // The site is given with a backslash after the scheme; the opener receives it once, with two
  // forward slashes.
  TfrmSobre w(fornecedor(QStringLiteral("https:\\www.example.com")), folder.path());
  w.show();
  w.btnSite->click();
  EXPECT_EQ(web.opened, QStringList{QStringLiteral("https://www.example.com")});
  QTest::keyClick(&w, Qt::Key_Escape);
  EXPECT_FALSE(w.isVisible());
  EXPECT_EQ(w.result(), int(QDialog::Rejected));
}

TEST(Sobre, LooksForUpdatesOnlyThroughASignedUpdater) {
  TempFolder folder, keys;
  Signer publisher(keys.file(QStringLiteral("p")));
  StandinLog log;
  VendorSettings s = fornecedor({});
  s.publicKey = publisher.publicKey();
  TfrmSobre w(s, folder.path());
  w.btnAtualizar->click();  // none there: nothing happens, nothing is shown
  const QString updater = folder.file(QStringLiteral("TavexSoundUpdate"));
  copyExecutable(standin(QStringLiteral("update-2.0.4")), updater);
  w.btnAtualizar->click();  // unsigned
  // Gives an unsigned updater time to show up in the log, had it been run, before the log is
  // counted.
  QTest::qWait(300);
  EXPECT_EQ(log.count(QStringLiteral("run")), 0);
  publisher.sign(updater,
                 Signer::comment(QStringLiteral("TavexSoundUpdate"), QStringLiteral("2.0.4")));
  // A click runs the updater only once it is signed with the key in the settings, seen as exactly
  // one run line.
  w.btnAtualizar->click();
  EXPECT_TRUE(waitFor([&] { return log.count(QStringLiteral("run")) == 1; }, 5000));
}

TEST(Alerta, ShowsItsMessageFiveSecondsAndOnceAndAClickAsksForTheUpdate) {
  TAlertUpdate alerta;
  EXPECT_EQ(alerta.lblCabecalho->text(), QStringLiteral("Tavex Sound"));
  EXPECT_TRUE(alerta.lblCabecalho->font().bold());
  EXPECT_EQ(alerta.lblCabecalho->font().pixelSize(), 12);
  EXPECT_EQ(alerta.lblMensagem->text(),
            QStringLiteral("Há uma nova versão do TavexSound. Clique aqui para atualizar."));
  EXPECT_EQ(alerta.tmrFecha->interval(), 5000);
  // Shortened from the 5000 ms just checked, so the test waits well under three seconds for the
  // alert to close itself.
  alerta.tmrFecha->setInterval(100);
  alerta.mostra();
  EXPECT_TRUE(alerta.isVisible());
  EXPECT_TRUE(waitFor([&] { return !alerta.isVisible(); }, 3000));
  alerta.mostra();
  EXPECT_FALSE(alerta.isVisible()) << "shown at most once";

  TAlertUpdate outro;
  QSignalSpy clicks(&outro, &TAlertUpdate::messageClicked);
  outro.mostra();
  // A click on the message emits messageClicked once and hides the alert.
  QTest::mouseClick(outro.lblMensagem, Qt::LeftButton);
  EXPECT_EQ(clicks.count(), 1);
  EXPECT_FALSE(outro.isVisible());
}

// What the main window starts when it is shown, end to end: the check on its thread finds the
// published version and the alert appears on the window.
TEST(Verificacoes, TheMainWindowsCheckShowsTheAlertForANewVersion) {
  TempFolder folder, keys;
  Signer publisher(keys.file(QStringLiteral("p")));
  const FtpServer ftp = FtpServer::fromEnvironment();
  ftp.clear();
  VendorDatabases vendor;
  // The database advertises updater 2.0.4 and program 2.0.9, while the installed copy is 2.0.3.
  vendor.publish(QStringLiteral("SoundUpdate"), QStringLiteral("2.0.4"));
  vendor.publish(QStringLiteral("Sound"), QStringLiteral("2.0.9"));
  const QString staged = keys.file(QStringLiteral("TavexSoundUpdate"));
  copyExecutable(standin(QStringLiteral("update-2.0.4")), staged);
  publisher.sign(staged,
                 Signer::comment(QStringLiteral("TavexSoundUpdate"), QStringLiteral("2.0.4")));
  // The signed updater and its signature go on the FTP server for the check to download.
  ftp.putFile(QStringLiteral("TavexSoundUpdate"), staged);
  ftp.putFile(QStringLiteral("TavexSoundUpdate.minisig"), signaturePath(staged));
  // The main program's signature, which the check reads before it alerts.
  const QString programa = keys.file(QStringLiteral("TavexSound"));
  copyExecutable(standin(QStringLiteral("sound-2.0.4")), programa);
  // Only this signature file is uploaded; its comment names TavexSound 2.0.9, matching the
  // published version.
  publisher.sign(programa, Signer::comment(QStringLiteral("TavexSound"), QStringLiteral("2.0.9")));
  ftp.putFile(QStringLiteral("TavexSound.minisig"), signaturePath(programa));
  copyExecutable(standin(QStringLiteral("sound-2.0.3")), folder.file(QStringLiteral("TavexSound")));
  // fornecedor.ini carries the publisher's public key and the vendor database's address.
  writeVendorSettings(folder.file(QStringLiteral("fornecedor.ini")),
                      vendor.settings(publisher.publicKey()));
  setProgramFolder(folder.path());

  QWidget janela;
  // An invalid QSqlDatabase is passed; the test needs only the alert that the check will show.
  TAlertUpdate* alerta = iniciaVerificacoes(&janela, folder.path(), QSqlDatabase());
  ASSERT_NE(alerta, nullptr);
  EXPECT_TRUE(waitFor([&] { return alerta->jaMostrado(); }, 30000));
  // By the time the alert has shown, the updater has been fetched into the program folder.
  EXPECT_TRUE(QFile::exists(folder.file(QStringLiteral("TavexSoundUpdate"))));

  // Without the file nothing is started at all.
  TempFolder vazio;
  setProgramFolder(vazio.path());
  EXPECT_EQ(iniciaVerificacoes(&janela, vazio.path(), QSqlDatabase()), nullptr);
  // The program folder is reset for the tests that follow.
  setProgramFolder({});
}

}  // namespace
