/*
 * Shared helpers for the audio tests: they run an output until it reports it is done, decode files
 * back into interleaved 16-bit samples, and measure the level and pitch of channel 0. EventLog
 * records the signals of one TAudioOutput in the order they are delivered. waitFor, waitForDone
 * and settle keep the Qt event loop turning so that those deliveries can reach the log while the
 * test waits. runToEnd builds on them to block a test until OnDone, and writeTone uses runToEnd to
 * produce fixture files. pulseAvailable and pactl tie the tests to the private PulseAudio server.
 */
#include "audiotesthelpers.h"

#include <gtest/gtest.h>

#include <cmath>

#include <QProcess>
#include <memory>

#include "audio/platform/ffmpegdecoder.h"
#include "audio/platform/mp3out.h"
#include "audio/platform/pcmin.h"
#include "audio/platform/waveout.h"
#include "audio/platform/wmaout.h"

namespace tavex::audio::test {

EventLog::EventLog(TAudioOutput& output) {
  // The connections use the output as their context, not the log, so a log must stay alive for as
  // long as its output can still emit.
  QObject::connect(&output, &TAudioOutput::OnProgress, &output, [this](int percent) {
    events_ << QStringLiteral("progress");
    // The event list holds only the name; the percentages are kept apart so that tests can check,
    // for example, that the last report was 100.
    progress_.push_back(percent);
  });
  QObject::connect(&output, &TAudioOutput::OnThreadException, &output,
                   [this] { events_ << QStringLiteral("exception"); });
  QObject::connect(&output, &TAudioOutput::OnDone, &output,
                   [this] { events_ << QStringLiteral("done"); });
}

// Works on a copy, so events() is untouched; tests can then compare the fixed exception/done
// sequence however many progress reports came in.
QStringList EventLog::withoutProgress() const {
  QStringList events = events_;
  events.removeAll(QStringLiteral("progress"));
  return events;
}

bool waitForDone(const EventLog& log, int timeoutMs) {
  return waitFor([&] { return log.count(QStringLiteral("done")) > 0; }, timeoutMs);
}

void settle(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) {
    // Unlike waitFor, this always takes the full time; the 2 ms sleep keeps the loop from spinning
    // hot.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(2);
  }
}

void runToEnd(TAudioOutput& output, int timeoutMs) {
  EventLog log(output);
  output.Run();
  ASSERT_TRUE(waitForDone(log, timeoutMs)) << "OnDone did not arrive";
  // An ASSERT inside this helper returns only from the helper, so the calling test carries on
  // after a failure here.
  ASSERT_EQ(log.count(QStringLiteral("exception")), 0) << output.ExceptionMessage().toStdString();
}

Decoded decodeAll(const QString& path) {
  FfmpegDecoder decoder(path);
  Decoded d;
  d.format = decoder.format();
  // The buffer holds 4096 frames of every channel. read returns frames, so only n × channels
  // samples are appended and a short last read adds no stale data.
  std::vector<int16_t> chunk(size_t(4096) * d.format.channels);
  qint64 n = 0;
  while ((n = decoder.read(chunk.data(), 4096)) > 0)
    d.samples.insert(d.samples.end(), chunk.begin(), chunk.begin() + n * d.format.channels);
  return d;
}

double rms(const Decoded& d, qint64 first, qint64 count) {
  double sum = 0;
  qint64 used = 0;
  for (qint64 i = first; i < first + count && i < d.frames(); ++i, ++used) {
    // Takes only channel 0 by stepping over whole frames. Dividing by 32768 puts -32768 at -1.0,
    // so 16384 becomes 0.5.
    const double v = d.samples[size_t(i * d.format.channels)] / 32768.0;
    sum += v * v;
  }
  // A range running past the end is cut at the last frame, and an empty range gives 0 rather than
  // a division by zero.
  return used ? std::sqrt(sum / double(used)) : 0.0;
}

double frequency(const Decoded& d, qint64 first, qint64 count) {
  qint64 firstCross = -1;
  qint64 lastCross = -1;
  int crossings = 0;
  const int ch = d.format.channels;
  for (qint64 i = first + 1; i < first + count && i < d.frames(); ++i) {
    if (d.samples[size_t((i - 1) * ch)] < 0 && d.samples[size_t(i * ch)] >= 0) {
      if (firstCross < 0)
        firstCross = i;
      else
        ++crossings;
      lastCross = i;
    }
  }
  if (crossings == 0)
    return 0.0;
  // The first rising crossing is only the reference, and each later one completes a cycle. A 440
  // Hz tone has a period of about 100.23 frames, so 439 cycles spanning about 44000 frames give
  // 439 × 44100 / 44000 ≈ 440.
  return crossings * double(d.format.sampleRate) / double(lastCross - firstCross);
}

bool pulseAvailable() {
  // Only checks that the variable is set and non-empty; it does not contact the server.
  return !qEnvironmentVariableIsEmpty("PULSE_SERVER");
}

QString writeTone(const QString& path, double seconds) {
  TPcmIn pcm;
  // Seconds become frames at 44100 per second and are truncated, so 1.5 s gives 66150 frames.
  pcm.setTotalFrames(qint64(seconds * 44100));
  std::unique_ptr<TAudioOutput> out;
  // endsWith is case-sensitive here, so a name ending in ".MP3" is written as WAV.
  if (path.endsWith(QLatin1String(".mp3")))
    out = std::make_unique<TMP3Out>();
  else if (path.endsWith(QLatin1String(".wma")))
    out = std::make_unique<TWMAOut>();
  else
    out = std::make_unique<TWaveOut>();
  out->setInput(&pcm);
  out->setFileName(path);
  runToEnd(*out);
  return path;
}

QByteArray pactl(const QStringList& args) {
  QProcess p;
  p.start(QStringLiteral("pactl"), args);
  // Times out after 10 s. ADD_FAILURE does not stop the test, so callers receive an empty array
  // and have to check for it.
  if (!p.waitForFinished(10000) || p.exitCode() != 0) {
    ADD_FAILURE() << "pactl " << args.join(QLatin1Char(' ')).toStdString() << ": "
                  << p.readAllStandardError().toStdString();
    return {};
  }
  return p.readAllStandardOutput().trimmed();
}

}  // namespace tavex::audio::test
