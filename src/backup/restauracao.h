#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "backup/processo.h"

namespace tavex {

namespace textos_restauracao {
inline const QString kSucesso = QStringLiteral("O banco de dados foi restaurado com sucesso!");
inline const QString kErro =
    QStringLiteral("Ocorreu um erro enquanto restaurávamos o banco de dados: ");
inline const QString kClienteAusente = QStringLiteral(
    "Não foi possível restaurar a cópia dos dados. O aplicativo necessário para inserir os dados "
    "do banco de dados não pôde ser encontrado. A reinstalação do sistema pode resolver o "
    "problema.");
inline const QString kErroDados = QStringLiteral("Erro ao processar os dados. ");
}  // namespace textos_restauracao

// The database a dump recreates, from its first 30 lines: the text between the first two
// backquotes from "CREATE DATABASE" on (within 200 characters), in lower case; `atual` when the
// dump names none.
QString bancoDoDump(const QByteArray& primeirasLinhas, const QString& atual);
// The first 30 lines of the start of a dump joined without their line breaks (a line cut at the
// end of `inicio` counts as read to there).
QByteArray primeirasLinhasDump(const QByteArray& inicio);

// Schemas of the server itself, which no backup may drop and recreate.
bool bancoDoSistema(const QString& nome);

// Whether a client's `--help` text offers `--sandbox` (MariaDB 10.11.8 and later: the client
// then refuses its own commands that reach the file system or the shell).
bool ajudaOfereceSandbox(const QString& ajuda);
// The same asked of the client program itself.
bool clienteTemSandbox(const QString& cliente);

// The client command a line of a dump would make the `mariadb`/`mysql` client run ("\!",
// "system", "\.", "source", "\P", "pager", "\T", "tee", in any case the client accepts); empty
// when the line has none.
QString comandoDoCliente(const QByteArray& linha);

// The databases one restore into `alvo` works with: the one it loads into, and the one the live
// tables are moved into at the switch. Both end in the time of the restore, so the clean-up at
// the next start can tell them.
QString bancoDePreparo(const QString& alvo, const QDateTime& agora);
QString bancoAnterior(const QString& alvo, const QDateTime& agora);

// A dump refused before it could be loaded: it names another database, carries a client
// command, or holds more than values among its rows. Nothing it says reaches the live database.
class DumpRecusado : public ErroBackup {
 public:
  using ErroBackup::ErroBackup;
  QString kind() const override { return QStringLiteral("DumpRecusado"); }
};

// Passes a dump on, as it is read, so that it loads into `preparo` instead of `alvo`: its
// CREATE DATABASE, USE and ALTER DATABASE lines are pointed at `preparo` (a dump without them
// gets its own first). Every other byte passes unchanged. Refuses (DumpRecusado) a dump that
// names another database in those statements, drops one, or names `alvo` inside a statement
// (it would then write into the live database while it loads), one that changes the database
// through a client command ("\u", "connect") or turns NO_BACKSLASH_ESCAPES on, one whose rows
// hold anything but values up to the end of their statement (a comment, a second statement),
// and, with `recusaComandosDoCliente`, one with a line that is a client command. The rows'
// values are scanned as the client reads them, never matched as statements: a clerk's text
// passes unchanged whatever it says. A refusal comes at the line that causes it: what was
// passed on before it must be thrown away.
class PreparoDump {
 public:
  PreparoDump(const QString& alvo, const QString& preparo, bool recusaComandosDoCliente,
              EscreveEntrada saida);
  ~PreparoDump();
  PreparoDump(const PreparoDump&) = delete;
  PreparoDump& operator=(const PreparoDump&) = delete;
  // The next bytes of the dump, cut anywhere.
  void alimenta(const char* dados, qint64 n);
  // The end of the dump: a last line without its line break goes now.
  void termina();
  qint64 linhas() const;

 private:
  struct Estado;
  std::unique_ptr<Estado> e_;
};

// The same from the file `origem` into the file `destino`.
void preparaDumpParaCarga(const QString& origem, const QString& destino, const QString& alvo,
                          const QString& preparo, bool recusaComandosDoCliente);

// The next key of `ata` after a restore: above the table's largest and above every number that
// names a file "<number>.<ext>" in the recordings folder, so that no new record is handed a file
// of a meeting the restore dropped.
qint64 proximaChaveAta(qint64 maiorNaTabela, const QString& pastaGravacoes);

// What a killed restore left behind, removed at the next start: the staging databases of the
// connected database on the server (unless a restore is running somewhere: the server lock
// says), the dated databases whose tables are also in a finished safety copy, the private
// folders with the unpacked dump and the option files with the password in `pastaTemporaria`,
// and half-written safety copies in the program folder's backup/. Returns what was removed.
struct RestosRemovidos {
  QStringList bancos;
  QStringList arquivos;
  QStringList mantidos;  // dated databases kept: no safety copy holds them
};
RestosRemovidos limpaRestosDeRestauracao(const QSqlDatabase& con, const QString& pastaPrograma,
                                         const QString& pastaTemporaria = {});

struct ResultadoRestauracao {
  enum class Fim {
    SemDump,     // the archive holds no dump: nothing happened
    Restaurado,  // the dump was loaded, checked and switched in
    Aviso,       // stopped or rolled back: `mensagem` tells the operator why
  };
  Fim fim = Fim::SemDump;
  QString mensagem;
  QString banco;          // the database the shared connection is on afterwards
  QString copiaAnterior;  // archive of the database as it was before, when one was taken
  QString bancoGuardado;  // dated database kept on the server with the previous tables
  double segundosCopiaAnterior = 0;
  double segundosCarga = 0;
  // Seconds of each step in the order they ran ("localiza", "conexao", "carga", ...), for the
  // benchmark and the log.
  std::vector<std::pair<QString, double>> etapas;
};

// Restores the database from the last dump of a backup archive, in steps:
//  1. plan: find the dump in the archive, name the databases from its first lines;
//  2. load: the dump streamed from the archive, pointed at a staging database on the way, into
//     the client program, then the staging database checked; the dump never lies on a disk;
//  3. safety copy: the live database into "<time>-antes-da-restauracao.zip" in backup/, taken
//     only once there is something to switch in, and as close to the switch as can be;
//  4. switch: one RENAME TABLE moves the live tables into a dated database and the staged ones
//     into the live database; views, triggers and routines follow;
//  5. roll back, whenever a step before the switch fails: the staging database goes, the live
//     one was never touched.
// The live database is never dropped, emptied or left partial. The shared connection is used
// on the thread it belongs to only: executa() may run on a worker thread.
class Restauracao {
 public:
  Restauracao(QSqlDatabase& con, QString pastaPrograma, QString senha);

  // A text and bytes done/total (total 0 when unknown), on the thread that runs executa().
  std::function<void(const QString& etapa, qint64 feito, qint64 total)> progresso;
  // Asked when the live database cannot be copied first (damaged): true goes on without the
  // copy. Unset means No.
  std::function<bool(const QString& pergunta)> confirma;
  // Reached at each named point of the steps ("plano", "carga", "copia", "copia-gravada",
  // "troca", "trocado", "fim"): the tests stop a restore there.
  std::function<void(const QString& ponto)> pontoDeControle;
  // The recordings folder: the next record key starts above its files' numbers.
  QString pastaGravacoes;

  // Errors not covered by a message of their own are raised (the caller shows kErro and the
  // message).
  ResultadoRestauracao executa(const QString& arquivoZip, const QDateTime& agora);

 private:
  struct Plano;
  bool planeja(Plano& p, const QString& arquivoZip, const QDateTime& agora,
               ResultadoRestauracao& r);
  bool copiaDeSeguranca(Plano& p, const QDateTime& agora, ResultadoRestauracao& r);
  // Throws DumpRecusado when the dump is refused on the way.
  QString carrega(Plano& p, ResultadoRestauracao& r);
  QString troca(Plano& p);
  QString conclui(Plano& p, ResultadoRestauracao& r);
  void desfaz(Plano& p);
  void reabre(const QString& banco);
  void ponto(const QString& nome);
  void informa(const QString& etapa, qint64 feito, qint64 total);
  // Records the seconds since the previous mark under `etapa`.
  void marca(const char* etapa);

  QSqlDatabase& con_;
  ConexaoBanco conexao_;
  QString opcoesConexao_;
  QString pastaPrograma_;
  QString senha_;
  bool trocou_ = false;  // the live database holds the restored tables now
  ResultadoRestauracao* resultado_ = nullptr;
  qint64 ultimaMarca_ = 0;
  QElapsedTimer relogio_;
};

}  // namespace tavex
