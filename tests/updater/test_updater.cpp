// Runs in a PID namespace of its own (see CMakeLists.txt): the updater ends main programs by name.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <deque>

#include "common/publishersignature.h"
#include "common/recordinglock.h"
#include "support/tempfolder.h"
#include "update/updatetestsupport.h"
#include "updater/download.h"
#include "updater/frmprincipal.h"

using namespace tavex;
using namespace tavex::test;
using tavex::updater::TfrmPrincipal;

namespace {

// The event loop of a run may already have seen it end.
bool terminou(QProcess& p) {
  return waitFor([&] { return p.state() == QProcess::NotRunning; }, 5000);
}

const QString kFalha = QStringLiteral("Não foi possível atualizar. Tente novamente");

class Updater : public ::testing::Test {
 protected:
  void SetUp() override {
    // A runtime folder of its own: a recording test running beside this one holds the lock in
    // the shared folder, and the updater would rightly ask about it.
    qputenv("XDG_RUNTIME_DIR", runtimePrivado.path().toLocal8Bit());
    ftp.clear();
    copyExecutable(standin(QStringLiteral("sound-2.0.3")), programa());
    vendor.publish(QStringLiteral("Sound"), QStringLiteral("2.0.4"));
  }
  void TearDown() override { qputenv("XDG_RUNTIME_DIR", runtimeSalvo); }

  QString programa() const { return folder.file(QStringLiteral("TavexSound")); }
  VendorSettings settings() const { return vendor.settings(publisher.publicKey()); }

  // Puts a stand-in on the FTP server as the main program with a signature made by `by`
  // (nobody: none) and the trusted comment given.
  void publica(const QString& which, const QString& comment, const Signer* by) {
    const QString staged = keys.file(QStringLiteral("TavexSound"));
    copyExecutable(standin(which), staged);
    ftp.putFile(QStringLiteral("TavexSound"), staged);
    if (by) {
      by->sign(staged, comment);
      ftp.putFile(QStringLiteral("TavexSound.minisig"), signaturePath(staged));
    }
  }
  void publicaCerto() {
    publica(QStringLiteral("sound-2.0.4"),
            Signer::comment(QStringLiteral("TavexSound"), QStringLiteral("2.0.4")), &publisher);
  }

  std::unique_ptr<TfrmPrincipal> janela(const std::optional<VendorSettings>& s) {
    auto w = std::make_unique<TfrmPrincipal>(s, folder.path());
    w->pastaTemporaria = temp.path();
    w->pergunta = [this](const QString&, const QString& texto, bool padraoNao) {
      perguntas.push_back({texto, padraoNao});
      EXPECT_FALSE(respostas.empty()) << "unexpected question: " << texto.toStdString();
      if (respostas.empty())
        return false;
      const bool r = respostas.front();
      respostas.pop_front();
      return r;
    };
    w->informa = [this](const QString& titulo, const QString& texto) {
      informacoes << titulo + QStringLiteral(": ") + texto;
    };
    w->configuraExecucao = [](updater::Tdownload& d) {
      d.EsperaMs = 20;
      d.TempoConexaoMs = 1500;
    };
    QObject::connect(w.get(), &TfrmPrincipal::statusMostrado,
                     [this](const QString& msg, int parcial) {
                       estados.push_back({msg, parcial});
                     });
    w->show();
    return w;
  }
  // One click on the button and the whole run.
  void roda(TfrmPrincipal& w) {
    ASSERT_TRUE(w.btnAtualizar->isEnabled());
    w.btnAtualizar->click();
    ASSERT_TRUE(waitFor([&] { return !w.executando(); }, 60000));
  }
  bool passouPor(const QString& msg, int parcial) const {
    return std::find(estados.begin(), estados.end(), std::pair{msg, parcial}) != estados.end();
  }
  // The main program running, as an operator left it.
  std::unique_ptr<QProcess> abrePrograma() {
    auto p = std::make_unique<QProcess>();
    p->start(programa(), {});
    EXPECT_TRUE(p->waitForStarted(5000));
    EXPECT_TRUE(waitFor([&] { return log.count(QStringLiteral("run")) == 1; }, 5000));
    return p;
  }
  QStringList sobras() const {
    return QDir(folder.path())
        .entryList(QDir::Files | QDir::Hidden)
        .filter(QStringLiteral(".novo-"));
  }

  const QByteArray runtimeSalvo = qgetenv("XDG_RUNTIME_DIR");
  QTemporaryDir runtimePrivado;
  TempFolder folder;
  TempFolder temp;
  TempFolder keys;
  Signer publisher{keys.file(QStringLiteral("publisher"))};
  FtpServer ftp = FtpServer::fromEnvironment();
  VendorDatabases vendor;
  StandinLog log;
  std::deque<bool> respostas;
  std::vector<std::pair<QString, bool>> perguntas;
  QStringList informacoes;
  std::vector<std::pair<QString, int>> estados;
};

TEST_F(Updater, ReplacesTheRunningMainProgramAndStartsTheNewOne) {
  publicaCerto();
  ::chmod(QFile::encodeName(programa()).constData(), 0750);
  auto antigo = abrePrograma();
  respostas = {true};
  auto w = janela(settings());
  roda(*w);

  EXPECT_TRUE(terminou(*antigo));
  EXPECT_EQ(readBytes(programa()), readBytes(standin(QStringLiteral("sound-2.0.4"))));
  EXPECT_EQ(QFileInfo(programa()).permissions() & 0x7777,
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser |
                QFileDevice::ReadGroup | QFileDevice::ExeGroup);
  ASSERT_TRUE(waitFor([&] { return log.count(QStringLiteral("run")) == 2; }, 5000));
  const auto novo = log.starts().last();
  EXPECT_EQ(novo.version, QStringLiteral("2.0.4"));
  EXPECT_TRUE(processAlive(novo.pid));
  EXPECT_TRUE(w->fechada());
  ASSERT_EQ(perguntas.size(), 1u);
  EXPECT_EQ(perguntas[0].first,
            QStringLiteral("A versão TavexSound-2.0.4 está disponível.\r\n\r\nAVISO: Outros "
                           "computadores que utilizam o tavex também deverão ser atualizados. "
                           "Deseja atualizar agora?"));
  for (const auto& [msg, parcial] : std::vector<std::pair<QString, int>>{
           {QStringLiteral("Conectando-se ao banco de dados"), 5},
           {QStringLiteral("Conectado.Verificando a versão do arquivo"), 10},
           {QStringLiteral("Aguarde enquanto a atualização é transferida"), 25},
           {QStringLiteral("Encerrando aplicações em execução..."), 45},
           {QStringLiteral("Atualizando arquivo Tavex-2.0.4"), 60},
           {QStringLiteral("Atualização realizada com sucesso!."), 100},
           {QStringLiteral("Abrindo o tavexSound-2.0.4"), 100}})
    EXPECT_TRUE(passouPor(msg, parcial)) << msg.toStdString();
  EXPECT_EQ(w->lblversao->text(), QStringLiteral("Download:  TavexSound-2.0.4  Concluído!"));
  EXPECT_EQ(w->prgDownload->maximum(), QFileInfo(programa()).size());
  EXPECT_EQ(w->prgDownload->value(), w->prgDownload->maximum());
  EXPECT_TRUE(sobras().isEmpty());
}

TEST_F(Updater, NeverInstallsAFileThePublisherDidNotSignAsThatVersion) {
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
         publicaCerto();
         ftp.put(QStringLiteral("TavexSound"),
                 readBytes(standin(QStringLiteral("sound-2.0.4"))).left(4096));
       }},
      {"without its signature file", [&] { publica(QStringLiteral("sound-2.0.4"), {}, nullptr); }},
  };
  const QByteArray instalado = readBytes(programa());
  auto rodando = abrePrograma();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ftp.clear();
    c.publish();
    respostas = {true};
    estados.clear();
    auto w = janela(settings());
    roda(*w);
    EXPECT_EQ(readBytes(programa()), instalado);
    EXPECT_EQ(rodando->state(), QProcess::Running);
    EXPECT_FALSE(passouPor(QStringLiteral("Encerrando aplicações em execução..."), 45));
    EXPECT_EQ(w->lblStatus->text(), kFalha);
    EXPECT_EQ(w->prgGeral->value(), 100);
    EXPECT_EQ(w->btnAtualizar->text(), QStringLiteral("Tentar Novamente"));
    EXPECT_TRUE(w->btnAtualizar->isEnabled());
    EXPECT_FALSE(w->fechada());
    EXPECT_TRUE(sobras().isEmpty());
  }
  EXPECT_EQ(log.count(QStringLiteral("run")), 1);
}

TEST_F(Updater, AnUnreachableFtpServerIsTriedThreeTimes) {
  StallServer stall;
  VendorSettings s = settings();
  s.ftpHost = QStringLiteral("127.0.0.1");
  s.ftpPort = stall.port();
  respostas = {true};
  auto w = janela(s);
  roda(*w);
  EXPECT_EQ(stall.accepted(), 3);
  for (const auto& [msg, parcial] : std::vector<std::pair<QString, int>>{
           {QStringLiteral("Aguarde enquanto a atualização é transferida"), 25},
           {QStringLiteral("Falha ao baixar a atualização. Nova tentativa de conexão"), 30},
           {QStringLiteral("Ainda tentando solicitar o arquivo"), 35},
           {QStringLiteral("Não foi  possível efetuado o download do arquivo."), 100}})
    EXPECT_TRUE(passouPor(msg, parcial)) << msg.toStdString();
  EXPECT_EQ(w->lblStatus->text(), kFalha);
  EXPECT_EQ(w->btnAtualizar->text(), QStringLiteral("Tentar Novamente"));
  EXPECT_EQ(readBytes(programa()), readBytes(standin(QStringLiteral("sound-2.0.3"))));
}

TEST_F(Updater, AnUnreachableVendorDatabaseIsTriedTwiceAndOffersToTryAgain) {
  VendorSettings s = settings();
  s.dbPort = 1;
  auto w = janela(s);
  roda(*w);
  EXPECT_TRUE(passouPor(QStringLiteral("Conectando-se ao banco de dados"), 5));
  EXPECT_TRUE(passouPor(QStringLiteral("Erro ao conectar. Nova Tentativa"), 13));
  EXPECT_EQ(w->lblStatus->text(),
            QStringLiteral("Não foi possível conectar no Banco de Dados. Verifique sua conexão"));
  EXPECT_EQ(w->prgGeral->value(), 100);
  EXPECT_EQ(w->btnAtualizar->text(), QStringLiteral("Tentar Novamente"));
  EXPECT_TRUE(w->btnAtualizar->isEnabled());
}

TEST_F(Updater, TheSameVersionSaysSoAndEndsWithoutDownloading) {
  vendor.publish(QStringLiteral("Sound"), QStringLiteral("2.0.3"));
  publicaCerto();
  auto w = janela(settings());
  roda(*w);
  EXPECT_EQ(informacoes, QStringList{QStringLiteral("Update: Não há novas atualizações")});
  EXPECT_TRUE(w->fechada());
  EXPECT_FALSE(QFile::exists(QDir(temp.path()).filePath(QStringLiteral("TavexUpdate/TavexSound"))));
  EXPECT_EQ(readBytes(programa()), readBytes(standin(QStringLiteral("sound-2.0.3"))));
}

TEST_F(Updater, NoLeavesEverythingAsItWasAndOffersAtualizarAgain) {
  // Without version information the installed program compares as the empty text.
  folder.write(QStringLiteral("TavexSound"), "#!/bin/sh\nsleep 1000\n");
  const QByteArray instalado = readBytes(programa());
  publicaCerto();
  respostas = {false};
  auto w = janela(settings());
  roda(*w);
  EXPECT_EQ(perguntas.size(), 1u);
  EXPECT_EQ(readBytes(programa()), instalado);
  EXPECT_EQ(w->btnAtualizar->text(), QStringLiteral("Atualizar"));
  EXPECT_TRUE(w->btnAtualizar->isEnabled());
  EXPECT_TRUE(w->lblStatus->text().isEmpty());
  EXPECT_EQ(w->prgGeral->value(), 0);
  EXPECT_TRUE(w->lblversao->isHidden());
  EXPECT_TRUE(w->prgDownload->isHidden());
}

TEST_F(Updater, APartLeftByAFailedRunIsDeletedBeforeTheDownload) {
  publicaCerto();
  // Bytes that, resumed, would make a file the signature refuses.
  QDir().mkpath(QDir(temp.path()).filePath(QStringLiteral("TavexUpdate")));
  temp.write(QStringLiteral("TavexUpdate/TavexSound"), QByteArray(3000, 'X'));
  respostas = {true};
  auto w = janela(settings());
  roda(*w);
  EXPECT_EQ(readBytes(programa()), readBytes(standin(QStringLiteral("sound-2.0.4"))));
  EXPECT_TRUE(passouPor(QStringLiteral("Atualizando arquivo TavexSound-2.0.4"), 85));
  EXPECT_TRUE(w->fechada());
  EXPECT_TRUE(waitFor([&] { return log.count(QStringLiteral("run")) == 1; }, 5000));
}

TEST_F(Updater, ARecordingInProgressIsEndedOnlyOnTheOperatorsWord) {
  QTemporaryDir runtime;
  qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
  RecordingLock gravando;
  ASSERT_TRUE(gravando.held());
  publicaCerto();
  auto rodando = abrePrograma();
  respostas = {true, false};
  auto w = janela(settings());
  roda(*w);
  ASSERT_EQ(perguntas.size(), 2u);
  EXPECT_EQ(perguntas[1].first, QStringLiteral("Há uma gravação em andamento neste computador. "
                                               "Encerrá-la para atualizar?"));
  EXPECT_TRUE(perguntas[1].second);  // No is the default
  EXPECT_EQ(rodando->state(), QProcess::Running);
  EXPECT_EQ(readBytes(programa()), readBytes(standin(QStringLiteral("sound-2.0.3"))));
  EXPECT_EQ(w->btnAtualizar->text(), QStringLiteral("Atualizar"));

  // Yes goes on as without a recording.
  respostas = {true, true};
  roda(*w);
  EXPECT_TRUE(terminou(*rodando));
  EXPECT_EQ(readBytes(programa()), readBytes(standin(QStringLiteral("sound-2.0.4"))));
}

TEST_F(Updater, AFailedCopyLeavesTheInstalledProgramWhole) {
  const QString novo = folder.write(QStringLiteral("novo"), QByteArray(100000, 'n'));
  ::chmod(QFile::encodeName(programa()).constData(), 0751);
  const QByteArray instalado = readBytes(programa());
  EXPECT_FALSE(updater::substituiArquivo(novo, programa(), [](const QString&) { return false; }));
  EXPECT_FALSE(updater::substituiArquivo(folder.file(QStringLiteral("nada")), programa()));
  EXPECT_EQ(readBytes(programa()), instalado);
  EXPECT_TRUE(sobras().isEmpty());

  EXPECT_TRUE(updater::substituiArquivo(novo, programa()));
  EXPECT_EQ(readBytes(programa()), readBytes(novo));
  struct stat st {};
  ::stat(QFile::encodeName(programa()).constData(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0751u);

  // Through a whole run: a folder where the program should be cannot be replaced.
  QFile::remove(programa());
  QDir().mkpath(programa());
  publicaCerto();
  respostas = {true};
  auto w = janela(settings());
  roda(*w);
  EXPECT_EQ(w->lblStatus->text(), kFalha);
  EXPECT_EQ(w->btnAtualizar->text(), QStringLiteral("Tentar Novamente"));
  EXPECT_TRUE(QFileInfo(programa()).isDir());
  EXPECT_TRUE(sobras().isEmpty());
}

TEST_F(Updater, WithoutTheVendorFileItSaysUpdatesAreNotConfigured) {
  auto w = janela(std::nullopt);
  EXPECT_EQ(w->lblStatus->text(),
            QStringLiteral("As atualizações não estão configuradas neste computador."));
  EXPECT_FALSE(w->btnAtualizar->isEnabled());
}

TEST(UpdaterProgram, AnswersItsStartTestWith42) {
  QProcess p;
  p.start(QStringLiteral(TAVEX_UPDATER), {QStringLiteral("--self-test")});
  ASSERT_TRUE(p.waitForFinished(10000));
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(p.exitCode(), 42);
}

}  // namespace
