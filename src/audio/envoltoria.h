#pragma once

#include <QString>
#include <QThread>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace tavex::audio {

// About this many buckets per recording, whatever its length: more than any screen has pixel
// columns, and a cache of some 64 KB.
inline constexpr int kBaldesEnvoltoria = 16384;

// The lowest and highest sample of every bucket of a fixed number of frames, all channels
// together, on the 16-bit scale. Bucket i holds frames [i * quadrosPorBalde, (i + 1) *
// quadrosPorBalde); the last one may hold fewer.
struct Envoltoria {
  int taxa = 0;
  qint64 quadros = 0;
  int quadrosPorBalde = 1;
  std::vector<int16_t> minimos;
  std::vector<int16_t> maximos;

  int baldes() const { return int(minimos.size()); }
  double segundos() const { return taxa > 0 ? double(quadros) / taxa : 0; }
  // Lowest and highest sample of the frames [de, ate); {0, 0} when the range holds none.
  std::pair<int16_t, int16_t> faixa(qint64 de, qint64 ate) const;
};

struct ResultadoEnvoltoria {
  std::shared_ptr<const Envoltoria> envoltoria;  // null when it could not be made
  QString erro;                                  // why, in a short Portuguese phrase
  bool doCache = false;
  bool cancelado = false;
};

// Decodes the file at its own rate and format (no conversion) into its envelope. `cancelar`,
// when set, stops it within one packet; `progresso`, when given, follows the part of the file
// read, in thousandths.
ResultadoEnvoltoria calculaEnvoltoria(const QString& path,
                                      const std::atomic_bool* cancelar = nullptr,
                                      std::atomic_int* progresso = nullptr);

// The cache beside a recording: hidden, so folder listings, shares and copies of the recordings
// folder show the recordings alone, and named after the whole file name so that "x.mp3" and
// "x.wav" keep their own.
QString arquivoCacheEnvoltoria(const QString& path);
// Where the cache goes when the recording's folder takes no file (a read-only share): in this
// user's cache folder, named after the recording's whole path; empty when there is none.
QString arquivoCacheLocalEnvoltoria(const QString& path);
// The cached envelope of `path`, beside it or else on this machine, when the cache is whole and
// was made from a file of the same size and modification time.
std::optional<Envoltoria> leCacheEnvoltoria(const QString& path);
// Writes the cache (a temporary file renamed over it) beside the recording, or else on this
// machine; false when neither takes it.
bool gravaCacheEnvoltoria(const QString& path, const Envoltoria& envoltoria, qint64 tamanho,
                          qint64 modificado);

// The cached envelope when it still matches, or a fresh one, then cached.
ResultadoEnvoltoria envoltoriaDoArquivo(const QString& path,
                                        const std::atomic_bool* cancelar = nullptr,
                                        std::atomic_int* progresso = nullptr);

// Makes the envelope of one file off the window's thread; `pronta` comes once, in the thread
// that owns this object, unless cancelled. Deleting it cancels and waits.
class TEnvoltoriaThread : public QThread {
  Q_OBJECT
 public:
  explicit TEnvoltoriaThread(const QString& path, QObject* parent = nullptr);
  ~TEnvoltoriaThread() override;
  void cancelar() { cancelar_ = true; }
  const ResultadoEnvoltoria& resultado() const { return resultado_; }
  // Thousandths of the file read so far.
  int progresso() const { return progresso_; }

 signals:
  void pronta();

 protected:
  void run() override;

 private:
  QString path_;
  std::atomic_bool cancelar_{false};
  std::atomic_int progresso_{0};
  ResultadoEnvoltoria resultado_;
};

}  // namespace tavex::audio
