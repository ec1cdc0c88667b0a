// The main program's window in a process of its own, logged in and typing into a record, for
// the test that ends it the way the updater and the system do: with SIGTERM.
//
// usage: principal_encerramento_helper PROGRAM_FOLDER DATABASE MODE
//   MODE valido:   types into the observations of the last record
//        invalido: also empties its number (a required field: the server cannot take it)
//        modal:    as valido, then opens the search window over it
//        gravando: as valido, then records the record's meeting from the configured device
// Prints "pronto" when the record is being edited; every message box goes to standard error.
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextCursor>
#include <QTimer>
#include <cstdio>

#include "app/frmprincipal.h"
#include "audio/gravacao.h"
#include "common/programfolder.h"
#include "core/application.h"
#include "core/dados.h"
#include "core/database.h"
#include "core/dialogs.h"
#include "core/login.h"

namespace {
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

void pronto() {
  std::printf("pronto\n");
  std::fflush(stdout);
}
}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  tavex::TavexApplication app(argc, argv);
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s PROGRAM_FOLDER DATABASE valido|invalido|modal|gravando\n",
                 argv[0]);
    return 2;
  }
  const QString modo = QString::fromLocal8Bit(argv[3]);
  tavex::setProgramFolder(QString::fromLocal8Bit(argv[1]));
  tavex::setDatabaseNameForTests(QString::fromLocal8Bit(argv[2]));
  StderrDialogs dialogs;
  tavex::setDialogs(&dialogs);
  tavex::TdmDados data;
  if (!data.configuraConexao()) {
    std::fprintf(stderr, "no database connection\n");
    return 3;
  }
  // The administrator logs in; every later window opens for real.
  tavex::setModalRunner([](QDialog& dialog) {
    auto& login = dynamic_cast<tavex::TfrmLogin&>(dialog);
    login.edtUsuarioCodigo->setText(QStringLiteral("1"));
    login.edtUsuarioCodigoExit();
    login.edtSenha->setText(QStringLiteral("admin"));
    login.entrar();
    return login.result();
  });
  tavex::TfrmPrincipal janela;
  tavex::setModalRunner({});
  if (!janela.logado()) {
    std::fprintf(stderr, "no login\n");
    return 4;
  }
  janela.show();
  QTimer::singleShot(0, &janela, [&] {
    janela.mmoObservacao->setFocus();
    janela.mmoObservacao->moveCursor(QTextCursor::End);
    QTest::keyClicks(janela.mmoObservacao, QStringLiteral(" Presentes: 9"));
    if (modo == QStringLiteral("invalido")) {
      janela.edtNumero->setFocus();
      QTest::keyClick(janela.edtNumero, Qt::Key_A, Qt::ControlModifier);
      QTest::keyClick(janela.edtNumero, Qt::Key_Backspace);
    }
    if (modo == QStringLiteral("gravando")) {
      // "Gravar" in the recording window once it is open, and "pronto" two seconds into it.
      QTimer::singleShot(500, &janela, [] {
        auto* gravacao = qobject_cast<tavex::TfrmGravacao*>(QApplication::activeModalWidget());
        if (!gravacao) {
          std::fprintf(stderr, "no recording window\n");
          return;
        }
        gravacao->btnGravarClick();
        QTimer::singleShot(2000, gravacao, &pronto);
      });
      QMetaObject::invokeMethod(&janela, &tavex::TfrmPrincipal::btnAudioGravarClick,
                                Qt::QueuedConnection);
      return;
    }
    if (modo == QStringLiteral("modal")) {
      QTimer::singleShot(300, &janela, &pronto);
      QMetaObject::invokeMethod(&janela, &tavex::TfrmPrincipal::btnPesquisarClick,
                                Qt::QueuedConnection);
      return;
    }
    pronto();
  });
  const int status = app.exec();
  std::fprintf(stderr, "ended: %d\n", status);
  return status;
}
