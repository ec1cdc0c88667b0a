#pragma once

#include <QPointer>
#include <QWidget>

#include "core/formbase.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTimer;
class QToolButton;

namespace tavex {

class TThreadBackup;

// A waiting bar: a gradient 75 pixels wide moving across, a step every 10 ms.
class TBarraEspera : public QWidget {
  Q_OBJECT
 public:
  explicit TBarraEspera(QWidget* parent = nullptr);
  void inicia();
  void para();
  QSize sizeHint() const override { return {200, 16}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QTimer* timer_;
  int posicao_ = 0;
};

// The backup window: a backup into a zip archive in the background, and the restore of the
// database from such an archive.
class TfrmBackup : public TfrmBase {
  Q_OBJECT
 public:
  explicit TfrmBackup(QWidget* parent = nullptr);
  ~TfrmBackup() override;

  void btnBackupClick();
  void criarBackup();
  void habilitaControles();
  void btnSelecioneArquivoClick();
  void btnIniciarRestauracaoClick();

  bool backupEmAndamento() const { return !job_.isNull(); }
  // A restore ran: the shared connection was closed and opened again.
  bool restaurou() const { return restaurou_; }

  void reject() override;

  QGroupBox* grpBackup = nullptr;
  QLineEdit* edtBackup = nullptr;
  QGroupBox* grpConteudo = nullptr;
  QCheckBox* chkEstrutura = nullptr;
  QCheckBox* chkDados = nullptr;
  QCheckBox* chkAnexos = nullptr;
  QGroupBox* grpDividir = nullptr;
  QRadioButton* rbtNao = nullptr;
  QRadioButton* rbtCD = nullptr;
  QRadioButton* rbtDVD = nullptr;
  TBarraEspera* pbr = nullptr;
  QLabel* lblProgresso = nullptr;
  QPushButton* btnBackup = nullptr;
  QGroupBox* grpRestaurar = nullptr;
  QLineEdit* edtRestaurar = nullptr;
  QToolButton* btnSelecioneArquivo = nullptr;
  QPushButton* btnIniciarRestauracao = nullptr;

 signals:
  // The job handed back (after its messages were closed).
  void backupTerminado(bool sucesso);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void FormCreate();
  bool podeFechar();

  QPointer<TThreadBackup> job_;
  bool restaurou_ = false;
  bool restaurando_ = false;  // a restore runs on its worker thread
};

}  // namespace tavex
