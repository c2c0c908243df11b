// Unpaced throughput of the voice streams through the serial driver on a
// pseudo-terminal pair, against a peer on the master side that keeps up:
// VoiceSendPoll (one peek and one transmit call per byte) and VoiceReceive
// (one break-flag read and one receive call per byte), 256 bytes per call as
// the file operations move them (goal for VoiceReceive: 1 MB/s or more).
//
// And reception at the real rate: the peer sends a 20 ms piece at a time, at
// 3606 bytes a second (3-bit codes) and at 8000 (8-bit PCM of USB voice
// modems). Reported: the receiving thread's CPU time as a share of one core
// (goal: at most 1 %) and its wake-ups a second (voluntary context switches;
// about 35 expected).
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "modem/port.h"
#include "modem/voice.h"
#include "support/pty_port.h"

namespace {

constexpr int16_t Port = 2;

// A pseudo-terminal whose slave is FOSSIL port Port, opened through the
// library, and a thread on the master that either drains what the library
// sends or feeds it voice data without end.
class Line : PtyPort {
 public:
  // feed: the peer sends voice data, without end; bytesPerSecond > 0 paces it.
  explicit Line(bool feed, int bytesPerSecond = 0)
      : PtyPort(Port, RawSlave | NonBlockingMaster), Rate(bytesPerSecond) {
    if (!Ok()) std::abort();
    setenv("FOSSIL_UNPACED", "1", 1);  // the layer's own speed, not the line's
    if (PortOpen(Port, 19200, 'N', 8, 1) != Port) std::abort();
    PortSetParams(Port, 38400, 'N', 8, 1);
    PortHwFlow(Port, 0);
    PortFlow(Port, feed ? FlowXonRx : FlowXonTx);
    Peer = std::thread([this, feed] { feed ? Feed() : Drain(); });
  }
  ~Line() {
    Stop = true;
    Peer.join();
    PortClose(Port);
  }

 private:
  void Drain() {
    char buf[65536];
    while (!Stop) {
      pollfd p{Master, POLLIN, 0};
      if (poll(&p, 1, 10) > 0) {
        if (read(Master, buf, sizeof buf) < 0) {
        }
      }
    }
  }
  void Feed() {
    char buf[4096];
    for (size_t i = 0; i < sizeof buf; ++i) buf[i] = static_cast<char>(0x20 + i % 0x60);  // no DLE
    if (Rate > 0) {
      // A 20 ms piece at a time, on a steady clock.
      const size_t piece = static_cast<size_t>(Rate / 50);
      auto next = std::chrono::steady_clock::now();
      while (!Stop) {
        next += std::chrono::milliseconds(20);
        std::this_thread::sleep_until(next);
        if (write(Master, buf, piece) < 0) {
        }
      }
      return;
    }
    while (!Stop) {
      pollfd p{Master, POLLOUT, 0};
      if (poll(&p, 1, 10) > 0) {
        if (write(Master, buf, sizeof buf) < 0) {
        }
      }
    }
  }
  int Rate = 0;
  std::atomic<bool> Stop{false};
  std::thread Peer;
};

void BM_VoiceSendPoll(benchmark::State& state) {
  uint8_t data[VoiceChunk];
  for (size_t i = 0; i < sizeof data; ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);  // one DLE in 256
  Line line(false);
  for (auto _ : state) benchmark::DoNotOptimize(VoiceSendPoll(Port, data, VoiceChunk));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * VoiceChunk);
}
BENCHMARK(BM_VoiceSendPoll)->UseRealTime()->MinTime(1.0);

void BM_VoiceReceive(benchmark::State& state) {
  uint8_t buf[VoiceChunk];
  Line line(true);
  for (auto _ : state) {
    if (VoiceReceive(Port, buf, VoiceChunk) != VoiceChunk) state.SkipWithError("reception ended");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * VoiceChunk);
}
BENCHMARK(BM_VoiceReceive)->UseRealTime()->MinTime(1.0);

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

long ThreadWakeUps() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return u.ru_nvcsw;
}

// Five seconds of voice at the rate given (bytes a second), received in
// 256-byte chunks as VoiceRecord receives them.
void BM_VoiceReceiveRealRate(benchmark::State& state) {
  const auto rate = static_cast<int>(state.range(0));
  constexpr int kSeconds = 5;
  uint8_t buf[VoiceChunk];
  for (auto _ : state) {
    Line line(true, rate);
    // The first piece starts the clock.
    if (VoiceReceive(Port, buf, 1) != 1) state.SkipWithError("reception ended");
    const auto start = std::chrono::steady_clock::now();
    const double cpu0 = ThreadCpuSeconds();
    const long wake0 = ThreadWakeUps();
    for (long got = 0; got < static_cast<long>(rate) * kSeconds; got += VoiceChunk) {
      if (VoiceReceive(Port, buf, VoiceChunk) != VoiceChunk) state.SkipWithError("reception ended");
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = ThreadCpuSeconds() - cpu0;
    state.counters["core_percent"] = 100.0 * cpu / wall;
    state.counters["cpu_per_voice_second_ms"] = 1e3 * cpu / wall;
    state.counters["wakeups_per_s"] = static_cast<double>(ThreadWakeUps() - wake0) / wall;
  }
}
BENCHMARK(BM_VoiceReceiveRealRate)->Arg(3606)->Arg(8000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
