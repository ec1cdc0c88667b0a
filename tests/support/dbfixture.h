#pragma once

#include <gtest/gtest.h>

#include <QSqlQuery>
#include <QString>
#include <memory>

#include "core/dados.h"
#include "support/scripteddialogs.h"
#include "support/tempfolder.h"
#include "support/testserver.h"

namespace tavex::test {

// Gives each test a database of its own made by the base script, a program folder with a
// cfg.ini pointing at the test server, and scripted dialogs.
class DatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes cfg.ini in the program folder for the test server (or for `account`).
  void writeCfg(const ServerAccount& account);
  // Opens the data module's connection through cfg.ini.
  void connect();
  // Brings the connected database to its final schema, as the first start does, and starts the
  // scripted dialogs afresh (the upgrade's own message is no part of a test).
  void upgrade();
  // Runs the base script, with `adminPassword` for the first administrator.
  void createBase(const QString& adminPassword = QStringLiteral("segredo"));
  // A query on the test database, through the admin connection.
  QSqlQuery query(const QString& sql);
  QVariant scalar(const QString& sql);

  QString dbName;
  TempFolder folder;
  std::unique_ptr<ScriptedDialogs> dialogs;
  std::unique_ptr<TdmDados> data;
};

}  // namespace tavex::test
