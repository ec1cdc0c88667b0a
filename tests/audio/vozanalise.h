#pragma once

#include "audiotesthelpers.h"

namespace tavex::audio::test {

// How a recording of speech sounds, measured instead of heard: its pitch, and how clean its
// harmonics are. A time-stretch that smears the voice lowers the harmonic-to-noise ratio and
// raises the spectral flatness of the voiced frames; one that moves the pitch moves the median.
struct MedidaVoz {
  double segundos = 0;      // the whole length
  double f0Mediana = 0;     // Hz, median over the voiced frames
  double hnrDb = 0;         // median harmonic-to-noise ratio of the voiced frames (dB)
  double planura = 0;       // median spectral flatness of the voiced frames, 100-4000 Hz (0..1)
  int quadrosVozeados = 0;  // voiced 40 ms frames found (10 ms apart)
};

// Channel 0 of `d`: frames of 40 ms every 10 ms; a frame is voiced when it is no quieter than
// 30 dB under the loudest frame and its normalised autocorrelation peaks above 0.5 at a lag of
// 60-400 Hz.
MedidaVoz medeVoz(const Decoded& d);

// `d` played at `velocidade` as the player does it: through the speed filter in the player's
// chunks of 2048 frames, to the end.
Decoded naVelocidade(const Decoded& d, double velocidade);

}  // namespace tavex::audio::test
