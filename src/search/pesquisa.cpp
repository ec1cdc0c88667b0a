/*
 * Builds the SQL for a minutes search from the typed criteria, reads its rows a page at a time,
 * counts them, and shows them as a table model. montaSqlPesquisa yields the query text and its
 * named parameters. CursorPesquisa cuts the trailing order clause off that text and appends a
 * condition that resumes after the last row it read. contaRegistros wraps the same from/where in a
 * count. ModeloPesquisa owns one cursor, opens with a first page and appends further pages while
 * the cursor is not at its end. periodoDigitado and datasPesquisa turn typed day, month or year
 * text into a date range and its printed text.
 */
#include "search/pesquisa.h"

#include <QLocale>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QSqlRecord>

#include "core/database.h"
#include "core/errors.h"

namespace tavex {

namespace {

const QString kCrLf = QStringLiteral("\r\n");
// CursorPesquisa and contaRegistros find or cut this exact text, so it must stay the last clause
// montaSqlPesquisa writes, followed by kCrLf.
const QString kOrdem = QStringLiteral(" order by a.data, a.numero ");

// Binds every parameter of the built SQL; callers prepare text that still holds all of its
// placeholders before calling this.
void bindTodos(QSqlQuery& query, const SqlPesquisa& sql) {
  for (const auto& [nome, valor] : sql.parametros)
    query.bindValue(nome, valor);
}

// Column positions follow montaSqlPesquisa's select list (ata_id, numero, data, classificacao,
// observacao, nomearquivo); changing one means changing the other.
LinhaAta leLinha(const QSqlQuery& q) {
  LinhaAta l;
  l.ataId = q.value(0).toLongLong();
  l.numero = q.value(1).toString();
  l.data = q.value(2).toDate();
  l.classificacao = q.value(3).toString();
  l.observacao = q.value(4).toString();
  l.nomeArquivo = q.value(5).toString();
  return l;
}

}  // namespace

// "where 1 = 1" lets each criterion append " and ..."; an empty string, an invalid date or
// classification index 0 adds nothing, so with no criteria every row comes back, ordered by date
// and number.
SqlPesquisa montaSqlPesquisa(const CriteriosPesquisa& c) {
  SqlPesquisa sql;
  for (const char* linha : {" select            ", "  a.ata_id,        ", "  a.numero,        ",
                            "  a.data,          ", "  a.classificacao, ", "  a.observacao,    ",
                            "  a.nomearquivo    ", " from ata a        ", " where 1 = 1       "})
    sql.texto += QString::fromLatin1(linha) + kCrLf;
  if (!c.numero.isEmpty()) {
    sql.texto += QStringLiteral(" and a.numero = :numero ") + kCrLf;
    sql.parametros.emplace_back(QStringLiteral(":numero"), c.numero);
  }
  // One day when Data holds a date and Até is empty or the same day: Data 12/03/2025 with Até
  // empty binds a.data = :data at midnight. With only Até set, just the upper bound is added; with
  // neither, there is no date condition.
  if (c.data.isValid() && (!c.ate.isValid() || c.ate == c.data)) {
    sql.texto += QStringLiteral(" and a.data = :data ") + kCrLf;
    sql.parametros.emplace_back(QStringLiteral(":data"), QDateTime(c.data, QTime(0, 0)));
  } else {
    // A period: both ends fall on the search index's leading column, so it is one range of it.
    if (c.data.isValid()) {
      sql.texto += QStringLiteral(" and a.data >= :data ") + kCrLf;
      sql.parametros.emplace_back(QStringLiteral(":data"), c.data);
    }
    if (c.ate.isValid()) {
      sql.texto += QStringLiteral(" and a.data <= :ate ") + kCrLf;
      sql.parametros.emplace_back(QStringLiteral(":ate"), c.ate);
    }
  }
  // The filter depends on the combo index, not the text: index 0 adds no condition whatever
  // classificacao holds.
  if (c.classificacaoIndice > 0) {
    sql.texto += QStringLiteral(" and a.classificacao = :class ") + kCrLf;
    sql.parametros.emplace_back(QStringLiteral(":class"), c.classificacao);
  }
  // The keyword is wrapped in % on both sides, so it matches anywhere in the observation.
  if (!c.palavraChave.isEmpty()) {
    sql.texto += QStringLiteral(" and a.observacao like :obs ") + kCrLf;
    sql.parametros.emplace_back(QStringLiteral(":obs"),
                                QStringLiteral("%") + c.palavraChave + QStringLiteral("%"));
  }
  sql.texto += kOrdem + kCrLf;
  return sql;
}

// Blank text gives an empty period; unreadable text or an impossible date gives nullopt.
// "12/03/2025" is that one day, "03/2025" runs from 1 to 31 March, "2025" from 1 January to 31
// December.
std::optional<PeriodoDigitado> periodoDigitado(const QString& texto) {
  const QString t = texto.trimmed();
  if (t.isEmpty())
    return PeriodoDigitado{};
  // The day as the date box reads it; two-digit years are this century there too.
  static const QRegularExpression separada(
      QStringLiteral("^(\\d{1,2})\\s*[/.-]\\s*(\\d{1,2})\\s*[/.-]\\s*(\\d{2}|\\d{4})$"));
  // Digits without separators, tried only after the separated form: "120325" is day 12, month 03,
  // year 25.
  static const QRegularExpression junta(QStringLiteral("^(\\d{2})(\\d{2})(\\d{2}|\\d{4})$"));
  // A month needs its four-digit year: "03/25" could as well be the 3rd of December.
  static const QRegularExpression mes(QStringLiteral("^(\\d{1,2})\\s*[/.-]\\s*(\\d{4})$"));
  static const QRegularExpression ano(QStringLiteral("^\\d{4}$"));
  QRegularExpressionMatch m = separada.match(t);
  if (!m.hasMatch())
    m = junta.match(t);
  if (m.hasMatch()) {
    // Captures are day, month, year; a two-digit year gets 2000 added, so "12/03/25" is 12 March
    // 2025. A day such as 31/02 makes QDate invalid and returns nullopt.
    const int a = m.captured(3).toInt();
    const QDate d(m.captured(3).size() == 2 ? 2000 + a : a, m.captured(2).toInt(),
                  m.captured(1).toInt());
    if (!d.isValid())
      return std::nullopt;
    return PeriodoDigitado{d, d, d.toString(QStringLiteral("dd/MM/yyyy"))};
  }
  m = mes.match(t);
  if (m.hasMatch()) {
    const QDate d(m.captured(2).toInt(), m.captured(1).toInt(), 1);
    // A four-digit year below 1000, such as "03/0999", is refused.
    if (!d.isValid() || d.year() < 1000)
      return std::nullopt;
    // The last day comes from daysInMonth: "02/2024" runs from 1 to 29 February.
    return PeriodoDigitado{d, d.addDays(d.daysInMonth() - 1),
                           d.toString(QStringLiteral("MM/yyyy"))};
  }
  if (ano.match(t).hasMatch()) {
    const QDate d(t.toInt(), 1, 1);
    if (!d.isValid() || d.year() < 1000)
      return std::nullopt;
    return PeriodoDigitado{d, QDate(d.year(), 12, 31), t};
  }
  return std::nullopt;
}

// Throws Error naming the box ("Data" or "Até") whose text periodoDigitado cannot read, then
// merges both periods into one range and its printed text.
DatasPesquisa datasPesquisa(const QString& data, const QString& ate) {
  auto le = [](const QString& texto, const QString& caixa) {
    std::optional<PeriodoDigitado> p = periodoDigitado(texto);
    if (!p)
      throw Error(QStringLiteral("\"%1\" em \"%2\" não é uma data válida. Digite um dia "
                                 "(12/03/2025), um mês (03/2025) ou um ano (2025).")
                      .arg(texto.trimmed(), caixa));
    return *p;
  };
  const PeriodoDigitado de = le(data, QStringLiteral("Data"));
  const PeriodoDigitado a = le(ate, QStringLiteral("Até"));
  DatasPesquisa d;
  if (a.vazio()) {
    d.data = de.primeiro;
    // One day is the exact day; a month or a year runs to its last day.
    if (de.ultimo != de.primeiro)
      d.ate = de.ultimo;
    d.texto = de.texto;
    return d;
  }
  // Compares the end of Até with the start of Data: Data "2025" with Até "03/2025" passes and
  // gives 01/01/2025 to 31/03/2025, printed "2025 até 03/2025".
  if (!de.vazio() && a.ultimo < de.primeiro)
    throw Error(QStringLiteral("A data em \"Até\" (%1) é anterior à data em \"Data\" (%2). "
                               "Corrija uma delas e pesquise novamente.")
                    .arg(a.texto, de.texto));
  d.data = de.primeiro;
  d.ate = a.ultimo;
  d.texto =
      de.vazio() ? QStringLiteral("até ") + a.texto : de.texto + QStringLiteral(" até ") + a.texto;
  return d;
}

// Zero and one get their own wording; any other count is written in digits.
QString textoContagem(qint64 registros) {
  if (registros == 0)
    return QStringLiteral("Nenhum registro encontrado");
  if (registros == 1)
    return QStringLiteral("Um registro encontrado");
  return QString::number(registros) + QStringLiteral(" registros encontrados");
}

QString textoHoraConsulta(const QDateTime& quando) {
  return QStringLiteral("Data e hora da consulta: ") +
         quando.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")) + QStringLiteral("hsaa");
}

// Checks Número, Classificação and Palavra chave in that order and throws for the first one
// holding a character that caractereForaDoLatin1 reports; dates are not checked.
void validaCriterios(const CriteriosPesquisa& c) {
  const std::pair<QString, const QString*> campos[] = {
      {QStringLiteral("Número"), &c.numero},
      {QStringLiteral("Classificação"), &c.classificacao},
      {QStringLiteral("Palavra chave"), &c.palavraChave}};
  for (const auto& [rotulo, valor] : campos) {
    if (const auto fora = caractereForaDoLatin1(*valor))
      throw Error(QStringLiteral("O campo \"%1\" contém o caractere \"%2\", que as atas não podem "
                                 "conter. Retire-o e pesquise novamente.")
                      .arg(rotulo, *fora));
  }
}

CursorPesquisa::CursorPesquisa(QSqlDatabase db, CriteriosPesquisa criterios)
    : db_(std::move(db)), sql_(montaSqlPesquisa(criterios)) {
  // Keeps the select and where without the final order clause, so a resume condition and a fuller
  // order can follow; relies on the text always ending in kOrdem plus kCrLf.
  semOrdem_ = sql_.texto.left(sql_.texto.size() - kOrdem.size() - kCrLf.size());
}

// Returns an empty page without querying once the end is known or when quantas is zero or less;
// otherwise reads up to quantas rows after the last one returned.
std::vector<LinhaAta> CursorPesquisa::proximas(int quantas) {
  std::vector<LinhaAta> linhas;
  if (fim_ || quantas <= 0)
    return linhas;
  QString texto = semOrdem_;
  if (ultima_) {
    // After the last row read in (data, numero, ata_id) order; an empty date sorts first. The
    // ">=" on the leading column lets the server start the index range there.
    if (ultima_->data.isValid())
      texto += QStringLiteral(
          " and a.data >= :k_data and (a.data > :k_data or (a.numero > :k_numero or "
          "(a.numero = :k_numero and a.ata_id > :k_id))) \r\n");
    else
      texto += QStringLiteral(
          " and (a.data is not null or a.numero > :k_numero or "
          "(a.numero = :k_numero and a.ata_id > :k_id)) \r\n");
  }
  // ata_id breaks ties between rows with the same date and number, matching the resume condition
  // above.
  texto += QStringLiteral(" order by a.data, a.numero, a.ata_id limit %1 \r\n").arg(quantas);
  QSqlQuery q(db_);
  q.setForwardOnly(true);
  prepareOrThrow(q, texto);
  bindTodos(q, sql_);
  if (ultima_) {
    // :k_data is bound only when the chosen condition text contains it.
    if (ultima_->data.isValid())
      q.bindValue(QStringLiteral(":k_data"), ultima_->data);
    q.bindValue(QStringLiteral(":k_numero"), ultima_->numero);
    q.bindValue(QStringLiteral(":k_id"), ultima_->ataId);
  }
  execOrThrow(q);
  linhas.reserve(static_cast<size_t>(quantas));
  while (q.next())
    linhas.push_back(leLinha(q));
  // A short page marks the end: 50 asked, 37 read. When the total is an exact multiple, the next
  // call reads 0 rows and sets it then.
  if (static_cast<int>(linhas.size()) < quantas)
    fim_ = true;
  // An empty page leaves the resume point where it was.
  if (!linhas.empty())
    ultima_ = linhas.back();
  return linhas;
}

qint64 contaRegistros(QSqlDatabase db, const CriteriosPesquisa& criterios) {
  const SqlPesquisa sql = montaSqlPesquisa(criterios);
  const int inicio = sql.texto.indexOf(QStringLiteral(" from ata a"));
  const int ordem = sql.texto.lastIndexOf(kOrdem);
  QSqlQuery q(db);
  q.setForwardOnly(true);
  // Takes the same from and where as the cursor, between " from ata a" and the final order clause,
  // so the count covers the rows the cursor reads; no result row gives 0.
  prepareOrThrow(q, QStringLiteral("select count(*) \r\n") + sql.texto.mid(inicio, ordem - inicio));
  bindTodos(q, sql);
  execOrThrow(q);
  return q.next() ? q.value(0).toLongLong() : 0;
}

// An invalid date shows as empty text; others use the current locale's short format.
QString textoData(const QDate& data) {
  return data.isValid() ? QLocale().toString(data, QLocale::ShortFormat) : QString();
}

// ---- grid ----

ModeloPesquisa::ModeloPesquisa(QObject* parent) : QAbstractTableModel(parent) {}

void ModeloPesquisa::abre(QSqlDatabase db, const CriteriosPesquisa& criterios, int primeiraPagina) {
  // Closes first, so if the first page throws the model is left closed and empty.
  fecha();
  auto cursor = std::make_unique<CursorPesquisa>(db, criterios);
  std::vector<LinhaAta> primeiras = cursor->proximas(primeiraPagina);
  beginResetModel();
  cursor_ = std::move(cursor);
  criterios_ = criterios;
  linhas_ = std::move(primeiras);
  endResetModel();
}

void ModeloPesquisa::fecha() {
  // Skips the reset signals when nothing is open; shrink_to_fit releases the rows' memory.
  if (!cursor_ && linhas_.empty())
    return;
  beginResetModel();
  cursor_.reset();
  linhas_.clear();
  linhas_.shrink_to_fit();
  endResetModel();
}

int ModeloPesquisa::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(linhas_.size());
}

int ModeloPesquisa::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : Colunas;
}

QVariant ModeloPesquisa::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount())
    return {};
  const LinhaAta& l = linhas_[static_cast<size_t>(index.row())];
  // Answered for every column, before the column switch.
  if (role == TemGravacaoRole)
    return l.temGravacao();
  switch (index.column()) {
    case Numero:
      return role == Qt::DisplayRole ? QVariant(l.numero) : QVariant();
    case Data:
      return role == Qt::DisplayRole ? QVariant(textoData(l.data)) : QVariant();
    case Classificacao:
      return role == Qt::DisplayRole ? QVariant(l.classificacao) : QVariant();
    case Audio:
      if (role == Qt::DecorationRole && l.temGravacao() && !iconeGravacao_.isNull())
        return iconeGravacao_;
      if (role == Qt::ToolTipRole || role == Qt::AccessibleTextRole)
        return l.temGravacao() ? QStringLiteral("Tem gravação") : QStringLiteral("Sem gravação");
      return {};
    case Observacao:
      if (role == Qt::DisplayRole) {
        // One line in the grid; the whole text in its tip and on paper.
        QString texto = l.observacao;
        // Replaces CRLF before lone LF so each line break becomes one space, not two.
        texto.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
        texto.replace(QLatin1Char('\n'), QLatin1Char(' '));
        return texto;
      }
      if (role == Qt::ToolTipRole && !l.observacao.isEmpty())
        return l.observacao;
      return {};
  }
  return {};
}

QVariant ModeloPesquisa::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal)
    return {};
  if (role == Qt::ToolTipRole && section == Audio)
    return QStringLiteral("Atas com gravação");
  if (role != Qt::DisplayRole)
    return {};
  static const QString titulos[] = {QStringLiteral("Número"), QStringLiteral("Data"),
                                    QStringLiteral("Classificação"), QStringLiteral("Áudio"),
                                    QStringLiteral("Observações")};
  // A section outside the columns gets an empty title.
  return section >= 0 && section < Colunas ? titulos[section] : QString();
}

bool ModeloPesquisa::canFetchMore(const QModelIndex& parent) const {
  return !parent.isValid() && cursor_ && !cursor_->fim();
}

// Appends one page of kPagina rows after the existing ones; an empty page inserts nothing, and
// canFetchMore then turns false because the cursor has marked its end.
void ModeloPesquisa::fetchMore(const QModelIndex& parent) {
  if (!canFetchMore(parent))
    return;
  std::vector<LinhaAta> mais = cursor_->proximas(kPagina);
  if (mais.empty())
    return;
  const int primeira = static_cast<int>(linhas_.size());
  beginInsertRows({}, primeira, primeira + static_cast<int>(mais.size()) - 1);
  linhas_.insert(linhas_.end(), std::make_move_iterator(mais.begin()),
                 std::make_move_iterator(mais.end()));
  endInsertRows();
}

}  // namespace tavex
