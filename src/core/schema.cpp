#include "core/schema.h"

#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QSqlError>
#include <QVariant>

#include "common/filedigest.h"
#include "common/password.h"
#include "core/caminhoseguro.h"
#include "core/database.h"
#include "core/dialogs.h"
#include "core/errors.h"

namespace tavex {

QStringList baseScript(const QString& database) {
  return {
      QStringLiteral("create database `%1`").arg(database),
      QStringLiteral("use `%1`").arg(database),
      QStringLiteral("create table ata ("
                     "ATA_ID int(6) not null auto_increment, "
                     "NUMERO varchar(20) not null, "
                     "DATA date null, "
                     "CLASSIFICACAO varchar(20) not null, "
                     "OBSERVACAO varchar(2000) null, "
                     "NOMEARQUIVO varchar(60) null, "
                     "TAMANHO bigint(10) unsigned null, "
                     "QUALIDADE varchar(30) null, "
                     "FORMATO varchar(3) null, "
                     "TEMPO float(10,3) null, "
                     "primary key (ATA_ID)) engine=MyISAM default charset=latin1"),
      QStringLiteral("create table proprietario ("
                     "id int(6) not null auto_increment, "
                     "nome varchar(150) null, "
                     "cnpj varchar(20) null, "
                     "endereco varchar(150) null, "
                     "cidade varchar(100) null, "
                     "estado char(2) null, "
                     "fone varchar(20) null, "
                     "pasta varchar(200) null, "
                     "email varchar(100) null, "
                     "primary key (id)) engine=MyISAM default charset=latin1"),
      QStringLiteral("create table trecho ("
                     "id int(6) not null auto_increment, "
                     "ata_id int(6) not null default 0, "
                     "descricao varchar(120) not null, "
                     "inicio float(10,3) null, "
                     "fim float(10,3) null, "
                     "primary key (id)) engine=MyISAM default charset=latin1"),
      // The stored form of a password (Argon2id) needs 97 characters; 128 leaves room.
      QStringLiteral("create table usuario ("
                     "login varchar(20) not null, "
                     "nome varchar(40) not null, "
                     "senha varchar(128) not null, "
                     "habilitado char(1) not null, "
                     "administrador char(1) not null default 'N', "
                     "primary key (login)) engine=MyISAM default charset=latin1"),
      QStringLiteral("insert into usuario (login, nome, senha, habilitado, administrador) "
                     "values ('ADMIN', 'Administrador', %1, 'S', 'S')")
          .arg(kAdminPasswordParameter),
      // Every part of the system reads the first organisation row; a new installation has one.
      QStringLiteral("insert into proprietario () values ()"),
  };
}

SchemaUpgrade::SchemaUpgrade(QSqlDatabase connection) : db_(std::move(connection)) {}

QStringList SchemaUpgrade::versions() {
  return {QStringLiteral("2.0.0"), QStringLiteral("2.2.0"), QStringLiteral("2.3.0"),
          QStringLiteral("2.4.0"), QStringLiteral("2.5.0"), QStringLiteral("2.6.0"),
          QStringLiteral("2.7.0"), QStringLiteral("2.7.1"), QStringLiteral("2.7.2"),
          QStringLiteral("2.7.3"), QStringLiteral("2.8.0"), QStringLiteral("2.9.0"),
          QStringLiteral("2.10.0")};
}

void SchemaUpgrade::run() {
  QSqlQuery query(db_);
  update2_0_0(query);
  processaUpdates();
}

void SchemaUpgrade::exec(const QString& sql) {
  ++iStep;
  execOrThrow(*FQuery, sql);
}

void SchemaUpgrade::execUnless(bool done, const QString& sql) {
  if (done)
    ++iStep;
  else
    exec(sql);
}

bool SchemaUpgrade::columnExists(const QString& table, const QString& column) {
  QSqlQuery q(db_);
  prepareOrThrow(q, QStringLiteral("select count(*) from information_schema.columns where "
                                   "table_schema = database() and table_name = :tabela and "
                                   "column_name = :coluna"));
  q.bindValue(QStringLiteral(":tabela"), table);
  q.bindValue(QStringLiteral(":coluna"), column);
  execOrThrow(q);
  return q.next() && q.value(0).toInt() > 0;
}

bool SchemaUpgrade::hasRun(const QString& version) {
  QSqlQuery test(db_);
  prepareOrThrow(test,
                 QStringLiteral("select id from sys_historico_versao where versao = :versao"));
  test.bindValue(QStringLiteral(":versao"), version);
  execOrThrow(test);
  return test.next();
}

void SchemaUpgrade::runStep(const Step& step) {
  iStep = 0;
  try {
    for (const auto& action : step.actions)
      action();
    exec(QStringLiteral(" insert into sys_historico_versao(versao) values ('%1')")
             .arg(step.version));
  } catch (const std::exception& e) {
    dialogs().error(QStringLiteral("Houve um erro durante uma tentativa de atualizar o banco de "
                                   "dados. A atualização para a versão ") +
                    step.version + QStringLiteral(" não foi feita corretamente.\n") +
                    QStringLiteral("Step: ") + QString::number(iStep) + QStringLiteral("\n") +
                    errorMessage(e));
  }
}

void SchemaUpgrade::update2_0_0(QSqlQuery& query) {
  FQuery = std::make_unique<QSqlQuery>(query);
  execOrThrow(*FQuery, QStringLiteral("show tables like 'sys_historico_versao'"));
  const bool tableMissing = !FQuery->next();
  if (!tableMissing && hasRun(QStringLiteral("2.0.0")))
    return;

  Step step{QStringLiteral("2.0.0"), {}};
  step.actions.push_back([this] {
    exec(
        QStringLiteral("create table if not exists sys_historico_versao(id int auto_increment "
                       "not null, "
                       "versao varchar(20), data_hora timestamp default current_timestamp, "
                       "primary key(id))"));
  });
  for (const char* column :
       {"bairro varchar(100)", "pasta_estacao varchar(200)", "grav_dispositivo varchar(100)",
        "grav_entrada varchar(100)", "grav_formato int default 0", "grav_qualidade int default 0",
        "pasta_exportacao varchar(200)", "expo_nome varchar(100)", "expo_formato int",
        "expo_qualidade int", "bak_quando int", "bak_estrutura int", "bak_dados int",
        "bak_audio int", "bak_confirmar int", "bak_nome varchar(100)", "bak_data_hora int",
        "bak_usuario int"}) {
    const QString sql = QStringLiteral("alter table proprietario add column if not exists ") +
                        QString::fromLatin1(column);
    step.actions.push_back([this, sql] { exec(sql); });
  }
  step.actions.push_back([this] {
    // The two folders were added empty by this step, and take the recording folder; a new
    // installation whose setup already chose them keeps its choice.
    exec(QStringLiteral(
        "update proprietario set pasta_estacao = coalesce(nullif(trim(pasta_estacao), ''), "
        "pasta), pasta_exportacao = coalesce(nullif(trim(pasta_exportacao), ''), pasta), "
        "grav_formato = 0, grav_qualidade = 0, expo_nome = 'Sessão Nº [...].extensão', "
        "expo_formato = 0, expo_qualidade = 0, bak_quando = 0, bak_estrutura = 1, "
        "bak_dados = 1, bak_audio = 0, bak_confirmar = 0, bak_nome = 'Backup-tavexSound-', "
        "bak_data_hora = 1, bak_usuario = 0"));
  });
  runStep(step);
}

std::vector<SchemaUpgrade::Step> SchemaUpgrade::laterSteps() {
  auto statement = [this](const char* sql) {
    return [this, sql] { exec(QString::fromUtf8(sql)); };
  };
  std::vector<Step> steps;
  // Every statement may meet its own effect already there: a step cut short (a power cut, the
  // program killed while its message was open) runs again from its first statement.
  steps.push_back(
      {QStringLiteral("2.2.0"), {[this] {
         // One statement, so either all of it took effect or none: done once `login` is gone.
         execUnless(columnExists(QStringLiteral("usuario"), QStringLiteral("id")) &&
                        !columnExists(QStringLiteral("usuario"), QStringLiteral("login")),
                    QStringLiteral("alter table usuario drop primary key, add column id int not "
                                   "null auto_increment, add primary key(id), drop column login"));
       }}});
  steps.push_back({QStringLiteral("2.3.0"),
                   {statement("alter table ata add column if not exists arquivo_md5 varchar(32);"),
                    statement("alter table ata add column if not exists importado int;"),
                    statement("alter table ata add column if not exists data_calculo_md5 date;"),
                    [this] { hashEveryFile(); }}});
  steps.push_back(
      {QStringLiteral("2.4.0"),
       {statement(
           "alter table proprietario add column if not exists grav_bitrate int default 11")}});
  steps.push_back(
      {QStringLiteral("2.5.0"),
       {statement("alter table proprietario add column if not exists expo_mp3_bitrate int "
                  "default 2"),
        statement("alter table proprietario add column if not exists expo_wma_bitrate int "
                  "default 2"),
        statement("alter table proprietario add column if not exists expo_wav_blocksize int "
                  "default 512")}});
  steps.push_back(
      {QStringLiteral("2.6.0"),
       {statement("alter table proprietario add column if not exists bak_ultimo date")}});
  // Passwords were kept in clear text in a 10-character column; they are now stored hashed.
  steps.push_back({QStringLiteral("2.7.0"),
                   {statement("alter table usuario modify senha varchar(128) not null"),
                    [this] { storePasswordsInStoredForm(); }}});
  // The search lists records by date and number; without an index in that order every search
  // sorts the whole table before its first row shows.
  steps.push_back({QStringLiteral("2.7.1"),
                   {statement("create index if not exists ata_pesquisa on ata (DATA, NUMERO, "
                              "ATA_ID)")}});
  // MyISAM locks a whole table for every change: with several stations, one clerk's edit waited
  // for every search under way, and every later search waited for that edit. InnoDB locks only
  // the row changed, reads never wait for writes, and a crash loses no committed change.
  steps.push_back({QStringLiteral("2.7.2"),
                   {statement("alter table ata engine=InnoDB"),
                    statement("alter table trecho engine=InnoDB")}});
  // A keyword is looked for in every record's observations; walking the search order through
  // an index that lacks them fetched each record apart, several times a plain read of the
  // table. This one holds every column the search shows, so that walk reads it alone and still
  // stops at the first page. (It fits InnoDB's key size only while the columns keep these
  // lengths.)
  steps.push_back(
      {QStringLiteral("2.7.3"),
       {statement("create index if not exists ata_pesquisa_texto on ata (DATA, NUMERO, ATA_ID, "
                  "CLASSIFICACAO, NOMEARQUIVO, OBSERVACAO)")}});
  // Whether a recording is under way at another station was told by the file's time against
  // this station's clock: a station a minute behind made a live file look idle. The recording
  // station now stamps a row here with the server's time every few seconds, and the others
  // compare it with the server's time too.
  steps.push_back({QStringLiteral("2.8.0"),
                   {statement("create table if not exists gravacao_em_andamento ("
                              "ATA_ID int not null, "
                              "estacao varchar(100) not null, "
                              "inicio datetime not null, "
                              "visto_em datetime not null, "
                              "primary key (ATA_ID, estacao)) "
                              "engine=InnoDB default charset=utf8mb4")}});
  // The public archive on the web: a record is published by hand ("Publicar na internet") or,
  // when the installation asks for it, as it is created. Nothing already filed becomes public.
  // The site lists public records newest first: its index leads with the mark, so a list walks
  // the public records alone, and holds what a list shows, so the walk reads the index only.
  steps.push_back(
      {QStringLiteral("2.9.0"),
       {statement("alter table ata add column if not exists PUBLICA char(1) default 'N'"),
        statement("alter table proprietario add column if not exists pub_automatica int "
                  "default 0"),
        statement("create index if not exists ata_publica on ata (PUBLICA, DATA, NUMERO, "
                  "ATA_ID, CLASSIFICACAO, TEMPO, OBSERVACAO)")}});
  // The time of day a recording made here started, and of each resume after a pause
  // ("elapsed seconds=hh:mm:ss.zzz;..."), so that the minutes can give the clock time of what
  // was said. An imported recording has neither.
  steps.push_back({QStringLiteral("2.10.0"),
                   {statement("alter table ata add column if not exists hora_inicio time"),
                    statement("alter table ata add column if not exists hora_retomadas "
                              "varchar(2000)")}});
  return steps;
}

void SchemaUpgrade::processaUpdates() {
  FQuery = std::make_unique<QSqlQuery>(db_);
  for (const Step& step : laterSteps()) {
    if (!hasRun(step.version))
      runStep(step);
  }
}

void SchemaUpgrade::hashEveryFile() {
  ++iStep;
  dialogs().inform(
      QStringLiteral("O sistema vai agora verificar a integridade de todos os arquivos de som já "
                     "gravados. Isso pode demorar um pouco..."));

  QSqlQuery folderQuery(db_);
  execOrThrow(folderQuery, QStringLiteral("select pasta from proprietario"));
  QString folder = folderQuery.next() ? textOrEmpty(folderQuery.value(0)) : QString();
  if (!folder.endsWith(QLatin1Char('/')))
    folder += QLatin1Char('/');

  QSqlQuery countQuery(db_);
  execOrThrow(countQuery, QStringLiteral("select count(*) from ata"));
  const qint64 total = countQuery.next() ? countQuery.value(0).toLongLong() : 0;
  auto progress =
      dialogs().progress(QStringLiteral("Verificando a integridade dos arquivos de som..."), total);

  // Walk by key in batches: the table may be large and the driver fetches whole results.
  QSqlQuery rows(db_);
  rows.setForwardOnly(true);
  prepareOrThrow(rows, QStringLiteral("select ATA_ID, NOMEARQUIVO from ata where ATA_ID > :id "
                                      "order by ATA_ID limit 500"));
  QSqlQuery update(db_);
  prepareOrThrow(update, QStringLiteral("update ata set arquivo_md5 = :md5, importado = 0, "
                                        "data_calculo_md5 = :hoje where ATA_ID = :id"));
  const QDate today = QDate::currentDate();
  qint64 done = 0;
  qint64 lastId = -1;
  for (;;) {
    rows.bindValue(QStringLiteral(":id"), lastId);
    execOrThrow(rows);
    std::vector<std::pair<qint64, QString>> batch;
    while (rows.next())
      batch.emplace_back(rows.value(0).toLongLong(), textOrEmpty(rows.value(1)));
    if (batch.empty())
      break;
    for (const auto& [id, name] : batch) {
      // A name that is not a bare file name in the folder is never read.
      const CaminhoArquivo arquivo = caminhoNaPasta(folder, name);
      const QString path = arquivo.caminho;
      QString digest;
      if (arquivo.aceito() && QFileInfo(path).isFile()) {
        progress->setText(QStringLiteral("Verificando ") + name);
        // One unreadable file must not stop the upgrade (the step could then never complete):
        // it gets the empty digest, and the integrity check reports it as changed.
        try {
          digest = md5(path, [&](qint64, qint64) {
                     progress->setValue(done);
                     return true;
                   }).value_or(QString());
        } catch (const FileDigestError&) {
          digest.clear();
        }
      }
      update.bindValue(QStringLiteral(":md5"), digest);
      update.bindValue(QStringLiteral(":hoje"), today);
      update.bindValue(QStringLiteral(":id"), id);
      execOrThrow(update);
      progress->setValue(++done);
      lastId = id;
    }
  }
}

void SchemaUpgrade::storePasswordsInStoredForm() {
  ++iStep;
  QSqlQuery rows(db_);
  execOrThrow(rows, QStringLiteral("select id, senha from usuario"));
  std::vector<std::pair<qint64, QString>> clear;
  while (rows.next()) {
    const QString senha = textOrEmpty(rows.value(1));
    if (!isStoredForm(senha))
      clear.emplace_back(rows.value(0).toLongLong(), senha);
  }
  QSqlQuery update(db_);
  prepareOrThrow(update, QStringLiteral("update usuario set senha = :senha where id = :id"));
  for (const auto& [id, senha] : clear) {
    update.bindValue(QStringLiteral(":senha"), hashPassword(senha));
    update.bindValue(QStringLiteral(":id"), id);
    execOrThrow(update);
  }
}

}  // namespace tavex
