/*
 * Scrambles passwords by replacing each character's position in STR_IMPRIMIVEIS with a position
 * shifted by an amount that depends on the text's length and the character's index. The
 * unscrambling direction subtracts the same shift, so the two directions undo each other for
 * characters in the alphabet. charactersOutsideAlphabet lets writers refuse a text before it is
 * stored.
 */
#include "common/cripttexto.h"

namespace tavex {

int getImprimivelID(QChar c) {
  for (int i = 1; i < LEN_STR_IMPRIMIVEIS; ++i) {
    if (STR_IMPRIMIVEIS[i] == c.unicode())
      return i;
  }
  return 0;
}

QString CriptTexto(bool scramble, const QString& text) {
  const qsizetype n = text.size();
  const qsizetype L = n + 19;
  QString result(n, QChar());
  for (qsizetype i = 1; i <= n; ++i) {
    const qsizetype position = getImprimivelID(text.at(i - 1));
    // For a two-character text, L = 21: the first character shifts by 20 and the second by 19; 'A'
    // at position 32 scrambles to 52.
    qsizetype k = scramble ? position + L - i : position - L + i;
    // Same residue as adding 150 until k is positive, without looping over long texts.
    k %= LEN_STR_IMPRIMIVEIS;
    if (k < 0)
      k += LEN_STR_IMPRIMIVEIS;
    result[i - 1] = QChar(STR_IMPRIMIVEIS[k]);
  }
  return result;
}

QString charactersOutsideAlphabet(const QString& text) {
  QString outside;
  for (QChar c : text) {
    // The character at position 0 is tested separately because getImprimivelID also returns 0 for
    // it.
    if (c.unicode() != STR_IMPRIMIVEIS[0] && getImprimivelID(c) == 0 && !outside.contains(c))
      outside += c;
  }
  return outside;
}

}  // namespace tavex
