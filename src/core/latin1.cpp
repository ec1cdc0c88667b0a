/*
 * Tests characters against what a Windows-1252 column stores and decodes Windows-1252 bytes, both
 * through one table of the 32 codes 0x80-0x9F, where 0 marks a byte with no character of its own.
 */
#include "core/latin1.h"

namespace tavex {

namespace {

// Windows-1252 at 0x80-0x9F; 0 where it defines no character.
constexpr char16_t kCp1252Alto[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

}  // namespace

bool cabeNoLatin1(char32_t c) {
  if (c <= 0xFF) {
    // Below 0xA0 only the five undefined bytes stay as themselves; the others are letters of
    // Windows-1252 above.
    if (c < 0x80 || c >= 0xA0)
      return true;
    // In 0x80-0x9F a code is stored as itself only where the table gives that byte no character.
    return kCp1252Alto[c - 0x80] == 0;
  }
  // Above 0xFF a character fits only when it is one the table gives for some byte.
  for (char16_t x : kCp1252Alto)
    if (x != 0 && x == c)
      return true;
  return false;
}

std::optional<QString> caractereForaDoLatin1(const QString& texto) {
  for (auto it = texto.cbegin(); it != texto.cend(); ++it) {
    char32_t c = it->unicode();
    QString visto(*it);
    // A lone surrogate is checked by its own code and returned alone.
    if (it->isHighSurrogate() && it + 1 != texto.cend() && (it + 1)->isLowSurrogate()) {
      c = QChar::surrogateToUcs4(*it, *(it + 1));
      visto += *(it + 1);
      ++it;
    }
    if (!cabeNoLatin1(c))
      return visto;
  }
  return std::nullopt;
}

bool cabeComoTextoNoLatin1(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
    return false;
  return cabeNoLatin1(c);
}

QString deCp1252(const QByteArray& bytes) {
  QString texto;
  texto.reserve(bytes.size());
  for (char b : bytes) {
    const auto u = static_cast<unsigned char>(b);
    if (u >= 0x80 && u <= 0x9F && kCp1252Alto[u - 0x80] != 0)
      texto += QChar(kCp1252Alto[u - 0x80]);
    else
      texto += QChar(u);
  }
  return texto;
}

}  // namespace tavex
