/*
 * Measures the pitch, harmonic-to-noise ratio and spectral flatness of speech in a decoded
 * recording, and renders a recording through the player's speed filter, so that stretched speech
 * can be judged by numbers. medeVoz takes channel 0, keeps frames loud enough by energy, searches
 * the pitch lag by autocorrelation on a four-times decimated signal, refines it at full rate, and
 * takes an FFT of each voiced frame for the flatness; each measure is reduced to its median over
 * the voiced frames. naVelocidade feeds TTempo in blocks and drains it with termina.
 */
#include "vozanalise.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <numbers>

#include "audio/platform/tempo.h"

namespace tavex::audio::test {

namespace {

// Takes a copy so nth_element may reorder it; with an even count the upper middle is returned,
// e.g. {1, 2, 3, 4} gives 3; empty gives 0.
double mediana(std::vector<double> v) {
  if (v.empty())
    return 0;
  const auto meio = v.begin() + std::ptrdiff_t(v.size() / 2);
  std::nth_element(v.begin(), meio, v.end());
  return *meio;
}

// Normalised autocorrelation of x[i..i+n) against x[i+lag..i+lag+n).
double correlacao(const std::vector<float>& x, size_t i, size_t n, size_t lag) {
  double xy = 0, xx = 0, yy = 0;
  for (size_t k = 0; k < n; ++k) {
    const double a = x[i + k], b = x[i + k + lag];
    xy += a * b;
    xx += a * a;
    yy += b * b;
  }
  // A silent half gives 0, so silence never passes the 0.5 voicing test; callers must keep i + lag
  // + n within x.
  return xx > 0 && yy > 0 ? xy / std::sqrt(xx * yy) : 0.0;
}

// In-place iterative radix-2 transform, forward and unscaled; the size must be a power of two, as
// kFft is.
void fft(std::vector<std::complex<double>>& a) {
  const size_t n = a.size();
  // Bit-reversal permutation: j follows the bit-reversed i by adding one from the top bit down.
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1)
      j ^= bit;
    j ^= bit;
    if (i < j)
      std::swap(a[i], a[j]);
  }
  // Butterflies of growing length, each stage's twiddle stepping by e^(-2πi/len).
  for (size_t len = 2; len <= n; len <<= 1) {
    const double ang = -2 * std::numbers::pi / double(len);
    const std::complex<double> wlen(std::cos(ang), std::sin(ang));
    for (size_t i = 0; i < n; i += len) {
      std::complex<double> w(1);
      for (size_t k = 0; k < len / 2; ++k) {
        const auto u = a[i + k], v = a[i + k + len / 2] * w;
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
        w *= wlen;
      }
    }
  }
}

}  // namespace

MedidaVoz medeVoz(const Decoded& d) {
  MedidaVoz m;
  const int taxa = d.format.sampleRate;
  const qint64 total = d.frames();
  m.segundos = taxa > 0 ? double(total) / taxa : 0;
  if (taxa <= 0 || total == 0)
    return m;
  std::vector<float> x(static_cast<size_t>(total));
  for (qint64 i = 0; i < total; ++i)
    x[size_t(i)] = d.samples[size_t(i * d.format.channels)] / 32768.0f;
  // The pitch is searched at a quarter of the rate (speech F0 is far below it), then the
  // chosen lag is refined and its correlation taken at the full rate.
  constexpr int kDecima = 4;
  std::vector<float> baixa(x.size() / kDecima);
  for (size_t i = 0; i < baixa.size(); ++i) {
    float s = 0;
    for (int k = 0; k < kDecima; ++k)
      s += x[i * kDecima + size_t(k)];
    // Averaging four samples smooths the signal before keeping one in four.
    baixa[i] = s / kDecima;
  }
  // At 48000 Hz: window 1920, step 480, lagMin 120 (400 Hz) and lagMax 800 (60 Hz).
  const size_t janela = size_t(taxa * 0.04), passo = size_t(taxa * 0.01);
  const size_t lagMin = size_t(taxa / 400), lagMax = size_t(taxa / 60);
  // Too short for one window plus the longest lag: only the length is reported.
  if (x.size() < janela + lagMax + 2)
    return m;
  std::vector<double> energias;
  for (size_t i = 0; i + janela + lagMax + 2 < x.size(); i += passo) {
    double e = 0;
    for (size_t k = 0; k < janela; ++k)
      e += double(x[i + k]) * x[i + k];
    energias.push_back(e / double(janela));
  }
  const double maior = *std::max_element(energias.begin(), energias.end());
  const double limiar = maior * 1e-3;  // 30 dB under the loudest frame

  constexpr size_t kFft = 2048;
  // At 48000 Hz the 1920-sample window is zero-padded to 2048 points.
  std::vector<double> hann(std::min(janela, kFft));
  for (size_t k = 0; k < hann.size(); ++k)
    hann[k] = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(k) / double(hann.size() - 1));
  // At 48000 Hz: binMin = 4 and binMax = 170 (100 and 4000 Hz, truncated).
  const size_t binMin = size_t(100.0 * kFft / taxa), binMax = size_t(4000.0 * kFft / taxa);

  std::vector<double> f0s, hnrs, planuras;
  for (size_t q = 0; q < energias.size(); ++q) {
    if (energias[q] < limiar)
      continue;
    const size_t i = q * passo;
    const size_t ib = i / kDecima, nb = janela / kDecima;
    // Best lag at the low rate; the shortest lag within 5 % of the best keeps octave errors
    // (a multiple of the period correlates nearly as well) out.
    std::vector<double> r(lagMax / kDecima + 2, 0.0);
    double melhor = 0;
    for (size_t lag = lagMin / kDecima; lag <= lagMax / kDecima; ++lag) {
      r[lag] = correlacao(baixa, ib, nb, lag);
      melhor = std::max(melhor, r[lag]);
    }
    size_t lagBaixo = 0;
    for (size_t lag = lagMin / kDecima + 1; lag < lagMax / kDecima; ++lag)
      if (r[lag] >= r[lag - 1] && r[lag] >= r[lag + 1] && r[lag] >= 0.95 * melhor) {
        lagBaixo = lag;
        break;
      }
    // No local peak near the best, or a best under 0.5, marks the frame unvoiced.
    if (lagBaixo == 0 || melhor < 0.5)
      continue;
    double rMax = -1;
    size_t lag = 0;
    // Refines within four samples of the decimated lag times four, kept inside lagMin..lagMax.
    for (size_t l = lagBaixo * kDecima - kDecima; l <= lagBaixo * kDecima + kDecima; ++l) {
      if (l < lagMin || l > lagMax)
        continue;
      const double c = correlacao(x, i, janela, l);
      if (c > rMax) {
        rMax = c;
        lag = l;
      }
    }
    if (lag == 0 || rMax < 0.5)
      continue;
    // The peak between whole lags.
    const double a = correlacao(x, i, janela, lag - 1), b = correlacao(x, i, janela, lag + 1);
    const double curva = a - 2 * rMax + b;
    // Parabolic peak: with a = 0.8, rMax = 0.9, b = 0.7, curva = -0.3 and ajuste = -0.167, toward
    // the stronger neighbour; a flat or rising curve gets no shift.
    const double ajuste = curva < 0 ? std::clamp(0.5 * (a - b) / curva, -0.5, 0.5) : 0.0;
    // E.g. 48000 Hz at lag 240 gives 200 Hz.
    f0s.push_back(taxa / (double(lag) + ajuste));
    const double rc = std::min(rMax, 0.9999);
    // The cap at 0.9999 bounds the ratio near 40 dB; rMax = 0.9 gives 9.54 dB.
    hnrs.push_back(10 * std::log10(rc / (1 - rc)));

    std::vector<std::complex<double>> espectro(kFft);
    for (size_t k = 0; k < hann.size(); ++k)
      espectro[k] = double(x[i + k]) * hann[k];
    fft(espectro);
    double somaLog = 0, soma = 0;
    for (size_t k = binMin; k < binMax; ++k) {
      // The small floor keeps the log finite on an empty bin.
      const double p = std::norm(espectro[k]) + 1e-12;
      somaLog += std::log(p);
      soma += p;
    }
    const double n = double(binMax - binMin);
    // Geometric over arithmetic mean of the power: 1 for a flat spectrum, near 0 for clear
    // harmonics.
    planuras.push_back(std::exp(somaLog / n) / (soma / n));
  }
  m.quadrosVozeados = int(f0s.size());
  m.f0Mediana = mediana(f0s);
  m.hnrDb = mediana(hnrs);
  m.planura = mediana(planuras);
  return m;
}

Decoded naVelocidade(const Decoded& d, double velocidade) {
  TTempo tempo;
  tempo.reinicia(d.format, velocidade);
  std::vector<char> saida;
  const qint64 quadros = d.frames();
  const int ch = d.format.channels;
  const auto* dados = reinterpret_cast<const char*>(d.samples.data());
  // 16-bit samples, 2 bytes each per channel; the last block holds what remains.
  for (qint64 i = 0; i < quadros; i += 2048)
    tempo.processa(dados + i * ch * 2, std::min<qint64>(2048, quadros - i), saida);
  // termina flushes what the filter still holds, so the output runs to the end.
  tempo.termina(saida);
  Decoded r;
  r.format = d.format;
  r.samples.resize(saida.size() / 2);
  std::memcpy(r.samples.data(), saida.data(), r.samples.size() * 2);
  return r;
}

}  // namespace tavex::audio::test
