/*
 * Reads and writes the vendor settings file, an INI file with the sections FTP, Banco,
 * Desenvolvedor and Assinatura, into and out of VendorSettings. Reading fills each field from its
 * key, with ports checked and CriptTexto applied to passwords with false. Writing sets the same
 * keys, with passwords passed through CriptTexto with true, then saves. The two configured checks
 * tell callers whether enough is filled in for updates or for the version report.
 */
#include "common/vendorsettings.h"

#include <QFileInfo>

#include "common/cfgini.h"
#include "common/cripttexto.h"
#include "common/inifile.h"
#include "common/programfolder.h"

namespace tavex {
namespace {

const QString kFtp = QStringLiteral("FTP");
const QString kBanco = QStringLiteral("Banco");
const QString kDesenvolvedor = QStringLiteral("Desenvolvedor");
const QString kAssinatura = QStringLiteral("Assinatura");
// Contato1 to Contato9 are the only contact keys read or written.
constexpr int kMaxContactLines = 9;

// Accepts a decimal whole number from 1 to 65535; anything else gives the fallback. Empty, "0",
// "70000" and "21a" all fall back.
int portOr(const QString& text, int fallback) {
  bool whole = false;
  const int port = text.toInt(&whole, 10);
  return whole && port > 0 && port < 65536 ? port : fallback;
}

}  // namespace

// User names and passwords are not required here, only the hosts, the version database and the
// key.
bool VendorSettings::updatesConfigured() const {
  return !ftpHost.isEmpty() && !dbHost.isEmpty() && !versionDatabase.isEmpty() &&
         !publicKey.isEmpty();
}

bool VendorSettings::reportConfigured() const {
  return !dbHost.isEmpty() && !machineDatabase.isEmpty();
}

QString vendorIniPath() {
  return settingsFile(QStringLiteral("fornecedor.ini"));
}

std::optional<VendorSettings> readVendorSettings(const QString& path) {
  if (!QFileInfo(path).isFile())
    return std::nullopt;
  const IniFile ini = IniFile::read(path);
  VendorSettings s;
  s.ftpHost = ini.value(kFtp, QStringLiteral("Servidor"));
  // 21 here and 3306 below match the struct's own defaults; they apply when the key is missing or
  // not a valid port.
  s.ftpPort = portOr(ini.value(kFtp, QStringLiteral("Porta")), 21);
  s.ftpUser = ini.value(kFtp, QStringLiteral("Usuario"));
  s.ftpPassword = CriptTexto(false, ini.value(kFtp, QStringLiteral("Senha")));
  s.dbHost = ini.value(kBanco, QStringLiteral("Servidor"));
  s.dbPort = portOr(ini.value(kBanco, QStringLiteral("Porta")), 3306);
  s.dbUser = ini.value(kBanco, QStringLiteral("Usuario"));
  s.dbPassword = CriptTexto(false, ini.value(kBanco, QStringLiteral("Senha")));
  s.versionDatabase = ini.value(kBanco, QStringLiteral("BancoVersoes"));
  s.machineDatabase = ini.value(kBanco, QStringLiteral("BancoMaquinas"));
  s.makerName = ini.value(kDesenvolvedor, QStringLiteral("Nome"));
  s.makerSite = ini.value(kDesenvolvedor, QStringLiteral("Site"));
  // Only keys that are present are taken, in number order, so Contato1 and Contato3 alone give a
  // list of two lines.
  for (int i = 1; i <= kMaxContactLines; ++i) {
    const QString key = QStringLiteral("Contato%1").arg(i);
    if (ini.contains(kDesenvolvedor, key))
      s.makerContact << ini.value(kDesenvolvedor, key);
  }
  s.publicKey = ini.value(kAssinatura, QStringLiteral("ChavePublica"));
  return s;
}

void writeVendorSettings(const QString& path, const VendorSettings& s) {
  // Both passwords are checked before the file is opened or any key is set.
  checkStorablePassword(s.ftpPassword);
  checkStorablePassword(s.dbPassword);
  IniFile ini = IniFile::readForUpdate(path);
  ini.setValue(kFtp, QStringLiteral("Servidor"), s.ftpHost);
  ini.setValue(kFtp, QStringLiteral("Porta"), QString::number(s.ftpPort));
  ini.setValue(kFtp, QStringLiteral("Usuario"), s.ftpUser);
  ini.setValue(kFtp, QStringLiteral("Senha"), CriptTexto(true, s.ftpPassword));
  ini.setValue(kBanco, QStringLiteral("Servidor"), s.dbHost);
  ini.setValue(kBanco, QStringLiteral("Porta"), QString::number(s.dbPort));
  ini.setValue(kBanco, QStringLiteral("Usuario"), s.dbUser);
  ini.setValue(kBanco, QStringLiteral("Senha"), CriptTexto(true, s.dbPassword));
  ini.setValue(kBanco, QStringLiteral("BancoVersoes"), s.versionDatabase);
  ini.setValue(kBanco, QStringLiteral("BancoMaquinas"), s.machineDatabase);
  ini.setValue(kDesenvolvedor, QStringLiteral("Nome"), s.makerName);
  ini.setValue(kDesenvolvedor, QStringLiteral("Site"), s.makerSite);
  // At most nine lines are written, numbered from Contato1 in list order.
  for (int i = 0; i < s.makerContact.size() && i < kMaxContactLines; ++i)
    ini.setValue(kDesenvolvedor, QStringLiteral("Contato%1").arg(i + 1), s.makerContact[i]);
  ini.setValue(kAssinatura, QStringLiteral("ChavePublica"), s.publicKey);
  ini.save(path);
}

}  // namespace tavex
