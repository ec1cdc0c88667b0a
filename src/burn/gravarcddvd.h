#pragma once

#include <QAbstractTableModel>
#include <QElapsedTimer>
#include <QList>
#include <QPair>
#include <functional>
#include <memory>

#include "audio/basesom.h"
#include "burn/discwriter.h"
#include "burn/gravacaolista.h"
#include "core/dialogs.h"

class QAction;
class QComboBox;
class QGroupBox;
class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QTableView;
class QToolButton;

namespace tavex {

// The record list of the burning window, held in memory: one row per minutes record, the tick
// in the first column. Rows cannot be added from the grid.
class AtasGravacaoModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  enum Column { Selecionado, Numero, Data, Classificacao, Obs, Tamanho, ColumnCount };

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

  // Busy burning, or waiting for a drive (its scan, its tray).
  bool ocupado() const { return fOcupado || fBurning || esperando_; }
  double tamanhoTotal() const { return fTamanhoTotal; }
  const burn::LogGravacao& logAtual() const { return fLog; }

  burn::DiscWriter burner;
  AtasGravacaoModel cdsAtas;

  QGroupBox* grpOpcoes = nullptr;
  QGroupBox* grpDisco = nullptr;
  QGroupBox* grpGravar = nullptr;
  QComboBox* cmbDrive = nullptr;
  QComboBox* cmbVelocidade = nullptr;
  QPushButton* btnCarregar = nullptr;
  QPushButton* btnEjetar = nullptr;
  QToolButton* btnGravarDisco = nullptr;
  QToolButton* btnGravarIso = nullptr;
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

 private:
  void FormCreate();
  void montaJanela();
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
  std::unique_ptr<Progress> progressoEspera_;
  QList<QPair<QWidget*, bool>> habilitadosAntesDaEspera_;
};

}  // namespace tavex
