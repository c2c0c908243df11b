// Whole calls through modemsim at the real rate, each a scripted client of
// the kind written for real voice modems: a caller-ID monitor, and an
// answering machine on every modem profile (identify, set up, wait for the
// ring and the caller ID, answer, play a greeting without flow control,
// take a key in voice command state, record the caller until they hang up,
// hang up). Then Debian's chat and picocom in command mode.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "sim_harness.h"

namespace {

using Clock = std::chrono::steady_clock;

long MsSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

const std::string kOk = "\r\nOK\r\n";

// ------------------------------------------------------- caller-ID monitor

struct MonitorCase {
  const char* Name;
  const char* Vcid;
  std::vector<std::string> Expect;  // in this order, after the first RING
};

// Readable names in test listings instead of byte dumps.
void PrintTo(const MonitorCase& c, std::ostream* os) { *os << c.Name; }

class CallerIdMonitor : public testing::TestWithParam<MonitorCase> {};

// AT, +VCID, then it only listens: RING, the caller ID, RING again.
TEST_P(CallerIdMonitor, SeesTheCallBetweenTheRings) {
  const MonitorCase& c = GetParam();
  Sim sim({"--fast", "--ring", "3", "--cid", "5551234,JOHN DOE"});
  EXPECT_EQ(sim.Command("AT"), "AT\r" + kOk);
  EXPECT_EQ(sim.Command(std::string("AT+VCID=") + c.Vcid), std::string("AT+VCID=") + c.Vcid + "\r" + kOk);
  std::string heard = sim.ReadUntil("RING\r\n", 3000);
  ASSERT_EQ(heard, "\r\nRING\r\n");
  heard = sim.ReadUntil("RING\r\n", 3000);
  size_t at = 0;
  for (const std::string& e : c.Expect) {
    size_t found = heard.find(e, at);
    ASSERT_NE(found, std::string::npos) << e << " in " << heard;
    at = found + e.size();
  }
  if (std::string(c.Vcid) == "2") {
    // The message in hex: type 80, its length, the parameters, and a
    // checksum that makes the sum of all its bytes 0 modulo 256.
    std::string hex = heard.substr(2, heard.find("\r\n", 2) - 2);
    ASSERT_EQ(hex.size() % 2, 0u) << hex;
    unsigned sum = 0;
    std::string bytes;
    for (size_t i = 0; i < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    for (unsigned char b : bytes) sum += b;
    EXPECT_EQ(sum % 256, 0u);
    EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0x80u);
    EXPECT_EQ(static_cast<size_t>(static_cast<unsigned char>(bytes[1])), bytes.size() - 3);
    EXPECT_NE(bytes.find("5551234"), std::string::npos);
    EXPECT_NE(bytes.find("JOHN DOE"), std::string::npos);
  }
  EXPECT_EQ(heard.find("NMBR") != std::string::npos, std::string(c.Vcid) == "1") << heard;
  EXPECT_EQ(sim.Close(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Modemsim, CallerIdMonitor,
    testing::Values(MonitorCase{"Formatted", "1",
                                {"\r\nDATE = ", "\r\nTIME = ", "\r\nNMBR = 5551234\r\n", "NAME = JOHN DOE\r\n",
                                 "\r\nRING\r\n"}},
                    MonitorCase{"Unformatted", "2", {"\r\n80", "\r\n\r\nRING\r\n"}},
                    MonitorCase{"None", "0", {"\r\nRING\r\n"}}),
    [](const testing::TestParamInfo<MonitorCase>& info) { return std::string(info.param.Name); });

// -------------------------------------------------------- answering machine

struct MachineCase {
  const char* Profile;
  const char* Identity;              // what ATI0 answers
  std::vector<std::string> SetUp;    // each answered OK
  const char* Answer;                // the command that takes the call
  const char* Answered;              // its result
  bool Pcm;                          // 8-bit PCM at 8000 Hz, else 3-bit codes
  std::string Key;                   // how the modem reports key 5
  std::string EndRx;                 // what the program sends to end a reception
  std::string EndRxAnswer;
  const char* Saved;                 // the greeting as modemsim saved it
  std::string Eq;                    // between a caller ID label and its value
  std::string AfterCid;              // between the caller ID and the next ring
  std::string HungUp;                // what a hang-up during a reception shows as
};

void PrintTo(const MachineCase& c, std::ostream* os) { *os << c.Profile; }

class AnsweringMachine : public testing::TestWithParam<MachineCase> {};

TEST_P(AnsweringMachine, TakesAWholeCall) {
  const MachineCase& c = GetParam();
  std::string speech = TempFile("caller.wav", SpeechWav(3.0, 11025));
  auto start = Clock::now();
  Sim sim({"--profile", c.Profile, "--ring", "4", "--cid", "5551234,JOHN DOE", "--speak", speech, "--caller",
           "press 5 after 4s", "--caller", "hangup after 6s"});
  // Identify and set up.
  EXPECT_EQ(sim.Command("ATI0"), "ATI0\r\r\n" + std::string(c.Identity) + "\r\n" + kOk);
  for (const std::string& cmd : c.SetUp) ASSERT_EQ(sim.Command(cmd), cmd + "\r" + kOk) << cmd;
  // The call: DLE R in the voice class, the caller ID after the first one.
  std::string ring = sim.ReadUntil("NAME" + c.Eq + "JOHN DOE\r\n", 8000);
  EXPECT_EQ(ring.rfind("\x10R", 0), 0u) << ring;
  EXPECT_NE(ring.find("NMBR" + c.Eq + "5551234\r\n"), std::string::npos) << ring;
  EXPECT_EQ(sim.ReadUntil("\x10R", 8000), c.AfterCid + "\x10R");
  EXPECT_EQ(sim.Command(c.Answer), std::string(c.Answer) + "\r\r\n" + c.Answered + "\r\n");
  // The greeting, 2 s, written at once by a program that ignores XOFF.
  std::string greeting;
  for (int i = 0; i < (c.Pcm ? 16000 : 7212); ++i)
    greeting += c.Pcm ? static_cast<char>(static_cast<uint8_t>(128 + 100 * std::sin(i * 0.35)))
                      : static_cast<char>(i % 7 == 3 ? 0x10 : 0x5A);
  ASSERT_EQ(sim.Command("AT+VTX"), "AT+VTX\r\r\nCONNECT\r\n");
  sim.Send(Shield(greeting), 10000);
  sim.Send("\x10\x03");
  auto etx = Clock::now();
  std::string ok = sim.ReadUntil(kOk, 5000);
  EXPECT_LE(MsSince(etx), 3000) << "OK came late after DLE ETX";
  EXPECT_NE(ok.find(kOk), std::string::npos) << ok;
  // Waiting in voice command state, the program gets the caller's key.
  EXPECT_EQ(sim.ReadUntil(c.Key, 4000), c.Key);
  // The caller's message, until they hang up (DLE b, or DLE d on CX sticks).
  sim.Send("AT+VRX\r");
  ASSERT_EQ(sim.ReadUntil("CONNECT\r\n", 2000), "AT+VRX\r\r\nCONNECT\r\n");
  std::string message = sim.ReadUntil(c.HungUp, 6000);
  ASSERT_GE(message.size(), 2u);
  EXPECT_EQ(message.substr(message.size() - 2), c.HungUp);
  EXPECT_GT(Unshield(message).size(), c.Pcm ? 8000u : 3606u) << "less than a second of the caller's voice";
  sim.Send(c.EndRx);
  EXPECT_EQ(sim.ReadQuiet(), c.EndRxAnswer);
  // The caller has gone: NO CARRIER at the next command, then the modem is
  // back on hook and answers as usual.
  EXPECT_EQ(sim.Command("ATH"), "ATH\r\r\nNO CARRIER\r\n");
  EXPECT_EQ(sim.Command("AT"), "AT\r" + kOk);
  EXPECT_EQ(sim.Close(), 0);
  EXPECT_LT(MsSince(start), 30000);
  std::string saved = sim.File(c.Saved);
  if (c.Pcm) {
    ASSERT_EQ(saved.substr(0, 4), "RIFF");
    EXPECT_EQ(saved.substr(20, 4), Le(1, 2) + Le(1, 2));  // PCM, mono
    EXPECT_EQ(saved.substr(24, 4), Le(8000, 4));
    EXPECT_EQ(saved.substr(44), greeting);
  } else {
    EXPECT_EQ(saved.substr(0, 16), std::string("Kovra\x02\0\0\0\0\x02\0\0\0\0\0", 16));
    EXPECT_EQ(saved.substr(16), greeting);
  }
}

const std::string kFramed5 = "\x10/\x10" "5\x10~";

INSTANTIATE_TEST_SUITE_P(
    Modemsim, AnsweringMachine,
    testing::Values(MachineCase{"kovra", "Kovra", {"ATE1V1", "AT+FCLASS=8", "AT+VSM=2", "AT+VCID=1", "ATS0=0"},
                                "ATA", "VCON", false, "\x10" "5", "AT\r", "\x10\x03\r\nVCON\r\n", "tx001.dat", " = ", "", "\x10" "b"},
                    MachineCase{"usr5637", "5601",
                                {"AT&F", "AT+FCLASS=8", "AT+VCID=1", "AT+VSM=128,8000", "AT+VSD=128,0", "AT+IFC=2,2"},
                                "AT+VLS=1", "OK", true, kFramed5, "\x10!", "\x10\x03\r\nOK\r\n", "tx001.wav", "=", "", "\x10" "b"},
                    MachineCase{"cx930xx", "56000", {"ATZ", "AT+FCLASS=8;+VSM=1,8000,0,0;+VCID=1", "AT-STE=1"},
                                "AT+VLS=1", "OK", true, kFramed5, "\x10^", "\x10\x03\r\nOK\r\n", "tx001.wav", " = ", "\r\n", "\x10" "d"}),
    [](const testing::TestParamInfo<MachineCase>& info) { return std::string(info.param.Profile); });

// ------------------------------------------------------------ a day of calls

// One session, three calls, each with its own caller ID and script: one
// answered (a key, then the caller hangs up), one nobody answers (the caller
// gives up after its rings; the program's ATH while it rings changes
// nothing), one the program answers and hangs up. Lines before the first
// call are every call's.
TEST(DayOfCalls, ServesEveryCallInOneSession) {
  Sim sim({"--fast", "--caller", "ring 3",
           "--caller", "call after 0s from 5551234 JOHN DOE", "--caller", "press 5 after 200ms",
           "--caller", "hangup after 500ms",
           "--caller", "call after 300ms from P",
           "--caller", "call after 1s from 5550000"});
  ASSERT_EQ(sim.Command("AT+FCLASS=8"), "AT+FCLASS=8\r" + kOk);
  ASSERT_EQ(sim.Command("AT+VCID=1"), "AT+VCID=1\r" + kOk);

  std::string heard = sim.ReadUntil("NAME = JOHN DOE\r\n", 3000);
  EXPECT_EQ(heard.rfind("\x10R", 0), 0u) << heard;
  EXPECT_NE(heard.find("NMBR = 5551234\r\n"), std::string::npos) << heard;
  ASSERT_EQ(sim.ReadUntil("\x10R", 2000), "\x10R");
  EXPECT_EQ(sim.Command("AT+VLS=1"), "AT+VLS=1\r" + kOk);
  EXPECT_EQ(sim.ReadUntil("\x10" "5", 2000), "\x10" "5");
  EXPECT_EQ(sim.ReadUntil("\x10" "b\x10" "d", 2000), "\x10" "b\x10" "d");
  EXPECT_EQ(sim.Command("ATH"), "ATH\r\r\nNO CARRIER\r\n");

  // The second call: a private number, three rings whatever the program
  // does meanwhile, then the caller gives up.
  heard = sim.ReadUntil("NMBR = P\r\n", 4000);
  EXPECT_NE(heard.find("NMBR = P\r\n"), std::string::npos) << heard;
  EXPECT_EQ(heard.find("NAME"), std::string::npos) << heard;
  sim.Send("ATH\r");
  heard += sim.ReadQuiet(300);
  size_t rings = 0;
  for (size_t at = 0; (at = heard.find("\x10R", at)) != std::string::npos; ++at) ++rings;
  EXPECT_EQ(rings, 3u) << heard;
  EXPECT_NE(heard.find("ATH\r" + kOk), std::string::npos) << heard;
  // The third call comes a second after the second one ended.
  auto gaveUp = Clock::now();
  heard = sim.ReadUntil("NMBR = 5550000\r\n", 5000);
  EXPECT_NE(heard.find("NMBR = 5550000\r\n"), std::string::npos) << heard;
  EXPECT_GE(MsSince(gaveUp), 700);
  EXPECT_EQ(sim.Command("AT+VLS=1"), "AT+VLS=1\r" + kOk);
  EXPECT_EQ(sim.Command("AT+VLS=0"), "AT+VLS=0\r" + kOk);
  // The day is over: no more rings.
  EXPECT_EQ(sim.ReadFor(400), "");
  EXPECT_EQ(sim.Close(), 0);
  EXPECT_NE(sim.Summary().find(", 3 of 3 calls"), std::string::npos) << sim.Summary();
  std::string log = sim.Transcript();
  EXPECT_NE(log.find("nobody answered 3 rings"), std::string::npos) << log;
  EXPECT_NE(log.find("the day's calls are over"), std::string::npos) << log;
}

// A program that resets its modem (ATZ) after the caller hung up, instead
// of ATH: the reset answers OK, puts the modem on hook, and the next call
// comes.
TEST(DayOfCalls, AResetEndsTheCall) {
  Sim sim({"--fast", "--caller", "call after 0s from 111", "--caller", "hangup after 200ms", "--caller",
           "call after 0s from 222"});
  sim.Command("AT+FCLASS=8");
  sim.Command("AT+VCID=1");
  EXPECT_NE(sim.ReadUntil("NMBR = 111\r\n", 3000).find("NMBR = 111"), std::string::npos);
  sim.Send("AT+VLS=1\r");
  EXPECT_TRUE(sim.ReadUntil("\x10" "b\x10" "d", 3000).ends_with("\x10" "b\x10" "d"));
  EXPECT_EQ(sim.Command("ATZ"), "ATZ\r" + kOk);
  sim.Command("AT+FCLASS=8");
  sim.Command("AT+VCID=1");
  EXPECT_NE(sim.ReadUntil("NMBR = 222\r\n", 3000).find("NMBR = 222"), std::string::npos);
  EXPECT_EQ(sim.Close(), 0);
  EXPECT_NE(sim.Summary().find(", 2 of 2 calls"), std::string::npos) << sim.Summary();
}

// A call left when the program closes the line ends with it; the next
// session (the program opened the line again) goes on with the next call.
TEST(DayOfCalls, GoesOnInTheNextSession) {
  Sim sim({"--fast", "--sessions", "2", "--caller", "call after 0s from 111", "--caller", "call after 0s from 222"});
  sim.Command("AT+VCID=1");
  EXPECT_NE(sim.ReadUntil("NMBR = 111\r\n", 3000).find("NMBR = 111"), std::string::npos);
  sim.Reopen();
  sim.Command("AT+VCID=1");
  EXPECT_NE(sim.ReadUntil("NMBR = 222\r\n", 3000).find("NMBR = 222"), std::string::npos);
  EXPECT_EQ(sim.Close(), 0);
  EXPECT_NE(sim.Summary().find("2 sessions"), std::string::npos) << sim.Summary();
  EXPECT_NE(sim.Summary().find(", 2 of 2 calls"), std::string::npos) << sim.Summary();
}

// -------------------------------------------------- Debian's dialer programs

bool Have(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// chat, as a dialer script runs it: expect-send pairs on the line.
TEST(Interop, ChatIdentifiesAndSetsUp) {
  if (!Have("chat")) GTEST_SKIP() << "chat (package ppp) is not installed";
  Sim sim({"--fast", "--profile", "usr5637"}, true, false);
  std::string cmd = "chat -t 3 '' ATI0 5601 'AT&C1&D2' OK 'AT+FCLASS=8' OK 'AT+FCLASS?' 8 <" + sim.Path() + " >" +
                    sim.Path();
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(sim.Close(), 0);
  EXPECT_NE(sim.Summary().find("4 commands (0 ERROR)"), std::string::npos) << sim.Summary();
}

// picocom in command mode: the init string typed, the answers shown.
TEST(Interop, PicocomTalksToTheModem) {
  if (!Have("picocom")) GTEST_SKIP() << "picocom is not installed";
  Sim sim({"--fast"}, true, false);
  std::string out = sim.Dir() + "/picocom.out";
  std::string cmd = "picocom -q -b 115200 -t \"$(printf 'ATI3\\rAT&V\\r')\" -x 1500 " + sim.Path() + " </dev/null >" +
                    out + " 2>&1";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(sim.Close(), 0);
  std::string shown = sim.File("picocom.out");
  EXPECT_NE(shown.find("ATI3\r\r\nKovra Voice Modem 1.1\r\n\r\nOK\r\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find("ACTIVE PROFILE:"), std::string::npos) << shown;
}

}  // namespace
