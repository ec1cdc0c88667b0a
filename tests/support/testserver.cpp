/*
 * Reads the test server's address from the TAVEX_TEST_DB_* variables and gives every helper one
 * shared admin connection. The connection is registered under a fixed name, opened on first use
 * and reopened if it has been closed. Database names are made unique per process and per call.
 * Every server failure surfaces as std::runtime_error carrying the server's text, so the calling
 * test fails instead of running on without its fixture.
 */
#include "support/testserver.h"

#include <QCoreApplication>
#include <QSqlError>
#include <QSqlQuery>
#include <atomic>
#include <stdexcept>

namespace tavex::test {

ServerAccount testServer() {
  ServerAccount a;
  a.host = qEnvironmentVariable("TAVEX_TEST_DB_HOST");
  a.port = qEnvironmentVariableIntValue("TAVEX_TEST_DB_PORT");
  a.user = qEnvironmentVariable("TAVEX_TEST_DB_USER");
  a.password = qEnvironmentVariable("TAVEX_TEST_DB_PASSWORD");
  // Only the password may be empty; a port that is unset or not a number reads as 0 and counts as
  // missing.
  if (a.host.isEmpty() || a.port == 0 || a.user.isEmpty())
    throw std::runtime_error(
        "TAVEX_TEST_DB_* is not set: run the tests through scripts/test, which starts the server");
  return a;
}

QSqlDatabase adminConnection() {
  const QString name = QStringLiteral("tavex_test_admin");
  if (QSqlDatabase::contains(name)) {
    QSqlDatabase db = QSqlDatabase::database(name);
    if (db.isOpen())
      return db;
  }
  const ServerAccount a = testServer();
  // A connection that is registered but closed is reconfigured and reopened, not added again under
  // the same name.
  QSqlDatabase db = QSqlDatabase::contains(name) ? QSqlDatabase::database(name, false)
                                                 : QSqlDatabase::addDatabase("QMYSQL", name);
  db.setHostName(a.host);
  db.setPort(a.port);
  db.setUserName(a.user);
  db.setPassword(a.password);
  if (!db.open())
    throw std::runtime_error("cannot reach the test server: " +
                             db.lastError().text().toStdString());
  return db;
}

QString uniqueDatabaseName(const QString& prefix) {
  // The counter separates calls within one process and the PID separates executables: prefix
  // tavex_t, PID 4321 and the third call give tavex_t_4321_3.
  static std::atomic<int> counter{0};
  return QStringLiteral("%1_%2_%3")
      .arg(prefix)
      .arg(QCoreApplication::applicationPid())
      .arg(++counter);
}

void adminExec(const QString& sql) {
  QSqlQuery q(adminConnection());
  if (!q.exec(sql))
    throw std::runtime_error(
        ("admin statement failed: " + sql + " : " + q.lastError().text()).toStdString());
}

void dropDatabase(const QString& name) {
  // Backquotes keep the name an identifier, and with if exists, dropping an absent database
  // succeeds.
  adminExec(QStringLiteral("drop database if exists `%1`").arg(name));
}

bool databaseExists(const QString& name) {
  QSqlQuery q(adminConnection());
  q.prepare(
      QStringLiteral("select count(*) from information_schema.schemata where schema_name = ?"));
  q.addBindValue(name);
  if (!q.exec() || !q.next())
    throw std::runtime_error("cannot list databases: " + q.lastError().text().toStdString());
  // The count is 0 or 1, since schema names are unique on the server.
  return q.value(0).toInt() > 0;
}

}  // namespace tavex::test
