// The resampler on speech-like 8-bit samples: ns per output sample for the
// conversions the toolkit makes (voice file to and from a telephone modem's
// 8000 Hz, a CD-rate source to the voice file's rate).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include <soxr.h>

#include "audio/resample.h"
#include "testsignals/speech_like.h"

namespace {

void Resample(benchmark::State& State) {
  const uint32_t From = uint32_t(State.range(0)), To = uint32_t(State.range(1));
  const std::vector<uint8_t> In = SpeechLike(From, 1);  // one second
  auto R = std::make_unique<Resampler>();
  std::vector<uint8_t> Out(size_t(To) + 1024);
  uint64_t Made = 0;
  // The set-up (the filter's table) once, outside the timed loop: a call
  // makes it once and then runs for minutes.
  ResamplerInit(R.get(), From, To);
  for (auto _ : State) {
    uint32_t N = 0;
    // In pieces of 255 samples, as the modem library hands them over.
    for (uint32_t At = 0; At < From; At += 255)
      N += ResamplerRunU8(R.get(), In.data() + At, std::min<uint32_t>(255, From - At), Out.data() + N);
    benchmark::DoNotOptimize(Out.data());
    Made += N;
  }
  State.counters["ns/out"] = benchmark::Counter(double(Made), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// libsoxr on the same input as floats, in the same pieces, at the precision
// (bits, about 6 dB of stop-band each) of range 2: 12 is about our own
// filter's stop-band, 16 libsoxr's 16-bit quality, 20 its high quality
// (sox's default).
void Soxr(benchmark::State& State) {
  const uint32_t From = uint32_t(State.range(0)), To = uint32_t(State.range(1));
  const std::vector<uint8_t> In8 = SpeechLike(From, 1);
  std::vector<float> In(In8.size());
  for (size_t I = 0; I < In8.size(); ++I) In[I] = (float(In8[I]) - 128.0f) / 128.0f;
  std::vector<float> Out(size_t(To) + 1024);
  soxr_quality_spec_t Q = soxr_quality_spec(State.range(2) >= 20 ? SOXR_HQ : SOXR_16_BITQ, 0);
  Q.precision = double(State.range(2));
  soxr_error_t Err = nullptr;
  soxr_t S = soxr_create(From, To, 1, &Err, nullptr, &Q, nullptr);
  if (S == nullptr) return State.SkipWithError(Err);
  uint64_t Made = 0;
  for (auto _ : State) {
    size_t N = 0;
    for (uint32_t At = 0; At < From; At += 255) {
      size_t Used = 0, Done = 0;
      soxr_process(S, In.data() + At, std::min<uint32_t>(255, From - At), &Used, Out.data() + N, Out.size() - N, &Done);
      N += Done;
    }
    benchmark::DoNotOptimize(Out.data());
    Made += N;
  }
  soxr_delete(S);
  State.counters["ns/out"] = benchmark::Counter(double(Made), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(Soxr)
    ->Args({9615, 8000, 12})->Args({8000, 9615, 12})->Args({44100, 9615, 12})
    ->Args({9615, 8000, 16})->Args({8000, 9615, 16})->Args({44100, 9615, 16})
    ->Args({44100, 9615, 20})
    ->ArgNames({"from", "to", "bits"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Resample)->Args({9615, 8000})->Args({8000, 9615})->Args({44100, 9615})->ArgNames({"from", "to"})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
