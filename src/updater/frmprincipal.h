#pragma once

#include <QDialog>
#include <QPointer>
#include <functional>
#include <optional>

#include "common/vendorsettings.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace tavex::updater {

class Tdownload;

// The updater's one window. Nothing happens until "Atualizar" is clicked.
class TfrmPrincipal : public QDialog {
  Q_OBJECT
 public:
  // `fornecedor` empty: updates are not configured here, and the window says so.
  TfrmPrincipal(const std::optional<VendorSettings>& fornecedor, const QString& pastaPrograma,
                QWidget* parent = nullptr);
  ~TfrmPrincipal() override;

  void btnAtualizarClick();
  void btnfecharClick();

  // Window updates; the run calls them on this window's thread.
  void status(const QString& msg, int parcial);
  void versao(const QString& fversao);
  void downloadcontrols(bool visivel);
  void desabilitabotao();
  void habilitabotao(const QString& caption);
  void Ativabotaofechar();
  void fechar();
  void inicioDownload(qint64 tamanho);
  void progressoDownload(qint64 bytes);
  void fimDownload(const QString& fversao);

  // The two kinds of message box; tests answer them.
  std::function<bool(const QString& titulo, const QString& texto, bool padraoNao)> pergunta;
  std::function<void(const QString& titulo, const QString& texto)> informa;
  // Called with each run before it starts (tests shorten its waits).
  std::function<void(Tdownload&)> configuraExecucao;

  QString pastaTemporaria;

  QLabel* lblversao = nullptr;
  QProgressBar* prgDownload = nullptr;
  QLabel* lblStatus = nullptr;
  QProgressBar* prgGeral = nullptr;
  QPushButton* btnAtualizar = nullptr;
  QPushButton* btnfechar = nullptr;

  bool fechada() const { return fechada_; }
  bool executando() const { return !execucao_.isNull(); }

 signals:
  // Every status shown, for whoever follows the run.
  void statusMostrado(const QString& msg, int parcial);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  std::optional<VendorSettings> fornecedor_;
  QString pasta_;
  QPointer<Tdownload> execucao_;
  bool fechada_ = false;
};

}  // namespace tavex::updater
