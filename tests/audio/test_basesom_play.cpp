/*
 * Plays real audio through the base window on a private PulseAudio server. Each test first writes
 * a 10-second generated WAV, measures it through the window so TotalTime is 10, and plays it with
 * the window's player output. The tests check three things: a pending seek is held until playback
 * runs and is then applied, updateControlesProgressoSom turns whole elapsed seconds into
 * progress-bar or track-bar positions, and the timer stops itself at the end of the file. The
 * waits use real time, so positions are checked against ranges, not exact values.
 */
#include <gtest/gtest.h>

#include <QProgressBar>
#include <QSlider>
#include <QTimer>

#include "audio/basesom.h"
#include "audio/platform/audiofilein.h"
#include "audio/platform/dxaudioout.h"
#include "audio/platform/pcmin.h"
#include "audio/platform/waveout.h"
#include "audiotesthelpers.h"
#include "core/cliente.h"
#include "support/scripteddialogs.h"
#include "support/tempfolder.h"

namespace tavex::test {
namespace {

using audio::test::settle;
using audio::test::waitFor;

// Exposes FSeekPendente, the second a seek is waiting to jump to (0 when none is pending).
class Janela : public TfrmBaseSom {
 public:
  using TfrmBaseSom::FSeekPendente;
};

// Playback through the base on the private PulseAudio server that scripts/test starts.
class BaseSomPlayTest : public ::testing::Test {
 protected:
  // A failure here ends the test before any playback is attempted.
  void SetUp() override {
    if (!audio::test::pulseAvailable())
      FAIL() << "PULSE_SERVER is not set: run through scripts/test";
    janela.setPastaSom(dir.path() + QLatin1Char('/'));
    // Generator of 10 × 44100 frames, written to dez.wav in the temporary folder.
    audio::TPcmIn pcm;
    pcm.setTotalFrames(10 * 44100);
    audio::TWaveOut out;
    out.setInput(&pcm);
    out.setFileName(dir.file(QStringLiteral("dez.wav")));
    audio::test::runToEnd(out);
    // Selects the WAV pair and measures it, giving TotalTime 10 (asserted by the first test).
    janela.verificaArquivoSom(QStringLiteral("dez.wav"), true);
    // The decoder is then given the written file's own path.
    janela.audioFileIn->setFileName(out.FileName());
  }
  // Clears the global folder setting, so the next test does not inherit this test's deleted
  // folder.
  void TearDown() override { FPastaSom.clear(); }

  // Output position in seconds at the file's 44100 Hz.
  double segundos() const { return janela.audioOut->PositionFrames() / 44100.0; }

  TempFolder dir;
  ScriptedDialogs dialogs;
  Janela janela;
};

TEST_F(BaseSomPlayTest, PendingSeekWaitsForPlaybackAndLandsOnItsFrame) {
  ASSERT_EQ(janela.TotalTime, 10);
  janela.FSeekPendente = 4;
  // Nothing plays yet, so the update leaves the seek pending.
  janela.updateControlesProgressoSom();
  EXPECT_EQ(janela.FSeekPendente, 4) << "kept while nothing plays";

  janela.audioOut->Run();
  janela.updateControlesProgressoSom();
  // The first update once the output runs applies the seek and clears it.
  EXPECT_EQ(janela.FSeekPendente, 0) << "consumed by the first update after Run";
  ASSERT_TRUE(waitFor([&] { return janela.audioFileIn->positionFrames() >= 4 * 44100; }, 30000));
  const qint64 chegada = janela.audioOut->PositionFrames();
  EXPECT_GE(chegada, 4 * 44100) << "the position starts at the seek's frame";
  // The output can never be ahead of what the decoder has produced.
  EXPECT_LE(chegada, janela.audioFileIn->positionFrames()) << "never past what was decoded";
  settle(300);
  janela.updateControlesProgressoSom();
  EXPECT_GE(segundos(), 4.0);
  EXPECT_EQ(janela.FSeekPendente, 0);
  janela.audioOut->Stop(false);
}

TEST_F(BaseSomPlayTest, PositionGoesToTheProgressBarBeforeTheTrackBar) {
  QProgressBar barra;
  QSlider trilha;
  trilha.setRange(0, 100);
  barra.setRange(0, 1000);
  janela.progressBarSom = &barra;
  janela.trackBarSom = &trilha;
  janela.FSeekPendente = 5;
  janela.audioOut->Run();
  janela.updateControlesProgressoSom();
  // The seek to 5 s makes TimeElapsed reach 5 almost at once.
  ASSERT_TRUE(waitFor([&] { return janela.audioOut->TimeElapsed() >= 5; }, 3000));
  janela.updateControlesProgressoSom();
  // Whole seconds elapsed × maximum div TotalTime.
  EXPECT_GE(barra.value(), 500);
  EXPECT_LE(barra.value(), 600);
  EXPECT_EQ(barra.value() % 100, 0);
  // While a progress bar is set, only it moves; the track bar stays at 0.
  EXPECT_EQ(trilha.value(), 0);

  janela.progressBarSom = nullptr;
  janela.updateControlesProgressoSom();
  // Without the progress bar, the track bar gets 5 × 100 / 10 = 50, in steps of 10.
  EXPECT_GE(trilha.value(), 50);
  EXPECT_LE(trilha.value(), 60);
  EXPECT_EQ(trilha.value() % 10, 0);

  // Without a length the display stays where it is.
  janela.TotalTime = 0;
  trilha.setValue(3);
  // With TotalTime 0, the update leaves the track bar at the 3 set by hand.
  janela.updateControlesProgressoSom();
  EXPECT_EQ(trilha.value(), 3);

  // Nor does it move while paused.
  janela.TotalTime = 10;
  janela.audioOut->Pause();
  janela.updateControlesProgressoSom();
  EXPECT_EQ(trilha.value(), 3);
  janela.audioOut->Stop(false);
}

TEST_F(BaseSomPlayTest, TheTimerMovesTheDisplayAndTheEndStopsIt) {
  QSlider trilha;
  trilha.setRange(0, 100);
  janela.trackBarSom = &trilha;
  // Seek to 8 s of 10, so the end comes within a few seconds.
  janela.FSeekPendente = 8;
  janela.audioOut->Run();
  janela.updateControlesProgressoSom();
  janela.tmrSom->start();
  // The timer's ticks alone move the track bar: 8 × 100 / 10 = 80.
  ASSERT_TRUE(waitFor([&] { return trilha.value() >= 80; }, 3000)) << "the timer moves it";
  // Reaching the end stops the timer, idles the output and clears the decoder's file name, with no
  // message.
  ASSERT_TRUE(waitFor([&] { return !janela.tmrSom->isActive(); }, 6000)) << "the end stops it";
  EXPECT_EQ(janela.audioOut->Status(), audio::tosIdle);
  EXPECT_TRUE(janela.audioFileIn->FileName().isEmpty());
  EXPECT_TRUE(dialogs.shown().empty());
}

}  // namespace
}  // namespace tavex::test
