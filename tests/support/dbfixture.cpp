/*
 * Sets up and tears down a private test database for each test. SetUp picks a fresh database name,
 * points the program folder at a temporary folder, installs scripted dialogs and writes cfg.ini.
 * Tests then call createBase, connect and upgrade as they need them; upgrade runs on data->con, so
 * connect must come first. query and scalar read the result back. TearDown undoes SetUp in
 * reverse.
 */
#include "support/dbfixture.h"

#include <QSqlError>
#include <QVariant>

#include "common/cfgini.h"
#include "common/password.h"
#include "common/programfolder.h"
#include "core/database.h"
#include "core/schema.h"

namespace tavex::test {

void DatabaseTest::SetUp() {
  dbName = uniqueDatabaseName();
  setDatabaseNameForTests(dbName);
  setProgramFolder(folder.path());
  dialogs = std::make_unique<ScriptedDialogs>();
  writeCfg(testServer());
}

void DatabaseTest::TearDown() {
  // The data module is released before its database is dropped.
  data.reset();
  dialogs.reset();
  dropDatabase(dbName);
  setDatabaseNameForTests({});
  setProgramFolder({});
}

void DatabaseTest::writeCfg(const ServerAccount& a) {
  writeConnectionSettings(cfgIniPath(), a.host, a.user, a.password, QString::number(a.port));
}

void DatabaseTest::connect() {
  data = std::make_unique<TdmDados>();
  ASSERT_TRUE(data->configuraConexao()) << data->con.lastError().text().toStdString();
}

void DatabaseTest::upgrade() {
  SchemaUpgrade(data->con).run();
  // Reset first: assigning a new object directly would build it before the old one is destroyed,
  // and the old destructor would then reinstall the dialogs it replaced, unseating the new one.
  dialogs.reset();
  dialogs = std::make_unique<ScriptedDialogs>();
}

void DatabaseTest::createBase(const QString& adminPassword) {
  QSqlQuery q(adminConnection());
  for (const QString& statement : baseScript(dbName)) {
    // Statements that carry the parameter are prepared and bound to the hashed password; all
    // others run as they are.
    if (statement.contains(kAdminPasswordParameter)) {
      ASSERT_TRUE(q.prepare(statement));
      q.bindValue(kAdminPasswordParameter, hashPassword(adminPassword));
      ASSERT_TRUE(q.exec()) << q.lastError().text().toStdString();
    } else {
      ASSERT_TRUE(q.exec(statement)) << q.lastError().text().toStdString();
    }
  }
}

QSqlQuery DatabaseTest::query(const QString& sql) {
  QSqlQuery q(adminConnection());
  // The admin connection is not tied to the test database, so `use` selects it first. Either
  // failure records a nonfatal failure, but the query is still returned.
  if (!q.exec(QStringLiteral("use `%1`").arg(dbName)) || !q.exec(sql))
    ADD_FAILURE() << sql.toStdString() << ": " << q.lastError().text().toStdString();
  return q;
}

QVariant DatabaseTest::scalar(const QString& sql) {
  QSqlQuery q = query(sql);
  // An empty QVariant means no row came back.
  return q.next() ? q.value(0) : QVariant();
}

}  // namespace tavex::test
