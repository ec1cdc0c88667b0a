// The main window on a large minutes-record table: time from the login closing to the last
// record shown, time of a navigator move, and the memory the process holds.
//
//   bench_records --db NAME --rows N [--moves M]
// Fills ata of database NAME (made with the base script when missing) with N synthetic records,
// then prints "open_s=… move_s=… rss_mb=…" (medians). The server comes from TAVEX_TEST_DB_*.
#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QSqlError>
#include <QSqlQuery>
#include <QTextStream>
#include <algorithm>
#include <vector>

#include "app/frmprincipal.h"
#include "benchdb.h"
#include "common/cfgini.h"
#include "common/password.h"
#include "core/dados.h"
#include "core/data/dataset.h"
#include "core/database.h"
#include "core/dialogs.h"
#include "core/login.h"
#include "core/schema.h"

using namespace tavex;

namespace {

[[noreturn]] void fail(const QString& what) {
  QTextStream(stderr) << "bench_records: " << what << '\n';
  std::exit(1);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void exec(QSqlQuery& q, const QString& sql) {
  if (!q.exec(sql))
    fail(sql + QStringLiteral(": ") + q.lastError().text());
}

// The database with the base script, upgraded, and `rows` records with 200-character notes.
void prepare(const QString& db, qint64 rows) {
  QSqlDatabase admin = QSqlDatabase::addDatabase(QStringLiteral("QMYSQL"), QStringLiteral("admin"));
  admin.setHostName(qEnvironmentVariable("TAVEX_TEST_DB_HOST"));
  admin.setPort(qEnvironmentVariableIntValue("TAVEX_TEST_DB_PORT"));
  admin.setUserName(qEnvironmentVariable("TAVEX_TEST_DB_USER"));
  admin.setPassword(qEnvironmentVariable("TAVEX_TEST_DB_PASSWORD"));
  if (!admin.open())
    fail(admin.lastError().text());
  QSqlQuery q(admin);
  exec(q,
       QStringLiteral("select count(*) from information_schema.schemata where schema_name = '%1'")
           .arg(db));
  q.next();
  if (q.value(0).toInt() == 0) {
    bench::criaBase(q, db, "bench_records");
    if (rows > 0)
      exec(q, QStringLiteral(
                  "insert into ata (NUMERO, DATA, CLASSIFICACAO, OBSERVACAO, NOMEARQUIVO, TAMANHO, "
                  "QUALIDADE, FORMATO, TEMPO) select concat(seq, '/2015'), "
                  "date_add('2000-01-01', interval seq mod 9000 day), 'Ordinária', "
                  "left(repeat(concat(md5(seq), ' sessão '), 6), 200), concat(seq, '.mp3'), "
                  "seq * 1000, '16-bit, 192kbps, Stereo', 'MP3', seq mod 14400 "
                  "from seq_1_to_%1")
                  .arg(rows));
  }
  admin.close();
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QCommandLineParser parser;
  parser.addOptions({{QStringLiteral("db"), QStringLiteral("database"), QStringLiteral("name")},
                     {QStringLiteral("rows"), QStringLiteral("records"), QStringLiteral("n")},
                     {QStringLiteral("moves"), QStringLiteral("moves"), QStringLiteral("m"),
                      QStringLiteral("200")}});
  parser.process(app);
  const QString db = parser.value(QStringLiteral("db"));
  prepare(db, parser.value(QStringLiteral("rows")).toLongLong());

  TdmDados data;
  bench::conecta(data, db, "bench_records");

  bench::QuietDialogs quiet("bench_records");
  setDialogs(&quiet);
  setModalRunner([](QDialog& dialog) {
    auto& login = dynamic_cast<TfrmLogin&>(dialog);
    login.edtUsuarioCodigo->setText(QStringLiteral("1"));
    login.edtUsuarioCodigoExit();
    login.edtSenha->setText(QStringLiteral("bench"));
    login.entrar();
    return login.result();
  });

  // The login closes inside the window's creation; what follows is the show.
  TfrmPrincipal window;
  if (!window.logado())
    fail(QStringLiteral("login failed"));
  QElapsedTimer timer;
  timer.start();
  window.show();
  QApplication::processEvents();
  const double openSeconds = timer.nsecsElapsed() / 1e9;

  std::vector<double> moves;
  const int count = parser.value(QStringLiteral("moves")).toInt();
  for (int i = 0; i < count; ++i) {
    timer.restart();
    // Back through the table, then forward again: pages are fetched as the edge is crossed.
    if (i < count / 2)
      window.tblAtas->prior();
    else
      window.tblAtas->next();
    QApplication::processEvents();
    moves.push_back(timer.nsecsElapsed() / 1e9);
  }
  QTextStream(stdout) << "open_s=" << openSeconds << " move_s=" << median(moves) << " move_max_s="
                      << (moves.empty() ? 0 : *std::max_element(moves.begin(), moves.end()))
                      << " rss_mb=" << bench::residentMegabytes()
                      << " last=" << window.edtNumero->text() << '\n';
  return 0;
}
