#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>

#include "backup/arquivozip.h"
#include "backup/restauracao.h"
#include "backup/threadbackup.h"
#include "backupfixture.h"

namespace tavex {
namespace {

using namespace textos_restauracao;
using Fim = ResultadoRestauracao::Fim;
using test::BackupTest;

const QDateTime kAgora(QDate(2026, 6, 1), QTime(9, 0, 0));

class RestauracaoTest : public BackupTest {
 protected:
  void SetUp() override {
    BackupTest::SetUp();
    // Locks of this test only (see the clean-up test): other tests back up and restore at the
    // same time.
    runtimeAnterior_ = qgetenv("XDG_RUNTIME_DIR");
    const QString runtime = folder.file(QStringLiteral("runtime"));
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
  }
  void TearDown() override {
    qputenv("XDG_RUNTIME_DIR", runtimeAnterior_);
    for (const QString& extra : extras_)
      test::dropDatabase(extra);
    BackupTest::TearDown();
  }
  QByteArray runtimeAnterior_;

  // A backup of the database as it is now, written by the job.
  void backup(const QString& zip, const QDateTime& inicio, const QString& senha = {}) {
    test::EventosGravados eventos;
    ASSERT_TRUE(executaBackup(pedido(zip, true, false, senha), eventos, inicio).sucesso)
        << eventos.erros.join(QLatin1Char('\n')).toStdString();
  }

  // The database dumped and passed, as a file.
  QString dump(const QString& nome) {
    const QString caminho = folder.file(nome);
    geraDump(ConexaoBanco::de(data->con), localizaDump({}), caminho);
    return caminho;
  }

  QString zipCom(const QString& nomeZip, const QString& arquivo, const QString& membro,
                 const QString& senha = {}) {
    const QString zip = folder.file(nomeZip);
    EscritorZip escritor(zip, senha);
    escritor.adiciona(arquivo, membro);
    escritor.grava();
    return zip;
  }

  ResultadoRestauracao restaura(const QString& zip, const QString& senha = {}) {
    Restauracao restauracao(data->con, folder.path(), senha);
    return restauracao.executa(zip, kAgora);
  }

  int atas(const QString& banco = {}) {
    QSqlQuery q(test::adminConnection());
    if (!q.exec(QStringLiteral("select count(*) from `%1`.ata")
                    .arg(banco.isEmpty() ? dbName : banco)) ||
        !q.next())
      return -1;
    return q.value(0).toInt();
  }

  // The shared connection works on `banco`.
  void conectadoEm(const QString& banco) {
    EXPECT_TRUE(data->con.isOpen());
    EXPECT_EQ(data->con.databaseName(), banco);
    QSqlQuery q(data->con);
    EXPECT_TRUE(q.exec(QStringLiteral("select count(*) from ata")));
  }

  // Databases a restore of dbName works with, left on the server.
  QStringList sobras() {
    QSqlQuery q(test::adminConnection());
    q.exec(QStringLiteral("select schema_name from information_schema.schemata where "
                          "schema_name like '%1\\_%' order by 1")
               .arg(dbName));
    QStringList nomes;
    while (q.next())
      nomes << q.value(0).toString();
    return nomes;
  }

  // Safety copies in backup/, finished or partial.
  QStringList copias() {
    return QDir(folder.file(QStringLiteral("backup")))
        .entryList({QStringLiteral("*antes-da-restauracao*")}, QDir::Files | QDir::Hidden);
  }

  // A dump of the database as it is now with `linhas` put in front of the `proprietario`
  // table's statements, in an archive.
  QString dumpCom(const QString& nome, const QByteArray& linhas) {
    QFile bom(dump(nome + QStringLiteral(".tbk")));
    EXPECT_TRUE(bom.open(QIODevice::ReadOnly));
    QByteArray texto = bom.readAll();
    // Without the first line the dump program writes since 10.11.8, which turns the client's
    // sandbox on by itself: a hostile archive leaves it out, an older dump never had it.
    EXPECT_TRUE(texto.startsWith("/*M!999999\\- enable the sandbox mode */"))
        << texto.left(80).constData();
    texto.remove(0, texto.indexOf('\n') + 1);
    const qsizetype corte = texto.indexOf("DROP TABLE IF EXISTS `proprietario`");
    EXPECT_GT(corte, 0);
    texto.insert(corte, linhas);
    const QString tbk = folder.write(nome + QStringLiteral("-editado.tbk"), texto);
    return zipCom(nome + QStringLiteral(".zip"), tbk,
                  QStringLiteral("tsbasebak20260101000000.tbk"));
  }

  QStringList extras_;
};

// A clerk's text that reads like a statement is data: a row on a line of its own (the dump
// writes one row a line) restores byte for byte, and refuses nothing.
TEST_F(RestauracaoTest, RowsThatReadLikeStatementsRestoreUnchanged) {
  const QString texto =
      QStringLiteral(
          "drop database %1; ALTER DATABASE `%1` CHARACTER SET latin1; USE `mysql`; "
          "%1.ata /* -- # \\\\u \\\\r fim")
          .arg(dbName);
  insereAta(1, QStringLiteral("primeira"));
  insereAta(2, texto);
  insereAta(3, QStringLiteral("it\\'s; \\\\\\'; drop database x"));
  QSqlQuery antes(data->con);
  ASSERT_TRUE(antes.exec(QStringLiteral("select OBSERVACAO from ata order by ATA_ID")));
  QStringList esperado;
  while (antes.next())
    esperado << antes.value(0).toString();
  ASSERT_EQ(esperado.value(1).left(14), QStringLiteral("drop database "));
  const QString zip = folder.file(QStringLiteral("backup/linhas.zip"));
  backup(zip, kAgora.addDays(-1));
  insereAta(4, QStringLiteral("depois"));

  const ResultadoRestauracao r = restaura(zip);
  ASSERT_EQ(r.fim, Fim::Restaurado) << r.mensagem.toStdString();
  QSqlQuery depois(data->con);
  ASSERT_TRUE(depois.exec(QStringLiteral("select OBSERVACAO from ata order by ATA_ID")));
  QStringList lido;
  while (depois.next())
    lido << depois.value(0).toString();
  EXPECT_EQ(lido, esperado);
}

TEST_F(RestauracaoTest, RestoresTheArchiveAndKeepsTheDatabaseAsItWasBefore) {
  insereAta(1, QStringLiteral("antes"));
  const QString zip = folder.file(QStringLiteral("backup/b.zip"));
  backup(zip, kAgora.addDays(-1), QStringLiteral("kotrabel"));
  insereAta(2, QStringLiteral("depois"));

  const ResultadoRestauracao r = restaura(zip, QStringLiteral("kotrabel"));
  ASSERT_EQ(r.fim, Fim::Restaurado) << r.mensagem.toStdString();
  EXPECT_TRUE(r.mensagem.startsWith(kSucesso));
  EXPECT_EQ(atas(), 1);
  conectadoEm(dbName);
  EXPECT_EQ(r.copiaAnterior,
            folder.file(QStringLiteral("backup/20260601090000-antes-da-restauracao.zip")));
  EXPECT_TRUE(r.mensagem.contains(QStringLiteral("\"%1\"").arg(r.copiaAnterior)))
      << r.mensagem.toStdString();
  // The copy is private to this user, as is its folder; nothing is left on the server.
  EXPECT_EQ(QFile::permissions(r.copiaAnterior), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                     QFileDevice::ReadUser |
                                                     QFileDevice::WriteUser);
  EXPECT_FALSE(QFile::permissions(folder.file(QStringLiteral("backup"))) &
               (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther));
  EXPECT_EQ(sobras(), QStringList());
  // The copy taken before is itself a backup archive that undoes the restore.
  const ResultadoRestauracao desfeita = restaura(r.copiaAnterior, QStringLiteral("kotrabel"));
  ASSERT_EQ(desfeita.fim, Fim::Restaurado) << desfeita.mensagem.toStdString();
  EXPECT_EQ(atas(), 2);
}

TEST_F(RestauracaoTest, TheLaterOfTwoDumpsInOneArchive) {
  const QString zip = folder.file(QStringLiteral("backup/dois.zip"));
  insereAta(1, QStringLiteral("um"));
  backup(zip, kAgora.addDays(-2));
  insereAta(2, QStringLiteral("dois"));
  backup(zip, kAgora.addDays(-1));
  insereAta(3, QStringLiteral("tres"));
  ASSERT_EQ(restaura(zip).fim, Fim::Restaurado);
  EXPECT_EQ(atas(), 2);
}

TEST_F(RestauracaoTest, RecreatesTheDatabaseUnderTheDumpsOwnName) {
  insereAta(1, QStringLiteral("um"));
  const QString zip = folder.file(QStringLiteral("backup/nome.zip"));
  backup(zip, kAgora.addDays(-1));
  test::dropDatabase(dbName);
  const QString outro = dbName + QStringLiteral("_outro");
  extras_ << outro;
  test::adminExec(QStringLiteral("create database `%1`").arg(outro));
  data->con.close();
  data->con.setDatabaseName(outro);
  ASSERT_TRUE(data->con.open());

  const ResultadoRestauracao r = restaura(zip);
  ASSERT_EQ(r.fim, Fim::Restaurado) << r.mensagem.toStdString();
  EXPECT_EQ(r.banco, dbName);
  EXPECT_TRUE(r.copiaAnterior.isEmpty());  // nothing was there to keep
  conectadoEm(dbName);
  EXPECT_EQ(atas(), 1);
  EXPECT_TRUE(test::databaseExists(outro));
}

TEST_F(RestauracaoTest, ArchiveWithTraditionalEncryptionRestores) {
  insereAta(1, QStringLiteral("um"));
  const QString tbk = dump(QStringLiteral("tsbasebak20150608120000.tbk"));
  const QString zip = folder.file(QStringLiteral("antigo.zip"));
  const test::Saida s = test::roda(
      QStringLiteral("zip"), {QStringLiteral("-j"), QStringLiteral("-q"), QStringLiteral("-P"),
                              QStringLiteral("kotrabel"), zip, tbk});
  ASSERT_EQ(s.codigo, 0) << s.texto.toStdString();
  insereAta(2, QStringLiteral("dois"));
  const ResultadoRestauracao r = restaura(zip, QStringLiteral("kotrabel"));
  ASSERT_EQ(r.fim, Fim::Restaurado) << r.mensagem.toStdString();
  EXPECT_EQ(atas(), 1);
}

TEST_F(RestauracaoTest, WithoutADumpOrWithTheWrongPasswordNothingChanges) {
  insereAta(1, QStringLiteral("um"));
  const QString audio = folder.write(QStringLiteral("1.mp3"), QByteArray(100, 'x'));
  EXPECT_EQ(restaura(zipCom(QStringLiteral("audio.zip"), audio, QStringLiteral("1.mp3"))).fim,
            Fim::SemDump);
  const QString zip = folder.file(QStringLiteral("backup/certa.zip"));
  backup(zip, kAgora.addDays(-1), QStringLiteral("certa"));
  insereAta(2, QStringLiteral("dois"));
  EXPECT_THROW(restaura(zip, QStringLiteral("errada")), ErroBackup);
  EXPECT_EQ(atas(), 2);
  conectadoEm(dbName);
  EXPECT_FALSE(
      QDir(folder.file(QStringLiteral("backup"))).entryList({QStringLiteral("*antes*")}).size());
}

// Dumps that fail to load: one the client stops on half-way, one that loads without error but
// has no minutes table. The live database is never touched.
TEST_F(RestauracaoTest, AFailedLoadPutsThePreviousDatabaseBack) {
  insereAta(1, QStringLiteral("um"));
  QFile bom(dump(QStringLiteral("bom.tbk")));
  ASSERT_TRUE(bom.open(QIODevice::ReadOnly));
  QByteArray metade = bom.readAll();
  const qsizetype corte = metade.indexOf("DROP TABLE IF EXISTS `proprietario`");
  ASSERT_GT(corte, 0);
  metade.insert(corte, "ISTO NAO E SQL;\r\n");
  const QByteArray semAtas = QStringLiteral(
                                 "CREATE DATABASE /*!32312 IF NOT EXISTS*/ `%1`;\r\nUSE `%1`;\r\n"
                                 "CREATE TABLE outra (id int);\r\n")
                                 .arg(dbName)
                                 .toUtf8();
  insereAta(2, QStringLiteral("dois"));
  for (const QByteArray& texto : {metade, semAtas}) {
    const QString tbk = folder.write(QStringLiteral("ruim.tbk"), texto);
    const QString zip = zipCom(QStringLiteral("ruim%1.zip").arg(texto.size()), tbk,
                               QStringLiteral("tsbasebak20260101000000.tbk"));
    const ResultadoRestauracao r = restaura(zip);
    ASSERT_EQ(r.fim, Fim::Aviso);
    EXPECT_TRUE(r.mensagem.startsWith(QStringLiteral("A restauração falhou: ")));
    EXPECT_TRUE(r.mensagem.contains(QStringLiteral("continua como estava")))
        << r.mensagem.toStdString();
    // A dump that does not load is found out before any safety copy is taken.
    EXPECT_TRUE(r.copiaAnterior.isEmpty());
    EXPECT_EQ(copias(), QStringList());
    EXPECT_EQ(atas(), 2);
    EXPECT_EQ(sobras(), QStringList());
    conectadoEm(dbName);
  }
  EXPECT_TRUE(
      restaura(zipCom(QStringLiteral("x.zip"), folder.write(QStringLiteral("m.tbk"), metade),
                      QStringLiteral("a.tbk")))
          .mensagem.contains(QStringLiteral("ISTO NAO E SQL")));
}

// An archive damaged near the end of its dump: every statement loads, and only the check of the
// whole member (the CRC; with a password, the authentication code) finds it out, after the
// client got the last byte. The restore rolls back: the live database as it was, no staging
// database, no safety copy.
TEST_F(RestauracaoTest, ADumpDamagedNearItsEndRollsBack) {
  insereAta(1, QStringLiteral("um"));
  QByteArray texto = test::readBytes(dump(QStringLiteral("inteiro.tbk")));
  // The last bytes are a comment: changed, the dump still loads to its end without an error.
  const QByteArray fim = "-- fim " + QByteArray(200, 'X') + "\n";
  texto += fim;
  const QString tbk = folder.write(QStringLiteral("danificado.tbk"), texto);
  insereAta(2, QStringLiteral("dois"));
  for (const QString& senha : {QString(), QStringLiteral("kotrabel")}) {
    SCOPED_TRACE(senha.toStdString());
    const QString zip = folder.file(QStringLiteral("danificado%1.zip").arg(senha));
    {
      EscritorZip escritor(zip, senha);
      escritor.adiciona(tbk, QStringLiteral("tsbasebak20260101000000.tbk"), false);
      escritor.grava();
    }
    // Stored, not deflated: a byte of the comment, 100 bytes before the member's end (and its
    // 10-byte authentication code), is changed in place.
    QFile f(zip);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    QByteArray bytes = f.readAll();
    const qsizetype central = bytes.lastIndexOf(QByteArray("PK\x01\x02", 4));
    ASSERT_GT(central, 0);
    const qsizetype alvo = central - 100 - (senha.isEmpty() ? 0 : 10);
    if (senha.isEmpty()) {
      ASSERT_EQ(bytes[alvo], 'X');
    }
    bytes[alvo] = char(bytes[alvo] ^ 0x01);
    ASSERT_TRUE(f.seek(0));
    ASSERT_EQ(f.write(bytes), bytes.size());
    f.close();

    const ResultadoRestauracao r = restaura(zip, senha);
    ASSERT_EQ(r.fim, Fim::Aviso) << r.mensagem.toStdString();
    EXPECT_TRUE(r.mensagem.startsWith(QStringLiteral("A restauração falhou: ")))
        << r.mensagem.toStdString();
    EXPECT_TRUE(r.mensagem.contains(QStringLiteral("não confere"))) << r.mensagem.toStdString();
    EXPECT_TRUE(r.mensagem.contains(QStringLiteral("continua como estava")));
    EXPECT_EQ(atas(), 2);
    EXPECT_EQ(sobras(), QStringList());
    EXPECT_EQ(copias(), QStringList());
    conectadoEm(dbName);
  }
  // The same archive undamaged restores: the change above is what failed it.
  const QString zip = zipCom(QStringLiteral("inteiro.zip"), tbk, QStringLiteral("x.tbk"));
  ASSERT_EQ(restaura(zip).fim, Fim::Restaurado);
  EXPECT_EQ(atas(), 1);
}

TEST_F(RestauracaoTest, ASystemSchemaIsRefusedAndNothingIsDropped) {
  const QString tbk =
      folder.write(QStringLiteral("sistema.tbk"),
                   "CREATE DATABASE /*!32312 IF NOT EXISTS*/ `MySQL`;\r\nUSE `mysql`;\r\n");
  const ResultadoRestauracao r =
      restaura(zipCom(QStringLiteral("s.zip"), tbk, QStringLiteral("s.tbk")));
  ASSERT_EQ(r.fim, Fim::Aviso);
  EXPECT_TRUE(r.mensagem.contains(QStringLiteral("\"mysql\"")));
  EXPECT_TRUE(test::databaseExists(QStringLiteral("mysql")));
  conectadoEm(dbName);
}

TEST_F(RestauracaoTest, AMemberNamedOutsideTheFolderIsReadUnderAFixedName) {
  insereAta(1, QStringLiteral("um"));
  const QString tbk = dump(QStringLiteral("d.tbk"));
  insereAta(2, QStringLiteral("dois"));
  const QString zip = zipCom(QStringLiteral("fuga.zip"), tbk, QStringLiteral("../x.tbk"));
  ASSERT_EQ(test::nomes7z(zip), QStringList{QStringLiteral("../x.tbk")});
  const ResultadoRestauracao r = restaura(zip);
  ASSERT_EQ(r.fim, Fim::Restaurado) << r.mensagem.toStdString();
  EXPECT_EQ(atas(), 1);
  EXPECT_FALSE(QFile::exists(QDir::temp().filePath(QStringLiteral("x.tbk"))));
  EXPECT_FALSE(QFile::exists(QDir(folder.path()).filePath(QStringLiteral("../x.tbk"))));
}

// A dump that carries client commands, in a real archive, with the client as installed (it has
// --sandbox: the load stops at that line) and with a client that lacks it (the dump is refused
// before anything is loaded). Nothing runs, the restore fails, the database is as it was.
TEST_F(RestauracaoTest, ClientCommandsInTheDumpRunNothing) {
  insereAta(1, QStringLiteral("um"));
  insereAta(2, QStringLiteral("dois"));
  const QString real = QStandardPaths::findExecutable(QStringLiteral("mariadb"));
  ASSERT_FALSE(real.isEmpty());
  ASSERT_TRUE(clienteTemSandbox(real));
  const QString semSandbox = folder.file(QStringLiteral("mariadb"));
  for (const bool comSandbox : {true, false}) {
    if (!comSandbox) {
      // The same client, but its --help no longer offers --sandbox.
      folder.write(QStringLiteral("mariadb"),
                   QStringLiteral("#!/bin/sh\ncase \" $* \" in *\" --help \"*) \"%1\" \"$@\" | "
                                  "grep -v -- sandbox; exit 0;; esac\nexec \"%1\" \"$@\"\n")
                       .arg(real)
                       .toUtf8());
      QFile::setPermissions(semSandbox, QFile::permissions(semSandbox) | QFileDevice::ExeOwner);
      ASSERT_FALSE(clienteTemSandbox(semSandbox));
    }
    const struct {
      QByteArray linha;
      QString comando;
    } casos[] = {{"\\! touch %1\r\n", QStringLiteral("\\!")},
                 {"SyStEm touch %1\r\n", QStringLiteral("SyStEm")}};
    int n = 0;
    for (const auto& caso : casos) {
      const QString alvo = folder.file(QStringLiteral("pwned%1%2").arg(comSandbox).arg(++n));
      const QString zip = dumpCom(QStringLiteral("cmd%1%2").arg(comSandbox).arg(n),
                                  QString::fromLatin1(caso.linha).arg(alvo).toLatin1());
      const ResultadoRestauracao r = restaura(zip);
      ASSERT_EQ(r.fim, Fim::Aviso) << r.mensagem.toStdString();
      EXPECT_FALSE(QFile::exists(alvo)) << caso.linha.constData();
      EXPECT_EQ(atas(), 2);
      EXPECT_EQ(sobras(), QStringList());
      EXPECT_EQ(copias(), QStringList());
      conectadoEm(dbName);
      if (comSandbox) {
        EXPECT_TRUE(r.mensagem.contains(QStringLiteral("recusou a linha")))
            << r.mensagem.toStdString();
      } else {
        EXPECT_TRUE(r.mensagem.contains(QStringLiteral("\"%1\"").arg(caso.comando)))
            << r.mensagem.toStdString();
        EXPECT_TRUE(r.mensagem.contains(QStringLiteral("Nada foi alterado")));
      }
      EXPECT_FALSE(r.mensagem.contains(QStringLiteral("sandbox"))) << r.mensagem.toStdString();
    }
  }
}

TEST(ComandoDoCliente, TheCommandsThatReachTheShellOrTheDisk) {
  const struct {
    QByteArray linha;
    QString comando;
  } casos[] = {
      {"\\! touch x\r\n", QStringLiteral("\\!")},
      {"select 1; \\! ls", QStringLiteral("\\!")},
      {"\\. /etc/x.sql", QStringLiteral("\\.")},
      {"\\\\\\! odd run", QStringLiteral("\\!")},
      {"  system ls\n", QStringLiteral("system")},
      {"SOURCE /tmp/x.sql", QStringLiteral("SOURCE")},
      {"Pager cat > /tmp/y", QStringLiteral("Pager")},
      {"tee /tmp/y", QStringLiteral("tee")},
      {"\\T /tmp/y", QStringLiteral("\\T")},
      {"INSERT INTO `ata` VALUES (1,'a\\\\!b','c\\\\.d','\\n\\r');", QString()},
      {"/*M!999999\\- enable the sandbox mode */", QString()},
      {"  `system` varchar(10) DEFAULT NULL,", QString()},
      {"CREATE TABLE `sources` (", QString()},
      {"systematic;", QString()},
  };
  for (const auto& c : casos)
    EXPECT_EQ(comandoDoCliente(c.linha), c.comando) << c.linha.constData();
  EXPECT_TRUE(ajudaOfereceSandbox(QStringLiteral("  --sandbox           Disallow commands")));
  EXPECT_FALSE(ajudaOfereceSandbox(QStringLiteral("  --safe-updates   Only allow")));
}

// The dump is pointed at the staging database; statements that would reach another database,
// or the live one while the staging one loads, refuse it.
TEST(PreparaDump, PointsTheDumpAtTheStagingDatabaseOrRefusesIt) {
  test::TempFolder pasta;
  const QString alvo = QStringLiteral("tavex_sound");
  const QString preparo = QStringLiteral("tavex_sound_restaurando_20260601090000");
  const QByteArray bom =
      "/*M!999999\\- enable the sandbox mode */ \r\n"
      "CREATE DATABASE /*!32312 IF NOT EXISTS*/ `tavex_sound` /*!40100 DEFAULT CHARACTER SET "
      "latin1 COLLATE latin1_swedish_ci */;\r\n"
      "USE `Tavex_Sound`;\r\n"
      "INSERT INTO `ata` VALUES (1,'USE `mysql`; tavex_sound.x');\r\n"
      "INSERT INTO `ata` VALUES (1,'x'),\r\n"
      "(2,'DROP DATABASE tavex_sound; ALTER DATABASE `tavex_sound` CHARSET latin1 ;'),\r\n"
      "(3,'it''s \\' ; -- /* # \\\\'),(4,NULL,-1.5e-05,_binary 'a\\\\'),\r\n"
      "(5,'\\\\u tavex_sound\\r\\n USE `mysql`');\r\n"
      "-- Database: tavex_sound.\r\n"
      "ALTER DATABASE `tavex_sound` CHARACTER SET latin1 COLLATE latin1_swedish_ci ;\r\n"
      "CREATE VIEW `v` AS select `t`.`id` AS `id` from `t`;\r\n";
  const QString saida = pasta.file(QStringLiteral("saida.sql"));
  preparaDumpParaCarga(pasta.write(QStringLiteral("bom.sql"), bom), saida, alvo, preparo, true);
  const QByteArray texto = test::readBytes(saida);
  EXPECT_EQ(texto,
            "CREATE DATABASE `tavex_sound_restaurando_20260601090000`;\n"
            "USE `tavex_sound_restaurando_20260601090000`;\n"
            "/*M!999999\\- enable the sandbox mode */ \r\n"
            "ALTER DATABASE `tavex_sound_restaurando_20260601090000` /*!40100 DEFAULT CHARACTER "
            "SET latin1 COLLATE latin1_swedish_ci */;\r\n"
            "USE `tavex_sound_restaurando_20260601090000`;\r\n"
            "INSERT INTO `ata` VALUES (1,'USE `mysql`; tavex_sound.x');\r\n"
            "INSERT INTO `ata` VALUES (1,'x'),\r\n"
            "(2,'DROP DATABASE tavex_sound; ALTER DATABASE `tavex_sound` CHARSET latin1 ;'),\r\n"
            "(3,'it''s \\' ; -- /* # \\\\'),(4,NULL,-1.5e-05,_binary 'a\\\\'),\r\n"
            "(5,'\\\\u tavex_sound\\r\\n USE `mysql`');\r\n"
            "-- Database: tavex_sound.\r\n"
            "ALTER DATABASE `tavex_sound_restaurando_20260601090000` CHARACTER SET latin1 "
            "COLLATE latin1_swedish_ci ;\r\n"
            "CREATE VIEW `v` AS select `t`.`id` AS `id` from `t`;\r\n");
  const QByteArray ruins[] = {
      "USE `mysql`;\r\n",
      "CREATE DATABASE `outro`;\r\n",
      "DROP DATABASE IF EXISTS `tavex_sound`;\r\n",
      "/*!50003 trigger tavex_sound.trg before insert on tavex_sound.t for each row set "
      "new.x = 5 */;;\r\n",
      "CREATE VIEW `v` AS select 1 from `TAVEX_SOUND` . `ata`;\r\n",
      "INSERT INTO tavex_sound.ata VALUES (1);\r\n",
      // A second statement after the rows, on their line or after a row of its own.
      "INSERT INTO `ata` VALUES (1,'a');DROP TABLE `ata`;\r\n",
      "INSERT INTO `ata` VALUES (1,'a'),\r\n(2,'b'); USE `tavex_sound`;\r\n",
      "INSERT INTO `ata` VALUES (1,'a'),\r\n(2,'b\\''); USE tavex_sound;\r\n",
      // What the client would read as a comment, an identifier or a command among the values.
      "INSERT INTO `ata` VALUES (1,'a') /*!50000 ,(2,'b') */;\r\n",
      "INSERT INTO `ata` VALUES (1,'a'),\r\n(2,`b`);\r\n",
      "INSERT INTO `ata` VALUES (1,'a'),\r\n(2,'b') -- x\r\n;\r\n",
      "INSERT INTO `ata` VALUES (1,'a')\\g DROP TABLE `ata`;\r\n",
      // The client's other ways into the live database.
      "\\u tavex_sound\r\n",
      "\\r tavex_sound\r\n",
      "connect tavex_sound\r\n",
      "use tavex_sound outro\r\n",
      // Backslashes read otherwise by the client from here on.
      "/*!50003 SET sql_mode = 'NO_BACKSLASH_ESCAPES' */ ;\r\n",
      "--\\! touch x\r\n",
      "\\! touch x\r\n",
  };
  for (const QByteArray& ruim : ruins)
    EXPECT_THROW(preparaDumpParaCarga(pasta.write(QStringLiteral("ruim.sql"), ruim), saida, alvo,
                                      preparo, true),
                 DumpRecusado)
        << ruim.constData();
  // With a client that refuses them itself, client commands pass to it.
  EXPECT_NO_THROW(preparaDumpParaCarga(pasta.write(QStringLiteral("cmd.sql"), "\\! touch x\r\n"),
                                       saida, alvo, preparo, false));
  // Fed as it is read, cut anywhere (inside a line, between \r and \n, inside a quoted value
  // or an escape), the dump comes out the same, and a refusal names the same line.
  for (const qsizetype passo : {1, 2, 3, 5, 7, 13, 64, 4096}) {
    QByteArray saidaEmPartes;
    PreparoDump partes(alvo, preparo, true,
                       [&](const char* dados, qint64 n) { saidaEmPartes.append(dados, n); });
    for (qsizetype i = 0; i < bom.size(); i += passo)
      partes.alimenta(bom.constData() + i, std::min(passo, bom.size() - i));
    partes.termina();
    EXPECT_EQ(saidaEmPartes, texto) << "blocos de " << passo;
    const QByteArray ruim = bom + "INSERT INTO `ata` VALUES (6,'a'),\r\n(7,'b\\''); USE x;\r\n";
    PreparoDump recusado(alvo, preparo, true, [](const char*, qint64) {});
    try {
      for (qsizetype i = 0; i < ruim.size(); i += passo)
        recusado.alimenta(ruim.constData() + i, std::min(passo, ruim.size() - i));
      recusado.termina();
      ADD_FAILURE() << "não recusado, blocos de " << passo;
    } catch (const DumpRecusado& e) {
      EXPECT_TRUE(errorMessage(e).contains(QStringLiteral("a linha 13 "))) << e.what();
    }
  }
  // A last line without its line break is read as well.
  QByteArray semQuebra;
  PreparoDump ultima(alvo, preparo, true,
                     [&](const char* dados, qint64 n) { semQuebra.append(dados, n); });
  const QByteArray usaAlvo = "USE `tavex_sound`;";
  ultima.alimenta(usaAlvo.constData(), usaAlvo.size());
  ultima.termina();
  EXPECT_TRUE(semQuebra.endsWith("USE `tavex_sound_restaurando_20260601090000`;"))
      << semQuebra.constData();
}

// Views, triggers and stored routines of the archive end up in the live database; those the
// live database had and the archive has not are gone.
TEST_F(RestauracaoTest, ViewsTriggersAndRoutinesFollowTheTables) {
  insereAta(1, QStringLiteral("um"));
  QSqlQuery q(data->con);
  for (const char* sql : {"create table extra (id int, x int) engine=InnoDB",
                          "create trigger marca before insert on extra for each row set new.x = 5",
                          "create view v_atas as select ATA_ID, NUMERO from ata",
                          "create view v_v as select count(*) as n from v_atas",
                          "create procedure conta() select count(*) from ata",
                          "create function dobro(n int) returns int deterministic return n * 2"})
    ASSERT_TRUE(q.exec(QString::fromLatin1(sql))) << sql << q.lastError().text().toStdString();
  const QString zip = folder.file(QStringLiteral("backup/objetos.zip"));
  backup(zip, kAgora.addDays(-1));
  for (const char* sql :
       {"drop view v_v", "drop view v_atas", "drop procedure conta", "drop trigger marca",
        "create view v_velha as select 1 as um", "create procedure velha() select 1"})
    ASSERT_TRUE(q.exec(QString::fromLatin1(sql))) << sql;
  insereAta(2, QStringLiteral("dois"));

  const ResultadoRestauracao r = restaura(zip);
  ASSERT_EQ(r.fim, Fim::Restaurado) << r.mensagem.toStdString();
  EXPECT_FALSE(r.mensagem.contains(QStringLiteral("Porém"))) << r.mensagem.toStdString();
  EXPECT_EQ(atas(), 1);
  EXPECT_EQ(sobras(), QStringList());
  auto nomes = [&](const QString& sql) {
    QSqlQuery l(test::adminConnection());
    EXPECT_TRUE(l.exec(sql.arg(dbName)));
    QStringList n;
    while (l.next())
      n << l.value(0).toString();
    return n;
  };
  EXPECT_EQ(nomes(QStringLiteral("select table_name from information_schema.views where "
                                 "table_schema = '%1' order by 1")),
            (QStringList{QStringLiteral("v_atas"), QStringLiteral("v_v")}));
  EXPECT_EQ(nomes(QStringLiteral("select routine_name from information_schema.routines where "
                                 "routine_schema = '%1' order by 1")),
            (QStringList{QStringLiteral("conta"), QStringLiteral("dobro")}));
  EXPECT_EQ(nomes(QStringLiteral("select trigger_name from information_schema.triggers where "
                                 "trigger_schema = '%1'")),
            QStringList{QStringLiteral("marca")});
  QSqlQuery depois(data->con);
  ASSERT_TRUE(depois.exec(QStringLiteral("insert into extra (id) values (1)")));
  ASSERT_TRUE(depois.exec(QStringLiteral("select x from extra")) && depois.next());
  EXPECT_EQ(depois.value(0).toInt(), 5);
  ASSERT_TRUE(depois.exec(QStringLiteral("select n, dobro(n) from v_v")) && depois.next());
  EXPECT_EQ(depois.value(0).toInt(), 1);
  EXPECT_EQ(depois.value(1).toInt(), 2);
}

// An older archive: the records dropped by the restore still have their files in the folder, and
// the next new record must not be handed one of them.
TEST_F(RestauracaoTest, TheNextKeyStartsAboveEveryRecordingInTheFolder) {
  for (int i = 1; i <= 3; ++i)
    insereAta(i, QStringLiteral("antiga"));
  const QString zip = folder.file(QStringLiteral("backup/velho.zip"));
  backup(zip, kAgora.addDays(-1));
  insereAta(4, QStringLiteral("quatro"));
  insereAta(5, QStringLiteral("cinco"));
  ASSERT_EQ(scalar(QStringLiteral("select max(ATA_ID) from ata")).toInt(), 5);
  folder.write(QStringLiteral("som/4.mp3"), "x");
  folder.write(QStringLiteral("som/5.wma"), "x");
  folder.write(QStringLiteral("som/90.mp3.bak"), "x");
  folder.write(QStringLiteral("som/notas.txt"), "x");

  Restauracao restauracao(data->con, folder.path(), {});
  restauracao.pastaGravacoes = pastaSom;
  ASSERT_EQ(restauracao.executa(zip, kAgora).fim, Fim::Restaurado);
  ASSERT_EQ(atas(), 3);
  insereAta(6, QStringLiteral("nova"));
  EXPECT_EQ(scalar(QStringLiteral("select max(ATA_ID) from ata")).toInt(), 6);

  EXPECT_EQ(proximaChaveAta(3, {}), 4);
  EXPECT_EQ(proximaChaveAta(9, pastaSom), 10);
  EXPECT_EQ(proximaChaveAta(0, pastaSom), 6);
}

// The live database cannot be dumped (a view over a table that is gone makes the dump program
// fail). Unanswered, the restore does nothing; answered Yes, it restores and keeps the old
// tables in the dated database, which the message names.
TEST_F(RestauracaoTest, ADamagedDatabaseIsReplacedOnlyAfterTheQuestion) {
  insereAta(1, QStringLiteral("um"));
  const QString zip = folder.file(QStringLiteral("backup/bom.zip"));
  backup(zip, kAgora.addDays(-1));
  insereAta(2, QStringLiteral("dois"));
  QSqlQuery q(data->con);
  ASSERT_TRUE(q.exec(QStringLiteral("create table some (id int)")));
  ASSERT_TRUE(q.exec(QStringLiteral("create view quebrada as select id from some")));
  ASSERT_TRUE(q.exec(QStringLiteral("drop table some")));

  const ResultadoRestauracao nao = restaura(zip);
  ASSERT_EQ(nao.fim, Fim::Aviso);
  EXPECT_TRUE(nao.mensagem.contains(QStringLiteral("Nenhuma cópia de segurança foi gravada")))
      << nao.mensagem.toStdString();
  EXPECT_EQ(atas(), 2);
  EXPECT_EQ(sobras(), QStringList());

  Restauracao restauracao(data->con, folder.path(), {});
  QString pergunta;
  restauracao.confirma = [&](const QString& texto) {
    pergunta = texto;
    return true;
  };
  const ResultadoRestauracao sim = restauracao.executa(zip, kAgora);
  ASSERT_EQ(sim.fim, Fim::Restaurado) << sim.mensagem.toStdString();
  EXPECT_TRUE(pergunta.contains(QStringLiteral("\"%1\"").arg(dbName))) << pergunta.toStdString();
  EXPECT_TRUE(pergunta.endsWith(QStringLiteral("Deseja restaurar mesmo assim?")));
  const QString guardado = dbName + QStringLiteral("_antes_20260601090000");
  EXPECT_EQ(sim.bancoGuardado, guardado);
  EXPECT_TRUE(sim.mensagem.contains(QStringLiteral("\"%1\"").arg(guardado)));
  EXPECT_TRUE(sim.copiaAnterior.isEmpty());
  EXPECT_EQ(atas(), 1);
  EXPECT_EQ(atas(guardado), 2);
  extras_ << guardado;
  conectadoEm(dbName);
  // Its view went with the old database: the restored one has none.
  EXPECT_EQ(scalar(QStringLiteral("select count(*) from information_schema.views where "
                                  "table_schema = '%1'")
                       .arg(dbName))
                .toInt(),
            0);
}

// What a killed restore leaves, and what the next start removes: never a database a restore
// running elsewhere works on, never a dated database that no finished safety copy holds.
TEST_F(RestauracaoTest, TheNextStartRemovesTheLeftoversOfAKilledRestore) {
  const QString preparo = dbName + QStringLiteral("_restaurando_20260101000000");
  const QString vazio = dbName + QStringLiteral("_antes_20260101000001");
  const QString copiado = dbName + QStringLiteral("_antes_20260101000002");
  const QString unico = dbName + QStringLiteral("_antes_20260101000003");
  for (const QString& b : {preparo, vazio, copiado, unico}) {
    test::adminExec(QStringLiteral("create database `%1`").arg(b));
    extras_ << b;
  }
  for (const QString& b : {preparo, copiado, unico})
    test::adminExec(QStringLiteral("create table `%1`.ata (id int)").arg(b));
  folder.write(QStringLiteral("backup/20260101000002-antes-da-restauracao.zip"), "zip");
  const QString parcial =
      folder.write(QStringLiteral("backup/.20260101000004-antes-da-restauracao.zip.parcial"), "z");
  const QString temp = folder.file(QStringLiteral("tmp"));
  const QString privada = temp + QStringLiteral("/tavex-restauracao-AbC123");
  QDir().mkpath(privada);
  folder.write(QStringLiteral("tmp/tavex-restauracao-AbC123/restauracao.tbk"), "dump");
  const QString opcoes = folder.write(QStringLiteral("tmp/tavex-cliente-Xy12.cnf"), "senha");
  const QString alheio = folder.write(QStringLiteral("tmp/outro.cnf"), "x");

  {
    // A restore under way at another station holds the server lock: its databases stay.
    QSqlDatabase outra = QSqlDatabase::cloneDatabase(data->con, QStringLiteral("outra"));
    ASSERT_TRUE(outra.open());
    QSqlQuery trava(outra);
    ASSERT_TRUE(
        trava.exec(QStringLiteral("select get_lock('tavex_restauracao_%1', 0)").arg(dbName)) &&
        trava.next() && trava.value(0).toInt() == 1);
    const RestosRemovidos r = limpaRestosDeRestauracao(data->con, folder.path(), temp);
    EXPECT_TRUE(r.bancos.isEmpty());
    EXPECT_TRUE(test::databaseExists(preparo));
    outra.close();
  }
  QSqlDatabase::removeDatabase(QStringLiteral("outra"));

  const RestosRemovidos r = limpaRestosDeRestauracao(data->con, folder.path(), temp);
  EXPECT_FALSE(test::databaseExists(preparo));
  EXPECT_FALSE(test::databaseExists(vazio));
  EXPECT_FALSE(test::databaseExists(copiado));
  EXPECT_TRUE(test::databaseExists(unico));
  EXPECT_EQ(r.mantidos, QStringList{unico});
  EXPECT_FALSE(QFile::exists(privada));
  EXPECT_FALSE(QFile::exists(opcoes));
  EXPECT_FALSE(QFile::exists(parcial));
  EXPECT_TRUE(QFile::exists(alheio));
  EXPECT_TRUE(
      QFile::exists(folder.file(QStringLiteral("backup/20260101000002-antes-da-restauracao.zip"))));
  EXPECT_EQ(atas(), 0);  // the live database is not touched
}

TEST(BancoDoDump, NameFromTheFirstLines) {
  const struct {
    QByteArray texto;
    QString esperado;
  } casos[] = {
      {"/*M!999999\\- enable */CREATE DATABASE /*!32312 IF NOT EXISTS*/ `Tavex_Sound` /*x*/;USE "
       "`tavex_sound`;",
       QStringLiteral("tavex_sound")},
      {"-- sem create`a`", QStringLiteral("a")},
      {"CREATE DATABASE ``;", QStringLiteral("atual")},
      {"nada aqui", QStringLiteral("atual")},
      {"CREATE DATABASE " + QByteArray(210, ' ') + "`longe`", QStringLiteral("atual")},
  };
  for (const auto& c : casos)
    EXPECT_EQ(bancoDoDump(c.texto, QStringLiteral("atual")), c.esperado) << c.texto.constData();
  EXPECT_TRUE(bancoDoSistema(QStringLiteral("Performance_Schema")));
  EXPECT_FALSE(bancoDoSistema(QStringLiteral("tavex_sound")));
}

}  // namespace
}  // namespace tavex
