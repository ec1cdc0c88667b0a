// A restore killed at each of its steps: the live database is whole every time (the tables and
// rows it had, or after the switch the restored ones), and the next start's clean-up removes
// what the killed restore left.
#include <signal.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSqlQuery>
#include <QThread>
#include <map>

#include "backup/arquivozip.h"
#include "backup/restauracao.h"
#include "backup/threadbackup.h"
#include "backupfixture.h"
#include "common/recordinglock.h"

namespace tavex {
namespace {

using test::BackupTest;

class RestauracaoMortaTest : public BackupTest {
 protected:
  void SetUp() override {
    BackupTest::SetUp();
    temp = folder.file(QStringLiteral("tmp"));
    QDir().mkpath(temp);
    // Locks of this test and its helper only: a restore or backup that another test runs at
    // the same time holds its own, and the clean-up rightly leaves files alone while it does.
    runtimeAnterior = qgetenv("XDG_RUNTIME_DIR");
    const QString runtime = folder.file(QStringLiteral("runtime"));
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
  }

  void TearDown() override {
    qputenv("XDG_RUNTIME_DIR", runtimeAnterior);
    for (const QString& b : bancosDaRestauracao())
      test::dropDatabase(b);
    BackupTest::TearDown();
  }

  QByteArray runtimeAnterior;

  // Every table of a database with its row count.
  std::map<QString, qint64> estado(const QString& banco) {
    std::map<QString, qint64> linhas;
    QSqlQuery q(test::adminConnection());
    q.exec(QStringLiteral("select table_name from information_schema.tables where "
                          "table_schema = '%1' and table_type <> 'VIEW'")
               .arg(banco));
    QStringList tabelas;
    while (q.next())
      tabelas << q.value(0).toString();
    for (const QString& t : tabelas) {
      QSqlQuery c(test::adminConnection());
      linhas[t] = c.exec(QStringLiteral("select count(*) from `%1`.`%2`").arg(banco, t)) && c.next()
                      ? c.value(0).toLongLong()
                      : -1;
    }
    return linhas;
  }

  QStringList visoes() {
    QSqlQuery q(test::adminConnection());
    q.exec(QStringLiteral("select table_name from information_schema.views where "
                          "table_schema = '%1' order by 1")
               .arg(dbName));
    QStringList nomes;
    while (q.next())
      nomes << q.value(0).toString();
    return nomes;
  }

  QStringList bancosDaRestauracao() {
    QSqlQuery q(test::adminConnection());
    q.exec(QStringLiteral("select schema_name from information_schema.schemata where "
                          "schema_name like '%1\\_%'")
               .arg(dbName));
    QStringList nomes;
    while (q.next())
      nomes << q.value(0).toString();
    return nomes;
  }

  // An archive of the database as it is now; `antesDeProprietario` goes into its dump in front of
  // the `proprietario` table (after `ata` was loaded).
  QString arquivo(const QString& nome, const QByteArray& antesDeProprietario = {}) {
    const QString tbk = folder.file(nome + QStringLiteral(".tbk"));
    geraDump(ConexaoBanco::de(data->con), localizaDump({}), tbk);
    if (!antesDeProprietario.isEmpty()) {
      QFile f(tbk);
      EXPECT_TRUE(f.open(QIODevice::ReadOnly));
      QByteArray texto = f.readAll();
      f.close();
      texto.insert(texto.indexOf("DROP TABLE IF EXISTS `proprietario`"), antesDeProprietario);
      folder.write(nome + QStringLiteral(".tbk"), texto);
    }
    const QString zip = folder.file(nome + QStringLiteral(".zip"));
    EscritorZip escritor(zip, {});
    escritor.adiciona(tbk, QStringLiteral("tsbasebak20260101000000.tbk"));
    escritor.grava();
    return zip;
  }

  // Starts the helper restoring `zip`, stopping at `ponto` (none: runs to its end).
  void inicia(QProcess& p, const QString& zip, const QString& ponto = {}) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TMPDIR"), temp);
    p.setProcessEnvironment(env);
    QStringList args{folder.path(), dbName, zip};
    if (!ponto.isEmpty())
      args << ponto;
    p.start(QStringLiteral(TAVEX_RESTAURACAO_KILL_HELPER), args);
    ASSERT_TRUE(p.waitForStarted(10000));
  }

  // Reads the helper's output until a line equals `linha`; false after 60 s or when it ended.
  bool espera(QProcess& p, const QByteArray& linha) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 60000) {
      while (p.canReadLine()) {
        const QByteArray l = p.readLine().trimmed();
        saida += l + '\n';
        if (l == linha)
          return true;
      }
      if (p.state() == QProcess::NotRunning)
        return false;
      p.waitForReadyRead(200);
    }
    return false;
  }

  // The client program the helper runs, when it runs one.
  static qint64 filhoDe(qint64 pai) {
    for (const QString& d : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
      bool ok = false;
      const qint64 pid = d.toLongLong(&ok);
      if (!ok)
        continue;
      QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
      if (!stat.open(QIODevice::ReadOnly))
        continue;
      const QByteArray texto = stat.readAll();
      const QList<QByteArray> campos = texto.mid(texto.lastIndexOf(')') + 2).split(' ');
      if (campos.size() > 1 && campos[1].toLongLong() == pai)
        return pid;
    }
    return 0;
  }

  static bool termina(qint64 pid) {
    for (int i = 0; i < 100; ++i) {
      if (!QFile::exists(QStringLiteral("/proc/%1").arg(pid)))
        return true;
      QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
      if (stat.open(QIODevice::ReadOnly) && stat.readAll().contains(") Z "))
        return true;
      QThread::msleep(50);
    }
    return false;
  }

  // Waits until the staging database has the minutes table: the client is mid-load.
  bool carregando() {
    for (int i = 0; i < 600; ++i) {
      for (const QString& b : bancosDaRestauracao())
        if (b.contains(QStringLiteral("_restaurando_")) && estado(b).count(QStringLiteral("ata")))
          return true;
      QThread::msleep(50);
    }
    return false;
  }

  void mata(QProcess& p) {
    ::kill(static_cast<pid_t>(p.processId()), SIGKILL);
    p.waitForFinished(10000);
  }

  // The next start's clean-up: nothing of the restore is left but, after a switch, nothing the
  // safety copy does not hold.
  void limpaENadaSobra() {
    limpaRestosDeRestauracao(data->con, folder.path(), temp);
    EXPECT_EQ(bancosDaRestauracao(), QStringList()) << saida.constData();
    EXPECT_EQ(QDir(temp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList());
    EXPECT_EQ(QDir(folder.file(QStringLiteral("backup")))
                  .entryList({QStringLiteral(".*parcial*")}, QDir::Files | QDir::Hidden),
              QStringList());
  }

  QString temp;
  QByteArray saida;
};

TEST_F(RestauracaoMortaTest, KilledAtEachStepTheLiveDatabaseIsWhole) {
  insereAta(1, QStringLiteral("um"));
  query(QStringLiteral("create view v_nova as select ATA_ID from ata"));
  const QString zip = arquivo(QStringLiteral("um"));
  query(QStringLiteral("drop view v_nova"));
  query(QStringLiteral("create view v_velha as select NUMERO from ata"));
  insereAta(2, QStringLiteral("dois"));
  insereAta(3, QStringLiteral("tres"));
  const auto antes = estado(dbName);
  ASSERT_EQ(antes.at(QStringLiteral("ata")), 3);

  // Before the switch: the live database as it was.
  for (const char* ponto : {"plano", "carga", "copia", "copia-gravada", "troca"}) {
    SCOPED_TRACE(ponto);
    QProcess p;
    inicia(p, zip, QString::fromLatin1(ponto));
    ASSERT_TRUE(espera(p, QByteArray("parado ") + ponto)) << saida.constData();
    // The updater sees a restore under way, and waits.
    EXPECT_TRUE(RecordingLock::isHeld(LockedWork::Restore));
    mata(p);
    EXPECT_EQ(estado(dbName), antes);
    limpaENadaSobra();
    EXPECT_EQ(estado(dbName), antes);
    EXPECT_EQ(visoes(), QStringList{QStringLiteral("v_velha")});
  }

  // Right after the switch: the restored tables, whole; the old ones wait in the dated
  // database until the clean-up finds them in the safety copy.
  QProcess p;
  inicia(p, zip, QStringLiteral("trocado"));
  ASSERT_TRUE(espera(p, "parado trocado")) << saida.constData();
  mata(p);
  auto depois = estado(dbName);
  EXPECT_EQ(depois.size(), antes.size());
  EXPECT_EQ(depois.at(QStringLiteral("ata")), 1);
  // The views the process did not live to bring over follow at the clean-up.
  limpaENadaSobra();
  EXPECT_EQ(estado(dbName), depois);
  EXPECT_EQ(visoes(), QStringList{QStringLiteral("v_nova")});
}

// The load held up by a statement that waits: the client killed there makes the restore fail
// and roll back; the restoring process killed there takes its client with it.
TEST_F(RestauracaoMortaTest, KilledMidLoad) {
  insereAta(1, QStringLiteral("um"));
  const QString zip = arquivo(QStringLiteral("lento"), "SELECT SLEEP(60);\r\n");
  insereAta(2, QStringLiteral("dois"));
  const auto antes = estado(dbName);

  {
    QProcess p;
    inicia(p, zip);
    ASSERT_TRUE(espera(p, "ponto carga")) << saida.constData();
    ASSERT_TRUE(carregando());
    const qint64 cliente = filhoDe(p.processId());
    ASSERT_GT(cliente, 0);
    ::kill(static_cast<pid_t>(cliente), SIGKILL);
    ASSERT_TRUE(p.waitForFinished(60000));
    saida += p.readAll();
    EXPECT_EQ(p.exitCode(), 1) << saida.constData();
    EXPECT_TRUE(saida.contains("fim aviso")) << saida.constData();
    EXPECT_TRUE(saida.contains("continua como estava")) << saida.constData();
    // The load failed before a safety copy was needed.
    EXPECT_EQ(
        QDir(folder.file(QStringLiteral("backup")))
            .entryList({QStringLiteral("*antes-da-restauracao*")}, QDir::Files | QDir::Hidden),
        QStringList());
    EXPECT_EQ(estado(dbName), antes);
    // The restore rolled back by itself.
    EXPECT_EQ(bancosDaRestauracao(), QStringList());
  }
  {
    QProcess p;
    inicia(p, zip);
    ASSERT_TRUE(espera(p, "ponto carga")) << saida.constData();
    ASSERT_TRUE(carregando());
    const qint64 cliente = filhoDe(p.processId());
    ASSERT_GT(cliente, 0);
    mata(p);
    EXPECT_TRUE(termina(cliente));
    EXPECT_EQ(estado(dbName), antes);
    limpaENadaSobra();
    EXPECT_EQ(estado(dbName), antes);
  }
}

}  // namespace
}  // namespace tavex
