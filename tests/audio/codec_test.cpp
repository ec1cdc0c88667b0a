/*
 * Round-trip tests for the encoders and file decoders. Signals from TPcmIn are encoded to MP3, WMA
 * or WAV, decoded back with decodeAll, and checked for length, level, pitch and alignment. The
 * Encoders tests check how bit-rate and block-size settings show up in the written files. The
 * Exactness suite encodes one sweep per format once for the whole suite. It then checks that
 * start/end ranges and seeks, both on FfmpegDecoder directly and on a running TAudioFileIn, return
 * exactly the samples of a full decode. Kind selects the matching output, input and extension for
 * every parameterised case.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>
#include <cmath>
#include <memory>

#include "audio/platform/audiofilein.h"
#include "audio/platform/durationprobe.h"
#include "audio/platform/ffmpegdecoder.h"
#include "audio/platform/mp3out.h"
#include "audio/platform/pcmin.h"
#include "audio/platform/waveout.h"
#include "audio/platform/wmaout.h"
#include "audiotesthelpers.h"
#include "support/tempfolder.h"

using namespace tavex::audio;
using namespace tavex::audio::test;

namespace {

enum class Kind { Mp3, Wma, Wav };

std::unique_ptr<TAudioOutput> makeOutput(Kind kind) {
  switch (kind) {
    case Kind::Mp3:
      return std::make_unique<TMP3Out>();
    case Kind::Wma:
      return std::make_unique<TWMAOut>();
    case Kind::Wav:
      return std::make_unique<TWaveOut>();
  }
  // Reached only for a value outside the three enumerators; it keeps every path returning.
  return nullptr;
}

std::unique_ptr<TAudioFileIn> makeInput(Kind kind) {
  switch (kind) {
    case Kind::Mp3:
      return std::make_unique<TMP3In>();
    case Kind::Wma:
      return std::make_unique<TWMIn>();
    case Kind::Wav:
      return std::make_unique<TWaveIn>();
  }
  return nullptr;
}

// Also used to build file names and the parameterised test names.
const char* extension(Kind kind) {
  return kind == Kind::Mp3 ? "mp3" : kind == Kind::Wma ? "wma" : "wav";
}

// Encodes a generated signal into a file of the kind and returns its path.
QString encode(TPcmIn& pcm, Kind kind, const QString& path) {
  auto out = makeOutput(kind);
  out->setInput(&pcm);
  out->setFileName(path);
  runToEnd(*out);
  return path;
}

}  // namespace

// ---- encode a known tone and decode it back ----

struct RoundTripCase {
  Kind kind;
  SampleType type;
  int channels;
};

class RoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

// Produces names such as "mp3_s16_2ch"; each case needs a distinct name made of letters, digits
// and underscores.
std::string roundTripName(const ::testing::TestParamInfo<RoundTripCase>& param) {
  const RoundTripCase& c = param.param;
  return std::string(extension(c.kind)) + (c.type == SampleType::Int16 ? "_s16_" : "_s32_") +
         std::to_string(c.channels) + "ch";
}

std::string kindName(const ::testing::TestParamInfo<Kind>& param) {
  return extension(param.param);
}

TEST_P(RoundTrip, DecodesBackTheToneWithItsLengthLevelAndPitch) {
  const RoundTripCase c = GetParam();
  tavex::test::TempFolder dir;
  TPcmIn pcm;
  const qint64 frames = 145577;  // 3.3 s, not a whole number of codec frames
  pcm.setFormat(PcmFormat{44100, c.channels, c.type});
  pcm.setFrequency(440);
  pcm.setAmplitude(0.5);
  pcm.setTotalFrames(frames);
  // The file goes into a temporary folder that is removed when dir goes out of scope at the end of
  // the test.
  const QString path = encode(pcm, c.kind, dir.file(QStringLiteral("tone.") + extension(c.kind)));

  const Decoded d = decodeAll(path);
  EXPECT_EQ(d.format.sampleRate, 44100);
  EXPECT_EQ(d.format.channels, c.channels);
  // 44 frames is 1 ms at 44.1 kHz, the resolution of a length kept in milliseconds.
  if (c.kind == Kind::Wma) {
    // wmav2 codes whole frames; the header's length, kept in milliseconds, says where the sound
    // ends in the last one.
    EXPECT_NEAR(d.frames(), frames, 44) << "within 1 ms";
  } else {
    EXPECT_EQ(d.frames(), frames);
  }
  // A sine with peak 0.5 has an RMS of 0.5/√2 ≈ 0.354. Measuring from second 1 to second 2 keeps
  // the codec's start and end out of the window, and the 8 % margin allows for lossy coding.
  const double expectedRms = 0.5 / std::sqrt(2.0);
  EXPECT_NEAR(rms(d, 44100, 44100), expectedRms, expectedRms * 0.08);
  // 1 % of 440 Hz is 4.4 Hz.
  EXPECT_NEAR(frequency(d, 44100, 44100), 440.0, 440.0 * 0.01);

  // The tone starts where it started: the encoder delay is gone.
  const double expected = pcm.sampleAt(1000) * 32767;
  // Frame 1000 of channel 0 must match the generated signal at that frame; if the encoder delay
  // were left in, the phase would be off and the sample would miss by far more than 8 % of full
  // scale.
  EXPECT_NEAR(d.samples[size_t(1000 * c.channels)], expected, 32767 * 0.08);

  auto in = makeInput(c.kind);
  in->setFileName(path);
  ASSERT_TRUE(in->Valid());
  // Whole seconds: the 3.3 s tone reports 3.
  EXPECT_EQ(in->TotalTime(), 3);
  if (c.kind != Kind::Wma) {
    EXPECT_EQ(in->TotalSamples(), frames);
    const DurationResult probe = probeAudioDuration(path);
    ASSERT_TRUE(probe.ok) << probe.error.toStdString();
    EXPECT_EQ(probe.frames, frames);
  } else {
    // For WMA the input's sample count is allowed to miss by 0.1 s, which is 4410 frames.
    EXPECT_NEAR(double(in->TotalSamples()), double(frames), 44100 * 0.1);
  }
  const DurationResult exact = exactAudioDuration(path);
  ASSERT_TRUE(exact.ok);
  // For every format, including WMA, the exact duration must equal what a full decode produces.
  EXPECT_EQ(exact.frames, d.frames());
}

INSTANTIATE_TEST_SUITE_P(Formats, RoundTrip,
                         ::testing::Values(RoundTripCase{Kind::Mp3, SampleType::Int16, 1},
                                           RoundTripCase{Kind::Mp3, SampleType::Int32, 1},
                                           RoundTripCase{Kind::Mp3, SampleType::Int16, 2},
                                           RoundTripCase{Kind::Wma, SampleType::Int16, 1},
                                           RoundTripCase{Kind::Wma, SampleType::Int32, 2},
                                           RoundTripCase{Kind::Wav, SampleType::Int16, 1},
                                           RoundTripCase{Kind::Wav, SampleType::Int32, 1},
                                           RoundTripCase{Kind::Wav, SampleType::Int16, 2}),
                         roundTripName);

TEST(Encoders, BitRateSettingsShapeTheFileSize) {
  tavex::test::TempFolder dir;
  TPcmIn pcm;
  pcm.setTotalFrames(44100 * 10);
  struct Case {
    TMP3BitRate rate;
    int kbps;
  };
  for (const Case& c : {Case{mbr32, 32}, Case{mbr128, 128}, Case{mbr320, 320}}) {
    TMP3Out out;
    out.setInput(&pcm);
    out.setBitRate(c.rate);
    out.setFileName(dir.file(QStringLiteral("r%1.mp3").arg(c.kbps)));
    runToEnd(out);
    // Bytes expected for 10 s at the nominal rate: 128 kbps gives 128000 / 8 × 10 = 160000 bytes,
    // and 5 % either way is accepted.
    const double expected = c.kbps * 1000.0 / 8 * 10;
    EXPECT_NEAR(double(QFileInfo(out.FileName()).size()), expected, expected * 0.05) << c.kbps;
  }
  // Index 0 maps to the lowest setting and index 14 to the highest; index 8 must agree with the
  // table of desired rates.
  EXPECT_EQ(mp3BitRateForIndex(0), mbr32);
  EXPECT_EQ(mp3BitRateForIndex(14), mbr320);
  EXPECT_EQ(mp3BitRateKbps(mp3BitRateForIndex(8)), ARRAY_DESIRED_BITRATE[8]);

  // wmav2 refuses 16 kbps for 44.1 kHz: the encoder takes the lowest rate it accepts. Its real
  // rate only roughly follows the setting, so the sizes are compared with each other.
  qint64 lastSize = 0;
  for (int kbps : {16, 64, 192}) {
    TWMAOut out;
    out.setInput(&pcm);
    out.setDesiredBitrate(kbps);
    out.setFileName(dir.file(QStringLiteral("r%1.wma").arg(kbps)));
    runToEnd(out);
    // 16 kbps is below what the encoder accepts, so 32 is reported; the other settings are used as
    // given.
    EXPECT_EQ(out.UsedBitrate(), kbps >= 32 ? kbps : 32);
    const qint64 size = QFileInfo(out.FileName()).size();
    // Each size must exceed 1.5 times the one before; on the first pass lastSize is 0, so any
    // non-empty file passes.
    EXPECT_GT(size, lastSize * 3 / 2) << kbps;
    lastSize = size;
  }
}

TEST(Encoders, WaveWriterWritesWholeBlocksAndAValidHeader) {
  tavex::test::TempFolder dir;
  TPcmIn pcm;
  pcm.setTotalFrames(1001);
  for (int block : {512, 4096, 6, 0}) {
    TWaveOut out;
    out.setBlockSize(block);
    // Only positive multiples of 4 are kept, so 6 and 0 fall back to 512.
    EXPECT_EQ(out.BlockSize(), block > 0 && block % 4 == 0 ? block : 512);
    out.setInput(&pcm);
    out.setFileName(dir.file(QStringLiteral("b%1.wav").arg(block)));
    runToEnd(out);
    QFile f(out.FileName());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    // 1001 frames at 2 bytes each make 2002 data bytes after the 44-byte header, whatever the
    // block size; a final partial block is not padded.
    ASSERT_EQ(bytes.size(), 44 + 2002);
    EXPECT_EQ(bytes.left(4), QByteArray("RIFF"));
    // Offset 40 of the canonical 44-byte WAV header holds the size of the data chunk.
    EXPECT_EQ(qFromLittleEndian<quint32>(bytes.constData() + 40), 2002u);
    EXPECT_EQ(decodeAll(out.FileName()).frames(), 1001);
  }
}

// ---- ranges and seeks against a full decode ----

class Exactness : public ::testing::TestWithParam<Kind> {
 protected:
  // Runs once for the whole suite and encodes all three formats, which every parameterised test
  // then reads. A rising sweep from 200 to 3000 Hz makes each stretch of samples distinct, so an
  // off-by-some-frames cut or seek cannot match by chance as it might with a steady tone.
  static void SetUpTestSuite() {
    dir_ = new tavex::test::TempFolder;
    TPcmIn pcm;
    pcm.setFrequency(200);
    pcm.setSweepTo(3000);
    pcm.setTotalFrames(44100 * 12 + 321);
    for (Kind k : {Kind::Mp3, Kind::Wma, Kind::Wav}) {
      const QString path = dir_->file(QStringLiteral("sweep.") + extension(k));
      encode(pcm, k, path);
    }
  }
  static void TearDownTestSuite() {
    // The static folder, and with it the encoded files, is released once all tests of the suite
    // have run.
    delete dir_;
    dir_ = nullptr;
  }
  QString source() const { return dir_->file(QStringLiteral("sweep.") + extension(GetParam())); }
  static tavex::test::TempFolder* dir_;
};
tavex::test::TempFolder* Exactness::dir_ = nullptr;

TEST_P(Exactness, StartAndEndSampleCutTheInclusiveRange) {
  const Decoded whole = decodeAll(source());
  // Index of the last frame; the final ranges are placed relative to it.
  const qint64 last = whole.frames() - 1;
  struct Range {
    qint64 first, last;
  };
  // The last range runs 5000 frames past the end, so it has to be cut at the last frame.
  const Range ranges[] = {{0, 999},
                          {1, 1},
                          {4607, 4610},
                          {12345, 67890},
                          {44100 * 7 + 3, 44100 * 9},
                          {last - 500, last},
                          {last - 10, last + 5000}};
  for (const Range& r : ranges) {
    SCOPED_TRACE(testing::Message() << r.first << ".." << r.last);
    auto in = makeInput(GetParam());
    in->setFileName(source());
    ASSERT_TRUE(in->Valid());
    in->setStartSample(r.first);
    in->setEndSample(r.last);
    TWaveOut out;
    out.setInput(in.get());
    out.setFileName(Exactness::dir_->file(QStringLiteral("cut.wav")));
    EventLog log(out);
    out.Run();
    ASSERT_TRUE(waitForDone(log, 60000));
    ASSERT_EQ(log.count(QStringLiteral("exception")), 0) << out.ExceptionMessage().toStdString();
    // After the run the input's range is reset to the full file: start 0 and end -1.
    EXPECT_EQ(in->StartSample(), 0) << "range is cleared when the run ends";
    EXPECT_EQ(in->EndSample(), -1);
    ASSERT_FALSE(log.progress().empty());
    EXPECT_EQ(log.progress().back(), 100);

    const Decoded cut = decodeAll(out.FileName());
    // Inclusive range cut at the last frame: last-10 .. last+5000 gives 11 frames.
    const qint64 expectedFrames = std::min(r.last, last) - r.first + 1;
    ASSERT_EQ(cut.frames(), expectedFrames);
    const bool same =
        std::equal(cut.samples.begin(), cut.samples.end(), whole.samples.begin() + r.first);
    EXPECT_TRUE(same) << "not the same samples as a full decode";
  }
}

TEST_P(Exactness, SeekLandsOnTheFrame) {
  const Decoded whole = decodeAll(source());
  FfmpegDecoder decoder(source());
  std::vector<int16_t> buf(8192);
  // Reading 3000 frames first means the seeks start from a decoder that is already mid-stream, not
  // from a freshly opened one.
  decoder.read(buf.data(), 3000);
  for (qint64 target : {qint64(44100 * 6 + 17), qint64(5000), qint64(4608), qint64(44100 * 11),
                        qint64(100), qint64(44100 * 2 + 1)}) {
    SCOPED_TRACE(target);
    // The targets go both forward and backward. WMA is seeked with the FromStart mode and the
    // other formats by timestamp, and both must land on exactly the frame asked for.
    decoder.seek(target, GetParam() == Kind::Wma ? FfmpegDecoder::SeekMode::FromStart
                                                 : FfmpegDecoder::SeekMode::Timestamps);
    const qint64 n = decoder.read(buf.data(), 4096);
    ASSERT_EQ(n, 4096);
    Decoded part;
    part.format = whole.format;
    part.samples.assign(buf.begin(), buf.begin() + n);
    // After reading, the position is the target plus the frames just read.
    EXPECT_EQ(decoder.position(), target + n);
    EXPECT_TRUE(
        std::equal(part.samples.begin(), part.samples.end(), whole.samples.begin() + target));
  }
}

TEST_P(Exactness, SeekDuringARunContinuesFromTheNewFrame) {
  const Decoded whole = decodeAll(source());
  auto in = makeInput(GetParam());
  in->setFileName(source());
  TWaveOut out;
  out.setInput(in.get());
  out.setFileName(Exactness::dir_->file(QStringLiteral("seeked.wav")));
  EventLog log(out);
  out.Run();
  out.Pause();
  // Gives the pause time to take effect before the input is moved.
  settle(100);
  const qint64 target = 44100 * 8 + 5;
  in->Seek(target);
  out.Resume();
  ASSERT_TRUE(waitForDone(log, 60000));
  ASSERT_EQ(log.count(QStringLiteral("exception")), 0);
  const Decoded result = decodeAll(out.FileName());
  // Frames from the seek target to the end of the file; the output must end with exactly these
  // samples.
  const qint64 tail = whole.frames() - target;
  // Whatever was written before the pause comes first, so only the last tail frames are compared.
  ASSERT_GE(result.frames(), tail);
  Decoded resultTail;
  resultTail.format = result.format;
  resultTail.samples.assign(result.samples.end() - tail, result.samples.end());
  EXPECT_TRUE(std::equal(resultTail.samples.begin(), resultTail.samples.end(),
                         whole.samples.begin() + target));
}

INSTANTIATE_TEST_SUITE_P(Formats, Exactness, ::testing::Values(Kind::Mp3, Kind::Wma, Kind::Wav),
                         kindName);
