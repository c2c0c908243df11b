// The resampler on speech-like 8-bit samples: ns per output sample for the
// conversions the toolkit makes (voice file to and from a telephone modem's
// 8000 Hz, a CD-rate source to the voice file's rate).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "audio/resample.h"
#include "testsignals/speech_like.h"

namespace {

void Resample(benchmark::State& State) {
  const uint32_t From = uint32_t(State.range(0)), To = uint32_t(State.range(1));
  const std::vector<uint8_t> In = SpeechLike(From, 1);  // one second
  auto R = std::make_unique<Resampler>();
  std::vector<uint8_t> Out(size_t(To) + 1024);
  uint64_t Made = 0;
  for (auto _ : State) {
    ResamplerInit(R.get(), From, To);
    uint32_t N = 0;
    // In pieces of 255 samples, as the modem library hands them over.
    for (uint32_t At = 0; At < From; At += 255)
      N += ResamplerRunU8(R.get(), In.data() + At, std::min<uint32_t>(255, From - At), Out.data() + N);
    benchmark::DoNotOptimize(Out.data());
    Made += N;
  }
  State.counters["ns/out"] = benchmark::Counter(double(Made), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(Resample)->Args({9615, 8000})->Args({8000, 9615})->Args({44100, 9615})->ArgNames({"from", "to"})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
