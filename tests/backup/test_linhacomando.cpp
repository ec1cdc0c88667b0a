// The server's command line, run as the built program in a program folder of its own, against
// the test server, without a display.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>

#include "backupfixture.h"
#include "common/cfgini.h"
#include "common/password.h"
#include "core/schema.h"
#include "support/tempfolder.h"
#include "support/testserver.h"

namespace tavex::test {
namespace {

const QString kBanco = QStringLiteral("tavex_sound");

// The command line works on the installation's own database name, so these tests take turns
// with the others that do (RESOURCE_LOCK).
class LinhaDeComandoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dropDatabase(kBanco);
    programa = folder.file(QStringLiteral("programa"));
    QDir().mkpath(programa);
    executavel = programa + QStringLiteral("/TavexSound");
    ASSERT_TRUE(QFile::copy(qEnvironmentVariable("TAVEX_BIN_DIR") + QStringLiteral("/TavexSound"),
                            executavel));
    QFile(executavel).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const ServerAccount s = testServer();
    writeConnectionSettings(cfg(), s.host, s.user, s.password, QString::number(s.port));
    som = folder.file(QStringLiteral("som"));
    QDir().mkpath(som);
    folder.write(QStringLiteral("som/1.mp3"), QByteArray(4000, 'a'));
    folder.write(QStringLiteral("som/2.mp3"), QByteArray(6000, 'b'));
    // The base as the creation tool leaves it: the backup settings come with the upgrade steps,
    // which the command line applies first.
    QSqlQuery q(adminConnection());
    for (const QString& comando : baseScript(kBanco)) {
      if (comando.contains(kAdminPasswordParameter)) {
        ASSERT_TRUE(q.prepare(comando));
        q.bindValue(kAdminPasswordParameter, hashPassword(QStringLiteral("segredo")));
        ASSERT_TRUE(q.exec()) << q.lastError().text().toStdString();
      } else {
        ASSERT_TRUE(q.exec(comando)) << q.lastError().text().toStdString();
      }
    }
    exec(QStringLiteral("update proprietario set pasta = '%1/'").arg(som));
  }
  void TearDown() override { dropDatabase(kBanco); }

  QString cfg() const { return programa + QStringLiteral("/cfg.ini"); }

  void exec(const QString& sql) {
    QSqlQuery q(adminConnection());
    ASSERT_TRUE(q.exec(QStringLiteral("use `%1`").arg(kBanco)) && q.exec(sql))
        << sql.toStdString() << ": " << q.lastError().text().toStdString();
  }
  QStringList coluna(const QString& sql) {
    QSqlQuery q(adminConnection());
    QStringList valores;
    if (!q.exec(QStringLiteral("use `%1`").arg(kBanco)) || !q.exec(sql)) {
      ADD_FAILURE() << sql.toStdString() << ": " << q.lastError().text().toStdString();
      return valores;
    }
    while (q.next())
      valores << q.value(0).toString();
    return valores;
  }

  QProcessEnvironment ambiente() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
      env.remove(QString::fromLatin1(v));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), folder.file(QStringLiteral("cache")));
    return env;
  }

  struct Execucao {
    int codigo = -1;
    QString saida;
    QString erros;
  };
  Execucao roda(const QStringList& argumentos) {
    QProcess p;
    p.setProcessEnvironment(ambiente());
    p.start(executavel, argumentos);
    EXPECT_TRUE(p.waitForFinished(300000));
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
  }

  TempFolder folder;
  QString programa;
  QString executavel;
  QString som;
};

QString semIngles(const QString& texto) {
  for (const char* palavra : {"Can't connect", "Access denied", "ErroBackup", "DatabaseError",
                              "Not a zip", "No such file", "gone away"})
    if (texto.contains(QLatin1String(palavra)))
      return QString::fromLatin1(palavra);
  return {};
}

// A backup from the settings (after the upgrade steps the command line applies first), then a
// restore of it over later changes: rows, members and exit codes as the server's timer sees them.
TEST_F(LinhaDeComandoTest, BackupThenRestoreFromTheCommandLine) {
  const QString soBanco = folder.file(QStringLiteral("noturno/banco.zip"));
  const Execucao primeira = roda({QStringLiteral("--backup"), soBanco});
  ASSERT_EQ(primeira.codigo, 0) << primeira.erros.toStdString() << primeira.saida.toStdString();
  EXPECT_TRUE(primeira.saida.contains(
      QStringLiteral("A cópia de segurança foi terminada com sucesso, e foi gravada no arquivo "
                     "\"banco.zip\"")))
      << primeira.saida.toStdString();
  EXPECT_TRUE(coluna(QStringLiteral("select versao from sys_historico_versao"))
                  .contains(SchemaUpgrade::versions().last()));
  // The upgrade's settings: the database, not the audio.
  const QStringList membros = nomes7z(soBanco);
  ASSERT_EQ(membros.size(), 1);
  EXPECT_TRUE(membros[0].startsWith(QStringLiteral("tsbasebak")) &&
              membros[0].endsWith(QStringLiteral(".tbk")));

  exec(QStringLiteral("update proprietario set bak_audio = 1"));
  exec(
      QStringLiteral("insert into ata (NUMERO, DATA, CLASSIFICACAO, OBSERVACAO) values "
                     "('7/2026', '2026-03-01', 'Ordinária', 'Sessão guardada')"));
  const QString completo = folder.file(QStringLiteral("noturno/completo.zip"));
  const Execucao segunda = roda({QStringLiteral("--backup"), completo});
  ASSERT_EQ(segunda.codigo, 0) << segunda.erros.toStdString();
  QStringList nomes = nomes7z(completo);
  ASSERT_EQ(nomes.size(), 3);
  EXPECT_EQ(nomes.mid(1), (QStringList{QStringLiteral("1.mp3"), QStringLiteral("2.mp3")}));
  EXPECT_EQ(membro7z(completo, QStringLiteral("2.mp3"), QStringLiteral("x")),
            QByteArray(6000, 'b'));

  exec(QStringLiteral("delete from ata"));
  exec(QStringLiteral("insert into ata (NUMERO, CLASSIFICACAO) values ('8/2026', 'Solene')"));
  const Execucao restauracao = roda({QStringLiteral("--restore"), completo});
  ASSERT_EQ(restauracao.codigo, 0)
      << restauracao.erros.toStdString() << restauracao.saida.toStdString();
  EXPECT_TRUE(
      restauracao.saida.contains(QStringLiteral("O banco de dados foi restaurado com sucesso!")))
      << restauracao.saida.toStdString();
  EXPECT_EQ(coluna(QStringLiteral("select NUMERO from ata order by ATA_ID")),
            QStringList{QStringLiteral("7/2026")});
  EXPECT_EQ(coluna(QStringLiteral("select OBSERVACAO from ata")),
            QStringList{QStringLiteral("Sessão guardada")});
}

// Failures end with a non-zero status and a Portuguese sentence naming what failed.
TEST_F(LinhaDeComandoTest, FailuresExitNonZeroWithAPortugueseMessage) {
  const Execucao semArquivo =
      roda({QStringLiteral("--restore"), folder.file(QStringLiteral("nao-existe.zip"))});
  EXPECT_EQ(semArquivo.codigo, 1);
  EXPECT_TRUE(semArquivo.erros.contains(QStringLiteral("O arquivo \"%1\" não foi encontrado.")
                                            .arg(folder.file(QStringLiteral("nao-existe.zip")))))
      << semArquivo.erros.toStdString();

  const QString estranho = folder.write(QStringLiteral("estranho.zip"), "isto não é um zip");
  const Execucao naoZip = roda({QStringLiteral("--restore"), estranho});
  EXPECT_EQ(naoZip.codigo, 1);
  EXPECT_TRUE(naoZip.erros.contains(QStringLiteral("estranho.zip"))) << naoZip.erros.toStdString();
  EXPECT_EQ(semIngles(naoZip.erros), QString()) << naoZip.erros.toStdString();

  const Execucao uso = roda({QStringLiteral("--backup")});
  EXPECT_EQ(uso.codigo, 2);
  EXPECT_TRUE(uso.erros.contains(QStringLiteral("Uso: TavexSound --backup ARQUIVO.zip")));

  const ServerAccount s = testServer();
  writeConnectionSettings(cfg(), s.host, s.user, s.password, QStringLiteral("1"));
  for (const QString& opcao : {QStringLiteral("--backup"), QStringLiteral("--restore")}) {
    const QString zip = folder.write(QStringLiteral("x.zip"), "PK");
    const Execucao semServidor = roda({opcao, zip});
    EXPECT_EQ(semServidor.codigo, 1);
    // The client library's own line goes to the log; the operator's sentence is Portuguese.
    EXPECT_TRUE(semServidor.erros.contains(
        QStringLiteral("Não foi possível estabelecer uma conexão com o servidor: o servidor "
                       "\"%1:1\" não respondeu.")
            .arg(s.host)))
        << semServidor.erros.toStdString();
  }
}

// A backup killed while it writes the archive leaves its private folder (plain dump, option
// file) and a partial archive; the archive of the run before is untouched, and the next start
// of the program removes what the killed run left.
TEST_F(LinhaDeComandoTest, AKilledBackupLeavesNothingAfterTheNextStart) {
  writeBackupPassword(cfg(), QStringLiteral("kotrabel"));
  exec(QStringLiteral("update proprietario set pasta = '%1/'").arg(som));
  const QString zip = folder.file(QStringLiteral("noturno/grande.zip"));
  ASSERT_EQ(roda({QStringLiteral("--backup"), zip}).codigo, 0);
  const QByteArray anterior = readBytes(zip);
  exec(QStringLiteral("update proprietario set bak_audio = 1"));
  // Enough audio that the write takes a while.
  QByteArray bloco(32 << 20, Qt::Uninitialized);
  quint32 x = 7;
  for (int arquivo = 0; arquivo < 4; ++arquivo) {
    for (char& c : bloco) {
      x = x * 1664525u + 1013904223u;
      c = static_cast<char>(x >> 24);
    }
    folder.write(QStringLiteral("som/grande%1.mp3").arg(arquivo), bloco);
  }
  const QString execucoes = folder.file(QStringLiteral("cache/tavexSound/backup"));
  auto parcialRegistrado = [&] {
    for (const QString& e : QDir(execucoes).entryList({QStringLiteral("execucao-*")}, QDir::Dirs))
      if (QFileInfo::exists(execucoes + QLatin1Char('/') + e + QStringLiteral("/parcial")))
        return execucoes + QLatin1Char('/') + e;
    return QString();
  };
  QProcess p;
  p.setProcessEnvironment(ambiente());
  p.start(executavel, {QStringLiteral("--backup"), zip});
  ASSERT_TRUE(p.waitForStarted());
  QString execucao;
  QElapsedTimer relogio;
  relogio.start();
  while ((execucao = parcialRegistrado()).isEmpty() && p.state() == QProcess::Running &&
         relogio.elapsed() < 120000)
    QThread::msleep(2);
  ASSERT_FALSE(execucao.isEmpty()) << "the backup ended before it wrote the archive";
  // Never kill(0): that would be the whole process group, the test runner included.
  const qint64 pid = p.processId();
  ASSERT_GT(pid, 0) << "the backup ended before it could be killed";
  ::kill(static_cast<pid_t>(pid), SIGKILL);
  p.waitForFinished();
  const QString parcial = QFile::decodeName(readBytes(execucao + QStringLiteral("/parcial")));
  EXPECT_TRUE(QFileInfo(parcial).fileName().startsWith(QStringLiteral(".grande.zip.")))
      << parcial.toStdString();
  EXPECT_TRUE(QFileInfo::exists(parcial));
  EXPECT_TRUE(QFileInfo::exists(execucao));
  EXPECT_EQ(readBytes(zip), anterior);

  // The next start: here a command line that fails at once (no such archive to restore).
  EXPECT_EQ(roda({QStringLiteral("--restore"), folder.file(QStringLiteral("nada.zip"))}).codigo, 1);
  EXPECT_FALSE(QFileInfo::exists(parcial));
  EXPECT_FALSE(QFileInfo::exists(execucao));
  QStringList sobras;
  QDirIterator it(folder.file(QStringLiteral("noturno")), QDir::Files | QDir::Hidden);
  while (it.hasNext())
    sobras << it.next();
  EXPECT_EQ(sobras, QStringList{zip});
  EXPECT_EQ(readBytes(zip), anterior);
}

// An installed system's backup folder is shared by the group of the package (setgid, 2770): the
// command line's backup and the restore's safety copy write into it and leave its mode alone, so
// a clerk's exit backup still lands there after the technician's restore as root.
TEST_F(LinhaDeComandoTest, AnInstalledSystemsBackupFolderKeepsTheGroupsModeThroughARestore) {
  const QString dados = folder.file(QStringLiteral("dados"));
  folder.write(QStringLiteral("programa/instalacao.ini"),
               QStringLiteral("[Pastas]\nConfiguracao=%1\nDados=%2\n")
                   .arg(folder.file(QStringLiteral("etc")), dados)
                   .toUtf8());
  const QString pasta = dados + QStringLiteral("/backup");
  ASSERT_TRUE(QDir().mkpath(pasta));
  ASSERT_EQ(::chmod(QFile::encodeName(pasta).constData(), 02770), 0);
  auto modo = [&] {
    struct stat info {};
    EXPECT_EQ(::stat(QFile::encodeName(pasta).constData(), &info), 0);
    return info.st_mode & 07777;
  };

  const QString arquivo = pasta + QStringLiteral("/manual.zip");
  const Execucao backup = roda({QStringLiteral("--backup"), arquivo});
  ASSERT_EQ(backup.codigo, 0) << backup.erros.toStdString();
  EXPECT_EQ(modo(), 02770u);
  const Execucao restauracao = roda({QStringLiteral("--restore"), arquivo});
  ASSERT_EQ(restauracao.codigo, 0) << restauracao.erros.toStdString();
  EXPECT_EQ(modo(), 02770u);
  EXPECT_EQ(QDir(pasta).entryList({QStringLiteral("*-antes-da-restauracao.zip")}).size(), 1);
}

// The server's nightly backup as the package's service runs it: the script beside the program,
// the date in each archive's name, the newest MANTER kept, nothing removed after a failure.
TEST_F(LinhaDeComandoTest, TheNightlyBackupKeepsTheNewestArchivesAndRemovesNoneAfterAFailure) {
  const QString script = programa + QStringLiteral("/tavexsound-backup-noturno");
  ASSERT_TRUE(
      QFile::copy(QStringLiteral(TAVEX_SOURCE_DIR "/packaging/tavexsound-backup-noturno"), script));
  QFile(script).setPermissions(QFile::ReadOwner | QFile::ExeOwner);
  const QString pasta = folder.file(QStringLiteral("noturnos"));
  QDir().mkpath(pasta);
  // Two older nights and a file that is not the service's.
  folder.write(QStringLiteral("noturnos/tavexsound-noturno-20260101-023000.zip"), "velho");
  folder.write(QStringLiteral("noturnos/tavexsound-noturno-20260102-023000.zip"), "velho");
  folder.write(QStringLiteral("noturnos/guardado-a-mao.zip"), "do técnico");
  auto noite = [&](const QString& manter) {
    QProcess p;
    QProcessEnvironment env = ambiente();
    env.insert(QStringLiteral("PASTA"), pasta);
    env.insert(QStringLiteral("MANTER"), manter);
    p.setProcessEnvironment(env);
    p.start(script, {});
    EXPECT_TRUE(p.waitForFinished(300000));
    return std::pair{p.exitCode(),
                     QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError())};
  };
  auto arquivos = [&] { return QDir(pasta).entryList(QDir::Files, QDir::Name); };

  const auto [codigo, saida] = noite(QStringLiteral("2"));
  ASSERT_EQ(codigo, 0) << saida.toStdString();
  const QStringList depois = arquivos();
  ASSERT_EQ(depois.size(), 3) << depois.join(QLatin1Char(' ')).toStdString();
  EXPECT_EQ(depois[0], QStringLiteral("guardado-a-mao.zip"));
  EXPECT_EQ(depois[1], QStringLiteral("tavexsound-noturno-20260102-023000.zip"));
  EXPECT_TRUE(depois[2].startsWith(QStringLiteral("tavexsound-noturno-20")));
  EXPECT_FALSE(nomes7z(QDir(pasta).filePath(depois[2])).isEmpty());
  EXPECT_TRUE(saida.contains(QStringLiteral("tavexsound-noturno-20260101-023000.zip")));

  // A server that does not answer: the run fails and every archive stays.
  writeConnectionSettings(cfg(), QStringLiteral("127.0.0.1"), QStringLiteral("root"), QString(),
                          QStringLiteral("1"));
  const auto [falhou, texto] = noite(QStringLiteral("1"));
  EXPECT_NE(falhou, 0);
  EXPECT_TRUE(texto.contains(QStringLiteral("nenhum arquivo antigo foi apagado")))
      << texto.toStdString();
  EXPECT_EQ(arquivos(), depois);

  for (const QString& errado : {QStringLiteral("0"), QStringLiteral("dez"), QStringLiteral("-3")}) {
    const auto [recusa, motivo] = noite(errado);
    EXPECT_EQ(recusa, 2) << errado.toStdString();
    EXPECT_TRUE(motivo.contains(QStringLiteral("MANTER"))) << motivo.toStdString();
  }
  EXPECT_EQ(arquivos(), depois);
}

}  // namespace
}  // namespace tavex::test
