#include "core/database.h"

#include <QSqlError>

#include "core/errors.h"

namespace tavex {
namespace {
QString& overriddenName() {
  static QString name;
  return name;
}
}  // namespace

QString databaseName() {
  return overriddenName().isEmpty() ? QStringLiteral("tavex_sound") : overriddenName();
}

void setDatabaseNameForTests(const QString& name) {
  overriddenName() = name;
}

void execOrThrow(QSqlQuery& query, const QString& sql) {
  if (!query.exec(sql))
    throw DatabaseError(query.lastError());
}

void execOrThrow(QSqlQuery& query) {
  if (!query.exec())
    throw DatabaseError(query.lastError());
}

void prepareOrThrow(QSqlQuery& query, const QString& sql) {
  if (!query.prepare(sql))
    throw DatabaseError(query.lastError());
}

int intOrZero(const QVariant& value) {
  return value.isNull() ? 0 : value.toInt();
}

QString textOrEmpty(const QVariant& value) {
  return value.isNull() ? QString() : value.toString();
}

}  // namespace tavex
