#include "search/pesquisa.h"

#include <QLocale>
#include <QSqlQuery>
#include <QSqlRecord>

#include "core/database.h"
#include "core/errors.h"

namespace tavex {

namespace {

const QString kCrLf = QStringLiteral("\r\n");
const QString kOrdem = QStringLiteral(" order by a.data, a.numero ");

void bindTodos(QSqlQuery& query, const SqlPesquisa& sql) {
  for (const auto& [nome, valor] : sql.parametros)
    query.bindValue(nome, valor);
}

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
  if (c.data.isValid()) {
    sql.texto += QStringLiteral(" and a.data = :data ") + kCrLf;
    sql.parametros.emplace_back(QStringLiteral(":data"), QDateTime(c.data, QTime(0, 0)));
  }
  if (c.classificacaoIndice > 0) {
    sql.texto += QStringLiteral(" and a.classificacao = :class ") + kCrLf;
    sql.parametros.emplace_back(QStringLiteral(":class"), c.classificacao);
  }
  if (!c.palavraChave.isEmpty()) {
    sql.texto += QStringLiteral(" and a.observacao like :obs ") + kCrLf;
    sql.parametros.emplace_back(QStringLiteral(":obs"),
                                QStringLiteral("%") + c.palavraChave + QStringLiteral("%"));
  }
  sql.texto += kOrdem + kCrLf;
  return sql;
}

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
  semOrdem_ = sql_.texto.left(sql_.texto.size() - kOrdem.size() - kCrLf.size());
}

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
  texto += QStringLiteral(" order by a.data, a.numero, a.ata_id limit %1 \r\n").arg(quantas);
  QSqlQuery q(db_);
  q.setForwardOnly(true);
  prepareOrThrow(q, texto);
  bindTodos(q, sql_);
  if (ultima_) {
    if (ultima_->data.isValid())
      q.bindValue(QStringLiteral(":k_data"), ultima_->data);
    q.bindValue(QStringLiteral(":k_numero"), ultima_->numero);
    q.bindValue(QStringLiteral(":k_id"), ultima_->ataId);
  }
  execOrThrow(q);
  linhas.reserve(static_cast<size_t>(quantas));
  while (q.next())
    linhas.push_back(leLinha(q));
  if (static_cast<int>(linhas.size()) < quantas)
    fim_ = true;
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
  prepareOrThrow(q, QStringLiteral("select count(*) \r\n") + sql.texto.mid(inicio, ordem - inicio));
  bindTodos(q, sql);
  execOrThrow(q);
  return q.next() ? q.value(0).toLongLong() : 0;
}

QString textoData(const QDate& data) {
  return data.isValid() ? QLocale().toString(data, QLocale::ShortFormat) : QString();
}

// ---- grid ----

ModeloPesquisa::ModeloPesquisa(QObject* parent) : QAbstractTableModel(parent) {}

void ModeloPesquisa::abre(QSqlDatabase db, const CriteriosPesquisa& criterios, int primeiraPagina) {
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
  return parent.isValid() ? 0 : 4;
}

QVariant ModeloPesquisa::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount())
    return {};
  const LinhaAta& l = linhas_[static_cast<size_t>(index.row())];
  if (role == Qt::DisplayRole) {
    switch (index.column()) {
      case 0:
        return l.numero;
      case 1:
        return textoData(l.data);
      case 2:
        return l.classificacao;
      case 3: {
        // One line in the grid; the whole text in its tip and on paper.
        QString texto = l.observacao;
        texto.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
        texto.replace(QLatin1Char('\n'), QLatin1Char(' '));
        return texto;
      }
    }
  } else if (role == Qt::ToolTipRole && index.column() == 3 && !l.observacao.isEmpty()) {
    return l.observacao;
  }
  return {};
}

QVariant ModeloPesquisa::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole || orientation != Qt::Horizontal)
    return {};
  static const QString titulos[] = {QStringLiteral("Número"), QStringLiteral("Data"),
                                    QStringLiteral("Classificação"), QStringLiteral("Observações")};
  return section >= 0 && section < 4 ? titulos[section] : QString();
}

bool ModeloPesquisa::canFetchMore(const QModelIndex& parent) const {
  return !parent.isValid() && cursor_ && !cursor_->fim();
}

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
