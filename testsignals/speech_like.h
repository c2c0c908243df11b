// Speech-like 8-bit samples: two tones under a slowly moving loudness, new
// every 800 samples (a syllable, a pause or a shout), with a little noise.
// Deterministic for a seed; used by the tests and the codec benchmark.
#pragma once
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

inline std::vector<uint8_t> SpeechLike(size_t Count, uint32_t Seed) {
  std::mt19937 Rng(Seed);
  std::normal_distribution<double> Noise(0.0, 3.0);
  std::uniform_real_distribution<double> U(0.0, 1.0);
  std::vector<uint8_t> Out(Count);
  double F1 = 0.03, F2 = 0.11, Amp = 0, Target = 60, P1 = 0, P2 = 0;
  for (size_t I = 0; I < Count; ++I) {
    if (I % 800 == 0) {  // a new syllable, a pause or a shout
      const double R = U(Rng);
      Target = R < 0.2 ? 0 : (R < 0.9 ? 20 + 60 * U(Rng) : 127);
      F1 = 0.01 + 0.06 * U(Rng);
      F2 = 0.08 + 0.2 * U(Rng);
    }
    Amp += (Target - Amp) * 0.01;
    P1 += F1;
    P2 += F2;
    const double V = 128 + Amp * (0.7 * std::sin(P1 * 6.2832) + 0.3 * std::sin(P2 * 6.2832)) + Noise(Rng);
    Out[I] = uint8_t(std::lround(std::fmin(255.0, std::fmax(0.0, V))));
  }
  return Out;
}
