#pragma once

#include <QString>
#include <stdexcept>

namespace tavex {

// cfg.ini beside the executables: the connection keys and the backup archive password.
QString cfgIniPath();

class PasswordCharactersError : public std::runtime_error {
 public:
  explicit PasswordCharactersError(const QString& characters);
  const QString& message() const { return message_; }

 private:
  QString message_;
};

// Throws PasswordCharactersError when `password` cannot be stored in cfg.ini.
void checkStorablePassword(const QString& password);

struct ConnectionSettings {
  QString host;
  QString user;
  QString password;
  int port = 3306;
};

// Missing keys take their defaults: "localhost", "root", the empty password, port 3306 (also
// when Porta is not a whole number). A missing file reads as all defaults.
ConnectionSettings readConnectionSettings(const QString& path);

// The text of Porta as stored, "3306" when the key is missing: the settings dialog shows it as
// typed, even when it is not a number.
QString readPortText(const QString& path);

// Writes the four connection keys (the password scrambled) and keeps everything else in the
// file. Throws IniFileError when the file cannot be written, and PasswordCharactersError (before
// writing anything) when the password holds characters the scrambler cannot store.
void writeConnectionSettings(const QString& path, const ConnectionSettings& settings);
// The settings dialog stores each field as typed, the port included.
void writeConnectionSettings(const QString& path, const QString& host, const QString& user,
                             const QString& password, const QString& portText);

// The backup archives' password, unscrambled; empty when missing.
QString readBackupPassword(const QString& path);
// Writes SenhaBackup scrambled, keeping everything else in the file. Throws like
// writeConnectionSettings.
void writeBackupPassword(const QString& path, const QString& password);

}  // namespace tavex
