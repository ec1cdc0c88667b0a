/*
 * Tests against the private PulseAudio server: capture through TDXAudioIn into TMP3Out, a capture
 * device that is missing or removed, crash safety of a recording, and playback through
 * TDXAudioOut. OnVirtualSoundCard fails every test when PULSE_SERVER is unset and writes tone
 * files into a temporary folder for each test. It feeds those files into the test microphone by
 * running paplay on the feed sink, and kills that process in TearDown. Captures are decoded back
 * and compared with the frames the input reports and with the tone's level and pitch. Playback is
 * judged by the device position, and volume by recording the sink's monitor with parec.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <cmath>
#include <memory>

#include "audio/platform/audiofilein.h"
#include "audio/platform/dxaudioin.h"
#include "audio/platform/dxaudioout.h"
#include "audio/platform/mp3out.h"
#include "audio/platform/pcmin.h"
#include "audio/platform/waveout.h"
#include "audiotesthelpers.h"
#include "support/tempfolder.h"

using namespace tavex::audio;
using namespace tavex::audio::test;

namespace {

// RMS of a sine with amplitude 0.5, about 0.354, which is the level every tone file carries.
const double kToneRms = 0.5 / std::sqrt(2.0);

QString env(const char* name) {
  return qEnvironmentVariable(name);
}

// These tests run on the private PulseAudio server that scripts/test starts.
class OnVirtualSoundCard : public ::testing::Test {
 protected:
  void SetUp() override {
    // Fails instead of skipping, so a run outside scripts/test shows up as failures.
    if (!pulseAvailable())
      FAIL() << "PULSE_SERVER is not set: these tests need the private PulseAudio server that "
                "scripts/test starts (run them through scripts/test)";
  }

  // A mono tone file of the given length, amplitude 0.5.
  QString toneFile(const QString& name, double hz, double seconds) {
    // Frames are seconds × 44100, truncated.
    TPcmIn pcm;
    pcm.setFrequency(hz);
    pcm.setAmplitude(0.5);
    pcm.setTotalFrames(qint64(seconds * 44100));
    TWaveOut out;
    out.setInput(&pcm);
    out.setFileName(dir.file(name));
    runToEnd(out);
    return out.FileName();
  }

  // Plays a file into the microphone's feed sink; the process is killed with the fixture.
  void feedMicrophone(const QString& file) {
    // Kept in the fixture so that TearDown can kill it after the test, including when the test
    // ends on a failed ASSERT.
    feeder = std::make_unique<QProcess>();
    feeder->start(QStringLiteral("paplay"),
                  {QStringLiteral("-d"), env("TAVEX_TEST_PULSE_FEED_SINK"), file});
    ASSERT_TRUE(feeder->waitForStarted(5000));
    // Lets the stream reach the source before anything is measured.
    settle(400);
  }

  // Matches the device whose id equals TAVEX_TEST_PULSE_SOURCE.
  int testMicrophone(const TDXAudioIn& in) {
    for (int i = 0; i < in.DeviceCount(); ++i)
      if (in.DeviceId(i) == env("TAVEX_TEST_PULSE_SOURCE"))
        return i;
    // The failure does not stop the test; device 0 is returned so the test can go on and report
    // its other failures.
    ADD_FAILURE() << "the test microphone is not among " << in.DeviceCount() << " devices";
    return 0;
  }

  void TearDown() override {
    if (feeder) {
      // paplay would otherwise keep playing the 20 s tone into the next test.
      feeder->kill();
      feeder->waitForFinished(5000);
    }
  }

  tavex::test::TempFolder dir;
  std::unique_ptr<QProcess> feeder;
};

}  // namespace

// ---- capture ----

class Capture : public OnVirtualSoundCard, public ::testing::WithParamInterface<int> {};

TEST_P(Capture, RecordsTheToneAtItsLevelForTheElapsedTime) {
  // The tone lasts 20 s, longer than any recording here, so the microphone never falls silent.
  feedMicrophone(toneFile(QStringLiteral("tone.wav"), 1000, 20));
  TDXAudioIn in;
  ASSERT_GT(in.DeviceCount(), 0);
  in.setDeviceNumber(testMicrophone(in));
  EXPECT_EQ(in.DeviceName(in.DeviceNumber()), env("TAVEX_TEST_PULSE_SOURCE_DESCRIPTION"));
  // The parameter sets 16 or 24 bits per sample.
  in.setBitsPerSample(GetParam());
  TMP3Out out;
  out.setInput(&in);
  out.setBitRate(mbr192);
  out.setFileName(dir.file(QStringLiteral("rec.mp3")));
  EventLog log(out);
  out.Run();
  // Generous deadlines: a busy machine delays the test, never what the code counts.
  ASSERT_TRUE(waitFor([&] { return out.TimeElapsed() >= 2; }, 30000))
      << "whole seconds recorded so far";
  out.Stop();
  ASSERT_TRUE(waitForDone(log, 30000));
  ASSERT_EQ(log.count(QStringLiteral("exception")), 0) << out.ExceptionMessage().toStdString();

  const Decoded d = decodeAll(out.FileName());
  // The decoded file must hold exactly the frames the input captured, with no encoder delay or
  // padding left in.
  EXPECT_EQ(d.frames(), in.positionFrames()) << "every frame captured, nothing more";
  EXPECT_GE(d.frames(), 2 * 44100);
  // Measures 0.5 s to 2.5 s, skipping the start of the capture.
  EXPECT_NEAR(rms(d, 22050, 88200), kToneRms, kToneRms * 0.1);
  EXPECT_NEAR(frequency(d, 22050, 88200), 1000.0, 5.0);
  TMP3In check;
  check.setFileName(out.FileName());
  // TotalSamples is read back from the file's header and must match the full decode.
  EXPECT_EQ(check.TotalSamples(), d.frames()) << "LAME tag written at the end";
}

TEST_P(Capture, PausedTimeIsNotRecorded) {
  feedMicrophone(toneFile(QStringLiteral("tone.wav"), 440, 20));
  TDXAudioIn in;
  in.setDeviceNumber(testMicrophone(in));
  in.setBitsPerSample(GetParam());
  TMP3Out out;
  out.setInput(&in);
  out.setFileName(dir.file(QStringLiteral("paused.mp3")));
  EventLog log(out);
  out.Run();
  ASSERT_TRUE(waitFor([&] { return in.positionFrames() >= 44100; }, 30000));
  out.Pause();
  EXPECT_EQ(out.Status(), tosPaused);
  // The counter is read only after the 300 ms settle, so a read already under way when Pause came
  // in does not count as recording while paused.
  settle(300);  // a read under way when the pause came still counts
  const qint64 naPausa = in.positionFrames();
  settle(1500);
  // 1.5 s later the count must not have moved.
  EXPECT_EQ(in.positionFrames(), naPausa) << "nothing is taken into the file while paused";
  out.Resume();
  // At least one more second must come in after Resume.
  ASSERT_TRUE(waitFor([&] { return in.positionFrames() >= naPausa + 44100; }, 30000));
  // Ending while paused ends normally too.
  out.Pause();
  // Stop is called while paused to show that ending from the paused state also delivers a normal
  // OnDone.
  out.Stop();
  ASSERT_TRUE(waitForDone(log, 30000));
  EXPECT_EQ(log.count(QStringLiteral("exception")), 0) << out.ExceptionMessage().toStdString();
  const Decoded d = decodeAll(out.FileName());
  EXPECT_EQ(d.frames(), in.positionFrames());
}

INSTANTIATE_TEST_SUITE_P(Bits, Capture, ::testing::Values(16, 24));

TEST_F(OnVirtualSoundCard, CaptureFromAMissingDeviceFailsThroughTheEvents) {
  TDXAudioIn in;
  // Three past the last index, a device that cannot exist.
  in.setDeviceNumber(in.DeviceCount() + 3);
  TMP3Out out;
  out.setInput(&in);
  out.setFileName(dir.file(QStringLiteral("none.mp3")));
  EventLog log(out);
  out.Run();
  ASSERT_TRUE(waitForDone(log, 10000));
  // Progress reports are ignored, and exactly one exception followed by done must arrive.
  EXPECT_EQ(log.withoutProgress(),
            (QStringList{QStringLiteral("exception"), QStringLiteral("done")}));
}

TEST_F(OnVirtualSoundCard, CaptureDeviceThatDisappearsEndsTheRunThroughTheEvents) {
  feedMicrophone(toneFile(QStringLiteral("tone.wav"), 1000, 20));
  // A microphone of this test's own, so that pulling it affects no one else.
  const QString name = QStringLiteral("tavex_gone_%1").arg(QCoreApplication::applicationPid());
  // A remap of the feed sink's monitor acts as a second microphone; load-module prints the new
  // module's index, which is empty if loading failed.
  const QByteArray module = pactl(
      {QStringLiteral("load-module"), QStringLiteral("module-remap-source"),
       QStringLiteral("source_name=") + name,
       QStringLiteral("master=") + env("TAVEX_TEST_PULSE_FEED_SINK") + QStringLiteral(".monitor"),
       QStringLiteral("channels=1"), QStringLiteral("channel_map=mono"),
       QStringLiteral("master_channel_map=mono"), QStringLiteral("remix=no")});
  ASSERT_FALSE(module.isEmpty());
  // Unloads the module when the test returns early on a failed ASSERT; done is set after the
  // explicit unload so that the module is not unloaded twice.
  struct Unload {
    QByteArray id;
    bool done = false;
    ~Unload() {
      if (!done)
        pactl({QStringLiteral("unload-module"), QString::fromLatin1(id)});
    }
  } unload{module};

  int device = -1;
  ASSERT_TRUE(waitFor(
      [&] {
        // Each try uses a new TDXAudioIn and looks for the new source by id, waiting up to 5 s for
        // it to appear.
        TDXAudioIn probe;
        for (int i = 0; i < probe.DeviceCount(); ++i)
          if (probe.DeviceId(i) == name)
            device = i;
        return device >= 0;
      },
      5000));
  TDXAudioIn in;
  in.setDeviceNumber(device);
  ASSERT_EQ(in.DeviceId(device), name);
  TMP3Out out;
  out.setInput(&in);
  out.setFileName(dir.file(QStringLiteral("pulled.mp3")));
  EventLog log(out);
  out.Run();
  // 1.5 s of recording before the device is pulled, which is why at least 44100 frames must
  // survive.
  settle(1500);
  pactl({QStringLiteral("unload-module"), QString::fromLatin1(module)});
  unload.done = true;
  ASSERT_TRUE(waitForDone(log, 10000));
  EXPECT_EQ(log.withoutProgress(),
            (QStringList{QStringLiteral("exception"), QStringLiteral("done")}));
  // The run ends with an explanatory message rather than silently.
  EXPECT_FALSE(out.ExceptionMessage().isEmpty());
  // What came before the device went away is kept, and the file is completed.
  const Decoded d = decodeAll(out.FileName());
  EXPECT_GE(d.frames(), 44100);
  TMP3In check;
  check.setFileName(out.FileName());
  // The file is closed out properly: the count in its header matches the decode.
  EXPECT_EQ(check.TotalSamples(), d.frames());
}

// ---- crash safety ----

TEST_F(OnVirtualSoundCard, RecordingInProgressIsReadableUpToTheLastSecond) {
  feedMicrophone(toneFile(QStringLiteral("tone.wav"), 700, 20));
  TDXAudioIn in;
  in.setDeviceNumber(testMicrophone(in));
  TMP3Out out;
  out.setInput(&in);
  out.setFileName(dir.file(QStringLiteral("live.mp3")));
  EventLog log(out);
  out.Run();
  settle(3500);
  const qint64 recorded = in.positionFrames();
  // The file is read while the recording is still open.
  const Decoded partial = decodeAll(out.FileName());
  // Up to 1.2 s may still be unwritten: with 3.5 s (154350 frames) recorded, at least 101430
  // frames must decode.
  EXPECT_GE(partial.frames(), recorded - qint64(44100 * 1.2));
  EXPECT_NEAR(rms(partial, 22050, 44100), kToneRms, kToneRms * 0.1);
  out.Stop();
  ASSERT_TRUE(waitForDone(log, 10000));
}

TEST_F(OnVirtualSoundCard, RecordingKilledMidwayLeavesAPlayableFile) {
  feedMicrophone(toneFile(QStringLiteral("tone.wav"), 700, 20));
  const QString file = dir.file(QStringLiteral("killed.mp3"));
  QProcess recorder;
  // Runs the recorder program named by TAVEX_CRASH_RECORDER with the output file and the test
  // microphone's id as its two arguments.
  recorder.start(QStringLiteral(TAVEX_CRASH_RECORDER), {file, env("TAVEX_TEST_PULSE_SOURCE")});
  ASSERT_TRUE(recorder.waitForStarted(5000));
  ASSERT_TRUE(waitFor(
      [&] { return recorder.canReadLine() || recorder.state() != QProcess::Running; }, 10000));
  ASSERT_EQ(recorder.readLine().trimmed(), QByteArray("recording"))
      << recorder.readAllStandardError().toStdString();
  settle(3000);
  recorder.kill();  // SIGKILL: no chance to finish the file
  ASSERT_TRUE(recorder.waitForFinished(5000));
  // A kill shows up as CrashExit, which confirms the recorder did not exit on its own.
  EXPECT_EQ(recorder.exitStatus(), QProcess::CrashExit);

  TMP3In in;
  in.setFileName(file);
  ASSERT_TRUE(in.Valid());
  const Decoded d = decodeAll(file);
  // Timed from the "recording" line: about 3 s were captured, up to 1.2 s may be missing, and
  // never more than 3.5 s is accepted.
  EXPECT_GE(d.frames() / 44100.0, 3.0 - 1.2);
  EXPECT_LE(d.frames() / 44100.0, 3.5);
  EXPECT_NEAR(rms(d, 22050, 44100), kToneRms, kToneRms * 0.1);
}

// ---- playback ----

namespace {
double seconds(const TDXAudioOut& out) {
  // Frames the device has played, turned into seconds at 44100 per second.
  return out.PositionFrames() / 44100.0;
}
}  // namespace

TEST_F(OnVirtualSoundCard, PlaybackPositionPauseResumeSeekAndJump) {
  TWaveIn in;
  in.setFileName(toneFile(QStringLiteral("ten.wav"), 440, 10));
  ASSERT_TRUE(in.Valid());
  ASSERT_EQ(in.TotalTime(), 10);
  TDXAudioOut out;
  out.setInput(&in);
  EventLog log(out);
  out.Run();
  EXPECT_EQ(out.Status(), tosPlaying);
  // Generous deadlines and no wall-clock rates: a busy machine delays the test, never where the
  // device says it is.
  ASSERT_TRUE(waitFor([&] { return seconds(out) >= 1.0; }, 30000)) << "position advances";

  out.Pause();
  EXPECT_EQ(out.Status(), tosPaused);
  // Once the device has stopped, the position holds.
  double held = -1;
  // After a pause the device may still play what it has buffered, so the loop waits until two
  // readings 300 ms apart agree.
  ASSERT_TRUE(waitFor(
      [&] {
        const double a = seconds(out);
        settle(300);
        held = seconds(out);
        return held == a;
      },
      30000));
  settle(800);
  EXPECT_NEAR(seconds(out), held, 0.02) << "pause holds the position";
  // Leaves room for the 0.5 s advance after Resume before the 10 s file ends.
  EXPECT_LT(held, 9.0);

  out.Resume();
  ASSERT_TRUE(waitFor([&] { return seconds(out) >= held + 0.5; }, 30000))
      << "resume continues from there";

  // Frame 6 × 44100 + 100 is just past 6 s; the position must reach 6 s but stay below 7.5 s.
  in.Seek(6 * 44100 + 100);
  ASSERT_TRUE(waitFor([&] { return seconds(out) >= 6.0; }, 30000));
  EXPECT_LT(seconds(out), 7.5) << "from the frame asked, not further on";
  EXPECT_GE(out.TimeElapsed(), 6);

  const double before = seconds(out);
  out.Jump(-50);  // 5 % of 10 s
  ASSERT_TRUE(waitFor([&] { return seconds(out) < before; }, 30000));
  // Must move back, but by less than a second.
  EXPECT_GT(seconds(out), before - 1.0) << "about half a second back, not to the start";

  out.Jump(-1000);  // clamped at the start
  ASSERT_TRUE(waitFor([&] { return seconds(out) < 1.0; }, 30000));

  // Stop without an argument still ends through OnDone, which the log waits for.
  out.Stop();
  ASSERT_TRUE(waitForDone(log, 30000));
  EXPECT_EQ(log.count(QStringLiteral("exception")), 0) << out.ExceptionMessage().toStdString();
  EXPECT_EQ(out.Status(), tosIdle);
}

TEST_F(OnVirtualSoundCard, PlaybackPlaysToTheEndThenDone) {
  TWaveIn in;
  in.setFileName(toneFile(QStringLiteral("one.wav"), 440, 1.0));
  TDXAudioOut out;
  out.setInput(&in);
  EventLog log(out);
  QElapsedTimer clock;
  clock.start();
  out.Run();
  ASSERT_TRUE(waitForDone(log, 5000));
  // A 1 s file cannot finish in less than 900 ms unless it ended before it was played.
  EXPECT_GE(clock.elapsed(), 900) << "done before the sound was played";
  EXPECT_EQ(log.count(QStringLiteral("exception")), 0) << out.ExceptionMessage().toStdString();
  EXPECT_EQ(out.TimeElapsed(), 1);
  // A short file that does not fill the device buffer also plays out.
  in.setFileName(toneFile(QStringLiteral("short.wav"), 440, 0.05));
  EventLog log2(out);
  out.Run();
  ASSERT_TRUE(waitForDone(log2, 5000));
  EXPECT_EQ(log2.count(QStringLiteral("exception")), 0);
}

TEST_F(OnVirtualSoundCard, SyncStopOfPlaybackDeliversNoDone) {
  TWaveIn in;
  in.setFileName(toneFile(QStringLiteral("ten.wav"), 440, 10));
  TDXAudioOut out;
  out.setInput(&in);
  EventLog log(out);
  out.Run();
  settle(500);
  // With false, Stop returns with the output already idle.
  out.Stop(false);
  EXPECT_EQ(out.Status(), tosIdle);
  settle(500);
  // Half a second later, still no OnDone has come.
  EXPECT_EQ(log.count(QStringLiteral("done")), 0);
  // The decoder is free again: its file name can change.
  EXPECT_NO_THROW(in.setFileName(QString()));
}

TEST_F(OnVirtualSoundCard, VolumeScalesWhatReachesTheSpeakers) {
  TWaveIn in;
  in.setFileName(toneFile(QStringLiteral("tone.wav"), 1000, 30));
  struct Case {
    int hundredthsOfDb;
    double expectedRms;
  };
  // -2000 hundredths of a dB is -20 dB, a tenth of the amplitude; -10000 is -100 dB and is
  // expected to be heard as silence.
  for (const Case& c : {Case{0, kToneRms}, Case{-2000, kToneRms / 10}, Case{-10000, 0.0}}) {
    SCOPED_TRACE(c.hundredthsOfDb);
    TDXAudioOut out;
    out.setInput(&in);
    out.setVolume(c.hundredthsOfDb);
    EventLog log(out);
    out.Run();
    // Lets the stream start before the monitor records.
    settle(500);
    QProcess monitor;
    monitor.start(QStringLiteral("parec"),
                  {QStringLiteral("-d"), env("TAVEX_TEST_PULSE_SINK") + QStringLiteral(".monitor"),
                   QStringLiteral("--raw"), QStringLiteral("--format=s16le"),
                   QStringLiteral("--rate=44100"), QStringLiteral("--channels=1")});
    ASSERT_TRUE(monitor.waitForStarted(5000));
    settle(1500);
    monitor.kill();
    monitor.waitForFinished(5000);
    const QByteArray raw = monitor.readAllStandardOutput();
    out.Stop(false);
    Decoded heard;
    heard.format = PcmFormat{44100, 1, SampleType::Int16};
    // Two bytes per s16le sample; any odd trailing byte is dropped.
    heard.samples.resize(size_t(raw.size() / 2));
    std::memcpy(heard.samples.data(), raw.constData(), heard.samples.size() * 2);
    ASSERT_GT(heard.frames(), 22050);
    // The first part may still hold what came before the stream.
    const double level = rms(heard, heard.frames() / 2, heard.frames() / 2 - 100);
    // The absolute 3 % of the tone's level, about 0.0106, is what allows the -100 dB case to pass
    // at near silence; the other cases also get 10 % of their expected level.
    EXPECT_NEAR(level, c.expectedRms, kToneRms * 0.03 + c.expectedRms * 0.1);
  }
}
