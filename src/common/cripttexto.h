#pragma once

#include <QChar>
#include <QString>

namespace tavex {

inline constexpr int LEN_STR_IMPRIMIVEIS = 150;

// The alphabet of the stored passwords in cfg.ini. Its order is the storage format of every
// installation: changing it makes existing cfg.ini passwords unreadable.
// Every printable ASCII character but the space (values are trimmed), so any password typed on a
// keyboard survives, then the Latin-1 letters that Portuguese and its neighbours use. Everything
// else (the space, other Latin-1 symbols and letters, anything above U+00FF) cannot be stored:
// writers refuse such a password instead of storing another one (charactersOutsideAlphabet).
inline constexpr char16_t STR_IMPRIMIVEIS[] =
    u"!\"#$%&'()*+,-./"
    u"0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~"
    u"ÀÁÂÃÄÅÆÇÈÉÊËÌÍÎÏÑÒÓÔÕÖØÙÚÛÜßàáâãäåæçèéêëìíîïñòóôõöøùúûüÿ";

static_assert(sizeof(STR_IMPRIMIVEIS) / sizeof(char16_t) == LEN_STR_IMPRIMIVEIS + 1);

// Position of c in the alphabet, searched from position 1 upward: 0 for the character at
// position 0 and for every character outside the alphabet.
int getImprimivelID(QChar c);

// Scrambles (scramble = true) or unscrambles (false) a stored password. The result has as many
// characters as the text; characters outside the alphabet come back as the one at position 0.
QString CriptTexto(bool scramble, const QString& text);

// The distinct characters of `text` that the alphabet lacks, in order of appearance; empty when
// the text can be stored.
QString charactersOutsideAlphabet(const QString& text);

}  // namespace tavex
