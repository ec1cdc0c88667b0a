// Recording figures for bench/run:
//   bench_recording record SECONDS OUT.mp3 [BITS]   a live recording through the recording
//       window's capture (level meter included) and encoder, 192 kbps, from the test microphone
//       ($TAVEX_TEST_PULSE_SOURCE); CPU seconds of the run and frames kept against wall time
//   bench_recording encode IN.wav OUT.mp3           the same encoder on a file: CPU seconds
// Each prints key=value pairs on one line.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTextStream>
#include <QTimer>
#include <cstdlib>

#include "audio/gravacao.h"
#include "audio/platform/audiofilein.h"
#include "audio/platform/mp3out.h"

#include "benchutil.h"

using namespace tavex;
using namespace tavex::audio;

namespace {

[[noreturn]] void fail(const QString& what) {
  bench::fail("bench_recording", what);
}
using bench::cpuSeconds;

// Waits for OnDone; fails on a worker error.
void waitDone(TAudioOutput& out) {
  QEventLoop loop;
  bool failed = false;
  QObject::connect(&out, &TAudioOutput::OnThreadException, &loop, [&] { failed = true; });
  QObject::connect(&out, &TAudioOutput::OnDone, &loop, &QEventLoop::quit);
  loop.exec();
  if (failed)
    fail(out.ExceptionMessage());
}

qint64 framesIn(const QString& path) {
  TMP3In in;
  in.setFileName(path);
  if (!in.Valid())
    fail(QStringLiteral("not a valid MP3: ") + path);
  return in.TotalSamples();
}

int record(double seconds, const QString& out, int bits) {
  TDXAudioInMedido in;
  const QString wanted = qEnvironmentVariable("TAVEX_TEST_PULSE_SOURCE");
  for (int i = 0; i < in.DeviceCount(); ++i)
    if (in.DeviceId(i) == wanted)
      in.setDeviceNumber(i);
  in.setBitsPerSample(bits);
  TMP3Out mp3;
  mp3.setInput(&in);
  mp3.setBitRate(mbr192);
  mp3.setFileName(out);
  // As the window does: the meter read ten times a second.
  QTimer meter;
  QObject::connect(&meter, &QTimer::timeout, &in, [&] { in.takePico(); });
  meter.start(100);

  const double cpu0 = cpuSeconds();
  QElapsedTimer wall;
  mp3.Run();
  wall.start();
  QEventLoop wait;
  QTimer::singleShot(int(seconds * 1000), Qt::PreciseTimer, &wait, &QEventLoop::quit);
  wait.exec();
  mp3.Stop();
  const double elapsed = wall.elapsed() / 1000.0;
  waitDone(mp3);
  const double cpu = cpuSeconds() - cpu0;

  const qint64 frames = framesIn(out);
  const double expected = elapsed * 44100.0;
  QTextStream(stdout) << "seconds=" << elapsed << " cpu_s=" << cpu << " frames=" << frames
                      << " expected=" << qint64(expected)
                      << " loss_pct=" << (expected - frames) / expected * 100.0 << '\n';
  return 0;
}

int encode(const QString& wav, const QString& out) {
  TWaveIn in;
  in.setFileName(wav);
  if (!in.Valid())
    fail(QStringLiteral("not a valid WAV: ") + wav);
  TMP3Out mp3;
  mp3.setInput(&in);
  mp3.setBitRate(mbr192);
  mp3.setFileName(out);
  const double cpu0 = cpuSeconds();
  mp3.Run();
  waitDone(mp3);
  QTextStream(stdout) << "cpu_s=" << cpuSeconds() - cpu0 << " frames=" << framesIn(out) << '\n';
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() >= 4 && args[1] == QStringLiteral("record"))
    return record(args[2].toDouble(), args[3], args.size() > 4 ? args[4].toInt() : 16);
  if (args.size() == 4 && args[1] == QStringLiteral("encode"))
    return encode(args[2], args[3]);
  fail(
      QStringLiteral("usage: bench_recording record SECONDS OUT.mp3 [BITS] | encode IN.wav "
                     "OUT.mp3"));
}
