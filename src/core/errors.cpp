#include "core/errors.h"

namespace tavex {

namespace {
QString sqlErrorText(const QSqlError& error) {
  QString text = error.databaseText().trimmed();
  if (text.isEmpty())
    text = error.driverText().trimmed();
  if (text.isEmpty())
    text = error.text().trimmed();
  return text;
}
}  // namespace

DatabaseError::DatabaseError(const QSqlError& error)
    : Error(sqlErrorText(error)), code_(error.nativeErrorCode().toInt()) {}

DatabaseError::DatabaseError(QString message, int code) : Error(std::move(message)), code_(code) {}

}  // namespace tavex
