#pragma once

#include <QString>

namespace tavex {

// The folder of the running executable: cfg.ini, backup/, burn logs and the updater live there,
// so an installation is one folder.
QString programFolder();

// Path of a file in the program folder.
QString programFile(const QString& name);

// Tests run the libraries from their own executables; they point the program folder elsewhere.
void setProgramFolder(const QString& folder);

}  // namespace tavex
