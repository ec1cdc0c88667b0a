// Drives the recording window, offscreen, until it is killed: the crash-safety test of the
// recording window kills it with SIGKILL and reads what it left behind.
//
// usage: gravacao_kill_helper PROGRAM_FOLDER DATABASE OUT.mp3
// Prints "frames N" every 50 ms with the frames captured so far. A line "marca TEXT" on standard
// input marks the recording with TEXT and answers "marcou MS" with the mark's time.
#include <unistd.h>

#include <QApplication>
#include <QLineEdit>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdio>

#include "audio/gravacao.h"
#include "common/programfolder.h"
#include "core/dados.h"
#include "core/database.h"
#include "core/dialogs.h"

namespace {
// Nobody answers here: every message goes to standard error.
class StderrDialogs : public tavex::Dialogs {
 public:
  bool ask(const QString& text) override { return say("question", text), false; }
  void inform(const QString& text) override { say("information", text); }
  void warn(const QString& text) override { say("warning", text); }
  void error(const QString& text) override { say("error", text); }
  QString openFile(const tavex::FileRequest& request) override {
    return say("open", request.caption), QString();
  }
  QString saveFile(const tavex::FileRequest& request) override {
    return say("save", request.caption), QString();
  }
  std::unique_ptr<tavex::Progress> progress(const QString&, qint64) override { return nullptr; }

 private:
  static void say(const char* kind, const QString& text) {
    std::fprintf(stderr, "%s: %s\n", kind, qPrintable(text));
  }
};
}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s PROGRAM_FOLDER DATABASE OUT.mp3\n", argv[0]);
    return 2;
  }
  tavex::setProgramFolder(QString::fromLocal8Bit(argv[1]));
  tavex::setDatabaseNameForTests(QString::fromLocal8Bit(argv[2]));
  StderrDialogs dialogs;
  tavex::setDialogs(&dialogs);
  tavex::TdmDados data;
  if (!data.configuraConexao()) {
    std::fprintf(stderr, "no database connection\n");
    return 3;
  }

  tavex::TfrmGravacao window;
  window.setFilename(QString::fromLocal8Bit(argv[3]));
  window.show();
  window.btnGravarClick();
  if (!window.gravando()) {
    std::fprintf(stderr, "the recording did not start\n");
    return 4;
  }
  QObject::connect(window.MP3Out1.get(), &tavex::audio::TAudioOutput::OnDone, &app, [&] {
    std::fprintf(stderr, "recording ended: %s\n", qPrintable(window.MP3Out1->ExceptionMessage()));
    app.exit(5);
  });
  QTimer report;
  QObject::connect(&report, &QTimer::timeout, &app, [&] {
    std::printf("frames %lld\n", static_cast<long long>(window.DXAudioIn1->positionFrames()));
    std::fflush(stdout);
  });
  report.start(50);

  QSocketNotifier entrada(STDIN_FILENO, QSocketNotifier::Read);
  QByteArray lido;
  QObject::connect(&entrada, &QSocketNotifier::activated, &app, [&] {
    char bloco[256];
    const ssize_t n = ::read(STDIN_FILENO, bloco, sizeof bloco);
    if (n <= 0) {
      entrada.setEnabled(false);
      return;
    }
    lido.append(bloco, n);
    qsizetype fim;
    while ((fim = lido.indexOf('\n')) >= 0) {
      const QByteArray linha = lido.left(fim);
      lido.remove(0, fim + 1);
      if (!linha.startsWith("marca "))
        continue;
      window.edtMarca->setText(QString::fromUtf8(linha.mid(6)));
      window.btnMarcarClick();
      std::printf("marcou %lld\n", window.marcas().isEmpty()
                                       ? -1LL
                                       : static_cast<long long>(window.marcas().last().ms));
      std::fflush(stdout);
    }
  });
  return app.exec();
}
