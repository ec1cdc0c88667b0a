#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace tavex {

// What the database's latin1 columns hold. MariaDB's latin1 is Windows-1252, whose five
// undefined bytes (0x81, 0x8D, 0x8F, 0x90, 0x9D) it keeps as the characters of the same code;
// any other character makes a strict server refuse the statement (error 1366).
bool cabeNoLatin1(char32_t c);

// The first character of `texto` that those columns cannot hold, if any (a pair of surrogates
// counts as one character).
std::optional<QString> caractereForaDoLatin1(const QString& texto);

// A text that is to read as typed: a character the columns hold that is no control (line
// breaks, tabs and the C1 controls 0x7F-0x9F included).
bool cabeComoTextoNoLatin1(char32_t c);

// Bytes in Windows-1252 as the server reads them (the five undefined bytes kept as they are).
QString deCp1252(const QByteArray& bytes);

}  // namespace tavex
