#pragma once

#include <QString>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "audio/basesom.h"
#include "search/pesquisa.h"
#include "search/relatorio.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStandardItemModel;
class QStatusBar;
class QTableView;
class QThread;
class QToolButton;
class QWidget;

namespace tavex {

class Dataset;
class NullableDateEdit;

// Finds minutes records, plays the recording of the one selected, shows its segments, jumps to
// it in the main window and prints the list of records found. Opens empty: no criteria and no
// result.
class TfrmPesquisa : public TfrmBaseSom {
  Q_OBJECT
 public:
  explicit TfrmPesquisa(QWidget* parent = nullptr);
  ~TfrmPesquisa() override;

  // The main window's record table, which the double click positions (may stay null).
  Dataset* tblAtas = nullptr;

  void btnPesquisarClick();
  void btnImprimirClick();
  void btnSalvarPdfClick();
  void btnTocarClick();
  void btnPararClick();
  void btnVoltarClick();
  void btnAvancarClick();
  void grdDadosDblClick();
  // Plays a segment of the current record from its start to its end.
  void grdMarcacoesDblClick(const QModelIndex& indice);

  // The criteria as the boxes hold them; throws Error for a date box that holds no date.
  CriteriosPesquisa criterios() const;
  // The list of the current result under the criteria of the search that found it; runs the
  // search first when there is none. nullopt when the operator cancelled.
  std::optional<RelatorioAtas> preparaRelatorio();

  // The result list; `qryDados` is open after a search.
  ModeloPesquisa* qryDados = nullptr;
  QStandardItemModel* qryMarcacoes = nullptr;
  // The current row of the result, -1 for none.
  int linhaAtual() const;
  // The full count of the last search, once known.
  std::optional<qint64> contagem() const { return contagem_; }
  // Server connections counting right now (for tests).
  std::vector<qint64> conexoesContando() const {
    std::lock_guard trava(contagensAtivas_->mutex);
    std::vector<qint64> ids;
    for (const auto& [g, id] : contagensAtivas_->conexoes)
      ids.push_back(id);
    return ids;
  }

  QWidget* pnlTopo = nullptr;
  QLineEdit* edtNumero = nullptr;
  NullableDateEdit* edtData = nullptr;
  NullableDateEdit* edtAte = nullptr;
  QComboBox* cmbClassificacao = nullptr;
  QLineEdit* edtPalavraChave = nullptr;
  QPushButton* btnPesquisar = nullptr;
  QGroupBox* grpAudio = nullptr;
  QToolButton* btnVoltar = nullptr;
  QToolButton* btnTocar = nullptr;
  QToolButton* btnAvancar = nullptr;
  QToolButton* btnParar = nullptr;
  QProgressBar* barProgresso = nullptr;
  QPushButton* btnImprimir = nullptr;
  QPushButton* btnSalvarPdf = nullptr;
  QTableView* grdDados = nullptr;
  QLabel* lblMarcacoes = nullptr;
  QTableView* grdMarcacoes = nullptr;
  QStatusBar* bar = nullptr;
  QLabel* pnlContagem = nullptr;
  QLabel* pnlHora = nullptr;

 private:
  void FormCreate();
  void criaControles();
  void qryDadosAfterOpen();
  void qryDadosAfterScroll();
  void abreMarcacoes(std::optional<qint64> ataId);
  // The current record's recording, ready to play; nothing, after telling the operator why, when
  // it has none or its file is not there.
  std::optional<QString> arquivoParaTocar();
  // Plays `path` from `inicio` to `fim` seconds (nullopt: the file's end).
  void toca(const QString& path, int inicio, std::optional<int> fim);
  void contaEmSegundoPlano(const CriteriosPesquisa& criterios);
  void mostraContagem(quint64 geracao, qint64 registros);
  // The list prepared under a cancellable progress window.
  std::optional<RelatorioAtas> preparaComProgresso();

  // Stops on the server the counts under way (KILL QUERY of their connections).
  void cancelaContagens();

  std::optional<qint64> contagem_;
  // The criteria of the search that found the rows on screen, as the title block prints them.
  CabecalhoRelatorio criteriosDaPesquisa_;
  quint64 geracao_ = 0;  // of the search whose count is awaited
  std::vector<std::unique_ptr<QThread>> contagens_;
  // The server connections of the counts under way, by the search they count for; shared with
  // the count threads.
  struct ContagensAtivas {
    std::mutex mutex;
    std::map<quint64, qint64> conexoes;
    quint64 cancelada = 0;  // searches up to this one need no count any more
  };
  std::shared_ptr<ContagensAtivas> contagensAtivas_ = std::make_shared<ContagensAtivas>();
};

}  // namespace tavex
