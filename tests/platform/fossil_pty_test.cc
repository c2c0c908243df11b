// The POSIX driver behind the port layer, on real pseudo-terminals.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <string>

#include "modem/port.h"
#include "platform/serial_termios.h"
#include "pty_support.h"
#include "support/scratch.h"

namespace {

constexpr int16_t kPort = 2;

// The counter is an int because a char or uint8_t would wrap before it reached 256. The result
// holds NUL, XON (0x11), XOFF (0x13) and 0xFF, the bytes a terminal left out of raw mode would be
// likely to alter.
std::string AllBytes() {
  std::string s;
  for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
  return s;
}

// Peeks until a byte shows up (the driver looks at the device about once a
// millisecond from its peeks).
int16_t PeekSoon(int16_t port) {
  // About two seconds at the least before it gives up and answers PortNothing. The byte found
  // stays in the port, so the caller still has to get it.
  for (int i = 0; i < 2000; ++i) {
    const int16_t c = PortPeek(port);
    if (c != PortNothing) return c;
    SleepMs(1);
  }
  return PortNothing;
}

// The driver's functions, unpaced: bytes go to the device as fast as it
// takes them (the pacing has tests of its own below).
class FossilPty : public testing::Test {
 protected:
  // Both members exist before SetUp opens the port, which matters for Unpaced since pacing is
  // decided at the open. They go after TearDown, so the port is closed while its pseudo-terminal
  // is still there.
  PtyPair Pty{kPort};
  Unpaced NoPacing;
  void SetUp() override {
    ASSERT_GE(Pty.Master, 0);
    // Has to come before PortOpen, which goes through whatever driver is set here.
    PortDriver = FossilInt14;
    ASSERT_EQ(PortOpen(kPort, 19200, 'N', 8, 1), kPort);
  }
  // Runs even when an ASSERT in SetUp has failed; googletest skips just the test body then.
  void TearDown() override { PortClose(kPort); }
};

TEST_F(FossilPty, BytesBothWays) {
  const std::string all = AllBytes();
  for (char c : all) PortPutc(kPort, static_cast<int8_t>(c));
  EXPECT_EQ(Pty.Receive(all.size()), all);
  Pty.Send(all);
  std::string got;
  // Values from 0x80 up were put as negative int8_t and come back in an int16_t; the cast to char
  // brings both sides to the same byte.
  for (size_t i = 0; i < all.size(); ++i) got += static_cast<char>(PortGetcWait(kPort));
  EXPECT_EQ(got, all);
}

TEST_F(FossilPty, ManyBytesBothWaysBeyondTheBuffers) {
  std::string data;
  // Multiplying by 7 runs through all 256 values, and i / 256 shifts each block by one: i = 0
  // gives 0, i = 256 gives 1793, which is 1 as a byte. A lost or doubled block of 256 therefore
  // shows up as a mismatch.
  for (int i = 0; i < 20000; ++i) data += static_cast<char>(i * 7 + i / 256);
  std::string echoed;
  std::atomic<bool> done{false};
  // The far end has to read while this thread writes, or the buffers between them would fill and
  // PortPutc would wait with nobody to empty them. done is set even when the receive comes up
  // short, so the flush below can end.
  std::thread peer([&] {
    echoed = Pty.Receive(data.size(), 2000, false);
    done = true;
  });
  for (char c : data) PortPutc(kPort, static_cast<int8_t>(c));
  FlushUntil(done);
  // echoed is a plain string written by the peer, so it may be read only after the join.
  peer.join();
  EXPECT_EQ(echoed, data);
  // The same the other way round: 20000 bytes are more than the terminal holds, so they are sent
  // from a thread while this one reads.
  std::thread sender([&] { Pty.Send(data); });
  std::string got;
  for (size_t i = 0; i < data.size(); ++i) got += static_cast<char>(PortGetc(kPort));
  sender.join();
  EXPECT_EQ(got, data);
}

TEST_F(FossilPty, PeekThenGet) {
  EXPECT_EQ(PortPeek(kPort), PortNothing);
  // 0xC8 has its top bit set: it must come back as 200, not sign-extended to -56, where it could
  // be taken for an error code.
  Pty.Send("\xC8z");
  EXPECT_EQ(PeekSoon(kPort), 0xC8);
  // A second peek gives the same byte, so peeking does not consume it.
  EXPECT_EQ(PortPeek(kPort), 0xC8);
  EXPECT_EQ(PortGetc(kPort), 0xC8);
  EXPECT_EQ(PeekSoon(kPort), 'z');
  EXPECT_EQ(PortGetc(kPort), 'z');
  // Gives the driver time to be due for another look at the device, so that PortNothing is a fresh
  // answer.
  SleepMs(2);
  EXPECT_EQ(PortPeek(kPort), PortNothing);
}

TEST_F(FossilPty, PurgeInputDropsReadAheadAndWaitingBytes) {
  Pty.Send("abc");
  ASSERT_EQ(PeekSoon(kPort), 'a');  // now in the driver's read-ahead
  Pty.Send("def");
  SleepMs(20);                       // and these in the terminal's buffer
  PortPurge(kPort, PurgeRx);
  SleepMs(2);
  EXPECT_EQ(PortPeek(kPort), PortNothing);
  Pty.Send("z");
  // Had the purge missed either place, this would be one of the old letters instead of z.
  EXPECT_EQ(PortGetc(kPort), 'z');
}

TEST_F(FossilPty, XoffHoldsOutputUntilXon) {
  PortFlow(kPort, FlowXonTx);
  Pty.Send("\x13");
  // The terminal must have acted on the XOFF before the first byte is put, or some would slip out.
  SleepMs(50);
  for (char c : std::string("held back")) PortPutc(kPort, c);
  EXPECT_EQ(Pty.Receive(1, 100), "");
  Pty.Send("\x11");
  SleepMs(50);
  EXPECT_EQ(Pty.Receive(9), "held back");
  // The flow bytes are the terminal's; none reaches the program.
  SleepMs(2);
  EXPECT_EQ(PortPeek(kPort), PortNothing);
}

TEST_F(FossilPty, PurgeOutputDropsHeldBytes) {
  PortFlow(kPort, FlowXonTx);
  Pty.Send("\x13");
  SleepMs(50);
  for (char c : std::string("dropped")) PortPutc(kPort, c);
  // The purge has to come while the output is still held; after the XON the bytes would already be
  // on their way.
  PortPurge(kPort, PurgeTx);
  Pty.Send("\x11");
  SleepMs(50);
  PortPutc(kPort, 'k');
  // The k is a marker: if a held byte had survived, the first one received would be the d of
  // "dropped".
  EXPECT_EQ(Pty.Receive(1), "k");
}

TEST_F(FossilPty, WithoutXonXoffTheFlowBytesAreData) {
  PortFlow(kPort, FlowRtsCts);
  Pty.Send("\x13\x11");
  EXPECT_EQ(PortGetc(kPort), 0x13);
  EXPECT_EQ(PortGetc(kPort), 0x11);
}

// XOFF holds the output while the program goes on sending: once the driver's
// buffer is full PortPutc waits, and after XON every byte arrives once.
TEST_F(FossilPty, PutcWaitsWhileHeld) {
  PortFlow(kPort, FlowXonTx);
  Pty.Send("\x13");
  SleepMs(50);
  std::string data;
  // 3000 bytes are far more than the driver's 256-byte transmit buffer, so the loop of puts cannot
  // finish while the output is held. Letters alone keep flow bytes out of the data.
  for (int i = 0; i < 3000; ++i) data += static_cast<char>('a' + i % 26);
  // Atomic because two threads touch them; got needs no lock, since it is read after the join.
  std::atomic<bool> sent{false}, done{false}, sentBeforeXon{false};
  std::string got;
  std::thread peer([&] {
    // Time enough for the puts to fill the buffer and stall. If PortPutc did not wait, sent would
    // be true by the sample on the next line.
    SleepMs(100);
    sentBeforeXon = sent.load();
    Pty.Send("\x11");
    got = Pty.Receive(data.size(), 1000, false);
    done = true;
  });
  for (char c : data) PortPutc(kPort, c);
  sent = true;
  FlushUntil(done);
  peer.join();
  EXPECT_FALSE(sentBeforeXon);
  EXPECT_EQ(got, data);
}

struct LineCase {
  int32_t Rate;
  char Parity;
  int16_t Data;
  int16_t Stop;
  // What termios must hold, which need not match Rate: 115200 is expected to end as B38400.
  speed_t Speed;
};

// Googletest wants unique names of letters, digits and underscores. The parity letter is folded to
// upper case and a lower-case one marked at the end: {115200, 'n', 8, 1} becomes 115200_N81_lower.
std::string LineName(const LineCase& c) {
  return std::to_string(c.Rate) + "_" + (c.Parity == 'N' || c.Parity == 'n' ? "N" : c.Parity == 'E' || c.Parity == 'e' ? "E" : "O") +
         std::to_string(c.Data) + std::to_string(c.Stop) + (std::islower(static_cast<unsigned char>(c.Parity)) ? "_lower" : "");
}
// Googletest finds this by the argument's type and prints the name in failure messages in place of
// the raw bytes of the struct.
void PrintTo(const LineCase& c, std::ostream* os) { *os << LineName(c); }

// FossilPty is already a testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class LineSettings : public FossilPty, public testing::WithParamInterface<LineCase> {};

TEST_P(LineSettings, LandInTermios) {
  const LineCase& c = GetParam();
  PortSetParams(kPort, c.Rate, c.Parity, c.Data, c.Stop);
  const termios t = Pty.Settings();
  EXPECT_EQ(cfgetospeed(&t), c.Speed);
  EXPECT_EQ(cfgetispeed(&t), c.Speed);
  // A pseudo-terminal keeps 8 data bits without parity whatever it is told
  // (LineByteToTermios covers those); speed and stop bits land.
  EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.Stop == 2);
  // CLOCAL ignores the carrier line and CREAD turns the receiver on.
  EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), tcflag_t{CLOCAL | CREAD});
  // Left on, ICANON would hold input back until a line end, ECHO would send the modem's bytes back
  // to it, and ISIG would turn bytes such as 0x03 into signals.
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  // The flow setting of the open (CTS/RTS) stays.
  EXPECT_NE(t.c_cflag & CRTSCTS, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, LineSettings,
    testing::Values(LineCase{19200, 'N', 8, 1, B19200}, LineCase{38400, 'N', 8, 1, B38400},
                    LineCase{115200, 'n', 8, 1, B38400}, LineCase{300, 'E', 7, 2, B300},
                    LineCase{600, 'o', 6, 1, B600}, LineCase{1200, 'N', 5, 2, B1200},
                    LineCase{2400, 'e', 8, 1, B2400}, LineCase{4800, 'O', 7, 1, B4800},
                    LineCase{9600, 'N', 8, 2, B9600}),
    [](const auto& info) { return LineName(info.param); });

// Line packs the whole setting: speed in the top three bits, parity in the next two, then one bit
// for two stop bits and two bits for the data size. 0x5E is 010 11 1 10: 300 bit/s, even parity,
// two stop bits, 7 data bits. Parity bits 00 and 10 both mean none, as 0x03 and 0x93 show.
struct ByteCase {
  uint8_t Line;
  speed_t Speed;
  tcflag_t Size;
  tcflag_t ParityBits;
  bool TwoStop;
};

std::string ByteName(const ByteCase& c) {
  char name[16];
  std::snprintf(name, sizeof name, "Byte%02X", c.Line);
  return name;
}
void PrintTo(const ByteCase& c, std::ostream* os) { *os << ByteName(c); }

class LineByteToTermios : public testing::TestWithParam<ByteCase> {};

TEST_P(LineByteToTermios, SetsSpeedAndFrame) {
  const ByteCase& c = GetParam();
  termios t{};
  // The flags start out set to what most rows do not want, so SerialApplyLine has to clear bits as
  // well as set them; code that merely added its own would leave parity, stop bits or ICANON
  // behind.
  t.c_lflag = ICANON | ECHO | ISIG;
  t.c_cflag = PARENB | PARODD | CSTOPB | CS5;
  // Works on a bare termios, with no device in between to alter the result. 0xF9 has bits 0 and 3
  // set, which stand for IXON and IXOFF.
  SerialApplyLine(&t, c.Line, 0xF9);
  EXPECT_EQ(cfgetospeed(&t), c.Speed);
  EXPECT_EQ(cfgetispeed(&t), c.Speed);
  EXPECT_EQ(t.c_cflag & CSIZE, c.Size);
  EXPECT_EQ(t.c_cflag & (PARENB | PARODD), c.ParityBits);
  EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.TwoStop);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF), tcflag_t{IXON | IXOFF});
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, LineByteToTermios,
    testing::Values(ByteCase{0x03, B19200, CS8, 0, false}, ByteCase{0x23, B38400, CS8, 0, false},
                    ByteCase{0x5E, B300, CS7, PARENB, true}, ByteCase{0x69, B600, CS6, PARENB | PARODD, false},
                    ByteCase{0x84, B1200, CS5, 0, true}, ByteCase{0x93, B1200, CS8, 0, false},
                    ByteCase{0xBB, B2400, CS8, PARENB, false}, ByteCase{0xCA, B4800, CS7, PARENB | PARODD, false},
                    ByteCase{0xE7, B9600, CS8, 0, true}),
    [](const auto& info) { return ByteName(info.param); });

// Bit 0 of the mask goes with IXON, bit 1 with CRTSCTS and bit 3 with IXOFF, so 0xFB turns on all
// three. The high half is F in each row.
struct FlowCase {
  int16_t Mask;
  bool Ixon;
  bool Crtscts;
  bool Ixoff;
};

std::string FlowName(const FlowCase& c) {
  char name[16];
  std::snprintf(name, sizeof name, "Mask%02X", c.Mask);
  return name;
}
void PrintTo(const FlowCase& c, std::ostream* os) { *os << FlowName(c); }

class FlowSettings : public FossilPty, public testing::WithParamInterface<FlowCase> {};

TEST_P(FlowSettings, LandInTermios) {
  const FlowCase& c = GetParam();
  // The open has left CRTSCTS on, so the rows without bit 1 also show that a mask replaces the old
  // setting and is not added to it.
  PortFlow(kPort, c.Mask);
  termios t = Pty.Settings();
  EXPECT_EQ((t.c_iflag & IXON) != 0, c.Ixon);
  EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, c.Crtscts);
  EXPECT_EQ((t.c_iflag & IXOFF) != 0, c.Ixoff);
  // A new line setting keeps the flow control.
  PortSetParams(kPort, 38400, 'N', 8, 1);
  t = Pty.Settings();
  EXPECT_EQ((t.c_iflag & IXON) != 0, c.Ixon);
  EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, c.Crtscts);
  EXPECT_EQ((t.c_iflag & IXOFF) != 0, c.Ixoff);
}

INSTANTIATE_TEST_SUITE_P(Masks, FlowSettings,
                         testing::Values(FlowCase{0xF0, false, false, false}, FlowCase{0xF1, true, false, false},
                                         FlowCase{0xF2, false, true, false}, FlowCase{0xF8, false, false, true},
                                         FlowCase{0xF9, true, false, true}, FlowCase{0xFB, true, true, true}),
                         [](const auto& info) { return FlowName(info.param); });

TEST(FossilOpen, CloseGivesTheDeviceItsSettingsBack) {
  PtyPair pty(kPort);
  termios before = pty.Settings();
  // Settings the open is bound to change, line mode and 1200 against raw and 38400, so that giving
  // them back can be seen.
  before.c_lflag |= ICANON | ECHO;
  cfsetospeed(&before, B1200);
  cfsetispeed(&before, B1200);
  tcsetattr(pty.Slave, TCSANOW, &before);
  // Read back because a pseudo-terminal may not keep every bit it is given; the comparison is with
  // what it kept.
  before = pty.Settings();
  ASSERT_EQ(PortOpen(kPort, 38400, 'N', 8, 1), kPort);
  // Proves that the open did change the device; otherwise the comparisons after the close would
  // hold without any restoring.
  EXPECT_EQ(pty.Settings().c_lflag & ICANON, 0u);
  PortClose(kPort);
  const termios after = pty.Settings();
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(cfgetospeed(&after), B1200);
}

struct OpenFailCase {
  std::string Name;
  std::string Device;  // empty: a device held open by the driver already
  // The end of the expected line, without its newline; the test builds the part before it.
  std::string Message;
};

void PrintTo(const OpenFailCase& c, std::ostream* os) { *os << c.Name; }

class FossilOpenFails : public testing::TestWithParam<OpenFailCase> {};

TEST_P(FossilOpenFails, NamesTheDeviceAndAnswersAsNoDriver) {
  const OpenFailCase& c = GetParam();
  PtyPair held(4);
  std::string device = c.Device.empty() ? held.Name : c.Device;
  if (c.Device.empty()) {
    // Port 4 holds the device and port 5 is then pointed at the same one, so the second open meets
    // a device in use.
    ASSERT_EQ(PortOpen(4, 19200, 'N', 8, 1), 4);
  }
  setenv("FOSSIL_PORT5", device.c_str(), 1);
  testing::internal::CaptureStderr();
  // PortInit is given the 1 before the 8, while PortOpen takes the data bits first and the stop
  // bits last.
  EXPECT_EQ(PortInit(5, 19200, 'N', 1, 8), PortErrNoDriver);
  const std::string err = testing::internal::GetCapturedStderr();
  // Compares the whole of stderr, so a change of wording in the driver, or a second line printed,
  // fails here.
  EXPECT_EQ(err, "fossil_pty_test: cannot open serial port " + device +
                     " for FOSSIL port 5 (set FOSSIL_PORT5 to the modem's device): " + c.Message + "\n");
  if (c.Device.empty()) {
    EXPECT_EQ(FossilOpenError(5), EBUSY);
  }
  // The environment belongs to the process, so a value left behind would reach later tests that
  // use port 5.
  unsetenv("FOSSIL_PORT5");
  if (c.Device.empty()) PortClose(4);
}

INSTANTIATE_TEST_SUITE_P(
    Devices, FossilOpenFails,
    testing::Values(OpenFailCase{"Missing", "/nonexistent/tty",
                                 "No such file or directory (is the modem plugged in? (ls /dev/ttyACM* /dev/ttyUSB*))"},
                    OpenFailCase{"NotATerminal", "/dev/null", "Inappropriate ioctl for device"},
                    OpenFailCase{"InUse", "", "in use: held by another program (ModemManager? a terminal program?)"}),
    [](const auto& info) { return info.param.Name; });

// A device the program names itself takes the place of FOSSIL_PORT<n>, and a
// failure names that device alone (no variable to set).
TEST(FossilOpen, ChosenDeviceTakesThePlaceOfTheVariable) {
  PtyPair pty(0);
  // The variable names a device that cannot be opened, so the success below must come from the
  // chosen one.
  setenv("FOSSIL_PORT5", "/nonexistent/from-the-environment", 1);
  ASSERT_TRUE(FossilSetDevice(5, pty.Name.c_str()));
  EXPECT_EQ(PortInit(5, 19200, 'N', 1, 8), 5);
  PortDeinit(5);
  ASSERT_TRUE(FossilSetDevice(5, "/nonexistent/chosen"));
  testing::internal::CaptureStderr();
  EXPECT_EQ(PortInit(5, 19200, 'N', 1, 8), PortErrNoDriver);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "fossil_pty_test: cannot open serial port /nonexistent/chosen: No such file or directory (is the modem "
            "plugged in? (ls /dev/ttyACM* /dev/ttyUSB*))\n");
  EXPECT_FALSE(FossilSetDevice(5, std::string(300, 'x').c_str()));
  // Drops the choice, so that port 5 goes by its variable again in other tests.
  ASSERT_TRUE(FossilSetDevice(5, nullptr));
  unsetenv("FOSSIL_PORT5");
}

TEST(FossilOpen, PermissionDeniedNamesTheGroup) {
  if (geteuid() == 0) GTEST_SKIP() << "root opens any device";
  const std::string device = ScratchPath("fossil_noperm");
  std::ofstream(device).put('x');
  // The temporary stream above has already closed the file. With mode 0 the open itself is
  // refused, before it could matter that this is no terminal.
  chmod(device.c_str(), 0);
  setenv("FOSSIL_PORT5", device.c_str(), 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(PortInit(5, 19200, 'N', 1, 8), PortErrNoDriver);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Permission denied (add yourself to the dialout group"), std::string::npos) << err;
  unsetenv("FOSSIL_PORT5");
  std::remove(device.c_str());
}

TEST(FossilOpen, DefaultDeviceIsTtyS) {
  unsetenv("FOSSIL_PORT9");
  testing::internal::CaptureStderr();
  const uint16_t ax = [] {
    // Calls the driver directly: function 04h in AH opens port 9, given in the last field. 0x1954
    // in AX is the FOSSIL answer for success.
    FossilRegs r{0x0400, 0, 9};
    FossilInt14(&r);
    return r.AX;
  }();
  const std::string err = testing::internal::GetCapturedStderr();
  // With a real device there is no message to check, so function 05h closes the port again before
  // the test is skipped.
  if (ax == 0x1954) {
    FossilRegs r{0x0500, 0, 9};
    FossilInt14(&r);
    GTEST_SKIP() << "this machine has a /dev/ttyS9";
  }
  EXPECT_NE(err.find("/dev/ttyS9 for FOSSIL port 9 (set FOSSIL_PORT9 "), std::string::npos) << err;
}

// A timer signal keeps interrupting the driver's waits; every byte still
// comes exactly once, in order.
std::atomic<int> Ticks{0};
// The handler has to exist, since SIGALRM left to its default would end the process. It just
// counts, which an atomic allows inside a signal handler.
void OnTick(int) { ++Ticks; }

class FossilInterrupted : public FossilPty {
 protected:
  struct sigaction Old{};
  void SetUp() override {
    FossilPty::SetUp();
    struct sigaction sa{};
    sa.sa_handler = OnTick;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no restart: the driver sees EINTR
    sigaction(SIGALRM, &sa, &Old);
    Ticks = 0;
    // The fields are seconds and microseconds: the first tick after 500 µs and one every 500 µs
    // from then on, about 2000 a second.
    itimerval every{{0, 500}, {0, 500}};
    setitimer(ITIMER_REAL, &every, nullptr);
  }
  void TearDown() override {
    // A zero timer is a stopped one. It must stop before the old action returns, or a late tick
    // could kill the process; the port is closed last, free of interruptions.
    itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &Old, nullptr);
    FossilPty::TearDown();
  }
  // A helper thread that never takes the timer signal.
  template <class Fn>
  std::thread Peer(Fn fn) {
    // The timer signal goes to any thread of the process that does not block it. Blocking it here
    // leaves it to the test's thread, where the driver waits. The callers' lambdas hold references
    // to locals, so the thread must be joined before the test returns.
    return std::thread([fn] {
      sigset_t set;
      sigemptyset(&set);
      sigaddset(&set, SIGALRM);
      pthread_sigmask(SIG_BLOCK, &set, nullptr);
      fn();
    });
  }
};

TEST_F(FossilInterrupted, ReceiveLosesAndDoublesNothing) {
  std::string data;
  for (int i = 0; i < 300; ++i) data += static_cast<char>(i);
  std::thread peer = Peer([&] {
    // Ten bytes at a time with 2 ms between, about four ticks, so the reader keeps running dry and
    // is interrupted while it waits.
    for (size_t i = 0; i < data.size(); i += 10) {
      SleepMs(2);
      Pty.Send(data.substr(i, 10));
    }
  });
  std::string got;
  for (size_t i = 0; i < data.size(); ++i) got += static_cast<char>(PortGetc(kPort));
  peer.join();
  EXPECT_EQ(got, data);
  // Without a tick the test would have shown nothing about interrupted waits.
  EXPECT_GT(Ticks, 0);
}

TEST_F(FossilInterrupted, HeldTransmitLosesAndDoublesNothing) {
  PortFlow(kPort, FlowXonTx);
  Pty.Send("\x13");
  SleepMs(20);
  std::string data;
  // 251 does not divide the buffer's 256: the byte 256 places on is 5 higher, until it wraps, so a
  // repeated or dropped bufferful shows.
  for (int i = 0; i < 2000; ++i) data += static_cast<char>(i % 251);
  std::string got;
  std::atomic<bool> done{false};
  std::thread peer = Peer([&] {
    SleepMs(50);
    Pty.Send("\x11");
    got = Pty.Receive(data.size(), 1000, false);
    done = true;
  });
  for (char c : data) PortPutc(kPort, static_cast<int8_t>(c));
  // Taken before the flush, whose ticks must not count for the check below.
  const int ticksWhileSending = Ticks;
  FlushUntil(done);
  peer.join();
  EXPECT_EQ(got, data);
  EXPECT_GT(ticksWhileSending, 0);
}

}  // namespace
