#pragma once

#include <QAbstractTableModel>
#include <QDate>
#include <QDateTime>
#include <QIcon>
#include <QSqlDatabase>
#include <QString>
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/latin1.h"

namespace tavex {

// What the operator typed in the search window, as typed.
struct CriteriosPesquisa {
  QString numero;
  QDate data;                   // the first day; invalid: no lower bound
  QDate ate;                    // the last day; invalid: the day of `data` alone
  int classificacaoIndice = 0;  // 0 is the empty item
  QString classificacao;
  QString palavraChave;
};

// A day, a month or a year typed in a date criterion: "12/03/2025" (and the short forms of the
// date box: "12/3/25", "120325"), "03/2025" or "3/2025", "2025".
struct PeriodoDigitado {
  QDate primeiro;
  QDate ultimo;
  QString texto;  // as the list prints it: "12/03/2025", "03/2025", "2025"
  bool vazio() const { return !primeiro.isValid(); }
};
// nullopt for text that is none of these; an empty period for blank text.
std::optional<PeriodoDigitado> periodoDigitado(const QString& texto);

// The dates of a search from the texts of "Data" and "Até": "Data" alone finds its day, month or
// year; with "Até", everything from the first day of "Data" (or from the start, when empty) to
// the last day of "Até". Throws Error with a Portuguese message naming the box at fault.
struct DatasPesquisa {
  QDate data;
  QDate ate;
  QString texto;  // the period as the printed list shows it
};
DatasPesquisa datasPesquisa(const QString& data, const QString& ate);

// A statement and the values of the parameters its text names.
struct SqlPesquisa {
  QString texto;
  std::vector<std::pair<QString, QVariant>> parametros;
};

// The search's statement, line by line (CR LF, spaces kept), every value bound.
SqlPesquisa montaSqlPesquisa(const CriteriosPesquisa& criterios);

// The first status panel for a count of rows.
QString textoContagem(qint64 registros);
// The second status panel for the moment of a search.
QString textoHoraConsulta(const QDateTime& quando);

// Throws Error with a Portuguese message when a criterion holds such a character (the server
// would refuse the comparison with an error of its own).
void validaCriterios(const CriteriosPesquisa& criterios);

// One record found.
struct LinhaAta {
  qint64 ataId = 0;
  QString numero;
  QDate data;
  QString classificacao;
  QString observacao;
  QString nomeArquivo;
  bool temGravacao() const { return !nomeArquivo.trimmed().isEmpty(); }
};

// Reads the records found a page at a time, in the search's order with ata_id as the last
// tie-break: each page starts after the last row read (by key), so no page costs more than the
// first and nothing is held but what was asked for.
class CursorPesquisa {
 public:
  CursorPesquisa(QSqlDatabase db, CriteriosPesquisa criterios);
  // Up to `quantas` rows after the last row read; fewer at the end.
  std::vector<LinhaAta> proximas(int quantas);
  bool fim() const { return fim_; }

 private:
  QSqlDatabase db_;
  SqlPesquisa sql_;
  QString semOrdem_;  // the statement up to its order clause
  bool fim_ = false;
  std::optional<LinhaAta> ultima_;
};

// How many records the criteria find.
qint64 contaRegistros(QSqlDatabase db, const CriteriosPesquisa& criterios);

// The result grid: the rows read so far, more read as the view scrolls towards the end.
class ModeloPesquisa : public QAbstractTableModel {
  Q_OBJECT
 public:
  explicit ModeloPesquisa(QObject* parent = nullptr);

  // Starts a new result: reads its first page. Throws what the server throws (and then holds no
  // result).
  void abre(QSqlDatabase db, const CriteriosPesquisa& criterios, int primeiraPagina = 100);
  void fecha();
  bool aberto() const { return cursor_ != nullptr; }
  // Every row is held (the count of rows is then known).
  bool completo() const { return !cursor_ || cursor_->fim(); }
  const CriteriosPesquisa& criterios() const { return criterios_; }

  const LinhaAta& linha(int row) const { return linhas_[static_cast<size_t>(row)]; }
  int linhasLidas() const { return static_cast<int>(linhas_.size()); }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  bool canFetchMore(const QModelIndex& parent) const override;
  void fetchMore(const QModelIndex& parent) override;

  enum Coluna { Numero, Data, Classificacao, Audio, Observacao, Colunas };
  // Whether the row's record has a recording (a bool, in every column).
  static constexpr int TemGravacaoRole = Qt::UserRole + 1;
  // The picture of the recording column beside a record that has one.
  void setIconeGravacao(const QIcon& icone) { iconeGravacao_ = icone; }

  static constexpr int kPagina = 500;

 private:
  std::unique_ptr<CursorPesquisa> cursor_;
  CriteriosPesquisa criterios_;
  std::vector<LinhaAta> linhas_;
  QIcon iconeGravacao_;
};

// The list's date as the system shows dates.
QString textoData(const QDate& data);

}  // namespace tavex
