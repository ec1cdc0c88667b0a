#pragma once

#include <QString>
#include <array>
#include <optional>

// Writes the program's version into the executable as an ELF note, the way the updater and the
// version report read it back. Place it once, at file scope, in each program's main.cpp:
//   TAVEX_VERSION_NOTE("2.0.3");
// The note is emitted in assembler because a C++ section attribute makes a PROGBITS section,
// which note readers ignore. The version must be a string literal without quotes.
#define TAVEX_VERSION_NOTE(version)                         \
  asm(".pushsection .note.tavexsound.version,\"a\",@note\n" \
      ".balign 4\n"                                         \
      ".long 2f - 1f\n" /* owner name size, NUL included */ \
      ".long 4f - 3f\n" /* descriptor size, NUL included */ \
      ".long 1\n"       /* note type */                     \
      "1: .asciz \"tavexSound\"\n"                          \
      "2: .balign 4\n"                                      \
      "3: .asciz \"" version                                \
      "\"\n"                                                \
      "4: .balign 4\n"                                      \
      ".popsection\n")

namespace tavex {

// The descriptor of the note owned by "tavexSound" with type 1, read from the file's note
// sections (its PT_NOTE segments when it has no section headers). Nothing for a missing file,
// a file that is not ELF, a damaged one, or one without the note.
std::optional<QString> readVersionNote(const QString& executablePath);

// "%d.%d.%d".
QString versionText(int major, int minor, int release);

// Three whole non-negative numbers separated by dots, nothing else.
std::optional<std::array<int, 3>> parseVersion(const QString& text);

// The version text of a program file: its note in the "%d.%d.%d" form, empty when the file is
// missing or carries no readable version.
QString fileVersionText(const QString& executablePath);

}  // namespace tavex
