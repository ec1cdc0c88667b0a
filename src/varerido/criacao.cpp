/*
 * Validates and performs the database setup steps. The problema... functions return an operator
 * message, or an empty string when the input is acceptable. criaBancoDeDados runs the base script
 * and fills the owner row. criaContaEstacao creates or updates a station account, and
 * mensagemFalhaCriacao with orientacaoCriacao turns a failure into a Portuguese reason plus
 * advice. Each server operation opens its own uniquely named connection through ConexaoTemporaria,
 * which closes and unregisters it however the scope ends. criaContaEstacao repeats its own check
 * before connecting, while criaBancoDeDados calls neither problemaOrganizacao nor
 * problemaSenhaAdministrador.
 */
#include "varerido/criacao.h"

#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

#include "common/password.h"
#include "common/textosistema.h"
#include "core/dados.h"
#include "core/data/dataset.h"
#include "core/database.h"
#include "core/errors.h"
#include "core/schema.h"

namespace tavex {

// The empty check comes first, so two empty fields report the missing password rather than a
// mismatch.
QString problemaSenhaAdministrador(const QString& senha, const QString& confirmacao) {
  if (senha.isEmpty())
    return QStringLiteral("Informe a senha do administrador.");
  if (senha != confirmacao)
    return QStringLiteral("A confirmação não confere com a senha do administrador.");
  return {};
}

namespace {
// Compared against the trimmed name's length in QChar units.
constexpr int kTamanhoNome = 150;  // proprietario.nome

QString digitos(const QString& texto) {
  QString d;
  for (QChar c : texto)
    if (c.isDigit())
      d += c;
  return d;
}

bool cnpjValido(const QString& d) {
  // Anything other than 14 digits fails before d.at(0) is read. A run of one repeated digit is
  // rejected whatever its check digits; for example, 00000000000000 would otherwise pass, since
  // both its check digits compute to 0.
  if (d.size() != 14 || d.count(d.at(0)) == 14)
    return false;
  auto verificador = [&](int quantos) {
    // verificador(12) uses pesos[1..12] and verificador(13) uses pesos[0..12], through the index
    // 13 - quantos + i.
    static constexpr int pesos[] = {6, 5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2};
    int soma = 0;
    for (int i = 0; i < quantos; ++i)
      soma += d.at(i).digitValue() * pesos[13 - quantos + i];
    const int resto = soma % 11;
    // A remainder of 0 or 1 gives check digit 0.
    return resto < 2 ? 0 : 11 - resto;
  };
  // Example 12.345.678/0001-95: the first sum is 222, 222 % 11 = 2, giving 9. Including that 9,
  // the second sum is 237, 237 % 11 = 6, giving 5. Both match, so the CNPJ is valid.
  return verificador(12) == d.at(12).digitValue() && verificador(13) == d.at(13).digitValue();
}
}  // namespace

QString cnpjFormatado(const QString& cnpj) {
  const QString d = digitos(cnpj);
  // Anything other than 14 digits is returned trimmed as typed; "123" stays "123", and empty stays
  // empty.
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
  // A blank CNPJ is allowed and is later stored as NULL.
  if (cnpj.isEmpty())
    return {};
  // Only digits, dots, slashes, dashes and whitespace are allowed, so a letter is rejected even
  // though digitos would drop it.
  static const QRegularExpression permitido(QStringLiteral("^[0-9./\\s-]+$"));
  if (!permitido.match(cnpj).hasMatch() || !cnpjValido(digitos(cnpj)))
    return QStringLiteral(
               "O CNPJ \"%1\" não é válido: confira os 14 dígitos (por exemplo "
               "12.345.678/0001-95) ou deixe-o em branco.")
        .arg(cnpj);
  return {};
}

namespace {
// Closes and unregisters a connection on every way out of a scope.
class ConexaoTemporaria {
 public:
  // The UUID keeps each instance's name distinct in Qt's connection registry, so two live
  // connections never share one.
  ConexaoTemporaria()
      : name_(QStringLiteral("varerido_") + QUuid::createUuid().toString(QUuid::WithoutBraces)) {}
  ~ConexaoTemporaria() {
    if (db_.isValid())
      db_.close();
    // The handle is dropped before removeDatabase, so no QSqlDatabase still refers to the
    // connection being removed.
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
    // Throwing here still runs the destructor, because the object was fully built before abre was
    // called.
    if (!db_.open())
      throw DatabaseError(db_.lastError(), db_);
    return db_;
  }

 private:
  QString name_;
  QSqlDatabase db_;
};
}  // namespace

// campos names where the operator typed each value. For example, 1045 with kCamposJanela yields a
// message naming "User" and "Pass".
QString orientacaoCriacao(int codigo, const CamposCriacao& campos) {
  switch (codigo) {
    case 1007:  // ER_DB_CREATE_EXISTS
      return QStringLiteral(
          "Nada foi alterado. Se este é o banco de dados da instalação, ele já está "
          "pronto: abra o TavexSound. Para criar outro do zero, faça um backup do "
          "existente e remova-o do servidor antes.");
    case 1045:  // ER_ACCESS_DENIED_ERROR
      return QStringLiteral("Confira o usuário (%1) e a senha (%2) da conta do servidor.")
          .arg(campos.usuario, campos.senha);
    case 1698:  // ER_ACCESS_DENIED_NO_PASSWORD_ERROR
      return QStringLiteral(
                 "Confira o usuário (%1) e a senha (%2). Num servidor Debian, o \"root\" do "
                 "MariaDB só entra pela conta do próprio sistema: use uma conta do servidor "
                 "com senha que possa criar bancos de dados.")
          .arg(campos.usuario, campos.senha);
    case 1044:  // ER_DBACCESS_DENIED_ERROR
    case 1142:  // ER_TABLEACCESS_DENIED_ERROR
    case 1227:  // ER_SPECIFIC_ACCESS_DENIED_ERROR
    case 1410:  // ER_CANT_CREATE_USER_WITH_GRANT
      return QStringLiteral(
                 "Informe em %1 uma conta do servidor que possa criar bancos de dados e "
                 "tabelas e incluir registros (por exemplo, a do administrador do servidor).")
          .arg(campos.usuario);
    case 2002:  // CR_CONNECTION_ERROR
    case 2003:  // CR_CONN_HOST_ERROR
      return QStringLiteral(
                 "Confira o servidor (%1) e a porta (%2), e se o MariaDB está ligado e aceita "
                 "conexões pela rede.")
          .arg(campos.servidor, campos.porta);
    case 2005:  // CR_UNKNOWN_HOST
      return QStringLiteral("Confira o nome ou o endereço do servidor (%1).").arg(campos.servidor);
    case 1130:  // ER_HOST_NOT_PRIVILEGED
      return QStringLiteral(
          "Use uma conta que possa se conectar deste computador, ou peça ao administrador do "
          "servidor que a libere.");
    case 1129:  // ER_HOST_IS_BLOCKED
      return QStringLiteral("Desbloqueie o computador no servidor e tente de novo.");
    case 1040:  // ER_CON_COUNT_ERROR
      return QStringLiteral("Tente de novo em alguns instantes.");
    case 2006:  // CR_SERVER_GONE_ERROR
    case 2013:  // CR_SERVER_LOST
    case 2055:  // CR_SERVER_LOST_EXTENDED
    case 1927:  // ER_CONNECTION_KILLED
    case 4031:  // the server ended an idle connection
      return QStringLiteral(
          "Nada ficou criado. Verifique se o servidor continua ligado e tente de novo.");
    case 1290:  // ER_OPTION_PREVENTS_STATEMENT (read-only)
      return QStringLiteral(
          "Nada ficou criado. Tire o servidor do modo somente leitura ou use outro servidor.");
    case 1286:  // ER_UNKNOWN_STORAGE_ENGINE
      return QStringLiteral("Nada ficou criado. Ative o mecanismo MyISAM no servidor.");
    case 1005:  // ER_CANT_CREATE_TABLE
    case 1006:  // ER_CANT_CREATE_DB
    case 1021:  // ER_DISK_FULL
    case 1030:  // ER_GET_ERRNO
      return QStringLiteral(
          "Nada ficou criado. Verifique o espaço livre e as permissões da pasta de dados do "
          "servidor.");
    case 1251:  // ER_NOT_SUPPORTED_AUTH_MODE
    case 2059:  // CR_AUTH_PLUGIN_CANNOT_LOAD
      return QStringLiteral(
                 "Informe em %1 uma conta do servidor que entre com senha comum "
                 "(mysql_native_password).")
          .arg(campos.usuario);
    default:
      return QStringLiteral("Nada ficou criado. Corrija o que foi indicado e tente de novo.");
  }
}

QString mensagemFalhaCriacao(const std::exception& e, const CamposCriacao& campos) {
  // Only server and client errors carry a code; any other exception gets its text alone.
  const auto* banco = dynamic_cast<const DatabaseError*>(&e);
  QString texto = emPortugues(errorMessage(e)).trimmed();
  // A final period is added so the advice that follows reads as a separate sentence.
  if (!texto.isEmpty() && !texto.endsWith(QLatin1Char('.')))
    texto += QLatin1Char('.');
  // Errors of the program's own checks already say what to do.
  if (!banco)
    return texto;
  return texto + QStringLiteral("\n\n") + orientacaoCriacao(banco->code(), campos);
}

void criaBancoDeDados(const ServidorCriacao& servidor, const QString& senhaAdministrador,
                      const OrganizacaoCriacao& organizacao) {
  ConexaoTemporaria conexao;
  QSqlDatabase& db = conexao.abre(servidor);
  // Hashed once, before any statement runs, and bound wherever the script asks for it.
  const QString stored = hashPassword(senhaAdministrador);
  QSqlQuery query(db);
  bool criou = false;
  try {
    // Statements that contain the password parameter are prepared and bound; all others are
    // executed directly.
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
    // The update has no where clause, so it sets every row of proprietario. It runs only when the
    // name or the CNPJ is non-empty.
    if (!organizacao.nome.trimmed().isEmpty() || !organizacao.cnpj.trimmed().isEmpty()) {
      prepareOrThrow(query, QStringLiteral("update %1.proprietario set nome = :nome, cnpj = :cnpj")
                                .arg(databaseName()));
      // An empty value is bound as NULL instead of an empty string.
      auto textoOuNulo = [](const QString& t) { return t.isEmpty() ? QVariant() : QVariant(t); };
      query.bindValue(QStringLiteral(":nome"), textoOuNulo(organizacao.nome.trimmed()));
      // "12345678000195" is stored as "12.345.678/0001-95"; a blank CNPJ becomes NULL.
      query.bindValue(QStringLiteral(":cnpj"), textoOuNulo(cnpjFormatado(organizacao.cnpj)));
      try {
        execOrThrow(query);
      } catch (const DatabaseError& e) {
        // Any column other than cnpj is named to the operator as the organisation's name.
        rethrowExplained(e, [](const QString& coluna) {
          return coluna == QLatin1String("cnpj") ? QStringLiteral("CNPJ")
                                                 : QStringLiteral("nome da organização");
        });
      }
    }
  } catch (...) {
    // A half-made database would stop every later attempt at its first statement, and the main
    // program cannot start on it: it goes, and the operator can try again once mended.
    if (criou) {
      // A separate query is used so the failed one is not reused. The result of the drop is
      // ignored, and the original error is the one rethrown.
      QSqlQuery drop(db);
      drop.exec(QStringLiteral("drop database if exists %1").arg(Dataset::quoted(databaseName())));
    }
    throw;
  }
}

QString problemaContaEstacao(const ContaEstacao& conta) {
  // Names go into the statement's text (MariaDB takes no placeholder there): only plain ones.
  static const QRegularExpression usuario(QStringLiteral("^[A-Za-z0-9_]{1,32}$"));
  static const QRegularExpression origem(QStringLiteral("^[A-Za-z0-9._%:/-]{1,60}$"));
  if (!usuario.match(conta.usuario).hasMatch())
    return QStringLiteral(
               "O nome da conta \"%1\" não serve: use de 1 a 32 letras sem acento, algarismos ou "
               "\"_\".")
        .arg(conta.usuario);
  // The comparison ignores case, so "ROOT" is refused too.
  if (conta.usuario.compare(QStringLiteral("root"), Qt::CaseInsensitive) == 0)
    return QStringLiteral("A conta das estações não pode ser \"root\".");
  if (!origem.match(conta.origem).hasMatch())
    return QStringLiteral(
               "A origem \"%1\" não serve: informe o endereço, o nome ou a rede das estações "
               "(por exemplo 192.168.0.% ou %).")
        .arg(conta.origem);
  // Counts QChars, not bytes.
  if (conta.senha.size() < 12)
    return QStringLiteral("A senha da conta das estações deve ter ao menos 12 caracteres.");
  return {};
}

void criaContaEstacao(const ServidorCriacao& servidor, const ContaEstacao& conta) {
  const QString problema = problemaContaEstacao(conta);
  if (!problema.isEmpty())
    throw Error(problema);
  ConexaoTemporaria conexao;
  QSqlDatabase& db = conexao.abre(servidor);
  QSqlQuery query(db);
  // The server's own hash of the password, asked with the password bound.
  prepareOrThrow(query, QStringLiteral("select password(:senha)"));
  query.bindValue(QStringLiteral(":senha"), conta.senha);
  execOrThrow(query);
  // No row yields an empty string, which then fails the format check below.
  const QString hash = query.next() ? query.value(0).toString() : QString();
  // An asterisk followed by 40 uppercase hex digits; a hash in this form carries no quote into the
  // statements below.
  static const QRegularExpression hex(QStringLiteral("^\\*[0-9A-F]{40}$"));
  if (!hex.match(hash).hasMatch())
    throw Error(
        QStringLiteral("O servidor não calculou a senha da conta \"%1\".").arg(conta.usuario));
  const QString quem = QStringLiteral("'%1'@'%2'").arg(conta.usuario, conta.origem);
  // Creating only if the account is missing, then altering it, gives an existing account the new
  // password as well.
  execOrThrow(
      query,
      QStringLiteral("create user if not exists %1 identified by password '%2'").arg(quem, hash));
  execOrThrow(query, QStringLiteral("alter user %1 identified by password '%2'").arg(quem, hash));
  // The database name is quoted, while the rights come from the fixed kDireitosEstacao list.
  execOrThrow(query, QStringLiteral("grant %1 on %2.* to %3")
                         .arg(kDireitosEstacao, Dataset::quoted(databaseName()), quem));
}

}  // namespace tavex
