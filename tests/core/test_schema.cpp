/*
 * Drives SchemaUpgrade against a real database built by the fixture, then checks three things: the
 * version history it records, the columns and defaults it leaves, and the dialogs it raised
 * through ScriptedDialogs. Each test builds a base with createBase and may alter it to look like
 * an older, hand-made or half-upgraded installation. It then calls connect before upgrade, because
 * the upgrade runs on data->con. The helpers read information_schema.columns and
 * sys_historico_versao back, so tests can compare whole schemas or version lists. Tests that try
 * several setups drop dbName and reset data between passes, and replace dialogs so each run's
 * messages are collected afresh.
 */
#include <QDate>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <thread>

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
  // Builds a new SchemaUpgrade on each call, so a second call can only know what the first one
  // wrote to the database, not any state held in memory.
  void upgrade() {
    SchemaUpgrade upgrade(data->con);
    upgrade.run();
  }
  // Every column of every table, in order, with its type, default and key.
  QStringList schema() {
    QStringList columns;
    QSqlQuery q = query(QStringLiteral(
        "select table_name, column_name, column_type, is_nullable, column_default, extra, "
        "column_key from information_schema.columns where table_schema = database() "
        "order by table_name, ordinal_position"));
    while (q.next()) {
      QStringList parts;
      // Seven fields per column, joined by spaces, so two dumps are equal only when every column
      // matches in name, type, nullability, default, extra and key.
      for (int i = 0; i < 7; ++i)
        parts << q.value(i).toString();
      columns << parts.join(QLatin1Char(' '));
    }
    return columns;
  }
  QStringList recordedVersions() {
    QStringList versions;
    // Ordered by the auto-increment id, so the list shows the order in which steps were recorded,
    // not version order; the failing-step test depends on this.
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

  // Every step must be recorded exactly once, in the order versions() gives.
  EXPECT_EQ(recordedVersions(), SchemaUpgrade::versions());
  // Pins the first six steps, so a reordering of the list is caught and not only a missing step.
  EXPECT_EQ(SchemaUpgrade::versions().mid(0, 6),
            (QStringList{"2.0.0", "2.2.0", "2.3.0", "2.4.0", "2.5.0", "2.6.0"}));
  EXPECT_TRUE(dialogs->texts(Kind::Error).isEmpty())
      << dialogs->texts(Kind::Error).join("\n").toStdString();
  // On a fresh base the hashing step announces itself with exactly one informational message.
  EXPECT_EQ(
      dialogs->texts(Kind::Inform),
      QStringList{QStringLiteral("O sistema vai agora verificar a integridade de todos os "
                                 "arquivos de som já gravados. Isso pode demorar um pouco...")});

  // Defaults the upgrade must leave in the organisation row; the value indices below follow this
  // select list.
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
  // The admin password given to createBase must verify against the stored value, which shows it
  // was converted and not left as given.
  EXPECT_TRUE(verifyPassword(op.value(2).toString(), QStringLiteral("primeira")));
  EXPECT_EQ(op.value(3).toString(), QStringLiteral("S"));
  EXPECT_EQ(op.value(4).toString(), QStringLiteral("S"));
  EXPECT_FALSE(op.next());
}

// The listening and export folders start as the recording folder, unless the installation's
// setup chose them before the first start (as the development run's script does).
TEST_F(SchemaTest, TheFirstStartKeepsFoldersChosenBeforeIt) {
  // Each pass drops and recreates the database, so the first setup leaves nothing behind for the
  // second.
  for (const bool escolhidas : {false, true}) {
    SCOPED_TRACE(escolhidas ? "chosen by the setup" : "left to the first start");
    dropDatabase(dbName);
    data.reset();
    createBase();
    query(QStringLiteral("update proprietario set pasta = '/dados/gravacoes/'"));
    if (escolhidas) {
      // Adds both folder columns ahead of the upgrade, as the setup would; the upgrade must
      // neither fail on them nor overwrite a real path.
      query(
          QStringLiteral("alter table proprietario add column if not exists pasta_estacao "
                         "varchar(200), add column if not exists pasta_exportacao varchar(200)"));
      // A single space in pasta_estacao still counts as unset, while the export path must survive
      // the upgrade.
      query(
          QStringLiteral("update proprietario set pasta_estacao = ' ', pasta_exportacao = "
                         "'/dados/exportacoes/'"));
    }
    connect();
    upgrade();
    EXPECT_EQ(recordedVersions(), SchemaUpgrade::versions());
    QSqlQuery row =
        query(QStringLiteral("select pasta_estacao, pasta_exportacao from proprietario"));
    ASSERT_TRUE(row.next());
    EXPECT_EQ(row.value(0).toString(), QStringLiteral("/dados/gravacoes/")) << "blank is unset";
    EXPECT_EQ(row.value(1).toString(), escolhidas ? QStringLiteral("/dados/exportacoes/")
                                                  : QStringLiteral("/dados/gravacoes/"));
  }
}

TEST_F(SchemaTest, SecondStartRunsNoStep) {
  createBase();
  connect();
  upgrade();
  // Newest history timestamp before the rerun, compared afterwards to show the rerun wrote no
  // history row.
  const QVariant before = scalar(QStringLiteral("select max(data_hora) from sys_historico_versao"));
  // Dialogs shown so far; any message or hashing progress on the rerun would make this count grow.
  const size_t shownBefore = dialogs->shown().size();

  upgrade();

  EXPECT_EQ(recordedVersions(), SchemaUpgrade::versions());
  EXPECT_EQ(dialogs->shown().size(), shownBefore) << "no message, no hashing on a second start";
  EXPECT_EQ(scalar(QStringLiteral("select max(data_hora) from sys_historico_versao")), before);
}

TEST_F(SchemaTest, PublicationStepLeavesEveryFiledRecordOffTheWebAndPublishingByHandOff) {
  createBase();
  // A record stored before any publication column existed.
  query(
      QStringLiteral("insert into ata (NUMERO, DATA, CLASSIFICACAO) values ('001/2026', "
                     "'2026-02-01', 'Ordinária')"));
  connect();
  upgrade();

  // Records filed before the step get 'N', and automatic publishing starts at 0.
  EXPECT_EQ(scalar(QStringLiteral("select PUBLICA from ata")).toString(), QStringLiteral("N"));
  EXPECT_EQ(scalar(QStringLiteral("select pub_automatica from proprietario")).toInt(), 0);
  // A record inserted without the column (an older station) is not public either.
  query(QStringLiteral("insert into ata (NUMERO, CLASSIFICACAO) values ('002/2026', 'Solene')"));
  // The column's default supplies 'N' when an insert leaves PUBLICA out. The next check counts
  // information_schema.statistics, which holds one row per indexed column, so ata_publica must
  // span seven columns.
  EXPECT_EQ(scalar(QStringLiteral("select PUBLICA from ata where NUMERO = '002/2026'")).toString(),
            QStringLiteral("N"));
  // The site's lists walk the public records through their own index.
  EXPECT_EQ(scalar(QStringLiteral("select count(*) from information_schema.statistics where "
                                  "table_schema = database() and table_name = 'ata' and "
                                  "index_name = 'ata_publica'"))
                .toInt(),
            7);
}

TEST_F(SchemaTest, HashingStepStoresDigestsOfFoundFilesAndEmptyForMissingOnes) {
  createBase();
  const QString audio = folder.file(QStringLiteral("audio"));
  // A 300000-byte file whose digest is compared below with the md5 helper.
  const QString present = folder.write(QStringLiteral("audio/1.mp3"), QByteArray(300000, 'x'));
  // A file that exists but cannot be read (as root, only a file like this one refuses reading).
  QFile::link(QStringLiteral("/proc/self/mem"), folder.file(QStringLiteral("audio/4.mp3")));
  // Points the recording folder at the temporary audio directory, so the names in NOMEARQUIVO
  // resolve there.
  query(QStringLiteral("update proprietario set pasta = '%1'").arg(audio));
  // Four records: a present file, a missing file, a NULL name and an unreadable file, in that
  // ATA_ID order.
  query(
      QStringLiteral("insert into ata (NUMERO, CLASSIFICACAO, NOMEARQUIVO) values "
                     "('1/2015', 'Ordinária', '1.mp3'), ('2/2015', 'Solene', '2.mp3'), "
                     "('3/2015', 'Solene', NULL), ('4/2015', 'Solene', '4.mp3')"));
  connect();
  upgrade();

  QSqlQuery rows = query(
      QStringLiteral("select arquivo_md5, importado, data_calculo_md5 from ata order by ATA_ID"));
  // Only the present file gets a digest. The missing, unnamed and unreadable ones store empty
  // values, yet every row gets importado 0 and today as its calculation date.
  const QStringList expected{md5(present), QString(), QString(), QString()};
  for (const QString& digest : expected) {
    ASSERT_TRUE(rows.next());
    EXPECT_EQ(rows.value(0).toString(), digest);
    EXPECT_EQ(rows.value(1).toInt(), 0);
    EXPECT_EQ(rows.value(2).toDate(), QDate::currentDate());
  }
  // Progress counts all four records, the NULL name included, and ends at 4.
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
  // Narrows the column to ten characters, as in an old installation; the upgrade must widen it to
  // 128 before it stores hashed values.
  query(QStringLiteral("alter table usuario modify senha varchar(10) not null"));
  // An empty clear-text password must also convert, to a stored form that verifies against an
  // empty string.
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
  // With the 2.7.0 history row removed, this upgrade runs that step again over values already
  // hashed; the admin's value must come out byte for byte the same.
  upgrade();
  EXPECT_EQ(
      scalar(QStringLiteral("select senha from usuario where nome = 'Administrador'")).toString(),
      adminStored);
}

TEST_F(SchemaTest, FailingStepReportsCounterAndServerTextAndIsRetriedAtNextStart) {
  createBase();
  // The organisation table is missing (a hand-made database): step 2.0.0 fails at its second
  // statement, after its first took effect.
  query(QStringLiteral("rename table proprietario to proprietario_fora"));
  connect();
  upgrade();

  // The error names the version, the 'Step:' counter of the statement that failed (2 here, its
  // second statement) and the server's own message.
  const QStringList errors = dialogs->texts(Kind::Error);
  ASSERT_FALSE(errors.isEmpty());
  EXPECT_TRUE(errors[0].startsWith(QStringLiteral(
      "Houve um erro durante uma tentativa de atualizar o banco de dados. A atualização para a "
      "versão 2.0.0 não foi feita corretamente.\nStep: 2\n")))
      << errors[0].toStdString();
  EXPECT_TRUE(errors[0].contains(QStringLiteral("proprietario\" não existe no banco de dados")))
      << errors[0].toStdString();
  // The steps that need no organisation row still ran.
  EXPECT_EQ(recordedVersions(),
            (QStringList{"2.2.0", "2.7.0", "2.7.1", "2.7.2", "2.7.3", "2.8.0", "2.10.0"}));

  // Mended, the next start runs the step again from its first statement, which finds its own
  // effect already there, and every step left completes.
  query(QStringLiteral("rename table proprietario_fora to proprietario"));
  // A fresh ScriptedDialogs drops the first run's error, so the check below sees only this run's
  // messages.
  dialogs.reset();
  dialogs = std::make_unique<ScriptedDialogs>();
  upgrade();
  EXPECT_TRUE(dialogs->texts(Kind::Error).isEmpty())
      << dialogs->texts(Kind::Error).join("\n").toStdString();
  // Retried steps are appended after the earlier ones in history-id order, so 2.0.0 now follows
  // 2.10.0 and 2.9.0 comes last.
  EXPECT_EQ(recordedVersions(),
            (QStringList{"2.2.0", "2.7.0", "2.7.1", "2.7.2", "2.7.3", "2.8.0", "2.10.0", "2.0.0",
                         "2.3.0", "2.4.0", "2.5.0", "2.6.0", "2.9.0"}));
}

TEST_F(SchemaTest, AStepCutShortRunsAgainToTheEndWithItsEffectsOnce) {
  // Each case leaves the database as a start that was killed midway would: some statements of
  // a step took effect and its history row was never written.
  struct Case {
    const char* name;
    QStringList applied;  // run after the steps before `cutStep`
    QString cutStep;      // "" when every step ran and only the history rows are missing
  };
  // The history table alone, without a 2.0.0 row, must not count as step 2.0.0 having run.
  const QString historyTable = QStringLiteral(
      "create table sys_historico_versao(id int auto_increment not null, versao varchar(20), "
      "data_hora timestamp default current_timestamp, primary key(id))");
  const std::vector<Case> cases{
      {"2.0.0 after its table and five columns",
       {historyTable, "alter table proprietario add column bairro varchar(100)",
        "alter table proprietario add column pasta_estacao varchar(200)",
        "alter table proprietario add column grav_dispositivo varchar(100)",
        "alter table proprietario add column grav_entrada varchar(100)",
        "alter table proprietario add column grav_formato int default 0"},
       QStringLiteral("2.0.0")},
      {"2.0.0 with only its table", {historyTable}, QStringLiteral("2.0.0")},
      {"every step done, no history row after 2.0.0", {}, QString()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dropDatabase(dbName);
    data.reset();
    // A known admin password, so the test can show the resumed run hashes it exactly once.
    createBase(QStringLiteral("senha-admin"));
    // The recording folder that both other folder columns must take as their value after the
    // resume.
    query(QStringLiteral("update proprietario set pasta = '/gravacoes'"));
    connect();
    // The last case runs a full upgrade, saves bak_quando = 2, then deletes every history row
    // except 2.0.0, so the rerun repeats all later steps over existing data.
    if (c.cutStep.isEmpty()) {
      upgrade();
      query(QStringLiteral("update proprietario set bak_quando = 2"));
      query(QStringLiteral("delete from sys_historico_versao where versao <> '2.0.0'"));
    } else {
      // The other cases apply a prefix of 2.0.0's statements by hand to a base that was never
      // upgraded.
      for (const QString& sql : c.applied)
        query(sql);
    }
    dialogs.reset();
    dialogs = std::make_unique<ScriptedDialogs>();
    upgrade();
    EXPECT_TRUE(dialogs->texts(Kind::Error).isEmpty())
        << dialogs->texts(Kind::Error).join("\n").toStdString();
    EXPECT_EQ(recordedVersions(), SchemaUpgrade::versions());

    // Exactly the schema and data of an upgrade that was never interrupted.
    const QStringList resumed = schema();
    QSqlQuery owner = query(
        QStringLiteral("select pasta_estacao, pasta_exportacao, expo_nome, bak_nome, grav_bitrate, "
                       "expo_wav_blocksize, bak_quando from proprietario"));
    ASSERT_TRUE(owner.next());
    EXPECT_EQ(owner.value(0).toString(), QStringLiteral("/gravacoes"));
    EXPECT_EQ(owner.value(1).toString(), QStringLiteral("/gravacoes"));
    EXPECT_EQ(owner.value(2).toString(), QStringLiteral("Sessão Nº [...].extensão"));
    EXPECT_EQ(owner.value(3).toString(), QStringLiteral("Backup-tavexSound-"));
    EXPECT_EQ(owner.value(4).toInt(), 11);
    EXPECT_EQ(owner.value(5).toInt(), 512);
    // 0 is the default that 2.0.0 writes, so it appears only when 2.0.0 itself was cut short;
    // rerunning later steps must keep the saved 2.
    EXPECT_EQ(owner.value(6).toInt(), c.cutStep.isEmpty() ? 2 : 0)
        << "a setting saved after a completed 2.0.0 is not reset";
    EXPECT_FALSE(owner.next());
    QSqlQuery op = query(QStringLiteral("select id, senha from usuario"));
    ASSERT_TRUE(op.next());
    EXPECT_EQ(op.value(0).toInt(), 1);
    EXPECT_TRUE(verifyPassword(op.value(1).toString(), QStringLiteral("senha-admin")))
        << "a stored password is not hashed twice";
    EXPECT_FALSE(op.next());

    // A reference base with an uninterrupted upgrade, whose schema dump must equal the resumed
    // one.
    dropDatabase(dbName);
    data.reset();
    createBase(QStringLiteral("senha-admin"));
    connect();
    upgrade();
    EXPECT_EQ(resumed, schema()) << "the same as an upgrade never cut short";
  }
}

// One station's long search must not hold up another station's edit (and every search queued
// behind that edit): after the upgrade a write waits for no reader.
TEST_F(SchemaTest, AnEditDoesNotWaitForASearchUnderWayAtAnotherStation) {
  createBase();
  connect();
  upgrade();
  query(
      QStringLiteral("insert into ata (ATA_ID, NUMERO, CLASSIFICACAO, OBSERVACAO) values "
                     "(1, '1/2026', 'Solene', 'Pauta longa'), (2, '2/2026', 'Solene', 'Outra')"));
  // A second connection, cloned from data->con under its own name, runs a search held open for
  // three seconds by sleep(3).
  std::thread pesquisa([this] {
    {
      // The inner scope destroys db and q before removeDatabase, since Qt expects a connection to
      // be out of use when it is removed.
      QSqlDatabase db = QSqlDatabase::cloneDatabase(data->con, QStringLiteral("pesquisa"));
      ASSERT_TRUE(db.open());
      QSqlQuery q(db);
      EXPECT_TRUE(q.exec(QStringLiteral(
          "select sleep(3), a.ata_id from ata a where a.observacao like '%longa%'")));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("pesquisa"));
  });
  // Polls the process list up to 100 times, 20 ms apart (about two seconds), until the search is
  // running, so the edit really overlaps it.
  for (int i = 0; i < 100 && scalar(QStringLiteral("select count(*) from "
                                                   "information_schema.processlist where info "
                                                   "like 'select sleep(3)%'"))
                                     .toInt() == 0;
       ++i)
    QThread::msleep(20);
  {
    QSqlDatabase estacao = QSqlDatabase::cloneDatabase(data->con, QStringLiteral("estacao"));
    ASSERT_TRUE(estacao.open());
    QSqlQuery q(estacao);
    // A write that has to wait for the search fails instead of waiting it out.
    ASSERT_TRUE(q.exec(QStringLiteral("set session lock_wait_timeout = 1")));
    // Success means the update got its locks within one second while the three-second search was
    // still under way.
    EXPECT_TRUE(q.exec(QStringLiteral("update ata set OBSERVACAO = 'Pauta lida' where ATA_ID = 1")))
        << q.lastError().text().toStdString();
  }
  QSqlDatabase::removeDatabase(QStringLiteral("estacao"));
  // Joins the search thread before reading back, so its connection is gone and its result is
  // settled.
  pesquisa.join();
  EXPECT_EQ(scalar(QStringLiteral("select OBSERVACAO from ata where ATA_ID = 1")).toString(),
            QStringLiteral("Pauta lida"));
}

}  // namespace
}  // namespace tavex::test
