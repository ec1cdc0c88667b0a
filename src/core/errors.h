#pragma once

#include <QSqlDatabase>
#include <QSqlError>
#include <QString>

#include "common/error.h"

class QSqlDriver;

namespace tavex {

// A statement or connection the server refused. message() is Portuguese: a lost or refused
// connection says so in plain words naming the server ("127.0.0.1:3306"), any other refusal is
// the server's text with its known English put into Portuguese.
class DatabaseError : public Error {
 public:
  // The server is found through the connection the error came from, when it is still known.
  explicit DatabaseError(const QSqlError& error, const QString& servidor = QString());
  DatabaseError(const QSqlError& error, const QSqlDatabase& db);
  DatabaseError(QString message, int code);
  QString kind() const override { return QStringLiteral("DatabaseError"); }
  int code() const { return code_; }

 private:
  int code_ = 0;
};

// "host:port" of a connection's server as its settings give it ("localhost" for the local
// socket), or of the server a driver is talking to; empty when it cannot be known.
QString servidorDoBanco(const QSqlDatabase& db);
QString servidorDoBanco(const QSqlDriver* driver);

// The clerk's text for a database error: a connection that failed or dropped named with its
// server, anything else the server's text in Portuguese where it is known.
QString mensagemDoBanco(const QSqlError& error, const QString& servidor);

}  // namespace tavex
