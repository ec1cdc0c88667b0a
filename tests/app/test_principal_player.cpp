/*
 * Drives the main window's audio player from start to finish on a PulseAudio server. Each test
 * files records whose files sit in the listening folder: generated tones, or broken files that
 * still carry a matching digest. It then starts the window as a user, waits for the fixture's
 * integrity check, and clicks play, stop, forward, back and the track bar. The outcome is read
 * from the output device's status and frame position. PlayerTest helpers build on each other:
 * addPlayable files an intact record, status and seconds read the window's audioOut, and
 * playAndWait starts playback and blocks until the device has really moved.
 */
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QToolButton>

#include "audio/platform/audiofilein.h"
#include "audio/platform/dxaudioout.h"
#include "audio/platform/ffmpegutil.h"
#include "common/filedigest.h"
#include "core/data/dataset.h"
#include "principalfixture.h"

namespace tavex::test {
namespace {

using audio::test::settle;
using audio::test::waitFor;
using Kind = ScriptedDialogs::Kind;

// Compared word for word with the dialog texts, so any change to the window's wording breaks these
// tests; it is shown both for a missing file and for a file that will not decode.
const QString kInvalido =
    QStringLiteral("O arquivo de som associado a esta ata não é um arquivo válido");
// The warning a play request gets while the integrity check has not finished yet.
const QString kAguarde = QStringLiteral("Aguarde enquanto a integridade do arquivo é verificada");

// Playback from the main window on the private PulseAudio server that scripts/test starts.
class PlayerTest : public PulseMainWindowTest {
 protected:
  // A record whose file in the listening folder is intact.
  void addPlayable(const QString& numero, const QString& arquivo, double seconds) {
    const QString path = tone(arquivo, seconds);
    envelhece(path, 3600);  // filed long ago, not a recording under way
    // The digest comes from the file as written, so the window's check reports it as intact.
    addAudioRecord(numero, arquivo, md5(path));
  }
  audio::TOutputStatus status() const { return window->audioOut->Status(); }
  // Converts the frame position at 44100 frames per second, the same rate the segundosParaSeek
  // check assumes; for example, 88200 frames read as 2.0 s.
  double seconds() const { return window->audioOut->PositionFrames() / 44100.0; }
  // Waiting for real device progress, by default 0.8 s, means later steps act on a running stream
  // rather than one still filling its buffer; the 30 s limit only covers a slow machine.
  void playAndWait(double from = 0.8) {
    QTest::mouseClick(window->btnArquivoTocar, Qt::LeftButton);
    ASSERT_EQ(status(), audio::tosPlaying);
    ASSERT_TRUE(waitFor([&] { return seconds() >= from; }, 30000));
  }
};

TEST_F(PlayerTest, PlaysThroughTheListeningFolderWhileTheTrackBarFollows) {
  addPlayable(QStringLiteral("1"), QStringLiteral("1.wav"), 10);
  start(1, QStringLiteral("admin"));
  ASSERT_TRUE(waitForCheck());
  ASSERT_EQ(window->lblArquivoIntegridadeValor->text(), QStringLiteral("Íntegro"));
  ASSERT_FALSE(QFile::exists(pasta + QStringLiteral("/1.wav"))) << "not in the recording folder";
  // The 10 s tone spread over a 0 to 100 bar makes each step a tenth of a second.
  EXPECT_EQ(window->TotalTime, 10);
  EXPECT_EQ(window->trkProgresso->minimum(), 0);
  EXPECT_EQ(window->trkProgresso->maximum(), 100);
  EXPECT_EQ(window->trkProgresso->tickInterval(), 10);

  QTest::mouseClick(window->btnArquivoTocar, Qt::LeftButton);
  EXPECT_EQ(status(), audio::tosPlaying);
  EXPECT_TRUE(window->tmrSom->isActive());
  EXPECT_EQ(window->audioFileIn->FileName(), ouvir + QStringLiteral("/1.wav"));
  // Value 10 means about one second has played; the second wait shows that the timer keeps moving
  // the thumb rather than setting it once.
  ASSERT_TRUE(waitFor([&] { return window->trkProgresso->value() >= 10; }, 3000));
  ASSERT_TRUE(waitFor([&] { return window->trkProgresso->value() >= 20; }, 3000))
      << "the track bar keeps following the position";

  QTest::mouseClick(window->btnArquivoParar, Qt::LeftButton);
  EXPECT_EQ(status(), audio::tosIdle);
  EXPECT_EQ(window->trkProgresso->value(), 0);
  EXPECT_FALSE(window->tmrSom->isActive());
  // After a stop, the thumb must stay at 0 for more than a timer period, so no late tick moves it
  // back.
  settle(1200);
  EXPECT_EQ(window->trkProgresso->value(), 0);
  EXPECT_TRUE(dialogs->shown().empty());
}

TEST_F(PlayerTest, TrackBarPressPausesAndReleasePlaysFromThere) {
  addPlayable(QStringLiteral("1"), QStringLiteral("1.wav"), 10);
  start(1, QStringLiteral("admin"));
  ASSERT_TRUE(waitForCheck());
  playAndWait();

  QSlider* bar = window->trkProgresso;
  // A press at 7/10 of the width; the bounds 50 to 90 leave room for the slider's margins in the
  // position-to-value mapping.
  const QPoint at(bar->width() * 7 / 10, bar->height() / 2);
  QTest::mousePress(bar, Qt::LeftButton, {}, at);
  EXPECT_EQ(status(), audio::tosPaused);
  const int target = bar->sliderPosition();
  EXPECT_GT(target, 50) << "a press takes the thumb where it was pressed";
  EXPECT_LT(target, 90);
  // Remembered so that the next check can show the device did not advance while the thumb was
  // held.
  const double held = seconds();
  settle(1200);
  EXPECT_NEAR(seconds(), held, 0.05) << "paused while the thumb is held";
  EXPECT_EQ(bar->sliderPosition(), target) << "the timer leaves a held thumb alone";

  QTest::mouseRelease(bar, Qt::LeftButton, {}, at);
  EXPECT_EQ(status(), audio::tosPlaying);
  // Bar units become whole seconds of the 10 s file: a target of 70 gives 7 s, and so frame
  // 308700.
  const int s = target * 10 / 100;
  const qint64 frame = window->segundosParaSeek(s);
  EXPECT_EQ(frame, qint64(s) * 44100);
  ASSERT_TRUE(waitFor([&] { return window->audioOut->PositionFrames() >= frame; }, 3000));
  // Half a second of frames past the seek point is the allowed lag, which proves playback resumed
  // at the seek frame and not at the old position.
  EXPECT_LT(window->audioOut->PositionFrames(), frame + 44100 / 2) << "starts at the seek frame";
  // The thumb follows again once released: for 7 s it must reach 70.
  ASSERT_TRUE(waitFor([&] { return bar->value() >= s * 10; }, 3000));

  // Pressed again: pause; and once more: resume.
  window->trkProgressoMouseDown();
  EXPECT_EQ(status(), audio::tosPaused);
  window->trkProgressoMouseDown();
  EXPECT_EQ(status(), audio::tosPlaying);
  QTest::mouseClick(window->btnArquivoParar, Qt::LeftButton);
}

TEST_F(PlayerTest, BackAndForwardMoveByAPartOfTheLengthOnlyWhilePlaying) {
  addPlayable(QStringLiteral("1"), QStringLiteral("1.wav"), 10);
  start(1, QStringLiteral("admin"));
  ASSERT_TRUE(waitForCheck());

  // Before anything plays, forward and back must not start or move playback, so the status stays
  // idle.
  QTest::mouseClick(window->btnArquivoAvancar, Qt::LeftButton);
  QTest::mouseClick(window->btnArquivoVoltar, Qt::LeftButton);
  EXPECT_EQ(status(), audio::tosIdle);

  // No wall-clock rates: a busy machine delays the test, never where the device says it is.
  playAndWait(1.0);
  double before = seconds();
  QTest::mouseClick(window->btnArquivoAvancar, Qt::LeftButton);
  // No upper time bound is set: the position only has to pass before + 0.3 s, however long the
  // machine takes.
  ASSERT_TRUE(waitFor([&] { return seconds() > before + 0.3; }, 30000)) << "5 % of ten seconds";
  before = seconds();
  QTest::mouseClick(window->btnArquivoVoltar, Qt::LeftButton);
  ASSERT_TRUE(waitFor([&] { return seconds() < before; }, 30000));
  // Here before is well past one second, so a rewind to the start would fall below before − 1.0,
  // while a half-second step stays above it.
  EXPECT_GT(seconds(), before - 1.0) << "about half a second back, not to the start";

  // Pauses the device directly, bypassing the window's buttons, so only the forward clicks below
  // can move the position.
  window->audioOut->Pause();
  // Once the device has stopped, the position holds.
  ASSERT_TRUE(waitFor(
      [&] {
        // The device can still drain buffered frames after Pause, so two readings 300 ms apart
        // must match before the position counts as settled; that value stays in before.
        const double a = seconds();
        settle(300);
        before = seconds();
        return before == a;
      },
      30000));
  // Two forward clicks while paused must leave the position and status unchanged.
  QTest::mouseClick(window->btnArquivoAvancar, Qt::LeftButton);
  QTest::mouseClick(window->btnArquivoAvancar, Qt::LeftButton);
  settle(300);
  EXPECT_NEAR(seconds(), before, 0.02) << "nothing while paused";
  EXPECT_EQ(status(), audio::tosPaused);

  // The play button while paused starts again from the start.
  QTest::mouseClick(window->btnArquivoTocar, Qt::LeftButton);
  // Play while paused restarts at zero, so after 100 ms the position is still under half a second.
  EXPECT_EQ(status(), audio::tosPlaying);
  settle(100);
  EXPECT_LT(seconds(), 0.5);
  QTest::mouseClick(window->btnArquivoParar, Qt::LeftButton);
}

TEST_F(PlayerTest, LeavingTheRecordSearchingOrDeletingStopsPlaybackFirst) {
  // The recording station: both folders the same.
  query(QStringLiteral("update proprietario set pasta_estacao = pasta"));
  // The fixture's listening folder now points at the recording folder, so the file lookups and the
  // delete check look where the files really are.
  ouvir = pasta;
  addPlayable(QStringLiteral("1"), QStringLiteral("1.wav"), 10);
  addPlayable(QStringLiteral("2"), QStringLiteral("2.mp3"), 10);
  start(1, QStringLiteral("admin"));
  ASSERT_TRUE(waitForCheck());
  playAndWait();

  // Prior moves from record "2" to record "1", whose .wav file must make the window switch
  // audioFileIn to wavin.
  click(DBNavigator::Prior);
  EXPECT_EQ(status(), audio::tosIdle);
  EXPECT_FALSE(window->tmrSom->isActive());
  EXPECT_EQ(window->trkProgresso->value(), 0);
  ASSERT_TRUE(waitForCheck());
  EXPECT_EQ(window->audioFileIn, window->wavin) << "the new record's file chose its decoder";

  playAndWait();
  {
    // The search window opens only once playback has stopped.
    bool aberta = false;
    // Runs when the search dialog is shown; reading the status there proves playback stopped
    // before the dialog opened. Rejected closes the dialog without a search.
    ScriptedModal modal([&](QDialog& dialog) {
      aberta = true;
      EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Pesquisa / Relatórios"));
      EXPECT_EQ(status(), audio::tosIdle);
      return int(QDialog::Rejected);
    });
    QTest::mouseClick(window->btnPesquisar, Qt::LeftButton);
    EXPECT_TRUE(aberta);
  }
  EXPECT_EQ(status(), audio::tosIdle);
  EXPECT_FALSE(window->tmrSom->isActive());

  playAndWait();
  // Answers the delete confirmation in advance, so the click below goes through.
  dialogs->answer(true);
  click(DBNavigator::Delete);
  EXPECT_EQ(status(), audio::tosIdle);
  // Deleting the record also removes its file from the folder.
  EXPECT_FALSE(QFile::exists(pasta + QStringLiteral("/1.wav")));
  EXPECT_EQ(scalar(QStringLiteral("select count(*) from ata")).toInt(), 1);
  // After the delete the window shows the remaining record.
  EXPECT_EQ(window->edtNumero->text(), QStringLiteral("2"));
  EXPECT_TRUE(dialogs->texts(Kind::Error).isEmpty());
}

TEST_F(PlayerTest, PlaybackIsRefusedWithTheMessagesAndBadFilesNeverPlay) {
  // The bytes of a valid 2 s MP3 tone, used below for a header-only copy and a half-length copy.
  const QByteArray mp3 = [&] {
    QFile f(tone(QStringLiteral("bom.mp3"), 2));
    f.open(QIODevice::ReadOnly);
    return f.readAll();
  }();
  struct Bad {
    const char* name;
    QByteArray bytes;
  };
  // Each bad file is filed with its own digest, so the integrity check calls it intact and only
  // decoding can reject it.
  const Bad bad[] = {
      {"vazio.mp3", QByteArray()},
      {"texto.wav", QByteArray("ata da sessão ordinária\n").repeated(300)},
      {"lixo.wma", QByteArray::fromHex("3026b2758e66cf11a6d900aa0062ce6c") + QByteArray(9000, 'z')},
      {"zeros.mp3", QByteArray(50000, '\0')},
      {"cabecalho.mp3", mp3.left(40)},
  };
  // No file is written for this record, so the check reports it as not found.
  addAudioRecord(QStringLiteral("falta"), QStringLiteral("falta.mp3"), QString());
  for (const Bad& b : bad) {
    const QString path =
        folder.write(QStringLiteral("ouvir/") + QString::fromLatin1(b.name), b.bytes);
    addAudioRecord(QString::fromLatin1(b.name), QString::fromLatin1(b.name), md5(path));
  }
  folder.write(QStringLiteral("ouvir/metade.mp3"), mp3.left(mp3.size() / 2));
  addAudioRecord(QStringLiteral("metade"), QStringLiteral("metade.mp3"),
                 md5(ouvir + QStringLiteral("/metade.mp3")));
  start(1, QStringLiteral("admin"));

  // Still checking.
  window->play(0);
  EXPECT_EQ(dialogs->texts(Kind::Warn), QStringList{kAguarde});
  EXPECT_EQ(status(), audio::tosIdle);

  // Half a file still plays, to its end.
  ASSERT_TRUE(waitForCheck());
  // The window opens on the last record filed, here the half file.
  ASSERT_EQ(window->edtNumero->text(), QStringLiteral("metade"));
  QTest::mouseClick(window->btnArquivoTocar, Qt::LeftButton);
  EXPECT_EQ(status(), audio::tosPlaying);
  // The timer stops by itself when the truncated file ends; the only dialog so far is the earlier
  // wait warning.
  ASSERT_TRUE(waitFor([&] { return !window->tmrSom->isActive(); }, 5000));
  EXPECT_EQ(status(), audio::tosIdle);
  EXPECT_EQ(dialogs->shown().size(), 1u);

  // First goes to the record whose file is missing.
  click(DBNavigator::First);
  ASSERT_TRUE(waitForCheck());
  ASSERT_EQ(window->lblArquivoIntegridadeValor->text(), QStringLiteral("Arquivo não encontrado"));
  window->play(0);
  // Releasing the track bar plays too, and is refused the same way.
  QSlider* bar = window->trkProgresso;
  // A click is a press and a release, and the release tries to play; with the play(0) above, that
  // gives two refusals after the wait warning.
  QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(bar->width() / 2, bar->height() / 2));
  EXPECT_EQ(dialogs->texts(Kind::Warn), (QStringList{kAguarde, kInvalido, kInvalido}));

  // Intact, so playable as far as the check knows, but no sound comes out of them.
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.name);
    // Next walks through the bad files in the order they were filed, after the missing one.
    click(DBNavigator::Next);
    ASSERT_EQ(window->edtNumero->text(), QString::fromLatin1(b.name));
    ASSERT_TRUE(waitForCheck());
    EXPECT_EQ(window->lblArquivoIntegridadeValor->text(), QStringLiteral("Íntegro"));
    EXPECT_TRUE(window->btnArquivoTocar->isEnabled());
    // Each refused play adds exactly one warning, and that warning must be the invalid-file text.
    const qsizetype shown = dialogs->shown().size();
    QTest::mouseClick(window->btnArquivoTocar, Qt::LeftButton);
    EXPECT_EQ(status(), audio::tosIdle);
    EXPECT_FALSE(window->tmrSom->isActive());
    ASSERT_EQ(dialogs->shown().size(), size_t(shown + 1));
    EXPECT_EQ(dialogs->shown().back().kind, Kind::Warn);
    EXPECT_EQ(dialogs->shown().back().text, kInvalido);
  }
  EXPECT_TRUE(dialogs->texts(Kind::Error).isEmpty());
}

}  // namespace
}  // namespace tavex::test
