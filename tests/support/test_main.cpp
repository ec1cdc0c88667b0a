#include <gtest/gtest.h>

#include <QDialog>
#include <QLocale>

#include "core/application.h"
#include "core/dialogs.h"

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

// One application object for every test of the executable, the program's own, so an exception
// that escapes an event handler reaches the standard error box as in production.
int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
  tavex::TavexApplication app(argc, argv);
  UnexpectedDialogs unexpected;
  tavex::setDialogs(&unexpected);
  tavex::setModalRunner([](QDialog& dialog) {
    ADD_FAILURE() << "unexpected modal window: " << dialog.windowTitle().toStdString();
    return int(QDialog::Rejected);
  });
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
