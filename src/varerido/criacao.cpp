#include "varerido/criacao.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

#include "common/password.h"
#include "core/dados.h"
#include "core/database.h"
#include "core/errors.h"
#include "core/schema.h"

namespace tavex {

QString problemaSenhaAdministrador(const QString& senha, const QString& confirmacao) {
  if (senha.isEmpty())
    return QStringLiteral("Informe a senha do administrador.");
  if (senha != confirmacao)
    return QStringLiteral("A confirmação não confere com a senha do administrador.");
  return {};
}

void criaBancoDeDados(const ServidorCriacao& servidor, const QString& senhaAdministrador) {
  const QString connectionName =
      QStringLiteral("varerido_") + QUuid::createUuid().toString(QUuid::WithoutBraces);
  {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QMYSQL"), connectionName);
    db.setHostName(servidor.host);
    db.setPort(servidor.port);
    db.setUserName(servidor.user);
    db.setPassword(servidor.password);
    db.setConnectOptions(connectOptions());
    struct Disconnect {
      QSqlDatabase& db;
      ~Disconnect() { db.close(); }
    } disconnect{db};
    if (!db.open())
      throw DatabaseError(db.lastError());

    const QString stored = hashPassword(senhaAdministrador);
    QSqlQuery query(db);
    for (const QString& statement : baseScript(databaseName())) {
      if (statement.contains(kAdminPasswordParameter)) {
        prepareOrThrow(query, statement);
        query.bindValue(kAdminPasswordParameter, stored);
        execOrThrow(query);
      } else {
        execOrThrow(query, statement);
      }
    }
  }
  QSqlDatabase::removeDatabase(connectionName);
}

}  // namespace tavex
