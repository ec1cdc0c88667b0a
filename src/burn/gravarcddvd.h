#pragma once

#include <QAbstractTableModel>
#include <QElapsedTimer>
#include <QList>
#include <QPair>
#include <QSortFilterProxyModel>
#include <functional>
#include <memory>

#include "audio/basesom.h"
#include "burn/discwriter.h"
#include "burn/gravacaolista.h"
#include "core/dialogs.h"

class QAction;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QTableView;
class QTemporaryDir;
class QToolButton;

namespace tavex {

// The record list of the burning window, held in memory: one row per minutes record, the tick
// in the first column. Rows cannot be added from the grid.
class AtasGravacaoModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  enum Column { Selecionado, Numero, Data, Classificacao, Obs, Tamanho, ColumnCount };
  // The value a column sorts by (a date as a date, a size as bytes, no recording first).
  static constexpr int SortRole = Qt::UserRole + 1;

  using QAbstractTableModel::QAbstractTableModel;
  void setAtas(QList<burn::AtaParaGravar> atas);
  const QList<burn::AtaParaGravar>& atas() const { return atas_; }

  // Changes one tick; the change handler sees every change that happened.
  void setSelecionado(int row, bool selecionado);
  std::function<void(int row)> onSelecionadoChange;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  QList<burn::AtaParaGravar> atas_;
};

// The grid's view of the record list: sorted by a header click, and narrowed to the records
// with a recording when asked.
class AtasGravacaoFiltro : public QSortFilterProxyModel {
  Q_OBJECT
 public:
  using QSortFilterProxyModel::QSortFilterProxyModel;
  void setSomenteComGravacao(bool somente);
  bool somenteComGravacao() const { return somenteComGravacao_; }

 protected:
  bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
  bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

 private:
  bool somenteComGravacao_ = false;
};

// Writes the audio files of chosen minutes records to a CD or DVD, or into an ISO image, and
// reads every file back afterwards. Opened modally by the main window with its current record
// ticked.
class TfrmGravarCdDvd : public TfrmBaseSom {
  Q_OBJECT
 public:
  explicit TfrmGravarCdDvd(QWidget* parent = nullptr);
  ~TfrmGravarCdDvd() override;

  // Ticks the record `pId` when it is listed and not yet ticked.
  void check(qint64 pId);

  void cmbDriveChange();
  void cmbVelocidadeChange();
  void btnCarregarClick();
  void btnEjetarClick();
  void btnGravarDiscoClick();
  void btnGravarIsoClick();
  void btnAbortarClick();
  void burnerProcess(float Percent, float DeviceBuffer, float Cache, double BytesWritten,
                     double ImageSize);
  void burnerBurnDone(const QString& error);
  void grdDadosCellClick(const QModelIndex& index);
  void SelecionarTodos1Click();
  void InverterSeleo1Click();
  void Desmarcartodos1Click();

  // Appends a log line; with pShowMessage also shows `s` to the operator.
  void log(const QString& s, bool pShowMessage);
  // Appends a log line and shows `s` as an error.
  void logErro(const QString& s);

  // No drive was found: the lists give way to a sentence and only the image is offered.
  bool semUnidade() const { return semUnidade_; }

  // Busy burning, or waiting for a drive (its scan, its tray).
  bool ocupado() const { return fOcupado || fBurning || esperando_; }
  double tamanhoTotal() const { return fTamanhoTotal; }
  const burn::LogGravacao& logAtual() const { return fLog; }

  burn::DiscWriter burner;
  AtasGravacaoModel cdsAtas;
  AtasGravacaoFiltro* filtro = nullptr;

  QGroupBox* grpOpcoes = nullptr;
  QGroupBox* grpDisco = nullptr;
  QGroupBox* grpGravar = nullptr;
  QLabel* lblDrive = nullptr;
  QComboBox* cmbDrive = nullptr;
  QLabel* lblVelocidade = nullptr;
  QComboBox* cmbVelocidade = nullptr;
  QLabel* lblSemUnidade = nullptr;
  QPushButton* btnCarregar = nullptr;
  QPushButton* btnEjetar = nullptr;
  QToolButton* btnGravarDisco = nullptr;
  QToolButton* btnGravarIso = nullptr;
  QCheckBox* chkSomenteComGravacao = nullptr;
  QLabel* lblAviso = nullptr;
  QTableView* grdDados = nullptr;
  QMenu* popGrid = nullptr;
  QAction* SelecionarTodos1 = nullptr;
  QAction* InverterSeleo1 = nullptr;
  QAction* Desmarcartodos1 = nullptr;
  QProgressBar* barProgresso = nullptr;
  QLabel* lblTempoPassado = nullptr;
  QLabel* lblTamanho = nullptr;
  QPushButton* btnAbortar = nullptr;
  QProgressBar* barBuffer = nullptr;

 public slots:
  void reject() override;

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void FormCreate();
  void montaJanela();
  // The list's row of an index of the grid (or of the list itself); -1 for none.
  int linhaDaLista(const QModelIndex& index) const;
  // The list's rows the grid shows, in its order.
  QList<int> linhasVisiveis() const;
  void mostraSemUnidade();
  void atualizaBotoesDeUnidade();
  // Writes the disc's index for the files going on it and adds it to the project.
  void adicionaIndice(const QList<const burn::AtaParaGravar*>& atas);
  void cdsAtasselecionadoChange(int row);
  void setTamanhoTotal(double total);
  void adicionarArquivosAoCD();
  void gravarDisco();
  void burnerVerifyProcess(float percent);
  // A wait for the drives: a progress box while it lasts, the controls held meanwhile.
  void burnerWaitBegin(const QString& what);
  void burnerWaitProcess(const QString& what, qint64 elapsedMs);
  void burnerWaitEnd();
  void burnerVerifyDone(const burn::VerifyReport& report);
  // The end of an attempt that started: eject, empty project, idle, log saved.
  void encerraGravacao(bool sucesso);
  void setControlesGravando(bool gravando);
  void salvaLog();
  void voltaAoDrive();

  burn::LogGravacao fLog;
  bool fOcupado = false;
  bool fBurning = false;
  QElapsedTimer fInicioGravacao;
  double fTamanhoTotal = 0;
  bool cursorOcupado_ = false;
  bool verificando_ = false;
  // The image writer stays the burn device until the image is written and read back.
  bool voltarAoDrive_ = false;
  QList<burn::VerifyItem> gravados_;
  // The ticked records the last attempt leaves out, for its confirmation.
  QString deFora_;
  bool esperando_ = false;
  bool semUnidade_ = false;
  // The index files, read by the kit until the burn ends.
  std::unique_ptr<QTemporaryDir> indice_;
  std::unique_ptr<Progress> progressoEspera_;
  QList<QPair<QWidget*, bool>> habilitadosAntesDaEspera_;
};

}  // namespace tavex
