// The resampler on speech-like 8-bit samples: ns per output sample for the
// conversions the toolkit makes (voice file to and from a telephone modem's
// 8000 Hz, a CD-rate source to the voice file's rate).
#include <benchmark/benchmark.h>
#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "audio/resample.h"
#include "testsignals/speech_like.h"

namespace {

// The stop-band of a conversion down: the loudest of tones from just above
// half the output rate up to half the input rate (or 20 kHz) after
// conversion, in dB against the tone, measured by a converter that takes float samples -1..1. A figure
// beside the speed, so that two converters are compared at equal stop-band.
template <typename Convert>
double StopBandDb(uint32_t From, uint32_t To, Convert Run) {
  const double Edge = 0.5 * std::min(From, To), Top = std::min(0.5 * From, 20000.0);
  double Worst = -200;
  for (int K = 1; K <= 24; ++K) {
    const double F = Edge * 1.02 + (Top - Edge * 1.02) * K / 25.0;
    std::vector<float> In(From);  // one second at half scale
    for (size_t I = 0; I < In.size(); ++I) In[I] = float(0.5 * std::sin(2 * M_PI * F * double(I) / From));
    const std::vector<float> Out = Run(In);
    double Sum = 0;
    size_t N = 0;
    for (size_t I = Out.size() / 4; I < Out.size() * 3 / 4; ++I, ++N) Sum += double(Out[I]) * Out[I];
    const double Db = 10 * std::log10(std::max(Sum / double(N), 1e-30) / 0.125);
    Worst = std::max(Worst, Db);
  }
  return Worst;
}

std::vector<float> OwnRun(const std::vector<float>& In, uint32_t From, uint32_t To) {
  auto R = std::make_unique<Resampler>();
  ResamplerInit(R.get(), From, To);
  std::vector<int16_t> In16(In.size()), Out16(ResamplerRoom(R.get(), uint32_t(In.size())) + 2048);
  for (size_t I = 0; I < In.size(); ++I) In16[I] = int16_t(std::lrint(In[I] * 32767));
  uint32_t N = ResamplerRun(R.get(), In16.data(), uint32_t(In16.size()), Out16.data());
  N += ResamplerFlush(R.get(), Out16.data() + N);
  std::vector<float> Out(N);
  for (uint32_t I = 0; I < N; ++I) Out[I] = Out16[I] / 32767.0f;
  return Out;
}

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
  State.counters["ns/out"] =
      benchmark::Counter(double(Made), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  if (To < From)
    State.counters["stop_dB"] =
        StopBandDb(From, To, [&](const std::vector<float>& In) { return OwnRun(In, From, To); });
}

// libsoxr on the same input as floats, in the same pieces, at the precision
// (bits, about 6 dB of stop-band each) of range 2: 15 is the lowest it
// takes, 16 its 16-bit quality (tamro's file path), 20 its high quality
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
  State.counters["ns/out"] =
      benchmark::Counter(double(Made), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  if (To < From)
    State.counters["stop_dB"] = StopBandDb(From, To, [&](const std::vector<float>& In) {
      soxr_t T = soxr_create(From, To, 1, nullptr, nullptr, &Q, nullptr);
      std::vector<float> Out(size_t(double(In.size()) * To / From) + 4096);
      size_t Used = 0, Done = 0, Tail = 0;
      soxr_process(T, In.data(), In.size(), &Used, Out.data(), Out.size(), &Done);
      soxr_process(T, nullptr, 0, nullptr, Out.data() + Done, Out.size() - Done, &Tail);
      soxr_delete(T);
      Out.resize(Done + Tail);
      return Out;
    });
}

}  // namespace

BENCHMARK(Soxr)
    ->Args({9615, 8000, 15})
    ->Args({8000, 9615, 15})
    ->Args({44100, 9615, 15})
    ->Args({9615, 8000, 16})
    ->Args({8000, 9615, 16})
    ->Args({44100, 9615, 16})
    ->Args({44100, 9615, 20})
    ->ArgNames({"from", "to", "bits"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Resample)
    ->Args({9615, 8000})
    ->Args({8000, 9615})
    ->Args({44100, 9615})
    ->ArgNames({"from", "to"})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
