// Audio and digest figures for bench/run:
//   bench_audio md5 FILE             seconds to hash FILE
//   bench_audio decode FILE          seconds to decode FILE to PCM, peak memory
//   bench_audio seek FILE COUNT      median seconds from a seek to the first frame there
//   bench_audio play FILE SECONDS    CPU seconds per second of playback
// Each prints key=value pairs on one line.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QRandomGenerator>
#include <QTextStream>
#include <QTimer>
#include <algorithm>
#include <vector>

#include "audio/platform/audiofilein.h"
#include "audio/platform/dxaudioout.h"
#include "common/filedigest.h"

#include "benchutil.h"

using namespace tavex;
using namespace tavex::audio;

namespace {

[[noreturn]] void fail(const QString& what) {
  bench::fail("bench_audio", what);
}
using bench::cpuSeconds;
using bench::peakMegabytes;

void openDecoder(TAudioFileIn& in, const QString& path) {
  in.setFileName(path);
  if (!in.Valid())
    fail(QStringLiteral("not a valid audio file: ") + path);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() < 3)
    fail(QStringLiteral("usage: bench_audio md5|decode|seek|play FILE [N]"));
  const QString mode = args[1];
  const QString path = args[2];
  QTextStream out(stdout);
  QElapsedTimer timer;

  if (mode == QLatin1String("md5")) {
    timer.start();
    const QString digest = md5(path);
    out << "seconds=" << timer.nsecsElapsed() / 1e9 << " digest=" << digest << '\n';
    return 0;
  }

  if (mode == QLatin1String("decode")) {
    TMP3In in;
    openDecoder(in, path);
    std::vector<char> buffer(4096 * 4);
    timer.start();
    in.beginRun();
    qint64 frames = 0;
    while (!in.atEnd())
      frames += in.readFrames(buffer.data(), 4096);
    in.endRun();
    out << "seconds=" << timer.nsecsElapsed() / 1e9 << " frames=" << frames
        << " mem_mb=" << peakMegabytes() << '\n';
    return 0;
  }

  if (mode == QLatin1String("seek")) {
    TMP3In in;
    openDecoder(in, path);
    const int count = args.value(3, QStringLiteral("50")).toInt();
    std::vector<char> buffer(4096 * 4);
    std::vector<double> times;
    QRandomGenerator random(4242);
    in.beginRun();
    for (int i = 0; i < count; ++i) {
      const qint64 target = random.bounded(in.TotalSamples());
      timer.restart();
      in.seekNow(target);
      in.readFrames(buffer.data(), 1152);
      times.push_back(timer.nsecsElapsed() / 1e9);
    }
    in.endRun();
    std::sort(times.begin(), times.end());
    out << "seconds=" << times[times.size() / 2] << " max_seconds=" << times.back()
        << " mem_mb=" << peakMegabytes() << '\n';
    return 0;
  }

  if (mode == QLatin1String("play")) {
    TMP3In in;
    openDecoder(in, path);
    TDXAudioOut player;
    player.setInput(&in);
    const double seconds = args.value(3, QStringLiteral("20")).toDouble();
    const double cpuBefore = cpuSeconds();
    timer.start();
    player.Run();
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
    const double wall = timer.nsecsElapsed() / 1e9;
    const int position = player.TimeElapsed();
    player.Stop(false);
    out << "cpu_per_second=" << (cpuSeconds() - cpuBefore) / wall << " position=" << position
        << " mem_mb=" << peakMegabytes() << '\n';
    return 0;
  }
  fail(QStringLiteral("unknown mode ") + mode);
}
