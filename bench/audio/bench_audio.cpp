// Audio and digest figures for bench/run:
//   bench_audio md5 FILE             seconds to hash FILE
//   bench_audio decode FILE          seconds to decode FILE to PCM, peak memory
//   bench_audio seek FILE COUNT      median seconds from a seek to the first frame there
//   bench_audio play FILE SECONDS    CPU seconds per second of playback
//   bench_audio envelope FILE        seconds to make the waveform's envelope by a decode, peak
//                                    memory
//   bench_audio envelope-cached FILE seconds to open the envelope from its cache (made first when
//                                    missing)
//   bench_audio export mp3|wma|wav FILE FROM_S TO_S OUT
//                                    the segment FROM_S..TO_S of FILE exported to OUT: seconds, CPU
//                                    seconds, peak memory, and frames in OUT against the segment
//   bench_audio tempo FILE SPEED     FILE played to its end at SPEED (pitch kept): CPU seconds,
//                                    wall seconds, the position reached, peak memory
//   bench_audio render FILE SPEED OUT.wav
//                                    FILE through the playback's speed filter into a WAV, to
//                                    listen to
// Each prints key=value pairs on one line.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QRandomGenerator>
#include <QTextStream>
#include <QTimer>
#include <algorithm>
#include <memory>
#include <vector>

#include "audio/envoltoria.h"
#include "audio/platform/audiofilein.h"
#include "audio/platform/durationprobe.h"
#include "audio/platform/dxaudioout.h"
#include "audio/platform/mp3out.h"
#include "audio/platform/tempo.h"
#include "audio/platform/waveout.h"
#include "audio/platform/wmaout.h"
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

// Frames OUT holds: as its tag or header declares them for MP3 (LAME tag) and WAV, which the
// export tests show to be what a decode gives; for WMA, whose header counts whole codec frames
// and the encoder delay, by a full decode.
qint64 exportedFrames(const QString& kind, const QString& path) {
  if (kind == QLatin1String("wma")) {
    const DurationResult exact = exactAudioDuration(path);
    if (!exact.ok)
      fail(exact.error);
    return exact.frames;
  }
  std::unique_ptr<TAudioFileIn> in;
  if (kind == QLatin1String("wav"))
    in = std::make_unique<TWaveIn>();
  else
    in = std::make_unique<TMP3In>();
  openDecoder(*in, path);
  return in->TotalSamples();
}

int exportSegment(const QStringList& args) {
  if (args.size() < 7)
    fail(QStringLiteral("usage: bench_audio export mp3|wma|wav FILE FROM_S TO_S OUT"));
  const QString kind = args[2];
  std::unique_ptr<TAudioOutput> out;
  if (kind == QLatin1String("mp3")) {
    auto mp3 = std::make_unique<TMP3Out>();
    mp3->setBitRate(mbr48);
    out = std::move(mp3);
  } else if (kind == QLatin1String("wma")) {
    auto wma = std::make_unique<TWMAOut>();
    wma->setDesiredBitrate(32);
    out = std::move(wma);
  } else if (kind == QLatin1String("wav")) {
    out = std::make_unique<TWaveOut>();
  } else {
    fail(QStringLiteral("unknown export kind ") + kind);
  }

  QElapsedTimer timer;
  timer.start();
  const double cpu0 = cpuSeconds();
  TMP3In in;
  openDecoder(in, args[3]);
  const qint64 first = qRound64(args[4].toDouble() * in.SampleRate());
  const qint64 last = qRound64(args[5].toDouble() * in.SampleRate()) - 1;
  in.setStartSample(first);
  in.setEndSample(last);
  out->setInput(&in);
  out->setFileName(args[6]);
  QEventLoop loop;
  bool failed = false;
  QObject::connect(out.get(), &TAudioOutput::OnThreadException, &loop, [&] { failed = true; });
  QObject::connect(out.get(), &TAudioOutput::OnDone, &loop, &QEventLoop::quit);
  out->Run();
  loop.exec();
  if (failed)
    fail(out->ExceptionMessage());
  const double seconds = timer.nsecsElapsed() / 1e9;
  const double cpu = cpuSeconds() - cpu0;
  const double mem = peakMegabytes();

  const qint64 frames = exportedFrames(kind, args[6]);
  const qint64 expected = last - first + 1;
  QTextStream(stdout) << "seconds=" << seconds << " cpu_s=" << cpu << " mem_mb=" << mem
                      << " frames=" << frames << " expected=" << expected
                      << " off_ms=" << (frames - expected) * 1000.0 / in.SampleRate() << '\n';
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() < 3)
    fail(QStringLiteral("usage: bench_audio md5|decode|seek|play|export ..."));
  if (args[1] == QLatin1String("export"))
    return exportSegment(args);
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

  if (mode == QLatin1String("envelope")) {
    timer.start();
    const ResultadoEnvoltoria r = calculaEnvoltoria(path);
    if (!r.envoltoria)
      fail(r.erro);
    out << "seconds=" << timer.nsecsElapsed() / 1e9 << " frames=" << r.envoltoria->quadros
        << " buckets=" << r.envoltoria->baldes() << " mem_mb=" << peakMegabytes() << '\n';
    return 0;
  }

  if (mode == QLatin1String("envelope-cached")) {
    if (!leCacheEnvoltoria(path) && !envoltoriaDoArquivo(path).envoltoria)
      fail(QStringLiteral("no envelope for ") + path);
    timer.start();
    const ResultadoEnvoltoria r = envoltoriaDoArquivo(path);
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (!r.doCache)
      fail(QStringLiteral("the cache was not used: ") + arquivoCacheEnvoltoria(path));
    out << "seconds=" << seconds << " buckets=" << r.envoltoria->baldes() << '\n';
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
  if (mode == QLatin1String("tempo")) {
    TMP3In in;
    openDecoder(in, path);
    TDXAudioOut player;
    player.setInput(&in);
    player.setVelocidade(args.value(3, QStringLiteral("1.5")).toDouble());
    const double cpuBefore = cpuSeconds();
    timer.start();
    QEventLoop loop;
    QObject::connect(&player, &TAudioOutput::OnDone, &loop, &QEventLoop::quit);
    player.Run();
    loop.exec();
    if (!player.ExceptionMessage().isEmpty())
      fail(player.ExceptionMessage());
    out << "cpu=" << (cpuSeconds() - cpuBefore) << " wall=" << timer.nsecsElapsed() / 1e9
        << " position=" << player.PositionFrames() / double(in.SampleRate())
        << " mem_mb=" << peakMegabytes() << '\n';
    return 0;
  }
  if (mode == QLatin1String("render")) {
    if (args.size() < 5)
      fail(QStringLiteral("usage: bench_audio render FILE SPEED OUT.wav"));
    TMP3In in;
    openDecoder(in, path);
    in.acquire();
    in.beginRun();
    const PcmFormat format = in.pcmFormat();
    TTempo tempo;
    tempo.reinicia(format, args[3].toDouble());
    std::vector<char> pcm;
    std::vector<char> buffer(size_t(4096) * format.bytesPerFrame());
    qint64 n = 0;
    while ((n = in.readFrames(buffer.data(), 4096)) > 0)
      tempo.processa(buffer.data(), n, pcm);
    tempo.termina(pcm);
    in.endRun();
    in.release();
    QFile wav(args[4]);
    if (!wav.open(QIODevice::WriteOnly))
      fail(wav.errorString());
    const auto le = [&](quint32 v, int bytes) {
      for (int i = 0; i < bytes; ++i)
        wav.putChar(char((v >> (8 * i)) & 0xff));
    };
    const quint32 dados = quint32(pcm.size());
    wav.write("RIFF");
    le(36 + dados, 4);
    wav.write("WAVEfmt ");
    le(16, 4);
    le(1, 2);
    le(quint32(format.channels), 2);
    le(quint32(format.sampleRate), 4);
    le(quint32(format.sampleRate * format.bytesPerFrame()), 4);
    le(quint32(format.bytesPerFrame()), 2);
    le(quint32(format.bytesPerSample() * 8), 2);
    wav.write("data");
    le(dados, 4);
    wav.write(pcm.data(), qint64(pcm.size()));
    out << "frames_in=" << in.TotalSamples()
        << " frames_out=" << qint64(pcm.size()) / format.bytesPerFrame() << '\n';
    return 0;
  }
  fail(QStringLiteral("unknown mode ") + mode);
}
