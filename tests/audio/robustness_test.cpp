#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <memory>
#include <random>

#include "audio/platform/audiofilein.h"
#include "audio/platform/durationprobe.h"
#include "audio/platform/ffmpegutil.h"
#include "audio/platform/mp3out.h"
#include "audio/platform/pcmin.h"
#include "audio/platform/waveout.h"
#include "audio/platform/wmaout.h"
#include "audiotesthelpers.h"
#include "support/tempfolder.h"

using namespace tavex::audio;
using namespace tavex::audio::test;

namespace {

std::unique_ptr<TAudioFileIn> inputFor(const QString& path) {
  if (path.endsWith(QLatin1String(".mp3")))
    return std::make_unique<TMP3In>();
  if (path.endsWith(QLatin1String(".wma")))
    return std::make_unique<TWMIn>();
  return std::make_unique<TWaveIn>();
}

QByteArray readAll(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly))
    throw std::runtime_error("cannot read fixture");
  return f.readAll();
}

// What one damaged file does: the decoder says whether it is valid, and a conversion of it ends
// with OnDone (after OnThreadException when it fails) in bounded time.
struct Outcome {
  bool valid = false;
  bool done = false;
  bool failed = false;
  QString message;
};

Outcome feed(const QString& path, const QString& target) {
  Outcome o;
  auto in = inputFor(path);
  in->setFileName(path);
  o.valid = in->Valid();
  probeAudioDuration(path);
  TWaveOut out;
  out.setInput(in.get());
  out.setFileName(target);
  EventLog log(out);
  out.Run();
  o.done = waitForDone(log, 20000);
  if (!o.done)
    out.Stop(false);
  o.failed = log.count(QStringLiteral("exception")) > 0;
  o.message = out.ExceptionMessage();
  return o;
}

class DamagedFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    silenceCodecLogs();
    TPcmIn pcm;
    pcm.setFrequency(300);
    pcm.setSweepTo(900);
    pcm.setTotalFrames(44100);
    TMP3Out mp3;
    TWMAOut wma;
    TWaveOut wav;
    for (TAudioOutput* out : {static_cast<TAudioOutput*>(&mp3), static_cast<TAudioOutput*>(&wma),
                              static_cast<TAudioOutput*>(&wav)}) {
      const QString ext = out == &mp3   ? QStringLiteral("mp3")
                          : out == &wma ? QStringLiteral("wma")
                                        : QStringLiteral("wav");
      out->setInput(&pcm);
      out->setFileName(dir.file(QStringLiteral("base.") + ext));
      runToEnd(*out);
      bases.push_back(out->FileName());
    }
  }
  tavex::test::TempFolder dir;
  std::vector<QString> bases;
};

}  // namespace

TEST_F(DamagedFiles, NamedAudioButNotAudioIsInvalidAndFailsCleanly) {
  const QByteArray png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  struct Case {
    const char* name;
    QByteArray bytes;
  };
  const Case cases[] = {
      {"empty.mp3", QByteArray()},
      {"empty.wav", QByteArray()},
      {"empty.wma", QByteArray()},
      {"text.mp3", QByteArray("ata da sessão ordinária\n").repeated(200)},
      {"image.wav", png + QByteArray(3000, '\0')},
      {"zeros.wma", QByteArray(70000, '\0')},
      {"riff-only.wav", QByteArray("RIFF\x24\0\0\0WAVEfmt ", 16)},
      {"asf-guid-only.wma", QByteArray::fromHex("3026b2758e66cf11a6d900aa0062ce6c")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = dir.write(QString::fromLatin1(c.name), c.bytes);
    auto in = inputFor(path);
    in->setFileName(path);
    EXPECT_FALSE(in->Valid());
    EXPECT_EQ(in->TotalTime(), 0);
    EXPECT_FALSE(probeAudioDuration(path).ok);
    const Outcome o = feed(path, dir.file(QStringLiteral("out.wav")));
    EXPECT_TRUE(o.done);
    EXPECT_TRUE(o.failed);
    EXPECT_FALSE(o.message.isEmpty());
  }
}

TEST_F(DamagedFiles, HundredsOfMutantsNeverCrashOrHang) {
  std::mt19937 rng(20240611);
  auto uniform = [&](qint64 lo, qint64 hi) {
    return std::uniform_int_distribution<qint64>(lo, hi)(rng);
  };
  int valid = 0;
  int failed = 0;
  int total = 0;
  QElapsedTimer clock;
  clock.start();
  for (const QString& base : bases) {
    const QByteArray original = readAll(base);
    const QString ext = base.right(3);
    for (int i = 0; i < 110; ++i) {
      QByteArray bytes = original;
      switch (i % 6) {
        case 0:  // cut short anywhere, header included
          bytes.truncate(uniform(0, bytes.size() - 1));
          break;
        case 1:  // scattered bit rot
          for (qint64 k = uniform(1, 64); k > 0; --k)
            bytes[uniform(0, bytes.size() - 1)] = char(uniform(0, 255));
          break;
        case 2: {  // a run of garbage over the header or the middle
          const qint64 at = i % 12 == 2 ? uniform(0, 200) : uniform(0, bytes.size() - 1);
          for (qint64 k = at; k < std::min<qint64>(bytes.size(), at + uniform(1, 4000)); ++k)
            bytes[k] = char(uniform(0, 255));
          break;
        }
        case 3: {  // a hole of zeros
          const qint64 at = uniform(0, bytes.size() - 1);
          bytes.replace(at, uniform(1, 8000), QByteArray(int(uniform(0, 100)), '\0'));
          break;
        }
        case 4: {  // a chunk repeated, as a bad copy would leave it
          const qint64 at = uniform(0, bytes.size() - 1);
          bytes.insert(at, bytes.mid(uniform(0, bytes.size() - 1), uniform(1, 10000)));
          break;
        }
        case 5:  // the header of the file and random data behind it
          bytes.truncate(uniform(4, 600));
          for (qint64 k = uniform(1000, 20000); k > 0; --k)
            bytes.append(char(uniform(0, 255)));
          break;
      }
      const QString path = dir.write(QStringLiteral("m%1.%2").arg(total).arg(ext), bytes);
      SCOPED_TRACE(path.toStdString());
      const Outcome o = feed(path, dir.file(QStringLiteral("out.wav")));
      ASSERT_TRUE(o.done) << "no OnDone: the run hung";
      if (o.failed) {
        EXPECT_FALSE(o.message.isEmpty());
      }
      valid += o.valid;
      failed += o.failed;
      ++total;
      QFile::remove(path);
    }
  }
  // Both kinds of outcome occur; otherwise the mutations did not reach the decoders.
  EXPECT_GT(valid, 0);
  EXPECT_GT(failed, 0);
  RecordProperty("mutants", total);
  RecordProperty("valid", valid);
  RecordProperty("ms", int(clock.elapsed()));
  std::printf("%d mutants: %d valid, %d failed runs, %lld ms\n", total, valid, failed,
              static_cast<long long>(clock.elapsed()));
}

// A recording whose header declares more than the file holds (copied while still being written,
// or cut short): a seek past what is there lands at once, without reading the file to its end
// and decoding it again from the start (seconds on a four-hour recording).
TEST(CutShortRecording, ASeekPastTheAudioPresentEndsThereAtOnce) {
  silenceCodecLogs();
  tavex::test::TempFolder dir;
  TPcmIn pcm;
  pcm.setFrequency(440);
  pcm.setTotalFrames(44100 * 40);
  TMP3Out mp3;
  mp3.setInput(&pcm);
  mp3.setBitRate(mbr192);
  mp3.setFileName(dir.file(QStringLiteral("inteira.mp3")));
  runToEnd(mp3);
  const QByteArray inteira = readAll(mp3.FileName());
  QFile metade(dir.file(QStringLiteral("metade.mp3")));
  ASSERT_TRUE(metade.open(QIODevice::WriteOnly));
  metade.write(inteira.left(inteira.size() / 2));
  metade.close();

  TMP3In in;
  in.setFileName(metade.fileName());
  ASSERT_TRUE(in.Valid());
  ASSERT_EQ(in.TotalSamples(), 44100 * 40) << "the header still declares the whole recording";
  in.beginRun();
  std::vector<char> buffer(4096 * 2);
  // Inside the audio present: exact, as always.
  in.seekNow(44100 * 10);
  EXPECT_EQ(in.positionFrames(), 44100 * 10);
  EXPECT_EQ(in.readFrames(buffer.data(), 1152), 1152);
  // Past it: the end, at the frame asked for. Decoding the file again from its start would have
  // left the position where the audio really ends (about 20 s).
  in.seekNow(44100 * 30);
  EXPECT_EQ(in.positionFrames(), 44100 * 30);
  EXPECT_EQ(in.readFrames(buffer.data(), 1152), 0);
  // And back inside it, exact again.
  in.seekNow(44100 * 5 + 7);
  EXPECT_EQ(in.positionFrames(), 44100 * 5 + 7);
  EXPECT_EQ(in.readFrames(buffer.data(), 1152), 1152);
  in.endRun();
}
