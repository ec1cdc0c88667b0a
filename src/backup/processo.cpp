/*
 * Runs the database client programs as child processes, without a shell. It finds them in the
 * program folder or on PATH, writes the password into a private option file, and turns server
 * error numbers into Portuguese reasons. A Comando runs either directly (CriaProcessoSimples) or
 * on a worker thread while the caller keeps processing events or polling (executaAguardando). The
 * child's standard input is a file, the null device, or a pipe a producer writes into with a
 * bounded buffer. The result gathers whether the child started, how it ended, its error output and
 * any exception the producer threw.
 */
#include "backup/processo.h"

#include <fcntl.h>
#include <sys/prctl.h>

#include <csignal>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QTimer>

namespace tavex {

// An empty host becomes "localhost" and a port of 0 or less becomes 3306, so messages and client
// arguments always carry both. Example: a connection with no port set (-1) gives 3306.
ConexaoBanco ConexaoBanco::de(const QSqlDatabase& con) {
  ConexaoBanco c;
  c.host = con.hostName().isEmpty() ? QStringLiteral("localhost") : con.hostName();
  c.porta = con.port() > 0 ? con.port() : 3306;
  c.banco = con.databaseName();
  c.usuario = con.userName();
  c.senha = con.password();
  return c;
}

// The program folder is searched for every name before PATH is searched. Example: mysqldump in the
// folder wins over mariadb-dump on PATH. Within each place, the earlier name in `nomes` wins.
QString localizaPrograma(const QString& pastaPrograma, const QStringList& nomes) {
  for (const QString& nome : nomes) {
    const QFileInfo local(QDir(pastaPrograma).filePath(nome));
    if (local.isFile() && local.isExecutable())
      return local.absoluteFilePath();
  }
  for (const QString& nome : nomes) {
    const QString caminho = QStandardPaths::findExecutable(nome);
    if (!caminho.isEmpty())
      return caminho;
  }
  return {};
}

QString localizaDump(const QString& pastaPrograma) {
  return localizaPrograma(pastaPrograma,
                          {QStringLiteral("mariadb-dump"), QStringLiteral("mysqldump")});
}

QString localizaCliente(const QString& pastaPrograma) {
  return localizaPrograma(pastaPrograma, {QStringLiteral("mariadb"), QStringLiteral("mysql")});
}

namespace {
// A value of an option file in double quotes, with the escapes the client programs read.
QByteArray valorCitado(const QString& valor) {
  // Example: the password a"b\c is written as "a\"b\\c".
  QByteArray saida = "\"";
  for (char c : valor.toUtf8()) {
    if (c == '\\' || c == '"')
      saida += '\\';
    saida += c;
  }
  return saida + '"';
}
}  // namespace

ArquivoOpcoes::ArquivoOpcoes(const ConexaoBanco& conexao, const QString& pasta)
    : arquivo_(std::make_unique<QTemporaryFile>(
          (pasta.isEmpty() ? QDir::temp() : QDir(pasta))
              .filePath(QStringLiteral("tavex-cliente-XXXXXX.cnf")))) {
  if (!arquivo_->open())
    throw ErroBackup(QStringLiteral("Não foi possível criar o arquivo de opções temporário: %1")
                         .arg(arquivo_->errorString()));
  // Access is narrowed to the owner before the password is written into the file.
  arquivo_->setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  QByteArray texto = "[client]\n";
  texto += "password=" + valorCitado(conexao.senha) + '\n';
  texto += "port=" + QByteArray::number(conexao.porta) + '\n';
  // A short write or a failed flush throws, so the client never reads a file that holds only part
  // of the password.
  if (arquivo_->write(texto) != texto.size() || !arquivo_->flush())
    throw ErroBackup(QStringLiteral("Não foi possível gravar o arquivo de opções temporário: %1")
                         .arg(arquivo_->errorString()));
}

// Defined here because QTemporaryFile is only declared in the header, and unique_ptr needs the
// complete type to delete it.
ArquivoOpcoes::~ArquivoOpcoes() = default;

QString ArquivoOpcoes::caminho() const {
  return arquivo_->fileName();
}

QString ArquivoOpcoes::argumento() const {
  return QStringLiteral("--defaults-extra-file=") + caminho();
}

QStringList argumentosConexao(const ConexaoBanco& conexao) {
  return {QStringLiteral("-h") + conexao.host, QStringLiteral("-u") + conexao.usuario};
}

QString motivoDoServidor(int codigo, const ConexaoBanco& conexao) {
  // Example: code 1045, host db1, port 3306 gives 'o servidor "db1:3306" recusou o usuário ...'.
  // Codes not listed keep their number in the text.
  const QString servidor = QStringLiteral("\"%1:%2\"").arg(conexao.host).arg(conexao.porta);
  switch (codigo) {
    case 0:
      return {};
    case 1045:
      return QStringLiteral("o servidor %1 recusou o usuário \"%2\" ou a sua senha")
          .arg(servidor, conexao.usuario);
    case 1044:
    case 1142:
    case 1227:
      return QStringLiteral("o usuário \"%1\" não tem permissão para isso no servidor %2")
          .arg(conexao.usuario, servidor);
    case 1049:
      return QStringLiteral("o banco de dados \"%1\" não existe no servidor %2")
          .arg(conexao.banco, servidor);
    case 2002:
    case 2003:
      return QStringLiteral("o servidor %1 não respondeu").arg(servidor);
    case 2005:
      return QStringLiteral("o servidor \"%1\" não foi encontrado na rede").arg(conexao.host);
    case 2006:
    case 2013:
      return QStringLiteral("a conexão com o servidor %1 caiu").arg(servidor);
    default:
      return QStringLiteral("o servidor %1 recusou a operação (erro %2)").arg(servidor).arg(codigo);
  }
}

int codigoDoCliente(const QString& erros) {
  // Group 1 is a four-digit number after "ERROR ", "Got error: " or "error: "; group 2 is a
  // four-digit number in parentheses. Only the first match counts. Example: "ERROR 1045 (28000):
  // ..." gives 1045, and the five-digit SQLSTATE cannot match group 2.
  static const QRegularExpression kCodigo(
      QStringLiteral("(?:ERROR |Got error: |error: )(\\d{4})|\\((\\d{4})\\)"));
  const QRegularExpressionMatch m = kCodigo.match(erros);
  if (!m.hasMatch())
    return 0;
  return (m.captured(1).isEmpty() ? m.captured(2) : m.captured(1)).toInt();
}

QString ResultadoProcesso::descricao(const QString& programa) const {
  // Order of precedence: not started, then the program's own error text (even after a crash), then
  // an abnormal end, then the exit code.
  if (!iniciado)
    return QStringLiteral("o programa \"%1\" não pôde ser iniciado").arg(programa);
  if (!erros.isEmpty())
    return erros;
  if (!terminouNormalmente)
    return QStringLiteral("o programa \"%1\" foi interrompido").arg(programa);
  return QStringLiteral("o programa \"%1\" terminou com o código %2")
      .arg(programa)
      .arg(codigoSaida);
}

namespace {

// How far the producer may run ahead of the child: enough to keep the pipe full while the child
// works, little enough to hold in memory.
constexpr qint64 kAdiante = 4 << 20;

// Thrown through the producer when the child stopped reading: the child's own result says why.
struct FilhoTerminou {};

}  // namespace

ResultadoProcesso CriaProcessoSimples(const Comando& comando, std::atomic<qint64>* pid) {
  ResultadoProcesso r;
  QProcess processo;
  processo.setProgram(comando.programa);
  processo.setArguments(comando.argumentos);
  if (comando.produtor) {
    // A bigger pipe (the user's limit, 1 MB by default) means fewer switches between the
    // writer and the child.
    processo.setChildProcessModifier([] {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::fcntl(0, F_SETPIPE_SZ, 1 << 20);
    });
  } else {
    if (!comando.entrada.isEmpty())
      processo.setStandardInputFile(comando.entrada);
    else
      processo.setStandardInputFile(QProcess::nullDevice());
    processo.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
  }
  // Standard output is discarded; only the error output is kept for the result.
  processo.setStandardOutputFile(QProcess::nullDevice());
  processo.start();
  // When the child cannot start, the result returns with iniciado false and nothing is waited for.
  if (!processo.waitForStarted(-1))
    return r;
  r.iniciado = true;
  // The id is published only once the child started and is reset to 0 after it ended, so pid()
  // from another thread reads 0 outside the run.
  if (pid)
    pid->store(processo.processId());
  if (comando.produtor) {
    const EscreveEntrada escreve = [&processo](const char* dados, qint64 n) {
      // Example with kAdiante of 4 MiB and blocks of 1 MiB: after the fifth block 5 MiB are
      // buffered, and the writer waits until 4 MiB or less remain.
      if (n <= 0)
        return;
      if (processo.state() != QProcess::Running || processo.write(dados, n) != n)
        throw FilhoTerminou{};
      // Without an event loop the buffer moves into the pipe only while waiting here.
      while (processo.bytesToWrite() > kAdiante) {
        // False only when the child ended or the pipe broke.
        if (!processo.waitForBytesWritten(-1))
          throw FilhoTerminou{};
      }
    };
    try {
      comando.produtor(escreve);
    } catch (const FilhoTerminou&) {
      // The child stopped reading (it failed, or was killed): its result tells.
    } catch (...) {
      // Kept for the caller to rethrow; the child's own result is still gathered below.
      r.falhaDoProdutor = std::current_exception();
      // What it was sent is incomplete or wrong: it must not finish as if it were whole.
      processo.kill();
    }
    // The rest of the buffer goes while waiting for the end below.
    processo.closeWriteChannel();
  }
  processo.waitForFinished(-1);
  if (pid)
    pid->store(0);
  r.terminouNormalmente = processo.exitStatus() == QProcess::NormalExit;
  r.codigoSaida = processo.exitCode();
  // The error output is read only after the end, decoded as local 8-bit text and trimmed.
  r.erros = QString::fromLocal8Bit(processo.readAllStandardError()).trimmed();
  return r;
}

TThreadProcessoSimples::TThreadProcessoSimples(Comando comando, QObject* parent)
    : QThread(parent), comando_(std::move(comando)) {}

void TThreadProcessoSimples::run() {
  // pid_ is passed so that pid() works from the thread waiting on this one.
  resultado_ = CriaProcessoSimples(comando_, &pid_);
}

ResultadoProcesso executaAguardando(const Comando& comando,
                                    const std::function<void(qint64)>& enquanto) {
  TThreadProcessoSimples thread(comando);
  auto* app = QCoreApplication::instance();
  // Without an application object, or off its main thread, the wait polls instead of running an
  // event loop.
  const bool principal = app && QThread::currentThread() == app->thread();
  thread.start(QThread::LowPriority);
  if (principal) {
    // User input is excluded, so the window repaints and timers fire, but clicks and keys wait
    // until the child ends.
    QEventLoop loop;
    QObject::connect(&thread, &QThread::finished, &loop, &QEventLoop::quit);
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
      if (enquanto)
        enquanto(thread.pid());
    });
    timer.start(200);
    // The thread may have finished before the loop existed; its finished signal would then never
    // quit the loop, which would wait forever.
    if (!thread.isFinished())
      loop.exec(QEventLoop::ExcludeUserInputEvents);
  } else {
    while (!thread.wait(200)) {
      if (enquanto)
        enquanto(thread.pid());
    }
  }
  // Makes sure run() has returned before the result is copied out.
  thread.wait();
  return thread.resultado();
}

}  // namespace tavex
