/*
 * Drives the main window through its backup button and through closing it, with scripted modal
 * windows and dialogs in place of a user. The first test writes an archive with executaBackup from
 * inside the scripted backup window. It then adds a second record and restores the archive from
 * the same window. Finally it checks that the main window reopens its record table on the restored
 * data. The second test sets the owner row so a backup is due, then checks that closing writes the
 * automatic archive and records bak_ultimo.
 */
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

#include "app/principalfixture.h"
#include "backup/frmbackup.h"
#include "backup/threadbackup.h"
#include "common/programfolder.h"
#include "core/data/dataset.h"

namespace tavex::test {
namespace {

using Kind = ScriptedDialogs::Kind;

// Backup opens the window; after a restore the record table is open again on the last record
// of the restored database.
TEST_F(MainWindowTest, BackupButtonRestoreReopensTheRecordTable) {
  addRecord(QStringLiteral("1/2026"));
  query(QStringLiteral("update proprietario set bak_quando = 3"));
  start(1, QStringLiteral("admin"));
  ASSERT_TRUE(window->btnBackup->isEnabled());
  const QString zip = folder.file(QStringLiteral("backup/principal.zip"));
  // The callback runs while the backup window is open modally; returning Rejected closes it as a
  // dismissal, after the restore has already run inside it.
  ScriptedModal janela([&](QDialog& dialog) {
    auto& backup = dynamic_cast<TfrmBackup&>(dialog);
    EXPECT_EQ(backup.windowTitle(), QStringLiteral("Backup"));
    PedidoBackup p;
    p.dados = true;
    p.local = zip;
    p.conexao = ConexaoBanco::de(data->con);
    struct : EventosBackup {
      void erro(const QString& t) override { ADD_FAILURE() << t.toStdString(); }
      void ok(const QString&) override {}
    } eventos;
    EXPECT_TRUE(executaBackup(p, eventos).sucesso);
    // Added after the archive was written, so a working restore drops it and the last record is
    // 1/2026 again.
    query(QStringLiteral("insert into ata (NUMERO, CLASSIFICACAO) values ('2/2026', 'Solene')"));
    backup.edtRestaurar->setText(zip);
    backup.btnIniciarRestauracao->click();
    return QDialog::Rejected;
  });
  window->btnBackup->click();
  // The scripted window was opened exactly once.
  EXPECT_EQ(janela.opened(), 1);
  ASSERT_EQ(dialogs->texts(Kind::Inform).size(), 1);
  EXPECT_TRUE(dialogs->texts(Kind::Inform)[0].startsWith(
      QStringLiteral("O banco de dados foi restaurado com sucesso!")));
  ASSERT_TRUE(window->tblAtas->active());
  EXPECT_EQ(window->edtNumero->text(), QStringLiteral("1/2026"));
}

// Closing the main window runs the backup at exit when it is due.
TEST_F(MainWindowTest, ClosingRunsTheDueBackup) {
  // Due, unconfirmed, data only, with neither date/time nor user in the name, so bak_nome 'saida'
  // gives the predictable file saida-auto.zip.
  query(
      QStringLiteral("update proprietario set bak_quando = 0, bak_confirmar = 0, bak_dados = 1, "
                     "bak_audio = 0, bak_nome = 'saida', bak_data_hora = 0, bak_usuario = 0"));
  start(1, QStringLiteral("admin"));
  window->close();
  EXPECT_FALSE(window->isVisible());
  EXPECT_TRUE(QFile::exists(programFolder() + QStringLiteral("/backup/saida-auto.zip")));
  // A non-null bak_ultimo shows the run was recorded as the last backup day.
  EXPECT_FALSE(scalar(QStringLiteral("select bak_ultimo from proprietario")).isNull());
}

}  // namespace
}  // namespace tavex::test
