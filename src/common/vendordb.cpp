/*
 * Wraps one named Qt MySQL connection to the vendor's server. The constructor registers it with
 * the settings and time limits, the other members find it again by that name, and the destructor
 * closes and unregisters it. newestVersion runs one prepared query on it, so open() must have
 * succeeded first.
 */
#include "common/vendordb.h"

#include <QSqlQuery>
#include <QVariant>
#include <atomic>

namespace tavex {

VendorConnection::VendorConnection(const VendorSettings& settings, const QString& database) {
  // A process-wide counter gives each instance its own connection name, even when several threads
  // create one at once: tavex_vendor_1, then tavex_vendor_2.
  static std::atomic<int> counter{0};
  name_ = QStringLiteral("tavex_vendor_%1").arg(++counter);
  QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QMYSQL"), name_);
  db.setHostName(settings.dbHost);
  db.setPort(settings.dbPort);
  db.setUserName(settings.dbUser);
  db.setPassword(settings.dbPassword);
  db.setDatabaseName(database);
  // A dead vendor server must not hold a background check for minutes.
  db.setConnectOptions(QStringLiteral(
      "MYSQL_OPT_CONNECT_TIMEOUT=10;MYSQL_OPT_READ_TIMEOUT=30;MYSQL_OPT_WRITE_TIMEOUT=30"));
}

VendorConnection::~VendorConnection() {
  {
    // The handle lives in its own block so that it is gone before removeDatabase, which would
    // otherwise find the connection still in use.
    QSqlDatabase db = QSqlDatabase::database(name_, false);
    db.close();
  }
  QSqlDatabase::removeDatabase(name_);
}

bool VendorConnection::open() {
  QSqlDatabase db = QSqlDatabase::database(name_, false);
  // A connection that is already open counts as success without connecting again.
  return db.isOpen() || db.open();
}

void VendorConnection::close() {
  QSqlDatabase::database(name_, false).close();
}

bool VendorConnection::isOpen() const {
  return QSqlDatabase::database(name_, false).isOpen();
}

QSqlDatabase VendorConnection::database() const {
  return QSqlDatabase::database(name_, false);
}

std::optional<QString> VendorConnection::newestVersion(const QString& tipo) {
  QSqlQuery query(database());
  // The kinds are the program's own constants, never outside input; the server still gets them
  // as data.
  if (!query.prepare(QStringLiteral(
          "Select versao_numero from tavex_versao where tipo = :tipo  order by id  desc limit 1")))
    return std::nullopt;
  query.bindValue(QStringLiteral(":tipo"), tipo);
  // No row for the kind gives nothing, just as a failed query does.
  if (!query.exec() || !query.next())
    return std::nullopt;
  return query.value(0).toString();
}

}  // namespace tavex
