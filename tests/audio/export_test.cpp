// Segment export: a range of an MP3 through each encoder comes back with exactly the frames of
// the range, in place, at every bit rate (low rates included, where LAME writes no tag of its own).

#include <gtest/gtest.h>

#include <QFile>
#include <cmath>

#include "audio/platform/audiofilein.h"
#include "audio/platform/durationprobe.h"
#include "audio/platform/mp3out.h"
#include "audio/platform/pcmin.h"
#include "audio/platform/waveout.h"
#include "audiotesthelpers.h"
#include "support/tempfolder.h"

using namespace tavex::audio;
using namespace tavex::audio::test;

namespace {

// RMS of (a - b) over b's frames, against the RMS of b; channel 0.
double differenceRatio(const Decoded& a, qint64 aFirst, const Decoded& b) {
  double diff = 0;
  double level = 0;
  for (qint64 i = 0; i < b.frames(); ++i) {
    const double x = a.samples[size_t((aFirst + i) * a.format.channels)];
    const double y = b.samples[size_t(i * b.format.channels)];
    diff += (x - y) * (x - y);
    level += y * y;
  }
  return level > 0 ? std::sqrt(diff / level) : 1.0;
}

struct ExportCase {
  int rate;
  int channels;
  TMP3BitRate bitRate;
};

std::string caseName(const ::testing::TestParamInfo<ExportCase>& param) {
  const ExportCase& c = param.param;
  return std::to_string(c.rate) + "_" + std::to_string(c.channels) + "ch_" +
         std::to_string(mp3BitRateKbps(c.bitRate)) + "k";
}

}  // namespace

class SegmentExport : public ::testing::TestWithParam<ExportCase> {};

TEST_P(SegmentExport, Mp3HoldsExactlyTheRangeInPlace) {
  const ExportCase c = GetParam();
  tavex::test::TempFolder dir;
  // The source: a sweep (no stretch repeats another, so a shifted result cannot pass).
  TPcmIn pcm;
  pcm.setFormat(PcmFormat{c.rate, c.channels, SampleType::Int16});
  pcm.setFrequency(150);
  pcm.setSweepTo(c.rate / 8.0);
  pcm.setTotalFrames(qint64(c.rate) * 6 + 99);
  TMP3Out source;
  source.setInput(&pcm);
  source.setBitRate(mbr128);
  source.setFileName(dir.file(QStringLiteral("source.mp3")));
  runToEnd(source);
  const Decoded whole = decodeAll(source.FileName());

  const qint64 first = c.rate + 1234;
  const qint64 last = first + qint64(c.rate) * 3 + 77;
  TMP3In in;
  in.setFileName(source.FileName());
  ASSERT_TRUE(in.Valid());
  in.setStartSample(first);
  in.setEndSample(last);
  TMP3Out mp3;
  mp3.setInput(&in);
  mp3.setBitRate(c.bitRate);
  mp3.setFileName(dir.file(QStringLiteral("segment.mp3")));
  runToEnd(mp3);

  const qint64 expected = last - first + 1;
  const Decoded cut = decodeAll(mp3.FileName());
  ASSERT_EQ(cut.format.sampleRate, c.rate);
  ASSERT_EQ(cut.frames(), expected);
  TMP3In check;
  check.setFileName(mp3.FileName());
  EXPECT_EQ(check.TotalSamples(), expected) << "the tag declares the exact length";
  const DurationResult probe = probeAudioDuration(mp3.FileName());
  ASSERT_TRUE(probe.ok) << probe.error.toStdString();
  EXPECT_EQ(probe.frames, expected);
  // Lossy, so compared by level: in place the difference is small, one codec frame off it is not.
  EXPECT_LT(differenceRatio(whole, first, cut), 0.35);
}

INSTANTIATE_TEST_SUITE_P(Rates, SegmentExport,
                         ::testing::Values(ExportCase{44100, 1, mbr32}, ExportCase{44100, 1, mbr48},
                                           ExportCase{44100, 1, mbr56}, ExportCase{44100, 1, mbr64},
                                           ExportCase{44100, 2, mbr48}, ExportCase{44100, 2, mbr56},
                                           ExportCase{44100, 2, mbr64}, ExportCase{48000, 1, mbr40},
                                           ExportCase{22050, 1, mbr32}, ExportCase{22050, 2, mbr64},
                                           ExportCase{11025, 1, mbr32}),
                         caseName);

// The frame LAME cannot fill in at low rates is ours; a recording cut short before the end never
// gets it, and must still open and play.
TEST(SegmentExport, Mp3CutShortBeforeTheEndStillDecodes) {
  tavex::test::TempFolder dir;
  TPcmIn pcm;
  pcm.setTotalFrames(44100 * 2);
  TMP3Out mp3;
  mp3.setInput(&pcm);
  mp3.setBitRate(mbr48);
  mp3.setFileName(dir.file(QStringLiteral("whole.mp3")));
  runToEnd(mp3);
  QFile whole(mp3.FileName());
  ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
  QByteArray bytes = whole.readAll();
  ASSERT_EQ(bytes.left(1), QByteArray("\xff"));
  // As the file stood before the end: the first frame still blank after its header.
  const int tagFrame = 156;
  ASSERT_NE(bytes.indexOf("Info"), -1);
  ASSERT_LT(bytes.indexOf("Info"), tagFrame);
  bytes.replace(4, tagFrame - 4, QByteArray(tagFrame - 4, '\0'));
  QFile cut(dir.file(QStringLiteral("cut.mp3")));
  ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
  cut.write(bytes.left(bytes.size() * 3 / 4));
  cut.close();
  TMP3In in;
  in.setFileName(cut.fileName());
  ASSERT_TRUE(in.Valid());
  const Decoded d = decodeAll(cut.fileName());
  EXPECT_GT(d.frames(), 44100);
  EXPECT_NEAR(rms(d, 44100 / 2, 44100 / 2), 0.5 / std::sqrt(2.0), 0.05);
}
