/*
 * Builds the updater's fixed-size window and serves one run at a time. Clicking "Atualizar"
 * creates a Tdownload with the vendor's FTP settings, lets configuraExecucao adjust it, and starts
 * it. The run then calls the public update methods (status, versao, inicioDownload and the rest)
 * and asks through the pergunta and informa members, which tests may replace. closeEvent marks the
 * window closed, and from then on the run shows and asks nothing more.
 */
#include "updater/frmprincipal.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>

#include "updater/download.h"

namespace tavex::updater {

TfrmPrincipal::TfrmPrincipal(const std::optional<VendorSettings>& fornecedor,
                             const QString& pastaPrograma, QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      pastaTemporaria(QDir::tempPath()),
      fornecedor_(fornecedor),
      pasta_(pastaPrograma) {
  setWindowTitle(QStringLiteral("TavexUpdate®"));
  setFixedSize(434, 128);
  QFont f;
  f.setFamilies(
      {QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans"), QStringLiteral("Liberation Sans")});
  f.setPixelSize(11);
  setFont(f);

  lblversao = new QLabel(this);
  lblversao->setGeometry(24, 8, 377, 17);
  lblversao->hide();
  prgDownload = new QProgressBar(this);
  prgDownload->setGeometry(24, 27, 377, 17);
  // inicioDownload replaces this range with the reported size.
  prgDownload->setRange(0, 5000000);
  prgDownload->setValue(0);
  prgDownload->setTextVisible(false);
  prgDownload->hide();
  lblStatus = new QLabel(this);
  lblStatus->setGeometry(27, 50, 380, 17);
  prgGeral = new QProgressBar(this);
  prgGeral->setGeometry(24, 69, 377, 17);
  // Takes the parcial value that status receives.
  prgGeral->setRange(0, 100);
  prgGeral->setValue(0);
  prgGeral->setTextVisible(false);
  btnAtualizar = new QPushButton(style()->standardIcon(QStyle::SP_BrowserReload),
                                 QStringLiteral("   Atualizar"), this);
  btnAtualizar->setGeometry(136, 92, 153, 22);
  btnAtualizar->setFlat(true);
  btnfechar = new QPushButton(style()->standardIcon(QStyle::SP_DialogCloseButton),
                              QStringLiteral("   Fechar     "), this);
  // Same place as btnAtualizar; Ativabotaofechar hides one and shows the other, so only one is
  // visible at a time.
  btnfechar->setGeometry(136, 92, 169, 22);
  btnfechar->setFlat(true);
  btnfechar->hide();
  for (QPushButton* b : {btnAtualizar, btnfechar})
    b->setStyleSheet(
        QStringLiteral("QPushButton { border: 1px solid #8aa4c0; border-radius: 3px; "
                       "background: #eef3f9; } QPushButton:hover { background: #dde8f4; }"
                       " QPushButton:disabled { color: #8a96a3; }"));

  // padraoNao selects a Question icon with No as the default button; otherwise a Warning icon with
  // Yes as the default. Only a Yes answer returns true.
  pergunta = [this](const QString& titulo, const QString& texto, bool padraoNao) {
    QMessageBox box(padraoNao ? QMessageBox::Question : QMessageBox::Warning, titulo, texto,
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setDefaultButton(padraoNao ? QMessageBox::No : QMessageBox::Yes);
    return box.exec() == QMessageBox::Yes;
  };
  informa = [this](const QString& titulo, const QString& texto) {
    QMessageBox::information(this, titulo, texto);
  };

  connect(btnAtualizar, &QPushButton::clicked, this, &TfrmPrincipal::btnAtualizarClick);
  connect(btnfechar, &QPushButton::clicked, this, &TfrmPrincipal::btnfecharClick);

  // The button starts disabled here, and btnAtualizarClick repeats the check, so a direct call
  // does nothing either.
  if (!fornecedor_ || !fornecedor_->updatesConfigured()) {
    lblStatus->setText(QStringLiteral("As atualizações não estão configuradas neste computador."));
    btnAtualizar->setEnabled(false);
  }
}

TfrmPrincipal::~TfrmPrincipal() = default;

void TfrmPrincipal::btnAtualizarClick() {
  // execucao_ is a QPointer. Tdownload calls deleteLater when its thread finishes, which clears
  // the pointer, so a second run can start only after the first is gone.
  if (!fornecedor_ || !fornecedor_->updatesConfigured() || execucao_)
    return;
  const VendorSettings& f = *fornecedor_;
  execucao_ = new Tdownload(f.ftpHost, f.ftpPort, f.ftpUser, f.ftpPassword,
                            QStringLiteral("TavexSound"), pastaTemporaria, pasta_, f, this);
  // Called before start, so the run's settings change before its thread reads them.
  if (configuraExecucao)
    configuraExecucao(*execucao_);
  execucao_->start();
}

void TfrmPrincipal::btnfecharClick() {
  close();
}

void TfrmPrincipal::status(const QString& msg, int parcial) {
  lblStatus->setText(msg);
  prgGeral->setValue(parcial);
  emit statusMostrado(msg, parcial);
}

void TfrmPrincipal::versao(const QString& fversao) {
  lblversao->setText(QStringLiteral("Baixando: TavexSound ") + fversao);
  downloadcontrols(true);
}

void TfrmPrincipal::downloadcontrols(bool visivel) {
  lblversao->setVisible(visivel);
  prgDownload->setVisible(visivel);
}

void TfrmPrincipal::desabilitabotao() {
  btnAtualizar->setEnabled(false);
}

void TfrmPrincipal::habilitabotao(const QString& caption) {
  btnAtualizar->setText(caption);
  btnAtualizar->setEnabled(true);
}

void TfrmPrincipal::Ativabotaofechar() {
  btnAtualizar->hide();
  btnfechar->show();
}

void TfrmPrincipal::fechar() {
  close();
}

void TfrmPrincipal::inicioDownload(qint64 tamanho) {
  // QProgressBar takes an int. A 3221225472-byte file gives a maximum of 2147483647.
  prgDownload->setRange(0, int(std::min<qint64>(tamanho, INT_MAX)));
  prgDownload->setValue(0);
}

void TfrmPrincipal::progressoDownload(qint64 bytes) {
  // Bytes beyond the maximum leave the bar full instead of setting a value outside its range.
  prgDownload->setValue(int(std::min<qint64>(bytes, prgDownload->maximum())));
}

void TfrmPrincipal::fimDownload(const QString& fversao) {
  lblversao->setText(QStringLiteral("Download:  TavexSound-") + fversao +
                     QStringLiteral("  Concluído!"));
}

void TfrmPrincipal::keyPressEvent(QKeyEvent* event) {
  // FormKeyDown: Esc closes the window, and with it the program.
  if (event->key() == Qt::Key_Escape) {
    // main sets WA_QuitOnClose, so closing this window ends the updater.
    close();
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

void TfrmPrincipal::closeEvent(QCloseEvent* event) {
  // Set before the base handler runs, so calls queued by the run check fechada() and skip showing
  // or asking.
  fechada_ = true;
  QDialog::closeEvent(event);
}

}  // namespace tavex::updater
