// A real browser on the real server: Debian's headless Chromium, driven through its DevTools
// protocol by navegador.py (which says what it checks and why).
#include <gtest/gtest.h>

#include <QProcess>

#include "audio/audiotesthelpers.h"
#include "webfixture.h"

namespace tavex::web::test {
namespace {

TEST_F(WebTest, ChromiumPlaysFromTheSecondFollowsSegmentsAndFindsAWordWithoutAccents) {
  // A 75-second tone backs a public record with segments at 0–40 s and 45–75 s, alongside three
  // public records without the word and one private record that contains it.
  audio::test::writeTone(ouvir + QStringLiteral("/1.mp3"), 75.0);
  const qint64 id =
      ata("015/2026", "2026-04-07", "Ordinária",
          "Abertura dos trabalhos.\nVotação do orçamento de 2027.", true, "1.mp3", 75);
  trecho(id, QStringLiteral("Abertura"), 0, 40);
  trecho(id, QStringLiteral("Votação do orçamento"), 45, 75);
  for (int i = 1; i <= 3; ++i)
    ata(QStringLiteral("%1/2026").arg(i), QStringLiteral("2026-03-0%1").arg(i),
        QStringLiteral("Solene"), QStringLiteral("Homenagem às escolas"), true);
  ata("016/2026", "2026-04-14", "Ordinária", "Orçamento fora do site", false);
  inicia();

  QProcess navegador;
  navegador.setProcessChannelMode(QProcess::MergedChannels);
  // The script gets the port, the record's key, a start second of 12, the second segment's start
  // of 45 and the unaccented word "orcamento"; the only record it should find is id, since the
  // other record with that word is private.
  QStringList args{QStringLiteral(TAVEX_WEB_NAVEGADOR),
                   QStringLiteral("--porta"),
                   QString::number(porta),
                   QStringLiteral("--ata"),
                   QString::number(id),
                   QStringLiteral("--segundo"),
                   QStringLiteral("12"),
                   QStringLiteral("--trecho"),
                   QStringLiteral("45"),
                   QStringLiteral("--palavra"),
                   QStringLiteral("orcamento"),
                   QStringLiteral("--esperada"),
                   QString::number(id)};
  // Screenshots of every page at a phone's and a desktop's width, when asked for.
  if (qEnvironmentVariableIsSet("TAVEX_WEB_FOTOS"))
    args << QStringLiteral("--fotos") << qEnvironmentVariable("TAVEX_WEB_FOTOS");
  navegador.start(QStringLiteral("/usr/bin/python3"), args);
  ASSERT_TRUE(navegador.waitForStarted());
  // 240000 ms is the 4-minute limit given in the message.
  ASSERT_TRUE(navegador.waitForFinished(240000)) << "the browser test did not end in 4 minutes";
  const QString saida = QString::fromUtf8(navegador.readAll());
  EXPECT_EQ(navegador.exitStatus(), QProcess::NormalExit);
  // The script's merged output is printed when its exit code is not zero.
  EXPECT_EQ(navegador.exitCode(), 0) << saida.toStdString();
  // The browser's requests must also leave the server's own failure count at zero.
  EXPECT_EQ(servidor->falhas(), 0);
}

}  // namespace
}  // namespace tavex::web::test
