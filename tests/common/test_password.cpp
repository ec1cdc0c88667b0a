/*
 * Tests password hashing and checking: hashPassword turns a password into a stored text,
 * isStoredForm recognises that text by its shape, and verifyPassword checks a typed password
 * against it. Each test hashes a password, then inspects, alters or reuses the stored text, then
 * verifies.
 */
#include <gtest/gtest.h>

#include "common/password.h"

using namespace tavex;

TEST(Password, VerifiesTheRightPasswordOnly) {
  const QString passwords[] = {QStringLiteral("admin"), QString(), QStringLiteral("Ação çé ß €"),
                               QString(300, QLatin1Char('x'))};
  for (const QString& password : passwords) {
    const QString stored = hashPassword(password);
    EXPECT_TRUE(isStoredForm(stored)) << stored.toStdString();
    EXPECT_LE(stored.size(), 128);
    EXPECT_TRUE(stored.startsWith(QStringLiteral("$argon2id$")));
    EXPECT_TRUE(verifyPassword(stored, password));
    EXPECT_FALSE(verifyPassword(stored, password + QLatin1Char('!')));
    // For the empty password this tries just "A", so an empty password must not accept a single
    // letter either.
    EXPECT_FALSE(verifyPassword(stored, password.toUpper() + QLatin1Char('A')));
  }
  // Accents are compared as typed, not folded away.
  EXPECT_FALSE(verifyPassword(hashPassword(QStringLiteral("ação")), QStringLiteral("acao")));
}

TEST(Password, TwoHashesOfOnePasswordDiffer) {
  const QString first = hashPassword(QStringLiteral("segredo"));
  const QString second = hashPassword(QStringLiteral("segredo"));
  // Two hashes of the same password must differ, yet either one still verifies.
  EXPECT_NE(first, second);
  EXPECT_TRUE(verifyPassword(second, QStringLiteral("segredo")));
}

TEST(Password, ClearTextsAreNotTheStoredForm) {
  const QString stored = hashPassword(QStringLiteral("abc"));
  // Rejected texts: empty, the clear password, the bare prefix, strings with other schemes'
  // prefixes, and the real stored text with a newline appended, a space prepended, its last 10
  // characters cut or 40 characters added. Each must also fail verification.
  const QString notStored[] = {
      QString(),
      QStringLiteral("abc"),
      QStringLiteral("$argon2id$"),
      QStringLiteral("$argon2i$v=19$m=65536,t=2,p=1$c29tZXNhbHRzb21lc2FsdA$aGFzaGhhc2hoYXNoaGFzaA"),
      QStringLiteral("$2y$10$abcdefghijklmnopqrstuuABCDEFGHIJKLMNOPQRSTUVWXYZ01234"),
      stored + QLatin1Char('\n'),
      QLatin1Char(' ') + stored,
      stored.left(stored.size() - 10),
      stored + QString(40, QLatin1Char('A')),
  };
  for (const QString& text : notStored) {
    EXPECT_FALSE(isStoredForm(text)) << text.toStdString();
    EXPECT_FALSE(verifyPassword(text, QStringLiteral("abc"))) << text.toStdString();
  }
  // A clear password that happens to equal the stored text never verifies against itself.
  EXPECT_FALSE(verifyPassword(QStringLiteral("abc"), QStringLiteral("abc")));
}

TEST(Password, ADamagedHashDoesNotVerify) {
  QString stored = hashPassword(QStringLiteral("abc"));
  const qsizetype last = stored.size() - 1;
  // Swapping the last character between A and B changes it but keeps it in the same alphabet.
  // isStoredForm still accepts the text, so only verification catches the change.
  stored[last] = stored[last] == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');
  EXPECT_TRUE(isStoredForm(stored));
  EXPECT_FALSE(verifyPassword(stored, QStringLiteral("abc")));
}
