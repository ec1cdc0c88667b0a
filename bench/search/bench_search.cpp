// The search window and the printed list on large minutes-record tables.
//
//   bench_search prepare --db NAME --rows N
//       makes database NAME (base script and upgrade steps) with N records whose observations
//       have 200 characters; 1 % of them hold the word "zarabatana".
//   bench_search search --db NAME [--keyword K] [--runs R] [--shot FILE.png]
//       prints "seconds=… rss_mb=… rows=… count=…": the median time from the click on
//       "Pesquisar" to the first rows painted, and the process's resident memory afterwards.
//   bench_search report --db NAME --out FILE.pdf
//       prints "seconds=… mem_mb=… pages=…": reading every record, laying the list out and
//       writing its PDF, and the peak memory of the process.
// The server comes from TAVEX_TEST_DB_*.
#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QSqlError>
#include <QSqlQuery>
#include <QTextStream>
#include <algorithm>
#include <vector>

#include "benchdb.h"
#include "benchutil.h"
#include "common/cfgini.h"
#include "common/password.h"
#include "core/dados.h"
#include "core/database.h"
#include "core/dialogs.h"
#include "core/schema.h"
#include "search/frmpesquisa.h"
#include "search/relatorio.h"

using namespace tavex;

namespace {

[[noreturn]] void fail(const QString& what) {
  bench::fail("bench_search", what);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM",
          qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
  QApplication app(argc, argv);
  QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
  QCommandLineParser parser;
  parser.addPositionalArgument(QStringLiteral("mode"), QStringLiteral("prepare, search, report"));
  parser.addOptions(
      {{QStringLiteral("db"), QStringLiteral("database"), QStringLiteral("name")},
       {QStringLiteral("rows"), QStringLiteral("records"), QStringLiteral("n")},
       {QStringLiteral("keyword"), QStringLiteral("keyword"), QStringLiteral("k")},
       {QStringLiteral("runs"), QStringLiteral("runs"), QStringLiteral("r"), QStringLiteral("5")},
       {QStringLiteral("shot"), QStringLiteral("screenshot"), QStringLiteral("png")},
       {QStringLiteral("out"), QStringLiteral("pdf"), QStringLiteral("file")}});
  parser.process(app);
  const QString mode = parser.positionalArguments().value(0);
  const QString db = parser.value(QStringLiteral("db"));
  bench::QuietDialogs quiet("bench_search");
  setDialogs(&quiet);

  if (mode == QStringLiteral("prepare")) {
    bench::recriaBase(db, "bench_search");
  }
  TdmDados data;
  bench::conecta(data, db, "bench_search");
  if (mode == QStringLiteral("prepare")) {
    // The records go in after the upgrade, whose file check would otherwise visit each of them.
    SchemaUpgrade(data.con).run();
    const qint64 rows = parser.value(QStringLiteral("rows")).toLongLong();
    QSqlQuery q(data.con);
    if (rows > 0 &&
        !q.exec(
            QStringLiteral(
                "insert into ata (NUMERO, DATA, CLASSIFICACAO, OBSERVACAO, NOMEARQUIVO) "
                "select %1, left(concat(if(seq mod 100 = 7, 'Pauta com zarabatana: ', 'Pauta: '), "
                "repeat(concat(md5(seq), ' sessão '), 6)), 200), concat(seq, '.mp3') "
                "from seq_1_to_%2")
                .arg(bench::kNumeroDataClassificacao)
                .arg(rows)))
      fail(q.lastError().text());
    return 0;
  }

  if (mode == QStringLiteral("search")) {
    TfrmPesquisa janela;
    janela.show();
    QApplication::processEvents();
    janela.edtPalavraChave->setText(parser.value(QStringLiteral("keyword")));
    std::vector<double> tempos;
    QElapsedTimer timer;
    for (int i = 0; i < parser.value(QStringLiteral("runs")).toInt(); ++i) {
      timer.start();
      janela.btnPesquisarClick();
      janela.repaint();  // the first rows on screen
      tempos.push_back(timer.nsecsElapsed() / 1e9);
      // The count runs on; it is not part of the wait for the first rows.
      while (!janela.contagem())
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    if (parser.isSet(QStringLiteral("shot")))
      janela.grab().save(parser.value(QStringLiteral("shot")));
    QTextStream(stdout) << "seconds=" << median(tempos) << " rss_mb=" << bench::residentMegabytes()
                        << " rows=" << janela.qryDados->rowCount()
                        << " count=" << *janela.contagem() << '\n';
    return 0;
  }

  if (mode == QStringLiteral("report")) {
    QElapsedTimer timer;
    timer.start();
    CabecalhoRelatorio cab;
    cab.clienteNome = QStringLiteral("Câmara Municipal");
    cab.clienteFone = QStringLiteral("(11) 5555-0000");
    cab.emitido = QDateTime::currentDateTime();
    auto linhas = linhasDoRelatorio(data.con, {});
    RelatorioAtas relatorio(cab, std::move(*linhas));
    const std::optional<int> paginas = relatorio.salvaPdf(parser.value(QStringLiteral("out")));
    QTextStream(stdout) << "seconds=" << timer.nsecsElapsed() / 1e9
                        << " mem_mb=" << bench::peakMegabytes() << " pages=" << paginas.value_or(0)
                        << '\n';
    return 0;
  }
  fail(QStringLiteral("unknown mode: ") + mode);
}
