/*
 * Decides where the program finds its settings, backups and burn logs. programFolder is the
 * executable's folder unless setProgramFolder stored another in a function-local static.
 * instalacao reads instalacao.ini from a given folder, and each ...In function builds its answer
 * on it; the unsuffixed functions apply those to programFolder. The ini file is read again on
 * every call, so nothing is cached.
 */
#include "common/programfolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include "common/inifile.h"

namespace tavex {
namespace {
QString& overriddenFolder() {
  // An empty string means no override, so setting an empty folder returns to the executable's
  // folder.
  static QString folder;
  return folder;
}
}  // namespace

QString programFolder() {
  if (!overriddenFolder().isEmpty())
    return overriddenFolder();
  return QCoreApplication::applicationDirPath();
}

QString programFile(const QString& name) {
  return QDir(programFolder()).filePath(name);
}

void setProgramFolder(const QString& folder) {
  overriddenFolder() = folder;
}

Instalacao instalacao(const QString& pastaPrograma) {
  const QString arquivo = QDir(pastaPrograma).filePath(QStringLiteral("instalacao.ini"));
  // Without the file every field stays empty and instalada() is false, as in a development build.
  if (!QFileInfo(arquivo).isFile())
    return {};
  const IniFile ini = IniFile::read(arquivo);
  const QString secao = QStringLiteral("Pastas");
  Instalacao i;
  // A missing key gives an empty value, which the checks below leave empty; an empty Configuracao
  // alone makes the system count as not installed.
  i.pastaConfiguracao = QDir::cleanPath(ini.value(secao, QStringLiteral("Configuracao")));
  i.pastaDados = QDir::cleanPath(ini.value(secao, QStringLiteral("Dados")));
  // Relative names would depend on the folder the program was started from.
  if (i.pastaConfiguracao == QLatin1String(".") || QDir::isRelativePath(i.pastaConfiguracao))
    i.pastaConfiguracao.clear();
  if (i.pastaDados == QLatin1String(".") || QDir::isRelativePath(i.pastaDados))
    i.pastaDados.clear();
  return i;
}

QString settingsFileIn(const QString& pastaPrograma, const QString& name) {
  const QString local = QDir(pastaPrograma).filePath(name);
  const Instalacao i = instalacao(pastaPrograma);
  // A file next to the program wins even on an installed system; when the program is not
  // installed, the local path is returned even if no such file exists.
  if (!i.instalada() || QFileInfo(local).isFile())
    return local;
  return QDir(i.pastaConfiguracao).filePath(name);
}

QString backupFolderIn(const QString& pastaPrograma) {
  const Instalacao i = instalacao(pastaPrograma);
  // An installed system without a usable Dados still keeps its backups under the program folder.
  return QDir(i.pastaDados.isEmpty() ? pastaPrograma : i.pastaDados)
      .filePath(QStringLiteral("backup"));
}

QString logFolderIn(const QString& pastaPrograma) {
  if (!instalacao(pastaPrograma).instalada())
    return pastaPrograma;
  // Qt's generic data folder, commonly ~/.local/share; the fallback builds that same path when Qt
  // gives nothing.
  QString dados = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  if (dados.isEmpty())
    dados = QDir::home().filePath(QStringLiteral(".local/share"));
  return QDir(dados).filePath(QStringLiteral("tavexSound/logs"));
}

QString settingsFile(const QString& name) {
  return settingsFileIn(programFolder(), name);
}

QString backupFolder() {
  return backupFolderIn(programFolder());
}

QString logFolder() {
  return logFolderIn(programFolder());
}

}  // namespace tavex
