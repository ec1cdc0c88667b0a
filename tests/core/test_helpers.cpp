/*
 * Tests the core helpers: accent stripping, file-name cleaning, reading a file's size,
 * hours:minutes:seconds text, copying a file with progress reports, and turning
 * description|pattern filter strings into Qt dialog filters. Most tests run a table of cases
 * through one helper and compare the exact output. File tests work in a `TempFolder`, so every
 * file they create lives only in that scratch folder.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <limits>

#include "core/dialogs.h"
#include "core/errors.h"
#include "core/helpers.h"
#include "support/tempfolder.h"

using namespace tavex;

TEST(RemoveAcentos, ReplacesEveryAccentedLetterOfTheTable) {
  // The two strings pair up by position, which is why their sizes are asserted equal first. For
  // example, index 7 of the first string holds 'Ç' and index 7 of the second holds 'C'.
  const QString accented = QStringLiteral("ªºÀÁÂÃÄÇÈÉÊËÌÍÎÏÑÒÓÔÕÖÙÚÛÜàáâãäçèéêëìíîïñòóôõöùúûüÿŸ");
  const QString plain = QStringLiteral("aoAAAAACEEEEIIIINOOOOOUUUUaaaaaceeeeiiiinooooouuuuyY");
  ASSERT_EQ(accented.size(), plain.size());
  EXPECT_EQ(RemoveAcentos(accented), plain);

  // Every other UTF-16 code unit stays as it is.
  QString others;
  // The counter is char32_t so that it can reach 0x10000 and end the loop; a char16_t counter
  // would wrap to 0 and never stop. Surrogate halves are included, so any change made to a
  // character outside the table shows up here.
  for (char32_t u = 0; u <= 0xFFFF; ++u) {
    if (!accented.contains(QChar(char16_t(u))))
      others += QChar(char16_t(u));
  }
  EXPECT_EQ(RemoveAcentos(others), others);
}

TEST(RemoveAcentos, KeepsLettersOutsideTheTable) {
  struct Case {
    QString text;
    QString expected;
  };
  // 'Å' is not in the table and stays as it is, while 'º' in "Nº" is in the table and becomes 'o'.
  const Case cases[] = {
      {QStringLiteral("Ångström"), QStringLiteral("Ångstrom")},
      {QStringLiteral("ÅÆÐØÝÞßåæðøýþ"), QStringLiteral("ÅÆÐØÝÞßåæðøýþ")},
      {QStringLiteral("Sessão Nº 15/2015"), QStringLiteral("Sessao No 15/2015")},
      {QString(), QString()},
  };
  for (const Case& c : cases)
    EXPECT_EQ(RemoveAcentos(c.text), c.expected) << c.text.toStdString();
}

TEST(FilenameSafe, ReplacesEverythingButPlainNameCharacters) {
  struct Case {
    QString text;
    QString expected;
  };
  // The cases show that each character is replaced by one '-' and never dropped. Table accents
  // become plain letters, and anything other than letters, digits, '-', '_' and '.' becomes '-'.
  const Case cases[] = {
      {QStringLiteral("Sessão Nº 15/2015"), QStringLiteral("Sessao-No-15-2015")},
      {QStringLiteral("José da Silva"), QStringLiteral("Jose-da-Silva")},
      {QStringLiteral("Ångström"), QStringLiteral("-ngstrom")},
      {QStringLiteral("A-Z_a.z09"), QStringLiteral("A-Z_a.z09")},
      {QStringLiteral("a:b\\c*d?e\"f<g>h|i\tj"), QStringLiteral("a-b-c-d-e-f-g-h-i-j")},
      {QStringLiteral("Ata 1ª (extra)"), QStringLiteral("Ata-1a--extra-")},
      {QString::fromUcs4(U"\U0001F3B5x"), QStringLiteral("--x")},
      {QString(), QString()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(filenameSafe(c.text), c.expected) << c.text.toStdString();
    // One output unit for each input unit, so the result is always as long as the text given.
    EXPECT_EQ(filenameSafe(c.text).size(), c.text.size());
  }
}

TEST(FileSize, GivesTheFullSizeOrZero) {
  test::TempFolder folder;
  EXPECT_EQ(fileSize(folder.write(QStringLiteral("three"), "abc")), 3);
  EXPECT_EQ(fileSize(folder.write(QStringLiteral("empty"), QByteArray())), 0);
  EXPECT_EQ(fileSize(folder.file(QStringLiteral("none.mp3"))), 0);
  // A folder, a missing file and an empty path all give 0 rather than an error.
  EXPECT_EQ(fileSize(folder.path()), 0);
  EXPECT_EQ(fileSize(QString()), 0);
}

TEST(FileSize, FileLargerThan4GiB) {
  test::TempFolder folder;
  const QString path = folder.file(QStringLiteral("big.wav"));
  // 5 GiB plus 17 is 5368709137 bytes, beyond 32-bit range, so a size passed through a 32-bit int
  // would come out wrong here.
  const qint64 size = 5LL * 1024 * 1024 * 1024 + 17;
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  // `resize` to a large size may fail where sparse files are not supported; the test is then
  // skipped, not failed.
  if (!file.resize(size))
    GTEST_SKIP() << "the temporary folder cannot hold a sparse 5 GiB file";
  file.close();
  EXPECT_EQ(fileSize(path), size);
}

TEST(FormatSecsToHMS, PadsToTwoDigitsAndKeepsLongHours) {
  struct Case {
    qint32 seconds;
    const char* text;
  };
  // Hours are neither capped at 24 nor limited to two digits. For example, the qint32 maximum
  // 2147483647 is 596523 h, 14 min and 7 s. Negatives get a single leading '-', so the minimum
  // gives 848 seconds past the hour, written as 14:08.
  const Case cases[] = {
      {0, "00:00:00"},
      {59, "00:00:59"},
      {60, "00:01:00"},
      {3599, "00:59:59"},
      {3725, "01:02:05"},
      {86399, "23:59:59"},
      {359999, "99:59:59"},
      {360000, "100:00:00"},
      {std::numeric_limits<qint32>::max(), "596523:14:07"},
      {-3725, "-01:02:05"},
      {-1, "-00:00:01"},
      {std::numeric_limits<qint32>::min(), "-596523:14:08"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(formatSecsToHMS(c.seconds), QLatin1String(c.text)) << c.seconds;
}

TEST(CopiaArquivo, ReplacesTheTargetWholeAndReportsProgress) {
  tavex::test::TempFolder folder;
  // The size, 3 MiB plus 17, is not a round block count. The i*7 pattern makes a block that is
  // misplaced or repeated show up as different bytes.
  QByteArray data(3 * 1024 * 1024 + 17, '\0');
  for (int i = 0; i < data.size(); ++i)
    data[i] = char(i * 7);
  const QString origem = folder.write(QStringLiteral("origem.bin"), data);
  // The target already exists with other content, so the test proves it is replaced whole rather
  // than appended to.
  const QString destino = folder.write(QStringLiteral("destino.bin"), QByteArray("antigo"));
  QList<qint64> passos;
  copiaArquivo(origem, destino, [&](qint64 feito, qint64 total) {
    EXPECT_EQ(total, data.size());
    passos << feito;
  });
  QFile copia(destino);
  ASSERT_TRUE(copia.open(QIODevice::ReadOnly));
  EXPECT_EQ(copia.readAll(), data);
  ASSERT_FALSE(passos.isEmpty());
  EXPECT_EQ(passos.last(), data.size());
  // Progress never goes back, and its last value equals the total.
  EXPECT_TRUE(std::is_sorted(passos.begin(), passos.end()));
  // Hidden files are counted too, so any temporary file left by the copy would make this 3.
  EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden).size(), 2)
      << "no temporary file is left";
  EXPECT_TRUE(copia.permissions() & QFileDevice::ReadOther) << "other machines read the folder";
}

TEST(CopiaArquivo, AFailureThrowsAndLeavesTheTargetAsItWas) {
  tavex::test::TempFolder folder;
  const QString origem = folder.write(QStringLiteral("origem.bin"), QByteArray("novo"));
  // The source is missing; the target's place is taken by a folder; the target's folder is gone.
  const QString ocupado = folder.file(QStringLiteral("ocupado"));
  ASSERT_TRUE(QDir().mkpath(ocupado + QStringLiteral("/dentro")));
  const struct {
    QString origem;
    QString destino;
  } cases[] = {
      {folder.file(QStringLiteral("nao-existe.bin")), folder.file(QStringLiteral("a.bin"))},
      {origem, ocupado},
      {origem, folder.file(QStringLiteral("sem-pasta/a.bin"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.destino.toStdString());
    try {
      copiaArquivo(c.origem, c.destino);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_TRUE(e.message().startsWith(QStringLiteral("Não foi possível copiar")))
          << e.message().toStdString();
    }
  }
  EXPECT_TRUE(QFileInfo(ocupado + QStringLiteral("/dentro")).isDir());
  // After all three failures only the source is left: no a.bin and no leftover temporary file.
  EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden),
            QStringList{QStringLiteral("origem.bin")});
}

// Fields alternate description and pattern. A ';' inside a pattern becomes a space, and each pair
// is joined to the next with ";;".
TEST(QtFileFilter, TurnsDescriptionPatternPairsIntoTheDialogsFilters) {
  const struct {
    QString filter;
    QString expected;
  } cases[] = {
      {QStringLiteral("Arquivos MP3|*.mp3"), QStringLiteral("Arquivos MP3 (*.mp3)")},
      {QStringLiteral("Todos|*.mp3;*.wav|Arquivos WAV|*.wav"),
       QStringLiteral("Todos (*.mp3 *.wav);;Arquivos WAV (*.wav)")},
      {QString(), QString()},
  };
  for (const auto& c : cases)
    EXPECT_EQ(qtFileFilter(c.filter), c.expected) << c.filter.toStdString();
}
