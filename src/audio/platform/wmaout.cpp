#include "audio/platform/wmaout.h"

#include <algorithm>
#include <vector>

#include "audio/platform/ffmpegutil.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace tavex::audio {

namespace {
// wmav2 swallows its first 2048 input samples; that many zeros in front keep the audio aligned.
constexpr int kEncoderDelay = 2048;
constexpr int kMaxWmaRate = 48000;
}  // namespace

TWMAOut::TWMAOut(QObject* parent) : TAudioOutput(parent) {}

TWMAOut::~TWMAOut() {
  Stop(false);
}

void TWMAOut::openEncoder(int outRate, int channels) {
  const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_WMAV2);
  if (!encoder)
    throw AudioError(QStringLiteral("Codificador WMA indisponível"));
  std::vector<int> candidates{desiredBitrate_};
  for (int kbps : ARRAY_DESIRED_BITRATE)
    if (kbps > desiredBitrate_)
      candidates.push_back(kbps);
  int lastError = 0;
  for (int kbps : candidates) {
    codec_ = avcodec_alloc_context3(encoder);
    if (!codec_)
      throw AudioError(QStringLiteral("Memória insuficiente para o codificador WMA"));
    codec_->sample_fmt = AV_SAMPLE_FMT_FLTP;
    codec_->sample_rate = outRate;
    av_channel_layout_default(&codec_->ch_layout, channels);
    codec_->bit_rate = int64_t(kbps) * 1000;
    codec_->time_base = AVRational{1, outRate};
    if (out_->oformat->flags & AVFMT_GLOBALHEADER)
      codec_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    lastError = avcodec_open2(codec_, encoder, nullptr);
    if (lastError >= 0) {
      usedBitrate_ = kbps;
      return;
    }
    avcodec_free_context(&codec_);
  }
  throw AudioError(QStringLiteral("Não foi possível iniciar o codificador WMA a %1 kbps: %2")
                       .arg(desiredBitrate_)
                       .arg(ffmpegErrorText(lastError)));
}

void TWMAOut::prepare(const PcmFormat& format) {
  format_ = format;
  nextPts_ = 0;
  realFrames_ = 0;
  headerWritten_ = false;
  if (FileName().isEmpty())
    throw AudioError(QStringLiteral("Nenhum arquivo de destino informado"));
  const QByteArray path = FileName().toUtf8();
  int r = avformat_alloc_output_context2(&out_, nullptr, "asf", path.constData());
  if (r < 0 || !out_)
    throw AudioError(
        QStringLiteral("Não foi possível preparar o arquivo WMA: %1").arg(ffmpegErrorText(r)));
  const int channels = std::min(format.channels, 2);
  const int outRate = std::min(format.sampleRate, kMaxWmaRate);
  openEncoder(outRate, channels);
  stream_ = avformat_new_stream(out_, nullptr);
  if (!stream_)
    throw AudioError(QStringLiteral("Memória insuficiente para o arquivo WMA"));
  stream_->time_base = codec_->time_base;
  avcodec_parameters_from_context(stream_->codecpar, codec_);

  AVChannelLayout inLayout{};
  av_channel_layout_default(&inLayout, format.channels);
  r = swr_alloc_set_opts2(&swr_, &codec_->ch_layout, AV_SAMPLE_FMT_FLTP, outRate, &inLayout,
                          format.type == SampleType::Int16 ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_S32,
                          format.sampleRate, 0, nullptr);
  av_channel_layout_uninit(&inLayout);
  if (r < 0 || swr_init(swr_) < 0)
    throw AudioError(QStringLiteral("Não foi possível converter o áudio para WMA"));
  fifo_ = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, channels, codec_->frame_size * 2);
  frame_ = av_frame_alloc();
  packet_ = av_packet_alloc();
  if (!fifo_ || !frame_ || !packet_)
    throw AudioError(QStringLiteral("Memória insuficiente para o codificador WMA"));

  r = avio_open(&out_->pb, path.constData(), AVIO_FLAG_WRITE);
  if (r < 0)
    throw AudioError(QStringLiteral("Não foi possível criar o arquivo \"%1\": %2")
                         .arg(FileName(), ffmpegErrorText(r)));
  // Kept as they are: shifting the stamps up by the encoder's delay would add it to the length
  // the header declares. ASF has room below zero in its preroll.
  out_->avoid_negative_ts = AVFMT_AVOID_NEG_TS_DISABLED;
  r = avformat_write_header(out_, nullptr);
  if (r < 0)
    throw AudioError(
        QStringLiteral("Erro ao gravar o arquivo \"%1\": %2").arg(FileName(), ffmpegErrorText(r)));
  headerWritten_ = true;

  std::vector<float> silence(kEncoderDelay, 0.0f);
  std::vector<void*> planes(size_t(channels), silence.data());
  av_audio_fifo_write(fifo_, planes.data(), kEncoderDelay);
  encodeFromFifo(false);
}

void TWMAOut::sendFrame(AVFrame* frame) {
  int r = avcodec_send_frame(codec_, frame);
  if (r < 0)
    throw AudioError(QStringLiteral("Erro do codificador WMA: %1").arg(ffmpegErrorText(r)));
  while ((r = avcodec_receive_packet(codec_, packet_)) == 0) {
    // The encoder stamps its packets by where their sound lies in the input, the silence put
    // in front below zero. The last frame is padded to a whole frame; its packet lasts only as
    // long as the sound in it. So the file's header declares the true length.
    if (packet_->pts != AV_NOPTS_VALUE && packet_->pts < realFrames_ &&
        packet_->pts + packet_->duration > realFrames_)
      packet_->duration = realFrames_ - packet_->pts;
    av_packet_rescale_ts(packet_, codec_->time_base, stream_->time_base);
    packet_->stream_index = stream_->index;
    r = av_interleaved_write_frame(out_, packet_);
    if (r < 0)
      throw AudioError(QStringLiteral("Erro ao gravar o arquivo \"%1\": %2")
                           .arg(FileName(), ffmpegErrorText(r)));
  }
  if (r != AVERROR(EAGAIN) && r != AVERROR_EOF)
    throw AudioError(QStringLiteral("Erro do codificador WMA: %1").arg(ffmpegErrorText(r)));
}

void TWMAOut::encodeFromFifo(bool final) {
  const int frameSize = codec_->frame_size;
  while (av_audio_fifo_size(fifo_) >= frameSize || (final && av_audio_fifo_size(fifo_) > 0)) {
    // One buffer for every frame: the encoder has let go of it by the time its packet is out,
    // so making it writable costs nothing, where a fresh buffer per frame is a malloc and a free.
    if (!frame_->data[0]) {
      frame_->nb_samples = frameSize;
      frame_->format = codec_->sample_fmt;
      frame_->sample_rate = codec_->sample_rate;
      av_channel_layout_copy(&frame_->ch_layout, &codec_->ch_layout);
      if (av_frame_get_buffer(frame_, 0) < 0)
        throw AudioError(QStringLiteral("Memória insuficiente para o codificador WMA"));
    } else if (av_frame_make_writable(frame_) < 0) {
      throw AudioError(QStringLiteral("Memória insuficiente para o codificador WMA"));
    }
    const int got = av_audio_fifo_read(fifo_, reinterpret_cast<void**>(frame_->data), frameSize);
    // The last frame is filled up with silence: wmav2 takes whole frames only.
    for (int c = 0; c < frame_->ch_layout.nb_channels; ++c)
      std::fill(reinterpret_cast<float*>(frame_->data[c]) + std::max(got, 0),
                reinterpret_cast<float*>(frame_->data[c]) + frameSize, 0.0f);
    frame_->pts = nextPts_;
    nextPts_ += frameSize;
    sendFrame(frame_);
  }
}

void TWMAOut::consume(const char* data, qint64 frames) {
  const int channels = codec_->ch_layout.nb_channels;
  const int capacity = swr_get_out_samples(swr_, int(frames));
  if (capacity <= 0)
    return;
  // Kept between calls: a fresh zeroed buffer for every chunk is a pass over memory for nothing.
  if (planar_.size() < size_t(capacity) * channels)
    planar_.resize(size_t(capacity) * channels);
  uint8_t* planes[2] = {};
  for (int c = 0; c < channels; ++c)
    planes[c] = reinterpret_cast<uint8_t*>(planar_.data() + size_t(c) * capacity);
  const uint8_t* in[1] = {reinterpret_cast<const uint8_t*>(data)};
  const int got = swr_convert(swr_, planes, capacity, in, int(frames));
  if (got < 0)
    throw AudioError(QStringLiteral("Erro ao converter o áudio para WMA"));
  if (got > 0) {
    av_audio_fifo_write(fifo_, reinterpret_cast<void**>(planes), got);
    realFrames_ += got;
  }
  encodeFromFifo(false);
}

void TWMAOut::finish() {
  headerWritten_ = false;  // one attempt only, also from abandon()
  encodeFromFifo(true);
  sendFrame(nullptr);
  const int r = av_write_trailer(out_);
  if (r < 0)
    throw AudioError(
        QStringLiteral("Erro ao gravar o arquivo \"%1\": %2").arg(FileName(), ffmpegErrorText(r)));
  release();
}

void TWMAOut::abandon() noexcept {
  if (headerWritten_ && codec_ && fifo_) {
    try {
      finish();
    } catch (...) {
    }
  }
  release();
}

void TWMAOut::release() noexcept {
  if (out_ && out_->pb)
    avio_closep(&out_->pb);
  if (out_)
    avformat_free_context(out_);
  out_ = nullptr;
  stream_ = nullptr;
  if (codec_)
    avcodec_free_context(&codec_);
  if (swr_)
    swr_free(&swr_);
  if (fifo_)
    av_audio_fifo_free(fifo_);
  fifo_ = nullptr;
  if (frame_)
    av_frame_free(&frame_);
  if (packet_)
    av_packet_free(&packet_);
}

}  // namespace tavex::audio
