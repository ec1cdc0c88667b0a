#include "varerido/criacao.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

#include "common/password.h"
#include "core/dados.h"
#include "core/data/dataset.h"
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

namespace {
// Closes and unregisters a connection on every way out of a scope.
class ConexaoTemporaria {
 public:
  ConexaoTemporaria()
      : name_(QStringLiteral("varerido_") + QUuid::createUuid().toString(QUuid::WithoutBraces)) {}
  ~ConexaoTemporaria() {
    if (db_.isValid())
      db_.close();
    db_ = QSqlDatabase();
    QSqlDatabase::removeDatabase(name_);
  }
  ConexaoTemporaria(const ConexaoTemporaria&) = delete;
  ConexaoTemporaria& operator=(const ConexaoTemporaria&) = delete;

  QSqlDatabase& abre(const ServidorCriacao& servidor) {
    db_ = QSqlDatabase::addDatabase(QStringLiteral("QMYSQL"), name_);
    db_.setHostName(servidor.host);
    db_.setPort(servidor.port);
    db_.setUserName(servidor.user);
    db_.setPassword(servidor.password);
    db_.setConnectOptions(connectOptions());
    if (!db_.open())
      throw DatabaseError(db_.lastError());
    return db_;
  }

 private:
  QString name_;
  QSqlDatabase db_;
};
}  // namespace

void criaBancoDeDados(const ServidorCriacao& servidor, const QString& senhaAdministrador) {
  ConexaoTemporaria conexao;
  QSqlDatabase& db = conexao.abre(servidor);
  const QString stored = hashPassword(senhaAdministrador);
  QSqlQuery query(db);
  bool criou = false;
  try {
    for (const QString& statement : baseScript(databaseName())) {
      if (statement.contains(kAdminPasswordParameter)) {
        prepareOrThrow(query, statement);
        query.bindValue(kAdminPasswordParameter, stored);
        execOrThrow(query);
      } else {
        execOrThrow(query, statement);
      }
      // The first statement creates the database; one that existed before stops it there.
      criou = true;
    }
  } catch (...) {
    // A half-made database would stop every later attempt at its first statement, and the main
    // program cannot start on it: it goes, and the operator can try again once mended.
    if (criou) {
      QSqlQuery drop(db);
      drop.exec(QStringLiteral("drop database if exists %1").arg(Dataset::quoted(databaseName())));
    }
    throw;
  }
}

}  // namespace tavex
