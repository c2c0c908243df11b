// The driver's output pacing on real pseudo-terminals: the line rate, XOFF
// within a few bytes, the 256-byte transmit buffer (0Bh refused while it is
// full, close sends it first, purge drops it), and the bounded device queue
// through a stand-in for a device that reports it.
#include <fcntl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "modem/port.h"
#include "pty_support.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int16_t kPort = 3;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

std::string Pattern(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>('a' + i % 23);
  return s;
}

// The modem side in a thread: reads everything, noting when each read came.
struct Arrival {
  Clock::time_point When;
  size_t Total;  // bytes received up to and with this read
};

class Listener {
 public:
  explicit Listener(const PtyPair& pty) : Pty(pty) {}
  ~Listener() { Stop(); }

  void Start(size_t want, int quietMs = 1000) {
    Thread = std::thread([this, want, quietMs] {
      char buf[4096];
      auto quietSince = Clock::now();
      while (Size() < want) {
        if (XoffSent && !XonSent && Clock::now() >= XonAt) {
          std::lock_guard<std::mutex> lock(Mu);
          BeforeXon = Got.size();
          Pty.Send("\x11");
          XonSent = true;
        }
        pollfd p{Pty.Master, POLLIN, 0};
        if (poll(&p, 1, 10) <= 0) {
          if (Clock::now() - quietSince > std::chrono::milliseconds(quietMs)) break;
          continue;
        }
        const ssize_t n = read(Pty.Master, buf, sizeof buf);
        if (n <= 0) break;
        quietSince = Clock::now();
        std::lock_guard<std::mutex> lock(Mu);
        Got.append(buf, static_cast<size_t>(n));
        Arrivals.push_back({Clock::now(), Got.size()});
        if (XoffAfter > 0 && !XoffSent && Got.size() >= XoffAfter) {
          Pty.Send("\x13");
          XoffSent = true;
          AtXoff = Got.size();
          XonAt = Clock::now() + std::chrono::milliseconds(150);
        }
      }
    });
  }
  // Sends XOFF once this many bytes have come and XON 150 ms later.
  void XoffAt(size_t bytes) { XoffAfter = bytes; }
  void Stop() {
    if (Thread.joinable()) Thread.join();
  }
  size_t Size() {
    std::lock_guard<std::mutex> lock(Mu);
    return Got.size();
  }

  const PtyPair& Pty;
  std::mutex Mu;
  std::string Got;
  std::vector<Arrival> Arrivals;
  size_t XoffAfter = 0;
  bool XoffSent = false, XonSent = false;
  size_t AtXoff = 0, BeforeXon = 0;
  Clock::time_point XonAt;
  std::thread Thread;
};

// Bytes per second from the arrivals, the first read left out (it is what the
// line took at once when sending started).
double MeasuredRate(const std::vector<Arrival>& a) {
  if (a.size() < 2) return 0;
  return static_cast<double>(a.back().Total - a.front().Total) / Seconds(a.front().When, a.back().When);
}

struct RateCase {
  int32_t Rate;
  char Parity;
  int16_t Data;
  int16_t Stop;
  int Bits;  // per byte on the line
};

std::string RateName(const RateCase& c) {
  return std::to_string(c.Rate) + "_" + std::string(1, c.Parity) + std::to_string(c.Data) + std::to_string(c.Stop);
}
void PrintTo(const RateCase& c, std::ostream* os) { *os << RateName(c); }

class LineRate : public testing::TestWithParam<RateCase> {
 protected:
  PtyPair Pty{kPort};
  void SetUp() override {
    ASSERT_GE(Pty.Master, 0);
    PortDriver = FossilInt14;
    const RateCase& c = GetParam();
    ASSERT_EQ(PortOpen(kPort, c.Rate, c.Parity, c.Data, c.Stop), kPort);
  }
  void TearDown() override { PortClose(kPort); }
  double BytesPerSecond() const { return static_cast<double>(GetParam().Rate) / GetParam().Bits; }
};

// Over about 0.6 s the bytes arrive at the line rate, within 5 %.
TEST_P(LineRate, BytesGoAtTheLineRate) {
  const std::string data = Pattern(static_cast<size_t>(BytesPerSecond() * 0.6));
  Listener modem(Pty);
  modem.Start(data.size());
  for (char c : data) PortPutc(kPort, c);
  PortClose(kPort);
  modem.Stop();
  EXPECT_EQ(modem.Got, data);
  EXPECT_NEAR(MeasuredRate(modem.Arrivals), BytesPerSecond(), BytesPerSecond() * 0.05);
}

// XOFF stops the output within 8 bytes; XON lets the rest go, nothing lost.
TEST_P(LineRate, XoffTakesEffectWithinEightBytes) {
  PortFlow(kPort, FlowXonTx);
  const std::string data = Pattern(static_cast<size_t>(BytesPerSecond() * 0.4));
  Listener modem(Pty);
  modem.XoffAt(data.size() / 3);
  modem.Start(data.size());
  for (char c : data) PortPutc(kPort, c);
  PortClose(kPort);
  modem.Stop();
  EXPECT_EQ(modem.Got, data);
  ASSERT_TRUE(modem.XonSent);
  EXPECT_LE(modem.BeforeXon - modem.AtXoff, 8u) << "bytes that came after XOFF";
}

INSTANTIATE_TEST_SUITE_P(Rates, LineRate,
                         testing::Values(RateCase{9600, 'N', 8, 1, 10}, RateCase{19200, 'N', 8, 1, 10},
                                         RateCase{38400, 'N', 8, 1, 10},
                                         // start, 7 data, parity, 2 stop bits
                                         RateCase{9600, 'E', 7, 2, 11}),
                         [](const auto& info) { return RateName(info.param); });

// FOSSIL_UNPACED=1 at the open: 2 s of line time at 9600 bit/s go as fast as
// the pseudo-terminal takes them.
TEST(Unpaced, BytesGoAsFastAsTheDeviceTakesThem) {
  PtyPair pty(kPort);
  Unpaced noPacing;
  PortDriver = FossilInt14;
  ASSERT_EQ(PortOpen(kPort, 9600, 'N', 8, 1), kPort);
  const std::string data = Pattern(1920);
  Listener modem(pty);
  modem.Start(data.size());
  const auto start = Clock::now();
  for (char c : data) PortPutc(kPort, c);
  PortClose(kPort);
  modem.Stop();
  EXPECT_EQ(modem.Got, data);
  EXPECT_LT(Seconds(start, Clock::now()), 1.0);
}

// The emulated transmit buffer at 9600 bit/s (about 1 ms a byte).
class TransmitBuffer : public testing::Test {
 protected:
  PtyPair Pty{kPort};
  void SetUp() override {
    ASSERT_GE(Pty.Master, 0);
    PortDriver = FossilInt14;
    ASSERT_EQ(PortOpen(kPort, 9600, 'N', 8, 1), kPort);
  }
  void TearDown() override { PortClose(kPort); }
  // 0Bh until it is refused; returns how many bytes it took.
  int FillWithoutWait() {
    int taken = 0;
    while (PortPutcNoWait(kPort, 'a' + taken % 23) != PortErrFail) ++taken;
    return taken;
  }
};

TEST_F(TransmitBuffer, PutWithoutWaitIsRefusedWhileFull) {
  const int taken = FillWithoutWait();
  EXPECT_GE(taken, 256);
  EXPECT_LE(taken, 256 + 8) << "more than the buffer and the first few bytes on the line";
  EXPECT_EQ(PortPutcNoWait(kPort, 'x'), PortErrFail);
  // Once the line has taken some, there is room again.
  SleepMs(30);
  EXPECT_EQ(PortPutcNoWait(kPort, 'x'), 'x');
}

TEST_F(TransmitBuffer, CloseSendsWhatIsBufferedFirst) {
  const int taken = FillWithoutWait();
  Listener modem(Pty);
  modem.Start(static_cast<size_t>(taken));
  const auto start = Clock::now();
  PortClose(kPort);
  const double took = Seconds(start, Clock::now());
  modem.Stop();
  EXPECT_EQ(modem.Got, Pattern(static_cast<size_t>(taken)));
  EXPECT_GT(took, 0.2) << "256 bytes take about 0.27 s at 9600 bit/s";
}

TEST_F(TransmitBuffer, PurgeDropsWhatIsBuffered) {
  const int taken = FillWithoutWait();
  PortPurge(kPort, PurgeTx);
  PortPutc(kPort, 'Z');
  Listener modem(Pty);
  modem.Start(static_cast<size_t>(taken), 300);
  PortClose(kPort);
  modem.Stop();
  ASSERT_FALSE(modem.Got.empty());
  EXPECT_EQ(modem.Got.back(), 'Z');
  EXPECT_LE(modem.Got.size(), 1u + 8u) << "only what was on the line before the purge, then Z";
}

// A device that reports its output queue, stood in for by a probe that reads
// what the driver has handed over from the modem side at once and lets it
// drain at the line rate, as a UART would.
struct FakeUart {
  int Master = -1;
  std::string Got;     // what the driver has handed over
  double Drained = 0;  // what the stand-in UART has sent of it
  Clock::time_point Last = Clock::now();
  double BytesPerSecond = 3840;
  int MaxQueue = 0;

  int Queue() {
    char buf[4096];
    for (ssize_t n; (n = read(Master, buf, sizeof buf)) > 0;) Got.append(buf, static_cast<size_t>(n));
    const auto now = Clock::now();
    Drained = std::min(static_cast<double>(Got.size()), Drained + Seconds(Last, now) * BytesPerSecond);
    Last = now;
    const int q = static_cast<int>(static_cast<double>(Got.size()) - Drained);
    MaxQueue = std::max(MaxQueue, q);
    return q;
  }
};

FakeUart* Uart = nullptr;
int FakeProbe(int) { return Uart->Queue(); }

TEST(DeviceQueue, StaysBelowTheBoundAndKeepsTheLineBusy) {
  PtyPair pty(kPort);
  fcntl(pty.Master, F_SETFL, O_NONBLOCK);
  FakeUart uart;
  uart.Master = pty.Master;
  Uart = &uart;
  FossilSetQueueProbe(FakeProbe);
  PortDriver = FossilInt14;
  ASSERT_EQ(PortOpen(kPort, 38400, 'N', 8, 1), kPort);
  const std::string data = Pattern(3840 / 2);
  const auto start = Clock::now();
  for (char c : data) PortPutc(kPort, c);
  PortClose(kPort);  // waits for the queue to drain
  const double took = Seconds(start, Clock::now());
  FossilSetQueueProbe(nullptr);
  EXPECT_EQ(uart.Got, data);
  EXPECT_LE(uart.MaxQueue, 256);
  // The queue never ran dry: the whole took the line time of the data.
  EXPECT_NEAR(took, 0.5, 0.5 * 0.05);
}

}  // namespace
