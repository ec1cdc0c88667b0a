#include <QDate>
#include <QFile>
#include <QSqlQuery>

#include "common/filedigest.h"
#include "common/password.h"
#include "core/dados.h"
#include "core/schema.h"
#include "support/dbfixture.h"

namespace tavex::test {
namespace {

using Kind = ScriptedDialogs::Kind;

class SchemaTest : public DatabaseTest {
 protected:
  void upgrade() {
    SchemaUpgrade upgrade(data->con);
    upgrade.run();
  }
  QStringList recordedVersions() {
    QStringList versions;
    QSqlQuery q = query(QStringLiteral("select versao from sys_historico_versao order by id"));
    while (q.next())
      versions << q.value(0).toString();
    return versions;
  }
};

TEST_F(SchemaTest, FreshDatabaseGetsEveryStepInOrderAndDefaults) {
  createBase(QStringLiteral("primeira"));
  connect();
  upgrade();

  EXPECT_EQ(recordedVersions(), SchemaUpgrade::versions());
  EXPECT_EQ(SchemaUpgrade::versions().mid(0, 6),
            (QStringList{"2.0.0", "2.2.0", "2.3.0", "2.4.0", "2.5.0", "2.6.0"}));
  EXPECT_TRUE(dialogs->texts(Kind::Error).isEmpty())
      << dialogs->texts(Kind::Error).join("\n").toStdString();
  EXPECT_EQ(
      dialogs->texts(Kind::Inform),
      QStringList{QStringLiteral("O sistema vai agora verificar a integridade de todos os "
                                 "arquivos de som já gravados. Isso pode demorar um pouco...")});

  QSqlQuery row = query(QStringLiteral(
      "select grav_bitrate, expo_mp3_bitrate, expo_wma_bitrate, expo_wav_blocksize, bak_nome, "
      "expo_nome, bak_estrutura, bak_dados, bak_audio, bak_data_hora, bak_quando, grav_formato "
      "from proprietario"));
  ASSERT_TRUE(row.next());
  EXPECT_EQ(row.value(0).toInt(), 11);
  EXPECT_EQ(row.value(1).toInt(), 2);
  EXPECT_EQ(row.value(2).toInt(), 2);
  EXPECT_EQ(row.value(3).toInt(), 512);
  EXPECT_EQ(row.value(4).toString(), QStringLiteral("Backup-tavexSound-"));
  EXPECT_EQ(row.value(5).toString(), QStringLiteral("Sessão Nº [...].extensão"));
  EXPECT_EQ(row.value(6).toInt(), 1);
  EXPECT_EQ(row.value(7).toInt(), 1);
  EXPECT_EQ(row.value(8).toInt(), 0);
  EXPECT_EQ(row.value(9).toInt(), 1);
  EXPECT_EQ(row.value(10).toInt(), 0);
  EXPECT_EQ(row.value(11).toInt(), 0);
  EXPECT_FALSE(row.next()) << "exactly one organisation row";

  // The only operator becomes code 1 and keeps its password in the stored form.
  QSqlQuery op =
      query(QStringLiteral("select id, nome, senha, habilitado, administrador from usuario"));
  ASSERT_TRUE(op.next());
  EXPECT_EQ(op.value(0).toInt(), 1);
  EXPECT_EQ(op.value(1).toString(), QStringLiteral("Administrador"));
  EXPECT_TRUE(verifyPassword(op.value(2).toString(), QStringLiteral("primeira")));
  EXPECT_EQ(op.value(3).toString(), QStringLiteral("S"));
  EXPECT_EQ(op.value(4).toString(), QStringLiteral("S"));
  EXPECT_FALSE(op.next());
}

TEST_F(SchemaTest, SecondStartRunsNoStep) {
  createBase();
  connect();
  upgrade();
  const QVariant before = scalar(QStringLiteral("select max(data_hora) from sys_historico_versao"));
  const size_t shownBefore = dialogs->shown().size();

  upgrade();

  EXPECT_EQ(recordedVersions(), SchemaUpgrade::versions());
  EXPECT_EQ(dialogs->shown().size(), shownBefore) << "no message, no hashing on a second start";
  EXPECT_EQ(scalar(QStringLiteral("select max(data_hora) from sys_historico_versao")), before);
}

TEST_F(SchemaTest, HashingStepStoresDigestsOfFoundFilesAndEmptyForMissingOnes) {
  createBase();
  const QString audio = folder.file(QStringLiteral("audio"));
  const QString present = folder.write(QStringLiteral("audio/1.mp3"), QByteArray(300000, 'x'));
  // A file that exists but cannot be read (as root, only a file like this one refuses reading).
  QFile::link(QStringLiteral("/proc/self/mem"), folder.file(QStringLiteral("audio/4.mp3")));
  query(QStringLiteral("update proprietario set pasta = '%1'").arg(audio));
  query(
      QStringLiteral("insert into ata (NUMERO, CLASSIFICACAO, NOMEARQUIVO) values "
                     "('1/2015', 'Ordinária', '1.mp3'), ('2/2015', 'Solene', '2.mp3'), "
                     "('3/2015', 'Solene', NULL), ('4/2015', 'Solene', '4.mp3')"));
  connect();
  upgrade();

  QSqlQuery rows = query(
      QStringLiteral("select arquivo_md5, importado, data_calculo_md5 from ata order by ATA_ID"));
  const QStringList expected{md5(present), QString(), QString(), QString()};
  for (const QString& digest : expected) {
    ASSERT_TRUE(rows.next());
    EXPECT_EQ(rows.value(0).toString(), digest);
    EXPECT_EQ(rows.value(1).toInt(), 0);
    EXPECT_EQ(rows.value(2).toDate(), QDate::currentDate());
  }
  EXPECT_EQ(dialogs->progressMaximum(), 4);
  ASSERT_FALSE(dialogs->progressValues().empty());
  EXPECT_EQ(dialogs->progressValues().back(), 4);
  EXPECT_TRUE(dialogs->texts(Kind::Error).isEmpty()) << "an unreadable file does not stop the step";
  EXPECT_TRUE(recordedVersions().contains(QStringLiteral("2.3.0")));
}

TEST_F(SchemaTest, ClearTextPasswordsOfOlderDatabasesAreConvertedOnce) {
  createBase();
  // A database of an earlier installation: narrow column, passwords in clear text.
  query(QStringLiteral("update usuario set senha = 'admin#1'"));
  query(QStringLiteral("alter table usuario modify senha varchar(10) not null"));
  query(
      QStringLiteral("insert into usuario (login, nome, senha, habilitado, administrador) "
                     "values ('MARIA', 'Maria', '', 'S', 'N')"));
  connect();
  upgrade();

  EXPECT_TRUE(dialogs->texts(Kind::Error).isEmpty())
      << dialogs->texts(Kind::Error).join("\n").toStdString();
  QSqlQuery rows = query(QStringLiteral("select nome, senha from usuario order by id"));
  ASSERT_TRUE(rows.next());
  const QString adminStored = rows.value(1).toString();
  EXPECT_TRUE(verifyPassword(adminStored, QStringLiteral("admin#1")));
  ASSERT_TRUE(rows.next());
  EXPECT_TRUE(verifyPassword(rows.value(1).toString(), QString()));
  EXPECT_EQ(scalar(QStringLiteral("select character_maximum_length from "
                                  "information_schema.columns where table_schema = database() "
                                  "and table_name = 'usuario' and column_name = 'senha'"))
                .toInt(),
            128);

  // A value already in the stored form stays exactly as it is.
  query(QStringLiteral("delete from sys_historico_versao where versao = '2.7.0'"));
  upgrade();
  EXPECT_EQ(
      scalar(QStringLiteral("select senha from usuario where nome = 'Administrador'")).toString(),
      adminStored);
}

TEST_F(SchemaTest, FailingStepReportsCounterAndServerTextAndIsRetriedAtNextStart) {
  createBase();
  // A column the step adds already exists: its second statement fails.
  query(QStringLiteral("alter table proprietario add column bairro varchar(100)"));
  connect();
  upgrade();

  const QStringList errors = dialogs->texts(Kind::Error);
  ASSERT_EQ(errors.size(), 1);
  EXPECT_TRUE(errors[0].startsWith(QStringLiteral(
      "Houve um erro durante uma tentativa de atualizar o banco de dados. A atualização para a "
      "versão 2.0.0 não foi feita corretamente.\nStep: 2\n")))
      << errors[0].toStdString();
  EXPECT_TRUE(errors[0].contains(QStringLiteral("Duplicate column name 'bairro'")))
      << errors[0].toStdString();
  // The later steps still ran.
  QStringList later = SchemaUpgrade::versions();
  later.removeFirst();
  EXPECT_EQ(recordedVersions(), later);

  // Next start: the step runs again from its first statement, which now fails itself.
  upgrade();
  const QStringList again = dialogs->texts(Kind::Error);
  ASSERT_EQ(again.size(), 2);
  EXPECT_TRUE(
      again[1].contains(QStringLiteral("versão 2.0.0 não foi feita corretamente.\nStep: 1\n")))
      << again[1].toStdString();
}

}  // namespace
}  // namespace tavex::test
