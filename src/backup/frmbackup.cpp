/*
 * The manual backup and restore window, plus a small animated busy bar. TfrmBackup fills its
 * options from the stored backup settings. It starts a TThreadBackup that frees itself when its
 * thread finishes, and shows the job's progress and messages through queued connections. job_
 * tracks the running job so the window refuses to close meanwhile. A restore instead runs
 * Restauracao on a short-lived thread while the click handler waits in a local event loop.
 * Progress and confirmations are passed back to the GUI thread through a local context object.
 * restaurando_ and restaurou_ record whether a restore is under way and whether one may have
 * changed the database.
 */
#include "backup/frmbackup.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <memory>

#include "backup/agenda.h"
#include "backup/backupsaida.h"
#include "backup/execucaobackup.h"
#include "backup/restauracao.h"
#include "backup/threadbackup.h"
#include "common/cfgini.h"
#include "common/programfolder.h"
#include "core/cliente.h"
#include "core/dados.h"
#include "core/dialogs.h"
#include "core/errors.h"
#include "core/helpers.h"
#include "core/usuario.h"

namespace tavex {

TBarraEspera::TBarraEspera(QWidget* parent) : QWidget(parent), timer_(new QTimer(this)) {
  timer_->setInterval(10);
  connect(timer_, &QTimer::timeout, this, [this] {
    // Each 10 ms tick moves the band 2 px. Wrapping at width + 75 lets the 75 px band slide fully
    // off the right edge, and it restarts fully hidden at x = -75. With a width of 300, posicao_
    // cycles from 0 to 374.
    posicao_ = (posicao_ + 2) % (width() + 75);
    update();
  });
  setMinimumHeight(16);
}

void TBarraEspera::inicia() {
  posicao_ = 0;
  timer_->start();
}

void TBarraEspera::para() {
  timer_->stop();
}

void TBarraEspera::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // The one-pixel shrink lets drawRect's border fit inside the widget.
  const QRect r = rect().adjusted(0, 0, -1, -1);
  p.fillRect(r, palette().base());
  const int x = posicao_ - 75;
  QLinearGradient g(x, 0, x + 75, 0);
  const QColor cor = palette().highlight().color();
  QColor transparente = cor;
  transparente.setAlpha(0);
  g.setColorAt(0, transparente);
  g.setColorAt(0.5, cor);
  g.setColorAt(1, transparente);
  // Clipping to the frame keeps the band's ends from painting outside the border.
  p.fillRect(QRect(x, 1, 75, height() - 2).intersected(r), g);
  p.setPen(palette().mid().color());
  p.drawRect(r);
}

TfrmBackup::TfrmBackup(QWidget* parent) : TfrmBase(parent) {
  setWindowTitle(QStringLiteral("Backup"));

  grpBackup = new QGroupBox(QStringLiteral("  Local onde o arquivo de backup será salvo   "));
  edtBackup = new QLineEdit;
  (new QVBoxLayout(grpBackup))->addWidget(edtBackup);

  grpConteudo = new QGroupBox(QStringLiteral("  O que salvar  "));
  chkEstrutura = new QCheckBox(QStringLiteral("Estrutura do banco de Dados"));
  chkDados = new QCheckBox(QStringLiteral("Registros do banco de Dados"));
  chkAnexos = new QCheckBox(QStringLiteral("Arquivos de Audio"));
  auto* conteudo = new QVBoxLayout(grpConteudo);
  for (QWidget* w : {chkEstrutura, chkDados, chkAnexos})
    conteudo->addWidget(w);

  grpDividir = new QGroupBox(QStringLiteral("  Divisão de arquivos  "));
  rbtNao = new QRadioButton(QStringLiteral("Não Dividir"));
  rbtCD = new QRadioButton(QStringLiteral("Dividir em 650Mb - CD"));
  rbtDVD = new QRadioButton(QStringLiteral("Dividir em 4.3Gb - DVD"));
  rbtNao->setChecked(true);
  auto* dividir = new QVBoxLayout(grpDividir);
  for (QWidget* w : {rbtNao, rbtCD, rbtDVD})
    dividir->addWidget(w);

  pbr = new TBarraEspera;
  pbr->hide();
  lblProgresso = new QLabel;
  lblProgresso->hide();
  btnBackup = new QPushButton(QStringLiteral("Iniciar Backup"));
  connect(btnBackup, &QPushButton::clicked, this, &TfrmBackup::btnBackupClick);

  grpRestaurar = new QGroupBox(QStringLiteral(" Restaurar cópia de segurança anterior "));
  edtRestaurar = new QLineEdit;
  btnSelecioneArquivo = new QToolButton;
  btnSelecioneArquivo->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
  btnSelecioneArquivo->setToolTip(QStringLiteral("Selecione a cópia de segurança anterior"));
  connect(btnSelecioneArquivo, &QToolButton::clicked, this, &TfrmBackup::btnSelecioneArquivoClick);
  btnIniciarRestauracao = new QPushButton(QStringLiteral("Restaurar banco de dados"));
  connect(btnIniciarRestauracao, &QPushButton::clicked, this,
          &TfrmBackup::btnIniciarRestauracaoClick);
  auto* restaurar = new QGridLayout(grpRestaurar);
  restaurar->addWidget(new QLabel(QStringLiteral("Selecione o arquivo")), 0, 0, 1, 2);
  restaurar->addWidget(edtRestaurar, 1, 0);
  restaurar->addWidget(btnSelecioneArquivo, 1, 1);
  restaurar->addWidget(btnIniciarRestauracao, 1, 2);
  restaurar->setColumnStretch(0, 1);

  auto* meio = new QHBoxLayout;
  meio->addWidget(grpConteudo, 1);
  meio->addWidget(grpDividir, 1);
  auto* acao = new QHBoxLayout;
  auto* andamento = new QVBoxLayout;
  andamento->addWidget(pbr);
  andamento->addWidget(lblProgresso);
  acao->addLayout(andamento, 1);
  acao->addWidget(btnBackup);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(grpBackup);
  layout->addLayout(meio);
  layout->addLayout(acao);
  layout->addStretch();
  layout->addWidget(grpRestaurar);

  FormCreate();
  // The size is fixed at the layout's preferred size, but never smaller than 494 by 340.
  setFixedSize(sizeHint().expandedTo(QSize(494, 340)));
}

TfrmBackup::~TfrmBackup() {
  // A job still running goes on without its window and frees itself.
  if (job_)
    disconnect(job_, nullptr, this, nullptr);
}

void TfrmBackup::FormCreate() {
  const QString pasta = backupFolder();
  try {
    // A failure to create the folder is ignored here, so the window still opens.
    criaPastaPrivada(pasta);
  } catch (const ErroBackup&) {
    // The job names the folder when it cannot create it.
  }
  const ConfiguracaoBackup c = leConfiguracaoBackup(dmDados->con);
  chkEstrutura->setChecked(c.estrutura);
  chkDados->setChecked(c.dados);
  chkAnexos->setChecked(c.audio);
  // The ".zip" ending differs from the "-auto.zip" that the backup at exit uses.
  edtBackup->setText(caminhoArquivoBackup(programFolder(), c, usuario.Nome, agoraBackup(),
                                          QStringLiteral(".zip")));
}

void TfrmBackup::btnBackupClick() {
  criarBackup();
}

void TfrmBackup::criarBackup() {
  // The override cursor set here is undone only in habilitaControles. Each start must reach
  // terminou, or the cursor stays busy.
  QApplication::setOverrideCursor(Qt::BusyCursor);
  for (QWidget* w : {static_cast<QWidget*>(btnBackup), static_cast<QWidget*>(edtBackup),
                     static_cast<QWidget*>(grpConteudo), static_cast<QWidget*>(grpDividir)})
    w->setEnabled(false);
  pbr->show();
  pbr->inicia();
  lblProgresso->setText(QStringLiteral("Copiando o banco de dados..."));
  lblProgresso->show();

  // The job has no parent. It is freed by the deleteLater on finished, even when the window is
  // already gone.
  auto* job = new TThreadBackup(false, chkEstrutura->isChecked(), chkDados->isChecked(),
                                chkAnexos->isChecked(), edtBackup->text(),
                                withTrailingSeparator(programFolder()), pastaSom(), dmDados->con,
                                readBackupPassword(cfgIniPath()));
  job_ = job;
  // The job waits until each message is closed, as its own box would make it.
  mostraMensagensDoBackup(job, this);
  // A total of zero or less means the size is not known yet, so only the bytes copied so far are
  // shown.
  connect(job, &TThreadBackup::progressoBytes, this, [this](qint64 feito, qint64 total) {
    lblProgresso->setText(
        total > 0
            ? QStringLiteral("Gravando: %1 de %2").arg(tamanhoLegivel(feito), tamanhoLegivel(total))
            : QStringLiteral("Copiando o banco de dados: %1").arg(tamanhoLegivel(feito)));
  });
  connect(job, &TThreadBackup::terminou, this, [this](bool sucesso) {
    habilitaControles();
    emit backupTerminado(sucesso);
  });
  // The job object belongs to the thread that created it, so deleteLater frees it there after run
  // has returned.
  connect(job, &QThread::finished, job, &QObject::deleteLater);
  job->start(QThread::LowPriority);
}

void TfrmBackup::habilitaControles() {
  for (QWidget* w : {static_cast<QWidget*>(btnBackup), static_cast<QWidget*>(edtBackup),
                     static_cast<QWidget*>(grpConteudo), static_cast<QWidget*>(grpDividir)})
    w->setEnabled(true);
  pbr->para();
  pbr->hide();
  lblProgresso->hide();
  QApplication::restoreOverrideCursor();
  job_.clear();
}

void TfrmBackup::btnSelecioneArquivoClick() {
  FileRequest pedido;
  pedido.caption = QStringLiteral("Selecione a cópia de segurança anterior");
  // The file dialog opens in the folder of the current backup path.
  pedido.folder = QFileInfo(edtBackup->text()).absolutePath();
  pedido.filter = QStringLiteral("Arquivos de cópia de segurança|*.zip");
  const QString escolhido = dialogs().openFile(pedido);
  if (!escolhido.isEmpty() && QFileInfo::exists(escolhido))
    edtRestaurar->setText(QFileInfo(escolhido).absoluteFilePath());
}

void TfrmBackup::btnIniciarRestauracaoClick() {
  using namespace textos_restauracao;
  const QString arquivo = edtRestaurar->text().trimmed();
  if (arquivo.isEmpty()) {
    dialogs().warn(QStringLiteral("Selecione o arquivo da cópia de segurança a restaurar."));
    return;
  }
  WaitCursor cursor;
  // Disabling the whole window keeps the user from starting anything else while the local loop
  // below runs.
  setEnabled(false);
  restaurando_ = true;
  ResultadoRestauracao r;
  QString erro;
  {
    // The dialog's maximum of 1000 matches the scale the progress callback computes.
    auto progresso = dialogs().progress(QStringLiteral("Restaurando o banco de dados..."), 1000);
    // Receives what the worker hands over; progress still queued for it goes with it.
    QObject contexto;
    Restauracao restauracao(dmDados->con, programFolder(), readBackupPassword(cfgIniPath()));
    restauracao.pastaGravacoes = pastaSom();
    // The steps run on a worker thread; what they show and ask comes back to this one.
    restauracao.progresso = [&contexto, &progresso](const QString& etapa, qint64 feito,
                                                    qint64 total) {
      // The stage text and counts are captured by value, because the worker may have moved on by
      // the time the queued call runs. contexto is declared after progresso, so it is destroyed
      // first, and a queued call never reaches a dialog that is gone.
      QMetaObject::invokeMethod(
          &contexto,
          [&progresso, etapa, feito, total] {
            if (!progresso)
              return;
            progresso->setText(etapa);
            progresso->setValue(total > 0 ? feito * 1000 / total : 0);
          },
          Qt::QueuedConnection);
    };
    restauracao.confirma = [&contexto](const QString& pergunta) {
      bool sim = false;
      QMetaObject::invokeMethod(
          &contexto, [&] { sim = dialogs().askDestructive(pergunta); },
          Qt::BlockingQueuedConnection);
      return sim;
    };
    const QDateTime agora = agoraBackup();
    // r and erro are written by the worker and read only after wait, so the two threads never
    // touch them at the same time.
    std::unique_ptr<QThread> trabalho(QThread::create([&] {
      try {
        r = restauracao.executa(arquivo, agora);
      } catch (const std::exception& e) {
        erro = errorMessage(e);
      }
    }));
    QEventLoop espera;
    connect(trabalho.get(), &QThread::finished, &espera, &QEventLoop::quit);
    trabalho->start(QThread::LowPriority);
    espera.exec();
    // exec returns on finished. wait makes sure the thread function has fully returned before
    // `trabalho` is destroyed and `r` is read.
    trabalho->wait();
  }
  restaurando_ = false;
  setEnabled(true);
  if (!erro.isEmpty()) {
    // A restore that raised an error may have left the database changed, so it counts as restored.
    restaurou_ = true;
    dialogs().error(kErro + erro);
    return;
  }
  // Only SemDump leaves the database untouched. Once set, restaurou_ stays set for the window's
  // life.
  restaurou_ = restaurou_ || r.fim != ResultadoRestauracao::Fim::SemDump;
  if (r.fim == ResultadoRestauracao::Fim::Restaurado)
    dialogs().inform(r.mensagem);
  else if (r.fim == ResultadoRestauracao::Fim::Aviso)
    dialogs().error(r.mensagem);
}

bool TfrmBackup::podeFechar() {
  // A restore in progress refuses to close without a message, since the window is disabled during
  // it anyway.
  if (restaurando_)
    return false;
  if (!backupEmAndamento())
    return true;
  dialogs().inform(QStringLiteral(
      "A cópia de segurança ainda está sendo feita. Aguarde o seu término para fechar a janela."));
  return false;
}

void TfrmBackup::reject() {
  // Escape and the dialog's own rejection go through the same check as closing the window.
  if (podeFechar())
    TfrmBase::reject();
}

void TfrmBackup::closeEvent(QCloseEvent* event) {
  if (!podeFechar()) {
    event->ignore();
    return;
  }
  TfrmBase::closeEvent(event);
}

}  // namespace tavex
