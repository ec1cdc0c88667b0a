#pragma once

#include <optional>

namespace tavex {

// The command line a server's nightly timer runs, without a display or a login:
//
//   TavexSound --backup ARQUIVO.zip    the backup the settings choose (bak_dados, bak_audio)
//   TavexSound --restore ARQUIVO.zip   restores the database from the archive
//
// Reads cfg.ini as the program does, applies the pending upgrade steps as a start does, prints
// progress on the standard output and the result in Portuguese (errors on the standard error).
// Returns the exit status, 0 only on success; nothing when the arguments ask for neither, and
// the program starts its windows. Makes its own QCoreApplication: call it before any other.
std::optional<int> executaLinhaDeComando(int argc, char** argv);

}  // namespace tavex
