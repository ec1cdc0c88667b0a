/*
 * Exercises the base sound window, TfrmBaseSom, in-process, with no sound server involved. Each
 * test gets a fresh window whose recording folder is a new temporary folder, and ScriptedDialogs
 * records every message instead of showing it. The tests check several things: how a file name's
 * extension picks the decoder/encoder pair and reroutes the player output, how lengths are probed,
 * truncated and formatted, how a seek second becomes a frame number, and that a conversion run
 * ends with exactly one message. Generated tone files supply real audio of known length, and
 * hand-built byte blobs supply the failure paths.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProgressBar>
#include <QTime>
#include <QTimer>
#include <memory>

#include "audio/basesom.h"
#include "audio/platform/audiofilein.h"
#include "audio/platform/dxaudioout.h"
#include "audio/platform/ffmpegutil.h"
#include "audio/platform/mp3out.h"
#include "audio/platform/pcmin.h"
#include "audio/platform/waveout.h"
#include "audio/platform/wmaout.h"
#include "audiotesthelpers.h"
#include "core/cliente.h"
#include "support/scripteddialogs.h"
#include "support/tempfolder.h"

namespace tavex::test {
namespace {

using audio::test::waitFor;
using Kind = ScriptedDialogs::Kind;

// Fixed prefix of every length-probe error. The tests compare with startsWith and a length check,
// not equality, because a reason must follow right after it.
const QString kLeadDuracao = QStringLiteral("Erro ao calcular o tempo de um áudio: ");

// Opens the protected parts a derived window would use.
class Janela : public TfrmBaseSom {
 public:
  using TfrmBaseSom::FConversaoFalhou;
  using TfrmBaseSom::FSeekPendente;
};

// A tone of `seconds` in the format the name's extension says.
QString tom(const TempFolder& dir, const QString& name, double seconds) {
  // Returns the path the helper wrote inside the temporary folder; the extension of `name` decides
  // the container.
  return audio::test::writeTone(dir.file(name), seconds);
}

// The members are built in declaration order and destroyed in reverse. So the window is destroyed
// first, while the scripted dialogs and the temporary folder still exist.
class BaseSomTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Quiets codec logging; several cases below feed deliberately broken files to the decoders.
    audio::silenceCodecLogs();
    // The separator is appended because names are joined onto this folder as given. An empty name
    // then points at the folder itself, which the length test relies on.
    janela.setPastaSom(dir.path() + QLatin1Char('/'));
  }
  // FPastaSom is not a fixture member, so it outlives the test; clearing it keeps the next test
  // from starting in this test's deleted folder.
  void TearDown() override { FPastaSom.clear(); }

  // Temporary folder for the tones and broken files each test writes.
  TempFolder dir;
  // Records the kind and text of every message the window raises, so tests can count them.
  ScriptedDialogs dialogs;
  // The window under test, through the subclass that exposes its protected flags.
  Janela janela;
};

TEST_F(BaseSomTest, ExtensionInAnyCasePicksThePairAndTheOutputFollows) {
  struct Case {
    const char* name;
    audio::TAudioFileIn* in;
    audio::TAudioOutput* out;
  };
  // Each case starts from the pair the one before left.
  const Case cases[] = {
      {"57.wav", janela.wavin, janela.wavout}, {"57", janela.wavin, janela.wavout},
      {"57.Mp3", janela.mp3in, janela.mp3out}, {"57.WMA", janela.wmain, janela.wmaout},
      {"57.ogg", janela.wmain, janela.wmaout}, {"57.MP3", janela.mp3in, janela.mp3out},
      {"", janela.mp3in, janela.mp3out},       {"a.wav.wma", janela.wmain, janela.wmaout},
      {"57.WaV", janela.wavin, janela.wavout}, {"mp3", janela.wavin, janela.wavout},
  };
  // The rows run in order against one window, so each expected pair depends on the row before.
  // Names with an unrecognized or missing extension ("57", "57.ogg", "", "mp3") keep the previous
  // pair. "a.wav.wma" shows that only the last extension counts, and "57.Mp3" and "57.WaV" show
  // that case is ignored.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // false skips measuring, so only the switching of the pair is under test here.
    janela.verificaArquivoSom(QString::fromLatin1(c.name), false);
    EXPECT_EQ(janela.audioFileIn, c.in);
    EXPECT_EQ(janela.audioFileOut, c.out);
    // The player output must follow the switch; otherwise playback would keep reading the previous
    // decoder.
    EXPECT_EQ(janela.audioOut->Input(), c.in);
  }
  // After every switch, each encoder still reads from its own decoder: switching reroutes only the
  // player.
  EXPECT_EQ(janela.mp3out->Input(), janela.mp3in);
  EXPECT_EQ(janela.wavout->Input(), janela.wavin);
  EXPECT_EQ(janela.wmaout->Input(), janela.wmain);
  // Settings made at construction, which no switch above may alter.
  EXPECT_EQ(janela.mp3out->BitRate(), audio::mbr128);
  EXPECT_EQ(janela.wmaout->DesiredBitrate(), 16);
  EXPECT_EQ(janela.wavout->BlockSize(), 512);
  // Progress timer: one precise tick per second, left stopped because selecting a file does not
  // start it.
  EXPECT_EQ(janela.tmrSom->interval(), 1000);
  EXPECT_EQ(janela.tmrSom->timerType(), Qt::PreciseTimer);
  EXPECT_FALSE(janela.tmrSom->isActive());
}

TEST_F(BaseSomTest, LengthIsMeasuredInTheRecordingFolderOnlyWhenAsked) {
  tom(dir, QStringLiteral("3.mp3"), 3.9);
  tom(dir, QStringLiteral("2.wma"), 2.5);
  // Sentinel value that shows whether a call touched TotalTime at all.
  janela.TotalTime = 77;
  janela.verificaArquivoSom(QStringLiteral("3.mp3"), false);
  EXPECT_EQ(janela.TotalTime, 77) << "left alone without measuring";
  janela.verificaArquivoSom(QStringLiteral("3.mp3"), true);
  // Seconds are truncated, not rounded: 3.9 s gives 3.
  EXPECT_EQ(janela.TotalTime, 3) << "3.9 s count as 3";
  janela.verificaArquivoSom(QStringLiteral("2.wma"), true);
  EXPECT_EQ(janela.TotalTime, 2);
  // A missing file gives 0 without a probe, so no error dialog appears (checked at the end).
  janela.verificaArquivoSom(QStringLiteral("faltando.mp3"), true);
  EXPECT_EQ(janela.TotalTime, 0);
  janela.TotalTime = 77;
  // An empty name resolves to the folder, which is not a file, so the result is 0 as well.
  janela.verificaArquivoSom(QString(), true);
  EXPECT_EQ(janela.TotalTime, 0) << "the folder itself is no file";
  EXPECT_TRUE(dialogs.shown().empty()) << "a missing file is not probed";
}

TEST_F(BaseSomTest, DurationTextsAndSeconds) {
  struct Case {
    qint64 ms;
    const char* text;
  };
  // formataDuracao drops the milliseconds (999 gives "00:00:00") and lets the hours grow past 24
  // (360000000 ms is 100 h, "100:00:00"). segundosDaDuracao maps each text back to ms / 1000; for
  // example, 3723900 ms gives "01:02:03", which gives 3723.
  for (const Case& c :
       {Case{0, "00:00:00"}, Case{999, "00:00:00"}, Case{59999, "00:00:59"},
        Case{3723900, "01:02:03"}, Case{86399000, "23:59:59"}, Case{360000000, "100:00:00"}}) {
    SCOPED_TRACE(c.ms);
    EXPECT_EQ(formataDuracao(c.ms), QString::fromLatin1(c.text));
    EXPECT_EQ(segundosDaDuracao(QString::fromLatin1(c.text)), c.ms / 1000);
  }
  // Unparsable text and empty text both read as 0 seconds.
  EXPECT_EQ(segundosDaDuracao(QStringLiteral("(err)")), 0);
  EXPECT_EQ(segundosDaDuracao(QString()), 0);
  // getTotalTime drops the milliseconds too: 01:02:03.999 gives 3600 + 120 + 3 = 3723.
  EXPECT_EQ(TfrmBaseSom::getTotalTime(QTime(1, 2, 3, 999)), 3723);
  EXPECT_EQ(TfrmBaseSom::getTotalTime(QTime(0, 0, 0)), 0);

  const QString arquivo = tom(dir, QStringLiteral("t.wav"), 2.75);
  // The probe reads a WAV as well; 2.75 s is shown truncated as "00:00:02".
  EXPECT_EQ(janela.mp3Length(arquivo), std::optional<QString>(QStringLiteral("00:00:02")));
  // A successful probe says nothing.
  EXPECT_TRUE(dialogs.shown().empty());
}

TEST_F(BaseSomTest, ProbeOfBadFilesYieldsErrWithOneMessage) {
  // Bytes of a valid 2-second MP3, kept so they can be cut at several lengths below.
  const QByteArray mp3 = [&] {
    QFile f(tom(dir, QStringLiteral("bom.mp3"), 2));
    f.open(QIODevice::ReadOnly);
    return f.readAll();
  }();
  struct Case {
    const char* name;
    QByteArray bytes;
  };
  // Empty files under each extension, text under an MP3 name, and zeros. Also a RIFF/WAVE start
  // whose length argument 16 keeps the embedded NULs, and a 16-byte binary header from hex; each
  // of the last two is followed by filler.
  const Case cases[] = {
      {"vazio.mp3", QByteArray()},
      {"vazio.wav", QByteArray()},
      {"vazio.wma", QByteArray()},
      {"texto.mp3", QByteArray("ata da sessão ordinária\n").repeated(300)},
      {"texto.wav", QByteArray("RIFF\x24\0\0\0WAVEfmt ", 16) + QByteArray(500, 'x')},
      {"lixo.wma", QByteArray::fromHex("3026b2758e66cf11a6d900aa0062ce6c") + QByteArray(9000, 'z')},
      {"zeros.mp3", QByteArray(50000, '\0')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = dir.write(QString::fromLatin1(c.name), c.bytes);
    const size_t antes = dialogs.shown().size();
    EXPECT_FALSE(janela.mp3Length(path).has_value());
    // Each failed probe raises exactly one dialog, and it must be an error.
    ASSERT_EQ(dialogs.shown().size(), antes + 1);
    EXPECT_EQ(dialogs.shown().back().kind, Kind::Error);
    // The lead text, then the reason: no class name between them.
    const QString texto = dialogs.shown().back().text;
    EXPECT_TRUE(texto.startsWith(kLeadDuracao)) << texto.toStdString();
    EXPECT_FALSE(texto.contains(QStringLiteral("AudioError"))) << texto.toStdString();
    // Some reason text must follow the lead.
    EXPECT_GT(texto.size(), kLeadDuracao.size()) << texto.toStdString();
    janela.TotalTime = 77;
    // Measuring the same bad file through the window resets TotalTime from the sentinel 77 to 0.
    janela.verificaArquivoSom(QString::fromLatin1(c.name), true);
    EXPECT_EQ(janela.TotalTime, 0);
  }
  // Named in the probe, not in the recording folder: the probe itself says it is missing.
  const size_t antes = dialogs.shown().size();
  // Given straight to the probe, a missing path is probed and reported, unlike the folder lookup
  // above, which skips missing files silently.
  EXPECT_FALSE(janela.mp3Length(dir.file(QStringLiteral("nenhum.mp3"))).has_value());
  EXPECT_EQ(dialogs.shown().size(), antes + 1);

  // A file cut short may still declare a length; then it is no failure and nothing is said.
  for (const qsizetype corte : {mp3.size() / 2, qsizetype(700), qsizetype(40)}) {
    SCOPED_TRACE(corte);
    const QString path = dir.write(QStringLiteral("cortado.mp3"), mp3.left(corte));
    const size_t antesCorte = dialogs.shown().size();
    const std::optional<QString> texto = janela.mp3Length(path);
    if (!texto) {
      EXPECT_EQ(dialogs.shown().size(), antesCorte + 1);
    } else {
      EXPECT_EQ(dialogs.shown().size(), antesCorte);
      EXPECT_LE(segundosDaDuracao(*texto), 2);
    }
  }
}

TEST_F(BaseSomTest, SeekFrameIsTheSecondAtTheFilesRateAndTheLastWholeSecondIsTheEnd) {
  // With no file measured, TotalTime is 0, so every second maps to frame 0.
  EXPECT_EQ(janela.segundosParaSeek(5), 0) << "no file: TotalTime 0";
  // Selects the WAV pair without measuring, then points its decoder at the file directly.
  janela.verificaArquivoSom(QStringLiteral("x.wav"), false);
  janela.wavin->setFileName(tom(dir, QStringLiteral("dez.wav"), 10));
  EXPECT_EQ(janela.segundosParaSeek(0), 0);
  // 4 s at 44100 Hz is frame 176400.
  EXPECT_EQ(janela.segundosParaSeek(4), 4 * 44100);
  // Clamped to the file's 10 × 44100 = 441000 frames.
  EXPECT_EQ(janela.segundosParaSeek(100000), 441000) << "beyond the end is the end";
  // 2.5 s hold 110250 frames and count as 2 whole seconds: second 1 is still 44100 frames in,
  // and second 2, the whole-second length, reaches the true end.
  janela.wavin->setFileName(tom(dir, QStringLiteral("meio.wav"), 2.5));
  ASSERT_EQ(janela.wavin->TotalSamples(), 110250);
  EXPECT_EQ(janela.segundosParaSeek(1), 44100);
  EXPECT_EQ(janela.segundosParaSeek(2), 110250);
  // An unreadable WAV yields frame 0.
  janela.wavin->setFileName(dir.write(QStringLiteral("ruim.wav"), QByteArray(100, 'x')));
  EXPECT_EQ(janela.segundosParaSeek(1), 0);
}

TEST_F(BaseSomTest, ConversionEndsWithOneMessageAndMeasuresTheSource) {
  QProgressBar barra;
  janela.progressBarExportar = &barra;
  const QString origem = tom(dir, QStringLiteral("origem.wav"), 3.2);
  // Resets every piece of state the completion touches, so each call's effects can be seen on
  // their own. The run goes on after Run returns, and completion is detected when FExportando
  // drops, polled for up to 20 s.
  auto converte = [&](const QString& destino) {
    janela.verificaArquivoSom(QStringLiteral("origem.wav"), false);
    janela.wavin->setFileName(origem);
    janela.wavout->setFileName(destino);
    janela.TotalTime = 0;
    barra.setValue(0);
    barra.show();
    janela.FExportando = true;
    janela.wavout->Run();
    ASSERT_TRUE(waitFor([&] { return !janela.FExportando; }, 20000));
  };

  converte(dir.file(QStringLiteral("copia.wav")));
  // Exactly one success message.
  EXPECT_EQ(dialogs.texts(Kind::Inform), QStringList{QStringLiteral("Exportação Concluída!")});
  EXPECT_TRUE(dialogs.texts(Kind::Error).isEmpty());
  // The bar reaches 100 and is then hidden.
  EXPECT_EQ(barra.value(), 100);
  EXPECT_TRUE(barra.isHidden());
  // 3.2 s truncates to 3, measured again from the decoder's file name in the recording folder.
  EXPECT_EQ(janela.TotalTime, 3) << "the decoder's file measured again in the recording folder";
  // A whole copy: 3.2 × 44100 = 141120 frames.
  EXPECT_EQ(audio::test::decodeAll(dir.file(QStringLiteral("copia.wav"))).frames(),
            qint64(3.2 * 44100));

  // The destination's folders do not exist, so the encoder fails.
  converte(dir.file(QStringLiteral("nao/existe/copia.wav")));
  ASSERT_EQ(dialogs.texts(Kind::Error).size(), 1);
  // The error text is the fixed lead followed directly by the encoder's own exception message.
  EXPECT_EQ(
      dialogs.texts(Kind::Error)[0],
      QStringLiteral("Erro ao converter o arquivo de áudio! ") + janela.wavout->ExceptionMessage());
  EXPECT_FALSE(janela.wavout->ExceptionMessage().isEmpty());
  // The success count stays at 1.
  EXPECT_EQ(dialogs.texts(Kind::Inform).size(), 1) << "no success after a failure";
  // Once the completion consumes the flag, the next run (below) can report success again.
  EXPECT_FALSE(janela.FConversaoFalhou) << "consumed by the completion";
  EXPECT_TRUE(barra.isHidden());

  converte(dir.file(QStringLiteral("outra.wav")));
  EXPECT_EQ(dialogs.texts(Kind::Inform).size(), 2) << "the next success is told again";
}

}  // namespace
}  // namespace tavex::test
