// The codec alone, on speech-like input: ns per sample, encode and decode,
// 2-bit and 3-bit codes.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "converter/codec.h"

namespace {

// Syllable-long bursts of two drifting tones with noise, and pauses.
std::vector<uint8_t> SpeechLike(size_t Count) {
  std::mt19937 Rng(1);
  std::normal_distribution<double> Noise(0.0, 3.0);
  std::uniform_real_distribution<double> U(0.0, 1.0);
  std::vector<uint8_t> Out(Count);
  double F1 = 0.03, F2 = 0.11, Amp = 0, Target = 60, P1 = 0, P2 = 0;
  for (size_t I = 0; I < Count; ++I) {
    if (I % 800 == 0) {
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

constexpr size_t Samples = 1 << 20;
const std::vector<uint8_t> Speech = SpeechLike(Samples);

void Sink(const uint8_t* Buf, uint32_t Len) { benchmark::DoNotOptimize(Buf[Len - 1]); }

std::vector<uint8_t> Codes;
void Collect(const uint8_t* Buf, uint32_t Len) {
  // Keeps the packed bytes; SpeechCodes unpacks them.
  Codes.insert(Codes.end(), Buf, Buf + Len);
}

// The codes of the speech, one per byte, as the decoder takes them.
std::vector<uint8_t> SpeechCodes(uint8_t Bits) {
  Codes.clear();
  CodecInit(Bits, Collect);
  ToAdpcmRun(Speech.data(), uint32_t(Speech.size()));
  CodecFlush();
  std::vector<uint8_t> Out;
  const uint32_t Width = Bits + 1u;
  for (size_t Bit = 0; Bit + Width <= Codes.size() * 8; Bit += Width) {
    uint8_t C = 0;
    for (uint32_t I = 0; I < Width; ++I) C = uint8_t(C << 1 | ((Codes[(Bit + I) / 8] >> (7 - (Bit + I) % 8)) & 1));
    Out.push_back(C);
  }
  return Out;
}

void PerSample(benchmark::State& State, size_t Count) {
  State.SetItemsProcessed(int64_t(State.iterations() * Count));
  State.counters["per_sample"] =
      benchmark::Counter(double(Count), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void Encode(benchmark::State& State) {
  const uint8_t Bits = uint8_t(State.range(0));
  for (auto _ : State) {
    CodecInit(Bits, Sink);
    ToAdpcmRun(Speech.data(), uint32_t(Speech.size()));
    CodecFlush();
  }
  PerSample(State, Speech.size());
}

void Decode(benchmark::State& State) {
  const uint8_t Bits = uint8_t(State.range(0));
  const std::vector<uint8_t> In = SpeechCodes(Bits);
  for (auto _ : State) {
    CodecInit(Bits, Sink);
    ToVocRun(In.data(), uint32_t(In.size()));
    CodecFlush();
  }
  PerSample(State, In.size());
}

BENCHMARK(Encode)->Arg(1)->Arg(2)->ArgName("CompBit")->Unit(benchmark::kMillisecond);
BENCHMARK(Decode)->Arg(1)->Arg(2)->ArgName("CompBit")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
