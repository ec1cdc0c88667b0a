#pragma once

#include <QChar>
#include <QString>

namespace tavex {

inline constexpr int LEN_STR_IMPRIMIVEIS = 150;

// The alphabet of the stored passwords in cfg.ini. Its order is the storage format of every
// installation: changing it makes existing cfg.ini passwords unreadable.
// Left out on purpose, so that a scrambled value survives any INI reader or writer unchanged:
// the space (trimmed), '"' and '\'' (some readers strip quotes), ';' and '#' (inline comments),
// '\\' and '%' (escapes and variable expansion), '=' (key separator), control characters,
// U+00A0 (trimmed as white space by some readers), U+00AD (invisible) and anything above U+00FF
// (files written by older tools are 8-bit).
inline constexpr char16_t STR_IMPRIMIVEIS[] =
    u"!$&()*+,-./0123456789:<>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[]^_`abcdefghijklmnopqrstuvwxyz{|}~"
    u"§ÀÁÂÃÄÅÆÇÈÉÊËÌÍÎÏÐÑÒÓÔÕÖØÙÚÛÜÝÞßàáâãäåæçèéêëìíîïðñòóôõöøùúûüýþÿ";

static_assert(sizeof(STR_IMPRIMIVEIS) / sizeof(char16_t) == LEN_STR_IMPRIMIVEIS + 1);

// Position of c in the alphabet, searched from position 1 upward: 0 for the character at
// position 0 and for every character outside the alphabet.
int getImprimivelID(QChar c);

// Scrambles (scramble = true) or unscrambles (false) a stored password. The result has as many
// characters as the text; characters outside the alphabet come back as the one at position 0.
QString CriptTexto(bool scramble, const QString& text);

}  // namespace tavex
