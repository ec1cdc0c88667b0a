/*
 * Builds the operator's text for a database failure. mensagemDoBanco picks a sentence by the
 * client's native error code and adds the server's address from servidorDoBanco; for connection
 * failures it also adds the system reason from the trailing number. DatabaseError stores that text
 * together with the native code, so callers can still branch on the code. The address comes either
 * from a QSqlDatabase's settings or from the MariaDB client handle behind a driver.
 */
#include "core/errors.h"

#include <mysql.h>

#include <QRegularExpression>
#include <QSqlDriver>
#include <cerrno>

#include "common/textosistema.h"

namespace tavex {

namespace {

QString sqlErrorText(const QSqlError& error) {
  // The database's own text is preferred; the driver's text and then the combined text fill in
  // when it is empty.
  QString text = error.databaseText().trimmed();
  if (text.isEmpty())
    text = error.driverText().trimmed();
  if (text.isEmpty())
    text = error.text().trimmed();
  return text;
}

QString servidor(const QString& host, int port) {
  const QString nome = host.isEmpty() ? QStringLiteral("localhost") : host;
  // Examples: ("", 0) gives "localhost"; ("db1", 0) gives "db1:" plus the client's default port;
  // ("localhost", 3307) gives "localhost:3307".
  if (nome == QLatin1String("localhost") && port <= 0)
    return nome;  // the local socket
  return QStringLiteral("%1:%2").arg(nome).arg(port > 0 ? port : MYSQL_PORT);
}

// The "(111)" at the end of a client's connection text: the system's reason.
QString razaoDoSistema(const QString& texto) {
  static const QRegularExpression numero(QStringLiteral("\\((-?\\d+)\\)\\s*$"));
  const QRegularExpressionMatch m = numero.match(texto);
  if (!m.hasMatch())
    return QString();
  const int erro = m.captured(1).toInt();
  // The client connects without blocking: a port where no server listens, or one that does
  // not answer, reads EINPROGRESS.
  if (erro == EINPROGRESS || erro == EALREADY)
    return QStringLiteral("nenhum servidor respondeu nesse endereço");
  // Zero or negative numbers give no reason, and the caller then ends the sentence with a plain
  // period.
  return erro > 0 ? textoDoSistema(erro) : QString();
}

}  // namespace

QString servidorDoBanco(const QSqlDatabase& db) {
  return servidor(db.hostName(), db.port());
}

QString servidorDoBanco(const QSqlDriver* driver) {
  if (!driver)
    return QString();
  // The MariaDB client's handle of an open (or dropped) connection knows where it goes.
  const QVariant handle = driver->handle();
  // Qt names the type after the client's struct ("st_mysql*"), or after its typedef.
  if (!handle.isValid() ||
      (qstrcmp(handle.typeName(), "st_mysql*") != 0 && qstrcmp(handle.typeName(), "MYSQL*") != 0))
    return QString();
  // The variant holds the pointer itself, so its data is read as a pointer to MYSQL*.
  MYSQL* mysql = *static_cast<MYSQL* const*>(handle.constData());
  if (!mysql)
    return QString();
  const char* host = nullptr;
  unsigned int port = 0;
  if (mariadb_get_infov(mysql, MARIADB_CONNECTION_HOST, &host) != 0 || !host)
    return QString();
  // The result of the port lookup is not checked; a port left at 0 is handled by servidor like an
  // unset one.
  mariadb_get_infov(mysql, MARIADB_CONNECTION_PORT, &port);
  return servidor(QString::fromUtf8(host), int(port));
}

QString mensagemDoBanco(const QSqlError& error, const QString& nomeServidor) {
  const QString texto = sqlErrorText(error);
  // The leading space lets the name drop straight into the sentences, which read the same without
  // it.
  const QString onde = nomeServidor.isEmpty() ? QString() : QLatin1Char(' ') + nomeServidor;
  auto comRazao = [&](const QString& frase) {
    const QString razao = razaoDoSistema(texto);
    return razao.isEmpty() ? frase + QLatin1Char('.')
                           : frase + QStringLiteral(" (") + razao + QStringLiteral(").");
  };
  // A code that is not numeric reads as 0 and falls to the default, which is the server's text
  // translated.
  switch (error.nativeErrorCode().toInt()) {
    case 2002:  // CR_CONNECTION_ERROR: the local socket
    case 2003:  // CR_CONN_HOST_ERROR
      return comRazao(QStringLiteral("Não foi possível conectar ao servidor de banco de dados") +
                      onde);
    case 2005:  // CR_UNKNOWN_HOST
      return QStringLiteral(
                 "O servidor de banco de dados%1 não foi encontrado na rede (nome "
                 "desconhecido).")
          .arg(onde);
    case 2006:  // CR_SERVER_GONE_ERROR
    case 1927:  // ER_CONNECTION_KILLED
    case 4031:  // the server ended an idle connection
      return QStringLiteral(
                 "A conexão com o servidor de banco de dados%1 foi encerrada (o "
                 "servidor a encerrou ou está fora do ar).")
          .arg(onde);
    case 2013:  // CR_SERVER_LOST
    case 2055:  // CR_SERVER_LOST_EXTENDED
      return QStringLiteral(
                 "A conexão com o servidor de banco de dados%1 caiu durante a "
                 "operação.")
          .arg(onde);
    case 1040:  // ER_CON_COUNT_ERROR
      return QStringLiteral("O servidor de banco de dados%1 atingiu o limite de conexões.")
          .arg(onde);
    case 2026:  // CR_SSL_CONNECTION_ERROR
      return QStringLiteral(
                 "Não foi possível estabelecer uma conexão segura com o servidor de "
                 "banco de dados%1.")
          .arg(onde);
    case 1044:  // ER_DBACCESS_DENIED_ERROR
    case 1045:  // ER_ACCESS_DENIED_ERROR
    case 1049:  // ER_BAD_DB_ERROR
      // These keep the server's translated sentence and only append the address.
      return nomeServidor.isEmpty()
                 ? emPortugues(texto) + QLatin1Char('.')
                 : emPortugues(texto) + QStringLiteral(" (servidor %1).").arg(nomeServidor);
    default:
      return emPortugues(texto);
  }
}

DatabaseError::DatabaseError(const QSqlError& error, const QString& servidor)
    : Error(mensagemDoBanco(error, servidor)), code_(error.nativeErrorCode().toInt()) {}

DatabaseError::DatabaseError(const QSqlError& error, const QSqlDatabase& db)
    : DatabaseError(error, servidorDoBanco(db)) {}

DatabaseError::DatabaseError(QString message, int code) : Error(std::move(message)), code_(code) {}

}  // namespace tavex
