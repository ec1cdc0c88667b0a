/*
 * Exercises the backup window TfrmBackup and the exit-time backup backupAoSair against a test
 * database. setRelogioBackup fixes the clock, so archive names and due days are predictable. The
 * fixture sets the clock and a user name in SetUp and clears both in TearDown. Window tests check
 * that the proprietario settings fill the form. They also check that a backup runs off the calling
 * thread while the window refuses to close, and that restores report success, a damaged file and
 * an uncopyable live database through scripted dialogs. Exit tests cover the schedule, the
 * question, failures that leave bak_ultimo unset, and a lost server.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QThread>
#include <QToolButton>

#include "backup/agenda.h"
#include "backup/backupsaida.h"
#include "backup/frmbackup.h"
#include "backup/restauracao.h"
#include "backup/threadbackup.h"
#include "backupfixture.h"
#include "common/programfolder.h"
#include "core/usuario.h"

namespace tavex {
namespace {

using test::BackupTest;
using Kind = test::ScriptedDialogs::Kind;

// With date and time in the name, this instant becomes the stamp 20260708141516.
const QDateTime kAgora(QDate(2026, 7, 8), QTime(14, 15, 16));

class FrmBackupTest : public BackupTest {
 protected:
  void SetUp() override {
    BackupTest::SetUp();
    // The lambda reads agora on each call, so a test moves the clock by assigning agora.
    setRelogioBackup([this] { return agora; });
    usuario.Nome = QStringLiteral("Maria José");
    insereAta(1, QStringLiteral("um"));
  }
  void TearDown() override {
    // Cleared before the fixture is destroyed, because the clock lambda captures this.
    setRelogioBackup({});
    usuario = TUser();
    BackupTest::TearDown();
  }
  void ajusta(const QString& sets) { query(QStringLiteral("update proprietario set ") + sets); }
  // Empty when bak_ultimo is NULL, which the tests check with isEmpty.
  QString ultimo() {
    return scalar(QStringLiteral("select bak_ultimo from proprietario")).toString();
  }

  QDateTime agora = kAgora;
};

TEST_F(FrmBackupTest, DefaultsComeFromTheSettings) {
  ajusta(QStringLiteral(
      "bak_estrutura = 1, bak_dados = 0, bak_audio = 1, bak_nome = 'Backup-tavexSound-', "
      "bak_data_hora = 1, bak_usuario = 0"));
  {
    TfrmBackup janela;
    EXPECT_TRUE(janela.chkEstrutura->isChecked());
    EXPECT_FALSE(janela.chkDados->isChecked());
    EXPECT_TRUE(janela.chkAnexos->isChecked());
    // Folder, then bak_nome 'Backup-tavexSound-', then the stamp 20260708141516, then .zip.
    EXPECT_EQ(janela.edtBackup->text(),
              programFolder() + QStringLiteral("/backup/Backup-tavexSound-20260708141516.zip"));
    // Opening the window creates the backup folder.
    EXPECT_TRUE(QDir(programFolder() + QStringLiteral("/backup")).exists());
  }
  // bak_estrutura 2 and bak_dados NULL both leave their boxes unchecked.
  ajusta(
      QStringLiteral("bak_estrutura = 2, bak_dados = NULL, bak_data_hora = 0, bak_usuario = 1, "
                     "bak_nome = 'Copia-'"));
  TfrmBackup janela;
  EXPECT_FALSE(janela.chkEstrutura->isChecked());
  EXPECT_FALSE(janela.chkDados->isChecked());
  // With the user on and date/time off, the user name Maria José becomes Maria-Jose: the space
  // turns into a hyphen and the accent is dropped.
  EXPECT_EQ(janela.edtBackup->text(),
            programFolder() + QStringLiteral("/backup/Copia-Maria-Jose.zip"));
}

// The backup runs in the background; the window refuses to close until the job hands back.
TEST_F(FrmBackupTest, BackupInTheBackgroundAndTheWindowWaitsForIt) {
  // A 3000-byte recording so the archive has an attachment to pack.
  folder.write(QStringLiteral("som/1.mp3"), QByteArray(3000, 'x'));
  TfrmBackup janela;
  janela.setPastaSom(pastaSom);
  janela.show();
  janela.chkDados->setChecked(true);
  janela.chkAnexos->setChecked(true);
  QSignalSpy terminou(&janela, &TfrmBackup::backupTerminado);
  janela.btnBackup->click();
  // While the job runs, starting and the content and split groups are blocked, but restore stays
  // available.
  EXPECT_FALSE(janela.btnBackup->isEnabled());
  EXPECT_FALSE(janela.grpConteudo->isEnabled());
  EXPECT_FALSE(janela.grpDividir->isEnabled());
  EXPECT_TRUE(janela.grpRestaurar->isEnabled());
  EXPECT_TRUE(janela.pbr->isVisible());
  // Close is refused while the job runs, and the user is told once.
  janela.close();
  EXPECT_TRUE(janela.isVisible());
  EXPECT_EQ(dialogs->texts(Kind::Inform).size(), 1);

  // Waits up to 60 seconds for the job to hand back; the signal's first argument is the success
  // flag.
  ASSERT_TRUE(terminou.wait(60000));
  EXPECT_TRUE(terminou.at(0).at(0).toBool());
  EXPECT_TRUE(janela.btnBackup->isEnabled());
  EXPECT_TRUE(janela.grpConteudo->isEnabled());
  EXPECT_FALSE(janela.pbr->isVisible());
  ASSERT_EQ(dialogs->texts(Kind::Inform).size(), 2);
  EXPECT_TRUE(dialogs->texts(Kind::Inform)[1].startsWith(
      QStringLiteral("A cópia de segurança foi terminada com sucesso")));
  // The archive holds the dump, named tsbasebak plus the stamp, followed by the recording.
  EXPECT_EQ(test::nomes7z(janela.edtBackup->text()),
            (QStringList{QStringLiteral("tsbasebak20260708141516.tbk"), QStringLiteral("1.mp3")}));
  janela.close();
  EXPECT_FALSE(janela.isVisible());
}

TEST_F(FrmBackupTest, RestoreFromTheChosenArchive) {
  const QString zip = folder.file(QStringLiteral("backup/r.zip"));
  test::EventosGravados eventos;
  // The archive holds only the first record; the second is added afterwards, so a working restore
  // brings the count back to 1.
  ASSERT_TRUE(executaBackup(pedido(zip, true, false), eventos, kAgora).sucesso);
  insereAta(2, QStringLiteral("dois"));

  TfrmBackup janela;
  // Queues the path the file dialog will return.
  dialogs->file(zip);
  janela.btnSelecioneArquivo->click();
  ASSERT_EQ(dialogs->fileRequests().size(), 1u);
  EXPECT_EQ(dialogs->fileRequests()[0].caption,
            QStringLiteral("Selecione a cópia de segurança anterior"));
  EXPECT_EQ(dialogs->fileRequests()[0].filter,
            QStringLiteral("Arquivos de cópia de segurança|*.zip"));
  EXPECT_EQ(janela.edtRestaurar->text(), zip);
  janela.btnIniciarRestauracao->click();
  ASSERT_EQ(dialogs->texts(Kind::Inform).size(), 1);
  const QString sucesso = dialogs->texts(Kind::Inform)[0];
  EXPECT_TRUE(sucesso.startsWith(textos_restauracao::kSucesso)) << sucesso.toStdString();
  // The message names the safety copy's file.
  EXPECT_TRUE(sucesso.contains(
      folder.file(QStringLiteral("backup/20260708141516-antes-da-restauracao.zip"))))
      << sucesso.toStdString();
  // The restore ran off this thread: its progress came back through the event loop.
  EXPECT_FALSE(dialogs->progressValues().empty());
  // The window remembers that a restore happened.
  EXPECT_TRUE(janela.restaurou());
  EXPECT_TRUE(janela.isEnabled());
  EXPECT_EQ(scalar(QStringLiteral("select count(*) from ata")).toInt(), 1);

  // A damaged archive: the error box with the Part's lead text, the file named, no class name.
  const QString ruim = folder.write(QStringLiteral("ruim.zip"), "isto não é zip");
  janela.edtRestaurar->setText(ruim);
  janela.btnIniciarRestauracao->click();
  ASSERT_EQ(dialogs->texts(Kind::Error).size(), 1);
  const QString erro = dialogs->texts(Kind::Error)[0];
  EXPECT_TRUE(erro.startsWith(textos_restauracao::kErro)) << erro.toStdString();
  EXPECT_TRUE(erro.contains(ruim)) << erro.toStdString();
  // Each of these would be an exception class or library wording leaking into the box.
  for (const char* proibido : {"ErroBackup", "DatabaseError", "Not a zip", "Zlib"})
    EXPECT_FALSE(erro.contains(QLatin1String(proibido))) << erro.toStdString();
}

// A live database that cannot be copied first: the window asks, with No as the default, and
// No keeps it.
TEST_F(FrmBackupTest, RestoreOfADamagedDatabaseAsksFirst) {
  const QString zip = folder.file(QStringLiteral("backup/r.zip"));
  test::EventosGravados eventos;
  ASSERT_TRUE(executaBackup(pedido(zip, true, false), eventos, kAgora.addDays(-1)).sucesso);
  insereAta(2, QStringLiteral("dois"));
  // A view over a table that is then dropped leaves the live database impossible to copy before
  // the restore.
  query(QStringLiteral("create table some (id int)"));
  query(QStringLiteral("create view quebrada as select id from some"));
  query(QStringLiteral("drop table some"));

  TfrmBackup janela;
  janela.edtRestaurar->setText(zip);
  // Answers No to the question that follows.
  dialogs->answer(false);
  janela.btnIniciarRestauracao->click();
  ASSERT_FALSE(dialogs->shown().empty());
  const auto& pergunta = dialogs->shown().front();
  EXPECT_EQ(pergunta.kind, Kind::Ask);
  EXPECT_TRUE(pergunta.defaultNo);
  EXPECT_TRUE(pergunta.text.contains(QStringLiteral("Deseja restaurar mesmo assim?")));
  ASSERT_EQ(dialogs->texts(Kind::Error).size(), 1);
  EXPECT_TRUE(dialogs->texts(Kind::Error)[0].contains(QStringLiteral("nada foi alterado")));
  // Both records remain, so No left the database untouched.
  EXPECT_EQ(scalar(QStringLiteral("select count(*) from ata")).toInt(), 2);
}

// ---- the backup at exit ----

TEST_F(FrmBackupTest, WeeklyBackupAtExitOnlyOnceTheSeventhDayHasBegun) {
  // Last backup on 2026-07-01 on the weekly schedule, with no question and a fixed name giving
  // auto-auto.zip.
  ajusta(
      QStringLiteral("bak_quando = 1, bak_ultimo = '2026-07-01', bak_dados = 1, bak_audio = 0, "
                     "bak_confirmar = 0, bak_nome = 'auto', bak_data_hora = 0, bak_usuario = 0"));
  const QString arquivo = programFolder() + QStringLiteral("/backup/auto-auto.zip");
  // One second before 2026-07-08 begins: not yet due, and no file is written.
  agora = QDateTime(QDate(2026, 7, 7), QTime(23, 59, 59));
  EXPECT_EQ(backupAoSair(data->con, pastaSom, usuario.Nome), BackupSaida::NaoDevido);
  EXPECT_FALSE(QFile::exists(arquivo));
  // One second into 2026-07-08: due, and the dump's stamp becomes 20260708000001.
  agora = QDateTime(QDate(2026, 7, 8), QTime(0, 0, 1));
  EXPECT_EQ(backupAoSair(data->con, pastaSom, usuario.Nome), BackupSaida::Feito);
  EXPECT_EQ(test::nomes7z(arquivo), QStringList{QStringLiteral("tsbasebak20260708000001.tbk")});
  // The recorded day matches the server's current_date.
  EXPECT_EQ(ultimo(), scalar(QStringLiteral("select current_date")).toString());
  EXPECT_TRUE(dialogs->shown().empty());  // silent
}

TEST_F(FrmBackupTest, AtExitTheQuestionAndFailuresLeaveTheLastDayAlone) {
  // bak_quando 0 with no recorded day makes the backup due; bak_confirmar 1 asks first, and No
  // refuses it.
  ajusta(QStringLiteral(
      "bak_quando = 0, bak_confirmar = 1, bak_dados = 1, bak_audio = 1, bak_ultimo = NULL"));
  dialogs->answer(false);
  EXPECT_EQ(backupAoSair(data->con, pastaSom, usuario.Nome), BackupSaida::Recusado);
  EXPECT_EQ(dialogs->texts(Kind::Ask),
            QStringList{QStringLiteral("Deseja fazer uma cópia de segurança?")});
  EXPECT_TRUE(ultimo().isEmpty());

  // A recordings folder that is gone: the dump is archived, an error box names the folder, and
  // no day is recorded (the backup is due again at the next exit).
  ajusta(QStringLiteral("bak_confirmar = 0"));
  // bak_audio is still on, so the missing folder makes the run fail after the dump.
  EXPECT_EQ(backupAoSair(data->con, folder.file(QStringLiteral("sumiu/")), usuario.Nome),
            BackupSaida::Falhou);
  ASSERT_EQ(dialogs->texts(Kind::Error).size(), 1);
  EXPECT_TRUE(dialogs->texts(Kind::Error)[0].contains(folder.file(QStringLiteral("sumiu/"))))
      << dialogs->texts(Kind::Error)[0].toStdString();
  EXPECT_TRUE(ultimo().isEmpty());

  // Nothing chosen on a weekly schedule: the question and the job's message once, and the day
  // is recorded as the schedule says, so neither comes back at every exit of the week.
  ajusta(QStringLiteral("bak_quando = 1, bak_confirmar = 1, bak_dados = 0, bak_audio = 0"));
  dialogs->answer(true);
  // Both data and audio off, answered Yes: nothing to back up, yet the day is still recorded.
  EXPECT_EQ(backupAoSair(data->con, pastaSom, usuario.Nome), BackupSaida::NadaSelecionado);
  EXPECT_EQ(dialogs->texts(Kind::Inform), QStringList{textos_backup::kNadaSelecionado});
  EXPECT_EQ(ultimo(), scalar(QStringLiteral("select current_date")).toString());
  // The same day again is not due, so only the earlier question was added and no new box appears.
  EXPECT_EQ(backupAoSair(data->con, pastaSom, usuario.Nome), BackupSaida::NaoDevido);
  EXPECT_EQ(dialogs->texts(Kind::Ask).size(), 2);
  EXPECT_EQ(dialogs->texts(Kind::Inform).size(), 1);

  // With this setting, the day just recorded still leaves the backup not due.
  ajusta(QStringLiteral("bak_quando = 3"));
  EXPECT_EQ(backupAoSair(data->con, pastaSom, usuario.Nome), BackupSaida::NaoDevido);
}

// The server lost at exit: a Portuguese sentence naming the server, not the client library's
// English nor an internal class name.
TEST_F(FrmBackupTest, AtExitALostServerIsToldInPortuguese) {
  ajusta(QStringLiteral("bak_quando = 0, bak_confirmar = 0, bak_dados = 1, bak_audio = 0"));
  // The server closes the idle connection itself, as it does after a night without use.
  QSqlQuery q(data->con);
  // The server drops the session after one idle second; sleeping three makes sure it has.
  ASSERT_TRUE(q.exec(QStringLiteral("set session wait_timeout = 1")));
  QThread::sleep(3);
  // Host and port are read here to build the expected sentence.
  const ConexaoBanco c = ConexaoBanco::de(data->con);
  try {
    backupAoSair(data->con, pastaSom, usuario.Nome);
    ADD_FAILURE() << "no error";
  } catch (const ErroBackup& e) {
    EXPECT_EQ(e.message(),
              QStringLiteral("A cópia de segurança automática não foi feita: não foi possível ler "
                             "as suas configurações, porque a conexão com o servidor \"%1:%2\" "
                             "caiu.")
                  .arg(c.host)
                  .arg(c.porta));
    // With an empty lead text, the error box shows just the message.
    EXPECT_EQ(errorBoxText(QString(), e), e.message());
  }
}

}  // namespace
}  // namespace tavex
