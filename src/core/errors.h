#pragma once

#include <QByteArray>
#include <QSqlError>
#include <QString>
#include <exception>

namespace tavex {

// Errors are exceptions. The standard error box shows kind() and message(), so every subclass
// names itself.
class Error : public std::exception {
 public:
  explicit Error(QString message);
  const QString& message() const { return message_; }
  virtual QString kind() const { return QStringLiteral("Error"); }
  const char* what() const noexcept override { return utf8_.constData(); }

 private:
  QString message_;
  QByteArray utf8_;
};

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

// Class name of any exception, as the error box shows it.
QString errorKind(const std::exception& e);
QString errorMessage(const std::exception& e);

// The text of the standard error box: the message alone, or after a lead text
// "lead" + kind + " - " + message.
QString errorBoxText(const QString& lead, const std::exception& e);

}  // namespace tavex
