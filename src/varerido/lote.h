#pragma once

#include <QStringList>

namespace tavex {

// Command-line use of the creation tool, for scripts and administrators:
//   --batch --host H --port P --user U [--cfg FILE]   creates the database
//   --write-cfg FILE --host H --port P --user U        only writes the connection keys
// Passwords come from TAVEX_DB_PASSWORD and TAVEX_ADMIN_PASSWORD, never from the command line.
bool isCommandLineUse(const QStringList& arguments);

// Runs it; messages go to stderr. Returns the exit status.
int runCommandLine(const QStringList& arguments);

}  // namespace tavex
