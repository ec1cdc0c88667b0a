#include "core/formbase.h"

#include <QKeyEvent>

#include "core/cliente.h"
#include "core/dados.h"
#include "core/dialogs.h"

namespace tavex {

TfrmBase::TfrmBase(QWidget* parent)
    : QDialog(parent), qryManutencao(dmDados ? dmDados->con : QSqlDatabase()) {
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint);
  QFont f = font();
  f.setPointSize(9);
  setFont(f);
}

QString TfrmBase::pastaSom() const {
  return FPastaSom;
}
QString TfrmBase::pastaOuvir() const {
  return FPastaOuvir;
}
QString TfrmBase::pastaExportar() const {
  return FPastaExportar;
}
void TfrmBase::setPastaSom(const QString& folder) {
  FPastaSom = folder;
}
void TfrmBase::setPastaOuvir(const QString& folder) {
  FPastaOuvir = folder;
}
void TfrmBase::setPastaExportar(const QString& folder) {
  FPastaExportar = folder;
}

void TfrmBase::trataEsc() {
  reject();
}

void TfrmBase::keyPressEvent(QKeyEvent* event) {
  FormKeyPress(event);
}

void TfrmBase::FormKeyPress(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    trataEsc();
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

TfrmBaseDialogo::TfrmBaseDialogo(QWidget* parent) : TfrmBase(parent) {}

int TfrmBaseDialogo::execute() {
  TfrmBaseDialogo dialog;
  return openModal(dialog);
}

}  // namespace tavex
