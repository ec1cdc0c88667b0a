// The main program ended by the system (the updater's "close", a shutdown): SIGTERM is a close,
// not a kill. A record being typed is saved, or kept for the next start when the server cannot
// take it, and the backup at exit runs.
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTest>
#include <QToolButton>
#include <csignal>

#include "app/principalfixture.h"
#include "common/filedigest.h"
#include "common/programfolder.h"
#include "core/data/dataset.h"
#include "core/rascunhoata.h"

// Readable failures of comparisons of texts.
void PrintTo(const QString& text, std::ostream* os) {
  *os << '"' << text.toStdString() << '"';
}

namespace tavex::test {
namespace {

using audio::test::waitFor;
using Kind = ScriptedDialogs::Kind;

class EncerramentoTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    // The user's data folder of this test alone: the draft lands there.
    dadosAnteriores_ = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(folder.file(QStringLiteral("dados"))));
    query(QStringLiteral(
        "update proprietario set bak_quando = 0, bak_confirmar = 0, bak_dados = 1, bak_audio = 0, "
        "bak_nome = 'saida', bak_data_hora = 0, bak_usuario = 0"));
    query(
        QStringLiteral("insert into ata (ATA_ID, NUMERO, CLASSIFICACAO, OBSERVACAO) values "
                       "(1, '001/2026', 'Ordinária', 'Sessão de abertura.')"));
  }
  void TearDown() override {
    if (dadosAnteriores_.isNull())
      qunsetenv("XDG_DATA_HOME");
    else
      qputenv("XDG_DATA_HOME", dadosAnteriores_);
    MainWindowTest::TearDown();
  }

  // Starts the program's window in its own process, waits until it types, and ends it with
  // SIGTERM. Returns its exit status; `saida` gets what it said on standard error.
  int encerra(const QString& modo, QString* saida = nullptr) {
    QProcess programa;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), folder.file(QStringLiteral("dados")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    programa.setProcessEnvironment(env);
    programa.start(QStringLiteral(TAVEX_ENCERRAMENTO_HELPER), {folder.path(), dbName, modo});
    EXPECT_TRUE(programa.waitForStarted(5000));
    const bool pronto = waitFor(
        [&] {
          programa.waitForReadyRead(50);
          return programa.readAllStandardOutput().contains("pronto") ||
                 programa.state() != QProcess::Running;
        },
        30000);
    EXPECT_TRUE(pronto);
    EXPECT_EQ(programa.state(), QProcess::Running) << programa.readAllStandardError().toStdString();
    ::kill(pid_t(programa.processId()), SIGTERM);
    const bool terminou = programa.waitForFinished(60000);
    const QString erros = QString::fromLocal8Bit(programa.readAllStandardError());
    if (saida)
      *saida = erros;
    EXPECT_TRUE(terminou) << erros.toStdString();
    EXPECT_EQ(programa.exitStatus(), QProcess::NormalExit) << "ended by the signal itself";
    return programa.exitCode();
  }
  QString observacao() {
    return scalar(QStringLiteral("select OBSERVACAO from ata where ATA_ID = 1")).toString();
  }
  bool backupFeito() {
    return QFile::exists(programFolder() + QStringLiteral("/backup/saida-auto.zip")) &&
           !scalar(QStringLiteral("select bak_ultimo from proprietario")).isNull();
  }

  QByteArray dadosAnteriores_;
};

TEST_F(EncerramentoTest, AValidEditIsPostedAndTheBackupAtExitRuns) {
  QString saida;
  EXPECT_EQ(encerra(QStringLiteral("valido"), &saida), 0);
  EXPECT_EQ(observacao(), QStringLiteral("Sessão de abertura. Presentes: 9"))
      << saida.toStdString();
  EXPECT_TRUE(backupFeito()) << saida.toStdString();
  EXPECT_FALSE(QFile::exists(caminhoRascunhoAta())) << "nothing to keep";
}

// A window open over the main window (here the search) is closed first, as Esc would.
TEST_F(EncerramentoTest, AWindowOpenOverTheMainWindowDoesNotStopTheClose) {
  QString saida;
  EXPECT_EQ(encerra(QStringLiteral("modal"), &saida), 0);
  EXPECT_EQ(observacao(), QStringLiteral("Sessão de abertura. Presentes: 9"))
      << saida.toStdString();
  EXPECT_TRUE(backupFeito()) << saida.toStdString();
}

TEST_F(EncerramentoTest, AnEditTheServerRefusesIsKeptAndOfferedAtTheNextStart) {
  QString saida;
  EXPECT_EQ(encerra(QStringLiteral("invalido"), &saida), 0);
  EXPECT_EQ(observacao(), QStringLiteral("Sessão de abertura.")) << "nothing half-saved";
  EXPECT_EQ(scalar(QStringLiteral("select NUMERO from ata where ATA_ID = 1")).toString(),
            QStringLiteral("001/2026"));
  EXPECT_TRUE(backupFeito()) << saida.toStdString();
  const QString arquivo = caminhoRascunhoAta();
  ASSERT_TRUE(arquivo.startsWith(folder.path())) << arquivo.toStdString();
  ASSERT_TRUE(QFile::exists(arquivo)) << saida.toStdString();
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(arquivo).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "what the clerk typed is the user's alone";

  // An operator who may not change records is not asked, and the draft waits.
  start(2, QStringLiteral("joao"));
  audio::test::settle(300);
  EXPECT_TRUE(dialogs->shown().empty());
  EXPECT_TRUE(QFile::exists(arquivo));
  window.reset();
  usuario = TUser();

  // The administrator is told, takes it back, and mends what the server refused.
  dialogs->answer(true);
  start(1, QStringLiteral("admin"));
  ASSERT_TRUE(waitFor([&] { return !dialogs->shown().empty(); }, 5000));
  const QStringList perguntas = dialogs->texts(Kind::Ask);
  ASSERT_EQ(perguntas.size(), 1);
  EXPECT_TRUE(
      perguntas[0].startsWith(QStringLiteral("Quando o programa foi fechado pelo sistema em ")))
      << perguntas[0].toStdString();
  EXPECT_TRUE(perguntas[0].contains(QStringLiteral("a ata (sem número) estava sendo editada")))
      << perguntas[0].toStdString();
  EXPECT_TRUE(perguntas[0].contains(QStringLiteral("Número"))) << "says what was refused";
  EXPECT_FALSE(QFile::exists(arquivo));
  ASSERT_TRUE(window->tblAtas->editing());
  EXPECT_EQ(window->tblAtas->value(QStringLiteral("ATA_ID")).toInt(), 1);
  EXPECT_EQ(window->mmoObservacao->toPlainText(),
            QStringLiteral("Sessão de abertura. Presentes: 9"));
  EXPECT_TRUE(window->edtNumero->text().isEmpty());
  QTest::keyClicks(window->edtNumero, QStringLiteral("001/2026"));
  window->tblAtas->post();
  EXPECT_EQ(observacao(), QStringLiteral("Sessão de abertura. Presentes: 9"));
}

// The updater asks before it ends a station that records; when it does (or the machine shuts
// down), the recording is completed and filed, not cut.
TEST_F(EncerramentoTest, AMeetingBeingRecordedIsCompletedAndFiled) {
  if (!audio::test::pulseAvailable())
    GTEST_FAIL() << "PULSE_SERVER is not set: run through scripts/test";
  query(QStringLiteral("update proprietario set grav_dispositivo = '%1'")
            .arg(qEnvironmentVariable("TAVEX_TEST_PULSE_SOURCE_DESCRIPTION")));
  QString saida;
  EXPECT_EQ(encerra(QStringLiteral("gravando"), &saida), 0);
  EXPECT_EQ(observacao(), QStringLiteral("Sessão de abertura. Presentes: 9"))
      << saida.toStdString();
  const QString gravacao = pasta + QStringLiteral("/1.mp3");
  ASSERT_TRUE(QFileInfo::exists(gravacao)) << saida.toStdString();
  EXPECT_EQ(scalar(QStringLiteral("select NOMEARQUIVO from ata where ATA_ID = 1")).toString(),
            QStringLiteral("1.mp3"))
      << saida.toStdString();
  EXPECT_EQ(scalar(QStringLiteral("select TAMANHO from ata where ATA_ID = 1")).toLongLong(),
            QFileInfo(gravacao).size());
  EXPECT_EQ(scalar(QStringLiteral("select arquivo_md5 from ata where ATA_ID = 1")).toString(),
            md5(gravacao));
  EXPECT_GE(scalar(QStringLiteral("select TEMPO from ata where ATA_ID = 1")).toInt(), 1)
      << "a complete file whose length can be read";
  EXPECT_EQ(scalar(QStringLiteral("select count(*) from gravacao_em_andamento")).toInt(), 0)
      << "the stamp went with the recording";
  EXPECT_TRUE(backupFeito()) << saida.toStdString();
}

}  // namespace
}  // namespace tavex::test
