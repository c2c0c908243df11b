// The codec alone, on speech-like input: ns per sample, encode and decode,
// 2-bit and 3-bit codes, and 3-bit encoding handed over in pieces.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "converter/codec.h"
#include "testsignals/speech_like.h"

namespace {

// About 110 s of speech-like samples at 9615 Hz.
constexpr size_t Samples = 1 << 20;
const std::vector<uint8_t> Speech = SpeechLike(Samples, 1);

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

// The same in pieces of the given size, as a driver hands over what it reads
// between block boundaries; 1 is the one-sample operation.
void EncodePieces(benchmark::State& State) {
  const uint32_t Piece = uint32_t(State.range(0));
  for (auto _ : State) {
    CodecInit(2, Sink);
    for (size_t Done = 0; Done < Speech.size(); Done += Piece) {
      const uint32_t N = uint32_t(std::min<size_t>(Piece, Speech.size() - Done));
      if (N == 1)
        ToAdpcm(Speech[Done]);
      else
        ToAdpcmRun(Speech.data() + Done, N);
    }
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
BENCHMARK(EncodePieces)->Arg(1)->Arg(97)->Arg(12288)->ArgName("Piece")->Unit(benchmark::kMillisecond);
BENCHMARK(Decode)->Arg(1)->Arg(2)->ArgName("CompBit")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
