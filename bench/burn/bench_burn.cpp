// An ISO image of every recording in a folder, written from the burning window's own path
// ("Imagem .Iso", confirmed) and read back by its verify pass.
//
//   bench_burn --db NAME --folder DIR --image PATH
// Files each file of DIR as a minutes record of database NAME (made with the base script), then
// prints "iso_s=… verify_s=… checked=… problems=…". The server comes from TAVEX_TEST_DB_*.
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QTextStream>
#include <QThread>

#include "benchdb.h"
#include "benchutil.h"
#include "burn/gravarcddvd.h"
#include "common/cfgini.h"
#include "common/password.h"
#include "core/cliente.h"
#include "core/dados.h"
#include "core/database.h"
#include "core/dialogs.h"
#include "core/schema.h"

using namespace tavex;

namespace {

// Drops every update. The scripted dialogs below hand one out for each progress request.
struct NoProgress : Progress {
  void setValue(qint64) override {}
  void setText(const QString&) override {}
};

// Any failure ends the program with the statement and the server's text.
void exec(QSqlQuery& q, const QString& sql) {
  if (!q.exec(sql))
    bench::fail("bench_burn", sql + QStringLiteral(": ") + q.lastError().text());
}

// Drops and recreates db from the base script on every run. It then files one ata row per plain
// file of folder, in name order, numbered 1/2015, 2/2015 and so on, with the file's name and size
// in bytes.
void prepare(const QString& db, const QString& folder) {
  QSqlDatabase admin = QSqlDatabase::addDatabase(QStringLiteral("QMYSQL"), QStringLiteral("admin"));
  admin.setHostName(qEnvironmentVariable("TAVEX_TEST_DB_HOST"));
  admin.setPort(qEnvironmentVariableIntValue("TAVEX_TEST_DB_PORT"));
  admin.setUserName(qEnvironmentVariable("TAVEX_TEST_DB_USER"));
  admin.setPassword(qEnvironmentVariable("TAVEX_TEST_DB_PASSWORD"));
  if (!admin.open())
    bench::fail("bench_burn", admin.lastError().text());
  QSqlQuery q(admin);
  exec(q, QStringLiteral("drop database if exists `%1`").arg(db));
  bench::criaBase(q, db, "bench_burn");
  exec(q, QStringLiteral("use `%1`").arg(db));
  int n = 0;
  for (const QFileInfo& f : QDir(folder).entryInfoList(QDir::Files, QDir::Name))
    exec(q, QStringLiteral("insert into ata (NUMERO, DATA, CLASSIFICACAO, NOMEARQUIVO, TAMANHO) "
                           "values ('%1/2015', '2015-01-01', 'Ordinária', '%2', %3)")
                .arg(++n)
                .arg(f.fileName())
                .arg(f.size()));
  admin.close();
}

}  // namespace

int main(int argc, char** argv) {
  // Set before QApplication is built, so the windows can be created without a display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QCommandLineParser parser;
  parser.addOptions(
      {{QStringLiteral("db"), QStringLiteral("database"), QStringLiteral("name")},
       {QStringLiteral("folder"), QStringLiteral("recordings"), QStringLiteral("dir")},
       {QStringLiteral("image"), QStringLiteral("image file"), QStringLiteral("path")}});
  parser.process(app);
  const QString db = parser.value(QStringLiteral("db"));
  const QString folder = QDir(parser.value(QStringLiteral("folder"))).absolutePath();
  const QString image = parser.value(QStringLiteral("image"));
  prepare(db, folder);

  TdmDados data;
  bench::conecta(data, db, "bench_burn");
  {
    // The columns the upgrade steps add (the stored digest among them); its message goes nowhere.
    bench::QuietDialogs silent("bench_burn");
    setDialogs(&silent);
    SchemaUpgrade(data.con).run();
    // Cleared here because silent lives only in this block, before the scripted dialogs are
    // installed below.
    setDialogs(nullptr);
  }
  FPastaSom = folder + QLatin1Char('/');
  FPastaExportar = QFileInfo(image).absolutePath() + QLatin1Char('/');
  // Removes any image left from an earlier run, so the exists check after the run passes only on a
  // new file.
  QFile::remove(image);

  // Every question gets Yes and the save box returns the image path. Informs and warnings are kept
  // in shown for the failure message, and an error box ends the program.
  struct Scripted : Dialogs {
    QString image;
    QStringList shown;
    bool ask(const QString&) override { return true; }
    void inform(const QString& t) override { shown << t; }
    void warn(const QString& t) override { shown << t; }
    void error(const QString& t) override { bench::fail("bench_burn", t); }
    QString openFile(const FileRequest&) override { return {}; }
    QString saveFile(const FileRequest&) override { return image; }
    std::unique_ptr<Progress> progress(const QString&, qint64) override {
      return std::make_unique<NoProgress>();
    }
  } dialogs;
  dialogs.image = image;
  setDialogs(&dialogs);

  TfrmGravarCdDvd janela;
  janela.SelecionarTodos1Click();
  QElapsedTimer clock;
  qint64 written = -1;
  burn::VerifyReport report;
  // Stores the nanoseconds at which the image was finished. It stays -1 if the burner never
  // reports done, which fails the run below.
  QObject::connect(&janela.burner, &burn::DiscWriter::OnBurnDone, &janela,
                   [&] { written = clock.nsecsElapsed(); });
  QObject::connect(&janela.burner, &burn::DiscWriter::OnVerifyDone, &janela,
                   [&](const burn::VerifyReport& r) { report = r; });
  // Started just before the button, so iso_s covers writing the image and verify_s the rest until
  // the window is idle.
  clock.start();
  janela.btnGravarIsoClick();
  // Runs events for up to 5 ms at a time, with a 0.5 ms sleep, until the window stops being busy,
  // so the burner's queued signals get delivered.
  while (janela.ocupado()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::usleep(500);
  }
  const qint64 total = clock.nsecsElapsed();
  setDialogs(nullptr);
  if (written < 0 || !QFile::exists(image))
    bench::fail("bench_burn",
                QStringLiteral("no image: ") + dialogs.shown.join(QStringLiteral("; ")));
  // For example, written = 2.5e9 ns and total = 4e9 ns print iso_s=2.500 verify_s=1.500.
  QTextStream(stdout) << "iso_s=" << QString::number(written / 1e9, 'f', 3)
                      << " verify_s=" << QString::number((total - written) / 1e9, 'f', 3)
                      << " checked=" << report.checked << " problems=" << report.problems.size()
                      << '\n';
  // The exit status is 1 when the verify report is not ok, even after the figures are printed.
  return report.ok() ? 0 : 1;
}
