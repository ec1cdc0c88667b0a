/*
 * Runs the automatic backup when the program closes and shows the small window that goes with it.
 * backupAoSair reads the backup settings and checks the schedule. It may ask the user, then starts
 * a TThreadBackup and blocks in a local event loop until that thread finishes. Meanwhile the
 * window receives the job's byte counts and messages through queued connections. After a success,
 * or when nothing was chosen, it records the day. A database error while reading the settings or
 * recording the day is turned by falhaNoServidor into an ErroBackup.
 */
#include "backup/backupsaida.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>
#include <QtDebug>

#include "backup/agenda.h"
#include "backup/threadbackup.h"
#include "common/cfgini.h"
#include "common/programfolder.h"
#include "core/cliente.h"
#include "core/dialogs.h"
#include "core/errors.h"
#include "core/helpers.h"

namespace tavex {

TfrmProgressoBackup::TfrmProgressoBackup(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("tavexSound"));
  // CustomizeWindowHint with only the title hint leaves the frame without a close button. Together
  // with closeEvent and keyPressEvent, the user cannot dismiss the window; only the caller's hide
  // does.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  lblTexto = new QLabel(QStringLiteral("Fazendo a cópia de segurança..."));
  pbrProgresso = new QProgressBar;
  // A range of 0 to 0 makes QProgressBar show a busy indicator. It stays that way until
  // mostraProgresso receives a positive total.
  pbrProgresso->setRange(0, 0);
  pbrProgresso->setTextVisible(false);
  pbrProgresso->setMinimumWidth(320);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(18, 14, 18, 14);
  layout->addWidget(lblTexto);
  layout->addWidget(pbrProgresso);
}

void TfrmProgressoBackup::mostraProgresso(qint64 feito, qint64 total) {
  // A total of zero or less means the final size is not known yet. The bar goes back to busy, and
  // the label shows only the bytes done so far.
  if (total <= 0) {
    pbrProgresso->setRange(0, 0);
    lblTexto->setText(QStringLiteral("Fazendo a cópia de segurança... (banco de dados: %1)")
                          .arg(tamanhoLegivel(feito)));
    return;
  }
  // The bar uses a fixed scale of 1000 so the value always fits in an int. For example, 250 MB
  // done of 1000 MB gives 250 * 1000 / 1000 = 250.
  pbrProgresso->setRange(0, 1000);
  pbrProgresso->setValue(static_cast<int>(feito * 1000 / total));
  lblTexto->setText(QStringLiteral("Fazendo a cópia de segurança... %1 de %2")
                        .arg(tamanhoLegivel(feito), tamanhoLegivel(total)));
}

void TfrmProgressoBackup::closeEvent(QCloseEvent* event) {
  event->ignore();  // the backup ends by itself
}

void TfrmProgressoBackup::keyPressEvent(QKeyEvent* event) {
  // Escape would otherwise reach QDialog and reject the window. Dropping it keeps the window up
  // until the backup ends.
  if (event->key() == Qt::Key_Escape)
    return;
  QDialog::keyPressEvent(event);
}

void mostraMensagensDoBackup(TThreadBackup* job, QObject* contexto) {
  // With a blocking queued connection, the job's thread halts at each emit until the box shown on
  // contexto's thread is closed. This deadlocks if contexto lives on the emitting thread.
  QObject::connect(
      job, &TThreadBackup::mensagem, contexto,
      [](bool erro, const QString& texto) {
        if (erro)
          dialogs().error(texto);
        else
          dialogs().inform(texto);
      },
      Qt::BlockingQueuedConnection);
}

namespace {

// A statement of the backup at exit that the server refused, in the operator's words.
[[noreturn]] void falhaNoServidor(const QSqlDatabase& con, const DatabaseError& e,
                                  const QString& oque) {
  // The raw server text goes only to the log. The user gets the reason phrased for the operator.
  qWarning().noquote() << e.message();
  QString motivo = motivoDoServidor(e.code(), ConexaoBanco::de(con));
  // When motivoDoServidor has nothing to say for this code, the message falls back to naming the
  // host and port that did not answer.
  if (motivo.isEmpty())
    motivo = QStringLiteral("o servidor \"%1:%2\" não respondeu")
                 .arg(ConexaoBanco::de(con).host)
                 .arg(ConexaoBanco::de(con).porta);
  // Each caller's `oque` ends in "porque ", so prefix + reason + "." reads as one sentence.
  throw ErroBackup(oque + motivo + QLatin1Char('.'));
}

}  // namespace

BackupSaida backupAoSair(const QSqlDatabase& con, const QString& pastaSom,
                         const QString& nomeUsuario) {
  // Without an open connection there is nothing to save. This is reported as not due rather than
  // as a failure.
  if (!con.isOpen())
    return BackupSaida::NaoDevido;
  ConfiguracaoBackup c;
  try {
    c = leConfiguracaoBackup(con);
  } catch (const DatabaseError& e) {
    falhaNoServidor(con, e,
                    QStringLiteral("A cópia de segurança automática não foi feita: não foi "
                                   "possível ler as suas configurações, porque "));
  }
  // A single timestamp serves both the schedule check and the archive's name, so the two agree.
  const QDateTime agora = agoraBackup();
  if (!backupDevido(c.quando, c.ultimo, agora))
    return BackupSaida::NaoDevido;
  if (c.confirmar && !dialogs().ask(QStringLiteral("Deseja fazer uma cópia de segurança?")))
    return BackupSaida::Recusado;

  // The "-auto.zip" ending keeps these archives apart from the window's manual ".zip" name.
  const QString arquivo =
      caminhoArquivoBackup(programFolder(), c, nomeUsuario, agora, QStringLiteral("-auto.zip"));
  TThreadBackup job(true, c.estrutura, c.dados, c.audio, arquivo,
                    withTrailingSeparator(programFolder()), pastaSom, con,
                    readBackupPassword(cfgIniPath()));
  TfrmProgressoBackup janela;
  // The local loop keeps the progress window painting and lets the job's queued messages run,
  // while this function itself does not return.
  QEventLoop espera;
  mostraMensagensDoBackup(&job, &janela);
  QObject::connect(&job, &TThreadBackup::progressoBytes, &janela,
                   &TfrmProgressoBackup::mostraProgresso);
  // The quit connection is made before start, so even a job that finishes at once cannot end
  // before the loop learns of it.
  QObject::connect(&job, &QThread::finished, &espera, &QEventLoop::quit);
  janela.show();
  job.start(QThread::LowPriority);
  espera.exec();
  // exec returns on finished. wait then makes sure the thread has fully returned before its result
  // is read and `job` is destroyed at the end of this scope.
  job.wait();
  janela.hide();
  // A failed backup is due again at the next exit. With nothing chosen there is nothing to
  // retry: the day is recorded, as the settings' schedule says, so the question and the
  // message do not come back at every exit of the week.
  const ResultadoBackup& r = job.resultado();
  // Only a real failure skips recording the day. In that case the backup stays due and is tried
  // again at the next exit.
  if (!r.sucesso && !r.nadaSelecionado)
    return BackupSaida::Falhou;
  try {
    registraBackupAutomatico(con);
  } catch (const DatabaseError& e) {
    falhaNoServidor(con, e,
                    QStringLiteral("A cópia de segurança automática foi feita, mas não foi "
                                   "possível anotar o dia dela, porque "));
  }
  // Reaching here means the day was recorded. The return still distinguishes an empty selection
  // from a real backup.
  return r.nadaSelecionado ? BackupSaida::NadaSelecionado : BackupSaida::Feito;
}

}  // namespace tavex
