/*
 * Reads and writes the connection keys and the backup password in the Localizacao section of
 * cfg.ini, with IniFile doing the parsing and CriptTexto scrambling the passwords. Readers use
 * IniFile::read, so a missing or unreadable file gives the defaults. Writers use readForUpdate, so
 * other sections, keys and comments survive; they change only their own keys and save through
 * IniFile::save. Each writer calls checkStorablePassword first, so a password the alphabet lacks
 * is refused before the file is read or touched.
 */
#include "common/cfgini.h"

#include "common/cripttexto.h"
#include "common/inifile.h"
#include "common/programfolder.h"

namespace tavex {
namespace {

// IniFile matches section and key names case-insensitively, so a file spelling them "localizacao"
// or "senha" is still found.
const QString kSection = QStringLiteral("Localizacao");
const QString kHost = QStringLiteral("NomeServer");
const QString kUser = QStringLiteral("Usuario");
const QString kPassword = QStringLiteral("Senha");
const QString kPort = QStringLiteral("Porta");
const QString kBackupPassword = QStringLiteral("SenhaBackup");
constexpr int kDefaultPort = 3306;

}  // namespace

QString cfgIniPath() {
  return settingsFile(QStringLiteral("cfg.ini"));
}

ConnectionSettings readConnectionSettings(const QString& path) {
  const IniFile ini = IniFile::read(path);
  ConnectionSettings settings;
  settings.host = ini.value(kSection, kHost, QStringLiteral("localhost"));
  settings.user = ini.value(kSection, kUser, QStringLiteral("root"));
  // CriptTexto returns as many characters as it is given, so an empty stored value unscrambles to
  // an empty password.
  settings.password = CriptTexto(false, ini.value(kSection, kPassword));
  bool whole = false;
  // toInt with base 10 clears `whole` for text that is not an integer, e.g. "" or "33o6", so those
  // give 3306 rather than 0.
  const int port = ini.value(kSection, kPort).toInt(&whole, 10);
  settings.port = whole ? port : kDefaultPort;
  return settings;
}

QString readPortText(const QString& path) {
  return IniFile::read(path).value(kSection, kPort, QString::number(kDefaultPort));
}

namespace {
// Quotes each character for the message but names the space as a word, because a quoted blank
// would not be visible; " €" becomes espaço, "€".
QString describe(const QString& characters) {
  QStringList shown;
  for (QChar c : characters)
    shown << (c == QLatin1Char(' ') ? QStringLiteral("espaço") : QStringLiteral("\"%1\"").arg(c));
  return shown.join(QStringLiteral(", "));
}

QString unstorableMessage(const QString& characters) {
  return QStringLiteral(
             "A senha contém caracteres que não podem ser gravados no arquivo de "
             "configuração: %1. Use letras, números e símbolos do teclado, sem "
             "espaços.")
      .arg(describe(characters));
}
}  // namespace

PasswordCharactersError::PasswordCharactersError(const QString& characters)
    : Error(unstorableMessage(characters)) {}

void checkStorablePassword(const QString& password) {
  const QString outside = charactersOutsideAlphabet(password);
  if (!outside.isEmpty())
    throw PasswordCharactersError(outside);
}

void writeConnectionSettings(const QString& path, const ConnectionSettings& settings) {
  writeConnectionSettings(path, settings.host, settings.user, settings.password,
                          QString::number(settings.port));
}

void writeConnectionSettings(const QString& path, const QString& host, const QString& user,
                             const QString& password, const QString& portText) {
  // Checked before readForUpdate, so a refused password throws PasswordCharactersError and never
  // an IniFileError.
  checkStorablePassword(password);
  IniFile ini = IniFile::readForUpdate(path);
  ini.setValue(kSection, kHost, host);
  ini.setValue(kSection, kUser, user);
  ini.setValue(kSection, kPassword, CriptTexto(true, password));
  // Stored as the text given, so a port typed as "abc" is kept; readConnectionSettings later reads
  // it as 3306.
  ini.setValue(kSection, kPort, portText);
  ini.save(path);
}

QString readBackupPassword(const QString& path) {
  return CriptTexto(false, IniFile::read(path).value(kSection, kBackupPassword));
}

void writeBackupPassword(const QString& path, const QString& password) {
  checkStorablePassword(password);
  IniFile ini = IniFile::readForUpdate(path);
  ini.setValue(kSection, kBackupPassword, CriptTexto(true, password));
  ini.save(path);
}

}  // namespace tavex
