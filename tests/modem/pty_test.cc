// The modem library through the real serial driver on a pseudo-terminal pair:
// a thread on the master side plays the modem from a script, reads what the
// library sends and answers it.
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "modem/command.h"
#include "modem/port.h"
#include "modem/state.h"
#include "modem/voice.h"
#include "modem_fixture.h"
#include "support/modem_peer.h"

using namespace std::string_literals;
namespace fs = std::filesystem;

namespace {

constexpr int16_t Port = 3;

const std::string& Header = RecordingHeader;

// One Context goes to all three functions of a case. Peer refers to the object in the test body,
// so what Script sets is what the modem side uses and what Check reads afterwards.
struct Context {
  ModemPeer& Peer;
  std::string Dir;
};

struct PtyCase {
  const char* Name;
  std::function<void(Context&)> Script;   // sets the peer up before the call
  std::function<int32_t(Context&)> Op;
  int32_t Result;
  // In the order verbose, echo, results: ATE0 clears the middle one, {1, 0, 1}, and ATQ1 the last,
  // {1, 1, 0}.
  Flags After;
  // Checks on the record afterwards: what the peer received, files.
  std::function<void(Context&)> Check;
};

void PrintTo(const PtyCase& c, std::ostream* os) { *os << c.Name; }

const std::string Greeting = Pattern(3000);
// The two command lines that ModemInit(Port, 2) sends. Cases that initialise first expect their
// own commands right behind them.
const std::string InitLine = "AT&FB0E1L4M1Q0V1\rAT&H3\r";

// Replies are used up one per command line. In EchoOffThenVerboseAnswer the first two answer the
// lines of ModemInit, the third ATE0 and the fourth ATI, whose CONNECT 38400 comes back as 18.
const PtyCase PtyCases[] = {
    {"InitAndReset", [](Context&) {},
     [](Context&) { return int32_t{ModemInit(Port, 2) + ModemReset(Port)}; }, 1, {1, 1, 1},
     [](Context& c) { EXPECT_EQ(c.Peer.Received, InitLine + "ATZ\r"); }},
    {"EchoOffThenVerboseAnswer", [](Context& c) { c.Peer.Replies = {"\r\nOK\r\n", "\r\nOK\r\n", "\r\nOK\r\n",
                                                                  "\r\nCONNECT 38400\r\n"}; },
     [](Context&) {
       ModemInit(Port, 2);
       ModemCommand(Port, "ATE0", 1);
       return int32_t{ModemCommand(Port, "ATI", 1)};
     },
     18, {1, 0, 1},
     [](Context& c) {
       EXPECT_EQ(c.Peer.Received, InitLine + "ATE0\rATI\r");
       EXPECT_FALSE(c.Peer.Echo);
     }},
    {"NumericAnswerBeforeInit", [](Context& c) { c.Peer.Echo = false; c.Peer.Replies = {"\r\n12\r\n"}; },
     [](Context&) { return int32_t{ModemCommand(Port, "AT&FE0V0", 1)}; }, 12, {0, 0, 1},
     [](Context& c) { EXPECT_EQ(c.Peer.Received, "AT&FE0V0\r"); }},
    {"QuietModemIsNotWaitedFor", [](Context&) {},
     [](Context&) {
       ModemInit(Port, 2);
       ModemCommand(Port, "ATQ1", 1);
       return int32_t{ModemCommand(Port, "ATI", 1)};
     },
     0, {1, 1, 0}, [](Context& c) { EXPECT_EQ(c.Peer.Received, InitLine + "ATQ1\rATI\r"); }},
    {"SendRawDleEtxAfterPlayMode", [](Context& c) { c.Peer.TxEndAnswer = "\r\nNO CARRIER\r\n"; },
     [](Context&) {
       ModemInit(Port, 2);
       ModemPlayMode(Port, 2, 1);
       // The two bytes go out as they are, with no CR added, which is why the expected text below
       // ends in \x03. The NO CARRIER that answers them is result 3.
       return int32_t{ModemSendRaw(Port, "\x10\x03", 1)};
     },
     3, {1, 1, 1},
     [](Context& c) {
       EXPECT_EQ(c.Peer.Received, InitLine + "AT&F+FCLASS=8\rAT+VSM=2\rAT+VLS=2\rAT+VTX\r\x10\x03");
     }},
    {"PlayWholeFile", [](Context&) {},
     [](Context& c) {
       ModemInit(Port, 2);
       std::ofstream(c.Dir + "/greet.dat", std::ios::binary) << Header + Greeting;
       return int32_t{VoicePlay(Port, (c.Dir + "/greet.dat").c_str(), 2, 1)};
     },
     0, {1, 1, 1},
     [](Context& c) {
       EXPECT_EQ(c.Peer.VoiceData, Greeting);
       // Voice data is on the line with each DLE doubled, while VoiceData above holds it
       // undoubled. The literal below is split after \x03 because A is a hex digit and would
       // otherwise become part of the escape.
       EXPECT_EQ(c.Peer.Received, InitLine + "AT&F+FCLASS=8\rAT+VSM=2\rAT+VLS=2\rAT+VTX\r" + Shield(Greeting) +
                                      "\x10\x03" "AT+VLS=0\rAT&F+FCLASS=0\r");
     }},
    {"PlayStopsAtKey", [](Context& c) { c.Peer.TxEvents = {{1, "\x10" "5"}}; },
     [](Context& c) {
       ModemInit(Port, 2);
       ModemPlayMode(Port, 2, 1);
       std::ofstream(c.Dir + "/long.dat", std::ios::binary) << Header + Pattern(200000);
       char key = '-';
       const int32_t total = VoicePlayDtmf(Port, (c.Dir + "/long.dat").c_str(), 1, &key);
       EXPECT_EQ(key, '5');
       // The chunk in which the key arrives is counted whole, so a playback cut short returns a
       // multiple of 256. Playing to the end would return 200000, which is 781 chunks and 64
       // bytes, and fail both the upper bound and the remainder.
       return int32_t{total > 0 && total < 200000 && total % 256 == 0};
     },
     1, {1, 1, 1},
     [](Context& c) {
       EXPECT_LT(c.Peer.VoiceData.size(), 200000u);
       // Works because a shorter Pattern is the beginning of a longer one; the recording cases
       // that join two pieces rely on this too.
       EXPECT_EQ(c.Peer.VoiceData, Pattern(c.Peer.VoiceData.size()));
     }},
    {"RecordUntilStop", [](Context& c) { c.Peer.Recording = Shield(Pattern(5000)) + "\x10q"; },
     [](Context& c) {
       ModemInit(Port, 2);
       return int32_t{VoiceRecord(Port, (c.Dir + "/test.dat").c_str(), 2, 1)};
     },
     0, {1, 1, 1},
     [](Context& c) {
       EXPECT_EQ(Read(c.Dir + "/test.dat"), Header + Pattern(5000));
       EXPECT_EQ(c.Peer.Lines.back(), "AT&F+FCLASS=0");
       // The bare AT is the library stopping the reception after the DLE q event; only then does
       // it close the line with AT+VLS=0.
       EXPECT_NE(c.Peer.Received.find("AT+VRX\rAT\rAT+VLS=0\r"), std::string::npos);
     }},
    // A modem with its own ways: RING and caller ID before the CONNECT, a
    // key in the middle of the message, and its own end answered with OK.
    {"RecordFromAQuirkyModem",
     [](Context& c) {
       // The first two replies serve ModemInit, the next three the class, format and line
       // commands, and the sixth the beep, so the RING is already waiting when AT+VRX goes out.
       // The last one puts the caller ID lines in front of the CONNECT that the library has to
       // find.
       c.Peer.Replies = {"\r\nOK\r\n", "\r\nOK\r\n", "\r\nOK\r\n", "\r\nOK\r\n", "\r\nOK\r\n", "\r\nOK\r\n\r\nRING\r\n",
                         "\r\nDATE = 1222\r\nTIME=0915\r\nNMBR = 5551234\r\n\r\nCONNECT\r\n"};
       c.Peer.Recording = Shield(Pattern(3000)) + "\x10" "5" + Shield(Pattern(6000).substr(3000)) +
                          "\x10\x03\r\nOK\r\n";
       c.Peer.RecordingEnds = true;
     },
     [](Context& c) {
       ModemInit(Port, 2);
       return int32_t{VoiceRecord(Port, (c.Dir + "/test.dat").c_str(), 2, 1)};
     },
     0, {1, 1, 1},
     [](Context& c) {
       EXPECT_EQ(Read(c.Dir + "/test.dat"), Header + Pattern(6000));
       // No bare AT here, unlike in RecordUntilStop: this modem has already ended the reception
       // itself.
       EXPECT_NE(c.Peer.Received.find("AT+VRX\rAT+VLS=0\r"), std::string::npos);
     }},
    {"BreakBeforeReception", [](Context& c) { c.Peer.Recording = Shield(Pattern(700)); },
     [](Context&) {
       ModemInit(Port, 2);
       ModemRecordMode(Port, 2, 1);
       ModemCommand(Port, "AT+VRX", 1);
       ModemState.BreakFlag = 1;
       // What had arrived by the break is kept, over as many chunks as it
       // takes; then the reception ends.
       std::string got;
       for (;;) {
         uint8_t buf[256];
         const int16_t r = VoiceReceive(Port, buf, sizeof buf);
         if (r > 0) got.append(reinterpret_cast<char*>(buf), static_cast<size_t>(r));
         // A full chunk means that more may be waiting; a shorter or negative result means that
         // the reception is over. With all 700 bytes there, the chunks are 256, 256 and 188. The
         // cast keeps the comparison signed: against a plain sizeof, -1 would turn into a huge
         // number and the loop would go on.
         if (r < static_cast<int16_t>(sizeof buf)) break;
       }
       EXPECT_EQ(ModemState.BreakFlag, 0);
       // How much had arrived by the break depends on the timing of the two threads, so only the
       // content is checked, not the length.
       EXPECT_EQ(got, Pattern(700).substr(0, got.size()));
       return int32_t{0};
     },
     0, {1, 1, 1}, [](Context& c) { EXPECT_EQ(c.Peer.State, ModemPeer::Mode::Command); }},
};

class PtyFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/pty_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    Dir = tmpl;
    // ModemState is global, so flags learned in one test would carry over to the next.
    // NumericAnswerBeforeInit needs them to start at zero.
    ModemState.Verbose = ModemState.EchoOn = ModemState.ResultsOn = 0;
    PortDriver = FossilInt14;
  }
  void TearDown() override {
    fs::remove_all(Dir);
    ModemState.Verbose = ModemState.EchoOn = ModemState.ResultsOn = 0;
  }
  std::string Dir;
};

class PtyTest : public PtyFixture, public ::testing::WithParamInterface<PtyCase> {};

// The order matters. The script is complete before the peer starts on the pseudo-terminal, the
// terminal exists before the port is opened, and the peer is stopped before Check reads what it
// collected. Since pty is declared after peer, it is also destroyed first when an assertion leaves
// the test early.
TEST_P(PtyTest, AgainstAScriptedModem) {
  const PtyCase& c = GetParam();
  ModemPeer peer;
  Context ctx{peer, Dir};
  c.Script(ctx);
  PtyPeer pty(Port, peer);
  ASSERT_TRUE(pty.Ok());
  ASSERT_EQ(PortOpen(Port, 19200, 'N', 8, 1), Port);
  const int32_t result = c.Op(ctx);
  PortClose(Port);
  pty.Stop();
  EXPECT_EQ(result, c.Result);
  EXPECT_EQ(CurrentFlags(), c.After);
  c.Check(ctx);
}

INSTANTIATE_TEST_SUITE_P(Pty, PtyTest, ::testing::ValuesIn(PtyCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// A wait for a modem byte that does not come must not call the driver again
// and again: it looks, then pauses, the pauses growing to 32 ms, so 300 ms of
// silence cost at most about 20 calls (the wait still ends at its bound).
std::atomic<int> DriverCalls{0};

// Passes each call on unchanged, so the library still works with the real port. The counter is
// atomic because the operation runs in a thread of its own.
void CountingDriver(FossilRegs* regs) {
  ++DriverCalls;
  FossilInt14(regs);
}

struct WaitCase {
  const char* Name;
  std::function<int16_t()> Op;
  std::string Release;  // sent after the pause; lets the operation finish
  int16_t Result;
};

void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.Name; }

const WaitCase WaitCases[] = {
    {"EchoAndResultLine", [] { return ModemCommand(Port, "AT", 1); }, "AT\r\r\nBUSY\r\n", 7},
    {"ReceivedVoiceData",
     [] {
       uint8_t buf[4];
       return VoiceReceive(Port, buf, sizeof buf);
     },
     "abcd", 4},
    {"EndOfReception", [] { return VoiceEnd(Port); }, "\x10\x03\r\nVCON\r\n", ResultVcon},
};

class WaitTest : public PtyFixture, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(WaitTest, PausesBetweenLooks) {
  const WaitCase& c = GetParam();
  ModemPeer peer;
  peer.Echo = false;
  peer.Quiet = true;
  peer.State = ModemPeer::Mode::VoiceTx;  // takes everything in silence
  PtyPeer pty(Port, peer);
  ASSERT_TRUE(pty.Ok());
  ASSERT_EQ(PortOpen(Port, 19200, 'N', 8, 1), Port);
  // With echo and results taken as switched on, ModemCommand has something to wait for; with zeros
  // it would not expect the silent peer to answer.
  ModemState.Verbose = ModemState.EchoOn = ModemState.ResultsOn = 1;
  DriverCalls = 0;
  // Installed after PortOpen, so the calls that open the port are not counted.
  PortDriver = CountingDriver;
  std::atomic<int16_t> result{-999};
  std::thread op([&] { result = c.Op(); });
  // Has to stay shorter than the time limits of the operations, or they would give up before the
  // release bytes are sent.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const int calls = DriverCalls.exchange(0);
  pty.Send(c.Release);
  // The thread must be finished before the driver is put back and the port closed, as it uses
  // both.
  op.join();
  PortDriver = FossilInt14;
  PortClose(Port);
  pty.Stop();
  EXPECT_LE(calls, 20) << "the driver was called again and again while nothing came";
  EXPECT_EQ(result, c.Result);
}

INSTANTIATE_TEST_SUITE_P(Pty, WaitTest, ::testing::ValuesIn(WaitCases),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
