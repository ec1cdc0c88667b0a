#pragma once

#include <QDateTime>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QThread>
#include <functional>
#include <vector>

#include "backup/arquivozip.h"
#include "backup/processo.h"

namespace tavex {

// The texts the job shows.
namespace textos_backup {
inline const QString kNadaSelecionado =
    QStringLiteral("Selecione dados, imagens ou redações para serem copiados, por favor.");
inline const QString kDumpAusente = QStringLiteral(
    "O aplicativo necessário para extrair os dados do banco de dados não pôde ser encontrado. A "
    "reinstalação do sistema pode resolver o problema.");
inline const QString kErroCorrecao =
    QStringLiteral("Ocorreu um erro ao corrigir o arquivo de cópia de segurança. ");
inline const QString kExcecao =
    QStringLiteral("O sistema gerou uma exceção durante o processo de backup: ");
}  // namespace textos_backup

// What one backup is asked to do.
struct PedidoBackup {
  bool silencioso = false;
  bool estrutura = false;  // kept for the record: a dump always holds structure and rows
  bool dados = false;
  bool anexos = false;
  QString local;          // the archive to write
  QString pastaPrograma;  // where the client programs may lie
  QString pastaAnexos;    // the recordings folder
  ConexaoBanco conexao;
  QString senha;  // the archives' password; empty writes plain members
};

// How the job talks back: messages the operator must close before it goes on, and progress.
class EventosBackup {
 public:
  virtual ~EventosBackup() = default;
  virtual void erro(const QString& texto) = 0;
  virtual void ok(const QString& texto) = 0;
  // Bytes done of the bytes to write; total 0 while it is not known yet (during the dump).
  virtual void progresso(qint64 feito, qint64 total) {
    Q_UNUSED(feito);
    Q_UNUSED(total);
  }
};

struct ResultadoBackup {
  bool sucesso = false;
  bool nadaSelecionado = false;        // neither the dump nor the audio was asked for
  std::vector<MembroGravado> membros;  // written in this run (new or replaced)
  QStringList substituidos;            // members replaced because their file had changed
  QStringList falhas;                  // what is missing from the archive, and why
  double segundosEscrita = 0;
  double segundosVerificacao = 0;
};

// "tsbasebak" + the time + ".tbk": the dump member's name.
QString nomeDump(const QDateTime& inicio);

// Dumps the database of `conexao` with the dump client `programaDump`, one consistent snapshot
// of its InnoDB tables, then runs the DEFINER pass into `destino`. Throws ErroBackup, naming the
// server and saying why in Portuguese, when the dump fails or comes out empty; nothing is left at
// `destino` then. `tamanho` gets the bytes dumped so far while the client runs. The option file
// with the password is written in `pastaOpcoes` when given, else in the temporary folder.
void geraDump(const ConexaoBanco& conexao, const QString& programaDump, const QString& destino,
              const std::function<void(qint64)>& tamanho = {}, const QString& pastaOpcoes = {});

// The whole job on the calling thread: dump, DEFINER pass, archive, read-back check, messages.
// Holds the updater's backup lock while it runs. The plain dump and the option file wait in a
// private folder of this machine (ExecucaoBackup), never beside the archive. A file whose member
// in an existing archive differs from it replaces that member; a dump that fails leaves the
// audio to be written all the same, and the run is then a failure, as is any file left out.
ResultadoBackup executaBackup(const PedidoBackup& pedido, EventosBackup& eventos,
                              const QDateTime& inicio = QDateTime::currentDateTime());

// The job on a worker thread below normal priority. Messages come as `mensagem`: connect it
// with a blocking queued connection so the job waits until each box is closed. `terminou`
// comes last, on every path (the caller's controls come back).
class TThreadBackup : public QThread, private EventosBackup {
  Q_OBJECT
 public:
  TThreadBackup(bool pSilent, bool pEstrutura, bool pDados, bool pAnexos, const QString& pLocal,
                const QString& pExePath, const QString& pAnexosPath,
                const QSqlDatabase& pConnection, const QString& senha, QObject* parent = nullptr);

  const ResultadoBackup& resultado() const { return resultado_; }

 signals:
  void mensagem(bool erro, const QString& texto);
  void progressoBytes(qint64 feito, qint64 total);
  void terminou(bool sucesso);

 protected:
  void run() override;

 private:
  void erro(const QString& texto) override { emit mensagem(true, texto); }
  void ok(const QString& texto) override { emit mensagem(false, texto); }
  void progresso(qint64 feito, qint64 total) override { emit progressoBytes(feito, total); }

  PedidoBackup pedido_;
  QDateTime inicio_;  // the job's start time, from the backup clock
  ResultadoBackup resultado_;
};

}  // namespace tavex
