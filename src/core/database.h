#pragma once

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>
#include <functional>

namespace tavex {

// The installation's database. Fixed for the programs; tests run each fixture on a database
// of its own on the test server.
QString databaseName();
void setDatabaseNameForTests(const QString& name);

// Runs `sql` on `query`; throws DatabaseError with the server's text on failure.
void execOrThrow(QSqlQuery& query, const QString& sql);
// Runs the statement already prepared and bound on `query`.
void execOrThrow(QSqlQuery& query);
// Prepares `sql` or throws.
void prepareOrThrow(QSqlQuery& query, const QString& sql);

class DatabaseError;
// Rethrows the server's refusals that an operator can act on (text the column's character set
// cannot hold, text too long) as errors in plain words naming the field; anything else as it is.
// `label` turns a column name into the name the window shows, `limit` gives the characters the
// column holds (-1 when unknown).
[[noreturn]] void rethrowExplained(const DatabaseError& error,
                                   const std::function<QString(const QString&)>& label = {},
                                   const std::function<int(const QString&)>& limit = {});

// Reads a column as the system reads the organisation row: NULL is 0 or the empty text.
int intOrZero(const QVariant& value);
QString textOrEmpty(const QVariant& value);

}  // namespace tavex
