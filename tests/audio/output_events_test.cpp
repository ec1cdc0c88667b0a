/*
 * Tests the event sequence of the MP3, WMA and WAV outputs, each fed by a TPcmIn. An EventLog
 * attached before Run records event names, and outcome() drops the progress ones. Failures of the
 * target, of writing or of the input must each end with one exception and then one done. Run
 * refuses synchronously when there is no input or the input is busy. Asynchronous Stop ends with a
 * single done, while synchronous Stop delivers nothing more, even events already queued. Pause,
 * Resume and progress ordering are checked against the input's position.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QThread>
#include <memory>

#include "audio/platform/audiofilein.h"
#include "audio/platform/mp3out.h"
#include "audio/platform/pcmin.h"
#include "audio/platform/waveout.h"
#include "audio/platform/wmaout.h"
#include "audiotesthelpers.h"
#include "support/tempfolder.h"

using namespace tavex::audio;
using namespace tavex::audio::test;

namespace {

// Event names as EventLog records them, compared as whole lists.
const QString kProgress = QStringLiteral("progress");
const QString kException = QStringLiteral("exception");
const QString kDone = QStringLiteral("done");

// Any extension other than mp3 or wma gets the WAV writer.
std::unique_ptr<TAudioOutput> makeOutput(const QString& ext) {
  if (ext == QLatin1String("mp3"))
    return std::make_unique<TMP3Out>();
  if (ext == QLatin1String("wma"))
    return std::make_unique<TWMAOut>();
  return std::make_unique<TWaveOut>();
}

// Events without the progress ones.
QStringList outcome(const EventLog& log) {
  QStringList events = log.events();
  events.removeAll(kProgress);
  return events;
}

}  // namespace

TEST(OutputEvents, UnwritableTargetEndsWithExceptionThenDone) {
  tavex::test::TempFolder dir;
  TPcmIn pcm;
  pcm.setTotalFrames(44100);
  for (const QString& ext : {QStringLiteral("mp3"), QStringLiteral("wma"), QStringLiteral("wav")}) {
    for (const QString& target :
         {dir.file(QStringLiteral("missing/folder/out.") + ext), dir.path(), QString()}) {
      SCOPED_TRACE((ext + QLatin1Char(' ') + target).toStdString());
      auto out = makeOutput(ext);
      out->setInput(&pcm);
      out->setFileName(target);
      // Attached before Run so no event is missed.
      EventLog log(*out);
      out->Run();
      ASSERT_TRUE(waitForDone(log, 10000));
      // A short wait after done so any event arriving late would show in the list.
      settle(50);
      EXPECT_EQ(outcome(log), (QStringList{kException, kDone}));
      EXPECT_FALSE(out->ExceptionMessage().isEmpty());
      EXPECT_EQ(out->Status(), tosIdle);
      // The same pcm serves all nine runs, so each failed run must have released it.
      EXPECT_FALSE(pcm.busy()) << "the input is free again";
    }
  }
}

TEST(OutputEvents, WriteFailureInTheMiddleComesAfterTheProgressAndBeforeDone) {
  // /dev/full opens fine and fails every write that reaches it: a disk that fills up.
  TPcmIn pcm;
  // Thirty seconds, so progress events are sent before a write reaches the disk and fails.
  pcm.setTotalFrames(44100 * 30);
  for (const QString& ext : {QStringLiteral("mp3"), QStringLiteral("wav")}) {
    SCOPED_TRACE(ext.toStdString());
    auto out = makeOutput(ext);
    out->setInput(&pcm);
    out->setFileName(QStringLiteral("/dev/full"));
    EventLog log(*out);
    out->Run();
    ASSERT_TRUE(waitForDone(log, 30000));
    settle(50);
    EXPECT_EQ(outcome(log), (QStringList{kException, kDone}));
    EXPECT_EQ(log.events().last(), kDone);
    // The exception must be second to last, right before done, after all progress.
    EXPECT_EQ(log.events().indexOf(kException), log.events().size() - 2);
    EXPECT_TRUE(out->ExceptionMessage().contains(QStringLiteral("/dev/full")))
        << out->ExceptionMessage().toStdString();
  }
}

TEST(OutputEvents, UnreadableInputEndsWithExceptionThenDone) {
  tavex::test::TempFolder dir;
  // 5000 bytes of one repeated value, which is not an MP3.
  const QString garbage = dir.write(QStringLiteral("garbage.mp3"), QByteArray(5000, '\x5a'));
  TPcmIn pcm;
  pcm.setTotalFrames(44100);
  const QString good = dir.file(QStringLiteral("good.wav"));
  {
    TWaveOut w;
    w.setInput(&pcm);
    w.setFileName(good);
    runToEnd(w);
  }
  TMP3In bad;
  bad.setFileName(garbage);
  EXPECT_FALSE(bad.Valid());
  EXPECT_EQ(bad.TotalTime(), 0);

  // Valid when probed, gone when the run starts.
  TWaveIn vanished;
  const QString copy = dir.file(QStringLiteral("copy.wav"));
  ASSERT_TRUE(QFile::copy(good, copy));
  vanished.setFileName(copy);
  EXPECT_TRUE(vanished.Valid());
  ASSERT_TRUE(QFile::remove(copy));

  for (TAudioFileIn* in :
       {static_cast<TAudioFileIn*>(&bad), static_cast<TAudioFileIn*>(&vanished)}) {
    TMP3Out out;
    out.setInput(in);
    out.setFileName(dir.file(QStringLiteral("out.mp3")));
    EventLog log(out);
    out.Run();
    ASSERT_TRUE(waitForDone(log, 10000));
    settle(50);
    EXPECT_EQ(outcome(log), (QStringList{kException, kDone}));
    EXPECT_FALSE(out.ExceptionMessage().isEmpty());
  }
}

TEST(OutputEvents, RunRefusesWhenBusyOrWithoutInput) {
  tavex::test::TempFolder dir;
  TWaveOut out;
  // Without an input, Run throws at once instead of sending events.
  EXPECT_THROW(out.Run(), AudioError) << "no input";

  TPcmIn pcm;
  // Four hours of frames (635040000), so the run cannot finish during the test.
  pcm.setTotalFrames(qint64(44100) * 3600 * 4);
  out.setInput(&pcm);
  out.setFileName(dir.file(QStringLiteral("long.wav")));
  EventLog log(out);
  out.Run();
  EXPECT_EQ(out.Status(), tosPlaying);
  EXPECT_THROW(out.Run(), AudioError) << "already running";

  // One input feeds one run at a time.
  TMP3Out other;
  other.setInput(&pcm);
  other.setFileName(dir.file(QStringLiteral("other.mp3")));
  // pcm is already feeding out, so a second output on it is refused.
  EXPECT_THROW(other.Run(), AudioError);

  // A synchronous stop delivers nothing more, and the file is complete up to where it stopped.
  settle(200);
  out.Stop(false);
  EXPECT_EQ(out.Status(), tosIdle);
  settle(300);
  EXPECT_EQ(log.count(kDone), 0);
  EXPECT_EQ(log.count(kException), 0);
  const Decoded d = decodeAll(out.FileName());
  EXPECT_GT(d.frames(), 0);
  // Stopped early, so progress never reached 100.
  EXPECT_LT(out.Progress(), 100);
}

TEST(OutputEvents, AsyncStopEndsWithOneDone) {
  tavex::test::TempFolder dir;
  TPcmIn pcm;
  pcm.setTotalFrames(qint64(44100) * 3600 * 4);
  TMP3Out out;
  out.setInput(&pcm);
  out.setFileName(dir.file(QStringLiteral("stopped.mp3")));
  EventLog log(out);
  out.Run();
  settle(200);
  // Stop without an argument is asynchronous: exactly one done follows, with no exception.
  out.Stop();
  ASSERT_TRUE(waitForDone(log, 10000));
  settle(200);
  EXPECT_EQ(outcome(log), (QStringList{kDone}));
  // The LAME tag was written: the declared length is what decodes.
  TMP3In in;
  in.setFileName(out.FileName());
  ASSERT_TRUE(in.Valid());
  EXPECT_EQ(in.TotalSamples(), decodeAll(out.FileName()).frames());
  // The declared length must also equal how far the input was read when the run stopped.
  EXPECT_EQ(in.TotalSamples(), pcm.positionFrames());
}

TEST(OutputEvents, SyncStopDropsTheEventsOfAFinishedRunNotYetDelivered) {
  tavex::test::TempFolder dir;
  TPcmIn pcm;
  // 4410 frames is a tenth of a second, finishing quickly.
  pcm.setTotalFrames(4410);
  TWaveOut out;
  out.setInput(&pcm);
  out.setFileName(dir.file(QStringLiteral("short.wav")));
  EventLog log(out);
  out.Run();
  // No event processing here: the run ends and its events wait in the queue.
  for (int i = 0; i < 500 && out.Status() != tosIdle; ++i)
    QThread::msleep(10);
  ASSERT_EQ(out.Status(), tosIdle);
  // Stopping an already idle output must still discard those queued events.
  out.Stop(false);
  settle(200);
  EXPECT_TRUE(log.events().isEmpty()) << log.events().join(QLatin1Char(',')).toStdString();
}

TEST(OutputEvents, PauseHoldsTheRunAndResumeContinuesIt) {
  tavex::test::TempFolder dir;
  TPcmIn pcm;
  pcm.setTotalFrames(qint64(44100) * 3600);
  TWaveOut out;
  out.setInput(&pcm);
  out.setFileName(dir.file(QStringLiteral("paused.wav")));
  EventLog log(out);
  out.Run();
  settle(50);
  out.Pause();
  settle(100);
  EXPECT_EQ(out.Status(), tosPaused);
  const qint64 held = pcm.positionFrames();
  settle(300);
  // The input's position must not move while paused.
  EXPECT_EQ(pcm.positionFrames(), held);
  out.Resume();
  EXPECT_EQ(out.Status(), tosPlaying);
  // After Resume, reading must advance more than one second (44100 frames) past where it was held.
  ASSERT_TRUE(waitFor([&] { return pcm.positionFrames() > held + 44100; }, 10000));
  out.Stop();
  ASSERT_TRUE(waitForDone(log, 10000));
  // Progress only grows and arrives before the end.
  const std::vector<int> p = log.progress();
  EXPECT_TRUE(std::is_sorted(p.begin(), p.end()));
  EXPECT_EQ(log.events().last(), kDone);
}

TEST(OutputEvents, ProgressCountsUpToAHundredAndTimeElapsedFollowsTheInput) {
  tavex::test::TempFolder dir;
  TPcmIn pcm;
  // 220507 frames is about 5.0002 s, which TimeElapsed reports as 5.
  pcm.setTotalFrames(44100 * 5 + 7);
  TWMAOut out;
  out.setInput(&pcm);
  out.setFileName(dir.file(QStringLiteral("p.wma")));
  EventLog log(out);
  out.Run();
  ASSERT_TRUE(waitForDone(log, 30000));
  const std::vector<int> p = log.progress();
  ASSERT_FALSE(p.empty());
  EXPECT_TRUE(std::is_sorted(p.begin(), p.end()));
  // No two equal neighbours in a sorted list means each progress value is strictly greater than
  // the last.
  EXPECT_EQ(std::adjacent_find(p.begin(), p.end()), p.end()) << "one event per change";
  EXPECT_EQ(p.back(), 100);
  EXPECT_EQ(out.Progress(), 100);
  EXPECT_EQ(out.TimeElapsed(), 5);
}
