#pragma once

class QFileDialog;

namespace tavex {

// Qt's own file dialog as the program opens it: large enough for the clerk's long folder
// names, its detail columns (size, type, date) as wide as what they show. A dialog of the
// desktop's own is left as it is. Defined with the windows (tavex_core_ui).
void preparaDialogoDeArquivos(QFileDialog& dialogo);

}  // namespace tavex
