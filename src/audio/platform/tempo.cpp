/*
 * Time-stretches interleaved PCM through a libavfilter graph of abuffer, atempo and abuffersink.
 * reinicia builds the graph for one format and speed, and it must run before processa. processa
 * wraps each chunk in an AVFrame stamped with a running frame count and pushes it in. recolhe then
 * drains whatever output is ready into the caller's byte vector. termina sends the end-of-stream
 * marker so the filter gives up the tail it holds.
 */
#include "audio/platform/tempo.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tavex::audio {

namespace {

// Turns an FFmpeg error code into its message for the AudioError text.
QString textoErro(int erro) {
  char texto[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(erro, texto, sizeof texto);
  return QString::fromUtf8(texto);
}

// Every setup and streaming failure leaves through here as an AudioError naming the step and
// FFmpeg's text.
[[noreturn]] void falha(const char* onde, int erro) {
  throw AudioError(QStringLiteral("Não foi possível preparar a mudança de velocidade (%1: %2)")
                       .arg(QString::fromLatin1(onde), textoErro(erro)));
}

}  // namespace

struct TTempo::Grafo {
  AVFilterGraph* grafo = nullptr;
  AVFilterContext* fonte = nullptr;
  AVFilterContext* saida = nullptr;
  AVFrame* quadro = nullptr;
  // The filter contexts belong to the graph and are freed with it, so fonte and saida are never
  // freed on their own.
  ~Grafo() {
    av_frame_free(&quadro);
    avfilter_graph_free(&grafo);
  }
};

TTempo::TTempo() = default;
TTempo::~TTempo() = default;

double TTempo::ajusta(double velocidade) {
  if (!std::isfinite(velocidade))
    return 1.0;
  // Clamps, then snaps to the nearest step: 1.37 gives 13.7 steps, rounded to 14, about 1.4; 3.0
  // gives 2.0; NaN or infinity gives 1.0.
  const double passos = std::round(std::clamp(velocidade, kMinimo, kMaximo) / kPasso);
  return passos * kPasso;
}

void TTempo::reinicia(const PcmFormat& formato, double velocidade) {
  // The old graph goes first, so if building the new one throws, grafo_ stays empty and processa
  // and termina do nothing.
  grafo_.reset();
  formato_ = formato;
  velocidade_ = ajusta(velocidade);
  pts_ = 0;
  auto g = std::make_unique<Grafo>();
  g->grafo = avfilter_graph_alloc();
  g->quadro = av_frame_alloc();
  if (!g->grafo || !g->quadro)
    falha("memória", AVERROR(ENOMEM));
  // One thread: the filter is light, and the playback worker is the thread it runs on.
  g->grafo->nb_threads = 1;
  // Only Int16 maps to s16; every other type is declared s32, matching the frame format processa
  // uses.
  const char* formatoAmostra = formato.type == SampleType::Int16 ? "s16" : "s32";
  // The time base is one over the sample rate, so a frame's pts is its index in frames, which is
  // what pts_ counts. Any channel count other than 1 is declared stereo.
  const QByteArray argumentos =
      QStringLiteral("time_base=1/%1:sample_rate=%1:sample_fmt=%2:channel_layout=%3")
          .arg(formato.sampleRate)
          .arg(QString::fromLatin1(formatoAmostra))
          .arg(formato.channels == 1 ? QStringLiteral("mono") : QStringLiteral("stereo"))
          .toLatin1();
  int r = avfilter_graph_create_filter(&g->fonte, avfilter_get_by_name("abuffer"), "entrada",
                                       argumentos.constData(), nullptr, g->grafo);
  if (r < 0)
    falha("abuffer", r);
  AVFilterContext* tempo = nullptr;
  // Two decimals suffice because ajusta keeps the speed on 0.1 steps; this also drops the float
  // residue of passos × kPasso.
  const QByteArray fator = QByteArray::number(velocidade_, 'f', 2);
  r = avfilter_graph_create_filter(&tempo, avfilter_get_by_name("atempo"), "tempo",
                                   ("tempo=" + fator).constData(), nullptr, g->grafo);
  if (r < 0)
    falha("atempo", r);
  r = avfilter_graph_create_filter(&g->saida, avfilter_get_by_name("abuffersink"), "saida", nullptr,
                                   nullptr, g->grafo);
  if (r < 0)
    falha("abuffersink", r);
  // The || stops at the first failed link, with r holding that link's code.
  if ((r = avfilter_link(g->fonte, 0, tempo, 0)) < 0 ||
      (r = avfilter_link(tempo, 0, g->saida, 0)) < 0)
    falha("ligação", r);
  // The graph is stored only once configured, so grafo_ never holds a half-built graph.
  if ((r = avfilter_graph_config(g->grafo, nullptr)) < 0)
    falha("configuração", r);
  grafo_ = std::move(g);
}

void TTempo::processa(const char* dados, qint64 frames, std::vector<char>& saida) {
  if (!grafo_ || frames <= 0)
    return;
  // A fresh frame for each call, freed whether the push succeeded or not.
  AVFrame* f = av_frame_alloc();
  if (!f)
    falha("memória", AVERROR(ENOMEM));
  f->format = formato_.type == SampleType::Int16 ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_S32;
  f->sample_rate = formato_.sampleRate;
  av_channel_layout_default(&f->ch_layout, formato_.channels);
  f->nb_samples = int(frames);
  f->pts = pts_;
  int r = av_frame_get_buffer(f, 0);
  if (r >= 0) {
    // The input is interleaved, so the whole chunk goes in plane 0: frames × bytesPerFrame bytes.
    std::memcpy(f->data[0], dados, size_t(frames) * size_t(formato_.bytesPerFrame()));
    r = av_buffersrc_add_frame_flags(grafo_->fonte, f, 0);
  }
  av_frame_free(&f);
  if (r < 0)
    falha("entrada", r);
  // pts_ advances only after a successful push, keeping stamps contiguous: chunks of 1024 frames
  // get pts 0, 1024, 2048.
  pts_ += frames;
  recolhe(saida);
}

void TTempo::termina(std::vector<char>& saida) {
  if (!grafo_)
    return;
  // A null frame marks the end of input; AVERROR_EOF is tolerated so that ending an already ended
  // stream is not an error.
  const int r = av_buffersrc_add_frame_flags(grafo_->fonte, nullptr, 0);
  if (r < 0 && r != AVERROR_EOF)
    falha("fim", r);
  recolhe(saida);
}

void TTempo::recolhe(std::vector<char>& saida) {
  AVFrame* q = grafo_->quadro;
  for (;;) {
    // Drains until the sink reports EAGAIN (it needs more input) or EOF (fully flushed); output
    // frames are interleaved, so all bytes sit in plane 0.
    const int r = av_buffersink_get_frame(grafo_->saida, q);
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
      return;
    if (r < 0)
      falha("saída", r);
    const size_t bytes = size_t(q->nb_samples) * size_t(formato_.bytesPerFrame());
    const char* origem = reinterpret_cast<const char*>(q->data[0]);
    saida.insert(saida.end(), origem, origem + bytes);
    // Unreferencing lets the same quadro take the next frame without keeping the old buffer.
    av_frame_unref(q);
  }
}

}  // namespace tavex::audio
