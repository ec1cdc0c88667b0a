// Measures how speech sounds after the speed filter, for a person to read instead of listening:
//   audio_voz_medida SPEED IN [REF...]
// prints one line for IN as it is, one for IN played at SPEED through our filter (as the player
// feeds it) and one for each REF (another program's rendering of IN at SPEED, say).
#include <QCoreApplication>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "vozanalise.h"

using namespace tavex::audio;
using namespace tavex::audio::test;

namespace {

void imprime(const char* qual, const QString& arquivo, const MedidaVoz& m,
             const QString& extra = {}) {
  std::printf("%-8s %-28s segundos=%.3f f0_hz=%.1f hnr_db=%.2f planura=%.4f vozeados=%d%s\n", qual,
              qPrintable(arquivo), m.segundos, m.f0Mediana, m.hnrDb, m.planura, m.quadrosVozeados,
              qPrintable(extra));
}

// The largest difference between two renderings, sample by sample, when they are as long.
QString diferenca(const Decoded& a, const Decoded& b) {
  if (a.samples.size() != b.samples.size() || a.format.channels != b.format.channels)
    return QStringLiteral(" diferenca_max=(outro comprimento)");
  int maior = 0;
  for (size_t i = 0; i < a.samples.size(); ++i)
    maior = std::max(maior, std::abs(int(a.samples[i]) - int(b.samples[i])));
  return QStringLiteral(" diferenca_max=%1").arg(maior);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList a = app.arguments();
  if (a.size() < 3) {
    std::fprintf(stderr, "usage: audio_voz_medida SPEED IN [REF...]\n");
    return 2;
  }
  try {
    const double velocidade = a[1].toDouble();
    const Decoded entrada = decodeAll(a[2]);
    imprime("entrada", a[2], medeVoz(entrada));
    const Decoded nosso = naVelocidade(entrada, velocidade);
    imprime("nosso", a[2], medeVoz(nosso));
    for (qsizetype i = 3; i < a.size(); ++i) {
      const Decoded ref = decodeAll(a[i]);
      imprime("ref", a[i], medeVoz(ref), diferenca(nosso, ref));
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
