#pragma once

#include <QDateTime>
#include <QSqlDatabase>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "search/pesquisa.h"

class QPagedPaintDevice;

namespace tavex {

// The title block of the printed list: the organisation and the criteria as the window showed
// them.
struct CabecalhoRelatorio {
  QString clienteNome;
  QString clienteFone;
  QString numero;
  QString data;
  QString classificacao;
  QString palavraChave;
  QDateTime emitido;
};

// One detail row, as printed.
struct LinhaRelatorio {
  QString numero;
  QString data;
  QString classificacao;
  QString observacao;
};

// Progress of long work: (done, total); returning false cancels it.
using ProgressoRelatorio = std::function<bool(qint64 feito, qint64 total)>;

// Every record a search finds, in its order, read page by page; nullopt when cancelled.
std::optional<std::vector<LinhaRelatorio>> linhasDoRelatorio(
    QSqlDatabase db, const CriteriosPesquisa& criterios, const ProgressoRelatorio& progresso = {});

// The list "Lista de Atas": A4 portrait, 10 mm margins, a title block on the first page, the
// column header on every page, one band per row (growing with its observations), the total after
// the last row and the page footer "Página: n/N". The pages are laid out before any is drawn, so
// every footer knows the number of pages.
class RelatorioAtas {
 public:
  RelatorioAtas(CabecalhoRelatorio cabecalho, std::vector<LinhaRelatorio> linhas);

  // Sets the page on `device`, lays the list out and draws it; the number of pages, or nullopt
  // when `progresso` cancelled.
  std::optional<int> imprime(QPagedPaintDevice& device, const ProgressoRelatorio& progresso = {});

  // Writes the list as a PDF file; the number of pages, or nullopt when cancelled (no file is
  // left then). Throws Error when the file cannot be written.
  std::optional<int> salvaPdf(const QString& path, const ProgressoRelatorio& progresso = {});

  const CabecalhoRelatorio& cabecalho() const { return cabecalho_; }
  const std::vector<LinhaRelatorio>& linhas() const { return linhas_; }

 private:
  CabecalhoRelatorio cabecalho_;
  std::vector<LinhaRelatorio> linhas_;
};

// The proposed file name of a saved list, for the moment `quando`.
QString nomePdfRelatorio(const QDateTime& quando);

}  // namespace tavex
