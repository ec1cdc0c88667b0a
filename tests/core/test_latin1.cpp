#include <gtest/gtest.h>

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include "core/latin1.h"
#include "support/testserver.h"

namespace tavex::test {
namespace {

// The rule against the server itself: every character of the band where Latin-1 and
// Windows-1252 differ, and a few beyond, is stored in a latin1 column in strict mode; the rule
// says yes exactly where the server keeps the character as it was sent.
TEST(Latin1, TheRuleIsWhatTheServersLatin1ColumnsHold) {
  const QString banco = uniqueDatabaseName(QStringLiteral("tavex_latin1"));
  adminExec(QStringLiteral("create database `%1`").arg(banco));
  QSqlDatabase db = adminConnection();
  QSqlQuery q(db);
  ASSERT_TRUE(q.exec(QStringLiteral("create table `%1`.t (c varchar(4) not null) engine=InnoDB "
                                    "default charset=latin1")
                         .arg(banco)))
      << q.lastError().text().toStdString();
  ASSERT_TRUE(q.exec(QStringLiteral("set session sql_mode = 'STRICT_ALL_TABLES'")));

  QList<char32_t> caracteres;
  for (char32_t c = 0x20; c <= 0x17F; ++c)
    caracteres << c;
  for (char32_t c : {0x0192, 0x02C6, 0x02DC, 0x2013, 0x2014, 0x2018, 0x2019, 0x201A,
                     0x201C, 0x201D, 0x201E, 0x2020, 0x2021, 0x2022, 0x2026, 0x2030,
                     0x2039, 0x203A, 0x20AC, 0x2122, 0x0394, 0x2192, 0x1F600})
    caracteres << c;
  int aceitos = 0;
  for (char32_t c : caracteres) {
    const QString texto = QString::fromUcs4(&c, 1);
    QSqlQuery insere(db);
    insere.prepare(QStringLiteral("insert into `%1`.t (c) values (?)").arg(banco));
    insere.addBindValue(texto);
    bool guardado = insere.exec();
    if (guardado) {
      QSqlQuery le(db);
      guardado = le.exec(QStringLiteral("select c from `%1`.t").arg(banco)) && le.next() &&
                 le.value(0).toString() == texto;
      QSqlQuery(db).exec(QStringLiteral("delete from `%1`.t").arg(banco));
    }
    EXPECT_EQ(cabeNoLatin1(c), guardado) << "U+" << std::hex << uint(c);
    EXPECT_EQ(caractereForaDoLatin1(QStringLiteral("a") + texto).has_value(), !guardado)
        << "U+" << std::hex << uint(c);
    aceitos += guardado;
  }
  EXPECT_GT(aceitos, 200);
  dropDatabase(banco);
}

// A description keeps to what reads as text: the controls the columns would hold are refused.
TEST(Latin1, TextRefusesControls) {
  for (char32_t c : {0x09, 0x0A, 0x1F, 0x7F, 0x81, 0x9F})
    EXPECT_FALSE(cabeComoTextoNoLatin1(c)) << std::hex << uint(c);
  for (char32_t c : {0x20, 0x41, 0xA0, 0xE7, 0x20AC, 0x2013})
    EXPECT_TRUE(cabeComoTextoNoLatin1(c)) << std::hex << uint(c);
  EXPECT_EQ(deCp1252(QByteArray("\x80\x81\x96", 3)),
            QString(QChar(0x20AC)) + QChar(0x81) + QChar(0x2013));
}

}  // namespace
}  // namespace tavex::test
