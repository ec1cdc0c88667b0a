/*
 * Tests the waveform envelope (a low and a high sample per bucket of frames) built from an audio
 * file, and the cache that keeps it. A WAV of known stretches is generated and also encoded to
 * MP3, and calculaEnvoltoria must find each stretch's peaks and silence in both. The
 * CacheEnvoltoria fixture checks that envoltoriaDoArquivo writes a hidden cache beside the
 * recording and reuses it only while the recording is unchanged. When the folder is not writable,
 * the cache goes under XDG_CACHE_HOME instead. Undecodable files report why, and cancelled builds
 * report nothing; neither leaves a cache.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>
#include <cmath>
#include <thread>

#include "audio/envoltoria.h"
#include "audio/platform/audiofilein.h"
#include "audio/platform/mp3out.h"
#include "audiotesthelpers.h"
#include "support/tempfolder.h"

using namespace tavex::audio;

namespace {

// Sample rate of the generated WAV and the rate every envelope here must report; three seconds is
// 132300 frames.
constexpr int kTaxa = 44100;

// A 16-bit stereo WAV of three seconds: 440 Hz at half scale in the right channel only, a
// second of silence, then 440 Hz at a quarter of full scale in both channels.
QString escreveTrechos(const QString& path) {
  // 132300 frames at 4 bytes each (two 16-bit channels) gives 529200 bytes, zero-filled so every
  // sample not set below stays silent.
  const qint64 quadros = 3 * kTaxa;
  QByteArray pcm(int(quadros * 4), '\0');
  // Samples are interleaved: s[2*i] is the left channel and s[2*i+1] the right.
  auto* s = reinterpret_cast<qint16*>(pcm.data());
  for (qint64 i = 0; i < quadros; ++i) {
    const double onda = std::sin(2 * M_PI * 440 * double(i) / kTaxa);
    if (i < kTaxa) {
      // Only the right channel is set in the first second, so the envelope can only reach 0.5 here
      // if it looks past the first channel.
      s[2 * i + 1] = qToLittleEndian(qint16(std::lround(0.5 * 32767 * onda)));
    } else if (i >= 2 * kTaxa) {
      s[2 * i] = s[2 * i + 1] = qToLittleEndian(qint16(std::lround(0.25 * 32767 * onda)));
    }
  }
  // Canonical RIFF layout: the size field counts everything after itself, which is 36 header bytes
  // plus the data, so 36 + 529200 = 529236.
  QByteArray wav("RIFF");
  auto u32 = [&](quint32 v) {
    v = qToLittleEndian(v);
    wav.append(reinterpret_cast<const char*>(&v), 4);
  };
  auto u16 = [&](quint16 v) {
    v = qToLittleEndian(v);
    wav.append(reinterpret_cast<const char*>(&v), 2);
  };
  u32(quint32(36 + pcm.size()));
  wav.append("WAVEfmt ");
  // fmt chunk: 16 bytes, PCM (1), 2 channels, 44100 Hz, 176400 bytes per second (44100 * 4),
  // 4-byte frames, 16 bits.
  u32(16);
  u16(1);
  u16(2);
  u32(kTaxa);
  u32(kTaxa * 4);
  u16(4);
  u16(16);
  wav.append("data");
  u32(quint32(pcm.size()));
  wav.append(pcm);
  QFile f(path);
  // A failed write is a non-fatal failure, so the path is still returned and the later checks show
  // what followed.
  if (!f.open(QIODevice::WriteOnly) || f.write(wav) != wav.size())
    ADD_FAILURE() << "cannot write " << path.toStdString();
  return path;
}

// The same sound through the program's own MP3 encoder.
QString codificaMp3(const QString& wav, const QString& mp3) {
  // WAV reader feeding the MP3 encoder; test::runToEnd drives the encode to its end before the
  // path is returned.
  TWaveIn in;
  in.setFileName(wav);
  TMP3Out out;
  out.setInput(&in);
  out.setFileName(mp3);
  test::runToEnd(out);
  return mp3;
}

// Full scale is 32767, so 16384 maps to about 0.50002 and 8192 to about 0.25.
double escala(int16_t v) {
  return v / 32767.0;
}

TEST(Envoltoria, AKnownSignalHasItsPeaksAndItsSilence) {
  tavex::test::TempFolder pasta;
  const QString wav = escreveTrechos(pasta.file(QStringLiteral("trechos.wav")));
  const QString mp3 = codificaMp3(wav, pasta.file(QStringLiteral("trechos.mp3")));
  // WAV must match almost exactly and keep its length. MP3 gets 0.03 of full scale on peaks and
  // 1152 frames (one MPEG-1 Layer III frame) of length slack.
  const struct {
    QString path;
    double tolerancia;  // of full scale, on each peak
    qint64 quadrosFolga;
  } casos[] = {{wav, 0.002, 0}, {mp3, 0.03, 1152}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.path.toStdString());
    // Starts at -1, so seeing 1000 afterwards proves calculaEnvoltoria wrote the final progress
    // itself.
    std::atomic_int progresso{-1};
    const ResultadoEnvoltoria r = calculaEnvoltoria(c.path, nullptr, &progresso);
    ASSERT_TRUE(r.envoltoria) << r.erro.toStdString();
    EXPECT_EQ(progresso, 1000);
    const Envoltoria& e = *r.envoltoria;
    EXPECT_EQ(e.taxa, kTaxa);
    EXPECT_NEAR(double(e.quadros), 3.0 * kTaxa, double(c.quadrosFolga));
    EXPECT_LE(e.baldes(), kBaldesEnvoltoria + 1);
    EXPECT_GE(e.baldes(), kBaldesEnvoltoria / 2) << "fine enough for any screen";
    // Ceiling division: for example, 132300 frames at 100 per bucket gives (132300 + 99) / 100 =
    // 1323 buckets, the last one partial.
    EXPECT_EQ(e.baldes(), (e.quadros + e.quadrosPorBalde - 1) / e.quadrosPorBalde);
    // Converts seconds to frames before asking for the range's lowest and highest sample; 0.1 s to
    // 0.9 s becomes frames 4410 to 39690.
    auto faixa = [&](double de, double ate) {
      return e.faixa(qint64(de * kTaxa), qint64(ate * kTaxa));
    };
    const struct {
      double de, ate, pico;
    } trechos[] = {{0.1, 0.9, 0.5}, {1.2, 1.8, 0.0}, {2.1, 2.9, 0.25}};
    for (const auto& t : trechos) {
      SCOPED_TRACE(t.de);
      const auto [lo, hi] = faixa(t.de, t.ate);
      // The extra 0.002 lets the discrete sine samples fall just short of the nominal peak.
      EXPECT_NEAR(escala(hi), t.pico, c.tolerancia + 0.002);
      EXPECT_NEAR(escala(lo), -t.pico, c.tolerancia + 0.002);
    }
    // A tenth of a second at a time: every stretch of the tone reaches its peak, none of the
    // silence rises above the noise.
    for (double t = 0.1; t < 2.9; t += 0.1) {
      SCOPED_TRACE(t);
      const auto [lo, hi] = faixa(t, t + 0.1);
      // Windows from about 0.85 to 1.1 and 1.8 to 2.05 are checked by neither branch, since their
      // buckets may straddle a boundary; t accumulates floating error, so the bounds leave margin.
      if (t > 1.1 && t < 1.8) {
        EXPECT_LT(escala(hi) - escala(lo), 0.01);
      } else if (t < 0.85 || t > 2.05) {
        // The first second must top 0.45 (of 0.5) and the last 0.22 (of 0.25).
        EXPECT_GT(escala(hi), t < 1 ? 0.45 : 0.22);
      }
    }
  }
}

// A copy of the recording in a folder of its own, with its cache.
class CacheEnvoltoria : public ::testing::Test {
 protected:
  // Each test starts with a fresh two-second recording and the path its cache should take.
  void SetUp() override {
    gravacao = pasta.file(QStringLiteral("gravacao.mp3"));
    test::writeTone(gravacao, 2);
    cache = arquivoCacheEnvoltoria(gravacao);
  }
  QDateTime modificado(const QString& path) { return QFileInfo(path).lastModified(); }

  tavex::test::TempFolder pasta;
  QString gravacao;
  QString cache;
};

TEST_F(CacheEnvoltoria, IsHiddenBesideTheRecordingAndReusedWhileItMatches) {
  // The cache is hidden: a dot, the recording's full name, then ".onda", in the same folder.
  EXPECT_EQ(cache, pasta.file(QStringLiteral(".gravacao.mp3.onda")));
  const ResultadoEnvoltoria primeiro = envoltoriaDoArquivo(gravacao);
  ASSERT_TRUE(primeiro.envoltoria) << primeiro.erro.toStdString();
  // The first call decodes and writes the cache, so it is not from the cache.
  EXPECT_FALSE(primeiro.doCache);
  ASSERT_TRUE(QFileInfo::exists(cache));
  EXPECT_LT(QFileInfo(cache).size(), 100 * 1024) << "a small file";
  // No temporary file left beside it.
  EXPECT_EQ(QDir(pasta.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot),
            (QStringList{QStringLiteral(".gravacao.mp3.onda"), QStringLiteral("gravacao.mp3")}));

  // Aged, so that a rewrite would show in its time.
  QFile arquivo(cache);
  ASSERT_TRUE(arquivo.open(QIODevice::ReadWrite));
  // Back-dated an hour: a rewrite on the next call would reset the time and fail the check at 163.
  const QDateTime antigo = QDateTime::currentDateTime().addSecs(-3600);
  ASSERT_TRUE(arquivo.setFileTime(antigo, QFileDevice::FileModificationTime));
  arquivo.close();
  const ResultadoEnvoltoria segundo = envoltoriaDoArquivo(gravacao);
  ASSERT_TRUE(segundo.envoltoria);
  EXPECT_TRUE(segundo.doCache);
  EXPECT_EQ(modificado(cache), antigo) << "not written again";
  const Envoltoria& a = *primeiro.envoltoria;
  const Envoltoria& b = *segundo.envoltoria;
  EXPECT_EQ(a.taxa, b.taxa);
  EXPECT_EQ(a.quadros, b.quadros);
  EXPECT_EQ(a.quadrosPorBalde, b.quadrosPorBalde);
  EXPECT_EQ(a.minimos, b.minimos);
  EXPECT_EQ(a.maximos, b.maximos);
}

TEST_F(CacheEnvoltoria, IsRebuiltWhenTheRecordingChanges) {
  ASSERT_TRUE(envoltoriaDoArquivo(gravacao).envoltoria);
  // This second call comes from the cache; it records the frame count of the two-second recording.
  const qint64 doisSegundos = envoltoriaDoArquivo(gravacao).envoltoria->quadros;
  const struct {
    const char* mudanca;
    double segundos;  // the new recording's length; 0 keeps the file and moves its time
  } casos[] = {{"a longer recording", 3}, {"the same bytes, another time", 0}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.mudanca);
    if (c.segundos > 0) {
      test::writeTone(gravacao, c.segundos);
    } else {
      QFile arquivo(gravacao);
      ASSERT_TRUE(arquivo.open(QIODevice::ReadWrite));
      // Moves the time ten seconds back through the opened file, leaving its bytes alone.
      ASSERT_TRUE(arquivo.setFileTime(modificado(gravacao).addSecs(-10),
                                      QFileDevice::FileModificationTime));
    }
    const ResultadoEnvoltoria r = envoltoriaDoArquivo(gravacao);
    ASSERT_TRUE(r.envoltoria);
    EXPECT_FALSE(r.doCache);
    if (c.segundos > 0) {
      // Three seconds within one MP3 frame, as the encoder may pad.
      EXPECT_NEAR(double(r.envoltoria->quadros), c.segundos * kTaxa, 1152.0);
      EXPECT_GT(r.envoltoria->quadros, doisSegundos);
    }
    // Right after a rebuild the next call must find the new cache valid.
    EXPECT_TRUE(envoltoriaDoArquivo(gravacao).doCache) << "the new cache is used";
  }
}

TEST_F(CacheEnvoltoria, ACorruptOrTruncatedCacheIsRebuilt) {
  const ResultadoEnvoltoria bom = envoltoriaDoArquivo(gravacao);
  ASSERT_TRUE(bom.envoltoria);
  QFile arquivo(cache);
  ASSERT_TRUE(arquivo.open(QIODevice::ReadOnly));
  const QByteArray inteiro = arquivo.readAll();
  arquivo.close();
  QByteArray trocado = inteiro;
  // XOR with 0x40 flips a single bit in the middle byte.
  trocado[trocado.size() / 2] = char(trocado[trocado.size() / 2] ^ 0x40);
  QByteArray outraAssinatura = inteiro;
  outraAssinatura[0] = 'X';
  const struct {
    const char* dano;
    QByteArray conteudo;
  } casos[] = {{"truncated", inteiro.left(inteiro.size() / 2)},
               {"cut in the header", inteiro.left(20)},
               {"empty", QByteArray()},
               {"one bit changed", trocado},
               {"another signature", outraAssinatura},
               {"bytes added", inteiro + QByteArray(4, '\0')}};
  // Each damage is written over the cache in turn; every one must be refused by leCacheEnvoltoria,
  // rebuilt to the same maximos, then accepted.
  for (const auto& c : casos) {
    SCOPED_TRACE(c.dano);
    pasta.write(QFileInfo(cache).fileName(), c.conteudo);
    EXPECT_FALSE(leCacheEnvoltoria(gravacao));
    const ResultadoEnvoltoria r = envoltoriaDoArquivo(gravacao);
    ASSERT_TRUE(r.envoltoria);
    EXPECT_FALSE(r.doCache);
    EXPECT_EQ(r.envoltoria->maximos, bom.envoltoria->maximos);
    EXPECT_TRUE(envoltoriaDoArquivo(gravacao).doCache) << "written whole again";
  }
}

// A terminal's listening folder is often a read-only share: the cache then stays on the
// terminal, and is used while the recording matches it.
TEST_F(CacheEnvoltoria, AFolderThatTakesNoFileKeepsTheCacheOnThisMachine) {
  tavex::test::TempFolder local;
  // The previous value is kept so it can be restored at the end, and XDG_CACHE_HOME points at a
  // temporary folder so the machine's cache lands there.
  const QByteArray antes = qgetenv("XDG_CACHE_HOME");
  qputenv("XDG_CACHE_HOME", QFile::encodeName(local.path()));
  const QString naMaquina = arquivoCacheLocalEnvoltoria(gravacao);
  EXPECT_TRUE(naMaquina.startsWith(local.path() + QLatin1Char('/'))) << naMaquina.toStdString();
  // Root writes in any folder: there the cache's name taken by a folder stands for it.
  const bool raiz = ::geteuid() == 0;
  if (raiz)
    ASSERT_TRUE(QDir().mkdir(cache));
  else
    ASSERT_TRUE(
        QFile::setPermissions(pasta.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
  const ResultadoEnvoltoria primeiro = envoltoriaDoArquivo(gravacao);
  ASSERT_TRUE(primeiro.envoltoria) << primeiro.erro.toStdString();
  // Failing to write beside the recording is not an error when the machine's cache takes it.
  EXPECT_TRUE(primeiro.erro.isEmpty());
  EXPECT_FALSE(primeiro.doCache);
  // isFile rather than exists, since in the root case a directory sits at that path.
  EXPECT_FALSE(QFileInfo(cache).isFile());
  EXPECT_TRUE(QFileInfo(naMaquina).isFile());
  const ResultadoEnvoltoria segundo = envoltoriaDoArquivo(gravacao);
  ASSERT_TRUE(segundo.envoltoria);
  EXPECT_TRUE(segundo.doCache) << "not decoded again";
  EXPECT_EQ(segundo.envoltoria->maximos, primeiro.envoltoria->maximos);

  // Another recording of the same name elsewhere has a cache of its own.
  tavex::test::TempFolder outra;
  // The machine's cache name depends on more than the file name, as two folders with the same
  // recording name get different paths.
  EXPECT_NE(arquivoCacheLocalEnvoltoria(outra.file(QStringLiteral("gravacao.mp3"))), naMaquina);

  // A recording that changed is decoded anew, even with a cache on this machine.
  if (!raiz)
    QFile::setPermissions(pasta.path(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  test::writeTone(gravacao, 3);
  if (!raiz) {
    ASSERT_TRUE(
        QFile::setPermissions(pasta.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
  }
  const ResultadoEnvoltoria mudou = envoltoriaDoArquivo(gravacao);
  ASSERT_TRUE(mudou.envoltoria);
  EXPECT_FALSE(mudou.doCache);
  EXPECT_GT(mudou.envoltoria->quadros, primeiro.envoltoria->quadros);
  EXPECT_TRUE(envoltoriaDoArquivo(gravacao).doCache);

  // Restores write permission so the temporary folder can be removed, and puts XDG_CACHE_HOME
  // back, unsetting it if it was absent.
  if (!raiz)
    QFile::setPermissions(pasta.path(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  if (antes.isNull())
    qunsetenv("XDG_CACHE_HOME");
  else
    qputenv("XDG_CACHE_HOME", antes);
}

TEST(Envoltoria, AFileThatCannotBeDecodedSaysWhy) {
  tavex::test::TempFolder pasta;
  // A fixed, repeatable byte pattern: byte i is (i * 7919 + 13) mod 251, so byte 0 is 13 and byte
  // 1 is 151.
  QByteArray ruido(64 * 1024, '\0');
  for (int i = 0; i < ruido.size(); ++i)
    ruido[i] = char((i * 7919 + 13) % 251);
  const struct {
    const char* nome;
    QByteArray conteudo;
    QString erro;
  } casos[] = {
      {"texto.mp3", QByteArray("Ata da sessão ordinária\n").repeated(200),
       QStringLiteral("o arquivo não é um áudio que se possa ler")},
      {"ruido.mp3", ruido, QStringLiteral("o arquivo não é um áudio que se possa ler")},
      {"vazio.mp3", QByteArray(), QStringLiteral("o arquivo não é um áudio que se possa ler")},
      {"ausente.mp3", QByteArray(), QStringLiteral("o arquivo não existe")},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    const QString path = pasta.file(QString::fromLatin1(c.nome));
    // The missing case is never written, so the path does not exist.
    if (QByteArray(c.nome) != "ausente.mp3")
      pasta.write(QString::fromLatin1(c.nome), c.conteudo);
    const ResultadoEnvoltoria r = envoltoriaDoArquivo(path);
    EXPECT_FALSE(r.envoltoria);
    EXPECT_EQ(r.erro, c.erro);
    // A failed decode must not leave a cache behind.
    EXPECT_FALSE(QFileInfo::exists(arquivoCacheEnvoltoria(path))) << "nothing cached";
  }
}

TEST(Envoltoria, ACancelledBuildStopsAndTellsNothing) {
  tavex::test::TempFolder pasta;
  const QString gravacao = test::writeTone(pasta.file(QStringLiteral("longa.mp3")), 30);
  // The flag is already set before the call, so the build is cancelled from its start.
  std::atomic_bool cancelar{true};
  const ResultadoEnvoltoria r = envoltoriaDoArquivo(gravacao, &cancelar);
  EXPECT_TRUE(r.cancelado);
  EXPECT_FALSE(r.envoltoria);
  EXPECT_FALSE(QFileInfo::exists(arquivoCacheEnvoltoria(gravacao)));

  // The thread's owner going away mid-way ends it at once, without its signal.
  bool avisou = false;
  {
    // The thread is destroyed at the end of this block, right after starting: pronta must never
    // fire and no cache may be written.
    TEnvoltoriaThread thread(gravacao);
    QObject::connect(&thread, &TEnvoltoriaThread::pronta, [&] { avisou = true; });
    thread.start();
  }
  EXPECT_FALSE(avisou);
  EXPECT_FALSE(QFileInfo::exists(arquivoCacheEnvoltoria(gravacao)));
}

}  // namespace
