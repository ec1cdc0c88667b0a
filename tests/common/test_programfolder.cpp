/*
 * Tests where the program folder puts settings, backups and logs. With no usable instalacao.ini,
 * everything sits beside the executable. With one naming absolute Configuracao and Dados folders,
 * those folders take over, though a settings file beside the programs still wins. TempFolder
 * supplies throwaway directories, and Instalado writes the installation file that switches a
 * folder to the installed layout.
 */
#include <gtest/gtest.h>

#include <QDir>

#include "common/cfgini.h"
#include "common/programfolder.h"
#include "support/tempfolder.h"

using namespace tavex;
using tavex::test::TempFolder;

namespace {

// A program folder laid out as the package lays it: programs and instalacao.ini, nothing else.
struct Instalado {
  TempFolder programa;
  TempFolder etc;
  TempFolder dados;
  Instalado() {
    // Writes the paths of the other two temporary folders into the [Pastas] section. Each
    // Instalado is then an installed layout whose settings folder is etc and whose data folder is
    // dados.
    programa.write(QStringLiteral("instalacao.ini"),
                   QStringLiteral("[Pastas]\nConfiguracao=%1\nDados=%2\n")
                       .arg(etc.path(), dados.path())
                       .toUtf8());
  }
};

}  // namespace

TEST(ProgramFolder, ADevelopmentBuildKeepsEverythingBesideTheExecutable) {
  TempFolder programa;
  EXPECT_FALSE(instalacao(programa.path()).instalada());
  EXPECT_EQ(settingsFileIn(programa.path(), QStringLiteral("cfg.ini")),
            programa.file(QStringLiteral("cfg.ini")));
  EXPECT_EQ(backupFolderIn(programa.path()), programa.file(QStringLiteral("backup")));
  // Logs go straight into the program folder, not into a subfolder.
  EXPECT_EQ(logFolderIn(programa.path()), programa.path());
}

TEST(ProgramFolder, AnInstalledSystemReadsItsSettingsFromEtcUnlessTheFolderHasItsOwn) {
  Instalado i;
  EXPECT_EQ(settingsFileIn(i.programa.path(), QStringLiteral("cfg.ini")),
            i.etc.file(QStringLiteral("cfg.ini")));
  EXPECT_EQ(settingsFileIn(i.programa.path(), QStringLiteral("fornecedor.ini")),
            i.etc.file(QStringLiteral("fornecedor.ini")));
  // A technician's own file beside the programs still wins.
  i.programa.write(QStringLiteral("cfg.ini"), "[Localizacao]\n");
  EXPECT_EQ(settingsFileIn(i.programa.path(), QStringLiteral("cfg.ini")),
            i.programa.file(QStringLiteral("cfg.ini")));

  // setProgramFolder sets state that the argument-free cfgIniPath reads. It is reset to an empty
  // string afterwards so later tests do not see this temporary folder.
  setProgramFolder(i.programa.path());
  EXPECT_EQ(cfgIniPath(), i.programa.file(QStringLiteral("cfg.ini")));
  setProgramFolder(QString());
}

TEST(ProgramFolder, AnInstalledSystemWritesBackupsAndLogsWhereItCan) {
  Instalado i;
  EXPECT_EQ(backupFolderIn(i.programa.path()), i.dados.file(QStringLiteral("backup")));
  const QString logs = logFolderIn(i.programa.path());
  // Even when installed, logs never land inside the program folder; they go to a tavexSound/logs
  // folder elsewhere.
  EXPECT_FALSE(logs.startsWith(i.programa.path()));
  EXPECT_TRUE(logs.endsWith(QStringLiteral("tavexSound/logs"))) << logs.toStdString();
}

TEST(ProgramFolder, RelativeOrEmptyFoldersInTheInstallationFileAreIgnored) {
  TempFolder programa;
  // A relative Configuracao and an empty Dados make the file count as absent, so the development
  // layout applies.
  programa.write(QStringLiteral("instalacao.ini"), "[Pastas]\nConfiguracao=etc\nDados=\n");
  EXPECT_FALSE(instalacao(programa.path()).instalada());
  EXPECT_EQ(settingsFileIn(programa.path(), QStringLiteral("cfg.ini")),
            programa.file(QStringLiteral("cfg.ini")));
  EXPECT_EQ(backupFolderIn(programa.path()), programa.file(QStringLiteral("backup")));
}
