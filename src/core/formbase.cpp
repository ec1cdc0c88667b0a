/*
 * Gives the program's windows their shared behaviour: a maintenance query on the shared
 * connection, a fixed-size dialog frame with a 9-point font, plain Esc routed through the
 * overridable trataEsc, folder properties held as plain strings, and a save-or-discard prompt for
 * a dataset before a window closes.
 */
#include "core/formbase.h"

#include <QKeyEvent>

#include "core/cliente.h"
#include "core/dados.h"
#include "core/data/dataset.h"
#include "core/dialogs.h"
#include "core/helpers.h"

namespace tavex {

// With no data module the query is built on a default QSqlDatabase, which holds no connection.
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

bool TfrmBase::salvaAoFechar(Dataset& tabela) {
  // A dataset that is closed, or open but not in edit or insert, has nothing pending, so the
  // window may close without asking.
  if (!tabela.active() || !tabela.editing())
    return true;
  switch (dialogs().askCancelable(perguntaSalvar())) {
    case Dialogs::Resposta::Sim:
      try {
        tabela.post();
        return true;
      } catch (const std::exception& e) {
        showError(e);
        return false;
      }
    case Dialogs::Resposta::Nao:
      tabela.cancel();
      return true;
    // Cancelar falls out of the switch to the final false, so the edit stays pending and the
    // window stays open.
    case Dialogs::Resposta::Cancelar:
      break;
  }
  return false;
}

bool TfrmBase::pastaPronta(const QString& pasta, const QString& qual) {
  const ChecagemPasta checagem = verificaPasta(pasta, qual);
  if (!checagem.pronta())
    dialogs().warn(checagem.mensagem);
  return checagem.pronta();
}

void TfrmBase::keyPressEvent(QKeyEvent* event) {
  FormKeyPress(event);
}

void TfrmBase::FormKeyPress(QKeyEvent* event) {
  // Only Esc with no modifier goes to trataEsc; any other key, Esc with Shift or Ctrl included,
  // takes the QDialog path.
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
