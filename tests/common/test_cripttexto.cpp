/*
 * Tests the character scrambler behind stored passwords: its 150-character alphabet, the position
 * lookup getImprimivelID, and CriptTexto in both directions. CriptTexto(true, …) shifts each
 * character's alphabet position by the text's length and by the character's own place, modulo 150.
 * CriptTexto(false, …) undoes that shift. The known-answer, round-trip and distribution tests pin
 * the rule down, and the last test shows what becomes of characters outside the alphabet.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <QRandomGenerator>
#include <QSet>
#include <QString>

#include "common/cripttexto.h"

using namespace tavex;

namespace {

QString alphabet() {
  return QString::fromUtf16(STR_IMPRIMIVEIS, LEN_STR_IMPRIMIVEIS);
}

// Draws only from the alphabet, so every generated text can be stored and must round trip exactly.
QString randomAlphabetText(QRandomGenerator& random, int length) {
  QString text;
  for (int i = 0; i < length; ++i)
    text += alphabet().at(random.bounded(LEN_STR_IMPRIMIVEIS));
  return text;
}

}  // namespace

TEST(Alphabet, Has150DistinctPrintableEightBitCharactersSafeInIniValues) {
  const QString chars = alphabet();
  ASSERT_EQ(chars.size(), 150);
  QSet<QChar> seen;
  // Everything typed on a keyboard but the space (trimmed from INI values) must be storable.
  for (char16_t c = 0x21; c <= 0x7E; ++c)
    EXPECT_TRUE(chars.contains(QChar(c))) << int(c);
  for (QChar c : QStringLiteral("áàâãéêíóôõúüçÁÀÂÃÉÊÍÓÔÕÚÜÇ"))
    EXPECT_TRUE(chars.contains(c));
  // No-break space and soft hyphen lie in the Latin-1 range but must not be in the alphabet.
  const QString excluded = QString(QChar(0xA0)) + QChar(0xAD);
  for (QChar c : chars) {
    EXPECT_FALSE(seen.contains(c)) << "duplicate " << int(c.unicode());
    seen.insert(c);
    EXPECT_LE(c.unicode(), 0xFF);
    EXPECT_TRUE(c.isPrint()) << int(c.unicode());
    EXPECT_FALSE(c.isSpace()) << int(c.unicode());
    EXPECT_FALSE(excluded.contains(c)) << int(c.unicode());
  }
  // The table carries a terminating zero one past its counted length.
  EXPECT_EQ(STR_IMPRIMIVEIS[LEN_STR_IMPRIMIVEIS], u'\0');
}

TEST(Alphabet, PositionIsSearchedFromOneAndUnknownCharactersAreZero) {
  const QString chars = alphabet();
  for (int i = 0; i < LEN_STR_IMPRIMIVEIS; ++i)
    EXPECT_EQ(getImprimivelID(chars.at(i)), i);
  EXPECT_EQ(getImprimivelID(QLatin1Char(' ')), 0);
  EXPECT_EQ(getImprimivelID(QChar(0xA7)), 0);    // section sign
  EXPECT_EQ(getImprimivelID(QChar(0x20AC)), 0);  // euro sign
  EXPECT_EQ(getImprimivelID(QChar(0)), 0);
}

// Expected texts worked out by hand: '!' is position 0, 'a' is 64, 't' 83, 'u' 84, '3' 18,
// '4' 19, 'ÿ' 149 and 'é' 131; L is the length plus 19.
TEST(CriptTexto, KnownAnswers) {
  struct Case {
    const char16_t* clear;
    const char16_t* scrambled;
  };
  const Case cases[] = {
      {u"a", u"t"},    // 64 + 20 - 1 = 83
      {u"aa", u"ut"},  // 64 + 21 - 1 = 84, 64 + 21 - 2 = 83
      {u"ab", u"uu"},  // 64 + 21 - 1 = 84, 65 + 21 - 2 = 84
      {u"ÿ", u"3"},    // 149 + 20 - 1 = 168, mod 150 = 18
      {u"!", u"4"},    // 0 + 20 - 1 = 19
      {u"é", u"!"},    // 131 + 20 - 1 = 150, mod 150 = 0
  };
  for (const Case& c : cases) {
    const QString clear = QString::fromUtf16(c.clear);
    const QString scrambled = QString::fromUtf16(c.scrambled);
    // Each case is checked in both directions, so the inverse is tied to the same numbers.
    EXPECT_EQ(CriptTexto(true, clear), scrambled) << clear.toStdString();
    EXPECT_EQ(CriptTexto(false, scrambled), clear) << scrambled.toStdString();
  }
}

TEST(CriptTexto, EmptyTextStaysEmpty) {
  EXPECT_EQ(CriptTexto(true, QString()), QString());
  EXPECT_EQ(CriptTexto(false, QString()), QString());
  EXPECT_EQ(CriptTexto(false, QStringLiteral("")), QString());
}

TEST(CriptTexto, RoundTripKeepsTextAndLength) {
  QString reversed = alphabet();
  std::reverse(reversed.begin(), reversed.end());
  // The repeated alphabet and the 400 identical letters are longer than 150, where the shift from
  // the character's place wraps around.
  QStringList texts = {alphabet(), reversed, alphabet().repeated(3), QString(400, QLatin1Char('a')),
                       QStringLiteral("Sessão[1]ok<não>")};
  // Fixed seed, so a failing random text comes back on every run.
  QRandomGenerator random(20240601);
  for (int length = 1; length <= 320; length += 7)
    texts << randomAlphabetText(random, length);
  for (const QString& text : texts) {
    const QString scrambled = CriptTexto(true, text);
    // Scrambling maps each character to exactly one character, so the length is unchanged and
    // every output character lies in the alphabet.
    EXPECT_EQ(scrambled.size(), text.size());
    EXPECT_EQ(CriptTexto(false, scrambled), text) << text.toStdString();
    for (QChar c : scrambled)
      EXPECT_TRUE(alphabet().contains(c));
  }
}

TEST(CriptTexto, EqualCharactersWithin150PositionsScrambleDifferently) {
  for (QChar c : alphabet()) {
    // Places 1 to 150 subtract 150 different amounts, so the copies land on 150 different
    // positions. For 'a' (64), L is 169, so the first copy gives 64 + 169 - 1 = 232, mod 150 = 82,
    // and the second gives 81.
    const QString scrambled = CriptTexto(true, QString(150, c));
    EXPECT_EQ(QSet<QChar>(scrambled.begin(), scrambled.end()).size(), 150) << int(c.unicode());
  }
}

TEST(CriptTexto, FirstCharacterDependsOnTheLength) {
  for (QChar c : alphabet()) {
    const QString one = CriptTexto(true, QString(c));
    // One more character raises L by one, which moves the first output one position along: "a"
    // alone gives 83, while "ax" gives 84.
    const QString two = CriptTexto(true, QString(c) + QLatin1Char('x'));
    EXPECT_NE(one.at(0), two.at(0)) << int(c.unicode());
  }
}

TEST(CriptTexto, CharacterOutsideTheAlphabetComesBackAsPositionZero) {
  // Space, section sign, euro sign and U+0101 are all outside the alphabet, so each is scrambled
  // as position zero and unscrambles to the alphabet's first character.
  const QString text = QStringLiteral("a b§c") + QChar(0x20AC) + QChar(0x0101);
  const QString back = CriptTexto(false, CriptTexto(true, text));
  const QChar zero = alphabet().at(0);
  EXPECT_EQ(back,
            QStringLiteral("a") + zero + QLatin1Char('b') + zero + QLatin1Char('c') + zero + zero);
  EXPECT_EQ(CriptTexto(true, QStringLiteral(" ")), CriptTexto(true, QString(zero)));
}
