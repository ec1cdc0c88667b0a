/*
 * Checks retiraDefiner, which removes definer clauses from a SQL dump, against a table of cases
 * and against a real dump. Each case is fed both whole and one byte at a time through
 * RetiraDefiner's processa/termina pair. The streaming pass must therefore carry a half-seen
 * comment, quote or line end across calls and emit it in termina. The expected outputs fix the
 * rules. Definer clauses in statement text vanish. The same text inside quoted row data or after a
 * line comment stays. An unclosed clause stays. Every line end becomes CRLF, the last line
 * included.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QSqlQuery>

#include "backup/definer.h"
#include "backup/threadbackup.h"
#include "backupfixture.h"

namespace tavex {
namespace {

// One case: a trace name, the dump text given in, and the exact bytes expected out.
struct Caso {
  const char* nome;
  QByteArray entrada;
  QByteArray esperado;
};

// In the view case the versioned comment goes but the line break around it stays, leaving an empty
// line; in the escaped-quote case \' must not end the string, while '\\' ends right after the
// backslash pair.
const Caso kCasos[] = {
    {"view clause",
     "/*!50001 CREATE ALGORITHM=UNDEFINED */\n/*!50013 DEFINER=`u`@`h` SQL SECURITY "
     "DEFINER */\n/*!50001 VIEW `v` AS select 1 */;",
     "/*!50001 CREATE ALGORITHM=UNDEFINED */\r\n\r\n/*!50001 VIEW `v` AS select 1 */;\r\n"},
    {"trigger clause", "/*!50003 CREATE*/ /*!50017 DEFINER=`u`@`h`*/ /*!50003 trigger t */;;",
     "/*!50003 CREATE*/  /*!50003 trigger t */;;\r\n"},
    {"routine comment", "/*!50020 DEFINER=`u`@`h`*/ x", " x\r\n"},
    {"star inside the quoted account", "a /*!50017 DEFINER=`a*/b`@`h*`*/ b", "a  b\r\n"},
    {"comment typed into row data",
     "INSERT INTO `ata` VALUES (1,'x /*!50013 DEFINER=`u`@`h` */ y');",
     "INSERT INTO `ata` VALUES (1,'x /*!50013 DEFINER=`u`@`h` */ y');\r\n"},
    {"escaped quote before the comment in row data",
     "(2,'it\\'s /*!50017 oi */','\\\\'),(3,'/*!50020 z */');",
     "(2,'it\\'s /*!50017 oi */','\\\\'),(3,'/*!50020 z */');\r\n"},
    {"other versioned codes stay", "/*!50001 DROP VIEW IF EXISTS `v`*/;\n/*!40101 SET x=1 */;",
     "/*!50001 DROP VIEW IF EXISTS `v`*/;\r\n/*!40101 SET x=1 */;\r\n"},
    {"plain routine definer", "DELIMITER ;;\nCREATE DEFINER=`u`@`%` PROCEDURE `p`()\nselect 1\n;;",
     "DELIMITER ;;\r\nCREATE PROCEDURE `p`()\r\nselect 1\r\n;;\r\n"},
    {"routine definer text inside a string stays", "(1,'a\nCREATE DEFINER=`u`@`h` PROCEDURE');",
     "(1,'a\r\nCREATE DEFINER=`u`@`h` PROCEDURE');\r\n"},
    {"comment after a line comment with a quote", "select 1; -- it's\n/*!50013 DEFINER=`u`@`h`*/x",
     "select 1; -- it's\r\nx\r\n"},
    {"a clause that never closes stays", "/*!50013 DEFINER=`u`@`h` SQL",
     "/*!50013 DEFINER=`u`@`h` SQL\r\n"},
    {"line ends", "a\r\nb\rc\nd", "a\r\nb\r\nc\r\nd\r\n"},
    {"last line already ended", "a\n", "a\r\n"},
    {"empty text", "", ""},
    {"8-bit bytes pass", "('S\xe3o Jo\xe3o \x80')", "('S\xe3o Jo\xe3o \x80')\r\n"},
};

TEST(RetiraDefiner, RemovesOnlyStatementClausesWholeOrInPieces) {
  for (const Caso& caso : kCasos) {
    SCOPED_TRACE(caso.nome);
    EXPECT_EQ(retiraDefiner(caso.entrada), caso.esperado);
    // Fed a byte at a time: every decision that straddles a piece boundary.
    RetiraDefiner pass;
    QByteArray saida;
    for (char c : caso.entrada)
      pass.processa(&c, 1, saida);
    // termina must emit whatever is still pending, including the final CRLF that every non-empty
    // expected output ends with.
    pass.termina(saida);
    EXPECT_EQ(saida, caso.esperado);
  }
}

using test::BackupTest;

// A real dump of a database with a view, a trigger, a procedure and a function, and a row whose
// text is exactly a definer clause.
TEST_F(BackupTest, RealDumpLosesEveryDefinerAndNothingElse) {
  // current_user gives user@host, which is rebuilt below in the `user`@`host` form the dump
  // writes.
  QSqlQuery q = query(QStringLiteral("select current_user()"));
  ASSERT_TRUE(q.next());
  const QStringList conta = q.value(0).toString().split(QLatin1Char('@'));
  const QByteArray definer =
      QStringLiteral("`%1`@`%2`").arg(conta.value(0), conta.value(1)).toUtf8();
  const QByteArray clausulaView = "/*!50013 DEFINER=" + definer + " SQL SECURITY DEFINER */";
  // A row whose text is exactly the view clause; it must survive in the data.
  insereAta(1, QString::fromUtf8(clausulaView));
  query(QStringLiteral("create view vatas as select NUMERO from ata"));
  query(
      QStringLiteral("create trigger tatas before insert on ata for each row set "
                     "new.OBSERVACAO = coalesce(new.OBSERVACAO, '*/')"));
  query(QStringLiteral("create procedure conta_atas() select count(*) from ata"));

  const QString bruto = folder.file(QStringLiteral("bruto.sql"));
  // Runs the dump tool directly, with no option files and routines included, to get the unfiltered
  // text the expected output is built from.
  const test::Saida s = test::roda(
      localizaDump({}),
      {QStringLiteral("--no-defaults"), QStringLiteral("-h") + data->con.hostName(),
       QStringLiteral("-P%1").arg(data->con.port()), QStringLiteral("-u") + data->con.userName(),
       QStringLiteral("-p") + data->con.password(), QStringLiteral("--skip-comments"),
       QStringLiteral("--databases"), dbName, QStringLiteral("--routines"),
       QStringLiteral("--skip-lock-tables"), QStringLiteral("--result-file=") + bruto});
  ASSERT_EQ(s.codigo, 0) << s.texto.toStdString();
  const QString passado = folder.file(QStringLiteral("passado.tbk"));
  // geraDump writes the filtered dump that is compared below.
  geraDump(ConexaoBanco::de(data->con), localizaDump({}), passado);

  QFile f(bruto);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  QByteArray esperado;
  int removidos = 0;
  for (QByteArray linha : f.readAll().split('\n')) {
    // Row data lines keep everything; statement lines lose the three clauses.
    if (!linha.startsWith('(') && !linha.startsWith("INSERT")) {
      for (const QByteArray& clausula :
           {clausulaView, "/*!50017 DEFINER=" + definer + "*/", "DEFINER=" + definer + " "}) {
        removidos += linha.count(clausula);
        linha.replace(clausula, "");
      }
    }
    // Splitting on LF and joining with CRLF follows the pass's line-end rule.
    esperado += linha + "\r\n";
  }
  if (esperado.endsWith("\r\n\r\n"))
    esperado.chop(2);       // the dump's own last line end
  EXPECT_EQ(removidos, 3);  // view, trigger, procedure
  QFile g(passado);
  ASSERT_TRUE(g.open(QIODevice::ReadOnly));
  const QByteArray obtido = g.readAll();
  EXPECT_EQ(obtido, esperado);
  EXPECT_TRUE(obtido.contains(clausulaView));  // the row keeps its text
  // Only the row's own text keeps a DEFINER=.
  EXPECT_EQ(obtido.count("DEFINER="), 1);
}

}  // namespace
}  // namespace tavex
