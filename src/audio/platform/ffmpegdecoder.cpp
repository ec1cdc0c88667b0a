/*
 * Decodes an audio file with FFmpeg into interleaved 16-bit PCM at the codec's sample rate and at
 * most two channels, and tracks the sample frame each read reaches so that seeks can land exactly.
 * open() builds the demuxer, decoder and declared length; read() takes frames from pending_, which
 * decodeMore() refills packet by packet through convert() and its cached resampler. seek() either
 * jumps by container timestamp, after giving the demuxer an index entry computed from a
 * constant-bitrate MP3 layout, or decodes forward, or reopens and decodes from the start. It falls
 * back to the last of these whenever a timestamp landing cannot be placed exactly. Error codes
 * become operator-facing text through ffmpegErrorText, and silenceCodecLogs mutes the library's
 * log.
 */
#include "audio/platform/ffmpegdecoder.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "audio/platform/ffmpegutil.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

namespace tavex::audio {

namespace {
// An MP3 frame may borrow bits from the four frames before it; starting that early makes the
// target frame decode exactly as in a full decode.
constexpr qint64 kSeekPreroll = 4 * 1152;
// Highest sample rate accepted from the codec and from each decoded frame; a higher codec rate
// makes open throw, and a higher frame rate makes the resampler refuse the frame.
constexpr int kMaxSampleRate = 384000;

// Big-endian 32-bit read, the order the Xing fields are stored in.
quint32 be32(const unsigned char* p) {
  return quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | p[3];
}

// Frames a decode of an MP3 gives back, from the Xing/Info frame count and the encoder delay and
// padding of its LAME tag; -1 when the file has no complete tag (a recording cut short, say).
qint64 lameTagFrames(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    return -1;
  // An ID3v2 tag at the start pushes the first audio frame back by its size.
  QByteArray head = file.read(10);
  qint64 offset = 0;
  if (head.size() == 10 && head.startsWith("ID3")) {
    const auto* h = reinterpret_cast<const unsigned char*>(head.constData());
    // The size is four 7-bit bytes, not counting the 10-byte header; for example bytes 00 00 02 01
    // give 10 + 257 = 267.
    offset = 10 + (qint64(h[6] & 0x7f) << 21 | qint64(h[7] & 0x7f) << 14 |
                   qint64(h[8] & 0x7f) << 7 | qint64(h[9] & 0x7f));
    // A set footer flag means another 10 bytes follow the tag.
    if (h[5] & 0x10)
      offset += 10;
  }
  if (!file.seek(offset))
    return -1;
  const QByteArray frame = file.read(400);
  if (frame.size() < 200)
    return -1;
  const auto* f = reinterpret_cast<const unsigned char*>(frame.constData());
  // Needs a frame sync and layer III; version value 1 is reserved and is rejected next.
  if (f[0] != 0xff || (f[1] & 0xe0) != 0xe0 || ((f[1] >> 1) & 3) != 1)
    return -1;
  const int version = (f[1] >> 3) & 3;  // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
  if (version == 1)
    return -1;
  const bool mono = ((f[3] >> 6) & 3) == 3;
  // The Xing/Info tag follows the 4-byte header and the side information, whose length depends on
  // version and channel mode.
  const int sideInfo = version == 3 ? (mono ? 17 : 32) : (mono ? 9 : 17);
  const int samplesPerFrame = version == 3 ? 1152 : 576;
  int p = 4 + sideInfo;
  if (std::memcmp(f + p, "Xing", 4) != 0 && std::memcmp(f + p, "Info", 4) != 0)
    return -1;
  const quint32 flags = be32(f + p + 4);
  p += 8;
  // Without the frame-count field (flag 1) there is no total to start from.
  if (!(flags & 1))
    return -1;
  const qint64 frames = be32(f + p);
  p += 4;
  // The optional byte count, 100-byte table of contents and quality field are stepped over as
  // their flags say, to reach the LAME tag.
  if (flags & 2)
    p += 4;
  if (flags & 4)
    p += 100;
  if (flags & 8)
    p += 4;
  if (frames <= 0 || p + 24 > frame.size() || std::memcmp(f + p, "LAME", 4) != 0)
    return -1;
  // Delay and padding are two 12-bit fields packed into three bytes; bytes 24 00 30 give delay 576
  // and padding 48.
  const int delay = f[p + 21] << 4 | f[p + 22] >> 4;
  const int padding = (f[p + 22] & 0x0f) << 8 | f[p + 23];
  // For instance 1000 MPEG-1 frames with that delay and padding give 1,152,000 − 576 − 48 =
  // 1,151,376 frames.
  const qint64 total = frames * samplesPerFrame - delay - padding;
  return total > 0 ? total : -1;
}

// Size of the MPEG audio layer III frame whose header is at p, padding aside, as num / rate bytes;
// false when p holds none (free format included: its size is not in the header).
bool mp3FrameBytes(const unsigned char* p, qint64* num, int* rate) {
  // Bitrate indexes 0 (free format) and 15 and rate index 3 carry no usable size, so they count as
  // no header.
  if (p[0] != 0xff || (p[1] & 0xe0) != 0xe0)
    return false;
  const int version = (p[1] >> 3) & 3;
  const int bitrateIndex = p[2] >> 4;
  const int rateIndex = (p[2] >> 2) & 3;
  if (version == 1 || ((p[1] >> 1) & 3) != 1 || bitrateIndex == 0 || bitrateIndex == 15 ||
      rateIndex == 3)
    return false;
  static constexpr int kMpeg1Kbps[] = {0,   32,  40,  48,  56,  64,  80, 96,
                                       112, 128, 160, 192, 224, 256, 320};
  static constexpr int kMpeg2Kbps[] = {0,  8,  16, 24,  32,  40,  48, 56,
                                       64, 80, 96, 112, 128, 144, 160};
  static constexpr int kRates[] = {44100, 48000, 32000};
  *rate = kRates[rateIndex] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
  const int kbps = version == 3 ? kMpeg1Kbps[bitrateIndex] : kMpeg2Kbps[bitrateIndex];
  *num = qint64(version == 3 ? 144 : 72) * kbps * 1000;
  return true;
}

int mp3FrameLength(const unsigned char* p) {
  qint64 num = 0;
  int rate = 0;
  // Whole bytes of this frame: the floored size plus the padding bit, so 417 or 418 in that
  // example.
  return mp3FrameBytes(p, &num, &rate) ? int(num / rate) + ((p[2] >> 1) & 1) : 0;
}

// Same version, layer, protection, bitrate, rate and mode: the next frame of a CBR stream.
bool sameCbrStream(const unsigned char* p, const unsigned char* first) {
  // The masks ignore the padding and private bits of byte 2 and the mode extension of byte 3,
  // which vary between frames of one stream.
  return p[0] == first[0] && p[1] == first[1] && (p[2] & 0xfc) == (first[2] & 0xfc) &&
         (p[3] & 0xcf) == (first[3] & 0xcf) && mp3FrameLength(p) > 0;
}

// Largest frame the tables allow: 144 × 320000 / 32000 = 1440 bytes plus a padding byte; it sizes
// the window cbrFrameOffset reads.
constexpr int kMaxMp3Frame = 1441;
}  // namespace

FfmpegDecoder::FfmpegDecoder(const QString& path) : path_(path) {
  // open may throw after allocating some members; close frees those before the error reaches the
  // caller.
  try {
    open();
  } catch (...) {
    close();
    throw;
  }
}

FfmpegDecoder::~FfmpegDecoder() {
  close();
}

void FfmpegDecoder::open() {
  // On failure the library frees the context; fmt_ is cleared so close leaves it alone.
  int r = avformat_open_input(&fmt_, path_.toUtf8().constData(), nullptr, nullptr);
  if (r < 0) {
    fmt_ = nullptr;
    throw AudioError(QStringLiteral("Não foi possível abrir o arquivo de áudio \"%1\": %2")
                         .arg(path_, ffmpegErrorText(r)));
  }
  r = avformat_find_stream_info(fmt_, nullptr);
  if (r < 0)
    throw AudioError(
        QStringLiteral("Arquivo de áudio ilegível \"%1\": %2").arg(path_, ffmpegErrorText(r)));
  const AVCodec* decoder = nullptr;
  stream_ = av_find_best_stream(fmt_, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
  if (stream_ < 0 || !decoder)
    throw AudioError(
        QStringLiteral("O arquivo \"%1\" não contém áudio que possa ser lido").arg(path_));
  AVStream* st = fmt_->streams[stream_];
  codec_ = avcodec_alloc_context3(decoder);
  if (!codec_)
    throw AudioError(QStringLiteral("Memória insuficiente para o decodificador"));
  r = avcodec_parameters_to_context(codec_, st->codecpar);
  if (r >= 0) {
    // With the packet time base set, best_effort_timestamp comes in stream units, which convert
    // turns back into sample positions after a seek.
    codec_->pkt_timebase = st->time_base;
    r = avcodec_open2(codec_, decoder, nullptr);
  }
  if (r < 0)
    throw AudioError(
        QStringLiteral("Não foi possível decodificar \"%1\": %2").arg(path_, ffmpegErrorText(r)));
  const int rate = codec_->sample_rate;
  const int channels = codec_->ch_layout.nb_channels;
  if (rate <= 0 || rate > kMaxSampleRate || channels <= 0)
    throw AudioError(QStringLiteral("Formato de áudio não suportado em \"%1\"").arg(path_));
  // The resampler downmixes anything wider than stereo and converts every frame to this format.
  format_ = PcmFormat{rate, std::min(channels, 2), SampleType::Int16};
  // Positions count from the stream's first timestamp, so a stream that starts late still reads
  // from frame 0.
  startTs_ = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
  // E.g. a container duration of 2,500,000 µs at 44100 Hz gives 110,250 frames.
  if (st->duration > 0 && st->duration != AV_NOPTS_VALUE)
    declaredFrames_ = av_rescale_q(st->duration, st->time_base, AVRational{1, rate});
  else if (fmt_->duration > 0 && fmt_->duration != AV_NOPTS_VALUE)
    declaredFrames_ = av_rescale(fmt_->duration, rate, AV_TIME_BASE);
  // The LAME count replaces the estimate only when the decoder runs at the header's own rate.
  if (std::strcmp(fmt_->iformat->name, "mp3") == 0 && rate == st->codecpar->sample_rate) {
    const qint64 exact = lameTagFrames(path_);
    if (exact > 0)
      declaredFrames_ = exact;
  }
  declaredFrames_ = std::max<qint64>(0, declaredFrames_);
  declaredSeconds_ = double(declaredFrames_) / rate;
  // For ASF the decoded tail past the declared length is cut, which makes decodeMore hold back one
  // packet to know which is last.
  trimToDeclared_ = std::strcmp(fmt_->iformat->name, "asf") == 0 && declaredFrames_ > 0;
  lastPacketSent_ = false;
  packet_ = av_packet_alloc();
  frame_ = av_frame_alloc();
  held_ = av_packet_alloc();
  if (!packet_ || !frame_ || !held_)
    throw AudioError(QStringLiteral("Memória insuficiente para o decodificador"));
  // Read state starts at frame 0 with nothing pending; seek relies on this when it reopens.
  position_ = 0;
  pending_.clear();
  pendingFrame_ = 0;
  discardUntil_ = -1;
  resyncFromTimestamps_ = false;
  landedLate_ = false;
  flushed_ = false;
  finished_ = false;
}

void FfmpegDecoder::close() noexcept {
  if (held_)
    av_packet_free(&held_);
  if (frame_)
    av_frame_free(&frame_);
  if (packet_)
    av_packet_free(&packet_);
  if (swr_)
    swr_free(&swr_);
  if (codec_)
    avcodec_free_context(&codec_);
  if (fmt_)
    avformat_close_input(&fmt_);
  // Cleared keys make the next configureResampler build a new context.
  swrInRate_ = 0;
  swrInFormat_ = -1;
  swrInChannels_ = 0;
  swrInMask_ = 0;
}

bool FfmpegDecoder::configureResampler(AVFrame* frame) {
  const int channels = frame->ch_layout.nb_channels;
  const int rate = frame->sample_rate;
  if (channels <= 0 || channels > 64 || rate <= 0 || rate > kMaxSampleRate)
    return false;
  // The mask only means something in native order; other orders compare as 0.
  const uint64_t mask =
      frame->ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? frame->ch_layout.u.mask : 0;
  // The context is rebuilt only when input rate, sample format, channel count or mask change
  // between frames.
  if (swr_ && swrInRate_ == rate && swrInFormat_ == frame->format && swrInChannels_ == channels &&
      swrInMask_ == mask)
    return true;
  if (swr_)
    swr_free(&swr_);
  AVChannelLayout in{};
  // A non-native layout is taken as the default one for its channel count.
  if (frame->ch_layout.order == AV_CHANNEL_ORDER_NATIVE)
    av_channel_layout_copy(&in, &frame->ch_layout);
  else
    av_channel_layout_default(&in, channels);
  AVChannelLayout out{};
  av_channel_layout_default(&out, format_.channels);
  int r = swr_alloc_set_opts2(&swr_, &out, AV_SAMPLE_FMT_S16, format_.sampleRate, &in,
                              AVSampleFormat(frame->format), rate, 0, nullptr);
  av_channel_layout_uninit(&in);
  av_channel_layout_uninit(&out);
  // With swr_ left null, the next frame tries to build a context again.
  if (r < 0 || !swr_ || swr_init(swr_) < 0) {
    if (swr_)
      swr_free(&swr_);
    return false;
  }
  swrInRate_ = rate;
  swrInFormat_ = frame->format;
  swrInChannels_ = channels;
  swrInMask_ = mask;
  return true;
}

void FfmpegDecoder::convert(AVFrame* frame) {
  pending_.clear();
  pendingFrame_ = 0;
  if (frame->nb_samples <= 0 || !configureResampler(frame))
    return;
  // Room for this frame's samples plus what the resampler still buffers.
  const int capacity = swr_get_out_samples(swr_, frame->nb_samples);
  if (capacity <= 0)
    return;
  const int channels = format_.channels;
  pending_.resize(size_t(capacity) * channels);
  uint8_t* out[1] = {reinterpret_cast<uint8_t*>(pending_.data())};
  int got = swr_convert(swr_, out, capacity, const_cast<const uint8_t**>(frame->extended_data),
                        frame->nb_samples);
  if (got < 0)
    got = 0;
  // A conversion error leaves pending_ empty.
  pending_.resize(size_t(got) * channels);

  // First frame after a timestamp seek: its timestamp tells which file frame it starts at, e.g.
  // 90000 ticks at 1/90000 and 44100 Hz is 44100.
  if (resyncFromTimestamps_) {
    resyncFromTimestamps_ = false;
    const int64_t ts = frame->best_effort_timestamp;
    const qint64 chunkPos = ts == AV_NOPTS_VALUE
                                ? -1
                                : av_rescale_q(ts - startTs_, fmt_->streams[stream_]->time_base,
                                               AVRational{1, format_.sampleRate});
    // A landing before the target is kept: the discard below drops frames up to it.
    if (chunkPos < 0 || chunkPos > seekTarget_) {
      // The container put us past the target (or cannot tell where): only a decode from the
      // start is exact now.
      landedLate_ = true;
      pending_.clear();
      return;
    }
    position_ = chunkPos;
  }
  // Only frames from the last packet are trimmed; declared 1000, position 900 and got 1152 leave
  // got 100.
  if (lastPacketSent_ && trimToDeclared_ && declaredFrames_ > position_ &&
      declaredFrames_ - position_ < got) {
    got = int(declaredFrames_ - position_);
    pending_.resize(size_t(got) * channels);
  }
  // Target 5000, position 4608 and got 1152 skip 392 frames, reach 5000 and clear the target.
  if (discardUntil_ >= 0) {
    const qint64 drop = std::clamp<qint64>(discardUntil_ - position_, 0, got);
    pendingFrame_ = size_t(drop);
    position_ += drop;
    if (position_ >= discardUntil_)
      discardUntil_ = -1;
  }
}

bool FfmpegDecoder::decodeMore() {
  // A late landing stops decoding here, and seek reopens the file.
  while (!finished_ && !landedLate_) {
    int r = avcodec_receive_frame(codec_, frame_);
    if (r == 0) {
      convert(frame_);
      av_frame_unref(frame_);
      // A frame wholly discarded or trimmed keeps the loop going.
      if (pending_.size() / format_.channels > pendingFrame_)
        return true;
      continue;
    }
    // EAGAIN after a flush means nothing more will arrive, so it ends the stream like any other
    // error.
    if (r != AVERROR(EAGAIN) || flushed_) {
      finished_ = true;
      break;
    }
    r = av_read_frame(fmt_, packet_);
    if (r < 0) {
      // The held packet goes last, flagged so convert trims its frames to the declared length.
      if (held_->size > 0) {
        lastPacketSent_ = true;
        avcodec_send_packet(codec_, held_);
        av_packet_unref(held_);
        continue;
      }
      // End of file, or a read error that we treat the same way: drain what the decoder holds.
      avcodec_send_packet(codec_, nullptr);
      flushed_ = true;
      continue;
    }
    if (packet_->stream_index == stream_) {
      // A packet the decoder rejects (corrupt data) is skipped like a player would.
      if (trimToDeclared_) {
        // Each new packet replaces the held one, which is sent first, so the final packet is only
        // known once reading fails.
        if (held_->size > 0)
          avcodec_send_packet(codec_, held_);
        av_packet_unref(held_);
        av_packet_move_ref(held_, packet_);
        continue;
      }
      avcodec_send_packet(codec_, packet_);
    }
    av_packet_unref(packet_);
  }
  return false;
}

// Copies whole interleaved frames until maxFrames or the end; dst needs maxFrames × channels
// samples, and a short count means nothing more can be decoded.
qint64 FfmpegDecoder::read(int16_t* dst, qint64 maxFrames) {
  const int channels = format_.channels;
  qint64 done = 0;
  while (done < maxFrames) {
    const size_t available = pending_.size() / channels - pendingFrame_;
    if (available == 0) {
      if (!decodeMore())
        break;
      continue;
    }
    const qint64 n = std::min<qint64>(qint64(available), maxFrames - done);
    std::memcpy(dst + done * channels, pending_.data() + pendingFrame_ * channels,
                size_t(n) * channels * sizeof(int16_t));
    pendingFrame_ += size_t(n);
    done += n;
    // position_ counts frames handed out; convert's resync and discard build on it.
    position_ += n;
  }
  return done;
}

void FfmpegDecoder::learnCbrLayout() {
  // Marked first, so a layout that fails its checks is never probed again.
  cbr_.learnt = true;
  if (std::strcmp(fmt_->iformat->name, "mp3") != 0)
    return;
  // Where the first audio frame lies and its timestamp, from a demuxer opened the way ours was
  // and read no further.
  AVFormatContext* probe = nullptr;
  // A separate demuxer, so reading ahead leaves fmt_ where it is.
  if (avformat_open_input(&probe, path_.toUtf8().constData(), nullptr, nullptr) < 0)
    return;
  // The first few packets, to check the layout against.
  constexpr int kChecked = 3;
  int64_t positions[kChecked] = {};
  int64_t stamps[kChecked] = {};
  int got = 0;
  int64_t duration = 0;
  AVPacket* packet = av_packet_alloc();
  // Its timestamps are only comparable with ours when the time bases agree.
  if (packet && avformat_find_stream_info(probe, nullptr) >= 0 &&
      stream_ < int(probe->nb_streams) &&
      av_cmp_q(probe->streams[stream_]->time_base, fmt_->streams[stream_]->time_base) == 0) {
    while (got < kChecked && av_read_frame(probe, packet) >= 0) {
      if (packet->stream_index == stream_) {
        positions[got] = packet->pos;
        stamps[got] = packet->dts;
        // The first packet's duration is the timestamp step per MP3 frame.
        if (got == 0)
          duration = packet->duration;
        ++got;
      }
      av_packet_unref(packet);
    }
  }
  av_packet_free(&packet);
  avformat_close_input(&probe);
  const int64_t pos = positions[0];
  const int64_t ts = stamps[0];
  if (got < kChecked || pos < 0 || ts == AV_NOPTS_VALUE || duration <= 0)
    return;

  // On every return below cbrFile_ is closed unless the layout proved usable; cbrFrameOffset reads
  // from it.
  struct CloseUnlessUsable {
    FfmpegDecoder* decoder;
    ~CloseUnlessUsable() {
      if (!decoder->cbr_.usable)
        decoder->cbrFile_.close();
    }
  } closeUnlessUsable{this};
  cbrFile_.setFileName(path_);
  if (!cbrFile_.open(QIODevice::ReadOnly) || !cbrFile_.seek(pos))
    return;
  const QByteArray head = cbrFile_.read(4);
  if (head.size() != 4)
    return;
  const auto* h = reinterpret_cast<const unsigned char*>(head.constData());
  if (mp3FrameLength(h) == 0)
    return;
  // Later frames must match this header to count as the same CBR stream.
  std::memcpy(cbr_.header, h, 4);
  const int version = (h[1] >> 3) & 3;
  const int samplesPerFrame = version == 3 ? 1152 : 576;
  const AVStream* st = fmt_->streams[stream_];
  // The duration must be one frame's samples; 1152 samples at 44100 Hz in a 1/14112000 time base
  // is 368640.
  if (duration !=
      av_rescale_q(samplesPerFrame, AVRational{1, st->codecpar->sample_rate}, st->time_base))
    return;
  int rate = 0;
  if (!mp3FrameBytes(h, &cbr_.bytesNum, &rate) || rate != st->codecpar->sample_rate)
    return;
  cbr_.bytesDen = rate;
  cbr_.firstPos = pos;
  cbr_.firstTs = ts;
  cbr_.frameTs = duration;
  cbr_.audioEnd = cbrFile_.size();
  // An ID3v1 tag in the last 128 bytes is not audio.
  if (cbr_.audioEnd >= pos + 128 && cbrFile_.seek(cbr_.audioEnd - 128) && cbrFile_.read(3) == "TAG")
    cbr_.audioEnd -= 128;
  if (cbr_.bytesNum <= 0)
    return;
  // Rounded count; 4,179,600 bytes × 44100 / 18,432,000 ≈ 10000.02 gives 10000 frames.
  cbr_.frames = ((cbr_.audioEnd - pos) * cbr_.bytesDen + cbr_.bytesNum / 2) / cbr_.bytesNum;
  // The first and the last frame where the bitrate puts them: nothing inserted or lost between.
  cbr_.usable = cbr_.frames >= 8 && cbrFrameOffset(cbr_.frames - 1) >= 0;
  // The first three packets must sit where the layout predicts and be one step apart in time.
  for (int i = 0; i < kChecked && cbr_.usable; ++i)
    cbr_.usable = cbrFrameOffset(i) == positions[i] && stamps[i] == ts + i * duration;
}

// Byte offset of frame `index`, allowing two bytes of drift from the fractional prediction; -1
// when no consistent run of frames is found.
qint64 FfmpegDecoder::cbrFrameOffset(qint64 index) {
  constexpr int kSlack = 2;
  // Index 10 at 18,432,000 / 44100 gives firstPos + 4179, floored.
  const qint64 predicted = cbr_.firstPos + index * cbr_.bytesNum / cbr_.bytesDen;
  const qint64 start = std::max(cbr_.firstPos, predicted - kSlack);
  if (!cbrFile_.seek(start))
    return -1;
  // Enough for every delta plus three largest frames and a header.
  const QByteArray window = cbrFile_.read(2 * kSlack + 3 * kMaxMp3Frame + 4);
  const auto* data = reinterpret_cast<const unsigned char*>(window.constData());
  const qint64 size = window.size();
  // Nearest candidates first, so the exact prediction wins when it checks out.
  for (const int delta : {0, 1, -1, 2, -2}) {
    const qint64 at = predicted + delta - start;
    if (at < 0)
      continue;
    // The frame and the two after it follow one another (or run to the end of the audio).
    qint64 p = at;
    bool ok = true;
    for (int i = 0; i < 3 && ok; ++i) {
      if (start + p >= cbr_.audioEnd) {
        // Reaching the end of the audio counts only after at least one frame matched.
        ok = i > 0;
        break;
      }
      if (p + 4 > size || !sameCbrStream(data + p, cbr_.header))
        ok = false;
      else
        p += mp3FrameLength(data + p);
    }
    if (ok)
      return predicted + delta;
  }
  return -1;
}

bool FfmpegDecoder::pastPresentAudio(int64_t ts) {
  // Index of the MP3 frame holding ts, in steps of frameTs.
  const qint64 index = (ts - cbr_.firstTs) / cbr_.frameTs;
  if (ts < cbr_.firstTs || index < cbr_.frames)
    return false;
  // The file may have grown since it was opened.
  const qint64 size = cbrFile_.size();
  // The count is redone with the same rounding.
  if (size > cbr_.audioEnd) {
    cbr_.audioEnd = size;
    cbr_.frames =
        ((cbr_.audioEnd - cbr_.firstPos) * cbr_.bytesDen + cbr_.bytesNum / 2) / cbr_.bytesNum;
  }
  return index >= cbr_.frames;
}

bool FfmpegDecoder::indexCbrFrame(int64_t ts) {
  const qint64 index = (ts - cbr_.firstTs) / cbr_.frameTs;
  if (ts < cbr_.firstTs || index >= cbr_.frames)
    return false;
  AVStream* st = fmt_->streams[stream_];
  // What the demuxer learnt by reading must agree with the layout, or the layout is wrong.
  const int known = av_index_search_timestamp(st, ts, AVSEEK_FLAG_BACKWARD);
  if (known >= 0) {
    const AVIndexEntry* entry = avformat_index_get_entry(st, known);
    const int64_t offset = entry ? entry->timestamp - cbr_.firstTs : -1;
    if (!entry || offset < 0 || offset % cbr_.frameTs != 0 ||
        cbrFrameOffset(offset / cbr_.frameTs) != entry->pos) {
      cbr_.usable = false;
      return false;
    }
  }
  // Gives av_seek_frame an entry at the frame holding ts to land on.
  const qint64 pos = cbrFrameOffset(index);
  if (pos < 0)
    return false;
  return av_add_index_entry(st, pos, cbr_.firstTs + index * cbr_.frameTs, 0, 0, AVINDEX_KEYFRAME) >=
         0;
}

void FfmpegDecoder::seek(qint64 frame, SeekMode mode) {
  frame = std::max<qint64>(0, frame);
  // In Timestamps mode a target within 4608 frames of the start is decoded from the start instead.
  const qint64 from = frame - kSeekPreroll;
  if (mode == SeekMode::Timestamps && from > 0) {
    AVStream* st = fmt_->streams[stream_];
    // E.g. frame 44100 gives from 39492, rescaled into the stream's time base and offset by its
    // start.
    const int64_t ts =
        startTs_ + av_rescale_q(from, AVRational{1, format_.sampleRate}, st->time_base);
    if (!cbr_.learnt)
      learnCbrLayout();
    if (cbr_.usable && pastPresentAudio(ts)) {
      // The header declares more than the file holds (a file still being written, or one cut
      // short): FFmpeg could only read the file to its end looking for the target and then
      // decode it again from the start, seconds on a long recording, to land at the end anyway.
      pending_.clear();
      pendingFrame_ = 0;
      av_packet_unref(held_);
      finished_ = true;
      flushed_ = true;
      landedLate_ = false;
      discardUntil_ = -1;
      // With finished_ set, read returns 0 from the target on.
      position_ = frame;
      return;
    }
    if (cbr_.usable) {
      indexCbrFrame(ts);
      if (!cbr_.usable) {
        // Entries we added may be wrong too: start over with the demuxer's own index.
        close();
        open();
      }
    }
    pending_.clear();
    pendingFrame_ = 0;
    finished_ = false;
    flushed_ = false;
    landedLate_ = false;
    av_packet_unref(held_);
    lastPacketSent_ = false;
    // convert places position_ from the first decoded timestamp and discards up to frame.
    if (av_seek_frame(fmt_, stream_, ts, AVSEEK_FLAG_BACKWARD) >= 0) {
      avcodec_flush_buffers(codec_);
      resyncFromTimestamps_ = true;
      seekTarget_ = frame;
      discardUntil_ = frame;
      // Decoding the first frame now shows a late landing before returning.
      decodeMore();
      // A late landing or a failed seek falls through to the reopen below.
      if (!landedLate_)
        return;
    }
  } else if (mode == SeekMode::FromStart && frame >= position_ && !landedLate_) {
    // Ahead of us: decoding on to the target is the same as a full decode.
    const qint64 available = qint64(pending_.size() / format_.channels - pendingFrame_);
    // Position 1000 with 500 pending and target 3000 skips 500; decodeMore discards the other
    // 1500.
    const qint64 skip = std::min(available, frame - position_);
    pendingFrame_ += size_t(skip);
    position_ += skip;
    if (position_ < frame) {
      discardUntil_ = frame;
      decodeMore();
    }
    return;
  }
  // A fresh decoder gives exactly what a full decode gives.
  close();
  // Reached for targets behind the position, after a late landing, or for timestamp seeks that
  // failed or fall within the preroll.
  open();
  // Frame 0 needs no discard: the fresh decoder is already there.
  if (frame > 0) {
    discardUntil_ = frame;
    decodeMore();
  }
}

}  // namespace tavex::audio

namespace tavex::audio {

// The operator reads these in an error box: the common causes in Portuguese, the library's own
// text for the rest.
QString ffmpegErrorText(int code) {
  switch (code) {
    // errno values arrive wrapped by AVERROR and are matched in that form.
    case AVERROR(ENOENT):
      return QStringLiteral("o arquivo não existe");
    case AVERROR(EACCES):
    case AVERROR(EPERM):
      return QStringLiteral("sem permissão de acesso ao arquivo");
    case AVERROR(EINVAL):
    case AVERROR_INVALIDDATA:
      return QStringLiteral("o arquivo não é um áudio válido ou está danificado");
    case AVERROR_DEMUXER_NOT_FOUND:
    case AVERROR_DECODER_NOT_FOUND:
    case AVERROR_STREAM_NOT_FOUND:
      return QStringLiteral("formato de áudio não suportado");
    case AVERROR_EOF:
      return QStringLiteral("o arquivo termina antes do esperado");
    case AVERROR(EIO):
      return QStringLiteral("erro de leitura ou gravação no disco");
    case AVERROR(ENOSPC):
      return QStringLiteral("não há espaço livre no disco");
    case AVERROR(EFBIG):
      return QStringLiteral("o arquivo excedeu o tamanho permitido");
    case AVERROR(ENOMEM):
      return QStringLiteral("memória insuficiente");
    default:
      break;
  }
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return QString::fromUtf8(text);
}

}  // namespace tavex::audio

namespace tavex::audio {

void silenceCodecLogs() {
  // The level is process-wide, so every FFmpeg call in the program goes quiet, not just this
  // decoder.
  av_log_set_level(AV_LOG_QUIET);
}

}  // namespace tavex::audio
