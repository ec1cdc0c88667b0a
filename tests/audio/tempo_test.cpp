#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include <QProcess>
#include <QTemporaryDir>

#include "audio/platform/pcmin.h"
#include "audio/platform/tempo.h"
#include "audiotesthelpers.h"
#include "vozanalise.h"

namespace tavex::audio::test {
namespace {

constexpr int kTaxa = 44100;

// `segundos` of a steady tone from the generator, as the decoder would deliver it.
std::vector<char> tom(double hz, double segundos, int canais = 1) {
  TPcmIn pcm;
  pcm.setFormat({kTaxa, canais, SampleType::Int16});
  pcm.setFrequency(hz);
  pcm.setTotalFrames(qint64(segundos * kTaxa));
  pcm.acquire();
  pcm.beginRun();
  std::vector<char> dados(size_t(pcm.TotalSamples()) * 2 * size_t(canais));
  qint64 lidos = 0;
  while (lidos < pcm.TotalSamples())
    lidos += pcm.readFrames(dados.data() + lidos * 2 * canais, 4096);
  pcm.endRun();
  pcm.release();
  return dados;
}

Decoded comoDecodificado(const std::vector<char>& bytes, int canais = 1) {
  Decoded d;
  d.format = {kTaxa, canais, SampleType::Int16};
  d.samples.resize(bytes.size() / 2);
  std::memcpy(d.samples.data(), bytes.data(), d.samples.size() * 2);
  return d;
}

TEST(Tempo, SpeedsAreBroughtIntoTheRangeAndOntoASteps) {
  const struct {
    double pedida, usada;
  } casos[] = {{1.0, 1.0},  {0.5, 0.5},  {2.0, 2.0}, {0.3, 0.5},     {2.5, 2.0},
               {1.26, 1.3}, {0.74, 0.7}, {NAN, 1.0}, {INFINITY, 1.0}};
  for (const auto& c : casos)
    EXPECT_NEAR(TTempo::ajusta(c.pedida), c.usada, 1e-9) << c.pedida;
}

// The filter time-scales without moving the pitch: a 440 Hz tone comes out 440 Hz, and as long
// as the input divided by the speed.
TEST(Tempo, EverySpeedKeepsThePitchAndScalesTheLength) {
  const std::vector<char> entrada = tom(440, 4.0);
  const qint64 quadros = qint64(entrada.size()) / 2;
  for (int passo = 5; passo <= 20; ++passo) {
    const double v = passo / 10.0;
    SCOPED_TRACE(v);
    TTempo tempo;
    tempo.reinicia({kTaxa, 1, SampleType::Int16}, v);
    std::vector<char> saida;
    // In the pieces playback hands it.
    for (qint64 i = 0; i < quadros; i += 2048)
      tempo.processa(entrada.data() + i * 2, std::min<qint64>(2048, quadros - i), saida);
    tempo.termina(saida);
    const Decoded d = comoDecodificado(saida);
    EXPECT_NEAR(double(d.frames()), quadros / v, kTaxa * 0.03);
    // The middle, away from the filter's run-in and run-out.
    EXPECT_NEAR(frequency(d, d.frames() / 4, d.frames() / 2), 440.0, 4.0);
    EXPECT_NEAR(rms(d, d.frames() / 4, d.frames() / 2), 0.5 / std::sqrt(2.0), 0.05);
  }
}

// Speech (espeak-ng's, as the clerk hears a council session) slowed down and sped up: the voice
// keeps its pitch, the length follows the speed, and the harmonics stay about as clean as they
// were (a filter that smeared them or broke at the player's chunk edges would lose them).
TEST(Tempo, SpeechKeepsItsPitchAtTheSpeedsClerksUse) {
  QTemporaryDir pasta;
  ASSERT_TRUE(pasta.isValid());
  const QString wav = pasta.filePath(QStringLiteral("fala.wav"));
  ASSERT_EQ(
      QProcess::execute(QStringLiteral("espeak-ng"),
                        {QStringLiteral("-v"), QStringLiteral("pt-br"), QStringLiteral("-w"), wav,
                         QStringLiteral("O vereador presidente abriu os trabalhos e leu o "
                                        "projeto de lei número doze.")}),
      0);
  const Decoded fala = decodeAll(wav);
  const MedidaVoz original = medeVoz(fala);
  ASSERT_GT(original.quadrosVozeados, 100) << "espeak-ng spoke";
  for (const double v : {0.7, 1.5}) {
    SCOPED_TRACE(v);
    const MedidaVoz m = medeVoz(naVelocidade(fala, v));
    EXPECT_NEAR(m.segundos, original.segundos / v, 0.02 * original.segundos / v);
    EXPECT_NEAR(m.f0Mediana, original.f0Mediana, 0.03 * original.f0Mediana);
    EXPECT_GT(m.hnrDb, original.hnrDb - 3.0);
  }
}

TEST(Tempo, AResetDropsWhatTheFilterHeld) {
  const std::vector<char> entrada = tom(440, 1.0, 2);
  TTempo tempo;
  tempo.reinicia({kTaxa, 2, SampleType::Int16}, 1.5);
  std::vector<char> saida;
  tempo.processa(entrada.data(), qint64(entrada.size()) / 4, saida);
  tempo.reinicia({kTaxa, 2, SampleType::Int16}, 2.0);
  saida.clear();
  tempo.termina(saida);
  EXPECT_TRUE(saida.empty()) << "a fresh filter holds nothing of the old place";
  EXPECT_DOUBLE_EQ(tempo.velocidade(), 2.0);
}

}  // namespace
}  // namespace tavex::audio::test
