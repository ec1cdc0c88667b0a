// Writes an image of every record through the burning window under a file-size limit, as a full
// disk would stop it, and prints what the window told the operator, one message a line.
//
//   fulldisk_helper PROGRAM_FOLDER DATABASE RECORDINGS_FOLDER IMAGE LIMIT_BYTES
#include <sys/resource.h>

#include <QApplication>
#include <QFileInfo>
#include <QThread>
#include <cstdio>

#include "burn/gravarcddvd.h"
#include "common/programfolder.h"
#include "core/cliente.h"
#include "core/dados.h"
#include "core/database.h"
#include "core/dialogs.h"

namespace {
// Stands in for every dialog of the burning window so the run needs no operator. Each message goes
// to stdout with its kind, every question is answered yes, and each save request returns the image
// path from the command line.
class PrintingDialogs : public tavex::Dialogs {
 public:
  explicit PrintingDialogs(QString image) : image_(std::move(image)) {}
  bool ask(const QString& text) override { return say("ask", text), true; }
  void inform(const QString& text) override { say("inform", text); }
  void warn(const QString& text) override { say("warn", text); }
  void error(const QString& text) override { say("error", text); }
  QString openFile(const tavex::FileRequest&) override { return {}; }
  QString saveFile(const tavex::FileRequest&) override { return image_; }
  std::unique_ptr<tavex::Progress> progress(const QString&, qint64) override { return nullptr; }

 private:
  static void say(const char* kind, const QString& text) {
    // Flushes after each line so every message is already out before the next step, even if the
    // process ends abruptly later.
    std::printf("%s: %s\n", kind, text.toUtf8().constData());
    std::fflush(stdout);
  }
  QString image_;
};
}  // namespace

int main(int argc, char** argv) {
  // Set before QApplication is built, so the window can exist without a display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // The exit codes tell a run that ended (0) apart from bad arguments (2), a failed database
  // connection (3) and a refused limit (4).
  if (argc != 6)
    return 2;
  const QString image = QString::fromLocal8Bit(argv[4]);
  tavex::setProgramFolder(QString::fromLocal8Bit(argv[1]));
  tavex::setDatabaseNameForTests(QString::fromLocal8Bit(argv[2]));
  tavex::TdmDados data;
  if (!data.configuraConexao())
    return 3;
  tavex::FPastaSom = QString::fromLocal8Bit(argv[3]);
  // The export folder is the image's own folder, with a trailing slash.
  tavex::FPastaExportar = QFileInfo(image).absolutePath() + QLatin1Char('/');
  PrintingDialogs dialogs(image);
  tavex::setDialogs(&dialogs);

  // Soft and hard limits are both set to LIMIT_BYTES, so the process cannot raise the cap on the
  // size of the files it writes.
  const rlim_t limit = rlim_t(QByteArray(argv[5]).toLongLong());
  const rlimit r{limit, limit};
  if (setrlimit(RLIMIT_FSIZE, &r) != 0)
    return 4;

  tavex::TfrmGravarCdDvd janela;
  // A short poll interval so that progress and the end of the run are noticed quickly.
  janela.burner.setPollInterval(20);
  // Selects every record, then starts writing the image. The loop below pumps events until the
  // window is no longer busy, since the work continues after this call.
  janela.SelecionarTodos1Click();
  janela.btnGravarIsoClick();
  while (janela.ocupado()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
  // Clears the global dialogs pointer before the local object it points to goes out of scope.
  tavex::setDialogs(nullptr);
  return 0;
}
