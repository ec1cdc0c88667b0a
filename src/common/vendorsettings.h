#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace tavex {

// The vendor's endpoints for updates and the version report, and the publisher's key. An
// installation setting with no built-in values: without the file there are no updates.
struct VendorSettings {
  QString ftpHost;
  int ftpPort = 21;
  QString ftpUser;
  QString ftpPassword;

  QString dbHost;
  int dbPort = 3306;
  QString dbUser;
  QString dbPassword;
  QString versionDatabase;  // holds tavex_versao
  QString machineDatabase;  // holds maquina

  QString makerName;
  QString makerSite;
  QStringList makerContact;  // lines of the About text

  // The minisign public key line (base64), the publisher identity of every downloaded program.
  QString publicKey;

  // What the update check and the updater need to do anything.
  bool updatesConfigured() const;
  // What the version report needs.
  bool reportConfigured() const;
};

// "fornecedor.ini" in the program folder, read by the main program and the updater.
QString vendorIniPath();

// Nothing when the file does not exist. Passwords are stored scrambled with CriptTexto.
std::optional<VendorSettings> readVendorSettings(const QString& path);

// For the installation (and the tests): writes every key, passwords scrambled.
void writeVendorSettings(const QString& path, const VendorSettings& settings);

}  // namespace tavex
