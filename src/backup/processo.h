#pragma once

#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QThread>
#include <atomic>
#include <exception>
#include <functional>
#include <memory>

#include "core/errors.h"

class QTemporaryFile;

namespace tavex {

// A backup or restore step that failed; the message says what and why in the operator's words.
class ErroBackup : public Error {
 public:
  using Error::Error;
  QString kind() const override { return QStringLiteral("ErroBackup"); }
};

// What the client programs need of the connection; copied, never shared with another thread.
struct ConexaoBanco {
  QString host;
  int porta = 3306;
  QString banco;
  QString usuario;
  QString senha;

  static ConexaoBanco de(const QSqlDatabase& con);
};

// A client program in the program folder, else on PATH, under any of `nomes`; empty when none.
QString localizaPrograma(const QString& pastaPrograma, const QStringList& nomes);
QString localizaDump(const QString& pastaPrograma);     // mariadb-dump, mysqldump
QString localizaCliente(const QString& pastaPrograma);  // mariadb, mysql

// The private option file of one run of a client program: the password and the port, readable
// by the current user only, removed when the object goes. Passed first on the command line, so
// the password never stands there. Written in `pasta` when given (a private folder the next
// start cleans should the process die), else in the temporary folder.
class ArquivoOpcoes {
 public:
  explicit ArquivoOpcoes(const ConexaoBanco& conexao, const QString& pasta = {});
  ~ArquivoOpcoes();
  ArquivoOpcoes(const ArquivoOpcoes&) = delete;
  ArquivoOpcoes& operator=(const ArquivoOpcoes&) = delete;
  // "--defaults-extra-file=<path>"
  QString argumento() const;
  QString caminho() const;

 private:
  std::unique_ptr<QTemporaryFile> arquivo_;
};

// The arguments that follow the option file for a client program: host and user.
QStringList argumentosConexao(const ConexaoBanco& conexao);

// Why the server or a client program refused, in Portuguese, naming the server: from the
// server's error number (`codigo`, as the connection reports it or as `codigoDoCliente` reads
// it from a client's error output). Empty for 0.
QString motivoDoServidor(int codigo, const ConexaoBanco& conexao);
// The server's error number in a client program's error output ("ERROR 1045 (28000): …",
// "Got error: 2002: …"); 0 when there is none.
int codigoDoCliente(const QString& erros);

// Hands a block of bytes to the child's standard input.
using EscreveEntrada = std::function<void(const char* dados, qint64 n)>;

// One run of a child program: no shell, an argument list, optionally a file or a producer as its
// standard input.
struct Comando {
  QString programa;
  QStringList argumentos;
  QString entrada;  // file fed to standard input; empty for none
  // When set, the child's standard input is a pipe this writes into, on the caller's thread,
  // while the child reads it: the child works on what came while the rest is produced. The
  // writer blocks while the child is more than a few megabytes behind. When the child ends
  // early the writer stops the producer (without a failure of its own); an exception of the
  // producer kills the child and is kept in the result.
  std::function<void(const EscreveEntrada& escreve)> produtor;
};

struct ResultadoProcesso {
  bool iniciado = false;
  int codigoSaida = -1;
  bool terminouNormalmente = false;
  QString erros;  // the program's error output, trimmed
  // What the producer of the standard input threw; the child was killed then.
  std::exception_ptr falhaDoProdutor;
  bool sucesso() const {
    return iniciado && terminouNormalmente && codigoSaida == 0 && !falhaDoProdutor;
  }
  // The program's own error text, or a sentence about how it ended.
  QString descricao(const QString& programa) const;
};

// Runs the command, waits without a time limit, and reports how it ended. The child is killed
// when the thread that started it ends (a caller killed mid-run leaves no client running).
ResultadoProcesso CriaProcessoSimples(const Comando& comando, std::atomic<qint64>* pid = nullptr);

// The child program on a thread of its own, so its caller can keep a window painted while it
// waits. Started by start(); the result is read after finished().
class TThreadProcessoSimples : public QThread {
  Q_OBJECT
 public:
  explicit TThreadProcessoSimples(Comando comando, QObject* parent = nullptr);
  const ResultadoProcesso& resultado() const { return resultado_; }
  // The child's process id while it runs, 0 before and after.
  qint64 pid() const { return pid_.load(); }

 protected:
  void run() override;

 private:
  Comando comando_;
  ResultadoProcesso resultado_;
  std::atomic<qint64> pid_{0};
};

// Runs the command on a TThreadProcessoSimples. On a thread with an event loop running (the
// window's), events keep being processed while it waits; `enquanto` runs every 200 ms with the
// child's id.
ResultadoProcesso executaAguardando(const Comando& comando,
                                    const std::function<void(qint64 pid)>& enquanto = {});

}  // namespace tavex
