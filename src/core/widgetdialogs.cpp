/*
 * Implements Dialogs and Progress with Qt widgets. Message boxes carry kTitle, use the active
 * window as parent and pass their text through emPortugues. File and folder pickers are set up by
 * preparaDialogoDeArquivos, and long tasks get a modal progress dialog. useWidgetDialogs installs
 * one static WidgetDialogs through setDefaultDialogs. openModal runs a dialog through the
 * installed ModalRunner when there is one, and through exec() otherwise. setModalRunner swaps that
 * runner and returns the previous one, so a caller can put it back.
 */
#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressDialog>
#include <QTreeView>
#include <algorithm>

#include "common/textosistema.h"
#include "core/dialogoarquivos.h"
#include "core/dialogs.h"
#include "core/modal.h"

namespace tavex {
namespace {

const QString kTitle = QStringLiteral("tavexSound");

class WidgetProgress : public Progress {
 public:
  // QProgressDialog takes an int range, so larger maxima are divided down. For example, a maximum
  // of 5,000,000,000 gives 5,000,000,000 / 2,147,483,647 + 1 = 3, so the range is 0 to
  // 1,666,666,666, and setValue divides by the same 3.
  WidgetProgress(const QString& text, qint64 maximum)
      : scale_(maximum > INT32_MAX ? maximum / INT32_MAX + 1 : 1),
        dialog_(text, QString(), 0, static_cast<int>(maximum / scale_)) {
    dialog_.setWindowTitle(kTitle);
    dialog_.setWindowModality(Qt::ApplicationModal);
    // The dialog appears only if the work lasts longer than 300 ms.
    dialog_.setMinimumDuration(300);
    dialog_.setCancelButton(nullptr);
    // Without a cancel button the operation cannot be stopped from here, and autoClose off keeps
    // the dialog up at the maximum until this object is destroyed.
    dialog_.setAutoClose(false);
    dialog_.setValue(0);
  }
  void setValue(qint64 value) override {
    dialog_.setValue(static_cast<int>(value / scale_));
    // Events are processed so the dialog repaints during work on this thread, while clicks and
    // keys are held back so no other window acts mid-operation.
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  }
  void setText(const QString& text) override { dialog_.setLabelText(text); }

 private:
  qint64 scale_;
  QProgressDialog dialog_;
};

class WidgetDialogs : public Dialogs {
 public:
  bool ask(const QString& text) override {
    return QMessageBox::question(QApplication::activeWindow(), kTitle, emPortugues(text),
                                 QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::Yes) == QMessageBox::Yes;
  }
  bool askDestructive(const QString& text) override {
    // Same as ask, except No is the default, so Enter does not confirm a destructive step.
    return QMessageBox::question(QApplication::activeWindow(), kTitle, emPortugues(text),
                                 QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
  }
  void inform(const QString& text) override {
    QMessageBox::information(QApplication::activeWindow(), kTitle, emPortugues(text));
  }
  void warn(const QString& text) override {
    QMessageBox::warning(QApplication::activeWindow(), kTitle, emPortugues(text));
  }
  void error(const QString& text) override {
    QMessageBox::critical(QApplication::activeWindow(), kTitle, emPortugues(text));
  }
  QString openFile(const FileRequest& request) override {
    return run(request, QFileDialog::AcceptOpen);
  }
  QString saveFile(const FileRequest& request) override {
    return run(request, QFileDialog::AcceptSave);
  }
  Resposta askCancelable(const QString& text) override {
    switch (QMessageBox::question(QApplication::activeWindow(), kTitle, emPortugues(text),
                                  QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
                                  QMessageBox::Yes)) {
      case QMessageBox::Yes:
        return Resposta::Sim;
      case QMessageBox::No:
        return Resposta::Nao;
      // Cancel, Esc and closing the box all land here.
      default:
        return Resposta::Cancelar;
    }
  }
  QString chooseFolder(const QString& caption, const QString& folder) override {
    QFileDialog dialog(QApplication::activeWindow(), caption, folder);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    preparaDialogoDeArquivos(dialog);
    // An empty string means the choice was cancelled or nothing was selected.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
      return {};
    return dialog.selectedFiles().constFirst();
  }
  std::unique_ptr<Progress> progress(const QString& text, qint64 maximum) override {
    return std::make_unique<WidgetProgress>(text, maximum);
  }
  void busy(bool on) override {
    if (on)
      QApplication::setOverrideCursor(Qt::WaitCursor);
    else
      QApplication::restoreOverrideCursor();
  }

 private:
  static QString run(const FileRequest& request, QFileDialog::AcceptMode mode) {
    QFileDialog dialog(QApplication::activeWindow(), request.caption, request.folder,
                       qtFileFilter(request.filter));
    dialog.setAcceptMode(mode);
    // Opening requires an existing file, while saving accepts any name and gets defaultExtension
    // appended when none is typed.
    dialog.setFileMode(mode == QFileDialog::AcceptOpen ? QFileDialog::ExistingFile
                                                       : QFileDialog::AnyFile);
    dialog.setDefaultSuffix(request.defaultExtension);
    if (!request.fileName.isEmpty())
      dialog.selectFile(request.fileName);
    preparaDialogoDeArquivos(dialog);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
      return {};
    return dialog.selectedFiles().constFirst();
  }
};

ModalRunner& modalRunner() {
  // A function-local static, created on first use and shared by openModal and setModalRunner.
  static ModalRunner runner;
  return runner;
}

}  // namespace

void campoDeSenha(QLineEdit* edit) {
  edit->setEchoMode(QLineEdit::Password);
  edit->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));  // "*"
}

void preparaDialogoDeArquivos(QFileDialog& dialogo) {
  // Looks for the tree view of Qt's own widget file dialog by object name; when no such child with
  // a QFileSystemModel exists, the dialog is left unchanged.
  auto* lista = dialogo.findChild<QTreeView*>(QStringLiteral("treeView"));
  auto* modelo = lista ? qobject_cast<QFileSystemModel*>(lista->model()) : nullptr;
  if (!modelo)
    return;
  dialogo.setViewMode(QFileDialog::Detail);
  // The name takes what the others leave; size, type and date are shown whole, however the
  // last dialog of any Qt program left them (Qt keeps one header state for all).
  QHeaderView* cabecalho = lista->header();
  cabecalho->setStretchLastSection(false);
  cabecalho->setSectionResizeMode(0, QHeaderView::Stretch);
  for (int coluna = 1; coluna < cabecalho->count(); ++coluna)
    cabecalho->setSectionResizeMode(coluna, QHeaderView::ResizeToContents);
  const QFontMetrics fm(lista->font());
  // Room for a name like "Sessão Ordinária Nº 123-2026.mp3" beside those columns.
  dialogo.resize(std::max(dialogo.width(), fm.averageCharWidth() * 120),
                 std::max(dialogo.height(), fm.lineSpacing() * 28));
}

void useWidgetDialogs() {
  // Static, so the pointer handed to setDefaultDialogs stays valid until the program ends.
  static WidgetDialogs standard;
  setDefaultDialogs(&standard);
}

int openModal(QDialog& dialog) {
  if (modalRunner())
    return modalRunner()(dialog);
  return dialog.exec();
}

ModalRunner setModalRunner(ModalRunner runner) {
  // The previous runner is moved out before the new one is stored, and an empty runner makes
  // openModal fall back to exec().
  ModalRunner previous = std::move(modalRunner());
  modalRunner() = std::move(runner);
  return previous;
}

}  // namespace tavex
