// The serial port layer on a pseudo-terminal pair: bytes per second through
// PortPutc and PortGetc with the driver unpaced (FOSSIL_UNPACED=1; goal for
// PortPutc: 10 MB/s or more), and the CPU time the layer takes per second of
// voice at the 3-bit data rate (9615 codes of 3 bits a second, about 3606
// bytes), paced as voicedemo runs.
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <fcntl.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "modem/port.h"
#include "platform/fossil.h"
#include "support/pty_port.h"

namespace {

constexpr int16_t kPort = 1;
constexpr int kVoiceBytesPerSecond = 3606;

// A pseudo-terminal whose slave is FOSSIL port kPort, opened through the
// library (paced as the line, or at the layer's own speed).
struct Line : PtyPort {
  explicit Line(bool paced) : PtyPort(kPort, RawMaster) {
    if (paced) {
      unsetenv("FOSSIL_UNPACED");
    } else {
      setenv("FOSSIL_UNPACED", "1", 1);
    }
    PortDriver = FossilInt14;
    PortOpen(kPort, 38400, 'N', 8, 1);
    PortFlow(kPort, FlowXonTx);
  }
  ~Line() { PortClose(kPort); }
};

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The modem side swallows everything sent, until the port is closed.
void Swallow(int fd) {
  char buf[65536];
  while (read(fd, buf, sizeof buf) > 0) {
  }
}

void EndSwallow(Line& line, std::thread& modem) {
  PortClose(kPort);
  close(line.Slave);
  line.Slave = -1;
  modem.join();
}

// Sending as the voice layer does: a peek for events before every byte.
void BM_PeekAndPutc(benchmark::State& state) {
  Line line(false);
  std::thread modem(Swallow, line.Master);
  for (auto _ : state) {
    benchmark::DoNotOptimize(PortPeek(kPort));
    PortPutc(kPort, 0x55);
  }
  state.SetBytesProcessed(state.iterations());
  EndSwallow(line, modem);
}
BENCHMARK(BM_PeekAndPutc);

void BM_Putc(benchmark::State& state) {
  Line line(false);
  std::thread modem(Swallow, line.Master);
  for (auto _ : state) PortPutc(kPort, 0x55);
  state.SetBytesProcessed(state.iterations());
  EndSwallow(line, modem);
}
BENCHMARK(BM_Putc);

// Receiving: the modem side keeps the line full.
void BM_Getc(benchmark::State& state) {
  Line line(false);
  std::atomic<bool> stop{false};
  fcntl(line.Master, F_SETFL, O_NONBLOCK);
  std::thread modem([&] {
    const std::string chunk(4096, 'v');
    while (!stop) {
      if (write(line.Master, chunk.data(), chunk.size()) < 0) usleep(20);
    }
  });
  for (auto _ : state) benchmark::DoNotOptimize(PortGetc(kPort));
  state.SetBytesProcessed(state.iterations());
  stop = true;
  modem.join();
}
BENCHMARK(BM_Getc);

// One second of voice in real time, paced by the modem side in 10 ms steps as
// a line at the voice rate would be. Reports the port layer's CPU time as a
// share of one core (thread CPU time of the caller over wall time).
void BM_VoiceSecondPlay(benchmark::State& state) {
  Line line(true);
  for (auto _ : state) {
    std::atomic<bool> stop{false};
    std::thread modem([&] {
      char buf[64];
      while (!stop) {
        usleep(10000);
        (void)!read(line.Master, buf, kVoiceBytesPerSecond / 100);
      }
    });
    // Fill the driver's and the terminal's buffers first, so that the
    // measured second is paced by the line.
    while (PortPutcNoWait(kPort, 0x55) != PortErrFail) {
    }
    const auto start = std::chrono::steady_clock::now();
    const double cpu0 = ThreadCpuSeconds();
    for (int i = 0; i < kVoiceBytesPerSecond; ++i) {
      PortPeek(kPort);
      PortPutc(kPort, 0x55);
    }
    const double cpu = ThreadCpuSeconds() - cpu0;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    stop = true;
    modem.join();
    PortPurge(kPort, PurgeTx);
    state.counters["cpu_per_voice_second_ms"] = cpu * 1e3;
    state.counters["core_percent"] = 100.0 * cpu / 1.0;
    state.counters["wall_s"] = wall;
  }
}
BENCHMARK(BM_VoiceSecondPlay)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_VoiceSecondRecord(benchmark::State& state) {
  Line line(true);
  for (auto _ : state) {
    std::thread modem([&] {
      const std::string step(kVoiceBytesPerSecond / 100, 'r');
      for (int i = 0; i < 100; ++i) {
        usleep(10000);
        (void)!write(line.Master, step.data(), step.size());
      }
    });
    const double cpu0 = ThreadCpuSeconds();
    for (int i = 0; i < kVoiceBytesPerSecond / 100 * 100; ++i) PortGetc(kPort);
    const double cpu = ThreadCpuSeconds() - cpu0;
    modem.join();
    state.counters["cpu_per_voice_second_ms"] = cpu * 1e3;
    state.counters["core_percent"] = 100.0 * cpu / 1.0;
  }
}
BENCHMARK(BM_VoiceSecondRecord)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
