/*
 * Drives the settings dialog's backup-password fields through salvarAlteracoes and reads cfg.ini
 * after each attempt. The two refused saves, first a mismatched confirmation and then a password
 * with a space, must leave the file without any of the dialog's other edits. The matching save
 * must store the password so that readBackupPassword gives it back while its plain text never
 * appears in the file. A second dialog then shows that the stored value is loaded into both
 * fields, and that clearing both and saving empties it.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QLineEdit>
#include <QTabWidget>

#include "backupfixture.h"
#include "common/cfgini.h"
#include "settings/configuracoes.h"

namespace tavex {
namespace {

using test::BackupTest;
using Kind = test::ScriptedDialogs::Kind;

// Reads the whole file again on each call, so each check sees it as the last save left it. A
// missing or unreadable file gives an empty array, which makes every contains() check false.
QByteArray cfgIni() {
  QFile f(cfgIniPath());
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The archives' password on the backup tab: typed twice, stored scrambled, refused before
// anything is written when the two differ or cfg.ini cannot keep it.
TEST_F(BackupTest, ArchivePasswordOnTheSettingsBackupTab) {
  // Folders that exist, so saving asks nothing about them.
  query(QStringLiteral("update proprietario set pasta = '%1', pasta_estacao = '%1', "
                       "pasta_exportacao = '%1'")
            .arg(pastaSom));
  {
    // Scoped so that this dialog is gone before the file is checked and a second dialog reads it
    // afresh.
    TfrmConfiguracoes dialogo;
    EXPECT_TRUE(dialogo.edtBackupSenha->text().isEmpty());
    EXPECT_EQ(dialogo.edtBackupSenha->echoMode(), QLineEdit::Password);
    dialogo.edtBackupSenha->setText(QStringLiteral("kotrabel"));
    // Differs from the password only in its last character, so the two fields do not match.
    dialogo.edtBackupSenhaConfirmacao->setText(QStringLiteral("kotrabe1"));
    // Only a completed save could put this value in cfg.ini, so its absence below shows the
    // refusal came before anything was written.
    dialogo.edtBancoHost->setText(QStringLiteral("nao-gravado"));
    EXPECT_EQ(dialogo.salvarAlteracoes(), TfrmConfiguracoes::Salvamento::Recusado);
    // The refusal also switches the dialog to the backup tab, where the offending fields are.
    EXPECT_EQ(dialogo.pgcConfiguracoes->currentWidget(), dialogo.tabBackup);
    EXPECT_EQ(dialogs->texts(Kind::Warn),
              QStringList{QStringLiteral(
                  "A senha dos arquivos de backup e a sua confirmação não conferem.")});
    EXPECT_FALSE(cfgIni().contains("nao-gravado"));
    EXPECT_FALSE(cfgIni().contains("SenhaBackup"));

    // A space is among the refused characters, so matching fields alone are not enough.
    dialogo.edtBackupSenha->setText(QStringLiteral("com espaço"));
    dialogo.edtBackupSenhaConfirmacao->setText(QStringLiteral("com espaço"));
    EXPECT_EQ(dialogo.salvarAlteracoes(), TfrmConfiguracoes::Salvamento::Recusado);
    // Only the latest warning is checked, and only its opening words, so the list of characters
    // that follows may change without breaking the test.
    EXPECT_TRUE(
        dialogs->texts(Kind::Warn)
            .last()
            .startsWith(QStringLiteral("A senha dos arquivos de backup contém caracteres")));

    dialogo.edtBackupSenha->setText(QStringLiteral("kotrabel"));
    dialogo.edtBackupSenhaConfirmacao->setText(QStringLiteral("kotrabel"));
    // Puts the test server's host back so that this successful save writes the host the tests
    // actually use.
    dialogo.edtBancoHost->setText(test::testServer().host);
    EXPECT_EQ(dialogo.salvarAlteracoes(), TfrmConfiguracoes::Salvamento::Salvo);
  }
  // readBackupPassword must undo the scrambling, giving back exactly what was typed.
  EXPECT_EQ(readBackupPassword(cfgIniPath()), QStringLiteral("kotrabel"));
  EXPECT_TRUE(cfgIni().contains("SenhaBackup="));
  EXPECT_FALSE(cfgIni().contains("kotrabel"));
  TfrmConfiguracoes outra;
  EXPECT_EQ(outra.edtBackupSenha->text(), QStringLiteral("kotrabel"));
  EXPECT_EQ(outra.edtBackupSenhaConfirmacao->text(), QStringLiteral("kotrabel"));
  // Clearing both fields keeps them matching, so the save is accepted and the stored password
  // becomes empty.
  outra.edtBackupSenha->clear();
  outra.edtBackupSenhaConfirmacao->clear();
  EXPECT_EQ(outra.salvarAlteracoes(), TfrmConfiguracoes::Salvamento::Salvo);
  EXPECT_TRUE(readBackupPassword(cfgIniPath()).isEmpty());
}

}  // namespace
}  // namespace tavex
