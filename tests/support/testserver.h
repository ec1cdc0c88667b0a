#pragma once

#include <QSqlDatabase>
#include <QString>

namespace tavex::test {

// The private MariaDB that scripts/test starts; its address comes from the environment.
struct ServerAccount {
  QString host;
  int port = 0;
  QString user;
  QString password;
};

// Fails the calling test (throws) when scripts/test did not start the server.
ServerAccount testServer();

// A connection with no database selected, for setting up and inspecting fixtures.
QSqlDatabase adminConnection();

// A database name no other test executable uses at the same time.
QString uniqueDatabaseName(const QString& prefix = QStringLiteral("tavex_t"));

// Runs one statement on the admin connection; throws with the server's text on failure.
void adminExec(const QString& sql);

void dropDatabase(const QString& name);
bool databaseExists(const QString& name);

}  // namespace tavex::test
