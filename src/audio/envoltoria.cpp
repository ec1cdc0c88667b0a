/*
 * Builds the waveform picture of an audio file: the lowest and highest sample of every bucket of
 * frames, across all channels, on a 16-bit scale, decoded through FFmpeg. envoltoriaDoArquivo
 * first looks for a cache beside the file, then for one in the user's cache folder named by a
 * SHA-1 of the absolute path. On a miss it decodes with calculaEnvoltoria and writes the cache,
 * beside the file if it can and locally otherwise. A cache is accepted only when the source's size
 * and modification time match, its header agrees with its length and its trailing FNV-1a sum
 * matches. TEnvoltoriaThread runs the whole path on its own thread with atomics for cancelling and
 * progress.
 */
#include "audio/envoltoria.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/samplefmt.h>
}

#include "common/escritaatomica.h"

namespace tavex::audio {

// Frames [de, ate) map to buckets. With 100 frames a bucket, de 250 and ate 450 cover buckets 2 to
// 4. With ate no greater than de, one frame is still taken, so de 250, ate 250 gives bucket 2. A
// negative de starts at bucket 0, and a range past the end gives {0, 0}.
std::pair<int16_t, int16_t> Envoltoria::faixa(qint64 de, qint64 ate) const {
  if (quadrosPorBalde <= 0 || minimos.empty())
    return {0, 0};
  const qint64 primeiro = std::max<qint64>(0, de / quadrosPorBalde);
  const qint64 ultimo =
      std::min<qint64>(baldes() - 1, (std::max(ate, de + 1) - 1) / quadrosPorBalde);
  if (primeiro > ultimo)
    return {0, 0};
  int16_t lo = std::numeric_limits<int16_t>::max();
  int16_t hi = std::numeric_limits<int16_t>::min();
  for (qint64 i = primeiro; i <= ultimo; ++i) {
    lo = std::min(lo, minimos[size_t(i)]);
    hi = std::max(hi, maximos[size_t(i)]);
  }
  return {lo, hi};
}

namespace {

// Gathers the decoder's frames into buckets, reading each sample format as it comes.
class Acumulador {
 public:
  Acumulador(Envoltoria& e) : e_(e) {}

  // The frame is cut into pieces that never cross a bucket boundary. With 441 frames a bucket, 400
  // already in it and a frame of 1152, the pieces are 41 (closing the bucket), 441, 441, and 229
  // left open.
  void acumula(const AVFrame* f) {
    const int n = f->nb_samples;
    const int canais = f->ch_layout.nb_channels;
    if (n <= 0 || canais <= 0)
      return;
    const auto formato = AVSampleFormat(f->format);
    const bool planar = av_sample_fmt_is_planar(formato);
    int k = 0;
    while (k < n) {
      const int m = std::min(n - k, e_.quadrosPorBalde - noBalde_);
      int lo = 0;
      int hi = 0;
      // Planar formats are mapped to their packed kind so one case serves both; `planar` decides
      // the layout. An unlisted format adds 0 to the bucket, but its frames are still counted.
      switch (av_get_packed_sample_fmt(formato)) {
        case AV_SAMPLE_FMT_FLT:
          faixaDe<float>(f, planar, canais, k, m, &lo, &hi);
          break;
        case AV_SAMPLE_FMT_S16:
          faixaDe<int16_t>(f, planar, canais, k, m, &lo, &hi);
          break;
        case AV_SAMPLE_FMT_S32:
          faixaDe<int32_t>(f, planar, canais, k, m, &lo, &hi);
          break;
        case AV_SAMPLE_FMT_DBL:
          faixaDe<double>(f, planar, canais, k, m, &lo, &hi);
          break;
        case AV_SAMPLE_FMT_U8:
          faixaDe<uint8_t>(f, planar, canais, k, m, &lo, &hi);
          break;
        case AV_SAMPLE_FMT_S64:
          faixaDe<int64_t>(f, planar, canais, k, m, &lo, &hi);
          break;
        default:
          break;
      }
      // lo_ and hi_ carry an open bucket across frames.
      lo_ = std::min(lo_, lo);
      hi_ = std::max(hi_, hi);
      noBalde_ += m;
      e_.quadros += m;
      k += m;
      if (noBalde_ == e_.quadrosPorBalde)
        fecha();
    }
  }

  void termina() {
    if (noBalde_ > 0)
      fecha();
  }

 private:
  static int16_t escala(float v) { return escala(double(v)); }
  // Float samples at ±1.0 map to ±32767, and louder values are clamped.
  static int16_t escala(double v) {
    return int16_t(std::clamp(std::lrint(v * 32767.0), -32768L, 32767L));
  }
  static int16_t escala(int16_t v) { return v; }
  // Wider integers keep only their top 16 bits.
  static int16_t escala(int32_t v) { return int16_t(v >> 16); }
  static int16_t escala(int64_t v) { return int16_t(v >> 48); }
  // Unsigned 8-bit samples are centred on 128: 0 gives −32768 and 255 gives 32512.
  static int16_t escala(uint8_t v) { return int16_t((int(v) - 128) * 256); }

  // The samples' own type is compared, and only the two ends are brought to the 16-bit scale.
  template <typename T>
  static void faixaDe(const AVFrame* f, bool planar, int canais, int k, int m, int* lo, int* hi) {
    T a = std::numeric_limits<T>::max();
    T b = std::numeric_limits<T>::lowest();
    auto percorre = [&](const T* p, int n) {
      for (int i = 0; i < n; ++i) {
        const T v = p[i];
        a = v < a ? v : a;
        b = v > b ? v : b;
      }
    };
    if (planar) {
      for (int c = 0; c < canais; ++c)
        percorre(reinterpret_cast<const T*>(f->extended_data[c]) + k, m);
    } else {
      // Interleaved channels put piece offset k at k·canais samples, and m frames span m·canais
      // samples.
      percorre(reinterpret_cast<const T*>(f->extended_data[0]) + qint64(k) * canais, m * canais);
    }
    *lo = escala(a);
    *hi = escala(b);
  }

  // The extremes are reset to int's limits, so the first piece of the next bucket sets them.
  void fecha() {
    e_.minimos.push_back(int16_t(lo_));
    e_.maximos.push_back(int16_t(hi_));
    lo_ = std::numeric_limits<int>::max();
    hi_ = std::numeric_limits<int>::min();
    noBalde_ = 0;
  }

  Envoltoria& e_;
  int noBalde_ = 0;
  int lo_ = std::numeric_limits<int>::max();
  int hi_ = std::numeric_limits<int>::min();
};

// Frees whichever of the four was set, so every early return of calculaEnvoltoria releases what it
// had allocated.
struct Decodificador {
  AVFormatContext* fmt = nullptr;
  AVCodecContext* codec = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  ~Decodificador() {
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    avformat_close_input(&fmt);
  }
};

QString motivoAbertura(int codigo) {
  if (codigo == AVERROR(ENOENT))
    return QStringLiteral("o arquivo não existe");
  if (codigo == AVERROR(EACCES) || codigo == AVERROR(EPERM))
    return QStringLiteral("não há permissão para ler o arquivo");
  // Every other failure code reads as a file that is not audio.
  return QStringLiteral("o arquivo não é um áudio que se possa ler");
}

// The cache file holds a 44-byte header, then two int16 per bucket, then an 8-byte sum of all the
// bytes before it.
constexpr char kAssinatura[8] = {'T', 'V', 'X', 'O', 'N', 'D', 'A', '1'};
// Signature, size and time of the source, rate, frames, frames per bucket, buckets.
constexpr int kCabecalho = 8 + 8 + 8 + 4 + 8 + 4 + 4;
// Caches larger than 64 MiB are not read at all.
constexpr qint64 kMaiorCache = 64 * 1024 * 1024;

quint64 fnv1a(const char* p, qint64 n) {
  quint64 h = 14695981039346656037ULL;
  for (qint64 i = 0; i < n; ++i) {
    h ^= quint8(p[i]);
    h *= 1099511628211ULL;
  }
  return h;
}

struct Origem {
  bool existe = false;
  qint64 tamanho = 0;
  qint64 modificado = 0;
};

Origem origemDe(const QString& path) {
  const QFileInfo info(path);
  if (!info.isFile())
    return {};
  // The modification time is kept in milliseconds since the epoch, which is the form compared with
  // the cache header.
  return {true, info.size(), info.lastModified().toMSecsSinceEpoch()};
}

}  // namespace

ResultadoEnvoltoria calculaEnvoltoria(const QString& path, const std::atomic_bool* cancelar,
                                      std::atomic_int* progresso) {
  ResultadoEnvoltoria r;
  Decodificador d;
  int codigo = avformat_open_input(&d.fmt, QFile::encodeName(path).constData(), nullptr, nullptr);
  if (codigo < 0) {
    // Cleared so that the destructor does not close a context that the failed open left.
    d.fmt = nullptr;
    r.erro = motivoAbertura(codigo);
    return r;
  }
  if (avformat_find_stream_info(d.fmt, nullptr) < 0) {
    r.erro = motivoAbertura(AVERROR_INVALIDDATA);
    return r;
  }
  const AVCodec* decoder = nullptr;
  const int stream = av_find_best_stream(d.fmt, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
  if (stream < 0 || !decoder) {
    r.erro = QStringLiteral("o arquivo não contém áudio que se possa ler");
    return r;
  }
  // Only this stream's packets are wanted.
  for (unsigned i = 0; i < d.fmt->nb_streams; ++i)
    if (int(i) != stream)
      d.fmt->streams[i]->discard = AVDISCARD_ALL;
  AVStream* st = d.fmt->streams[stream];
  d.codec = avcodec_alloc_context3(decoder);
  d.packet = av_packet_alloc();
  d.frame = av_frame_alloc();
  if (!d.codec || !d.packet || !d.frame) {
    r.erro = QStringLiteral("falta memória");
    return r;
  }
  codigo = avcodec_parameters_to_context(d.codec, st->codecpar);
  if (codigo >= 0) {
    d.codec->pkt_timebase = st->time_base;
    codigo = avcodec_open2(d.codec, decoder, nullptr);
  }
  // A rate of zero or below is refused, because it becomes a divisor and a time base below.
  if (codigo < 0 || d.codec->sample_rate <= 0) {
    r.erro = QStringLiteral("o formato de áudio do arquivo não é suportado");
    return r;
  }

  auto e = std::make_shared<Envoltoria>();
  e->taxa = d.codec->sample_rate;
  qint64 declarados = 0;
  // The declared length is turned into frames from the stream's time base, or else from the
  // container's duration in AV_TIME_BASE units.
  if (st->duration > 0 && st->duration != AV_NOPTS_VALUE)
    declarados = av_rescale_q(st->duration, st->time_base, AVRational{1, e->taxa});
  else if (d.fmt->duration > 0 && d.fmt->duration != AV_NOPTS_VALUE)
    declarados = av_rescale(d.fmt->duration, e->taxa, AV_TIME_BASE);
  // Without a declared length, a hundred buckets a second.
  e->quadrosPorBalde =
      declarados > 0
          ? int(std::clamp<qint64>((declarados + kBaldesEnvoltoria - 1) / kBaldesEnvoltoria, 1,
                                   std::numeric_limits<int>::max()))
          : std::max(1, e->taxa / 100);
  // Leaves room for a few buckets beyond the declared count before the vectors grow.
  e->minimos.reserve(kBaldesEnvoltoria + 16);
  e->maximos.reserve(kBaldesEnvoltoria + 16);
  Acumulador acumulador(*e);

  auto recebe = [&] {
    while (avcodec_receive_frame(d.codec, d.frame) == 0) {
      acumulador.acumula(d.frame);
      av_frame_unref(d.frame);
    }
  };
  const int64_t tamanho = d.fmt->pb ? avio_size(d.fmt->pb) : -1;
  while (av_read_frame(d.fmt, d.packet) >= 0) {
    // Progress is in thousandths of the file's byte size and stays at 999 or below until the end.
    // With an unknown size it jumps from its starting value straight to 1000.
    if (progresso && tamanho > 0 && d.packet->pos > 0)
      *progresso = int(std::min<int64_t>(999, d.packet->pos * 1000 / tamanho));
    // Cancelling is checked once per packet read. A cancelled result carries no envelope, and no
    // cache is written.
    if (cancelar && *cancelar) {
      r.cancelado = true;
      r.erro = QStringLiteral("cancelado");
      return r;
    }
    // A packet the decoder refuses (damaged data) is skipped, as the player does.
    if (d.packet->stream_index == stream && avcodec_send_packet(d.codec, d.packet) >= 0)
      recebe();
    av_packet_unref(d.packet);
  }
  // A null packet drains the frames the decoder still holds, and termina closes the last, partly
  // filled bucket.
  avcodec_send_packet(d.codec, nullptr);
  recebe();
  acumulador.termina();
  if (progresso)
    *progresso = 1000;
  // A file that opened but yielded no frames is still an error.
  if (e->quadros == 0) {
    r.erro = QStringLiteral("nenhum trecho do arquivo pôde ser decodificado");
    return r;
  }
  r.envoltoria = std::move(e);
  return r;
}

QString arquivoCacheEnvoltoria(const QString& path) {
  const QFileInfo info(path);
  // For example, "/musica/a.mp3" maps to "/musica/.a.mp3.onda".
  return info.dir().filePath(QLatin1Char('.') + info.fileName() + QStringLiteral(".onda"));
}

QString arquivoCacheLocalEnvoltoria(const QString& path) {
  const QString pasta = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
  if (pasta.isEmpty())
    return {};
  const QByteArray chave = QCryptographicHash::hash(QFileInfo(path).absoluteFilePath().toUtf8(),
                                                    QCryptographicHash::Sha1)
                               .toHex();
  // Hashing the absolute path keeps apart files of the same name in different folders. An empty
  // result means there is no cache folder.
  return pasta + QStringLiteral("/ondas/") + QString::fromLatin1(chave) + QStringLiteral(".onda");
}

namespace {

std::optional<Envoltoria> leCache(const QString& caminhoCache, const Origem& origem) {
  if (caminhoCache.isEmpty())
    return std::nullopt;
  QFile arquivo(caminhoCache);
  if (!arquivo.open(QIODevice::ReadOnly) || arquivo.size() > kMaiorCache ||
      arquivo.size() < kCabecalho + 8)
    return std::nullopt;
  const QByteArray dados = arquivo.readAll();
  const qint64 corpo = dados.size() - 8;
  if (std::memcmp(dados.constData(), kAssinatura, 8) != 0)
    return std::nullopt;
  QDataStream in(dados);
  in.setByteOrder(QDataStream::LittleEndian);
  in.skipRawData(8);
  qint64 tamanho = 0, modificado = 0, quadros = 0;
  qint32 taxa = 0, porBalde = 0, baldes = 0;
  in >> tamanho >> modificado >> taxa >> quadros >> porBalde >> baldes;
  // The header must describe this exact file and body. For 1000 frames at 441 a bucket there are 3
  // buckets, the body is 44 + 12 = 56 bytes and the file is 64 bytes.
  if (tamanho != origem.tamanho || modificado != origem.modificado || taxa <= 0 || porBalde <= 0 ||
      quadros <= 0 || baldes != (quadros + porBalde - 1) / porBalde ||
      corpo != kCabecalho + qint64(baldes) * 4)
    return std::nullopt;
  quint64 soma = 0;
  in.device()->seek(corpo);
  in >> soma;
  if (in.status() != QDataStream::Ok || soma != fnv1a(dados.constData(), corpo))
    return std::nullopt;
  Envoltoria e;
  e.taxa = taxa;
  e.quadros = quadros;
  e.quadrosPorBalde = porBalde;
  e.minimos.resize(size_t(baldes));
  e.maximos.resize(size_t(baldes));
  in.device()->seek(kCabecalho);
  for (qint32 i = 0; i < baldes; ++i) {
    qint16 lo = 0, hi = 0;
    in >> lo >> hi;
    // An inverted bucket also discards the whole cache.
    if (lo > hi)
      return std::nullopt;
    e.minimos[size_t(i)] = lo;
    e.maximos[size_t(i)] = hi;
  }
  return e;
}

// False when the folder takes no file: the caller then keeps the cache elsewhere.
bool gravaCache(const QString& caminhoCache, const QByteArray& dados) {
  if (caminhoCache.isEmpty())
    return false;
  try {
    gravaArquivoAtomico(caminhoCache, dados);
    return true;
  } catch (const ErroGravacao&) {
    return false;
  }
}

}  // namespace

std::optional<Envoltoria> leCacheEnvoltoria(const QString& path) {
  const Origem origem = origemDe(path);
  // Without the source, any cache is ignored.
  if (!origem.existe)
    return std::nullopt;
  if (std::optional<Envoltoria> e = leCache(arquivoCacheEnvoltoria(path), origem))
    return e;
  return leCache(arquivoCacheLocalEnvoltoria(path), origem);
}

// The caller passes size and time, so they describe the file as it was before decoding.
bool gravaCacheEnvoltoria(const QString& path, const Envoltoria& e, qint64 tamanho,
                          qint64 modificado) {
  QByteArray dados;
  dados.reserve(kCabecalho + e.baldes() * 4 + 8);
  {
    QDataStream out(&dados, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    out.writeRawData(kAssinatura, 8);
    out << tamanho << modificado << qint32(e.taxa) << qint64(e.quadros) << qint32(e.quadrosPorBalde)
        << qint32(e.baldes());
    for (int i = 0; i < e.baldes(); ++i)
      out << qint16(e.minimos[size_t(i)]) << qint16(e.maximos[size_t(i)]);
    // The checksum covers every byte written before it, signature included, which is what leCache
    // recomputes over `corpo`.
    out << fnv1a(dados.constData(), dados.size());
  }
  if (gravaCache(arquivoCacheEnvoltoria(path), dados))
    return true;
  // A folder that takes no file (a terminal's read-only share) keeps the cache on this machine.
  const QString local = arquivoCacheLocalEnvoltoria(path);
  // Creates the "ondas" folder when it is missing.
  return !local.isEmpty() && QDir().mkpath(QFileInfo(local).absolutePath()) &&
         gravaCache(local, dados);
}

ResultadoEnvoltoria envoltoriaDoArquivo(const QString& path, const std::atomic_bool* cancelar,
                                        std::atomic_int* progresso) {
  if (std::optional<Envoltoria> cache = leCacheEnvoltoria(path)) {
    ResultadoEnvoltoria r;
    r.envoltoria = std::make_shared<const Envoltoria>(std::move(*cache));
    // A cache hit does not touch `progresso`.
    r.doCache = true;
    return r;
  }
  // Taken before the decode: a file that changes meanwhile no longer matches its cache.
  const Origem origem = origemDe(path);
  ResultadoEnvoltoria r = calculaEnvoltoria(path, cancelar, progresso);
  // Without any cache the picture is only made again next time.
  if (r.envoltoria && origem.existe)
    gravaCacheEnvoltoria(path, *r.envoltoria, origem.tamanho, origem.modificado);
  return r;
}

TEnvoltoriaThread::TEnvoltoriaThread(const QString& path, QObject* parent)
    : QThread(parent), path_(path) {}

// Cancelling and then waiting keeps run from writing into a destroyed object.
TEnvoltoriaThread::~TEnvoltoriaThread() {
  cancelar();
  wait();
}

void TEnvoltoriaThread::run() {
  resultado_ = envoltoriaDoArquivo(path_, &cancelar_, &progresso_);
  // Failures still emit pronta, with the reason in resultado_. Only a cancelled run stays silent.
  if (!resultado_.cancelado)
    emit pronta();
}

}  // namespace tavex::audio
