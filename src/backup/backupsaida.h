#pragma once

#include <QDialog>
#include <QSqlDatabase>
#include <QString>

class QLabel;
class QProgressBar;

namespace tavex {

// The small window shown while the backup at exit runs, so the program does not seem hung.
class TfrmProgressoBackup : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmProgressoBackup(QWidget* parent = nullptr);
  void mostraProgresso(qint64 feito, qint64 total);

  QLabel* lblTexto = nullptr;
  QProgressBar* pbrProgresso = nullptr;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
};

class TThreadBackup;

// Shows the job's messages on the main thread while the job waits for each to be closed.
void mostraMensagensDoBackup(TThreadBackup* job, QObject* contexto);

enum class BackupSaida { NaoDevido, Recusado, Falhou, NadaSelecionado, Feito };

// The automatic backup when the program closes: when the schedule makes it due, asks when the
// settings say so, runs the job silently with the progress window, waits for it, and records the
// day of the backup when it succeeded or when the settings chose nothing to save. A statement the
// server refuses is raised as ErroBackup in Portuguese, naming the server.
BackupSaida backupAoSair(const QSqlDatabase& con, const QString& pastaSom,
                         const QString& nomeUsuario);

}  // namespace tavex
