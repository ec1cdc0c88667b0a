/*
 * Tests of the search logic, first without a database and then against one. The pure tests pin
 * down the exact SQL text and bound parameters built from a set of criteria, how typed days,
 * months and years become a period, the refusal messages, the status texts and the check for
 * characters the columns cannot store. The database tests insert records through the fixture and
 * read them back with a cursor in pages of several sizes, checking every page size against one
 * expected order and against the count query. Later tests cover the lazily filled grid model, a
 * failed reopen, the upgrade that adds the search index, and the query plan of keyword searches.
 */
#include <gtest/gtest.h>

#include <QDateTime>
#include <QSqlError>
#include <QSqlQuery>

#include "core/data/dateedit.h"
#include "core/errors.h"
#include "search/pesquisa.h"
#include "searchfixture.h"

namespace tavex::test {
namespace {

// Fixed head of every search text; because it ends in "where 1 = 1", each condition can be
// appended as its own line starting with " and", ending in "\r\n" like the rest.
const QString kInicio = QStringLiteral(
    " select            \r\n"
    "  a.ata_id,        \r\n"
    "  a.numero,        \r\n"
    "  a.data,          \r\n"
    "  a.classificacao, \r\n"
    "  a.observacao,    \r\n"
    "  a.nomearquivo    \r\n"
    " from ata a        \r\n"
    " where 1 = 1       \r\n");
// Fixed tail; the paging tests below rely on this order by date, then number.
const QString kFim = QStringLiteral(" order by a.data, a.numero \r\n");

// Texts are compared whole, so any change of spacing or line endings in the builder must be made
// here too.
TEST(SqlPesquisa, TextLineByLineWithOnlyTheConditionsGiven) {
  // Empty criteria give only the head and the tail, and bind nothing.
  EXPECT_EQ(montaSqlPesquisa({}).texto, kInicio + kFim);
  EXPECT_TRUE(montaSqlPesquisa({}).parametros.empty());

  CriteriosPesquisa todos;
  // A number carrying quotes and SQL; the checks below show it reaches the query only as a bound
  // value.
  todos.numero = QStringLiteral(" 12' or '1'='1");
  todos.data = QDate(2015, 3, 12);
  // A non-zero index is what makes the classification a condition; the text alone does not.
  todos.classificacaoIndice = 2;
  todos.classificacao = QStringLiteral("Extraordinária");
  // Leading and trailing spaces and the pattern characters are kept in the bound value.
  todos.palavraChave = QStringLiteral(" orç_mento% ");
  const SqlPesquisa sql = montaSqlPesquisa(todos);
  EXPECT_EQ(sql.texto, kInicio +
                           QStringLiteral(" and a.numero = :numero \r\n"
                                          " and a.data = :data \r\n"
                                          " and a.classificacao = :class \r\n"
                                          " and a.observacao like :obs \r\n") +
                           kFim);
  // Values only as parameters, exactly as typed.
  EXPECT_FALSE(sql.texto.contains(QStringLiteral("12'")));
  // One parameter per condition, in the order the conditions appear in the text.
  ASSERT_EQ(sql.parametros.size(), 4u);
  EXPECT_EQ(sql.parametros[0].second.toString(), todos.numero);
  // A single day must read back as midnight of that day.
  EXPECT_EQ(sql.parametros[1].second.toDateTime(), QDateTime(QDate(2015, 3, 12), QTime(0, 0)));
  EXPECT_EQ(sql.parametros[2].second.toString(), QStringLiteral("Extraordinária"));
  // The keyword is only wrapped in "%": " orç_mento% " becomes "%" + " orç_mento% " + "%", with
  // its own "%" and "_" left as they are.
  EXPECT_EQ(sql.parametros[3].second.toString(), QStringLiteral("% orç_mento% %"));

  // The empty item is no condition, whatever its text.
  CriteriosPesquisa vazio;
  // Index 0 is the empty item, so "Solene" here adds no condition.
  vazio.classificacaoIndice = 0;
  vazio.classificacao = QStringLiteral("Solene");
  EXPECT_EQ(montaSqlPesquisa(vazio).texto, kInicio + kFim);
}

TEST(SqlPesquisa, APeriodIsOneRangeAndOneDayStaysTheExactDay) {
  CriteriosPesquisa ano;
  ano.data = QDate(2025, 1, 1);
  ano.ate = QDate(2025, 12, 31);
  // Two different dates give a closed range, both ends inclusive.
  SqlPesquisa sql = montaSqlPesquisa(ano);
  EXPECT_EQ(sql.texto, kInicio +
                           QStringLiteral(" and a.data >= :data \r\n"
                                          " and a.data <= :ate \r\n") +
                           kFim);
  ASSERT_EQ(sql.parametros.size(), 2u);
  // The range ends are compared as plain dates.
  EXPECT_EQ(sql.parametros[0].second.toDate(), QDate(2025, 1, 1));
  EXPECT_EQ(sql.parametros[1].second.toDate(), QDate(2025, 12, 31));

  CriteriosPesquisa soAte;
  // Only an end gives a single upper bound.
  soAte.ate = QDate(2025, 6, 30);
  EXPECT_EQ(montaSqlPesquisa(soAte).texto,
            kInicio + QStringLiteral(" and a.data <= :ate \r\n") + kFim);

  // "Até" on the day of "Data" is that day, written as the exact day.
  CriteriosPesquisa mesmoDia;
  // Equal ends collapse to one equality on :data, with no :ate condition.
  mesmoDia.data = mesmoDia.ate = QDate(2025, 3, 12);
  EXPECT_EQ(montaSqlPesquisa(mesmoDia).texto,
            kInicio + QStringLiteral(" and a.data = :data \r\n") + kFim);
}

TEST(SqlPesquisa, DaysMonthsAndYearsAsTyped) {
  struct Caso {
    QString texto;
    QDate primeiro, ultimo;  // both invalid: no date (or, with `valido` false, refused)
    QString impresso;
    bool valido = true;
  };
  // A month spans its first to last day, so "02/2024" ends on the 29th and "02/2025" on the 28th;
  // a two-digit year after a day is read as 20xx ("5/3/25" prints as "05/03/2025"), but after a
  // month it is refused ("03/25").
  const Caso casos[] = {
      {QStringLiteral("12/03/2025"), {2025, 3, 12}, {2025, 3, 12}, QStringLiteral("12/03/2025")},
      {QStringLiteral("5/3/25"), {2025, 3, 5}, {2025, 3, 5}, QStringLiteral("05/03/2025")},
      {QStringLiteral("120325"), {2025, 3, 12}, {2025, 3, 12}, QStringLiteral("12/03/2025")},
      {QStringLiteral("03/2025"), {2025, 3, 1}, {2025, 3, 31}, QStringLiteral("03/2025")},
      {QStringLiteral(" 3-2025 "), {2025, 3, 1}, {2025, 3, 31}, QStringLiteral("03/2025")},
      {QStringLiteral("02/2024"), {2024, 2, 1}, {2024, 2, 29}, QStringLiteral("02/2024")},
      {QStringLiteral("02/2025"), {2025, 2, 1}, {2025, 2, 28}, QStringLiteral("02/2025")},
      {QStringLiteral("12/2025"), {2025, 12, 1}, {2025, 12, 31}, QStringLiteral("12/2025")},
      {QStringLiteral("2025"), {2025, 1, 1}, {2025, 12, 31}, QStringLiteral("2025")},
      {QStringLiteral("   "), {}, {}, {}},
      {QStringLiteral(""), {}, {}, {}},
      // Refused: no such month or day, a month with a two-digit year, stray text.
      {QStringLiteral("13/2025"), {}, {}, {}, false},
      {QStringLiteral("00/2025"), {}, {}, {}, false},
      {QStringLiteral("31/02/2025"), {}, {}, {}, false},
      {QStringLiteral("03/25"), {}, {}, {}, false},
      {QStringLiteral("0999"), {}, {}, {}, false},
      {QStringLiteral("20251"), {}, {}, {}, false},
      {QStringLiteral("março de 2025"), {}, {}, {}, false},
  };
  for (const Caso& c : casos) {
    const std::optional<PeriodoDigitado> p = periodoDigitado(c.texto);
    // ASSERT stops the test at the first case whose acceptance differs, naming its text.
    ASSERT_EQ(p.has_value(), c.valido) << c.texto.toStdString();
    // Refused cases carry no dates or text to compare.
    if (!p)
      continue;
    EXPECT_EQ(p->primeiro, c.primeiro) << c.texto.toStdString();
    EXPECT_EQ(p->ultimo, c.ultimo) << c.texto.toStdString();
    EXPECT_EQ(p->texto, c.impresso) << c.texto.toStdString();
  }
  // A day reads as the date boxes of every other window read it.
  for (const char* dia : {"05/11/2026", "5/11/26", "05112026", "051126", "5.11.2026",
                          "5 - 11 - 2026", "29/02/2023", "1/1/1", "32/01/2026"}) {
    // The day strings are plain ASCII, so reading them as Latin-1 loses nothing.
    const QString t = QString::fromLatin1(dia);
    // The day parser of the date boxes is the reference: whatever it accepts or refuses, the
    // period parser must do the same.
    const std::optional<QDate> esperado = dataDigitada(t);
    const std::optional<PeriodoDigitado> p = periodoDigitado(t);
    ASSERT_EQ(p.has_value(), esperado.has_value()) << dia;
    // Only the first day is compared here, not the last.
    if (p) {
      EXPECT_EQ(p->primeiro, *esperado) << dia;
    }
  }
}

TEST(SqlPesquisa, DataAndAteMakeTheSearchPeriod) {
  struct Caso {
    QString data, ate;
    QDate de, a;
    QString impresso;
  };
  // A day alone leaves the end invalid, while a month or year alone fills both ends; the printed
  // text joins both fields with " até ", or starts with "até " when only the end is given.
  const Caso casos[] = {
      {{}, {}, {}, {}, {}},
      // A day alone is that day; a month or a year alone, all of it.
      {QStringLiteral("12/03/2025"), {}, {2025, 3, 12}, {}, QStringLiteral("12/03/2025")},
      {QStringLiteral("03/2025"), {}, {2025, 3, 1}, {2025, 3, 31}, QStringLiteral("03/2025")},
      {QStringLiteral("2025"), {}, {2025, 1, 1}, {2025, 12, 31}, QStringLiteral("2025")},
      // With "Até", from the first day of one to the last day of the other.
      {QStringLiteral("03/2025"),
       QStringLiteral("06/2025"),
       {2025, 3, 1},
       {2025, 6, 30},
       QStringLiteral("03/2025 até 06/2025")},
      {QStringLiteral("2024"),
       QStringLiteral("15/02/2025"),
       {2024, 1, 1},
       {2025, 2, 15},
       QStringLiteral("2024 até 15/02/2025")},
      {QStringLiteral("12/03/2025"),
       QStringLiteral("12/03/2025"),
       {2025, 3, 12},
       {2025, 3, 12},
       QStringLiteral("12/03/2025 até 12/03/2025")},
      // "Até" alone: everything up to its end.
      {{}, QStringLiteral("2020"), {}, {2020, 12, 31}, QStringLiteral("até 2020")},
  };
  for (const Caso& c : casos) {
    const DatasPesquisa d = datasPesquisa(c.data, c.ate);
    EXPECT_EQ(d.data, c.de) << c.data.toStdString() << " / " << c.ate.toStdString();
    EXPECT_EQ(d.ate, c.a) << c.data.toStdString() << " / " << c.ate.toStdString();
    EXPECT_EQ(d.texto, c.impresso);
  }
  // A refused pair and the exact message the thrown Error must carry.
  struct Recusa {
    QString data, ate, mensagem;
  };
  // Messages quote the typed text and the field's name; "06/2025" starts on 1 June, which is after
  // the end 31/05/2025, so the pair is refused.
  const Recusa recusas[] = {
      {QStringLiteral("31/02/2025"),
       {},
       QStringLiteral(
           "\"31/02/2025\" em \"Data\" não é uma data válida. Digite um dia (12/03/2025), "
           "um mês (03/2025) ou um ano (2025).")},
      {QStringLiteral("2025"), QStringLiteral("ontem"),
       QStringLiteral("\"ontem\" em \"Até\" não é uma data válida. Digite um dia (12/03/2025), "
                      "um mês (03/2025) ou um ano (2025).")},
      // The end before the start finds nothing: said, not searched.
      {QStringLiteral("06/2025"), QStringLiteral("31/05/2025"),
       QStringLiteral("A data em \"Até\" (31/05/2025) é anterior à data em \"Data\" (06/2025). "
                      "Corrija uma delas e pesquise novamente.")},
  };
  // ADD_FAILURE is not fatal, so an accepted pair is reported and the loop goes on to the next
  // one.
  for (const Recusa& r : recusas) {
    try {
      datasPesquisa(r.data, r.ate);
      ADD_FAILURE() << "accepted " << r.data.toStdString() << " / " << r.ate.toStdString();
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), r.mensagem);
    }
  }
}

// Zero and one have their own wording; larger counts are printed with no thousands separator.
TEST(SqlPesquisa, StatusTexts) {
  EXPECT_EQ(textoContagem(0), QStringLiteral("Nenhum registro encontrado"));
  EXPECT_EQ(textoContagem(1), QStringLiteral("Um registro encontrado"));
  EXPECT_EQ(textoContagem(25), QStringLiteral("25 registros encontrados"));
  EXPECT_EQ(textoContagem(1000000), QStringLiteral("1000000 registros encontrados"));
  // Day, month and time are zero-padded, followed by the fixed suffix as shown.
  EXPECT_EQ(textoHoraConsulta(QDateTime(QDate(2015, 3, 2), QTime(7, 5, 9))),
            QStringLiteral("Data e hora da consulta: 02/03/2015 07:05:09hsaa"));
  EXPECT_EQ(textoHoraConsulta(QDateTime(QDate(2015, 12, 31), QTime(23, 59, 58))),
            QStringLiteral("Data e hora da consulta: 31/12/2015 23:59:58hsaa"));
}

// The first case shows that the en dash, euro sign and curly quotes count as storable, so the
// check is not plain ISO-8859-1.
TEST(SqlPesquisa, CharactersTheLatin1ColumnsCannotHold) {
  struct Caso {
    QString texto;
    QString fora;  // empty: the columns hold it
  };
  const Caso casos[] = {
      {QStringLiteral("Sessão nº 15 – orçamento € “aprovado”"), {}},
      {QStringLiteral("\\ ' \" % _ ; -- /*"), {}},
      {QStringLiteral("Ωmega"), QStringLiteral("Ω")},
      {QStringLiteral("ok 😀 fim"), QStringLiteral("😀")},
      {QStringLiteral("日本"), QStringLiteral("日")},
  };
  for (const Caso& c : casos) {
    // An empty optional is turned into an empty string so it matches the cases with nothing
    // outside.
    const auto fora = caractereForaDoLatin1(c.texto);
    EXPECT_EQ(fora.value_or(QString()), c.fora) << c.texto.toStdString();
  }
  CriteriosPesquisa criterios;
  criterios.palavraChave = QStringLiteral("Ωmega");
  try {
    // Validation names the field and the first character it cannot store.
    validaCriterios(criterios);
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(),
              QStringLiteral("O campo \"Palavra chave\" contém o caractere \"Ω\", que as atas não "
                             "podem conter. Retire-o e pesquise novamente."));
  }
}

// Fixture helper: reads every page of a search and also checks the count query against the number
// of rows read.
class PesquisaTest : public PesquisaDbTest {
 protected:
  // Numbers of the records found, in order, read in pages of `pagina`.
  QStringList numeros(const CriteriosPesquisa& c, int pagina = 1000) {
    // Each call opens a fresh cursor; proximas returns the next rows, up to the page size, until
    // fim reports the end.
    CursorPesquisa cursor(data_(), c);
    QStringList r;
    while (!cursor.fim())
      for (const LinhaAta& l : cursor.proximas(pagina))
        r << l.numero;
    // A count that disagrees with the rows read fails the calling test too, at this line.
    EXPECT_EQ(contaRegistros(data_(), c), r.size());
    return r;
  }
};

TEST_F(PesquisaTest, EachCriterionAloneAndCombined) {
  const QDate d1(2015, 3, 12), d2(2015, 3, 19);
  ata(QStringLiteral("9"), d1, QStringLiteral("Ordinária"), QStringLiteral("votação do orçamento"));
  ata(QStringLiteral("10"), d1, QStringLiteral("Ordinária"), QStringLiteral("posse da mesa"));
  ata(QStringLiteral("11"), d2, QStringLiteral("Extraordinária"), QStringLiteral("ORÇAMENTO 2016"));
  // A record without a date, which the order puts first.
  ata(QStringLiteral("12"), {}, QStringLiteral("Solene"), QStringLiteral("homenagem"));
  // Differs from "9" only by a leading space, which must not match "9".
  ata(QStringLiteral(" 9"), d2, QStringLiteral("Solene"), {});

  // Builds criteria whose classification text matches the index, as the form's combo would give
  // them; index 0 is the empty item.
  auto criterio = [](QString numero, QDate dia, int indice, QString palavra) {
    static const QStringList itens = {QString(), QStringLiteral("Ordinária"),
                                      QStringLiteral("Extraordinária"), QStringLiteral("Solene")};
    CriteriosPesquisa c;
    c.numero = numero;
    c.data = dia;
    c.classificacaoIndice = indice;
    c.classificacao = itens[indice];
    c.palavraChave = palavra;
    return c;
  };
  struct Caso {
    const char* nome;
    CriteriosPesquisa criterios;
    QStringList esperados;
  };
  const Caso casos[] = {
      // No date sorts first; "10" before "9" on the same date (text order).
      {"nenhum",
       criterio({}, {}, 0, {}),
       {QStringLiteral("12"), QStringLiteral("10"), QStringLiteral("9"), QStringLiteral(" 9"),
        QStringLiteral("11")}},
      {"numero", criterio(QStringLiteral("9"), {}, 0, {}), {QStringLiteral("9")}},
      // Leading spaces are part of the number.
      {"numero com espaco", criterio(QStringLiteral(" 9"), {}, 0, {}), {QStringLiteral(" 9")}},
      {"data", criterio({}, d1, 0, {}), {QStringLiteral("10"), QStringLiteral("9")}},
      {"classificacao", criterio({}, {}, 3, {}), {QStringLiteral("12"), QStringLiteral(" 9")}},
      // The column's collation ignores case and accents.
      {"palavra",
       criterio({}, {}, 0, QStringLiteral("orcamento")),
       {QStringLiteral("9"), QStringLiteral("11")}},
      {"data e palavra", criterio({}, d2, 0, QStringLiteral("orçamento")), {QStringLiteral("11")}},
      {"todos",
       criterio(QStringLiteral("10"), d1, 1, QStringLiteral("mesa")),
       {QStringLiteral("10")}},
      {"todos sem resultado", criterio(QStringLiteral("10"), d1, 2, QStringLiteral("mesa")), {}},
  };
  for (const Caso& c : casos)
    EXPECT_EQ(numeros(c.criterios), c.esperados) << c.nome;
}

TEST_F(PesquisaTest, KeywordKeepsItsPatternCharactersAndSpaces) {
  ata(QStringLiteral("1"), {}, QStringLiteral("Ordinária"), QStringLiteral("ata 15% de quórum"));
  ata(QStringLiteral("2"), {}, QStringLiteral("Ordinária"), QStringLiteral("ata 150 de quórum"));
  ata(QStringLiteral("3"), {}, QStringLiteral("Ordinária"), QStringLiteral("item_a"));
  ata(QStringLiteral("4"), {}, QStringLiteral("Ordinária"), QStringLiteral("itemXa"));
  ata(QStringLiteral("5"), {}, QStringLiteral("Ordinária"), QStringLiteral("sem espaco"));
  ata(QStringLiteral("6"), {}, QStringLiteral("Ordinária"), QStringLiteral("com  dois"));
  auto palavra = [](const QString& p) {
    CriteriosPesquisa c;
    c.palavraChave = p;
    return c;
  };
  // "%" and "_" match as patterns: both spellings are found.
  EXPECT_EQ(numeros(palavra(QStringLiteral("15%de"))), QStringList({"1", "2"}));
  // "_" matches any one character, so "itemXa" is found as well.
  EXPECT_EQ(numeros(palavra(QStringLiteral("item_a"))), QStringList({"3", "4"}));
  // Spaces are kept, leading and trailing.
  EXPECT_EQ(numeros(palavra(QStringLiteral(" espaco"))), QStringList({"5"}));
  // Two inner spaces must match two spaces.
  EXPECT_EQ(numeros(palavra(QStringLiteral("m  d"))), QStringList({"6"}));
  // A trailing space must be matched too, and "com  dois" has none after "dois".
  EXPECT_EQ(numeros(palavra(QStringLiteral("dois "))), QStringList());
}

TEST_F(PesquisaTest, HostileTextIsOnlyEverAValue) {
  ata(QStringLiteral("1"), {}, QStringLiteral("Ordinária"),
      QStringLiteral("O'Brien disse \"não\""));
  ata(QStringLiteral("2"), {}, QStringLiteral("Ordinária"), QStringLiteral("C:\\atas\\2015"));
  // 2000 characters in both fields; expected to find nothing rather than fail.
  const QString longa(2000, QLatin1Char('x'));
  struct Caso {
    QString numero, palavra;
    QStringList esperados;
  };
  const Caso casos[] = {
      {{}, QStringLiteral("O'Brien"), {"1"}},
      {{}, QStringLiteral("\"não\""), {"1"}},
      // A backslash escapes in a LIKE pattern: "\\" stands for one backslash.
      {{}, QStringLiteral("atas\\\\2015"), {"2"}},
      {QStringLiteral("1' or '1'='1"), {}, {}},
      {QStringLiteral("1; drop table ata; --"), {}, {}},
      {{}, QStringLiteral("%' union select 1,2,3,4,5,6 -- "), {}},
      {longa, longa, {}},
  };
  for (const Caso& c : casos) {
    CriteriosPesquisa criterios;
    criterios.numero = c.numero;
    criterios.palavraChave = c.palavra;
    EXPECT_EQ(numeros(criterios), c.esperados)
        << c.numero.left(40).toStdString() << " / " << c.palavra.left(40).toStdString();
  }
  // Both records survive every hostile text.
  EXPECT_EQ(scalar(QStringLiteral("select count(*) from ata")).toInt(), 2);
}

TEST_F(PesquisaTest, PeriodsFindTheirRecordsOnEveryPage) {
  // The edges of each period, the day on either side of them, and a record without a date.
  const QDate dias[] = {{2024, 12, 31}, {2025, 1, 1}, {2025, 2, 28},  {2025, 3, 1},
                        {2025, 3, 31},  {2025, 4, 1}, {2025, 12, 31}, {2026, 1, 1}};
  // Two records per day, numbered 01 to 16 in day order: the k-th day (from 0) holds 2k+1 "pauta"
  // and 2k+2 "posse", so 01/03/2025 holds 07 and 08.
  int n = 0;
  for (const QDate& d : dias)
    for (int i = 0; i < 2; ++i)
      ata(QStringLiteral("%1").arg(++n, 2, 10, QLatin1Char('0')), d, QStringLiteral("Ordinária"),
          i == 0 ? QStringLiteral("pauta") : QStringLiteral("posse"));
  // A record without a date, which no period may include.
  ata(QStringLiteral("99"), {}, QStringLiteral("Ordinária"), QStringLiteral("pauta"));
  // Builds criteria through the same parsing the form uses, so typed periods are tested end to
  // end.
  auto periodo = [](const QString& de, const QString& ate, const QString& palavra = {}) {
    const DatasPesquisa d = datasPesquisa(de, ate);
    CriteriosPesquisa c;
    c.data = d.data;
    c.ate = d.ate;
    c.palavraChave = palavra;
    return c;
  };
  struct Caso {
    CriteriosPesquisa criterios;
    QStringList esperados;
  };
  const Caso casos[] = {
      {periodo(QStringLiteral("03/2025"), {}), {"07", "08", "09", "10"}},
      {periodo(QStringLiteral("2025"), {}),
       {"03", "04", "05", "06", "07", "08", "09", "10", "11", "12", "13", "14"}},
      {periodo(QStringLiteral("02/2025"), QStringLiteral("03/2025")),
       {"05", "06", "07", "08", "09", "10"}},
      {periodo(QStringLiteral("28/02/2025"), QStringLiteral("01/03/2025"), QStringLiteral("pauta")),
       {"05", "07"}},
      {periodo({}, QStringLiteral("2024")), {"01", "02"}},
      {periodo(QStringLiteral("01/04/2025"), {}), {"11", "12"}},
      {periodo(QStringLiteral("1999"), {}), {}},
  };
  // Pages of 1, 3 and 1000 must give the same list, so no page edge may drop or repeat a record.
  for (const Caso& c : casos)
    for (int pagina : {1, 3, 1000})
      EXPECT_EQ(numeros(c.criterios, pagina), c.esperados)
          << c.criterios.data.toString().toStdString() << " - "
          << c.criterios.ate.toString().toStdString() << ", página de " << pagina;
}

TEST_F(PesquisaTest, PagesFollowTheSearchOrderAcrossTiesAndEmptyDates) {
  // Ties on (date, number), numbers equal but for case or trailing spaces, empty dates: every
  // page boundary must land without losing or repeating a row.
  const QDate d(2015, 3, 12);
  // Duplicates, case-only and trailing-space-only differences, which may compare equal in the
  // column's collation.
  const QStringList numerosBase = {QStringLiteral("7"), QStringLiteral("7"),  QStringLiteral("a"),
                                   QStringLiteral("A"), QStringLiteral("b "), QStringLiteral("b"),
                                   QStringLiteral("10")};
  // 3 rounds × 7 numbers × 3 records = 63 records.
  for (int rodada = 0; rodada < 3; ++rodada)
    for (const QString& n : numerosBase) {
      ata(n, {}, QStringLiteral("Ordinária"));
      ata(n, d, QStringLiteral("Ordinária"));
      // In round 0 this third record shares date d, making three-way ties; later rounds move it
      // one and two days on.
      ata(n, d.addDays(rodada), QStringLiteral("Solene"));
    }
  QSqlQuery q(data_());
  // ata_id breaks the remaining ties; the cursor must reproduce exactly this order across pages.
  ASSERT_TRUE(q.exec(QStringLiteral("select ata_id from ata order by data, numero, ata_id")));
  QList<qint64> esperado;
  while (q.next())
    esperado << q.value(0).toLongLong();
  ASSERT_EQ(esperado.size(), 63);
  // 62, 63 and 64 place the last page just before, at and past the total.
  for (int pagina : {1, 2, 5, 7, 62, 63, 64}) {
    CursorPesquisa cursor(data_(), {});
    QList<qint64> lidos;
    while (!cursor.fim())
      for (const LinhaAta& l : cursor.proximas(pagina))
        lidos << l.ataId;
    EXPECT_EQ(lidos, esperado) << "página de " << pagina;
  }
}

TEST_F(PesquisaTest, GridHoldsOnlyWhatWasScrolledTo) {
  // Zero-padded numbers, so text order matches numeric order on the single shared date.
  for (int i = 0; i < 1234; ++i)
    ata(QStringLiteral("%1").arg(i, 5, 10, QLatin1Char('0')), QDate(2015, 1, 1),
        QStringLiteral("Ordinária"), QStringLiteral("obs %1").arg(i));
  ModeloPesquisa modelo;
  // The first page size is given to abre; later fetches add kPagina rows each.
  modelo.abre(data_(), {}, 100);
  EXPECT_EQ(modelo.rowCount(), 100);
  EXPECT_FALSE(modelo.completo());
  EXPECT_TRUE(modelo.canFetchMore({}));
  modelo.fetchMore({});
  EXPECT_EQ(modelo.rowCount(), 100 + ModeloPesquisa::kPagina);
  // Fetch until the model reports there is no more.
  while (modelo.canFetchMore({}))
    modelo.fetchMore({});
  ASSERT_EQ(modelo.rowCount(), 1234);
  EXPECT_TRUE(modelo.completo());
  for (int i = 0; i < 1234; ++i)
    ASSERT_EQ(modelo.linha(i).numero, QStringLiteral("%1").arg(i, 5, 10, QLatin1Char('0')));
  // Column 1 shows the date as dd/MM/yyyy.
  EXPECT_EQ(modelo.data(modelo.index(0, 1), Qt::DisplayRole).toString(),
            QStringLiteral("01/01/2015"));
}

TEST_F(PesquisaTest, ServerErrorLeavesTheGridClosed) {
  ModeloPesquisa modelo;
  modelo.abre(data_(), {});
  ASSERT_TRUE(modelo.aberto());
  // The table is dropped after a successful open, so the next open fails on the server.
  query(QStringLiteral("drop table ata"));
  // The failure is thrown as DatabaseError.
  EXPECT_THROW(modelo.abre(data_(), {}), DatabaseError);
  // After the failure the model is closed and empty rather than keeping the old rows.
  EXPECT_FALSE(modelo.aberto());
  EXPECT_EQ(modelo.rowCount(), 0);
}

}  // namespace
}  // namespace tavex::test

namespace tavex::test {
namespace {

TEST_F(PesquisaTest, UpgradeAddsAnIndexInTheSearchOrderOnceAndAgainHarmlessly) {
  // Reads the columns of the search index in their index order, upper-cased so the server's letter
  // case does not matter.
  auto colunas = [&] {
    QSqlQuery q = query(QStringLiteral(
        "select column_name from information_schema.statistics where table_schema = database() "
        "and table_name = 'ata' and index_name = 'ata_pesquisa' order by seq_in_index"));
    QStringList r;
    while (q.next())
      r << q.value(0).toString().toUpper();
    return r;
  };
  // The index holds the search order's columns, date, number and id, in that order.
  EXPECT_EQ(colunas(), QStringList({"DATA", "NUMERO", "ATA_ID"}));
  // Run again (as after a restore of an older history): no error, still one index.
  query(QStringLiteral("delete from sys_historico_versao where versao = '2.7.1'"));
  upgrade();
  // The repeated step must raise no error dialog and leave a single index with the same columns.
  EXPECT_TRUE(dialogs->texts(ScriptedDialogs::Kind::Error).isEmpty());
  EXPECT_EQ(colunas(), QStringList({"DATA", "NUMERO", "ATA_ID"}));
}

// A keyword that few records hold must not cost a fetch of every record: the search reads the
// index that holds what it shows, in its order, and nothing else.
TEST_F(PesquisaTest, KeywordSearchesReadTheSearchIndexAlone) {
  CriteriosPesquisa soPalavra;
  soPalavra.palavraChave = QStringLiteral("zarabatana");
  CriteriosPesquisa palavraEData = soPalavra;
  palavraEData.data = QDate(2015, 1, 1);
  CriteriosPesquisa palavraEPeriodo = soPalavra;
  palavraEPeriodo.data = QDate(2015, 1, 1);
  palavraEPeriodo.ate = QDate(2015, 12, 31);
  // Keyword alone, with one day, and with a range.
  for (const CriteriosPesquisa& c : {soPalavra, palavraEData, palavraEPeriodo}) {
    const SqlPesquisa sql = montaSqlPesquisa(c);
    QSqlQuery q(data_());
    // The query is explained with a limit, as a paged read would run it.
    ASSERT_TRUE(q.prepare(QStringLiteral("explain ") + sql.texto + QStringLiteral(" limit 100")));
    for (const auto& [nome, valor] : sql.parametros)
      q.bindValue(nome, valor);
    ASSERT_TRUE(q.exec()) << q.lastError().text().toStdString();
    ASSERT_TRUE(q.next());
    // Column 5 of the explain row must name the keyword index, and column 9 must report "Using
    // index", so rows are read from the index alone.
    EXPECT_EQ(q.value(5).toString(), QStringLiteral("ata_pesquisa_texto"));
    EXPECT_TRUE(q.value(9).toString().contains(QStringLiteral("Using index")))
        << q.value(9).toString().toStdString();
  }
}

}  // namespace
}  // namespace tavex::test
