// Unpaced throughput of the voice streams through the serial driver on a
// pseudo-terminal pair, against a peer on the master side that keeps up:
// VoiceSendPoll (one peek and one transmit call per byte) and VoiceReceive
// (one break-flag read and one receive call per byte), 256 bytes per call as
// the file operations move them.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "modem/port.h"
#include "modem/voice.h"

namespace {

constexpr int16_t Port = 2;

// A pseudo-terminal whose slave is FOSSIL port Port, opened through the
// library, and a thread on the master that either drains what the library
// sends or feeds it voice data without end.
class Line {
 public:
  explicit Line(bool feed) {
    char name[256];
    termios raw{};
    cfmakeraw(&raw);
    if (openpty(&Master, &Slave, name, &raw, nullptr) != 0) std::abort();
    fcntl(Master, F_SETFL, fcntl(Master, F_GETFL) | O_NONBLOCK);
    setenv("FOSSIL_PORT2", name, 1);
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
    close(Master);
    close(Slave);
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
    while (!Stop) {
      pollfd p{Master, POLLOUT, 0};
      if (poll(&p, 1, 10) > 0) {
        if (write(Master, buf, sizeof buf) < 0) {
        }
      }
    }
  }
  int Master = -1;
  int Slave = -1;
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

}  // namespace

BENCHMARK_MAIN();
