// The recordings as the site serves them: ranges, validators, WMA converted once, and a record
// made private while its audio is being fetched.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QThread>

#include "audio/audiotesthelpers.h"
#include "support/tempfolder.h"
#include "web/audioweb.h"
#include "webfixture.h"

namespace tavex::web::test {
namespace {

using tavex::test::readBytes;

class WebAudioTest : public WebTest {
 protected:
  // A fatal failure in the base setup returns before any file or row is made; inicia is only
  // called once the recording file and its public record both exist.
  void SetUp() override {
    WebTest::SetUp();
    if (HasFatalFailure())
      return;
    // Bytes of every value, so any range read from the wrong place shows.
    for (int i = 0; i < 300000; ++i)
      conteudo.append(static_cast<char>((i * 7 + i / 251) & 0xFF));
    QFile f(ouvir + QStringLiteral("/7.mp3"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(conteudo);
    f.close();
    // The key returned for the record is the one the audio target is built from.
    id = ata("007/2026", "2026-05-05", "Ordinária", "Com gravação", true, "7.mp3", 60);
    alvo = "/ata/" + QByteArray::number(id) + "/audio";
    inicia();
  }
  QByteArray conteudo;
  qint64 id = 0;
  QByteArray alvo;
};

TEST_F(WebAudioTest, RangesAreServedToTheByte) {
  const RespostaHttp inteiro = get(alvo);
  ASSERT_EQ(inteiro.status, 200);
  EXPECT_EQ(inteiro.corpo, conteudo);
  EXPECT_EQ(inteiro.cabecalho("Content-Length"), QByteArray::number(conteudo.size()));
  EXPECT_EQ(inteiro.cabecalho("Content-Type"), "audio/mpeg");
  EXPECT_EQ(inteiro.cabecalho("Accept-Ranges"), "bytes");
  EXPECT_FALSE(inteiro.cabecalho("ETag").isEmpty());
  EXPECT_TRUE(inteiro.cabecalho("Last-Modified").endsWith(" GMT"));

  // n is 300000, so the last valid byte index is 299999.
  const qint64 n = conteudo.size();
  const struct {
    QByteArray range;
    int status;
    qint64 inicio, fim;  // inclusive; status 200 and 416 ignore them
  } casos[] = {
      {"bytes=0-99", 206, 0, 99},
      {"bytes=1000-1000", 206, 1000, 1000},
      {"bytes=299990-", 206, 299990, n - 1},
      {"bytes=-10", 206, n - 10, n - 1},
      {"bytes=299990-400000", 206, 299990, n - 1},  // an end past the file stops at its end
      {"bytes=-400000", 206, 0, n - 1},
      {"bytes=300000-", 416, 0, 0},  // starts past the end
      {"bytes=999999999-1000000000", 416, 0, 0},
      {"bytes=-0", 416, 0, 0},
      {"bytes=5-1", 200, 0, 0},        // malformed: ignored, the whole file
      {"bytes=0-9,20-29", 200, 0, 0},  // several ranges: the whole file
      {"items=0-9", 200, 0, 0},
      {"bytes=abc", 200, 0, 0},
  };
  for (const auto& c : casos) {
    // Each failure is reported with the Range value that caused it.
    SCOPED_TRACE(c.range.constData());
    const RespostaHttp r = get(alvo, {"Range: " + c.range});
    // A wrong status stops the test, since the later checks assume the expected branch.
    ASSERT_EQ(r.status, c.status);
    if (c.status == 206) {
      // The length is inclusive at both ends: "bytes=1000-1000" yields exactly one byte.
      EXPECT_EQ(r.corpo, conteudo.mid(c.inicio, c.fim - c.inicio + 1));
      EXPECT_EQ(r.cabecalho("Content-Range"), "bytes " + QByteArray::number(c.inicio) + '-' +
                                                  QByteArray::number(c.fim) + '/' +
                                                  QByteArray::number(n));
      EXPECT_EQ(r.cabecalho("Content-Length"), QByteArray::number(c.fim - c.inicio + 1));
    } else if (c.status == 416) {
      EXPECT_EQ(r.cabecalho("Content-Range"), "bytes */" + QByteArray::number(n));
    } else {
      EXPECT_EQ(r.corpo, conteudo);
    }
  }
}

TEST_F(WebAudioTest, ValidatorsAnswerNotModifiedAndARangeOfAnotherVersionGetsTheWholeFile) {
  const RespostaHttp primeira = get(alvo);
  const QByteArray etag = primeira.cabecalho("ETag");
  ASSERT_FALSE(etag.isEmpty());
  EXPECT_EQ(get(alvo).cabecalho("ETag"), etag) << "the same file keeps its tag";

  const RespostaHttp igual = get(alvo, {"If-None-Match: " + etag});
  EXPECT_EQ(igual.status, 304);
  EXPECT_TRUE(igual.corpo.isEmpty());
  // A list of tags matches when any one of them equals the current tag.
  EXPECT_EQ(get(alvo, {"If-None-Match: \"outra\", " + etag}).status, 304);
  EXPECT_EQ(get(alvo, {"If-None-Match: \"outra\""}).status, 200);
  EXPECT_EQ(get(alvo, {"If-Modified-Since: " + primeira.cabecalho("Last-Modified")}).status, 304);
  EXPECT_EQ(get(alvo, {"If-Modified-Since: Mon, 01 Jan 2001 00:00:00 GMT"}).status, 200);
  // A matching If-Range lets the range be honoured; a tag that differs makes the server ignore the
  // range and send the whole file with 200.
  EXPECT_EQ(get(alvo, {"Range: bytes=0-9", "If-Range: " + etag}).status, 206);
  EXPECT_EQ(get(alvo, {"Range: bytes=0-9", "If-Range: \"antiga\""}).status, 200);

  // The recording replaced: another tag, and the old one no longer matches.
  QThread::msleep(20);
  QFile f(ouvir + QStringLiteral("/7.mp3"));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("outra gravação");
  f.close();
  const RespostaHttp nova = get(alvo, {"If-None-Match: " + etag});
  EXPECT_EQ(nova.status, 200);
  EXPECT_NE(nova.cabecalho("ETag"), etag);
  EXPECT_EQ(nova.corpo, QByteArray("outra gravação"));

  // HEAD: the headers of the whole file, no body.
  const RespostaHttp cabeca = pede(porta, alvo, {}, "HEAD");
  EXPECT_EQ(cabeca.status, 200);
  EXPECT_EQ(cabeca.cabecalho("Content-Length"), QByteArray::number(nova.corpo.size()));
  EXPECT_TRUE(cabeca.corpo.isEmpty());
}

TEST_F(WebAudioTest, ARecordMadePrivateWhileItsAudioIsFetchedStopsThere) {
  // A recording long enough to be sent in pieces, and more than the sockets' buffers hold.
  QByteArray grande;
  // 24 MiB of data, far beyond the 32 KiB receive window that envia sets when a callback is given,
  // so the server is still sending when the record changes.
  for (int i = 0; i < 24 * 1024 * 1024; ++i)
    grande.append(static_cast<char>(i & 0xFF));
  QFile f(ouvir + QStringLiteral("/8.mp3"));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(grande);
  f.close();
  const qint64 oito = ata("008/2026", "2026-05-06", "Solene", "", true, "8.mp3", 60);
  const QByteArray alvo8 = "/ata/" + QByteArray::number(oito) + "/audio";

  bool tornada = false;
  const RespostaHttp r =
      envia(porta, "GET " + alvo8 + " HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n", 20000,
            [&](qint64 lidos) {
              // The visitor reads slowly; after the first bytes the clerk unticks the record.
              if (!tornada && lidos > 0) {
                // The update runs on the first read that carries body bytes; the 5 ms sleep on
                // each read keeps the rest of the transfer slow.
                query(QStringLiteral("update ata set PUBLICA = 'N' where ATA_ID = %1").arg(oito));
                tornada = true;
              }
              QThread::msleep(5);
            });
  // The flag shows that at least one body byte arrived before the record was made private.
  ASSERT_TRUE(tornada);
  EXPECT_EQ(r.status, 200);
  // The headers were already sent for the whole file, so the declared length stays full while the
  // body falls short.
  EXPECT_EQ(r.cabecalho("Content-Length"), QByteArray::number(grande.size()));
  EXPECT_LT(r.corpo.size(), grande.size()) << "the rest of the recording was not sent";
  // Later requests, plain or ranged, find nothing because the record is no longer public.
  EXPECT_EQ(get(alvo8).status, 404);
  EXPECT_EQ(get(alvo8, {"Range: bytes=0-99"}).status, 404);
}

TEST_F(WebAudioTest, AWmaRecordingIsConvertedOnceAndServedAsMp3) {
  // A 3-second tone is written under a WMA name, with the record's stored duration given as 3.
  audio::test::writeTone(ouvir + QStringLiteral("/9.WMA"), 3.0);
  const qint64 nove = ata("009/2026", "2026-05-07", "Solene", "", true, "9.WMA", 3);
  const QByteArray alvo9 = "/ata/" + QByteArray::number(nove) + "/audio";

  const RespostaHttp r = get(alvo9);
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.cabecalho("Content-Type"), "audio/mpeg");
  const QString cache = folder.file(QStringLiteral("cache"));
  QStringList feitas = QDir(cache).entryList({QStringLiteral("*.mp3")}, QDir::Files);
  // Exactly one converted file is expected in the cache folder, and the served body must equal it
  // byte for byte.
  ASSERT_EQ(feitas.size(), 1);
  const QString mp3 = cache + QLatin1Char('/') + feitas[0];
  EXPECT_EQ(r.corpo, readBytes(mp3));
  const audio::test::Decoded d = audio::test::decodeAll(mp3);
  // The decoded length of the conversion must be within 0.1 s of the tone's 3 seconds.
  EXPECT_NEAR(d.frames() / double(d.format.sampleRate), 3.0, 0.1);

  // Served from the cache afterwards, ranges included; nothing converted again.
  const QDateTime feita = QFileInfo(mp3).lastModified();
  QThread::msleep(20);
  const RespostaHttp faixa = get(alvo9, {"Range: bytes=10-19"});
  EXPECT_EQ(faixa.status, 206);
  EXPECT_EQ(faixa.corpo, readBytes(mp3).mid(10, 10));
  EXPECT_EQ(QFileInfo(mp3).lastModified(), feita);
  // The ".*" pattern with hidden files included checks that no dot-named leftover remains in the
  // cache.
  EXPECT_TRUE(QDir(cache).entryList({QStringLiteral(".*")}, QDir::Files | QDir::Hidden).isEmpty())
      << "no temporary file left";

  // A new recording of the record: converted anew, the old conversion removed.
  QThread::msleep(20);
  // A 2-second tone replaces the source, so the record's audio now differs from the cached
  // conversion.
  audio::test::writeTone(ouvir + QStringLiteral("/9.WMA"), 2.0);
  EXPECT_EQ(get(alvo9).status, 200);
  feitas = QDir(cache).entryList({QStringLiteral("*.mp3")}, QDir::Files);
  ASSERT_EQ(feitas.size(), 1);
  // Still one converted file, under a different name from the earlier one.
  EXPECT_NE(cache + QLatin1Char('/') + feitas[0], mp3);
}

TEST_F(WebAudioTest, ARecordWhoseFileNameLeavesTheFolderServesNothing) {
  // A hand-edited or restored row naming a path: never followed.
  QFile segredo(folder.file(QStringLiteral("segredo.mp3")));
  ASSERT_TRUE(segredo.open(QIODevice::WriteOnly));
  segredo.write("segredo");
  segredo.close();
  // A relative parent path, an absolute path, a backslash form and a bare ".." are each stored as
  // the file name; every one must give 404 with no trace of the file's text.
  for (const QString& nome : {QStringLiteral("../segredo.mp3"), folder.file("segredo.mp3"),
                              QStringLiteral("..\\segredo.mp3"), QStringLiteral("..")}) {
    SCOPED_TRACE(nome.toStdString());
    const qint64 x = ata("x", "2026-01-01", "Solene", "", true, nome, 1);
    const RespostaHttp r = get("/ata/" + QByteArray::number(x) + "/audio");
    EXPECT_EQ(r.status, 404);
    EXPECT_FALSE(r.corpo.contains("segredo"));
  }
  // A record without a file, or of a format the site does not serve, has no audio either.
  EXPECT_EQ(get("/ata/" + QByteArray::number(ata("y", "2026-01-01", "Solene", "", true)) + "/audio")
                .status,
            404);
  QFile texto(ouvir + QStringLiteral("/z.txt"));
  ASSERT_TRUE(texto.open(QIODevice::WriteOnly));
  texto.write("texto");
  texto.close();
  // The .txt file exists in the folder, yet its format gives 404.
  EXPECT_EQ(get("/ata/" + QByteArray::number(ata("z", "2026-01-01", "Solene", "", true, "z.txt")) +
                "/audio")
                .status,
            404);
}

TEST(FaixaHttp, ParsesTheRangeFormsAgainstTheSize) {
  // With a size of 1, byte 0 is the only valid range.
  EXPECT_EQ(leFaixa("bytes=0-0", 1).tipo, Faixa::Tipo::Parcial);
  // Against a size of 0 no range can be satisfied, in either the open-ended or the suffix form.
  EXPECT_EQ(leFaixa("bytes=0-", 0).tipo, Faixa::Tipo::Impossivel);
  EXPECT_EQ(leFaixa("bytes=-5", 0).tipo, Faixa::Tipo::Impossivel);
  // A 20-digit start is too large to hold as a number and falls back to the whole file rather than
  // to 416.
  EXPECT_EQ(leFaixa("bytes=99999999999999999999-", 10).tipo, Faixa::Tipo::Inteiro)
      << "a number too long for the file system is not a range";
  // An empty header also means the whole file.
  EXPECT_EQ(leFaixa("", 10).tipo, Faixa::Tipo::Inteiro);
}

}  // namespace
}  // namespace tavex::web::test
