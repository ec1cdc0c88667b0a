#pragma once

#include <QString>
#include <functional>
#include <memory>

class QDialog;

namespace tavex {

// Progress of long work on the main thread (hashing every file, a backup). Production shows a
// progress dialog and keeps the window painting; tests record the values.
class Progress {
 public:
  virtual ~Progress() = default;
  virtual void setValue(qint64 value) = 0;
  virtual void setText(const QString& text) = 0;
};

// Every message box and file dialog goes through here, so tests can answer them without a modal
// loop.
class Dialogs {
 public:
  virtual ~Dialogs() = default;
  virtual bool ask(const QString& text) = 0;  // Yes/No confirmation; true for Yes
  virtual void inform(const QString& text) = 0;
  virtual void warn(const QString& text) = 0;
  virtual void error(const QString& text) = 0;
  virtual QString openFile(const QString& caption, const QString& folder,
                           const QString& filter) = 0;
  virtual QString saveFile(const QString& caption, const QString& folder,
                           const QString& filter) = 0;
  virtual std::unique_ptr<Progress> progress(const QString& text, qint64 maximum) = 0;
};

// The one instance in use; QMessageBox/QFileDialog based unless a test installs its own.
Dialogs& dialogs();
// Installs `replacement` (not owned) and returns the previous one; nullptr restores the default.
Dialogs* setDialogs(Dialogs* replacement);

// Shows the standard error box for an exception: lead text, kind, " - ", message.
void showError(const std::exception& e, const QString& lead = QString());

// Opening a window modally goes through one place, so a test can answer the window it opens.
using ModalRunner = std::function<int(QDialog&)>;
int openModal(QDialog& dialog);
ModalRunner setModalRunner(ModalRunner runner);  // empty runner restores QDialog::exec

}  // namespace tavex
