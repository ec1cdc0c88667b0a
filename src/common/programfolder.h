#pragma once

#include <QString>

namespace tavex {

// The folder of the running executable: in a development build, cfg.ini, backup/, burn logs and
// the updater live there, so an installation is one folder.
QString programFolder();

// Path of a file in the program folder.
QString programFile(const QString& name);

// Tests run the libraries from their own executables; they point the program folder elsewhere.
void setProgramFolder(const QString& folder);

// An installed system (the Debian package) keeps its programs in a folder nobody writes to, and
// says so with "instalacao.ini" beside them:
//
//   [Pastas]
//   Configuracao=/etc/tavexsound
//   Dados=/var/lib/tavexsound
//
// Without that file every path below is the program folder's, as in a development build.
struct Instalacao {
  QString pastaConfiguracao;  // cfg.ini, fornecedor.ini
  QString pastaDados;         // backup/
  bool instalada() const { return !pastaConfiguracao.isEmpty(); }
};
Instalacao instalacao(const QString& pastaPrograma);

// A settings file (cfg.ini, fornecedor.ini): the program folder's when it has one (a technician's
// own, or a development build), else the installed system's settings folder.
QString settingsFile(const QString& name);
// The folder the backups go to: the program folder's backup/, or the installed system's
// <data folder>/backup.
QString backupFolder();
// The folder of the burn logs: the program folder, or on an installed system the user's own data
// folder (the program folder is read-only there).
QString logFolder();

// The same decisions for a given program folder, for tests and for the updater.
QString settingsFileIn(const QString& pastaPrograma, const QString& name);
QString backupFolderIn(const QString& pastaPrograma);
QString logFolderIn(const QString& pastaPrograma);

}  // namespace tavex
