/*
 * Tests the PDF list of minutes that RelatorioAtas builds from a CabecalhoRelatorio and
 * LinhaRelatorio rows, and linhasDoRelatorio, which fetches those rows for a search. Each PDF is
 * saved into a TempFolder and read back as text with textoDoPdf. The tests match expected strings
 * after simples has collapsed runs of spaces, and paginas splits the text on form feeds to check
 * each page by itself. salvaPdf returns the page count, returns no value when the progress
 * callback answers false, and throws Error when the file cannot be written. The database test
 * fills the search fixture with minutes and checks the rows, their order and the progress reports.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>

#include "core/errors.h"
#include "search/relatorio.h"
#include "searchfixture.h"
#include "support/tempfolder.h"

namespace tavex::test {
namespace {

// Builds a title block whose number and keyword hold apostrophes and accented letters, so the
// tests can see them printed exactly as typed. The issue time is fixed, so the header line can be
// matched whole.
CabecalhoRelatorio cabecalho() {
  CabecalhoRelatorio c;
  c.clienteNome = QStringLiteral("Câmara Municipal de Pau d'Arco");
  c.clienteFone = QStringLiteral("(94) 3356-1234");
  c.numero = QStringLiteral("015'/2015");
  c.data = QStringLiteral("12/03/2015");
  c.classificacao = QStringLiteral("Ordinária");
  c.palavraChave = QStringLiteral("orçamento d'água");
  c.emitido = QDateTime(QDate(2026, 12, 16), QTime(10, 20, 30));
  return c;
}

// Text of each page.
QStringList paginas(const QString& pdf) {
  // When the text ends with a form feed, the split leaves a blank last piece. That piece is
  // dropped so the list has one entry per page and its size can be compared with the count
  // salvaPdf returns.
  QStringList p = textoDoPdf(pdf).split(QLatin1Char('\f'));
  if (!p.isEmpty() && p.last().trimmed().isEmpty())
    p.removeLast();
  return p;
}

// The text with runs of spaces made one, so columns read as words.
QString simples(QString t) {
  // Tabs count too, so "a \t  b" becomes "a b". Line breaks are kept, so each expected string must
  // sit on one line of the extracted text.
  return t.replace(QRegularExpression(QStringLiteral("[ \\t]+")), QStringLiteral(" "));
}

// The rows hold double quotes, apostrophes, semicolons, backslashes, a double hyphen, an empty
// date and observation, a combining accent and signs drawn from a fallback font. Each must come
// out exactly as given.
TEST(RelatorioAtas, TitleBlockRowsTotalAndFooterPrintAsTyped) {
  TempFolder pasta;
  const QString pdf = pasta.file(QStringLiteral("lista.pdf"));
  RelatorioAtas relatorio(
      cabecalho(),
      {{QStringLiteral("015/2015"), QStringLiteral("12/03/2015"), QStringLiteral("Ordinária"),
        QStringLiteral("Votação do orçamento: \"aprovado\" por 9 a 2; O'Brien ausente")},
       {QStringLiteral("016/2015"), QStringLiteral("19/03/2015"), QStringLiteral("Extraordinária"),
        QStringLiteral("C:\\atas\\016 -- ' or '1'='1")},
       {QStringLiteral("017/2015"), QString(), QStringLiteral("Solene"), QString()},
       // A combining accent, and a sign the report's font lacks (drawn from another font).
       {QStringLiteral("018/2015"), QStringLiteral("26/03/2015"), QStringLiteral("Solene"),
        QStringLiteral("Sessa\u0303o ✓ feita → Ω ok")}});
  // Four short rows fit on one page, so salvaPdf must report 1.
  ASSERT_EQ(relatorio.salvaPdf(pdf), 1);
  const QString t = simples(textoDoPdf(pdf));
  // The phone and the issue time are matched as one string, so they must share a printed line.
  // "017/2015 Solene" shows that the empty cells add no text once the spaces are collapsed.
  for (const QString& esperado :
       {QStringLiteral("(94) 3356-1234 Emitido em: 16/12/2026 10:20:30"),
        QStringLiteral("Câmara Municipal de Pau d'Arco"), QStringLiteral("Lista de Atas"),
        QStringLiteral("Consulta realizada:"), QStringLiteral("Número: 015'/2015"),
        QStringLiteral("Data: 12/03/2015"), QStringLiteral("Classificação: Ordinária"),
        QStringLiteral("Palavra-chave: orçamento d'água"),
        QStringLiteral("Número Data Classificação Observações"),
        QStringLiteral(
            "015/2015 12/03/2015 Ordinária Votação do orçamento: \"aprovado\" por 9 a 2; "
            "O'Brien ausente"),
        QStringLiteral("016/2015 19/03/2015 Extraordinária C:\\atas\\016 -- ' or '1'='1"),
        QStringLiteral("017/2015 Solene"),
        // pdftotext reads the accent composed.
        QStringLiteral("018/2015 26/03/2015 Solene Sessão ✓ feita → Ω ok"),
        QStringLiteral("Total: 4"), QStringLiteral("tavex Sound Página: 1/1")})
    EXPECT_TRUE(t.contains(esperado)) << esperado.toStdString() << "\n--- in ---\n"
                                      << t.toStdString();
}

// 150 rows, with every 7th row wrapped over several lines, must run to at least four pages. Every
// page must carry its own "Página: i/n" footer and the column header.
TEST(RelatorioAtas, ManyRowsFlowOverPagesCountedInEveryFooter) {
  TempFolder pasta;
  const QString pdf = pasta.file(QStringLiteral("lista.pdf"));
  std::vector<LinhaRelatorio> linhas;
  for (int i = 1; i <= 150; ++i) {
    // Every 7th row has a long observation that wraps over several lines, one with its own
    // line breaks.
    QString obs = QStringLiteral("Observação da ata %1").arg(i);
    // i % 7 == 0 picks rows 7, 14, ..., 147, which is 21 long rows.
    if (i % 7 == 0)
      obs += QStringLiteral(" com a pauta completa da sessão").repeated(8) +
             QStringLiteral("\r\nsegunda linha\r\nfim-%1").arg(i);
    // The number is padded to three digits, as in N007/2015. Every number then has the same length
    // and none occurs inside another, so each can be counted exactly once.
    linhas.push_back({QStringLiteral("N%1/2015").arg(i, 3, 10, QLatin1Char('0')),
                      QStringLiteral("01/02/2015"), QStringLiteral("Ordinária"), obs});
  }
  RelatorioAtas relatorio(cabecalho(), linhas);
  const std::optional<int> n = relatorio.salvaPdf(pdf);
  ASSERT_TRUE(n);
  ASSERT_GE(*n, 4);
  const QStringList p = paginas(pdf);
  // The count salvaPdf returns must equal the pages actually in the file.
  ASSERT_EQ(p.size(), *n);
  QString tudo;
  for (int i = 0; i < *n; ++i) {
    const QString pagina = simples(p[i]);
    // The footer shows a 1-based page number and the total, so index 2 of 5 pages reads "Página:
    // 3/5".
    EXPECT_TRUE(pagina.contains(QStringLiteral("Página: %1/%2").arg(i + 1).arg(*n))) << i;
    // The column header on every page, the title only on the first, the total only on the last.
    EXPECT_TRUE(pagina.contains(QStringLiteral("Número Data Classificação Observações"))) << i;
    EXPECT_EQ(pagina.contains(QStringLiteral("Lista de Atas")), i == 0) << i;
    EXPECT_EQ(pagina.contains(QStringLiteral("Total: 150")), i == *n - 1) << i;
    tudo += pagina;
  }
  for (int i = 1; i <= 150; ++i) {
    const QString numero = QStringLiteral("N%1/2015").arg(i, 3, 10, QLatin1Char('0'));
    // Each number must appear exactly once across all pages. A row repeated or dropped at a page
    // break fails here.
    EXPECT_EQ(tudo.count(numero), 1) << numero.toStdString();
    if (i % 7 == 0) {
      EXPECT_TRUE(tudo.contains(QStringLiteral("fim-%1").arg(i))) << i;
    }
  }
  // 150 / 7 is 21 in integer division, the number of long rows, and each prints its "segunda
  // linha" once.
  EXPECT_EQ(tudo.count(QStringLiteral("segunda linha")), 150 / 7);
}

// With no rows, the report is still one page with the title, a zero total and a "1/1" footer.
TEST(RelatorioAtas, NothingFoundStillPrintsTheTitleAndAZeroTotal) {
  TempFolder pasta;
  const QString pdf = pasta.file(QStringLiteral("vazia.pdf"));
  CabecalhoRelatorio c = cabecalho();
  // A criterion far wider than its box is cut, so the title still fits its page.
  c.palavraChave = QString(2000, QLatin1Char('w'));
  ASSERT_EQ(RelatorioAtas(c, {}).salvaPdf(pdf), 1);
  const QString t = simples(textoDoPdf(pdf));
  EXPECT_TRUE(t.contains(QStringLiteral("Lista de Atas")));
  EXPECT_TRUE(t.contains(QStringLiteral("Total: 0")));
  EXPECT_TRUE(t.contains(QStringLiteral("Página: 1/1")));
  // Either an ellipsis character or three dots is accepted as the cut mark.
  EXPECT_TRUE(t.contains(QStringLiteral("wwwww…")) || t.contains(QStringLiteral("wwwww...")));
}

TEST(RelatorioAtas, CancelledWritingLeavesNoFile) {
  TempFolder pasta;
  const QString pdf = pasta.file(QStringLiteral("cancelada.pdf"));
  std::vector<LinhaRelatorio> linhas(3000, {QStringLiteral("1"), QStringLiteral("01/01/2015"),
                                            QStringLiteral("Ordinária"), QStringLiteral("x")});
  int chamadas = 0;
  qint64 ultimoTotal = 0;
  const auto r = RelatorioAtas(cabecalho(), linhas).salvaPdf(pdf, [&](qint64, qint64 total) {
    ultimoTotal = total;
    // The callback returns true on calls 1 to 4 and false on the 5th, which stops the writing
    // early.
    return ++chamadas < 5;
  });
  EXPECT_FALSE(r);
  // 3000 rows counted twice, once when laid out and once when drawn, give a total of 6000.
  EXPECT_EQ(ultimoTotal, 6000);  // layout and drawing of every row
  // A cancelled save must leave no partial PDF at the path.
  EXPECT_FALSE(QFile::exists(pdf));
}

TEST(RelatorioAtas, UnwritableFileIsAnError) {
  // The path is under a folder that does not exist, so salvaPdf throws Error instead of returning
  // no value.
  EXPECT_THROW(RelatorioAtas(cabecalho(), {}).salvaPdf(QStringLiteral("/nonexistent/x/lista.pdf")),
               Error);
}

class RelatorioDbTest : public PesquisaDbTest {};

TEST_F(RelatorioDbTest, RowsOfTheSearchInItsOrderWithProgressAndCancel) {
  // Adds 4500 minutes numbered 4500 down to 1 over five days (i / 1000 gives 0 to 4), with every
  // odd i classified Solene, so 2250 match the search.
  for (int i = 0; i < 4500; ++i)
    ata(QString::number(4500 - i), QDate(2015, 1, 1).addDays(i / 1000),
        i % 2 ? QStringLiteral("Solene") : QStringLiteral("Ordinária"),
        QStringLiteral("obs %1").arg(i));
  CriteriosPesquisa c;
  c.classificacaoIndice = 3;
  c.classificacao = QStringLiteral("Solene");
  std::vector<std::pair<qint64, qint64>> avisos;
  const auto linhas = linhasDoRelatorio(data_(), c, [&](qint64 feito, qint64 total) {
    avisos.emplace_back(feito, total);
    return true;
  });
  ASSERT_TRUE(linhas);
  ASSERT_EQ(linhas->size(), 2250u);
  // Progress is first reported as 0 of 2250 and last as 2250 of 2250.
  EXPECT_EQ(avisos.front(), std::make_pair(qint64(0), qint64(2250)));
  EXPECT_EQ(avisos.back(), std::make_pair(qint64(2250), qint64(2250)));
  // Date, then the number as text.
  EXPECT_EQ(linhas->front().data, QStringLiteral("01/01/2015"));
  EXPECT_EQ(linhas->front().numero, QStringLiteral("3501"));
  EXPECT_EQ(linhas->back().data, QStringLiteral("05/01/2015"));
  EXPECT_EQ(linhas->back().classificacao, QStringLiteral("Solene"));

  int vezes = 0;
  // The callback answers false on its second call, so linhasDoRelatorio returns no value.
  EXPECT_FALSE(linhasDoRelatorio(data_(), c, [&](qint64, qint64) { return ++vezes < 2; }));
}

}  // namespace
}  // namespace tavex::test
