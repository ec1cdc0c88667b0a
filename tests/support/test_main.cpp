#include <gtest/gtest.h>

#include <QFile>
#include <QLocale>
#include <QTemporaryDir>

#include "core/dialogs.h"
#ifdef TAVEX_TEST_WINDOWS
#include <QDialog>

#include "core/application.h"
#else
#include <QCoreApplication>
#endif

namespace {
// Any message box a test did not script fails that test instead of waiting for a click.
class UnexpectedDialogs : public tavex::Dialogs {
 public:
  bool ask(const QString& text) override { return fail("question", text), false; }
  void inform(const QString& text) override { fail("information", text); }
  void warn(const QString& text) override { fail("warning", text); }
  void error(const QString& text) override { fail("error", text); }
  QString openFile(const tavex::FileRequest& request) override {
    return fail("open dialog", request.caption), QString();
  }
  QString saveFile(const tavex::FileRequest& request) override {
    return fail("save dialog", request.caption), QString();
  }
  std::unique_ptr<tavex::Progress> progress(const QString& text, qint64) override {
    fail("progress", text);
    return nullptr;
  }

 private:
  static void fail(const char* kind, const QString& text) {
    ADD_FAILURE() << "unexpected " << kind << ": " << text.toStdString();
  }
};
}  // namespace

// One application object for every test of the executable. Tests of windows get the program's
// own, so an exception that escapes an event handler reaches the standard error box as in
// production; tests of the rules get one without widgets.
int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
  // No test reads or writes the settings folder of the user who runs it.
  QTemporaryDir configuracao;
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(configuracao.path()));
#ifdef TAVEX_TEST_WINDOWS
  tavex::TavexApplication app(argc, argv);
  tavex::setModalRunner([](QDialog& dialog) {
    ADD_FAILURE() << "unexpected modal window: " << dialog.windowTitle().toStdString();
    return int(QDialog::Rejected);
  });
#else
  QCoreApplication app(argc, argv);
#endif
  UnexpectedDialogs unexpected;
  tavex::setDialogs(&unexpected);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
