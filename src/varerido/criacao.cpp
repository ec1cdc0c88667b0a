#include "varerido/criacao.h"

#include <QRegularExpression>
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

namespace {
constexpr int kTamanhoNome = 150;  // proprietario.nome

QString digitos(const QString& texto) {
  QString d;
  for (QChar c : texto)
    if (c.isDigit())
      d += c;
  return d;
}

bool cnpjValido(const QString& d) {
  if (d.size() != 14 || d.count(d.at(0)) == 14)
    return false;
  auto verificador = [&](int quantos) {
    static constexpr int pesos[] = {6, 5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2};
    int soma = 0;
    for (int i = 0; i < quantos; ++i)
      soma += d.at(i).digitValue() * pesos[13 - quantos + i];
    const int resto = soma % 11;
    return resto < 2 ? 0 : 11 - resto;
  };
  return verificador(12) == d.at(12).digitValue() && verificador(13) == d.at(13).digitValue();
}
}  // namespace

QString cnpjFormatado(const QString& cnpj) {
  const QString d = digitos(cnpj);
  if (d.size() != 14)
    return cnpj.trimmed();
  return QStringLiteral("%1.%2.%3/%4-%5")
      .arg(d.mid(0, 2), d.mid(2, 3), d.mid(5, 3), d.mid(8, 4), d.mid(12, 2));
}

QString problemaOrganizacao(const OrganizacaoCriacao& organizacao) {
  if (organizacao.nome.trimmed().size() > kTamanhoNome)
    return QStringLiteral("O nome da organização deve ter no máximo %1 caracteres.")
        .arg(kTamanhoNome);
  const QString cnpj = organizacao.cnpj.trimmed();
  if (cnpj.isEmpty())
    return {};
  static const QRegularExpression permitido(QStringLiteral("^[0-9./\\s-]+$"));
  if (!permitido.match(cnpj).hasMatch() || !cnpjValido(digitos(cnpj)))
    return QStringLiteral(
               "O CNPJ \"%1\" não é válido: confira os 14 dígitos (por exemplo "
               "12.345.678/0001-95) ou deixe-o em branco.")
        .arg(cnpj);
  return {};
}

void criaBancoDeDados(const ServidorCriacao& servidor, const QString& senhaAdministrador,
                      const OrganizacaoCriacao& organizacao) {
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
    if (!organizacao.nome.trimmed().isEmpty() || !organizacao.cnpj.trimmed().isEmpty()) {
      prepareOrThrow(query, QStringLiteral("update %1.proprietario set nome = :nome, cnpj = :cnpj")
                                .arg(databaseName()));
      auto textoOuNulo = [](const QString& t) { return t.isEmpty() ? QVariant() : QVariant(t); };
      query.bindValue(QStringLiteral(":nome"), textoOuNulo(organizacao.nome.trimmed()));
      query.bindValue(QStringLiteral(":cnpj"), textoOuNulo(cnpjFormatado(organizacao.cnpj)));
      execOrThrow(query);
    }
  }
  QSqlDatabase::removeDatabase(connectionName);
}

}  // namespace tavex
