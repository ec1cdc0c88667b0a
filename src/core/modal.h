#pragma once

#include <functional>

class QDialog;

namespace tavex {

// Opening a window modally goes through one place, so a test can answer the window it opens.
// Defined with the windows (tavex_core_ui).
using ModalRunner = std::function<int(QDialog&)>;
int openModal(QDialog& dialog);
ModalRunner setModalRunner(ModalRunner runner);  // empty runner restores QDialog::exec

// Makes the message boxes and file dialogs the default of dialogs(); the application object
// does it.
void useWidgetDialogs();

}  // namespace tavex
