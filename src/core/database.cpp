/*
 * Names the database, with an override for tests, and wraps query execution so each failure
 * becomes a DatabaseError carrying the server's text and address. rethrowExplained turns two
 * server error codes into plain messages that name the field, and passes any other error on.
 */
#include "core/database.h"

#include <QRegularExpression>
#include <QSqlError>

#include "core/errors.h"

namespace tavex {
namespace {
QString& overriddenName() {
  // An empty name means no override, so databaseName falls back to the fixed name.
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
    throw DatabaseError(query.lastError(), servidorDoBanco(query.driver()));
}

void execOrThrow(QSqlQuery& query) {
  if (!query.exec())
    throw DatabaseError(query.lastError(), servidorDoBanco(query.driver()));
}

void prepareOrThrow(QSqlQuery& query, const QString& sql) {
  if (!query.prepare(sql))
    throw DatabaseError(query.lastError(), servidorDoBanco(query.driver()));
}

void rethrowExplained(const DatabaseError& e, const std::function<QString(const QString&)>& label,
                      const std::function<int(const QString&)>& limit) {
  static const QRegularExpression columnPattern(
      QStringLiteral("column [`']?(?:[^`']*[`']\\.[`'])*([^`'.]+)[`']?"));
  const QRegularExpressionMatch m = columnPattern.match(e.message());
  const QString column = m.hasMatch() ? m.captured(1) : QString();
  // Without a label function or a matched column, the raw column text is used, which may be empty.
  const QString name = label && !column.isEmpty() ? label(column) : column;
  if (e.code() == 1366)
    throw Error(QStringLiteral("O campo \"%1\" contém caracteres que o banco de dados não aceita "
                               "(por exemplo, emojis ou letras de outros alfabetos). Remova-os e "
                               "salve novamente.")
                    .arg(name));
  if (e.code() == 1406) {
    const int maximo = limit && !column.isEmpty() ? limit(column) : -1;
    const QString quanto =
        maximo > 0 ? QStringLiteral(" (no máximo %1 caracteres)").arg(maximo) : QString();
    throw Error(QStringLiteral("O texto do campo \"%1\" é mais longo do que o banco de dados "
                               "aceita%2. Encurte-o e salve novamente.")
                    .arg(name, quanto));
  }
  throw e;
}

int intOrZero(const QVariant& value) {
  return value.isNull() ? 0 : value.toInt();
}

QString textOrEmpty(const QVariant& value) {
  return value.isNull() ? QString() : value.toString();
}

}  // namespace tavex
