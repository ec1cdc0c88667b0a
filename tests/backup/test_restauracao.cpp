#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSqlQuery>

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
  void TearDown() override {
    for (const QString& extra : extras_)
      test::dropDatabase(extra);
    BackupTest::TearDown();
  }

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

  QStringList extras_;
};

TEST_F(RestauracaoTest, RestoresTheArchiveAndKeepsTheDatabaseAsItWasBefore) {
  insereAta(1, QStringLiteral("antes"));
  const QString zip = folder.file(QStringLiteral("backup/b.zip"));
  backup(zip, kAgora.addDays(-1), QStringLiteral("kotrabel"));
  insereAta(2, QStringLiteral("depois"));

  const ResultadoRestauracao r = restaura(zip, QStringLiteral("kotrabel"));
  ASSERT_EQ(r.fim, Fim::Restaurado) << r.mensagem.toStdString();
  EXPECT_EQ(r.mensagem, kSucesso);
  EXPECT_EQ(atas(), 1);
  conectadoEm(dbName);
  EXPECT_EQ(r.copiaAnterior,
            folder.file(QStringLiteral("backup/20260601090000-antes-da-restauracao.zip")));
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

// Dumps that fail after the database was dropped: one the client stops on half-way, one that
// loads without error but has no minutes table. The database is put back both times.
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
    EXPECT_TRUE(r.mensagem.contains(QStringLiteral("foi recolocado como estava")))
        << r.mensagem.toStdString();
    EXPECT_EQ(atas(), 2);
    conectadoEm(dbName);
  }
  EXPECT_TRUE(
      restaura(zipCom(QStringLiteral("x.zip"), folder.write(QStringLiteral("m.tbk"), metade),
                      QStringLiteral("a.tbk")))
          .mensagem.contains(QStringLiteral("ISTO NAO E SQL")));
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
