// The conversions between the voice file and the modem's 8-bit PCM, without a
// line: a voice file decoded and resampled to 8000 Hz for playing, and 8000 Hz
// PCM resampled and encoded into a voice file for recording. Reported per
// as bytes a second: at 8000 bytes for one second of voice, B bytes/s means
// 800000 / B % of one core a second of voice (the whole voice path, the line
// included, is measured at the real rate by bench/demo_cpu.sh).
#include <cstdio>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "audio/codec.h"
#include "modem/profile.h"
#include "modem/transcode.h"

namespace {

constexpr uint32_t Seconds = 10;

// A voice file of Seconds of 3-bit codes (of a sound that moves), in a
// temporary file.
FILE* VoiceFileOf() {
  std::vector<uint8_t> pcm(9615 * Seconds);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<uint8_t>(128 + ((i * 37) % 97) - 48);
  Codec c;
  CodecInit(&c, 2);
  std::vector<uint8_t> codes(CodecEncodeRoom(static_cast<uint32_t>(pcm.size()), 2));
  codes.resize(CodecEncode(&c, pcm.data(), static_cast<uint32_t>(pcm.size()), codes.data()));
  FILE* f = std::tmpfile();
  const uint8_t head[16] = {'K', 'o', 'v', 'r', 'a', 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0};
  std::fwrite(head, 1, sizeof head, f);
  std::fwrite(codes.data(), 1, codes.size(), f);
  return f;
}

// A Transcoder is a few hundred KB: one for the whole benchmark.
Transcoder Tc;

void BM_PlayVoiceFileAs8kPcm(benchmark::State& state) {
  FILE* f = VoiceFileOf();
  const ModemProfile* p = ModemProfileByName("cx930xx");
  size_t bytes = 0;
  for (auto _ : state) {
    std::rewind(f);
    const VoiceFileInfo info = VoiceFileProbe(f);
    TxOpen(&Tc, f, info, p);
    const uint8_t* data = nullptr;
    uint32_t fileBytes = 0;
    for (uint32_t n; (n = TxNext(&Tc, &data, &fileBytes)) > 0;) bytes += n;
    benchmark::DoNotOptimize(data);
  }
  std::fclose(f);
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.SetLabel("8000 bytes = one second of voice");
}
BENCHMARK(BM_PlayVoiceFileAs8kPcm)->Unit(benchmark::kMillisecond);

void BM_Record8kPcmIntoVoiceFile(benchmark::State& state) {
  std::vector<uint8_t> pcm(8000 * Seconds);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<uint8_t>(128 + ((i * 29) % 89) - 44);
  for (auto _ : state) {
    FILE* f = std::tmpfile();
    RxFileOpen(&Tc, f, false, 8000);
    for (size_t at = 0; at < pcm.size(); at += 256) RxFilePcm(&Tc, pcm.data() + at, 256);
    RxFileClose(&Tc);
    std::fclose(f);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(pcm.size()));
  state.SetLabel("8000 bytes = one second of voice");
}
BENCHMARK(BM_Record8kPcmIntoVoiceFile)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
