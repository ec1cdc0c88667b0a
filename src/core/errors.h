#pragma once

#include <QSqlError>
#include <QString>

#include "common/error.h"

namespace tavex {

// A statement or connection the server refused; message() is the server's own text.
class DatabaseError : public Error {
 public:
  explicit DatabaseError(const QSqlError& error);
  DatabaseError(QString message, int code);
  QString kind() const override { return QStringLiteral("DatabaseError"); }
  int code() const { return code_; }

 private:
  int code_ = 0;
};

}  // namespace tavex
