#pragma once

#include <QString>

namespace tavex {

// Where the new database goes and who creates it.
struct ServidorCriacao {
  QString host = QStringLiteral("localhost");
  int port = 3306;
  QString user = QStringLiteral("root");
  QString password;
};

// Connects to the server and runs the base script with the first administrator's password in
// its stored form. Throws DatabaseError with the server's text when the connection or a
// statement fails; a database this run created is then dropped again, and one that existed
// before is left untouched. The connection is gone when it returns, however it returns.
void criaBancoDeDados(const ServidorCriacao& servidor, const QString& senhaAdministrador);

// Why an administrator password cannot be used, or empty when it can.
QString problemaSenhaAdministrador(const QString& senha, const QString& confirmacao);

}  // namespace tavex
