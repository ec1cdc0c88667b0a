/*
 * Checks the text helpers: proximoNumero proposes the number that follows the last one used,
 * preencheZeros builds a run of zeros, and textoTamanho and textoTempo format byte sizes and
 * seconds. The size texts depend on the default locale, which is global, so the size test sets it
 * for each check and leaves it in Brazilian Portuguese.
 */
#include <gtest/gtest.h>

#include <QLocale>

#include "core/numeracao.h"

namespace tavex {
namespace {

// The first number is incremented and keeps its width with zeros, 015 to 016, but widens on a
// carry, 99 to 100. The text around it stays as it was. A value with no number to take, or an
// empty one, gives 1.
TEST(Numeracao, ProposalFollowsTheLastNumber) {
  const struct {
    const char16_t* last;
    const char16_t* proposal;
  } cases[] = {
      {u"015/2015", u"016/2015"},
      {u"99/2015", u"100/2015"},
      {u"7-B", u"8-B"},
      {u"12\\2015", u"13\\2015"},
      {u"2015 15", u"2016 15"},
      {u"Ata 15/2015", u"000001/2015"},
      {u"/2015", u"1/2015"},
      {u"", u"1"},
      {u"41", u"42"},
      {u"Solene", u"1"},
      {u"009/2015-A", u"010/2015-A"},
      {u"1-2/3", u"001/3"},
  };
  for (const auto& c : cases) {
    const QString last = QString::fromUtf16(c.last);
    EXPECT_EQ(proximoNumero(last), QString::fromUtf16(c.proposal)) << last.toStdString();
  }
  EXPECT_EQ(preencheZeros(3), QStringLiteral("000"));
  EXPECT_EQ(preencheZeros(0), QString());
}

// Sizes below 1048576 bytes are whole KB, rounded down, so 1048575 is 1023KB. From 1048576 on they
// are MB with two decimals, the locale's separator and a leading space. textoTempo rounds half to
// even: 0.5 gives 0, while 1.5 and 2.5 both give 2.
TEST(Numeracao, SizeAndDurationTexts) {
  QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
  EXPECT_EQ(textoTamanho(QVariant()), QStringLiteral("0KB"));
  EXPECT_EQ(textoTamanho(0), QStringLiteral("0KB"));
  EXPECT_EQ(textoTamanho(1048575), QStringLiteral("1023KB"));
  EXPECT_EQ(textoTamanho(1048576), QStringLiteral(" 1,00MB"));
  EXPECT_EQ(textoTamanho(qulonglong(5) << 30), QStringLiteral("5120,00MB"));
  // The separator follows the default locale, so switching to English turns the comma into a dot.
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  EXPECT_EQ(textoTamanho(1048576), QStringLiteral(" 1.00MB"));
  QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));

  EXPECT_EQ(textoTempo(3725.4), QStringLiteral("01:02:05"));
  EXPECT_EQ(textoTempo(0.5), QStringLiteral("00:00:00"));
  EXPECT_EQ(textoTempo(1.5), QStringLiteral("00:00:02"));
  EXPECT_EQ(textoTempo(2.5), QStringLiteral("00:00:02"));
  EXPECT_EQ(textoTempo(QVariant()), QStringLiteral("00:00:00"));
}

}  // namespace
}  // namespace tavex
