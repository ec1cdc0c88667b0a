#pragma once

#include <QString>
#include <functional>
#include <memory>

#include "core/modal.h"

namespace tavex {

// Progress of long work on the main thread (hashing every file, a backup). Production shows a
// progress dialog and keeps the window painting; tests record the values.
class Progress {
 public:
  virtual ~Progress() = default;
  virtual void setValue(qint64 value) = 0;
  virtual void setText(const QString& text) = 0;
};

// A file dialog's request. The filter is written as pairs "Description|*.a;*.b|…", as the
// program's texts give it.
struct FileRequest {
  QString caption;
  QString folder;
  QString filter;
  QString defaultExtension;  // without the dot; added to a name typed without one
  QString fileName;          // proposed name (save)
};

// Turns "Arquivos MP3|*.mp3|Todos|*" into the file dialogs' "Arquivos MP3 (*.mp3);;Todos (*)".
QString qtFileFilter(const QString& filter);

// Every message box and file dialog goes through here, so tests can answer them without a modal
// loop.
class Dialogs {
 public:
  virtual ~Dialogs() = default;
  virtual bool ask(const QString& text) = 0;  // Yes/No confirmation; true for Yes
  // The same for a question whose Yes destroys something: No is the default answer, so an Enter
  // pressed out of habit keeps everything.
  virtual bool askDestructive(const QString& text) { return ask(text); }
  // Sim, Não or Cancelar; Cancelar (and Esc) keeps things as they are.
  enum class Resposta { Sim, Nao, Cancelar };
  virtual Resposta askCancelable(const QString& text) {
    return ask(text) ? Resposta::Sim : Resposta::Nao;
  }
  virtual void inform(const QString& text) = 0;
  virtual void warn(const QString& text) = 0;
  virtual void error(const QString& text) = 0;
  // The chosen path, or empty when cancelled.
  virtual QString openFile(const FileRequest& request) = 0;
  // Asks before a chosen file is overwritten.
  virtual QString saveFile(const FileRequest& request) = 0;
  // A folder chosen from `folder` on, or empty when cancelled.
  virtual QString chooseFolder(const QString& caption, const QString& folder) {
    Q_UNUSED(caption);
    Q_UNUSED(folder);
    return {};
  }
  virtual std::unique_ptr<Progress> progress(const QString& text, qint64 maximum) = 0;
  // The hourglass on or off around work the operator waits for.
  virtual void busy(bool /*on*/) {}
};

// The one instance in use: one a test installed, else the default. Programs with windows make
// the message boxes the default (useWidgetDialogs); without one, questions answer No and messages
// go to the log.
Dialogs& dialogs();
// Installs `replacement` (not owned) and returns the previous one; nullptr restores the default.
Dialogs* setDialogs(Dialogs* replacement);
// The instance used when none is installed (not owned); nullptr for the one without windows.
void setDefaultDialogs(Dialogs* standard);

// An error as the operator reads it: the message in Portuguese, never a class name; a lost or
// unreachable database server is said in plain words naming the server.
QString mensagemParaOperador(const std::exception& e);
// `lead` followed by that.
QString textoParaOperador(const QString& lead, const std::exception& e);
// Whether `e` is the database server gone away or out of reach.
bool conexaoPerdida(const std::exception& e);

// Shows the standard error box for an exception: the lead text, if any, and its message.
void showError(const std::exception& e, const QString& lead = QString());

// A password field that hides what is typed behind "*", as every password field of the program.
void campoDeSenha(QLineEdit* edit);

// The hourglass for the life of the object.
class WaitCursor {
 public:
  WaitCursor();
  ~WaitCursor();
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;

 private:
  Dialogs* shownBy_;
};

}  // namespace tavex
