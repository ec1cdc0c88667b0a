// The backup job and the restore on big inputs, for bench/run.
//
//   bench_backup fill --db NAME --rows N
//   bench_backup backup --db NAME [--audio DIR] --out ZIP --password P
//   bench_backup restore --db NAME --zip ZIP --password P
//
// fill makes database NAME with the base script and N synthetic records (once). backup prints
// "seconds=… verify_s=… mem_mb=…": the job without its read-back check, the check alone, and the
// peak resident memory of the process. restore prints "seconds=… safety_s=…": the restore without
// the safety copy of the database it replaces, and that copy alone. The server comes from
// TAVEX_TEST_DB_*.
#include <sys/resource.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTextStream>

#include "backup/restauracao.h"
#include "backup/threadbackup.h"
#include "benchdb.h"
#include "common/password.h"
#include "core/schema.h"

using namespace tavex;

namespace {

[[noreturn]] void fail(const QString& what) {
  QTextStream(stderr) << "bench_backup: " << what << '\n';
  std::exit(1);
}

QSqlDatabase connection(const QString& db) {
  QSqlDatabase c = QSqlDatabase::addDatabase(QStringLiteral("QMYSQL"), QStringLiteral("bench"));
  c.setHostName(qEnvironmentVariable("TAVEX_TEST_DB_HOST"));
  c.setPort(qEnvironmentVariableIntValue("TAVEX_TEST_DB_PORT"));
  c.setUserName(qEnvironmentVariable("TAVEX_TEST_DB_USER"));
  c.setPassword(qEnvironmentVariable("TAVEX_TEST_DB_PASSWORD"));
  c.setDatabaseName(db);
  if (!c.open())
    fail(c.lastError().text());
  return c;
}

void exec(QSqlQuery& q, const QString& sql) {
  if (!q.exec(sql))
    fail(sql.left(200) + QStringLiteral(": ") + q.lastError().text());
}

void fill(const QString& db, qint64 rows) {
  QSqlDatabase c = connection({});
  QSqlQuery q(c);
  exec(q,
       QStringLiteral("select count(*) from information_schema.schemata where schema_name = '%1'")
           .arg(db));
  q.next();
  if (q.value(0).toInt() > 0)
    return;
  bench::criaBase(q, db, "bench_backup");
  exec(q, QStringLiteral("insert into `%1`.ata (NUMERO, DATA, CLASSIFICACAO, OBSERVACAO, "
                         "NOMEARQUIVO, TAMANHO, QUALIDADE, FORMATO, TEMPO) select concat(seq, "
                         "'/2015'), date_add('2000-01-01', interval seq mod 9000 day), "
                         "'Ordinária', left(repeat(concat(md5(seq), ' sessão '), 6), 200), "
                         "concat(seq, '.mp3'), seq * 1000, '16-bit, 192kbps, Stereo', 'MP3', "
                         "seq mod 14400 from seq_1_to_%2")
              .arg(db)
              .arg(rows));
}

double peakMegabytes() {
  rusage uso{};
  getrusage(RUSAGE_SELF, &uso);
  return uso.ru_maxrss / 1024.0;
}

struct Silent : EventosBackup {
  void erro(const QString& texto) override { fail(texto); }
  void ok(const QString&) override {}
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCommandLineParser parser;
  parser.addPositionalArgument(QStringLiteral("mode"), QStringLiteral("fill, backup or restore"));
  parser.addOptions(
      {{QStringLiteral("db"), QStringLiteral("database"), QStringLiteral("name")},
       {QStringLiteral("rows"), QStringLiteral("records"), QStringLiteral("n")},
       {QStringLiteral("audio"), QStringLiteral("recordings"), QStringLiteral("dir")},
       {QStringLiteral("out"), QStringLiteral("archive to write"), QStringLiteral("zip")},
       {QStringLiteral("zip"), QStringLiteral("archive to restore"), QStringLiteral("zip")},
       {QStringLiteral("password"), QStringLiteral("archive password"), QStringLiteral("p")}});
  parser.process(app);
  const QString mode = parser.positionalArguments().value(0);
  const QString db = parser.value(QStringLiteral("db"));
  const QString password = parser.value(QStringLiteral("password"));

  if (mode == QLatin1String("fill")) {
    fill(db, parser.value(QStringLiteral("rows")).toLongLong());
    return 0;
  }
  QSqlDatabase c = connection(db);
  QTemporaryDir programa;
  if (mode == QLatin1String("backup")) {
    PedidoBackup p;
    p.silencioso = true;
    p.dados = true;
    p.anexos = parser.isSet(QStringLiteral("audio"));
    p.local = parser.value(QStringLiteral("out"));
    p.pastaPrograma = programa.path() + QLatin1Char('/');
    p.pastaAnexos = parser.value(QStringLiteral("audio")) + QLatin1Char('/');
    p.conexao = ConexaoBanco::de(c);
    p.senha = password;
    Silent eventos;
    QElapsedTimer t;
    t.start();
    const ResultadoBackup r = executaBackup(p, eventos);
    const double total = t.nsecsElapsed() / 1e9;
    if (!r.sucesso)
      fail(QStringLiteral("the backup failed"));
    QTextStream(stdout) << "seconds=" << (total - r.segundosVerificacao)
                        << " verify_s=" << r.segundosVerificacao << " mem_mb=" << peakMegabytes()
                        << '\n';
    return 0;
  }
  if (mode == QLatin1String("restore")) {
    Restauracao restauracao(c, programa.path(), password);
    QElapsedTimer t;
    t.start();
    const ResultadoRestauracao r =
        restauracao.executa(parser.value(QStringLiteral("zip")), QDateTime::currentDateTime());
    const double total = t.nsecsElapsed() / 1e9;
    if (r.fim != ResultadoRestauracao::Fim::Restaurado)
      fail(QStringLiteral("the restore failed: ") + r.mensagem);
    QTextStream out(stdout);
    out << "seconds=" << (total - r.segundosCopiaAnterior)
        << " safety_s=" << r.segundosCopiaAnterior;
    // Each step on the same line, for finding where the time goes.
    for (const auto& [etapa, segundos] : r.etapas)
      out << ' ' << etapa << "_s=" << segundos;
    out << '\n';
    return 0;
  }
  fail(QStringLiteral("unknown mode: ") + mode);
}
