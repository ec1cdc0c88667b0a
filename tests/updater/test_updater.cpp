// Runs in a PID namespace of its own (see CMakeLists.txt): the updater ends main programs.
// The rules (Atualizacao) are driven directly; the window only for its wiring.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <deque>
#include <iostream>

#include "common/publishersignature.h"
#include "common/recordinglock.h"
#include "common/vendorsettings.h"
#include "support/tempfolder.h"
#include "update/updatetestsupport.h"
#include "updater/atualizacao.h"
#include "updater/download.h"
#include "updater/frmprincipal.h"

using namespace tavex;
using namespace tavex::test;
using tavex::updater::Atualizacao;
using tavex::updater::Fim;
using tavex::updater::TfrmPrincipal;

namespace {

// Waits up to 10 seconds for the process to end; false means it was still running.
bool terminou(QProcess& p) {
  return waitFor([&] { return p.state() == QProcess::NotRunning; }, 10000);
}

// The final status after every download attempt has failed.
const QString kFalha = QStringLiteral("Não foi possível atualizar. Tente novamente");
// The second question, asked only when the program ignored the request to close.
const QString kForcar = QStringLiteral(
    "O TavexSound não fechou quando solicitado. Encerrá-lo à força? O que não tiver sido salvo "
    "nele será perdido.");

// Members are built in declaration order before SetUp. A missing FTP environment, minisign or
// database therefore fails while the fixture is being constructed.
class Updater : public ::testing::Test {
 protected:
  void SetUp() override {
    // A runtime folder of its own: a recording or a backup running beside this test holds its
    // lock in the shared folder, and the updater would rightly wait for it.
    qputenv("XDG_RUNTIME_DIR", runtimePrivado.path().toLocal8Bit());
    // Each test starts with an empty Updates folder, version 2.0.3 installed, and 2.0.4 published
    // as available in the vendor database.
    ftp.clear();
    copyExecutable(standin(QStringLiteral("sound-2.0.3")), programa());
    vendor.publish(QStringLiteral("Sound"), QStringLiteral("2.0.4"));
  }
  // Restores the value captured when the fixture was built and drops the close-behaviour variable.
  void TearDown() override {
    qputenv("XDG_RUNTIME_DIR", runtimeSalvo);
    qunsetenv("TAVEX_STANDIN_ON_TERM");
  }

  QString programa() const { return folder.file(QStringLiteral("TavexSound")); }
  VendorSettings settings() const { return vendor.settings(publisher.publicKey()); }

  // Puts a stand-in on the FTP server as the main program with a signature made by `by`
  // (nobody: none) and the trusted comment given.
  void publica(const QString& which, const QString& comment, const Signer* by) {
    // The upload is staged in the keys folder so sign() can write its .minisig beside it. With a
    // null signer only the program is uploaded, with no signature file.
    const QString staged = keys.file(QStringLiteral("TavexSound"));
    copyExecutable(standin(which), staged);
    ftp.putFile(QStringLiteral("TavexSound"), staged);
    if (by) {
      by->sign(staged, comment);
      ftp.putFile(QStringLiteral("TavexSound.minisig"), signaturePath(staged));
    }
  }
  // The case that should install: 2.0.4 signed by the publisher key under the matching comment.
  void publicaCerto() {
    publica(QStringLiteral("sound-2.0.4"),
            Signer::comment(QStringLiteral("TavexSound"), QStringLiteral("2.0.4")), &publisher);
  }

  // The rules, with every message noted and the questions answered from `respostas`.
  updater::Ouvinte ouvinte() {
    // Every callback writes into the fixture, so the tests can check the statuses, questions and
    // notices in order.
    updater::Ouvinte o;
    o.status = [this](const QString& msg, int parcial) {
      estados.push_back({msg, parcial});
      if (aoMostrar)
        aoMostrar(msg);
    };
    // Answers are taken first in, first out. A question with no answer left fails the test and is
    // answered No.
    o.pergunta = [this](const QString&, const QString& texto, bool padraoNao) {
      perguntas.push_back({texto, padraoNao});
      EXPECT_FALSE(respostas.empty()) << "unexpected question: " << texto.toStdString();
      if (respostas.empty())
        return false;
      const bool r = respostas.front();
      respostas.pop_front();
      return r;
    };
    o.informa = [this](const QString& titulo, const QString& texto) {
      informacoes << titulo + QStringLiteral(": ") + texto;
    };
    return o;
  }
  // Short waits keep retries and deadlines to seconds. Returning by value moves the configured
  // Atualizacao out to the caller.
  Atualizacao regras(const VendorSettings& s) {
    Atualizacao a(s, QStringLiteral("TavexSound"), temp.path(), folder.path(), ouvinte());
    a.EsperaMs = 20;
    a.TempoConexaoMs = 1500;
    a.PrazoEncerramentoMs = 1500;
    return a;
  }
  // The reason is copied before the Atualizacao is destroyed, so tests can inspect it afterwards.
  Fim roda(const VendorSettings& s) {
    Atualizacao a = regras(s);
    const Fim fim = a.Execute();
    motivo = a.motivo();
    return fim;
  }
  Fim roda() { return roda(settings()); }

  // Needs the exact message and percentage together; the overload below matches on the message
  // only.
  bool passouPor(const QString& msg, int parcial) const {
    return std::find(estados.begin(), estados.end(), std::pair{msg, parcial}) != estados.end();
  }
  bool passouPor(const QString& msg) const {
    return std::any_of(estados.begin(), estados.end(),
                       [&](const auto& e) { return e.first == msg; });
  }
  // An empty list gives an empty string, so a comparison fails instead of crashing.
  QString ultimoEstado() const { return estados.empty() ? QString() : estados.back().first; }

  // The main program running, as an operator left it; `aoPedido` is what it does with the
  // request to close (see standin.cpp).
  std::unique_ptr<QProcess> abrePrograma(const QString& aoPedido = QStringLiteral("close")) {
    // The close behaviour goes only into this child's environment, not the test's own.
    auto p = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TAVEX_STANDIN_ON_TERM"), aoPedido);
    p->setProcessEnvironment(env);
    p->start(programa(), {});
    EXPECT_TRUE(p->waitForStarted(5000));
    // Its own line in the log (other copies a test started may write theirs at the same time):
    // from then on it answers the request to close as asked.
    const qint64 pid = p->processId();
    // Waits up to 5 seconds for the "run" line with this child's pid, so the program has finished
    // starting before the updater asks it to close.
    EXPECT_TRUE(waitFor(
        [&] {
          const auto partidas = log.starts();
          return std::any_of(partidas.begin(), partidas.end(), [&](const auto& s) {
            return s.mode == QLatin1String("run") && s.pid == pid;
          });
        },
        5000));
    return p;
  }
  // Hidden copies EscritaAtomica leaves when it is cut short.
  QStringList sobras() const {
    // Any dot-file in the program folder counts as a leftover copy.
    return QDir(folder.path())
        .entryList(QDir::Files | QDir::Hidden)
        .filter(QRegularExpression(QStringLiteral("^\\.")));
  }
  void reinicia() {
    // Clears only the callback records. The log keeps accumulating, so loops compare against
    // counts taken earlier.
    estados.clear();
    perguntas.clear();
    informacoes.clear();
    respostas.clear();
    aoMostrar = {};
  }

  // Declared first so it captures the variable before SetUp replaces it.
  const QByteArray runtimeSalvo = qgetenv("XDG_RUNTIME_DIR");
  QTemporaryDir runtimePrivado;
  TempFolder folder;
  TempFolder temp;
  TempFolder keys;
  // A fresh publisher key pair is made for each test inside the keys folder.
  Signer publisher{keys.file(QStringLiteral("publisher"))};
  FtpServer ftp = FtpServer::fromEnvironment();
  VendorDatabases vendor;
  // The log must exist before any program is started, because the path reaches children only
  // through the environment.
  StandinLog log;
  std::deque<bool> respostas;
  std::vector<std::pair<QString, bool>> perguntas;
  QStringList informacoes;
  std::vector<std::pair<QString, int>> estados;
  std::function<void(const QString&)> aoMostrar;
  QString motivo;
};

TEST_F(Updater, AsksTheRunningProgramToCloseReplacesItAndStartsTheNewOne) {
  publicaCerto();
  ::chmod(QFile::encodeName(programa()).constData(), 0750);
  auto antigo = abrePrograma();
  // The only question expected is the offer to update.
  respostas = {true};
  EXPECT_EQ(roda(), Fim::Instalada);

  // It closed by itself, as on the operator's close, and was not killed.
  EXPECT_TRUE(terminou(*antigo));
  EXPECT_EQ(antigo->exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(log.count(QStringLiteral("closed")), 1);
  EXPECT_EQ(readBytes(programa()), readBytes(standin(QStringLiteral("sound-2.0.4"))));
  struct stat st {};
  ::stat(QFile::encodeName(programa()).constData(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  // Two runs are expected: the old 2.0.3, and the 2.0.4 the updater started after installing.
  ASSERT_TRUE(waitFor([&] { return log.count(QStringLiteral("run")) == 2; }, 5000));
  EXPECT_EQ(log.starts().last().version, QStringLiteral("2.0.4"));
  ASSERT_EQ(perguntas.size(), 1u);
  EXPECT_EQ(perguntas[0].first,
            QStringLiteral("A versão TavexSound-2.0.4 está disponível.\r\n\r\nAVISO: Outros "
                           "computadores que utilizam o tavex também deverão ser atualizados. "
                           "Deseja atualizar agora?"));
  // Each status with its progress percentage, as the updater reports them in order.
  for (const auto& [msg, parcial] : std::vector<std::pair<QString, int>>{
           {QStringLiteral("Conectando-se ao banco de dados"), 5},
           {QStringLiteral("Conectado.Verificando a versão do arquivo"), 10},
           {QStringLiteral("Aguarde enquanto a atualização é transferida"), 25},
           {QStringLiteral("Encerrando aplicações em execução..."), 45},
           {QStringLiteral("Atualizando arquivo Tavex-2.0.4"), 60},
           {QStringLiteral("Atualização realizada com sucesso!."), 100},
           {QStringLiteral("Abrindo o tavexSound-2.0.4"), 100}})
    EXPECT_TRUE(passouPor(msg, parcial)) << msg.toStdString();
  // No hidden copy may be left behind after a successful install.
  EXPECT_TRUE(sobras().isEmpty()) << sobras().join(QLatin1Char(' ')).toStdString();
}

// Only this folder's program, started by this user, is asked to close: the same program run from
// another folder, or by another user, is none of this updater's business.
TEST_F(Updater, EndsOnlyTheMainProgramOfItsOwnFolderAndUser) {
  ::chmod(QFile::encodeName(folder.path()).constData(), 0755);
  // The folder is opened to other users so the other user's copy can run the program from it.
  publicaCerto();
  TempFolder outraPasta;
  const QString outro = outraPasta.file(QStringLiteral("TavexSound"));
  copyExecutable(standin(QStringLiteral("sound-2.0.3")), outro);
  QProcess deOutraPasta;
  deOutraPasta.start(outro, {});
  ASSERT_TRUE(deOutraPasta.waitForStarted(5000));
  // Null when the test is not root; that half of the check is then skipped below.
  const auto deOutroUsuario = startAsOtherUser(programa());
  auto nosso = abrePrograma();
  respostas = {true};
  EXPECT_EQ(roda(), Fim::Instalada);
  EXPECT_TRUE(terminou(*nosso));
  // The copy from the other folder must not have been asked to close.
  EXPECT_EQ(deOutraPasta.state(), QProcess::Running);
  if (deOutroUsuario) {
    EXPECT_EQ(deOutroUsuario->state(), QProcess::Running);
  } else {
    std::cout << "[   NOTE   ] another user's copy could not be started here (needs root)\n";
  }
  EXPECT_EQ(readBytes(programa()), readBytes(standin(QStringLiteral("sound-2.0.4"))));
  // The test owns these copies, so it ends them; the log's destructor ends only logged runs that
  // are still alive.
  deOutraPasta.kill();
  deOutraPasta.waitForFinished(5000);
  if (deOutroUsuario) {
    deOutroUsuario->kill();
    deOutroUsuario->waitForFinished(5000);
  }
}

// A backup or a restore is never cut: the updater waits, says so, and asks the program to close
// only when it has ended; the program's own exit backup is waited for as well, however long.
TEST_F(Updater, WaitsWhileABackupOrARestoreRunsAndSaysSo) {
  publicaCerto();
  struct Case {
    const char* what;
    const char* lockBefore;  // held by another process when the run begins
    const char* onClose;     // what the program does with the request to close
    QString waiting;
  };
  // The first two cases hold a lock from another process before the run starts. The third makes
  // the program itself back up for 3000 ms, longer than the 1500 ms PrazoEncerramentoMs.
  const std::vector<Case> cases = {
      {"a restore under way", "restore", "close",
       QStringLiteral("Aguardando o fim da restauração em andamento...")},
      {"a backup under way", "backup", "close",
       QStringLiteral("Aguardando o fim da cópia de segurança em andamento...")},
      // Longer than the time it is given to close: the backup's time does not count.
      {"its exit backup", nullptr, "backup:3000",
       QStringLiteral("Aguardando o fim da cópia de segurança em andamento...")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reinicia();
    copyExecutable(standin(QStringLiteral("sound-2.0.3")), programa());
    // The counts are taken before each case because the log keeps the lines of earlier cases.
    const int runs = log.count(QStringLiteral("run"));
    const int closed = log.count(QStringLiteral("closed"));
    const int backups = log.count(QStringLiteral("backup"));
    auto rodando = abrePrograma(QString::fromLatin1(c.onClose));
    const int pid = int(rodando->processId());
    std::unique_ptr<LockHolder> trabalho;
    if (c.lockBefore)
      trabalho = std::make_unique<LockHolder>(QString::fromLatin1(c.lockBefore));
    bool viuRodando = false;
    // Runs inside the status callback, so the updater is blocked for the 2 seconds. It records
    // whether the program was still alive and not yet closed, then releases the lock so the
    // updater can go on.
    aoMostrar = [&](const QString& msg) {
      if (msg != c.waiting || !trabalho)
        return;
      // The work ends some time after the updater began to wait; until then the program was
      // left alone.
      QThread::msleep(2000);
      viuRodando = processAlive(pid) && log.count(QStringLiteral("closed")) == closed;
      trabalho->release();
    };
    respostas = {true};
    EXPECT_EQ(roda(), Fim::Instalada);
    EXPECT_TRUE(passouPor(c.waiting, 45));
    if (trabalho) {
      EXPECT_TRUE(viuRodando);
    } else {
      // With no lock holder, the wait has to come from the program's own backup on exit.
      EXPECT_EQ(log.count(QStringLiteral("backup")), backups + 1);
    }
    EXPECT_EQ(perguntas.size(), 1u) << "no question to force it";
    EXPECT_TRUE(terminou(*rodando));
    EXPECT_EQ(rodando->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(log.count(QStringLiteral("closed")), closed + 1);
    EXPECT_EQ(readBytes(programa()), readBytes(standin(QStringLiteral("sound-2.0.4"))));
    // The new version it started, ended for the next case.
    ASSERT_TRUE(waitFor([&] { return log.count(QStringLiteral("run")) == runs + 2; }, 5000));
    ::kill(log.starts().last().pid, SIGKILL);
    ASSERT_TRUE(waitFor([&] { return !processAlive(log.starts().last().pid); }, 5000));
  }
}

// A program that does not close is killed only on the operator's word, and No leaves it all as
// it was.
TEST_F(Updater, AProgramThatDoesNotCloseIsForcedOnlyOnTheOperatorsWord) {
  publicaCerto();
  // "ignore" makes the program disregard the request to close. The answers are Yes to the offer
  // and No to forcing it.
  auto rodando = abrePrograma(QStringLiteral("ignore"));
  respostas = {true, false};
  EXPECT_EQ(roda(), Fim::NaoEncerrou);
  ASSERT_EQ(perguntas.size(), 2u);
  EXPECT_EQ(perguntas[1].first, kForcar);
  EXPECT_TRUE(perguntas[1].second);  // No is the default
  EXPECT_TRUE(passouPor(QStringLiteral("Encerrando o tavex. Aguarde..."), 45));
  EXPECT_EQ(ultimoEstado(), QStringLiteral("O TavexSound não foi fechado. Nada foi alterado."));
  EXPECT_EQ(rodando->state(), QProcess::Running);
  EXPECT_EQ(readBytes(programa()), readBytes(standin(QStringLiteral("sound-2.0.3"))));

  reinicia();
  // Same program, answered Yes both times this time, so it is killed and the install goes ahead.
  respostas = {true, true};
  EXPECT_EQ(roda(), Fim::Instalada);
  EXPECT_EQ(perguntas.size(), 2u);
  EXPECT_TRUE(terminou(*rodando));
  EXPECT_EQ(rodando->exitStatus(), QProcess::CrashExit);  // killed
  EXPECT_TRUE(passouPor(QStringLiteral("Tentando atualizar para Tavex-2.0.4"), 60));
  EXPECT_EQ(readBytes(programa()), readBytes(standin(QStringLiteral("sound-2.0.4"))));
}

TEST_F(Updater, ARecordingInProgressIsEndedOnlyOnTheOperatorsWord) {
  // The test process holds the recording lock itself, in its private runtime folder.
  RecordingLock gravando;
  ASSERT_TRUE(gravando.held());
  publicaCerto();
  auto rodando = abrePrograma();
  respostas = {true, false};
  // No to ending the recording makes the run give up without touching the program.
  EXPECT_EQ(roda(), Fim::Desistiu);
  ASSERT_EQ(perguntas.size(), 2u);
  EXPECT_EQ(perguntas[1].first, QStringLiteral("Há uma gravação em andamento neste computador. "
                                               "Encerrá-la para atualizar?"));
  EXPECT_TRUE(perguntas[1].second);  // No is the default
  EXPECT_EQ(rodando->state(), QProcess::Running);
  EXPECT_EQ(readBytes(programa()), readBytes(standin(QStringLiteral("sound-2.0.3"))));

  // Yes goes on as without a recording.
  reinicia();
  respostas = {true, true};
  EXPECT_EQ(roda(), Fim::Instalada);
  EXPECT_TRUE(terminou(*rodando));
  EXPECT_EQ(readBytes(programa()), readBytes(standin(QStringLiteral("sound-2.0.4"))));
}

TEST_F(Updater, NeverInstallsAFileThePublisherDidNotSignAsThatVersion) {
  // A second key pair that the settings do not trust.
  Signer stranger(keys.file(QStringLiteral("stranger")));
  const QString certo = Signer::comment(QStringLiteral("TavexSound"), QStringLiteral("2.0.4"));
  struct Case {
    const char* what;
    std::function<void()> publish;
  };
  const std::vector<Case> cases = {
      {"signed by another key", [&] { publica(QStringLiteral("sound-2.0.4"), certo, &stranger); }},
      {"an older signed version served as the new one",
       [&] {
         publica(QStringLiteral("sound-2.0.3"),
                 Signer::comment(QStringLiteral("TavexSound"), QStringLiteral("2.0.3")),
                 &publisher);
       }},
      {"the signature of another file",
       [&] {
         publica(QStringLiteral("sound-2.0.4"),
                 Signer::comment(QStringLiteral("TavexSoundUpdate"), QStringLiteral("2.0.4")),
                 &publisher);
       }},
      {"truncated on the server",
       [&] {
         // The signature is right but the program is cut to 4096 bytes, so the bytes no longer
         // match it.
         publicaCerto();
         ftp.put(QStringLiteral("TavexSound"),
                 readBytes(standin(QStringLiteral("sound-2.0.4"))).left(4096));
       }},
      {"without its signature file", [&] { publica(QStringLiteral("sound-2.0.4"), {}, nullptr); }},
  };
  // The installed bytes and the one running program are shared by every case, so each refusal must
  // leave both untouched.
  const QByteArray instalado = readBytes(programa());
  auto rodando = abrePrograma();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ftp.clear();
    c.publish();
    reinicia();
    respostas = {true};
    EXPECT_EQ(roda(), Fim::Recusada);
    EXPECT_EQ(motivo, updater::kAssinaturaNaoConfere);
    EXPECT_EQ(ultimoEstado(),
              QStringLiteral("Não foi possível atualizar: assinatura não confere."));
    EXPECT_EQ(readBytes(programa()), instalado);
    EXPECT_EQ(rodando->state(), QProcess::Running);
    // Every refusal happens before the closing stage.
    EXPECT_FALSE(passouPor(QStringLiteral("Encerrando aplicações em execução...")));
    EXPECT_TRUE(sobras().isEmpty());
  }
  // Only the program this test started ever ran; no refused file was launched.
  EXPECT_EQ(log.count(QStringLiteral("run")), 1);
}

// Whoever answers for the vendor database cannot take a station back to an old signed build:
// an older version needs the publisher's own word, `rollback` in its signed comment.
TEST_F(Updater, AnOlderVersionIsInstalledOnlyWhenThePublisherSignedItAsAWayBack) {
  // 2.0.4 is installed and 2.0.3 is published in the vendor database on top of SetUp's 2.0.4.
  copyExecutable(standin(QStringLiteral("sound-2.0.4")), programa());
  vendor.publish(QStringLiteral("Sound"), QStringLiteral("2.0.3"));
  const QString antigo = Signer::comment(QStringLiteral("TavexSound"), QStringLiteral("2.0.3"));
  auto rodando = abrePrograma();
  struct Case {
    const char* what;
    QString comment;
    const Signer* by;
  };
  Signer stranger(keys.file(QStringLiteral("stranger")));
  // No answers are queued, so any question in these cases fails the test.
  for (const Case& c : std::vector<Case>{
           {"signed as itself", antigo, &publisher},
           {"rollback inside another word", antigo + QStringLiteral(" norollback"), &publisher},
           {"rollback signed by another key", antigo + QStringLiteral(" rollback"), &stranger},
       }) {
    SCOPED_TRACE(c.what);
    ftp.clear();
    publica(QStringLiteral("sound-2.0.3"), c.comment, c.by);
    reinicia();
    EXPECT_EQ(roda(), Fim::Recusada);
    EXPECT_EQ(motivo, updater::kVersaoMaisAntiga);
    EXPECT_EQ(ultimoEstado(),
              QStringLiteral("Não foi possível atualizar: versão mais antiga que a instalada."));
    EXPECT_TRUE(perguntas.empty()) << "refused before anything is offered or downloaded";
    // Refused before downloading: the temporary download file must not exist.
    EXPECT_FALSE(
        QFile::exists(QDir(temp.path()).filePath(QStringLiteral("TavexUpdate/TavexSound"))));
    EXPECT_EQ(rodando->state(), QProcess::Running);
    EXPECT_EQ(readBytes(programa()), readBytes(standin(QStringLiteral("sound-2.0.4"))));
  }

  ftp.clear();
  // The publisher's own key, with "rollback" as a separate word in the signed comment, is the only
  // case that installs.
  publica(QStringLiteral("sound-2.0.3"), antigo + QStringLiteral(" rollback"), &publisher);
  reinicia();
  respostas = {true};
  EXPECT_EQ(roda(), Fim::Instalada);
  ASSERT_EQ(perguntas.size(), 1u);
  EXPECT_TRUE(perguntas[0].first.contains(QStringLiteral("anterior à instalada (2.0.4)")));
  EXPECT_TRUE(terminou(*rodando));
  EXPECT_EQ(readBytes(programa()), readBytes(standin(QStringLiteral("sound-2.0.3"))));
}

TEST_F(Updater, ADownloadThatEndsShortIsRefusedAsIncomplete) {
  publicaCerto();
  // Serves the same folder, but only this test's settings point at it.
  LyingFtpServer mentiroso(ftp.root, ftp.user, ftp.password);
  VendorSettings s = settings();
  s.ftpPort = mentiroso.port();
  respostas = {true};
  EXPECT_EQ(roda(s), Fim::Recusada);
  EXPECT_EQ(motivo, updater::kArquivoIncompleto);
  EXPECT_TRUE(passouPor(QStringLiteral("Ainda tentando solicitar o arquivo"), 35));
  EXPECT_EQ(ultimoEstado(), QStringLiteral("Não foi possível atualizar: arquivo incompleto."));
  EXPECT_EQ(readBytes(programa()), readBytes(standin(QStringLiteral("sound-2.0.3"))));
}

// The copy fails after the program was ended (here: the downloaded file changed after its check,
// so the bytes that would land fail theirs): the old program stays installed and is started
// again.
TEST_F(Updater, AFailedCopyAfterTheProgramWasEndedStartsTheOldOneAgain) {
  publicaCerto();
  auto rodando = abrePrograma();
  // Built directly so the callback can reach arquivoBaixado().
  Atualizacao a = regras(settings());
  const int pid = int(rodando->processId());
  // By the copy step the old program must already have ended. Overwriting the checked download
  // with 2.0.3 bytes then makes the copied bytes fail their check.
  aoMostrar = [&](const QString& msg) {
    if (msg == QStringLiteral("Atualizando arquivo Tavex-2.0.4")) {
      EXPECT_FALSE(processAlive(pid));
      copyExecutable(standin(QStringLiteral("sound-2.0.3")), a.arquivoBaixado());
    }
  };
  respostas = {true};
  EXPECT_EQ(a.Execute(), Fim::CopiaFalhou);
  EXPECT_EQ(ultimoEstado(),
            QStringLiteral("Não foi possível atualizar; o TavexSound anterior foi reaberto."));
  EXPECT_EQ(readBytes(programa()), readBytes(standin(QStringLiteral("sound-2.0.3"))));
  EXPECT_TRUE(sobras().isEmpty());
  // Two runs: the original, and the 2.0.3 the updater reopened after the failed copy.
  ASSERT_TRUE(waitFor([&] { return log.count(QStringLiteral("run")) == 2; }, 5000));
  EXPECT_EQ(log.starts().last().version, QStringLiteral("2.0.3"));
  EXPECT_TRUE(processAlive(log.starts().last().pid));
}

TEST_F(Updater, AnUnreachableFtpServerIsTriedThreeTimes) {
  // Accepts connections but never answers, so every FTP attempt times out.
  StallServer stall;
  VendorSettings s = settings();
  s.ftpHost = QStringLiteral("127.0.0.1");
  s.ftpPort = stall.port();
  respostas = {true};
  EXPECT_EQ(roda(s), Fim::Recusada);
  // Three accepted connections mean three attempts.
  EXPECT_EQ(stall.accepted(), 3);
  for (const auto& [msg, parcial] : std::vector<std::pair<QString, int>>{
           {QStringLiteral("Aguarde enquanto a atualização é transferida"), 25},
           {QStringLiteral("Falha ao baixar a atualização. Nova tentativa de conexão"), 30},
           {QStringLiteral("Ainda tentando solicitar o arquivo"), 35},
           {QStringLiteral("Não foi  possível efetuado o download do arquivo."), 100}})
    EXPECT_TRUE(passouPor(msg, parcial)) << msg.toStdString();
  EXPECT_EQ(ultimoEstado(), kFalha);
  EXPECT_EQ(readBytes(programa()), readBytes(standin(QStringLiteral("sound-2.0.3"))));
}

TEST_F(Updater, APartLeftByAFailedRunIsDeletedBeforeTheDownload) {
  publicaCerto();
  // Bytes that, resumed, would make a file the signature refuses.
  QDir().mkpath(QDir(temp.path()).filePath(QStringLiteral("TavexUpdate")));
  temp.write(QStringLiteral("TavexUpdate/TavexSound"), QByteArray(3000, 'X'));
  respostas = {true};
  EXPECT_EQ(roda(), Fim::Instalada);
  EXPECT_EQ(readBytes(programa()), readBytes(standin(QStringLiteral("sound-2.0.4"))));
  EXPECT_TRUE(passouPor(QStringLiteral("Atualizando arquivo TavexSound-2.0.4"), 85));
  // No program was running before, so the single run is the new 2.0.4.
  EXPECT_TRUE(waitFor([&] { return log.count(QStringLiteral("run")) == 1; }, 5000));
}

// The window: wired to the rules, the buttons for each way a run ends.
class UpdaterWindow : public Updater {
 protected:
  // The window gets the same question and notice callbacks as the rules. Its statusMostrado signal
  // feeds estados, so passouPor works here too, and configuraExecucao shortens the wait and
  // connection times for each run.
  std::unique_ptr<TfrmPrincipal> janela(const std::optional<VendorSettings>& s) {
    auto w = std::make_unique<TfrmPrincipal>(s, folder.path());
    w->pastaTemporaria = temp.path();
    const updater::Ouvinte o = ouvinte();
    w->pergunta = o.pergunta;
    w->informa = o.informa;
    w->configuraExecucao = [](updater::Tdownload& d) {
      d.regras().EsperaMs = 20;
      d.regras().TempoConexaoMs = 1500;
    };
    QObject::connect(w.get(), &TfrmPrincipal::statusMostrado,
                     [this](const QString& msg, int parcial) {
                       estados.push_back({msg, parcial});
                     });
    w->show();
    return w;
  }
  void clica(TfrmPrincipal& w) {
    ASSERT_TRUE(w.btnAtualizar->isEnabled());
    w.btnAtualizar->click();
    // Up to 60 seconds for the run to end before the results are checked.
    ASSERT_TRUE(waitFor([&] { return !w.executando(); }, 60000));
  }
};

TEST_F(UpdaterWindow, InstallsStartsTheNewVersionAndCloses) {
  publicaCerto();
  respostas = {true};
  auto w = janela(settings());
  clica(*w);
  EXPECT_TRUE(w->fechada());
  EXPECT_EQ(w->lblversao->text(), QStringLiteral("Download:  TavexSound-2.0.4  Concluído!"));
  // The download bar's maximum is the size of the installed file, which is now the 2.0.4 program.
  EXPECT_EQ(w->prgDownload->maximum(), QFileInfo(programa()).size());
  EXPECT_EQ(w->prgDownload->value(), w->prgDownload->maximum());
  EXPECT_TRUE(passouPor(QStringLiteral("Abrindo o tavexSound-2.0.4"), 100));
  ASSERT_TRUE(waitFor([&] { return log.count(QStringLiteral("run")) == 1; }, 5000));
}

TEST_F(UpdaterWindow, ARefusalSaysWhyAndOffersToTryAgain) {
  // Only the program is uploaded, with no signature file.
  publica(QStringLiteral("sound-2.0.4"), {}, nullptr);
  respostas = {true};
  auto w = janela(settings());
  clica(*w);
  EXPECT_EQ(w->lblStatus->text(),
            QStringLiteral("Não foi possível atualizar: assinatura não confere."));
  // The program arrived (it is its signature that is missing): the bar says so.
  EXPECT_EQ(w->prgDownload->value(), w->prgDownload->maximum());
  // A screenshot is saved only when the folder variable is set.
  if (qEnvironmentVariableIsSet("TAVEX_GRAB_DIR"))
    w->grab().save(qEnvironmentVariable("TAVEX_GRAB_DIR") + QStringLiteral("/atualizador.png"));
  EXPECT_EQ(w->prgGeral->value(), 100);
  EXPECT_EQ(w->btnAtualizar->text(), QStringLiteral("Tentar Novamente"));
  EXPECT_TRUE(w->btnAtualizar->isEnabled());
  EXPECT_FALSE(w->fechada());
}

TEST_F(UpdaterWindow, AnUnreachableVendorDatabaseIsTriedTwiceAndOffersToTryAgain) {
  VendorSettings s = settings();
  // Port 1, where the test expects no database to answer.
  s.dbPort = 1;
  auto w = janela(s);
  clica(*w);
  EXPECT_TRUE(passouPor(QStringLiteral("Conectando-se ao banco de dados"), 5));
  EXPECT_TRUE(passouPor(QStringLiteral("Erro ao conectar. Nova Tentativa"), 13));
  EXPECT_EQ(w->lblStatus->text(),
            QStringLiteral("Não foi possível conectar no Banco de Dados. Verifique sua conexão"));
  EXPECT_EQ(w->prgGeral->value(), 100);
  EXPECT_EQ(w->btnAtualizar->text(), QStringLiteral("Tentar Novamente"));
  EXPECT_TRUE(w->btnAtualizar->isEnabled());
}

TEST_F(UpdaterWindow, TheSameVersionSaysSoAndEndsWithoutDownloading) {
  // The available version now equals the installed one, so there is nothing to offer.
  vendor.publish(QStringLiteral("Sound"), QStringLiteral("2.0.3"));
  publicaCerto();
  auto w = janela(settings());
  clica(*w);
  EXPECT_EQ(informacoes, QStringList{QStringLiteral("Update: Não há novas atualizações")});
  EXPECT_TRUE(w->fechada());
  EXPECT_FALSE(QFile::exists(QDir(temp.path()).filePath(QStringLiteral("TavexUpdate/TavexSound"))));
  EXPECT_EQ(readBytes(programa()), readBytes(standin(QStringLiteral("sound-2.0.3"))));
}

TEST_F(UpdaterWindow, NoLeavesEverythingAsItWasAndOffersAtualizarAgain) {
  // Without version information the installed program compares as the empty text.
  folder.write(QStringLiteral("TavexSound"), "#!/bin/sh\nsleep 1000\n");
  const QByteArray instalado = readBytes(programa());
  publicaCerto();
  // The single question is answered No.
  respostas = {false};
  auto w = janela(settings());
  clica(*w);
  EXPECT_EQ(perguntas.size(), 1u);
  EXPECT_EQ(readBytes(programa()), instalado);
  EXPECT_EQ(w->btnAtualizar->text(), QStringLiteral("Atualizar"));
  EXPECT_TRUE(w->btnAtualizar->isEnabled());
  EXPECT_TRUE(w->lblStatus->text().isEmpty());
  EXPECT_EQ(w->prgGeral->value(), 0);
  EXPECT_TRUE(w->lblversao->isHidden());
  EXPECT_TRUE(w->prgDownload->isHidden());
}

TEST_F(UpdaterWindow, WithoutTheVendorFileItSaysUpdatesAreNotConfigured) {
  // No settings stands for a computer with no vendor file.
  auto w = janela(std::nullopt);
  EXPECT_EQ(w->lblStatus->text(),
            QStringLiteral("As atualizações não estão configuradas neste computador."));
  EXPECT_FALSE(w->btnAtualizar->isEnabled());
}

// Every message of a run fits the status line whole.
TEST_F(UpdaterWindow, EveryStatusFitsItsLine) {
  auto w = janela(settings());
  // Every message is measured in the status label's own font against the label's current width.
  const QFontMetrics m(w->lblStatus->font());
  for (const QString& msg : {
           QStringLiteral("Não foi possível conectar no Banco de Dados. Verifique sua conexão"),
           QStringLiteral("Não foi possível atualizar: assinatura não confere."),
           QStringLiteral("Não foi possível atualizar: versão mais antiga que a instalada."),
           QStringLiteral("Não foi possível atualizar: arquivo incompleto."),
           QStringLiteral("Não foi possível atualizar; o TavexSound anterior foi reaberto."),
           QStringLiteral("Aguardando o fim da cópia de segurança em andamento..."),
           QStringLiteral("Aguardando o fim da restauração em andamento..."),
           QStringLiteral("O TavexSound não foi fechado. Nada foi alterado."),
           QStringLiteral("Falha ao baixar a atualização. Nova tentativa de conexão"),
       })
    EXPECT_LE(m.horizontalAdvance(msg), w->lblStatus->width()) << msg.toStdString();
}

// An installed system: the clerk's updater cannot write the program folder and hands the copy to
// itself run as administrator (polkit's pkexec, which needs a desktop session and is not run
// here). That run trusts only the file's own signature, checked with the key of the
// installation's settings, and writes only over the main program of its own folder.
TEST_F(Updater, ThePrivilegedCopyChecksTheFileItselfAndWritesOnlyItsOwnProgram) {
  // Sets up the folder as installed: the updater under its installed name, next to the settings
  // file the elevated run reads its key from.
  copyExecutable(QStringLiteral(TAVEX_UPDATER), folder.file(QStringLiteral("TavexSoundUpdate")));
  writeVendorSettings(folder.file(QStringLiteral("fornecedor.ini")), settings());
  const QString baixado = temp.file(QStringLiteral("TavexSound"));
  auto instala = [&](const QString& versao) {
    // The command starts with pkexec; the test runs the rest directly, unelevated. It returns the
    // exit code and the trimmed standard error.
    const QStringList comando = updater::comandoInstalacaoElevada(folder.path(), baixado, versao);
    EXPECT_EQ(comando.first(), QStringLiteral("pkexec"));
    QProcess p;
    p.start(comando.at(1), comando.mid(2));
    EXPECT_TRUE(p.waitForFinished(20000));
    return std::pair{p.exitCode(), QString::fromUtf8(p.readAllStandardError()).trimmed()};
  };
  auto prepara = [&](const QString& qual, const QString& comentario, const Signer& por) {
    copyExecutable(standin(qual), baixado);
    por.sign(baixado, comentario);
  };
  Signer stranger(keys.file(QStringLiteral("stranger")));
  const QString v204 = Signer::comment(QStringLiteral("TavexSound"), QStringLiteral("2.0.4"));

  // Signed by a key the settings do not trust: exit code 1 with the signature message.
  prepara(QStringLiteral("sound-2.0.4"), v204, stranger);
  EXPECT_EQ(instala(QStringLiteral("2.0.4")), std::pair(1, updater::kAssinaturaNaoConfere));
  prepara(QStringLiteral("sound-2.0.4"), v204, publisher);
  // A correct signature, but for 2.0.4, so asking for 2.0.5 must fail and leave 2.0.3 installed.
  EXPECT_EQ(instala(QStringLiteral("2.0.5")).first, 1) << "a version the signature does not name";
  EXPECT_EQ(readBytes(programa()), readBytes(standin(QStringLiteral("sound-2.0.3"))));

  // The same file with the matching version installs and exits 0.
  EXPECT_EQ(instala(QStringLiteral("2.0.4")).first, 0);
  EXPECT_EQ(readBytes(programa()), readBytes(standin(QStringLiteral("sound-2.0.4"))));
  EXPECT_TRUE(sobras().isEmpty());

  // A correctly signed 2.0.3 without "rollback" must not replace the installed 2.0.4.
  prepara(QStringLiteral("sound-2.0.3"),
          Signer::comment(QStringLiteral("TavexSound"), QStringLiteral("2.0.3")), publisher);
  EXPECT_EQ(instala(QStringLiteral("2.0.3")), std::pair(1, updater::kVersaoMaisAntiga));
  EXPECT_EQ(readBytes(programa()), readBytes(standin(QStringLiteral("sound-2.0.4"))));
}

TEST(UpdaterProgram, AnswersItsStartTestWith42) {
  QProcess p;
  // The built updater is run directly with --self-test and must end normally with exit code 42.
  p.start(QStringLiteral(TAVEX_UPDATER), {QStringLiteral("--self-test")});
  ASSERT_TRUE(p.waitForFinished(10000));
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(p.exitCode(), 42);
}

}  // namespace
