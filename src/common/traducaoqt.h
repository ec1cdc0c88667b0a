#pragma once

#include <QString>

namespace tavex {

// Qt's own texts (message box buttons, the file dialog, the print preview) in Brazilian
// Portuguese for the whole program: Qt's catalogue where it has them, ours where it lacks them.
// Returns whether Qt's catalogue was found (without it Qt's English stays, except ours).
bool instalaTraducoesDoQt();

// Our word for one of Qt's texts that its catalogue lacks; empty when we have none.
QString textoQtQueFalta(const char* contexto, const char* texto);

}  // namespace tavex
