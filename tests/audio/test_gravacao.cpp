// The recording window on the real database and the virtual sound card of scripts/test.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSqlQuery>
#include <QStorageInfo>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <cerrno>
#include <cmath>
#include <memory>

#include "audio/gravacao.h"
#include "audio/platform/audiofilein.h"
#include "audio/platform/pcmin.h"
#include "audio/platform/waveout.h"
#include "audio/transcricao.h"
#include "audiotesthelpers.h"
#include "common/recordinglock.h"
#include "core/arquivosata.h"
#include "core/schema.h"
#include "support/dbfixture.h"

// Readable failures of comparisons of texts.
void PrintTo(const QString& text, std::ostream* os) {
  *os << '"' << text.toStdString() << '"';
}

namespace tavex::test {
namespace {

using audio::test::pactl;

using Kind = ScriptedDialogs::Kind;
using audio::test::decodeAll;
using audio::test::Decoded;
using audio::test::frequency;
using audio::test::rms;
using audio::test::settle;
using audio::test::waitFor;

// RMS of a sine of amplitude 0.5: 0.5 / √2 ≈ 0.354, the level expected back from the fed tone.
const double kToneRms = 0.5 / std::sqrt(2.0);
// Description of the test server's microphone. Devices are matched by this exact text, so case
// matters.
const QString kMicrofone = QStringLiteral("Microfone de teste");

QString env(const char* name) {
  return qEnvironmentVariable(name);
}

// Expected device warning: %1 is the configured name, %2 the default device that is used instead.
QString avisoDispositivo(const QString& nome, const QString& padrao) {
  return QStringLiteral(
             "Atenção! O sistema não pôde encontrar o dispositivo configurado atualmente (%1). O "
             "sistema irá gravar utilizando o dispositivo padrão do sistema (%2), mas é "
             "recomendado que as configurações sejam revisadas.")
      .arg(nome, padrao);
}

// Every text the estimate may show at that second, one per draw.
QStringList estimativasPossiveis(int bits, int segundos) {
  // The estimate depends on a draw; the tests accept draws 0 through 4 and so collect all five
  // texts.
  QStringList textos;
  for (int r = 0; r <= 4; ++r)
    textos << textoTamanhoEstimado(bits, segundos, r);
  return textos;
}

// Builds on DatabaseTest, whose folder, connection, dialogs, query and scalar helpers the tests
// use.
class GravacaoTest : public DatabaseTest {
 protected:
  // Order matters: the base setup, then the sound server check, then a fresh upgraded database.
  // Last come the default recording settings: quality index 0 (16 bits) and bitrate index 11,
  // which is 192 kbps in the parameter list below.
  void SetUp() override {
    DatabaseTest::SetUp();
    if (!audio::test::pulseAvailable())
      GTEST_FAIL() << "PULSE_SERVER is not set: these tests need the private PulseAudio server "
                      "that scripts/test starts";
    createBase();
    connect();
    upgrade();
    configura(kMicrofone, 0, 11);
  }

  // The player feeding the microphone is killed before the base teardown.
  void TearDown() override {
    if (feeder) {
      feeder->kill();
      feeder->waitForFinished(5000);
    }
    DatabaseTest::TearDown();
  }

  // The update has no WHERE clause, so every proprietario row gets the settings. The window reads
  // them when it is built, so call this before creating one.
  void configura(const QVariant& dispositivo, int qualidade, int bitrate) {
    QSqlQuery q(data->con);
    ASSERT_TRUE(
        q.prepare(QStringLiteral("update proprietario set grav_dispositivo = :d, "
                                 "grav_qualidade = :q, grav_bitrate = :b")));
    // A QVariant lets a case store a null string as well as text.
    q.bindValue(QStringLiteral(":d"), dispositivo);
    q.bindValue(QStringLiteral(":q"), qualidade);
    q.bindValue(QStringLiteral(":b"), bitrate);
    ASSERT_TRUE(q.exec());
  }

  // Plays a 1000 Hz tone of amplitude 0.5 into the test microphone until the test ends.
  void alimentaMicrofone(double segundos = 30) {
    audio::TPcmIn pcm;
    pcm.setFrequency(1000);
    pcm.setAmplitude(0.5);
    // The default 30 s is 30 × 44100 = 1323000 frames, longer than any run below.
    pcm.setTotalFrames(qint64(segundos * 44100));
    audio::TWaveOut out;
    out.setInput(&pcm);
    out.setFileName(folder.file(QStringLiteral("tom.wav")));
    audio::test::runToEnd(out);
    feeder = std::make_unique<QProcess>();
    // The sink comes from TAVEX_TEST_PULSE_FEED_SINK, so the test never names the server's devices
    // itself.
    feeder->start(QStringLiteral("paplay"),
                  {QStringLiteral("-d"), env("TAVEX_TEST_PULSE_FEED_SINK"), out.FileName()});
    ASSERT_TRUE(feeder->waitForStarted(5000));
    // Gives the player time to start producing sound before a window opens.
    settle(400);
  }

  // The file name is set before the window is shown.
  std::unique_ptr<TfrmGravacao> abreJanela(const QString& arquivo) {
    auto w = std::make_unique<TfrmGravacao>();
    w->setFilename(arquivo);
    w->show();
    return w;
  }

  // Polls the status panel's text, by default for up to 10 s.
  static bool esperaStatus(const TfrmGravacao& w, const QString& texto, int ms = 10000) {
    return waitFor([&] { return w.pnlStatus->text() == texto; }, ms);
  }

  // The status colour is the panel's WindowText palette entry, compared with the kCor constants.
  static QColor corStatus(const TfrmGravacao& w) {
    return w.pnlStatus->palette().color(QPalette::WindowText);
  }

  // Checks that the three buttons are enabled exactly as given.
  static void botoes(const TfrmGravacao& w, bool gravar, bool pausar, bool terminar) {
    EXPECT_EQ(w.btnGravar->isEnabled(), gravar);
    EXPECT_EQ(w.btnPausar->isEnabled(), pausar);
    EXPECT_EQ(w.btnTerminar->isEnabled(), terminar);
  }

  // Whether a decoder gives back exactly what the LAME tag says: the file was completed.
  static void completo(const QString& arquivo, const Decoded& d) {
    // A separate MP3 decoder reads the length the file declares. If it equals the decoded frame
    // count, the header was written when the run ended.
    audio::TMP3In check;
    check.setFileName(arquivo);
    ASSERT_TRUE(check.Valid());
    EXPECT_EQ(check.TotalSamples(), d.frames()) << "LAME tag written at the end";
  }

  // The player process feeding the microphone, if a test started one.
  std::unique_ptr<QProcess> feeder;
};

// ---- a whole recording ----

struct Qualidade {
  // Stored in grav_qualidade: 0 gives 16 bits, 1 gives 24.
  int qualidade;
  // Stored in grav_bitrate: 11 gives 192 kbps, 4 gives 64.
  int bitrate;
  // Bits per sample the capture device must report.
  int bits;
  // Average rate expected from the finished file's size.
  int kbps;
};

// One full recording run per Qualidade value.
class GravacaoCompleta : public GravacaoTest, public ::testing::WithParamInterface<Qualidade> {};

TEST_P(GravacaoCompleta, RecordsPausesResumesAndFinishesTheFedSignal) {
  const Qualidade c = GetParam();
  configura(kMicrofone, c.qualidade, c.bitrate);
  alimentaMicrofone();
  const QString arquivo = folder.file(QStringLiteral("57.mp3"));
  auto w = abreJanela(arquivo);

  // Waiting.
  EXPECT_EQ(w->windowTitle(), QStringLiteral("Gravação"));
  EXPECT_EQ(w->grpGravacao->title(), QStringLiteral("  Gravação de Audio  "));
  EXPECT_EQ(w->lblTempo->text(), QStringLiteral("Tempo: "));
  EXPECT_EQ(w->lblTamanho->text(), QStringLiteral("Tamanho estimado:"));
  EXPECT_EQ(w->lblTempoValor->text(), QStringLiteral("00:00:00"));
  EXPECT_EQ(w->lblTamanhoValor->text(), QStringLiteral("0KB"));
  EXPECT_EQ(w->btnGravar->text(), QStringLiteral("Iniciar Gravação"));
  EXPECT_EQ(w->btnPausar->text(), QStringLiteral("Pausar"));
  EXPECT_EQ(w->btnTerminar->text(), QStringLiteral("Terminar Gravação"));
  EXPECT_EQ(w->pnlStatus->text(), QStringLiteral("Esperando"));
  EXPECT_EQ(corStatus(*w), kCorEsperando);
  EXPECT_TRUE(w->pnlStatus->font().bold());
  EXPECT_EQ(w->pnlStatus->font().pixelSize(), 16);
  botoes(*w, true, false, false);
  EXPECT_FALSE(w->tmr->isActive());
  EXPECT_EQ(w->tmr->interval(), 1000);
  EXPECT_EQ(w->tmr->timerType(), Qt::PreciseTimer);
  // The device is chosen by its configured description.
  EXPECT_EQ(w->DXAudioIn1->DeviceName(w->DXAudioIn1->DeviceNumber()), kMicrofone);
  EXPECT_EQ(w->DXAudioIn1->BitsPerSample(), c.bits);
  EXPECT_EQ(w->MP3Out1->BitRate(), audio::mp3BitRateForIndex(c.bitrate));
  // The encoder is the window's file output.
  EXPECT_EQ(w->audioFileOut, w->MP3Out1.get());
  EXPECT_TRUE(w->lblEspacoValor->text().startsWith(QStringLiteral("Espaço livre: ")))
      << w->lblEspacoValor->text().toStdString();
  EXPECT_FALSE(w->gravou());
  // The status panel is whole inside the window, also once the free space is told.
  QApplication::processEvents();
  EXPECT_LE(w->pnlStatus->geometry().bottom(), w->height() - 1);
  EXPECT_GE(w->pnlStatus->height(), w->pnlStatus->minimumHeight());
  EXPECT_GE(w->lblEspacoValor->height(),
            w->lblEspacoValor->heightForWidth(w->lblEspacoValor->width()));

  // Recording.
  QTest::mouseClick(w->btnGravar, Qt::LeftButton);
  EXPECT_EQ(w->pnlStatus->text(), QStringLiteral("Gravando"));
  EXPECT_EQ(corStatus(*w), kCorGravando);
  botoes(*w, false, true, true);
  EXPECT_TRUE(w->tmr->isActive());

  // Each wait is for one tick of the one-second timer.
  ASSERT_TRUE(waitFor([&] { return w->segundosCorridos() == 1; }, 30000));
  EXPECT_EQ(w->lblTempoValor->text(), QStringLiteral("00:00:01"));
  // The size estimate changes only on even seconds.
  EXPECT_EQ(w->lblTamanhoValor->text(), QStringLiteral("0KB")) << "no estimate at odd seconds";
  // The tone peaks at half of full scale: -6 dB.
  EXPECT_NEAR(w->pgbNivel->value(), -6, 1.5);
  EXPECT_EQ(w->pgbNivel->text(), QStringLiteral("-6 dB"));
  ASSERT_TRUE(waitFor([&] { return w->segundosCorridos() == 2; }, 30000));
  EXPECT_EQ(w->lblTempoValor->text(), QStringLiteral("00:00:02"));
  const QString aos2 = w->lblTamanhoValor->text();
  // At 2 s the estimate is one of the five possible texts.
  EXPECT_TRUE(estimativasPossiveis(c.bits, 2).contains(aos2)) << aos2.toStdString();
  ASSERT_TRUE(waitFor([&] { return w->segundosCorridos() == 3; }, 30000));
  // 3 is odd, so the text from second 2 stays.
  EXPECT_EQ(w->lblTamanhoValor->text(), aos2);

  // Paused: the clock stops, the meter goes on.
  QTest::mouseClick(w->btnPausar, Qt::LeftButton);
  // Pausing keeps Pausar and Terminar enabled; the Pausar button becomes "Continuar".
  EXPECT_EQ(w->pnlStatus->text(), QStringLiteral("Pausado"));
  EXPECT_EQ(corStatus(*w), kCorPausado);
  EXPECT_EQ(w->btnPausar->text(), QStringLiteral("Continuar"));
  botoes(*w, false, true, true);
  EXPECT_FALSE(w->tmr->isActive());
  settle(1500);
  // After 1.5 s paused, the counter is still 3.
  EXPECT_EQ(w->segundosCorridos(), 3);
  // The level meter keeps reading the microphone while paused.
  EXPECT_NEAR(w->pgbNivel->value(), -6, 1.5);

  QTest::mouseClick(w->btnPausar, Qt::LeftButton);
  EXPECT_EQ(w->pnlStatus->text(), QStringLiteral("Gravando"));
  EXPECT_EQ(corStatus(*w), kCorGravando);
  EXPECT_EQ(w->btnPausar->text(), QStringLiteral("Pausar"));
  EXPECT_TRUE(w->tmr->isActive());
  settle(1500);

  QTest::mouseClick(w->btnTerminar, Qt::LeftButton);
  ASSERT_TRUE(esperaStatus(*w, QStringLiteral("Terminado"), 30000));
  EXPECT_EQ(corStatus(*w), kCorTerminado);
  botoes(*w, true, false, false);
  EXPECT_FALSE(w->tmr->isActive());
  // Once the run ends, the meter falls to its minimum.
  EXPECT_EQ(w->pgbNivel->value(), w->pgbNivel->minimum()) << "meter rests after the run";
  EXPECT_TRUE(dialogs->shown().empty()) << dialogs->shown().front().text.toStdString();
  EXPECT_TRUE(w->gravou());
  EXPECT_EQ(w->filename(), arquivo);

  const Decoded d = decodeAll(arquivo);
  // The file holds exactly what was captured, and the paused audio is not in it.
  EXPECT_EQ(d.frames(), w->DXAudioIn1->positionFrames()) << "what was captured, less the pause";
  EXPECT_GE(d.frames(), 44100 * 3) << "at least the three seconds counted before the pause";
  // RMS and pitch are measured from 0.5 s (22050 frames) to 1 s before the end, away from the
  // encoder's edges.
  EXPECT_NEAR(rms(d, 22050, d.frames() - 44100), kToneRms, kToneRms * 0.1);
  EXPECT_NEAR(frequency(d, 22050, d.frames() - 44100), 1000.0, 5.0);
  completo(arquivo, d);
  // Bytes × 8 / 1000 divided by seconds. For example, 10 s at 192 kbps is about 240000 bytes.
  const double kbpsNoArquivo = QFile(arquivo).size() * 8.0 / 1000.0 / (d.frames() / 44100.0);
  EXPECT_NEAR(kbpsNoArquivo, c.kbps, c.kbps * 0.05);
}

// Quality and bitrate indexes 0/11 give 16 bits at 192 kbps; 1/4 give 24 bits at 64 kbps.
INSTANTIATE_TEST_SUITE_P(Qualidades, GravacaoCompleta,
                         ::testing::Values(Qualidade{0, 11, 16, 192}, Qualidade{1, 4, 24, 64}));

// ---- settings read at creation ----

TEST_F(GravacaoTest, CapturesFromTheDeviceOfExactlyTheConfiguredName) {
  // The test server's default source is the microphone (Qt reads the default once, when it
  // first talks to the sound server, so it cannot be switched within this process).
  audio::TDXAudioIn lista;
  // −1 means the microphone was not found in the list.
  int microfone = -1;
  for (int i = 0; i < lista.DeviceCount(); ++i)
    if (lista.DeviceName(i) == kMicrofone)
      microfone = i;
  ASSERT_GE(microfone, 0);
  // The server's default source must be the test microphone, so every fallback below lands on it
  // too.
  ASSERT_EQ(pactl({QStringLiteral("get-default-source")}), QByteArray("tavex_mic"));
  EXPECT_EQ(lista.DefaultDeviceNumber(), microfone);

  struct Caso {
    QVariant configurado;
    bool avisa;
    QString rotulo;
  };
  // Same words as the device but in lower case; it must not match.
  const QString outraCaixa = QStringLiteral("microfone de teste");
  const QString doSistema = QStringLiteral("Dispositivo: Microfone de teste (padrão do sistema)");
  // Only the exact name avoids the warning. A wrong name warns and falls back to the system
  // default; a null or empty setting falls back silently.
  for (const Caso& c : {Caso{kMicrofone, false, QStringLiteral("Dispositivo: Microfone de teste")},
                        Caso{outraCaixa, true, doSistema},
                        Caso{QStringLiteral("Placa que não existe"), true, doSistema},
                        // A new installation: nothing chosen yet, nothing to warn about.
                        Caso{QVariant(QMetaType(QMetaType::QString)), false, doSistema},
                        Caso{QString(QLatin1String("")), false, doSistema}}) {
    // The null case traces as an empty string.
    SCOPED_TRACE(c.configurado.toString().toStdString());
    configura(c.configurado, 0, 11);
    // The old recorder of dialogs is destroyed and a new one made, so each case counts only its
    // own messages.
    dialogs.reset();
    dialogs = std::make_unique<ScriptedDialogs>();
    TfrmGravacao w;
    // Every case ends on the microphone: either by name or as the system default.
    EXPECT_EQ(w.DXAudioIn1->DeviceNumber(), microfone);
    EXPECT_EQ(w.lblDispositivo->text(), c.rotulo);
    if (c.avisa)
      EXPECT_EQ(dialogs->texts(Kind::Warn),
                QStringList{avisoDispositivo(c.configurado.toString(), kMicrofone)});
    else
      EXPECT_TRUE(dialogs->shown().empty());
  }
}

TEST_F(GravacaoTest, IndexesOutsideTheListsFallBackTo16BitsAnd192Kbps) {
  struct Caso {
    int qualidade;
    int bitrate;
    int bits;
    audio::TMP3BitRate taxa;
  };
  // Quality 2 gives 32 bits and bitrate 14 gives 320 kbps. Quality 3, bitrate 15 and −1 lie
  // outside the lists and fall back to 16 bits and 192 kbps. Bitrate index 0 gives 32 kbps.
  for (const Caso& c : {Caso{2, 14, 32, audio::mbr320}, Caso{3, 15, 16, audio::mbr192},
                        Caso{-1, -1, 16, audio::mbr192}, Caso{1, 0, 24, audio::mbr32}}) {
    SCOPED_TRACE(testing::Message() << c.qualidade << " " << c.bitrate);
    configura(kMicrofone, c.qualidade, c.bitrate);
    TfrmGravacao w;
    EXPECT_EQ(w.DXAudioIn1->BitsPerSample(), c.bits);
    EXPECT_EQ(w.MP3Out1->BitRate(), c.taxa);
  }
}

// ---- clock and size estimate ----

TEST(TamanhoEstimado, KilobytesBelowAMegabyteThenMegabytesWithTwoDecimals) {
  struct Caso {
    int bits;
    int segundos;
    int sorteio;
    QString texto;
  };
  for (const Caso& c : {
           // With 16 bits and draw 2 the expected texts grow by 1000 KB per 64 s. So 66 s is
           // 1031.25 KB, past 1024, and is shown as 1031.25 / 1024 ≈ 1.01 MB with a leading space.
           // 40 h is 2250000 KB, about 2.3 billion bytes, beyond 2³¹, yet it is shown as 2197,27
           // MB.
           Caso{16, 64, 2, QStringLiteral("1000KB")},
           // The Brazilian desktop's decimal comma, as the main window's sizes.
           Caso{16, 66, 2, QStringLiteral(" 1,01MB")},
           Caso{16, 2, 0, QStringLiteral("0KB")},
           Caso{24, 10, 4, QStringLiteral("281KB")},
           Caso{16, 3 * 3600, 2, QStringLiteral("164,79MB")},
           // Past a day: no 32-bit wrap into a negative size, no thousands separator.
           Caso{16, 40 * 3600, 2, QStringLiteral("2197,27MB")},
       }) {
    // The trace names the bits, the seconds and the draw.
    SCOPED_TRACE(testing::Message() << c.bits << " bits, " << c.segundos << " s, r " << c.sorteio);
    EXPECT_EQ(textoTamanhoEstimado(c.bits, c.segundos, c.sorteio), c.texto);
  }
  // Keeps the default locale of the test run so it can be restored after the check under US
  // English.
  const QLocale brasil;
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  // The decimal separator follows the default locale: a point in US English.
  EXPECT_EQ(textoTamanhoEstimado(16, 66, 2), QStringLiteral(" 1.01MB"));
  EXPECT_EQ(textoTamanhoEstimado(16, 40 * 3600, 2), QStringLiteral("2197.27MB"));
  QLocale::setDefault(brasil);
}

TEST_F(GravacaoTest, EveryTickCountsASecondAndEveryOtherUpdatesTheEstimate) {
  TfrmGravacao w;
  // Each direct call of the timer slot counts one second.
  w.tmrTimer();
  EXPECT_EQ(w.lblTempoValor->text(), QStringLiteral("00:00:01"));
  EXPECT_EQ(w.lblTamanhoValor->text(), QStringLiteral("0KB"));
  w.tmrTimer();
  const QString aos2 = w.lblTamanhoValor->text();
  EXPECT_TRUE(estimativasPossiveis(16, 2).contains(aos2)) << aos2.toStdString();
  w.tmrTimer();
  EXPECT_EQ(w.lblTamanhoValor->text(), aos2);
  // 3724 s is even (01:02:04), so the estimate is refreshed there. The next tick, 3725 s, shows
  // 01:02:05 and keeps that estimate.
  while (w.segundosCorridos() < 3724)
    w.tmrTimer();
  const QString aos3724 = w.lblTamanhoValor->text();
  EXPECT_TRUE(estimativasPossiveis(16, 3724).contains(aos3724)) << aos3724.toStdString();
  w.tmrTimer();
  EXPECT_EQ(w.lblTempoValor->text(), QStringLiteral("01:02:05"));
  EXPECT_EQ(w.lblTamanhoValor->text(), aos3724);
}

// ---- nothing recorded, failures ----

TEST_F(GravacaoTest, ClosingWithoutRecordingLeavesNoFileAndAsksNothing) {
  // Escape before recording rejects the dialog without asking anything and creates no file.
  const QString arquivo = folder.file(QStringLiteral("58.mp3"));
  auto w = abreJanela(arquivo);
  QTest::keyClick(w.get(), Qt::Key_Escape);
  EXPECT_FALSE(w->isVisible());
  EXPECT_EQ(w->result(), int(QDialog::Rejected));
  EXPECT_FALSE(QFile::exists(arquivo));
  EXPECT_FALSE(w->gravou());
  EXPECT_TRUE(dialogs->shown().empty());

  // A file already there (a crash, an earlier recording) is not this window's recording.
  const QString anterior = folder.write(QStringLiteral("59.mp3"), QByteArray(5000, 'x'));
  auto w2 = abreJanela(anterior);
  w2->close();
  EXPECT_FALSE(w2->gravou());
  // Closing leaves that file untouched.
  EXPECT_EQ(QFile(anterior).size(), 5000);
}

TEST_F(GravacaoTest, AFileThatCannotBeCreatedEndsInTheErrorStateWithNothingOnDisk) {
  // The folder does not exist, so the encoder cannot create the file.
  const QString arquivo = folder.file(QStringLiteral("nao-existe/60.mp3"));
  // A record whose start-time column the failed run must not fill.
  query(QStringLiteral("insert into ata (NUMERO, CLASSIFICACAO) values ('60/2026', 'Ordinária')"));
  const qint64 ata = scalar(QStringLiteral("select max(ATA_ID) from ata")).toLongLong();
  auto w = abreJanela(arquivo);
  w->setAtaId(ata);
  // Already on opening, the free-space label reports the missing folder.
  EXPECT_TRUE(
      w->lblEspacoValor->text().startsWith(QStringLiteral("Pasta de gravação não "
                                                          "encontrada")));
  w->btnGravarClick();
  // The failure shows up as the error status, not as a started run.
  ASSERT_TRUE(esperaStatus(*w, QStringLiteral("Erro na Gravação")));
  EXPECT_EQ(corStatus(*w), kCorErro);
  botoes(*w, true, false, false);
  EXPECT_FALSE(w->tmr->isActive());
  const QStringList erros = dialogs->texts(Kind::Error);
  ASSERT_EQ(erros.size(), 1);
  EXPECT_TRUE(erros[0].startsWith(QStringLiteral("Não foi possível criar o arquivo")))
      << erros[0].toStdString();
  EXPECT_FALSE(QFile::exists(arquivo));
  EXPECT_FALSE(w->gravou());
  // Longer than one timer tick, so a start time would have been written by now if the run had
  // written one.
  settle(1200);
  EXPECT_TRUE(
      scalar(QStringLiteral("select hora_inicio from ata where ATA_ID = %1").arg(ata)).isNull())
      << "nothing recorded: the record's clock is left alone";
}

// ---- closing while recording, starting again ----

TEST_F(GravacaoTest, EscWhileRecordingAsksAndYesCompletesTheFileBeforeClosing) {
  // Fed tone, then 1.5 s of recording before trying to close.
  alimentaMicrofone();
  const QString arquivo = folder.file(QStringLiteral("61.mp3"));
  auto w = abreJanela(arquivo);
  w->btnGravarClick();
  settle(1500);

  // Refusing the question keeps the window open and recording, holding the recording lock.
  dialogs->answer(false);
  QTest::keyClick(w.get(), Qt::Key_Escape);
  EXPECT_EQ(dialogs->texts(Kind::Ask),
            QStringList{QStringLiteral(
                "A gravação está em andamento. Deseja terminar a gravação e fechar a janela?")});
  // No is the default answer.
  EXPECT_TRUE(dialogs->shown()[0].defaultNo) << "an Enter out of habit keeps recording";
  EXPECT_TRUE(w->isVisible());
  EXPECT_TRUE(w->gravando());
  EXPECT_TRUE(RecordingLock::isHeld()) << "the updater must see the recording";
  EXPECT_EQ(w->pnlStatus->text(), QStringLiteral("Gravando"));

  // Paused counts as recording too; the title-bar button goes the same way.
  w->btnPausarClick();
  dialogs->answer(true);
  w->close();
  EXPECT_FALSE(w->isVisible());
  EXPECT_FALSE(w->gravando());
  EXPECT_FALSE(RecordingLock::isHeld());
  // One question per close attempt, two in all.
  EXPECT_EQ(dialogs->texts(Kind::Ask).size(), 2);
  EXPECT_TRUE(w->gravou());
  const Decoded d = decodeAll(arquivo);
  // At least 1.2 s, 52920 frames, from the time recorded before the pause.
  EXPECT_GE(d.frames(), qint64(44100 * 1.2));
  completo(arquivo, d);
}

TEST_F(GravacaoTest, StartingAgainOverAFinishedRecordingAsksFirst) {
  alimentaMicrofone();
  const QString arquivo = folder.file(QStringLiteral("62.mp3"));
  auto w = abreJanela(arquivo);
  w->btnGravarClick();
  settle(1200);
  // Finished while paused: a normal end, and the pause button keeps its caption.
  w->btnPausarClick();
  w->btnTerminarClick();
  ASSERT_TRUE(esperaStatus(*w, QStringLiteral("Terminado")));
  EXPECT_EQ(w->btnPausar->text(), QStringLiteral("Continuar"));
  EXPECT_TRUE(dialogs->shown().empty());
  // The counter value the next run must continue from.
  const int segundos = w->segundosCorridos();
  QFile primeira(arquivo);
  ASSERT_TRUE(primeira.open(QIODevice::ReadOnly));
  // The first run's bytes, kept to prove that No leaves them alone.
  const QByteArray bytes = primeira.readAll();
  primeira.close();

  // The restart asks before overwriting, with No as default.
  dialogs->answer(false);
  QTest::mouseClick(w->btnGravar, Qt::LeftButton);
  ASSERT_EQ(dialogs->texts(Kind::Ask).size(), 1);
  EXPECT_TRUE(dialogs->texts(Kind::Ask)[0].startsWith(QStringLiteral("Já existe uma gravação")))
      << dialogs->texts(Kind::Ask)[0].toStdString();
  EXPECT_TRUE(dialogs->shown()[0].defaultNo);
  EXPECT_EQ(w->pnlStatus->text(), QStringLiteral("Terminado"));
  ASSERT_TRUE(primeira.open(QIODevice::ReadOnly));
  EXPECT_EQ(primeira.readAll(), bytes) << "the recording is untouched";
  primeira.close();

  // Yes starts a new, unpaused run over the same file.
  dialogs->answer(true);
  QTest::mouseClick(w->btnGravar, Qt::LeftButton);
  EXPECT_EQ(w->pnlStatus->text(), QStringLiteral("Gravando"));
  EXPECT_EQ(w->btnPausar->text(), QStringLiteral("Pausar")) << "a new run is not paused";
  // Two more ticks within 4 s: the counter does not restart at 0.
  ASSERT_TRUE(waitFor([&] { return w->segundosCorridos() == segundos + 2; }, 4000))
      << "the counter goes on from where it was";
  w->btnTerminarClick();
  ASSERT_TRUE(esperaStatus(*w, QStringLiteral("Terminado")));
  const Decoded d = decodeAll(arquivo);
  // At least 1.8 s, longer than the first run's roughly 1.2 s, so the file is the new run's.
  EXPECT_GE(d.frames() / 44100.0, 1.8) << "the new run replaced the first";
  completo(arquivo, d);
}

// Other stations read a file left alone for a while as a recording that ended (they offer it for
// filing, and let it be deleted or replaced). A recess writes nothing, so a paused recording must
// still look recorded; once the run ends it must stop looking so.
TEST_F(GravacaoTest, APausedRecordingKeepsLookingRecordedUntilItEnds) {
  alimentaMicrofone();
  const QString arquivo = folder.file(QStringLiteral("63.mp3"));
  auto w = abreJanela(arquivo);
  w->btnGravarClick();
  // Waits until the encoder has put something in the file.
  ASSERT_TRUE(waitFor([&] { return QFileInfo(arquivo).size() > 0; }, 30000));
  settle(1200);
  w->btnPausarClick();
  settle(1000);  // the encoder's last frames
  const qint64 tamanho = QFileInfo(arquivo).size();
  // True while the file's modification time is less than kSegundosSemEscrita seconds old.
  auto recente = [&] {
    return QFileInfo(arquivo).lastModified().secsTo(QDateTime::currentDateTime()) <
           ArquivosAta::kSegundosSemEscrita;
  };
  // Backdates the file well past that limit.
  envelhece(arquivo, 5 * ArquivosAta::kSegundosSemEscrita);
  ASSERT_FALSE(recente());
  // While paused, the time is refreshed within 8 s without any change to the size.
  EXPECT_TRUE(waitFor(recente, 8000)) << "a pause must not read as the end of the recording";
  EXPECT_EQ(QFileInfo(arquivo).size(), tamanho) << "nothing recorded while paused";

  w->btnTerminarClick();
  ASSERT_TRUE(esperaStatus(*w, QStringLiteral("Terminado")));
  // Once the run has ended, nothing refreshes the time again.
  envelhece(arquivo, 5 * ArquivosAta::kSegundosSemEscrita);
  EXPECT_FALSE(waitFor(recente, 7000)) << "a finished recording rests";
  completo(arquivo, decodeAll(arquivo));
}

// The record learns the time of day its recording started, and of each resume, as they happen
// (a crash keeps them); the resume is anchored at the recorded time it continues from.
TEST_F(GravacaoTest, TheRecordKeepsTheTimeOfDayOfTheStartAndOfEachResume) {
  // A record for the run, so its time columns can be read back.
  query(QStringLiteral("insert into ata (NUMERO, CLASSIFICACAO) values ('1/2026', 'Ordinária')"));
  const qint64 ata = scalar(QStringLiteral("select max(ATA_ID) from ata")).toLongLong();
  alimentaMicrofone();
  const QString arquivo = folder.file(QStringLiteral("64.mp3"));
  auto w = abreJanela(arquivo);
  w->setAtaId(ata);
  // The start time must fall between these two readings.
  const QTime antes = QTime::currentTime();
  w->btnGravarClick();
  const QTime depois = QTime::currentTime();
  auto inicioGuardado = [&] {
    return scalar(QStringLiteral("select hora_inicio from ata where ATA_ID = %1").arg(ata));
  };
  // Written once the file holds sound (the first tick).
  ASSERT_TRUE(waitFor([&] { return !inicioGuardado().isNull(); }, 5000));
  const QVariant inicio = inicioGuardado();
  // Whole seconds in the column.
  EXPECT_GE(inicio.toTime().msecsSinceStartOfDay(), antes.msecsSinceStartOfDay() / 1000 * 1000);
  EXPECT_LE(inicio.toTime().msecsSinceStartOfDay(), depois.msecsSinceStartOfDay());
  // More than one second captured before the pause.
  ASSERT_TRUE(waitFor([&] { return w->DXAudioIn1->framesGravados() > 44100; }, 30000));
  w->btnPausarClick();
  settle(1500);
  w->btnPausarClick();
  // Resuming writes the resume list to the record at once.
  const QString texto =
      scalar(QStringLiteral("select hora_retomadas from ata where ATA_ID = %1").arg(ata))
          .toString();
  // The column holds exactly the clock's own text of its resumes.
  EXPECT_EQ(texto, w->relogio().textoRetomadas());
  // Each pair is the recorded seconds the run continued from and the time of day in ms.
  const std::vector<std::pair<double, int>> retomadas = RelogioGravacao::retomadasDoTexto(texto);
  ASSERT_EQ(retomadas.size(), 1u);
  // Resumed a second and a half of the clock after a second or so of recording.
  EXPECT_GT(retomadas[0].first, 0.9);
  EXPECT_LT(retomadas[0].first, 3.0);
  // The wall time since the start must cover the recorded time plus most of the 1.5 s pause. For
  // example, resuming at 1.2 s recorded needs at least 1200 + 1400 = 2600 ms.
  EXPECT_GE(retomadas[0].second - *w->relogio().inicioMs, int(retomadas[0].first * 1000) + 1400);
  w->btnTerminarClick();
  ASSERT_TRUE(esperaStatus(*w, QStringLiteral("Terminado")));
}

// ---- the device goes away ----

TEST_F(GravacaoTest, ADeviceThatDisappearsEndsTheRunKeepingWhatWasRecorded) {
  alimentaMicrofone();
  // A name unique to this process.
  const QString nome = QStringLiteral("tavex_rec_%1").arg(QCoreApplication::applicationPid());
  const QString descricao = QStringLiteral("Microfone_removivel_%1").arg(nome);
  // A removable mono source copying the feed sink's monitor, so it hears the same tone.
  const QByteArray modulo = pactl(
      {QStringLiteral("load-module"), QStringLiteral("module-remap-source"),
       QStringLiteral("source_name=") + nome,
       QStringLiteral("master=") + env("TAVEX_TEST_PULSE_FEED_SINK") + QStringLiteral(".monitor"),
       QStringLiteral("channels=1"), QStringLiteral("channel_map=mono"),
       QStringLiteral("master_channel_map=mono"), QStringLiteral("remix=no"),
       QStringLiteral("source_properties=device.description=") + descricao});
  // pactl prints the new module's id; it is needed to unload the module.
  ASSERT_FALSE(modulo.isEmpty());
  // Unloads the module if the test leaves early; feito stops a second unload after the deliberate
  // one.
  struct Descarrega {
    QByteArray id;
    bool feito = false;
    ~Descarrega() {
      if (!feito)
        pactl({QStringLiteral("unload-module"), QString::fromLatin1(id)});
    }
  } descarrega{modulo};
  // Waits until the capture side lists the new device.
  ASSERT_TRUE(waitFor(
      [&] {
        audio::TDXAudioIn lista;
        for (int i = 0; i < lista.DeviceCount(); ++i)
          if (lista.DeviceName(i) == descricao)
            return true;
        return false;
      },
      5000));

  // Selected by its description, as the settings store it.
  configura(descricao, 0, 11);
  const QString arquivo = folder.file(QStringLiteral("63.mp3"));
  auto w = abreJanela(arquivo);
  ASSERT_EQ(w->DXAudioIn1->DeviceName(w->DXAudioIn1->DeviceNumber()), descricao);
  w->btnGravarClick();
  settle(1500);
  // Removes the device in the middle of the run.
  pactl({QStringLiteral("unload-module"), QString::fromLatin1(modulo)});
  descarrega.feito = true;

  ASSERT_TRUE(esperaStatus(*w, QStringLiteral("Erro na Gravação")));
  EXPECT_EQ(corStatus(*w), kCorErro);
  botoes(*w, true, false, false);
  const QStringList erros = dialogs->texts(Kind::Error);
  ASSERT_EQ(erros.size(), 1);
  // The message starts with the encoder's exception and then tells where the partial recording was
  // kept.
  EXPECT_TRUE(erros[0].startsWith(w->MP3Out1->ExceptionMessage())) << erros[0].toStdString();
  EXPECT_FALSE(w->MP3Out1->ExceptionMessage().isEmpty());
  EXPECT_TRUE(erros[0].contains(QStringLiteral("O que foi gravado até aqui está guardado em \"") +
                                QDir::toNativeSeparators(arquivo)))
      << erros[0].toStdString();
  EXPECT_TRUE(w->gravou());
  const Decoded d = decodeAll(arquivo);
  EXPECT_GE(d.frames(), 44100);
  // RMS over 0.25 s to 0.5 s, from before the removal.
  EXPECT_NEAR(rms(d, 11025, 22050), kToneRms, kToneRms * 0.1);
  completo(arquivo, d);

  // Starting again must not overwrite it unasked.
  const qint64 tamanho = QFile(arquivo).size();
  // Refusing the restart question leaves the file's size and the error status as they were.
  dialogs->answer(false);
  w->btnGravarClick();
  EXPECT_EQ(dialogs->texts(Kind::Ask).size(), 1);
  EXPECT_EQ(QFile(arquivo).size(), tamanho);
  EXPECT_EQ(w->pnlStatus->text(), QStringLiteral("Erro na Gravação"));
}

// ---- crash safety ----

TEST_F(GravacaoTest, KilledWhileRecordingLeavesAPlayableFileAtMostTwoSecondsShort) {
  // At the lowest rate the writer's own buffer holds seconds of audio: only the flush every
  // second keeps the loss small.
  configura(kMicrofone, 0, 0);
  // Feeds the tone to the microphone the helper will record from.
  alimentaMicrofone();
  const QString arquivo = folder.file(QStringLiteral("64.mp3"));
  QProcess gravador;
  // The helper records in its own process, with this test's folder, database and file name, and
  // reports "frames N" lines.
  gravador.start(QStringLiteral(TAVEX_GRAVACAO_KILL_HELPER), {folder.path(), dbName, arquivo});
  ASSERT_TRUE(gravador.waitForStarted(5000));
  // Last captured count the helper reported.
  qint64 capturados = 0;
  QElapsedTimer desdeOInicio;
  bool comecou = false;
  // Reads what the helper reports until it has recorded about three seconds.
  ASSERT_TRUE(waitFor(
      [&] {
        // mid(7) skips the seven characters of "frames ".
        while (gravador.canReadLine()) {
          const QByteArray linha = gravador.readLine().trimmed();
          if (linha.startsWith("frames "))
            capturados = linha.mid(7).toLongLong();
        }
        // The 3 s are timed from the first report of captured frames.
        if (!comecou && capturados > 0) {
          comecou = true;
          desdeOInicio.start();
        }
        // Stops after those 3 s, or as soon as the helper exits.
        return (comecou && desdeOInicio.elapsed() >= 3000) || gravador.state() != QProcess::Running;
      },
      15000))
      << gravador.readAllStandardError().toStdString();
  // A helper that had already exited could not show what a kill leaves behind.
  ASSERT_EQ(gravador.state(), QProcess::Running) << gravador.readAllStandardError().toStdString();
  gravador.kill();  // SIGKILL: no chance to complete the file
  ASSERT_TRUE(gravador.waitForFinished(5000));
  // A crash exit confirms the kill ended it.
  EXPECT_EQ(gravador.exitStatus(), QProcess::CrashExit);
  // The helper had captured at least this much when it died.
  ASSERT_GE(capturados, 44100 * 2);

  audio::TMP3In mp3;
  mp3.setFileName(arquivo);
  ASSERT_TRUE(mp3.Valid()) << "playable";
  const Decoded d = decodeAll(arquivo);
  // Seconds lost = (captured − decoded) / 44100.
  const double faltando = (capturados - d.frames()) / 44100.0;
  // Stored in the test report for tracking.
  RecordProperty("seconds_missing", QString::number(faltando, 'f', 3).toStdString());
  EXPECT_LE(faltando, 2.0);
  // Frames captured after the last report may be in the file, so up to one second more is allowed.
  EXPECT_LE(d.frames(), capturados + 44100) << "never more than was captured";
  EXPECT_NEAR(rms(d, 22050, d.frames() - 44100), kToneRms, kToneRms * 0.1);
}

// ---- free space ----

TEST(Qualidade, NamesTheRatesTheRecorderUsesOutsideTheListsToo) {
  // Mono by default; quality 0, bitrate index 8 gives 128 kbps.
  EXPECT_EQ(textoQualidade(0, 8), QStringLiteral("16-bit, 128kbps, Mono"))
      << "the recorder captures one channel";
  EXPECT_EQ(textoQualidade(1, 4), QStringLiteral("24-bit, 64kbps, Mono"));
  // Out-of-range indexes fall back to 16 bits and 192 kbps.
  EXPECT_EQ(textoQualidade(7, -1), QStringLiteral("16-bit, 192kbps, Mono"));
  EXPECT_EQ(textoQualidade(-1, 15, 1), QStringLiteral("16-bit, 192kbps, Mono"));
  // A third argument of 2 names stereo.
  EXPECT_EQ(textoQualidade(2, 14, 2), QStringLiteral("32-bit, 320kbps, Stereo"));
}

TEST(EspacoLivre, LessThanOneHourAtTheConfiguredRateIsLow) {
  // One hour at kbps × 1000 / 8 bytes per second: 192 kbps is 24000 B/s × 3600 = 86400000.
  EXPECT_EQ(bytesPorHora(192), 86400000);
  EXPECT_EQ(bytesPorHora(32), 14400000);
  EXPECT_EQ(bytesPorHora(320), 144000000);
  struct Caso {
    qint64 livre;
    int kbps;
    bool baixo;
  };
  // One byte short of an hour is low and exactly an hour is not. At 320 kbps, 86.4 MB is low, and
  // 2⁴⁰ bytes is plenty.
  for (const Caso& c :
       {Caso{86400000 - 1, 192, true}, Caso{86400000, 192, false}, Caso{0, 32, true},
        Caso{86400000, 320, true}, Caso{qint64(1) << 40, 320, false}}) {
    SCOPED_TRACE(testing::Message() << c.livre << " bytes at " << c.kbps);
    EXPECT_EQ(espacoInsuficiente(c.livre, c.kbps), c.baixo);
  }
}

TEST_F(GravacaoTest, ALowRecordingFolderIsShownAndWarnedOnce) {
  // A 2 MB tmpfs mounted here is far below the 86.4 MB an hour at 192 kbps needs.
  const QString pasta = folder.file(QStringLiteral("pequena"));
  ASSERT_TRUE(QDir().mkpath(pasta));
  QProcess monta;
  monta.start(QStringLiteral("mount"),
              {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
               QStringLiteral("size=2m"), QStringLiteral("tmpfs"), pasta});
  monta.waitForFinished(10000);
  // Mounting needs root; without it the test is skipped, not failed.
  if (monta.exitStatus() != QProcess::NormalExit || monta.exitCode() != 0)
    GTEST_SKIP() << "cannot mount a small tmpfs here (needs root): "
                 << monta.readAllStandardError().toStdString();
  // Unmounts when the test leaves, however it leaves.
  struct Desmonta {
    QString pasta;
    ~Desmonta() { QProcess::execute(QStringLiteral("umount"), {pasta}); }
  } desmonta{pasta};

  // The warning comes as the window opens.
  auto w = abreJanela(pasta + QStringLiteral("/65.mp3"));
  EXPECT_TRUE(w->lblEspacoValor->text().startsWith(QStringLiteral("Pouco espaço livre: ")))
      << w->lblEspacoValor->text().toStdString();
  const QStringList avisos = dialogs->texts(Kind::Warn);
  ASSERT_EQ(avisos.size(), 1);
  EXPECT_TRUE(avisos[0].startsWith(QStringLiteral("Atenção! A pasta de gravação (") +
                                   QDir::toNativeSeparators(pasta)))
      << avisos[0].toStdString();
  // The warning names the configured rate.
  EXPECT_TRUE(avisos[0].contains(QStringLiteral("192kbps")));
  // Space is checked again every minute.
  EXPECT_TRUE(w->tmrEspaco->isActive());
  EXPECT_EQ(w->tmrEspaco->interval(), 60000);
  // The minute check keeps the label and does not repeat the message.
  w->verificaEspaco();
  EXPECT_EQ(dialogs->texts(Kind::Warn).size(), 1);
  EXPECT_TRUE(w->lblEspacoValor->text().startsWith(QStringLiteral("Pouco espaço livre: ")));
  w->close();
}

// ---- disk failures ----

// A disk that takes writes and cannot hold them, as a failing disk or a lost network share:
// ext4 on a loop device whose backing file lies on an almost full tmpfs. Writes land in memory
// and succeed; the sync that sends them to the disk is refused.
class DiscoSemEspacoReal {
 public:
  // fundo_ is the small tmpfs holding the disk image; pasta_ is where the ext4 disk is mounted.
  explicit DiscoSemEspacoReal(const QString& base)
      : fundo_(base + QStringLiteral("/fundo")), pasta_(base + QStringLiteral("/disco")) {}
  // Undone in reverse order: the disk, the loop device, then the tmpfs. A lazy unmount does not
  // block on a busy mount.
  ~DiscoSemEspacoReal() {
    if (montouDisco_)
      QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), pasta_});
    if (!loop_.isEmpty())
      QProcess::execute(QStringLiteral("losetup"), {QStringLiteral("-d"), loop_});
    if (montouFundo_)
      QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), fundo_});
  }

  // Empty when it is ready, or why it cannot be made here.
  QString prepara(qint64 bytesQueCabem) {
    // Both mount points must exist first.
    QDir().mkpath(fundo_);
    QDir().mkpath(pasta_);
    // A 4 MB tmpfs that will hold the image.
    QString erro = roda(QStringLiteral("mount"),
                        {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                         QStringLiteral("size=4m"), QStringLiteral("tmpfs"), fundo_});
    if (!erro.isEmpty())
      return erro;
    montouFundo_ = true;
    const QString imagem = fundo_ + QStringLiteral("/disco.img");
    QFile arquivo(imagem);
    // 64 << 20 is a 64 MiB image on the 4 MB tmpfs. Resizing does not write the blocks, so the
    // disk claims far more room than the tmpfs has.
    if (!arquivo.open(QIODevice::WriteOnly) || !arquivo.resize(64 << 20))
      return QStringLiteral("cannot make the disk image");
    arquivo.close();
    // -F lets mkfs work on a plain file; -q keeps it quiet.
    erro = roda(QStringLiteral("mkfs.ext4"),
                {QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("-O"),
                 QStringLiteral("^has_journal"), imagem});
    if (!erro.isEmpty())
      return erro;
    // -f takes the first free loop device and --show prints its name.
    QProcess losetup;
    losetup.start(QStringLiteral("losetup"),
                  {QStringLiteral("-f"), QStringLiteral("--show"), imagem});
    losetup.waitForFinished(30000);
    loop_ = QString::fromLocal8Bit(losetup.readAllStandardOutput()).trimmed();
    if (losetup.exitCode() != 0 || loop_.isEmpty())
      return QStringLiteral("losetup: ") + QString::fromLocal8Bit(losetup.readAllStandardError());
    erro = roda(QStringLiteral("mount"),
                {QStringLiteral("-t"), QStringLiteral("ext4"), loop_, pasta_});
    if (!erro.isEmpty())
      return erro;
    montouDisco_ = true;
    // The tmpfs under the disk is filled but for what the test may still write.
    QStorageInfo fundo(fundo_);
    const qint64 enchimento = fundo.bytesAvailable() - bytesQueCabem;
    QFile cheio(fundo_ + QStringLiteral("/enchimento"));
    if (enchimento > 0 && cheio.open(QIODevice::WriteOnly)) {
      const QByteArray bloco(1 << 16, '\x5a');
      for (qint64 escrito = 0; escrito < enchimento; escrito += bloco.size())
        cheio.write(bloco.constData(), std::min<qint64>(bloco.size(), enchimento - escrito));
    }
    return {};
  }
  QString pasta() const { return pasta_; }

 private:
  // Returns empty on success, or otherwise the program's name and its error output; a 60 s timeout
  // counts as failure.
  static QString roda(const QString& programa, const QStringList& argumentos) {
    QProcess p;
    p.start(programa, argumentos);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
      return programa + QStringLiteral(": ") + QString::fromLocal8Bit(p.readAllStandardError());
    return {};
  }

  // Mount point of the backing tmpfs.
  QString fundo_;
  // Mount point of the ext4 disk.
  QString pasta_;
  // Loop device name; non-empty only once it is attached.
  QString loop_;
  // Set once the tmpfs is mounted, so the destructor knows to unmount it.
  bool montouFundo_ = false;
  // Set once the disk is mounted, so the destructor knows to unmount it.
  bool montouDisco_ = false;
};

TEST_F(GravacaoTest, ADiskThatRefusesToHoldTheRecordingShowsARedErrorAtOnce) {
  DiscoSemEspacoReal disco(folder.path());
  // 160 KiB left under the disk.
  const QString motivo = disco.prepara(160 * 1024);
  if (!motivo.isEmpty())
    GTEST_SKIP() << "cannot make a small disk here (needs root and loop devices): "
                 << motivo.toStdString();
  // 320 kbps is 40000 B/s, so 163840 bytes last about 4 s.
  configura(kMicrofone, 0, 14);  // 320 kbps: the room left lasts a few seconds
  // 120 s of tone, since the refusal is awaited for up to a minute.
  alimentaMicrofone(120);
  auto w = abreJanela(disco.pasta() + QStringLiteral("/66.mp3"));
  dialogs.reset();  // the low-space warning is no part of this
  dialogs = std::make_unique<ScriptedDialogs>();
  QTest::mouseClick(w->btnGravar, Qt::LeftButton);
  ASSERT_EQ(w->pnlStatus->text(), QStringLiteral("Gravando"));

  // erroDisco holds the first refused errno and stays 0 until a refusal.
  ASSERT_TRUE(waitFor([&] { return w->erroDisco() != 0; }, 60000))
      << "the disk never refused; the test's disk is not full";
  // A full backing store shows up as ENOSPC or EIO.
  EXPECT_TRUE(w->erroDisco() == ENOSPC || w->erroDisco() == EIO) << w->erroDisco();
  EXPECT_EQ(w->pnlStatus->text(), QStringLiteral("Erro no disco"));
  EXPECT_EQ(corStatus(*w), kCorErro);
  EXPECT_TRUE(w->lblErroDisco->isVisible());
  EXPECT_TRUE(w->lblErroDisco->text().startsWith(QStringLiteral("Falha ao gravar no disco: ")))
      << w->lblErroDisco->text().toStdString();
  // The disk error does not stop the run.
  EXPECT_TRUE(w->gravando()) << "the operator decides when to stop";
  // One error dialog, with the same text as the label.
  ASSERT_EQ(dialogs->texts(Kind::Error), QStringList{w->lblErroDisco->text()});

  // Later refusals add nothing; ending the recording shows it failed.
  const int primeiro = w->erroDisco();
  // More time for further refusals, which must add nothing.
  settle(2500);
  QTest::mouseClick(w->btnTerminar, Qt::LeftButton);
  ASSERT_TRUE(esperaStatus(*w, QStringLiteral("Erro na Gravação"), 30000));
  EXPECT_EQ(corStatus(*w), kCorErro);
  // The first errno is kept.
  EXPECT_EQ(w->erroDisco(), primeiro);
  EXPECT_TRUE(w->lblErroDisco->isVisible());
}

// ---- marks ----

// What the list shows, row by row: "time|description".
QStringList linhasDaLista(const TfrmGravacao& w) {
  // One "time|description" line per row of the list.
  QStringList linhas;
  for (int i = 0; i < w.lstMarcas->topLevelItemCount(); ++i)
    linhas << w.lstMarcas->topLevelItem(i)->text(0) + QLatin1Char('|') +
                  w.lstMarcas->topLevelItem(i)->text(1);
  return linhas;
}

// The mark just made took the capture's position at the moment of the mark.
void marcouEntre(const TfrmGravacao& w, qint64 framesAntes, qint64 framesDepois) {
  // Converts the capture frames around the mark to ms: frames × 1000 / 44100, so 44100 frames is
  // 1000 ms.
  ASSERT_FALSE(w.marcas().isEmpty());
  const qint64 ms = w.marcas().last().ms;
  EXPECT_GE(ms, framesAntes * 1000 / 44100);
  EXPECT_LE(ms, framesDepois * 1000 / 44100);
}

TEST_F(GravacaoTest, MarksTakeTheRecordedTimeWithoutPausesAndEveryChangeReachesTheFile) {
  alimentaMicrofone();
  const QString arquivo = folder.file(QStringLiteral("70.mp3"));
  const QString arquivoMarcas = folder.file(QStringLiteral("70.marcas"));
  auto w = abreJanela(arquivo);
  // The window must be active for the F9 shortcut to reach it.
  QApplication::setActiveWindow(w.get());
  ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
  // The marks file name is derived from the recording's: 70.mp3 gives 70.marcas.
  EXPECT_EQ(w->arquivoMarcas(), arquivoMarcas);
  EXPECT_EQ(w->grpMarcas->title(), QStringLiteral("  Marcações  "));
  EXPECT_EQ(w->lblMarca->text(), QStringLiteral("Descrição da marca"));
  EXPECT_EQ(w->btnMarcar->text(), QStringLiteral("Marcar"));
  EXPECT_EQ(w->lstMarcas->headerItem()->text(0), QStringLiteral("Tempo"));
  EXPECT_EQ(w->lstMarcas->headerItem()->text(1), QStringLiteral("Descrição"));
  EXPECT_FALSE(w->btnMarcar->isEnabled()) << "nothing to mark before the recording";
  EXPECT_FALSE(w->edtMarca->isEnabled());
  EXPECT_FALSE(w->btnRenomearMarca->isEnabled());
  EXPECT_FALSE(w->btnRemoverMarca->isEnabled());
  // F9 before recording makes no mark and no file.
  QTest::keyClick(w.get(), Qt::Key_F9);
  EXPECT_TRUE(w->marcas().isEmpty());
  EXPECT_FALSE(QFile::exists(arquivoMarcas));

  w->btnGravarClick();
  EXPECT_TRUE(w->btnMarcar->isEnabled());
  EXPECT_TRUE(w->edtMarca->isEnabled());
  ASSERT_TRUE(waitFor([&] { return w->DXAudioIn1->positionFrames() >= 44100; }, 30000));

  // Typed text, then F9 with the focus still in the description.
  w->edtMarca->setFocus();
  QTest::keyClicks(w->edtMarca, QStringLiteral("Abertura"));
  qint64 antes = w->DXAudioIn1->positionFrames();
  // F9 works while the description has the focus and takes the typed text.
  QTest::keyClick(w->edtMarca, Qt::Key_F9);
  marcouEntre(*w, antes, w->DXAudioIn1->positionFrames());
  ASSERT_EQ(w->marcas().size(), 1);
  EXPECT_EQ(w->marcas()[0].texto, QStringLiteral("Abertura"));
  EXPECT_TRUE(w->edtMarca->text().isEmpty()) << "ready for the next mark";
  EXPECT_EQ(linhasDaLista(*w),
            QStringList{tempoDaMarca(w->marcas()[0].ms) + QStringLiteral("|Abertura")});
  // The file matches the marks as soon as one is made.
  EXPECT_EQ(readBytes(arquivoMarcas), textoDasMarcas(w->marcas())) << "on disk at once";

  // Paused: the mark takes the point where the recording stopped, and stays there.
  ASSERT_TRUE(waitFor([&] { return w->DXAudioIn1->positionFrames() >= 2 * 44100; }, 30000));
  w->btnPausarClick();
  // Settled once no frame arrives for a while: a read under way at the pause still counts.
  qint64 naPausa = w->DXAudioIn1->positionFrames();
  // Done when the position has not moved for 300 ms: a read under way at the pause still adds
  // frames.
  ASSERT_TRUE(waitFor(
      [&] {
        const qint64 agora = w->DXAudioIn1->positionFrames();
        if (agora != naPausa) {
          naPausa = agora;
          return false;
        }
        // The inner wait fails when nothing changes, which means the position has settled.
        return !waitFor([&] { return w->DXAudioIn1->positionFrames() != agora; }, 300);
      },
      10000));
  QTest::mouseClick(w->btnMarcar, Qt::LeftButton);
  ASSERT_EQ(w->marcas().size(), 2);
  // A paused mark takes exactly the paused position in ms.
  EXPECT_EQ(w->marcas()[1].ms, naPausa * 1000 / 44100);
  // Without text, the mark is named "Marca" and a number.
  EXPECT_EQ(w->marcas()[1].texto, QStringLiteral("Marca 2"));
  // A second mark at that same instant would make an empty segment.
  w->edtMarca->setText(QStringLiteral("Outra"));
  // Same instant as the mark before, so it is refused with one message and not added.
  w->btnMarcarClick();
  EXPECT_EQ(w->marcas().size(), 2);
  const QStringList avisos = dialogs->texts(Kind::Inform);
  ASSERT_EQ(avisos.size(), 1);
  EXPECT_TRUE(
      avisos[0].startsWith(QStringLiteral("Já existe uma marca neste instante da gravação (") +
                           tempoDaMarca(w->marcas()[1].ms) + QStringLiteral("): \"Marca 2\"")))
      << avisos[0].toStdString();

  // Resumed: the time goes on from the pause, not from the clock.
  w->btnPausarClick();
  // One more second recorded after resuming.
  ASSERT_TRUE(waitFor([&] { return w->DXAudioIn1->positionFrames() >= naPausa + 44100; }, 30000));
  w->edtMarca->setText(QStringLiteral("Votação do PL 12/2026"));
  antes = w->DXAudioIn1->positionFrames();
  // Return in the description also marks.
  QTest::keyClick(w->edtMarca, Qt::Key_Return);
  marcouEntre(*w, antes, w->DXAudioIn1->positionFrames());
  ASSERT_EQ(w->marcas().size(), 3);
  EXPECT_EQ(w->marcas()[2].texto, QStringLiteral("Votação do PL 12/2026"));
  EXPECT_EQ(readBytes(arquivoMarcas), textoDasMarcas(w->marcas()));

  // Renamed in place; a character the database cannot keep is not taken.
  w->lstMarcas->setCurrentItem(w->lstMarcas->topLevelItem(1));
  ASSERT_TRUE(w->btnRenomearMarca->isEnabled());
  QTest::mouseClick(w->btnRenomearMarca, Qt::LeftButton);
  auto* editor = w->lstMarcas->viewport()->findChild<QLineEdit*>();
  ASSERT_NE(editor, nullptr) << "the description opens for editing";
  editor->selectAll();
  QTest::keyClicks(editor, QStringLiteral("Ordem do dia "));
  // A key event carrying "→": the character is dropped, leaving two spaces.
  QKeyEvent seta(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QStringLiteral("→"));
  QApplication::sendEvent(editor, &seta);
  QTest::keyClicks(editor, QStringLiteral(" pauta"));
  EXPECT_EQ(editor->text(), QStringLiteral("Ordem do dia  pauta"));
  editor->setText(QStringLiteral("Ordem do dia"));
  QTest::keyClick(editor, Qt::Key_Return);
  // The rename reaches the marks only after the editor commits on Return.
  ASSERT_TRUE(waitFor([&] { return w->marcas()[1].texto == QStringLiteral("Ordem do dia"); }, 5000))
      << "the edit is committed after the key";
  EXPECT_EQ(w->lstMarcas->topLevelItem(1)->text(1), QStringLiteral("Ordem do dia"));
  // An emptied description goes back to what it was.
  w->lstMarcas->topLevelItem(2)->setText(1, QStringLiteral("   "));
  EXPECT_EQ(w->marcas()[2].texto, QStringLiteral("Votação do PL 12/2026"));
  EXPECT_EQ(w->lstMarcas->topLevelItem(2)->text(1), QStringLiteral("Votação do PL 12/2026"));
  EXPECT_EQ(readBytes(arquivoMarcas), textoDasMarcas(w->marcas()));

  // Removed with Delete, after a question.
  w->lstMarcas->setFocus();
  w->lstMarcas->setCurrentItem(w->lstMarcas->topLevelItem(0));
  // No keeps the mark; Yes removes it.
  dialogs->answer(false);
  QTest::keyClick(w->lstMarcas, Qt::Key_Delete);
  EXPECT_EQ(w->marcas().size(), 3);
  dialogs->answer(true);
  QTest::keyClick(w->lstMarcas, Qt::Key_Delete);
  const QStringList perguntas = dialogs->texts(Kind::Ask);
  ASSERT_EQ(perguntas.size(), 2);
  // The question names the mark being removed.
  EXPECT_TRUE(perguntas[0].startsWith(QStringLiteral("Remover a marca \"Abertura\", em ")))
      << perguntas[0].toStdString();
  ASSERT_EQ(w->marcas().size(), 2);
  EXPECT_EQ(w->marcas()[0].texto, QStringLiteral("Ordem do dia"));
  EXPECT_EQ(w->lstMarcas->topLevelItemCount(), 2);
  EXPECT_EQ(readBytes(arquivoMarcas), textoDasMarcas(w->marcas()));

  // The next mark without text keeps counting: no two marks share "Marca N".
  const qint64 ultima = w->marcas().last().ms;
  // More than 100 ms past the last mark, so the new one is not at the same instant.
  ASSERT_TRUE(waitFor([&] { return w->DXAudioIn1->positionFrames() * 1000 / 44100 > ultima + 100; },
                      30000));
  w->btnMarcarClick();
  ASSERT_EQ(w->marcas().size(), 3) << dialogs->texts(Kind::Inform).join('|').toStdString();
  // The number counts marks made, not marks left: this is the fourth made while only two remain.
  EXPECT_EQ(w->marcas()[2].texto, QStringLiteral("Marca 4"));

  w->btnTerminarClick();
  ASSERT_TRUE(esperaStatus(*w, QStringLiteral("Terminado"), 30000));
  // Ended: no new marks, but removing still works.
  EXPECT_FALSE(w->btnMarcar->isEnabled());
  EXPECT_TRUE(w->btnRemoverMarca->isEnabled()) << "still put right before the window closes";
  const Decoded d = decodeAll(arquivo);
  // The last mark falls before the end of the decoded file.
  EXPECT_LT(w->marcas().last().ms, d.frames() * 1000 / 44100) << "every mark inside the file";

  // A new recording over this one starts with no marks, on screen or on disk.
  const qint64 fimDaPrimeira = w->DXAudioIn1->positionFrames() * 1000 / 44100;
  dialogs->answer(true);
  w->btnGravarClick();
  ASSERT_TRUE(w->gravando());
  EXPECT_TRUE(w->marcas().isEmpty());
  EXPECT_EQ(w->lstMarcas->topLevelItemCount(), 0);
  // Overwriting clears the marks on screen and rewrites the file as empty.
  EXPECT_EQ(readBytes(arquivoMarcas), textoDasMarcas({}));
  // Marked at once, before the capture may have begun: the new run's time, not the last one's.
  w->btnMarcarClick();
  ASSERT_EQ(w->marcas().size(), 1);
  // A mark made right away takes the new run's time, below the first run's end.
  EXPECT_LT(w->marcas()[0].ms, fimDaPrimeira);
  // The numbering starts again at 1.
  EXPECT_EQ(w->marcas()[0].texto, QStringLiteral("Marca 1"));
  w->btnTerminarClick();
  ASSERT_TRUE(esperaStatus(*w, QStringLiteral("Terminado"), 30000));
}

TEST_F(GravacaoTest, AMarksFileTheDiskRefusesIsToldOnceAndWrittenWholeLater) {
  alimentaMicrofone();
  const QString arquivo = folder.file(QStringLiteral("71.mp3"));
  auto w = abreJanela(arquivo);
  // A folder in its place: the file can be neither written nor replaced.
  ASSERT_TRUE(QDir().mkpath(w->arquivoMarcas() + QStringLiteral("/x")));
  w->btnGravarClick();
  ASSERT_TRUE(waitFor([&] { return w->DXAudioIn1->positionFrames() >= 44100 / 2; }, 30000));
  // Two marks made while the file cannot be written.
  w->btnMarcarClick();
  ASSERT_TRUE(waitFor([&] { return w->DXAudioIn1->positionFrames() >= 44100; }, 30000));
  w->btnMarcarClick();
  // Both marks stay in the window.
  EXPECT_EQ(w->marcas().size(), 2) << "kept in the window";
  const QStringList erros = dialogs->texts(Kind::Error);
  // Two failed writes, one message.
  ASSERT_EQ(erros.size(), 1) << "told once";
  EXPECT_TRUE(erros[0].startsWith(QStringLiteral("As marcações não puderam ser gravadas no "
                                                 "disco. Não foi possível gravar \"") +
                                  QDir::toNativeSeparators(w->arquivoMarcas())))
      << erros[0].toStdString();
  // No leftover *.novo file in the folder.
  EXPECT_EQ(QDir(folder.path()).entryList({QStringLiteral("*.novo")}, QDir::Files), QStringList())
      << "no half-written file left";

  // Removing the folder makes the file writable again.
  ASSERT_TRUE(QDir(w->arquivoMarcas()).removeRecursively());
  ASSERT_TRUE(waitFor([&] { return w->DXAudioIn1->positionFrames() >= 44100 * 3 / 2; }, 30000));
  w->btnMarcarClick();
  // The next mark writes all three marks to the file.
  EXPECT_EQ(readBytes(w->arquivoMarcas()), textoDasMarcas(w->marcas())) << "all three";
  EXPECT_EQ(w->marcas().size(), 3);
  w->btnTerminarClick();
  ASSERT_TRUE(esperaStatus(*w, QStringLiteral("Terminado"), 30000));
}

}  // namespace
}  // namespace tavex::test
