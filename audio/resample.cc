#include "audio/resample.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <numeric>

namespace {

// Kaiser window parameter (about 70 dB of stopband attenuation) and the
// number of zero crossings of the sinc on each side at a ratio of 1.
constexpr double Beta = 7.0;
constexpr double ZeroCrossings = 32.0;

// The modified Bessel function of the first kind, order 0, by its series.
double BesselI0(double X) {
  double Sum = 1.0, Term = 1.0;
  for (int K = 1; K < 50; ++K) {
    Term *= (X / (2.0 * K)) * (X / (2.0 * K));
    Sum += Term;
    if (Term < Sum * 1e-17) break;
  }
  return Sum;
}

// The filter's impulse response at U input samples from its centre: a sinc
// of cut-off Fc (cycles per input sample) under a Kaiser window of half
// length Half.
double Impulse(double U, double Fc, double Half) {
  if (std::fabs(U) >= Half) return 0.0;
  const double R = U / Half;
  const double Window = BesselI0(Beta * std::sqrt(1.0 - R * R)) / BesselI0(Beta);
  const double X = 2.0 * Fc * U;
  const double Sinc = X == 0.0 ? 1.0 : std::sin(M_PI * X) / (M_PI * X);
  return 2.0 * Fc * Sinc * Window;
}

int16_t Clamp16(float V) {
  const float R = std::nearbyint(V);
  return R >= 32767.0f ? int16_t(32767) : R <= -32768.0f ? int16_t(-32768) : int16_t(R);
}

// The dot product of Taps coefficients and samples, in eight independent
// sums so that the compiler can keep them in vector registers (with size_t
// indices: 32-bit ones, which may wrap, keep GCC from vectorising the loop).
float Dot(const float* C, const float* X, size_t Taps) {
  float S[8] = {};
  for (size_t J = 0; J < Taps; J += 8)
    for (size_t L = 0; L < 8; ++L) S[L] += C[J + L] * X[J + L];
  return ((S[0] + S[4]) + (S[1] + S[5])) + ((S[2] + S[6]) + (S[3] + S[7]));
}

// Takes one input sample, then writes every output sample whose window it
// completes; returns how many.
uint32_t Push(Resampler* R, float Sample, int16_t* Out) {
  const uint32_t T = R->Taps, Half = T / 2;
  const uint64_t K = R->Taken++;
  const uint32_t W = uint32_t(K % T);
  R->Hist[W] = Sample;
  R->Hist[W + T] = Sample;
  const float* Window = R->Hist + (W + 1) % T;
  uint32_t N = 0;
  for (;;) {
    // Output Made stands at input time Made * In / Out = I + Frac / Out; its
    // window spans inputs I - Half + 1 .. I + Half.
    const uint64_t Num = R->Made * R->InRate;
    const uint64_t I = Num / R->OutRate;
    if (I + Half > K) break;
    const uint64_t Pos = (Num % R->OutRate) * ResamplePhases;
    const uint32_t P = uint32_t(Pos / R->OutRate);
    const float F = float(Pos % R->OutRate) / float(R->OutRate);
    const float A = Dot(R->Coef[P], Window, T), B = Dot(R->Coef[P + 1], Window, T);
    Out[N++] = Clamp16(A + (B - A) * F);
    ++R->Made;
  }
  return N;
}

int16_t FromU8(uint8_t V) { return int16_t((int(V) - 128) * 256); }
uint8_t ToU8(int16_t V) {
  const int R = (int(V) + 128) >> 8;  // to nearest, halves upward
  return uint8_t((R > 127 ? 127 : R) + 128);
}
int16_t Same(int16_t V) { return V; }

// The most output samples one input sample can complete.
constexpr uint32_t MaxPerInput = ResampleMaxRate / ResampleMinRate + 1;

// Takes each input sample through Widen, writes each output through Narrow.
template <typename In, typename Out>
uint32_t RunAs(Resampler* R, const In* Src, uint32_t Count, Out* Dst, int16_t (*Widen)(In),
               Out (*Narrow)(int16_t)) {
  uint32_t N = 0;
  for (uint32_t I = 0; I < Count; ++I) {
    int16_t Made[MaxPerInput];
    const uint32_t Got = Push(R, Widen(Src[I]), Made);
    for (uint32_t J = 0; J < Got; ++J) Dst[N++] = Narrow(Made[J]);
  }
  return N;
}

// Feeds silence until the outputs owed for the input taken are written.
template <typename Out>
uint32_t FlushAs(Resampler* R, Out* Dst, Out (*Narrow)(int16_t)) {
  if (R->Copy) return 0;
  if (R->FlushTo == 0) R->FlushTo = (R->Taken * R->OutRate + R->InRate - 1) / R->InRate;
  uint32_t N = 0;
  while (R->Made < R->FlushTo) {
    int16_t Made[MaxPerInput];
    const uint64_t First = R->Made;
    const uint32_t Got = Push(R, 0.0f, Made);
    for (uint32_t J = 0; J < Got && First + J < R->FlushTo; ++J) Dst[N++] = Narrow(Made[J]);
  }
  return N;
}

}  // namespace

bool ResamplerInit(Resampler* R, uint32_t InRate, uint32_t OutRate) {
  if (InRate < ResampleMinRate || InRate > ResampleMaxRate || OutRate < ResampleMinRate ||
      OutRate > ResampleMaxRate)
    return false;
  const uint32_t G = std::gcd(InRate, OutRate);
  R->InRate = InRate / G;
  R->OutRate = OutRate / G;
  R->Copy = R->InRate == R->OutRate;
  R->Taken = R->Made = R->FlushTo = 0;
  // Going down, the cut-off follows the output rate and the filter grows
  // in proportion, so the transition band keeps its width relative to it.
  const double Scale = OutRate < InRate ? double(OutRate) / InRate : 1.0;
  uint32_t Half = uint32_t(std::ceil(ZeroCrossings / Scale / 4.0)) * 4;
  if (Half > ResampleMaxTaps / 2) Half = ResampleMaxTaps / 2;
  R->Taps = 2 * Half;
  // The transition band of this window and length (Kaiser's estimate, in
  // cycles per input sample), centred on the cut-off so that the stopband
  // begins at half the lower rate. A filter cut to the longest length has a
  // wider transition than that: its cut-off then stays at the band edge.
  const double Atten = Beta / 0.1102 + 8.7;
  const double Transition = (Atten - 7.95) / (14.36 * 2.0 * Half);
  const double Fc = Transition < 0.5 * Scale ? 0.5 * Scale - Transition / 2.0 : 0.5 * Scale;
  for (uint32_t P = 0; P <= ResamplePhases; ++P) {
    double Row[ResampleMaxTaps], Sum = 0.0;
    const double F = double(P) / ResamplePhases;
    for (uint32_t J = 0; J < R->Taps; ++J) {
      Row[J] = Impulse(F + double(Half) - 1.0 - J, Fc, Half);
      Sum += Row[J];
    }
    // Each phase passes a constant unchanged.
    for (uint32_t J = 0; J < R->Taps; ++J) R->Coef[P][J] = float(Row[J] / Sum);
  }
  std::memset(R->Hist, 0, sizeof R->Hist);
  return true;
}

uint32_t ResamplerRoom(const Resampler* R, uint32_t InCount) {
  const uint64_t Held = R->Copy ? 0 : R->Taps / 2 + 1;
  return uint32_t((uint64_t(InCount) + Held) * R->OutRate / R->InRate + 2);
}

uint32_t ResamplerRun(Resampler* R, const int16_t* In, uint32_t InCount, int16_t* Out) {
  if (R->Copy) {
    std::memcpy(Out, In, InCount * sizeof *In);
    R->Taken += InCount;
    return InCount;
  }
  return RunAs(R, In, InCount, Out, Same, Same);
}

uint32_t ResamplerFlush(Resampler* R, int16_t* Out) { return FlushAs(R, Out, Same); }

uint32_t ResamplerRunU8(Resampler* R, const uint8_t* In, uint32_t InCount, uint8_t* Out) {
  if (R->Copy) {
    std::memcpy(Out, In, InCount);
    R->Taken += InCount;
    return InCount;
  }
  return RunAs(R, In, InCount, Out, FromU8, ToU8);
}

uint32_t ResamplerFlushU8(Resampler* R, uint8_t* Out) { return FlushAs(R, Out, ToU8); }
