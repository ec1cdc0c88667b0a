// The marks file of a recording and how its marks become segments: no window, no database.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "common/error.h"
#include "core/marcas.h"
#include "support/tempfolder.h"

// Lets gtest print a QString as quoted text in failure messages. It is defined at global scope,
// beside QString, where gtest's lookup finds it.
void PrintTo(const QString& text, std::ostream* os) {
  *os << '"' << text.toStdString() << '"';
}

namespace tavex::test {
namespace {

TEST(Marcas, WrittenMarksReadBackWithTheirTimesAndTexts) {
  // The third mark is 3*3600000 + 25*60000 + 7009 = 12307009 ms, which is written as 03:25:07.009.
  // Its tab and line break must come back as spaces. The last mark, at 36 hours, shows that hours
  // go past 24.
  const QList<Marca> marcas = {
      {0, QStringLiteral("Abertura")},
      {12345, QStringLiteral("Votação do PL 12/2026 – “urgência” €")},
      // Typed line breaks and tabs cannot split the line.
      {3 * 3600000 + 25 * 60000 + 7009, QStringLiteral("Ordem\tdo\ndia")},
      {36 * 3600000LL, QStringLiteral("Marca 4")},
  };
  const QByteArray texto = textoDasMarcas(marcas);
  EXPECT_TRUE(texto.startsWith("tavexSound marcas 1\n"));
  // Each line is a time, a tab and the description's UTF-8 bytes. 12345 ms is written
  // 00:00:12.345, with a dot, unlike the comma that tempoDaMarca shows.
  EXPECT_TRUE(texto.contains("\n00:00:12.345\tVota\xc3\xa7\xc3\xa3o do PL")) << texto.constData();
  EXPECT_TRUE(texto.contains("\n36:00:00.000\tMarca 4\n"));

  const LeituraMarcas lida = leMarcas(texto);
  EXPECT_TRUE(lida.problemas.isEmpty()) << lida.problemas.join('|').toStdString();
  ASSERT_EQ(lida.marcas.size(), marcas.size());
  for (qsizetype i = 0; i < marcas.size(); ++i) {
    EXPECT_EQ(lida.marcas[i].linha, i + 2);
    EXPECT_EQ(lida.marcas[i].ms, marcas[i].ms);
  }
  EXPECT_EQ(lida.marcas[1].texto, marcas[1].texto);
  // The tab and line break in the text were written as spaces, so the text reads back with spaces
  // and not as it was typed.
  EXPECT_EQ(lida.marcas[2].texto, QStringLiteral("Ordem do dia"));
}

// With no marks, the file is the header and its line break alone. Reading it gives neither marks
// nor problems, unlike an empty file, which is reported.
TEST(Marcas, AnEmptyListIsTheHeaderAlone) {
  EXPECT_EQ(textoDasMarcas({}), QByteArray("tavexSound marcas 1\n"));
  const LeituraMarcas lida = leMarcas("tavexSound marcas 1\n");
  EXPECT_TRUE(lida.marcas.isEmpty());
  EXPECT_TRUE(lida.problemas.isEmpty());
}

// One mark a case expects: its line, its time in ms and its text. A null text means the text is
// not compared.
struct Esperada {
  int linha;
  qint64 ms;
  const char* texto;
};

struct CasoLeitura {
  const char* nome;
  QByteArray conteudo;
  std::vector<Esperada> marcas;
  // One piece of each problem's text, in order.
  std::vector<const char*> problemas;
};

// Files cut short by a crash or edited by hand: every whole, valid mark is read, every other
// line named.
TEST(Marcas, ReadingABadFileKeepsTheValidMarksAndNamesTheRest) {
  // A last line without its line break is reported as incomplete even when its content would
  // parse, and in problem texts the tab shows as a space. Among the times, 10 (no colons),
  // 00:61:00 and a fraction of four digits are refused. One fraction digit is tenths and two are
  // hundredths, with a dot or a comma: 00:00:10.1 is 10100 ms and 1:00:00,25 is 3600000 + 250 =
  // 3600250 ms. Spaces may stand for the tab, and blank lines are skipped.
  const CasoLeitura casos[] = {
      {"last line cut short",
       "tavexSound marcas 1\n00:00:10.000\tAbertura\n00:01:00.500\tOrdem do d",
       {{2, 10000, "Abertura"}},
       {"linha 3 (\"00:01:00.500 Ordem do d\"): está incompleta"}},
      {"cut inside the time of the last line",
       "tavexSound marcas 1\n00:00:10.000\tAbertura\n00:0",
       {{2, 10000, "Abertura"}},
       {"linha 3 (\"00:0\"): está incompleta"}},
      {"cut inside the header", "tavexSound mar", {}, {"não começa pela linha"}},
      {"empty file", "", {}, {"está vazio"}},
      {"not a marks file", "Abertura 00:10\nVotação 01:00\n", {}, {"não começa pela linha"}},
      {"a newer version", "tavexSound marcas 2\n00:00:10.000\tx\n", {}, {"versão 2"}},
      {"times that are not times",
       "tavexSound marcas 1\n10\tDez\n00:61:00\tSessenta e um\n00:00:05.2500\tFração\n"
       "00:00:20\tVinte\n",
       {{5, 20000, "Vinte"}},
       {"linha 2 (\"10 Dez\"): o tempo \"10\"", "linha 3", "linha 4"}},
      {"text outside latin1",
       "tavexSound marcas 1\n00:00:10\tVotação \xe2\x86\x92 PL 12 \xf0\x9f\x98\x80\n"
       "00:00:20\t\xe2\x80\x9c"
       "Aspas\xe2\x80\x9d \xe2\x82\xac 5\n",
       {{3, 20000, "“Aspas” € 5"}},
       {"linha 2 (\"00:00:10 Votação → PL 12 😀\"): a descrição tem caracteres que o banco de "
        "dados não aceita (→😀)"}},
      {"a control character",
       "tavexSound marcas 1\n00:00:10\tA\x01"
       "B\n",
       {},
       {"(\x01)"}},
      {"a line saved by a Windows editor in its own code page, with CR LF and a BOM",
       "\xEF\xBB\xBFtavexSound marcas 1\r\n00:00:10.1\tVota\xe7\xe3o \x96 \x93PL\x94\r\n",
       {{2, 10100, "Votação – “PL”"}},
       {}},
      {"spaces for the tab, blank lines, an empty text",
       "tavexSound marcas 1\n\n  00:00:01   Abertura  \n\n00:00:02\n1:00:00,25\tUma hora\n",
       {{3, 1000, "Abertura"}, {5, 2000, "Marca 2"}, {6, 3600250, "Uma hora"}},
       {}},
      {"a description longer than a segment takes",
       "tavexSound marcas 1\n00:00:10\t" + QByteArray(121, 'x') + "\n00:00:20\t" +
           QByteArray(120, 'y') + "\n",
       {{3, 20000, nullptr}},
       {"121 caracteres"}},
  };
  for (const CasoLeitura& c : casos) {
    SCOPED_TRACE(c.nome);
    // A description with characters the database refuses, or with a control character, drops its
    // whole line, and the problem lists those characters. A mark with no text becomes "Marca 2",
    // the second mark read. 120 characters pass and 121 are refused.
    const LeituraMarcas lida = leMarcas(c.conteudo);
    // Asserted first, so the indexed checks below never read past the marks that were read.
    ASSERT_EQ(lida.marcas.size(), qsizetype(c.marcas.size()));
    for (size_t i = 0; i < c.marcas.size(); ++i) {
      EXPECT_EQ(lida.marcas[i].linha, c.marcas[i].linha);
      EXPECT_EQ(lida.marcas[i].ms, c.marcas[i].ms);
      if (c.marcas[i].texto) {
        EXPECT_EQ(lida.marcas[i].texto, QString::fromUtf8(c.marcas[i].texto));
      }
    }
    // The problem count is checked before the loop, printing every problem on a mismatch. Each
    // expected piece must then occur in the problem at the same position.
    ASSERT_EQ(lida.problemas.size(), qsizetype(c.problemas.size()))
        << lida.problemas.join(QStringLiteral(" | ")).toStdString();
    for (size_t i = 0; i < c.problemas.size(); ++i)
      EXPECT_TRUE(lida.problemas[i].contains(QString::fromUtf8(c.problemas[i])))
          << lida.problemas[i].toStdString();
  }
}

struct TrechoEsperado {
  const char* descricao;
  double inicio;
  double fim;
};

struct CasoTrechos {
  const char* nome;
  std::vector<std::pair<qint64, const char*>> marcas;  // ms, text
  int duracao;
  std::vector<TrechoEsperado> trechos;
  std::vector<const char*> problemas;
};

// Marks are given in ms and durations in whole seconds, while segments are seconds as doubles.
// Each kept mark runs to the next kept mark, and the last one runs to the duration: 1500 ms starts
// at 1.5 and ends at 62.3, and the last segment runs from 3599.9 to 3725.
TEST(Marcas, EachMarkRunsToTheNextAndTheLastToTheEnd) {
  // With a duration of 100 s, marks at 100.0 and 100.9 s are in the last second and 101.0 s is
  // past the end. All three are dropped, so B runs to 100. A mark earlier than, or at the same
  // instant as, the previous kept mark is dropped, so B runs from 30 to 40. Completo comes out as
  // Completo2, while completo is kept. A duration of 0 gives no segments and one problem per mark.
  const CasoTrechos casos[] = {
      {"in order",
       {{1500, "Abertura"}, {62300, "Ordem do dia"}, {3599900, "Votação"}},
       3725,
       {{"Abertura", 1.5, 62.3}, {"Ordem do dia", 62.3, 3599.9}, {"Votação", 3599.9, 3725}},
       {}},
      {"a mark at the very start", {{0, "Tudo"}}, 10, {{"Tudo", 0, 10}}, {}},
      {"a mark past the end and one in the last fraction of a second",
       {{10000, "A"}, {50000, "B"}, {100000, "C"}, {100900, "E"}, {101000, "D"}},
       100,
       {{"A", 10, 50}, {"B", 50, 100}},
       {"linha 4 (\"C\"): a marca está em 00:01:40,0, no último segundo da gravação "
        "(00:01:40), sem tempo para um trecho depois dela",
        "linha 5 (\"E\"): a marca está em 00:01:40,9, no último",
        "linha 6 (\"D\"): a marca está em 00:01:41,0, depois do fim da gravação (00:01:40)"}},
      {"a time that goes backwards",
       {{10000, "A"}, {30000, "B"}, {20000, "C"}, {40000, "D"}},
       100,
       {{"A", 10, 30}, {"B", 30, 40}, {"D", 40, 100}},
       {"linha 4 (\"C\"): a marca está em 00:00:20,0, antes da marca da linha 3 (00:00:30,0)"}},
      {"two marks at one instant",
       {{10000, "A"}, {10000, "B"}},
       100,
       {{"A", 10, 100}},
       {"linha 3 (\"B\"): a marca está no mesmo instante (00:00:10,0) que a da linha 2"}},
      {"the whole recording's name",
       {{0, "Completo"}, {5000, "completo"}},
       10,
       {{"Completo2", 0, 5}, {"completo", 5, 10}},
       {}},
      {"a recording of unknown length",
       {{1000, "A"}, {2000, "B"}},
       0,
       {},
       {"linha 2 (\"A\"): a duração da gravação não é conhecida", "linha 3"}},
  };
  for (const CasoTrechos& c : casos) {
    SCOPED_TRACE(c.nome);
    LeituraMarcas leitura;
    int linha = 2;
    for (const auto& [ms, texto] : c.marcas)
      leitura.marcas << MarcaLida{linha++, ms, QString::fromUtf8(texto)};
    const PlanoTrechos plano = trechosDasMarcas(leitura, c.duracao);
    ASSERT_EQ(plano.trechos.size(), qsizetype(c.trechos.size()));
    for (size_t i = 0; i < c.trechos.size(); ++i) {
      EXPECT_EQ(plano.trechos[i].descricao, QString::fromUtf8(c.trechos[i].descricao));
      EXPECT_DOUBLE_EQ(plano.trechos[i].inicio, c.trechos[i].inicio);
      EXPECT_DOUBLE_EQ(plano.trechos[i].fim, c.trechos[i].fim);
    }
    ASSERT_EQ(plano.problemas.size(), qsizetype(c.problemas.size()))
        << plano.problemas.join(QStringLiteral(" | ")).toStdString();
    // Here each expected piece is the start of its problem, in the order of the marks.
    for (size_t i = 0; i < c.problemas.size(); ++i)
      EXPECT_TRUE(plano.problemas[i].startsWith(QString::fromUtf8(c.problemas[i])))
          << plano.problemas[i].toStdString();
  }
}

TEST(Marcas, ProblemsOfTheReadingComeFirst) {
  const PlanoTrechos plano = trechosDasMarcas(
      leMarcas("tavexSound marcas 1\n00:00:10\tA\n00:00:05\tB\n00:00:x\tC\n00:00:2"), 60);
  ASSERT_EQ(plano.trechos.size(), 1);
  EXPECT_EQ(plano.trechos[0].descricao, QStringLiteral("A"));
  ASSERT_EQ(plano.problemas.size(), 3);
  EXPECT_TRUE(plano.problemas[0].startsWith(QStringLiteral("linha 4 ")));
  EXPECT_TRUE(plano.problemas[1].startsWith(QStringLiteral("linha 5 ")));
  EXPECT_TRUE(plano.problemas[2].startsWith(QStringLiteral("linha 3 ")));
}

// The time is cut to the tenth, not rounded: 62399 ms is 62.399 s and shows as 00:01:02,3.
// 360059999 ms shows as 100:00:59,9, with the hours not limited to two digits.
TEST(Marcas, TimesAreShownToTheTenthWithTheLocalesSeparator) {
  EXPECT_EQ(tempoDaMarca(0), QStringLiteral("00:00:00,0"));
  EXPECT_EQ(tempoDaMarca(62399), QStringLiteral("00:01:02,3"));
  EXPECT_EQ(tempoDaMarca(100LL * 3600000 + 59999), QStringLiteral("100:00:59,9"));
}

// The recording's extension is replaced by .marcas, or .marcas is added when there is none. The
// dot in the folder som.d is not taken as an extension.
TEST(Marcas, TheFileLiesBesideTheRecordingUnderItsName) {
  EXPECT_EQ(caminhoMarcas(QStringLiteral("/som/57.mp3")), QStringLiteral("/som/57.marcas"));
  EXPECT_EQ(caminhoMarcas(QStringLiteral("/som.d/57")), QStringLiteral("/som.d/57.marcas"));
}

// Characters of Windows-1252 such as € ½ Ÿ œ pass. The others come back in the order they first
// appear, each only once, so a→b→c gives a single →. The tab is refused too.
TEST(Marcas, RefusedCharactersAreThoseTheDatabaseCannotKeep) {
  EXPECT_EQ(caracteresRecusados(QStringLiteral("Sessão nº 12 – “ordinária” € ½ ÿ Ÿ œ")), QString());
  EXPECT_EQ(caracteresRecusados(QStringLiteral("a→b→c 😀 Ω\t")), QStringLiteral("→😀Ω\t"));
  // Windows-1252 has no character at 0x81; the C1 controls are no text.
  EXPECT_EQ(caracteresRecusados(QString(QChar(0x81)) + QChar(0x9F)),
            QString(QChar(0x81)) + QChar(0x9F));
}

// The second write replaces the first instead of adding to it, and no other file is left in the
// folder.
TEST(Marcas, WritingReplacesTheFileWholeAndLeavesNothingElse) {
  TempFolder pasta;
  const QString caminho = pasta.file(QStringLiteral("57.marcas"));
  gravaMarcas(caminho, {{1000, QStringLiteral("A")}});
  gravaMarcas(caminho, {{1000, QStringLiteral("A")}, {2000, QStringLiteral("B")}});
  EXPECT_EQ(readBytes(caminho),
            textoDasMarcas({{1000, QStringLiteral("A")}, {2000, QStringLiteral("B")}}));
  EXPECT_EQ(QDir(pasta.path()).entryList(QDir::Files), QStringList{QStringLiteral("57.marcas")});

  // A folder that does not exist must make the write throw Error, with a message starting "Não foi
  // possível gravar". ADD_FAILURE runs only when nothing is thrown.
  try {
    gravaMarcas(pasta.file(QStringLiteral("nao-existe/57.marcas")), {});
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_TRUE(e.message().startsWith(QStringLiteral("Não foi possível gravar \"")))
        << e.message().toStdString();
  }
}

}  // namespace
}  // namespace tavex::test
