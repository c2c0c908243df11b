// The codec alone, on speech-like input: ns per sample, encode and decode,
// 2-bit and 3-bit codes, and 3-bit encoding handed over in pieces.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "audio/codec.h"
#include "testsignals/speech_like.h"

namespace {

// About 110 s of speech-like samples at 9615 Hz.
constexpr size_t Samples = 1 << 20;
const std::vector<uint8_t> Speech = SpeechLike(Samples, 1);

// Output of one encode or decode call at a time, as a driver's buffer.
constexpr uint32_t Chunk = 12288;
uint8_t Out[Chunk];

// The codes of the speech, one per byte, as the decoder takes them.
std::vector<uint8_t> SpeechCodes(uint8_t Bits) {
  Codec C;
  CodecInit(&C, Bits);
  std::vector<uint8_t> Packed(CodecEncodeRoom(uint32_t(Speech.size()), C.CompBit));
  Packed.resize(CodecEncode(&C, Speech.data(), uint32_t(Speech.size()), Packed.data()));
  std::vector<uint8_t> Out;
  const uint32_t Width = Bits + 1u;
  for (size_t Bit = 0; Bit + Width <= Packed.size() * 8; Bit += Width) {
    uint8_t Code = 0;
    for (uint32_t I = 0; I < Width; ++I)
      Code = uint8_t(Code << 1 | ((Packed[(Bit + I) / 8] >> (7 - (Bit + I) % 8)) & 1));
    Out.push_back(Code);
  }
  return Out;
}

void PerSample(benchmark::State& State, size_t Count) {
  State.SetItemsProcessed(int64_t(State.iterations() * Count));
  State.counters["per_sample"] =
      benchmark::Counter(double(Count), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Encodes Count samples in pieces of at most Chunk, into Out.
void EncodeAll(Codec* C, const uint8_t* Samples, size_t Count, uint32_t Piece) {
  for (size_t Done = 0; Done < Count; Done += Piece) {
    const uint32_t N = uint32_t(std::min<size_t>(Piece, Count - Done));
    benchmark::DoNotOptimize(CodecEncode(C, Samples + Done, N, Out));
  }
  benchmark::ClobberMemory();
}

void Encode(benchmark::State& State) {
  const uint8_t Bits = uint8_t(State.range(0));
  Codec C;
  for (auto _ : State) {
    CodecInit(&C, Bits);
    EncodeAll(&C, Speech.data(), Speech.size(), Chunk);
  }
  PerSample(State, Speech.size());
}

// The same in pieces of the given size, as a driver hands over what it reads
// between block boundaries; 1 is one sample a call.
void EncodePieces(benchmark::State& State) {
  const uint32_t Piece = uint32_t(State.range(0));
  Codec C;
  for (auto _ : State) {
    CodecInit(&C, 2);
    EncodeAll(&C, Speech.data(), Speech.size(), Piece);
  }
  PerSample(State, Speech.size());
}

void Decode(benchmark::State& State) {
  const uint8_t Bits = uint8_t(State.range(0));
  const std::vector<uint8_t> In = SpeechCodes(Bits);
  Codec C;
  for (auto _ : State) {
    CodecInit(&C, Bits);
    for (size_t Done = 0; Done < In.size(); Done += Chunk) {
      const uint32_t N = uint32_t(std::min<size_t>(Chunk, In.size() - Done));
      benchmark::DoNotOptimize(CodecDecode(&C, In.data() + Done, N, Out));
    }
    benchmark::ClobberMemory();
  }
  PerSample(State, In.size());
}

BENCHMARK(Encode)->Arg(1)->Arg(2)->ArgName("CompBit")->Unit(benchmark::kMillisecond);
BENCHMARK(EncodePieces)->Arg(1)->Arg(97)->Arg(12288)->ArgName("Piece")->Unit(benchmark::kMillisecond);
BENCHMARK(Decode)->Arg(1)->Arg(2)->ArgName("CompBit")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
