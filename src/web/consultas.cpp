/*
 * Runs the queries the public site needs on records marked PUBLICA = 'S'. ConexaoWeb owns one
 * named database connection and opens it lazily as a read-only session with a statement time
 * limit. It also caches prepared statements keyed by their SQL text; the free functions bind, run
 * and finish those cached statements. pesquisa builds its filtered statement fresh from condicoes,
 * which keeps the where text and its bound values together, and it pages either by offset or from
 * the key of the record before the page.
 */
#include "web/consultas.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QVariant>
#include <unordered_map>

#include "core/cliente.h"
#include "core/dados.h"
#include "core/database.h"
#include "core/errors.h"

namespace tavex::web {
namespace {

// The column order here is the index order that leAta reads, 0 to 6.
const QString kColunas = QStringLiteral(
    "a.ATA_ID, a.NUMERO, a.DATA, a.CLASSIFICACAO, a.OBSERVACAO, a.TEMPO, a.NOMEARQUIVO");
// ATA_ID ends the order so every record has exactly one place, which keyset paging in pesquisa
// relies on.
const QString kOrdem = QStringLiteral(" order by a.DATA desc, a.NUMERO desc, a.ATA_ID desc");

AtaPublica leAta(const QSqlQuery& q) {
  AtaPublica a;
  a.id = q.value(0).toLongLong();
  a.numero = q.value(1).toString();
  a.data = q.value(2).toDate();
  a.classificacao = q.value(3).toString();
  a.observacao = q.value(4).toString();
  a.tempo = q.value(5).toDouble();
  a.nomeArquivo = q.value(6).toString();
  return a;
}

void executa(QSqlQuery& q) {
  if (!q.exec())
    throw DatabaseError(q.lastError());
}

void prepara(QSqlQuery& q, const QString& sql) {
  q.setForwardOnly(true);
  if (!q.prepare(sql))
    throw DatabaseError(q.lastError());
}

// LIKE pattern for a word taken literally: the visitor's % and _ are plain characters.
QString padrao(const QString& palavra) {
  QString p = palavra;
  // Backslash is escaped first, or the backslashes added for % and _ would be doubled. Example:
  // 50%_a becomes %50\%\_a%.
  p.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
  p.replace(QLatin1Char('%'), QStringLiteral("\\%"));
  p.replace(QLatin1Char('_'), QStringLiteral("\\_"));
  return QLatin1Char('%') + p + QLatin1Char('%');
}

// The where text and the values for its placeholders, kept side by side so liga binds exactly what
// condicoes wrote.
struct Condicoes {
  QString texto;
  std::vector<std::pair<QString, QVariant>> valores;
};

Condicoes condicoes(const Filtro& f) {
  Condicoes c;
  c.texto = QStringLiteral(" where a.PUBLICA = 'S'");
  if (f.de.isValid()) {
    c.texto += QStringLiteral(" and a.DATA >= :de");
    c.valores.emplace_back(QStringLiteral(":de"), f.de);
  }
  if (f.ate.isValid()) {
    c.texto += QStringLiteral(" and a.DATA <= :ate");
    c.valores.emplace_back(QStringLiteral(":ate"), f.ate);
  }
  if (!f.numero.isEmpty()) {
    c.texto += QStringLiteral(" and a.NUMERO = :numero");
    c.valores.emplace_back(QStringLiteral(":numero"), f.numero);
  }
  if (!f.classificacao.isEmpty()) {
    c.texto += QStringLiteral(" and a.CLASSIFICACAO = :class");
    c.valores.emplace_back(QStringLiteral(":class"), f.classificacao);
  }
  // The column's collation (latin1_swedish_ci) compares "orcamento" equal to "orçamento".
  for (int i = 0; i < f.palavras.size(); ++i) {
    // Each word adds its own :pN placeholder and all of them must occur: words a and b give :p0
    // and :p1 joined by and.
    const QString nome = QStringLiteral(":p%1").arg(i);
    c.texto += QStringLiteral(" and a.OBSERVACAO like ") + nome;
    c.valores.emplace_back(nome, padrao(f.palavras[i]));
  }
  return c;
}

void liga(QSqlQuery& q, const Condicoes& c) {
  for (const auto& [nome, valor] : c.valores)
    q.bindValue(nome, valor);
}

}  // namespace

// False when any filter text holds a character that cabeNasColunas rejects; the dates are not
// checked.
bool filtroCabe(const Filtro& f) {
  if (!cabeNasColunas(f.numero) || !cabeNasColunas(f.classificacao))
    return false;
  for (const QString& p : f.palavras)
    if (!cabeNasColunas(p))
      return false;
  return true;
}

// Accepts ASCII, U+00A0 to U+00FF and the listed extras; U+0080 to U+009F and a character such as
// ő fall outside.
bool cabeNasColunas(const QString& texto) {
  // Windows-1252, which is what MariaDB's latin1 really is.
  static const QString extras = QString::fromUtf8("€‚ƒ„…†‡ˆ‰Š‹ŒŽ‘’“”•–—˜™š›œžŸ");
  for (const QChar c : texto) {
    const char16_t u = c.unicode();
    if (u < 0x80 || (u >= 0xA0 && u <= 0xFF))
      continue;
    if (!extras.contains(c))
      return false;
  }
  return true;
}

ConexaoWeb::ConexaoWeb(const ConnectionSettings& servidor, const QString& banco,
                       const QString& nome)
    : servidor_(servidor), banco_(banco), nome_(nome) {}

ConexaoWeb::~ConexaoWeb() {
  // The cached queries run on this connection, so they are cleared before it is closed and
  // removed.
  preparadas_.clear();
  if (QSqlDatabase::contains(nome_)) {
    QSqlDatabase::database(nome_, false).close();
    QSqlDatabase::removeDatabase(nome_);
  }
}

QSqlDatabase ConexaoWeb::db() {
  // The connection is registered once per name; each later call only looks it up.
  if (!QSqlDatabase::contains(nome_)) {
    QSqlDatabase nova = QSqlDatabase::addDatabase(QStringLiteral("QMYSQL"), nome_);
    nova.setHostName(servidor_.host);
    nova.setPort(servidor_.port);
    nova.setUserName(servidor_.user);
    nova.setPassword(servidor_.password);
    if (!banco_.isEmpty())
      nova.setDatabaseName(banco_);
    // A dead server must not hold a visitor for long; a statement never runs for ever.
    nova.setConnectOptions(QStringLiteral(
        "MYSQL_OPT_CONNECT_TIMEOUT=5;MYSQL_OPT_READ_TIMEOUT=30;MYSQL_OPT_WRITE_TIMEOUT=30"));
  }
  QSqlDatabase db = QSqlDatabase::database(nome_, false);
  if (db.isOpen())
    return db;
  // Statements prepared on a lost session are dropped before reopening, so preparada prepares them
  // again on the new session.
  preparadas_.clear();
  if (!db.open())
    throw ErroBanco(db.lastError().text());
  QSqlQuery q(db);
  // Read only whatever the account may do, and no statement longer than the limit.
  if (!q.exec(QStringLiteral("set session transaction read only")) ||
      !q.exec(QStringLiteral("set session max_statement_time = %1").arg(kLimiteSegundos))) {
    const QString erro = q.lastError().text();
    db.close();
    throw ErroBanco(erro);
  }
  return db;
}

void ConexaoWeb::falhou() {
  if (!QSqlDatabase::contains(nome_))
    return;
  QSqlDatabase db = QSqlDatabase::database(nome_, false);
  QSqlQuery ping(db);
  // A successful ping keeps the connection and its statements; only a closed or dead link is
  // dropped, to be reopened by the next db().
  if (!db.isOpen() || !ping.exec(QStringLiteral("select 1"))) {
    preparadas_.clear();
    db.close();
  }
}

QSqlQuery& ConexaoWeb::preparada(const QString& sql) {
  // db() runs first: a reconnect empties the cache before the lookup, so a stale statement is
  // never returned. The query returned is shared by every caller of the same SQL, so each caller
  // binds, executes and finishes it before the next use.
  QSqlDatabase banco = db();
  auto it = preparadas_.find(sql);
  if (it == preparadas_.end()) {
    QSqlQuery q(banco);
    q.setForwardOnly(true);
    if (!q.prepare(sql))
      throw DatabaseError(q.lastError());
    it = preparadas_.insert(sql, q);
  }
  return *it;
}

std::optional<ArquivoPublico> arquivoPublico(ConexaoWeb& conexao, qint64 id) {
  // The one-row owner subquery joined on 1 = 1 attaches the organization without dropping the
  // record when the owner table is empty; its columns then come back as null.
  QSqlQuery& q = conexao.preparada(QStringLiteral(
      "select a.ATA_ID, a.NOMEARQUIVO, p.nome, p.pasta_estacao from ata a left join (select "
      "nome, pasta_estacao from proprietario limit 1) p on 1 = 1 where a.ATA_ID = :id and "
      "a.PUBLICA = 'S'"));
  q.bindValue(QStringLiteral(":id"), id);
  executa(q);
  std::optional<ArquivoPublico> r;
  if (q.next()) {
    r.emplace();
    r->id = q.value(0).toLongLong();
    r->nomeArquivo = textOrEmpty(q.value(1));
    r->organizacao.nome = textOrEmpty(q.value(2));
    r->organizacao.pastaOuvir = withTrailingSeparator(textOrEmpty(q.value(3)));
  }
  // finish releases the result so the cached statement can run again.
  q.finish();
  return r;
}

bool ehPublica(ConexaoWeb& conexao, qint64 id) {
  QSqlQuery& q = conexao.preparada(
      QStringLiteral("select 1 from ata a where a.ATA_ID = :id and a.PUBLICA = 'S'"));
  q.bindValue(QStringLiteral(":id"), id);
  executa(q);
  const bool sim = q.next();
  q.finish();
  return sim;
}

Organizacao organizacao(ConexaoWeb& conexao) {
  QSqlQuery& q =
      conexao.preparada(QStringLiteral("select nome, pasta_estacao from proprietario limit 1"));
  executa(q);
  Organizacao o;
  if (q.next()) {
    o.nome = textOrEmpty(q.value(0));
    o.pastaOuvir = textOrEmpty(q.value(1));
  }
  q.finish();
  o.pastaOuvir = withTrailingSeparator(o.pastaOuvir);
  return o;
}

std::optional<AtaPublica> ataPublica(ConexaoWeb& conexao, qint64 id) {
  QSqlQuery& q = conexao.preparada(QStringLiteral("select ") + kColunas +
                                   QStringLiteral(" from ata a where a.ATA_ID = :id and "
                                                  "a.PUBLICA = 'S'"));
  q.bindValue(QStringLiteral(":id"), id);
  executa(q);
  std::optional<AtaPublica> r;
  if (q.next())
    r = leAta(q);
  q.finish();
  return r;
}

std::vector<TrechoPublico> trechos(ConexaoWeb& conexao, qint64 ataId) {
  // Ordered by start, with the id breaking ties, so segments with equal starts keep a fixed order.
  QSqlQuery& q = conexao.preparada(
      QStringLiteral("select t.descricao, t.inicio, t.fim from trecho t where t.ata_id = "
                     ":id order by t.inicio, t.id"));
  q.bindValue(QStringLiteral(":id"), ataId);
  executa(q);
  std::vector<TrechoPublico> v;
  while (q.next())
    v.push_back({q.value(0).toString(), q.value(1).toDouble(), q.value(2).toDouble()});
  q.finish();
  return v;
}

Resultado pesquisa(ConexaoWeb& conexao, const Filtro& filtro, int pagina,
                   std::optional<qint64> apos, int porPagina) {
  Resultado r;
  if (!filtroCabe(filtro))
    return r;  // no record can hold a character the columns cannot
  const Condicoes c = condicoes(filtro);
  QSqlDatabase db = conexao.db();
  {
    // Built with prepara rather than preparada, so statements that differ with each filter are not
    // kept in the connection's cache.
    QSqlQuery q(db);
    prepara(q, QStringLiteral("select count(*) from ata a") + c.texto);
    liga(q, c);
    executa(q);
    r.total = q.next() ? q.value(0).toLongLong() : 0;
  }
  // Example: 45 records at 20 per page give 3 pages; page 7 is clamped to 3, whose offset is 40.
  // With no records there is still one page.
  r.paginas = static_cast<int>(std::max<qint64>(1, (r.total + porPagina - 1) / porPagina));
  r.pagina = std::clamp(pagina, 1, r.paginas);
  if (r.total == 0)
    return r;

  // The key of the record before the page, when it is still public.
  std::optional<AtaPublica> chave;
  // A key that is missing or no longer public leaves chave empty, and the page falls back to the
  // offset.
  if (apos)
    chave = ataPublica(conexao, *apos);
  QString sql = QStringLiteral("select ") + kColunas + QStringLiteral(" from ata a") + c.texto;
  if (chave) {
    // Follows the order DATA desc, NUMERO desc, ATA_ID desc, where MariaDB puts null dates last.
    // After a dated key come earlier dates, the key's own date with a smaller number or id, and
    // every undated record. After an undated key come only undated records with a smaller number
    // or id.
    sql += chave->data.isValid()
               ? QStringLiteral(
                     " and (a.DATA is null or a.DATA < :kd or (a.DATA = :kd and "
                     "(a.NUMERO < :kn or (a.NUMERO = :kn and a.ATA_ID < :ki))))")
               : QStringLiteral(
                     " and a.DATA is null and (a.NUMERO < :kn or (a.NUMERO = :kn and "
                     "a.ATA_ID < :ki))");
    sql += kOrdem + QStringLiteral(" limit :n");
  } else {
    sql += kOrdem + QStringLiteral(" limit :n offset :o");
  }
  QSqlQuery q(db);
  prepara(q, sql);
  liga(q, c);
  if (chave) {
    if (chave->data.isValid())
      q.bindValue(QStringLiteral(":kd"), chave->data);
    q.bindValue(QStringLiteral(":kn"), chave->numero);
    q.bindValue(QStringLiteral(":ki"), chave->id);
  } else {
    q.bindValue(QStringLiteral(":o"), (r.pagina - 1) * porPagina);
  }
  q.bindValue(QStringLiteral(":n"), porPagina);
  executa(q);
  while (q.next())
    r.atas.push_back(leAta(q));
  return r;
}

// Uses the same order as pesquisa, so the latest public records come first and undated ones last.
std::vector<AtaPublica> ultimas(ConexaoWeb& conexao, int quantas) {
  QSqlQuery& q = conexao.preparada(QStringLiteral("select ") + kColunas +
                                   QStringLiteral(" from ata a where a.PUBLICA = 'S'") + kOrdem +
                                   QStringLiteral(" limit :n"));
  q.bindValue(QStringLiteral(":n"), quantas);
  executa(q);
  std::vector<AtaPublica> v;
  while (q.next())
    v.push_back(leAta(q));
  q.finish();
  return v;
}

std::vector<AtaPublica> atasPorChave(ConexaoWeb& conexao, const std::vector<qint64>& chaves) {
  std::vector<AtaPublica> v;
  if (chaves.empty())
    return v;
  // One statement of a fixed number of keys, prepared once per connection: a shorter list
  // repeats its first key in the free places.
  constexpr size_t kChaves = 20;
  static const QString sql = [] {
    QStringList marcas;
    for (size_t i = 0; i < kChaves; ++i)
      marcas << QStringLiteral("?");
    return QStringLiteral("select ") + kColunas +
           QStringLiteral(" from ata a where a.PUBLICA = 'S' and a.ATA_ID in (") +
           marcas.join(QStringLiteral(", ")) + QLatin1Char(')');
  }();
  std::unordered_map<qint64, AtaPublica> lidas;
  for (size_t inicio = 0; inicio < chaves.size(); inicio += kChaves) {
    QSqlQuery& q = conexao.preparada(sql);
    for (size_t i = 0; i < kChaves; ++i) {
      // The last chunk repeats its own first key: with 23 keys, the second chunk binds keys 20, 21
      // and 22, then key 20 seventeen more times. Because in repeats the same id, the results do
      // not grow.
      const size_t j = inicio + i < chaves.size() ? inicio + i : inicio;
      q.bindValue(static_cast<int>(i), chaves[j]);
    }
    executa(q);
    while (q.next()) {
      AtaPublica a = leAta(q);
      lidas.emplace(a.id, std::move(a));
    }
    q.finish();
  }
  // Results come back in the order of chaves; keys of records that are missing or not public are
  // left out.
  for (const qint64 c : chaves) {
    const auto it = lidas.find(c);
    if (it != lidas.end())
      v.push_back(std::move(it->second));
  }
  return v;
}

qint64 contaPublicas(ConexaoWeb& conexao) {
  QSqlQuery& q =
      conexao.preparada(QStringLiteral("select count(*) from ata a where a.PUBLICA = 'S'"));
  executa(q);
  const qint64 n = q.next() ? q.value(0).toLongLong() : 0;
  q.finish();
  return n;
}

std::vector<std::pair<qint64, QDate>> publicasPorChave(ConexaoWeb& conexao, int parte,
                                                       int porParte) {
  // Ordered by ATA_ID, so consecutive parts split the public records without overlap as long as
  // none of them changes.
  QSqlQuery& q = conexao.preparada(
      QStringLiteral("select a.ATA_ID, a.DATA from ata a where a.PUBLICA = 'S' order by "
                     "a.ATA_ID limit :n offset :o"));
  q.bindValue(QStringLiteral(":n"), porParte);
  // parte counts from 1; the offset is computed in qint64, since 50000 parts of 50000 records
  // already pass the int limit.
  q.bindValue(QStringLiteral(":o"), static_cast<qint64>(parte - 1) * porParte);
  executa(q);
  std::vector<std::pair<qint64, QDate>> v;
  while (q.next())
    v.emplace_back(q.value(0).toLongLong(), q.value(1).toDate());
  q.finish();
  return v;
}

// True when the current account holds any privilege outside the listed read-only ones, granted
// globally, on a schema pattern that matches banco, or on one of that database's tables.
bool contaPodeEscrever(QSqlDatabase db, const QString& banco) {
  QSqlQuery q(db);
  // Grants on every database, on this one (a pattern may name it) and on its tables.
  prepara(q, QStringLiteral(
                 "select count(*) from ("
                 " select privilege_type, grantee from information_schema.user_privileges"
                 " union all select privilege_type, grantee from "
                 "information_schema.schema_privileges where :banco like table_schema"
                 " union all select privilege_type, grantee from "
                 "information_schema.table_privileges where table_schema = :banco2"
                 ") p where p.grantee = concat('''', substring_index(current_user(), '@', 1), "
                 "'''@''', substring_index(current_user(), '@', -1), '''') and "
                 "p.privilege_type not in ('SELECT', 'USAGE', 'SHOW VIEW', 'SHOW DATABASES', "
                 "'PROCESS', 'REPLICATION CLIENT', 'BINLOG MONITOR', 'SLAVE MONITOR')"));
  // grantee is stored as 'user'@'host', so a current_user() of tavexweb@% is rebuilt as
  // 'tavexweb'@'%' for the comparison; schema grants are matched with banco like table_schema
  // because that column may hold a pattern.
  q.bindValue(QStringLiteral(":banco"), banco);
  q.bindValue(QStringLiteral(":banco2"), banco);
  executa(q);
  return q.next() && q.value(0).toLongLong() > 0;
}

}  // namespace tavex::web
