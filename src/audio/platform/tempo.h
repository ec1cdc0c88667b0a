#pragma once

#include <memory>
#include <vector>

#include "audio/platform/audiotypes.h"

namespace tavex::audio {

// Playback speed with the pitch kept: FFmpeg's atempo filter (libavfilter, the FFmpeg the decoders
// use). Interleaved PCM in the input's format goes in, the same format comes out, time-scaled by
// the speed: n frames in give about n / speed frames out, so the k-th frame out stands for the
// frame k × speed of the input since the last reset.
class TTempo {
 public:
  TTempo();
  ~TTempo();
  TTempo(const TTempo&) = delete;
  TTempo& operator=(const TTempo&) = delete;

  // The speeds offered: 0.5 to 2.0 in steps of 0.1 (one atempo instance covers this range).
  static constexpr double kMinimo = 0.5;
  static constexpr double kMaximo = 2.0;
  static constexpr double kPasso = 0.1;
  // A speed brought into the range and onto a step.
  static double ajusta(double velocidade);

  // Builds a fresh filter for that format and speed; raises AudioError.
  void reinicia(const PcmFormat& formato, double velocidade);
  double velocidade() const { return velocidade_; }
  // Takes `frames` frames; what the filter gives back is appended to `saida` (bytes).
  void processa(const char* dados, qint64 frames, std::vector<char>& saida);
  // The end of the input: what the filter still holds is appended to `saida`.
  void termina(std::vector<char>& saida);

 private:
  struct Grafo;
  void recolhe(std::vector<char>& saida);

  std::unique_ptr<Grafo> grafo_;
  PcmFormat formato_;
  double velocidade_ = 1.0;
  qint64 pts_ = 0;
};

}  // namespace tavex::audio
