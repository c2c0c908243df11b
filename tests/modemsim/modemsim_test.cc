// modemsim as a program on the other end of a pseudo-terminal: command
// answers, voice data both ways, flow control, the end-of-reception
// handshake, the scripted caller and the saved transmissions.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "sim_harness.h"

namespace {

const std::string kOk = "\r\nOK\r\n";
const std::string kError = "\r\nERROR\r\n";
const std::string kConnect = "\r\nCONNECT\r\n";
const std::string kDleEtx = "\x10\x03";
const std::string kVcon = "\x10\x03\r\nVCON\r\n";

std::string Header(char compression) {
  std::string h("Kovra\x02", 6);
  h += std::string(4, '\0') + compression + std::string(5, '\0');
  return h;
}

// Writes a file for modemsim to read; the name is made unique per test.
std::string TempFile(const std::string& name, const std::string& bytes) {
  const testing::TestInfo* t = testing::UnitTest::GetInstance()->current_test_info();
  std::string path = testing::TempDir() + "/" + t->name() + "-" + name;
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// ------------------------------------------------------------ command state

struct CommandCase {
  const char* Name;
  std::vector<std::string> Before;  // sent first, answers dropped
  std::string Line;                 // sent with CR
  std::string Answer;               // everything that comes back
  std::vector<std::string> Args = {};  // modemsim's options (the profile)
};

// Readable names in test listings instead of byte dumps.
void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.Name; }

class CommandTable : public testing::TestWithParam<CommandCase> {};

TEST_P(CommandTable, EchoAndResult) {
  const CommandCase& c = GetParam();
  std::vector<std::string> args = {"--fast"};
  args.insert(args.end(), c.Args.begin(), c.Args.end());
  Sim sim(args);
  for (const std::string& before : c.Before) sim.Command(before);
  EXPECT_EQ(sim.Command(c.Line), c.Answer);
  EXPECT_EQ(sim.Close(), 0);
}

const std::string kInit = "AT&FB0E1L4M1Q0V1";
const std::string kLong256 = "AT" + std::string(254, ' ');
const std::string kLong255 = "AT" + std::string(253, ' ');

INSTANTIATE_TEST_SUITE_P(
    Modemsim, CommandTable,
    testing::Values(
        CommandCase{"Plain", {}, "AT", "AT\r" + kOk},
        CommandCase{"LowerCase", {}, "at", "at\r" + kOk},
        CommandCase{"Init", {}, kInit, kInit + "\r" + kOk},
        CommandCase{"Reset", {"ATE0"}, "ATZ", kOk},
        CommandCase{"Numeric", {"ATV0"}, "AT", "AT\r\r\n0\r\n"},
        CommandCase{"NumericError", {"ATV0"}, "ATY", "ATY\r\r\n4\r\n"},
        CommandCase{"NumericConnect", {"AT&F+FCLASS=8V0"}, "AT+VTX", "AT+VTX\r\r\n1\r\n"},
        CommandCase{"EchoOffAnswersItsOwnLine", {}, "ATE0", "ATE0\r" + kOk},
        CommandCase{"EchoOff", {"ATE0"}, "AT", kOk},
        CommandCase{"ResultsOff", {"ATQ1"}, "AT", "AT\r"},
        CommandCase{"FactoryRestores", {"ATE0Q1V0"}, "AT&F", kOk},
        CommandCase{"AfterFactory", {"ATE0Q1V0", "AT&F"}, "AT", "AT\r" + kOk},
        CommandCase{"VoiceClassOnOneLine", {}, "AT&F+FCLASS=8", "AT&F+FCLASS=8\r" + kOk},
        CommandCase{"VoiceOutsideClass8", {}, "AT+VSM=2", "AT+VSM=2\r" + kError},
        CommandCase{"VoiceAfterDataClass", {"AT+FCLASS=8", "AT+FCLASS=0"}, "AT+VLS=2", "AT+VLS=2\r" + kError},
        CommandCase{"Compression", {"AT+FCLASS=8"}, "AT+VSM=1", "AT+VSM=1\r" + kOk},
        CommandCase{"CompressionOutOfRange", {"AT+FCLASS=8"}, "AT+VSM=4", "AT+VSM=4\r" + kError},
        CommandCase{"LineSelect", {"AT+FCLASS=8"}, "AT+VLS=16", "AT+VLS=16\r" + kOk},
        CommandCase{"LineSelectUnknown", {"AT+FCLASS=8"}, "AT+VLS=3", "AT+VLS=3\r" + kError},
        CommandCase{"Beep", {"AT+FCLASS=8"}, "AT+VTS=[933,0,10]", "AT+VTS=[933,0,10]\r" + kOk},
        CommandCase{"DtmfKey", {"AT+FCLASS=8"}, "AT+VTS=#", "AT+VTS=#\r" + kOk},
        CommandCase{"DtmfBadKey", {"AT+FCLASS=8"}, "AT+VTS=x", "AT+VTS=x\r" + kError},
        CommandCase{"BeepTimer", {"AT+FCLASS=8"}, "AT+VBT=2", "AT+VBT=2\r" + kOk},
        CommandCase{"FlowControl", {}, "AT&H4", "AT&H4\r" + kOk},
        CommandCase{"FlowControlUnknown", {}, "AT&H2", "AT&H2\r" + kError},
        CommandCase{"UnknownCommand", {}, "ATY1", "ATY1\r" + kError},
        CommandCase{"Garbage", {}, std::string("\x01\xfez", 3), std::string("\x01\xfez\r", 4) + kError},
        CommandCase{"LineOf255", {}, kLong255, kLong255 + "\r" + kOk},
        CommandCase{"LineOver255", {}, kLong256, kLong256 + "\r" + kError},
        // DLE ETX is not typed text: answered at once, not echoed.
        CommandCase{"DleEtxOutsideTransmission", {}, kDleEtx, kError + "\r"},
        // What programs written for other modems send first.
        CommandCase{"Identify", {}, "ATI0", "ATI0\r\r\nKovra\r\n" + kOk},
        CommandCase{"IdentifyUnanswered", {}, "ATI9", "ATI9\r" + kError, {"--profile", "usr5637"}},
        CommandCase{"Manufacturer", {}, "AT+GMI", "AT+GMI\r\r\nKovra\r\n" + kOk},
        CommandCase{"IdentifyUsr", {}, "ATI0", "ATI0\r\r\n5601\r\n" + kOk, {"--profile", "usr5637"}},
        CommandCase{"IdentifyConexant", {}, "ATI0", "ATI0\r\r\n56000\r\n" + kOk, {"--profile", "cx930xx"}},
        CommandCase{"SetRegister", {}, "ATS0=0", "ATS0=0\r" + kOk},
        CommandCase{"ReadRegister", {"ATS7=45"}, "ATS7?", "ATS7?\r\r\n045\r\n" + kOk},
        CommandCase{"RegisterOutOfRange", {}, "ATS0=256", "ATS0=256\r" + kError},
        CommandCase{"NoSuchRegister", {}, "ATS100=1", "ATS100=1\r" + kError},
        CommandCase{"DataLineSignals", {}, "AT&C1&D2X4", "AT&C1&D2X4\r" + kOk},
        CommandCase{"DataLineSignalOutOfRange", {}, "AT&D4", "AT&D4\r" + kError},
        CommandCase{"FlowAndRate", {}, "AT+IFC=2,2;+IPR=115200", "AT+IFC=2,2;+IPR=115200\r" + kOk},
        CommandCase{"StoredValueShown", {"AT+VGT=140"}, "AT+VGT?", "AT+VGT?\r\r\n+VGT: 140\r\n" + kOk},
        CommandCase{"StoredValueTakesNumbers", {}, "AT+VGT=loud", "AT+VGT=loud\r" + kError},
        CommandCase{"RangeOfAValue", {}, "AT+VSD=?", "AT+VSD=?\r\r\n+VSD: (0-255),(0-255)\r\n" + kOk},
        CommandCase{"ClassQuery", {"AT+FCLASS=8"}, "AT+FCLASS?", "AT+FCLASS?\r\r\n8\r\n" + kOk},
        CommandCase{"ClassRange", {}, "AT+FCLASS=?", "AT+FCLASS=?\r\r\n+FCLASS: 0,8\r\n" + kOk},
        CommandCase{"ModesListed", {"AT+FCLASS=8"}, "AT+VSM=?",
                    "AT+VSM=?\r\r\n1,\"2-BIT ADPCM\",8,0,(9615),(0),(0)\r\n2,\"3-BIT ADPCM\",8,0,(9615),(0),(0)\r\n"
                    "3,\"3-BIT ADPCM\",8,0,(9615),(0),(0)\r\n" + kOk},
        CommandCase{"ModeShown", {"AT+FCLASS=8", "AT+VSM=1"}, "AT+VSM?", "AT+VSM?\r\r\n+VSM: 1,9615,0,0\r\n" + kOk},
        CommandCase{"LinearOnUsr", {"AT+FCLASS=8"}, "AT+VSM=128,8000", "AT+VSM=128,8000\r" + kOk,
                    {"--profile", "usr5637"}},
        CommandCase{"LinearRateUnknown", {"AT+FCLASS=8"}, "AT+VSM=128,9000", "AT+VSM=128,9000\r" + kError,
                    {"--profile", "usr5637"}},
        CommandCase{"CompressedNotOffered", {"AT+FCLASS=8"}, "AT+VSM=129", "AT+VSM=129\r" + kError,
                    {"--profile", "usr5637"}},
        CommandCase{"LinearNotOnKovra", {"AT+FCLASS=8"}, "AT+VSM=128,8000", "AT+VSM=128,8000\r" + kError},
        CommandCase{"UnsignedPcmOnConexant", {"AT+FCLASS=8"}, "AT+VSM=1,8000,0,0;+VSM?",
                    "AT+VSM=1,8000,0,0;+VSM?\r\r\n+VSM: 1,8000,0,0\r\n" + kOk, {"--profile", "cx930xx"}},
        CommandCase{"VendorCommands", {}, "AT-SCID=1;-STE=1;-PV", "AT-SCID=1;-STE=1;-PV\r" + kError,
                    {"--profile", "cx930xx"}},
        CommandCase{"VendorCommandsStored", {}, "AT-SCID=1;-STE=1;-SCID?",
                    "AT-SCID=1;-STE=1;-SCID?\r\r\n-SCID: 1\r\n" + kOk, {"--profile", "cx930xx"}},
        CommandCase{"VendorCommandElsewhere", {}, "AT-STE=1", "AT-STE=1\r" + kError},
        CommandCase{"VoiceSettingsAccepted", {"AT+FCLASS=8"}, "AT+VGR=128;+VIT=0;+VRA=50;+VRN=10;+VNH=1;+VEM=0;+VTD=100;+VIP",
                    "AT+VGR=128;+VIT=0;+VRA=50;+VRN=10;+VNH=1;+VEM=0;+VTD=100;+VIP\r" + kOk},
        CommandCase{"CallerIdShown", {"AT+VCID=2"}, "AT+VCID?", "AT+VCID?\r\r\n+VCID: 2\r\n" + kOk},
        CommandCase{"CallerIdOutOfRange", {}, "AT+VCID=3", "AT+VCID=3\r" + kError},
        CommandCase{"ActionOnlyGetsNoValue", {}, "AT+GMI=1", "AT+GMI=1\r" + kError},
        // The LF after a CR is echoed and otherwise ignored.
        CommandCase{"LineFeedAfterCr", {}, "AT\r\nAT", "AT\r" + kOk + "\nAT\r" + kOk},
        CommandCase{"StoredSettingsComeBackOnReset", {"ATE0", "AT&W", "ATE1"}, "ATZ", "ATZ\r" + kOk},
        CommandCase{"AfterStoredReset", {"ATE0", "AT&W", "ATE1", "ATZ"}, "AT", kOk},
        CommandCase{"SettingsListing", {"ATE0"}, "AT&V",
                    "\r\nACTIVE PROFILE:\r\nE0 Q0 V1 X4 &C1 &D2 &K3 +FCLASS=0 +VCID=0 +IFC=2,2 +IPR=0\r\n"
                    "S00:000 S01:000 S02:043 S03:013 S04:010 S05:008 S06:002 S07:050 S08:002 S09:006 S10:014 "
                    "S11:095 S12:050\r\nSTORED PROFILE:\r\nE1 Q0 V1 X4 &C1 &D2 &K3 +FCLASS=0 +VCID=0 +IFC=2,2 "
                    "+IPR=0\r\nS00:000 S01:000 S02:043 S03:013 S04:010 S05:008 S06:002 S07:050 S08:002 S09:006 "
                    "S10:014 S11:095 S12:050\r\n" + kOk},
        // Answering without a call: NO CARRIER, as nobody is there.
        CommandCase{"AnswerWithoutRing", {}, "ATA", "ATA\r\r\nNO CARRIER\r\n", {"--ring", "2"}}),
    [](const testing::TestParamInfo<CommandCase>& info) { return std::string(info.param.Name); });

TEST(Modemsim, GarbageNeverStopsTheSession) {
  Sim sim({"--fast"});
  std::mt19937 random(5);
  std::string noise;
  for (int i = 0; i < 3000; ++i) noise += static_cast<char>(random());
  sim.Send(noise);
  sim.ReadQuiet();
  // The CR ends the garbage's last line (ERROR), then a command is answered.
  std::string answer = sim.Command("\rAT");
  EXPECT_TRUE(answer.ends_with(kError + "AT\r" + kOk)) << answer;
  EXPECT_EQ(sim.Close(), 0);
  EXPECT_EQ(sim.Summary().rfind("modemsim: 1 session, ", 0), 0u) << sim.Summary();
}

// ------------------------------------------------------------ voice transmit

struct SavedCase {
  const char* Vsm;
  char Compression;
};

void PrintTo(const SavedCase& c, std::ostream* os) { *os << "Vsm" << c.Vsm; }

class SavedTransmission : public testing::TestWithParam<SavedCase> {};

// DLE DLE is one data byte 0x10, DLE ETX ends the data, DLE DLE ETX does
// not; the saved file holds the unshielded data behind a header whose
// compression byte follows +VSM.
TEST_P(SavedTransmission, UnshieldsAndSaves) {
  Sim sim({"--fast"});
  sim.Command("AT&F+FCLASS=8");
  sim.Command(std::string("AT+VSM=") + GetParam().Vsm);
  EXPECT_EQ(sim.Command("AT+VTX"), "AT+VTX\r" + kConnect);
  sim.Send(std::string("\x01\x10\x10\x02\x10\x10\x03\x41", 8));
  EXPECT_EQ(sim.ReadFor(200), "");  // DLE DLE ETX did not end it
  sim.Send(kDleEtx);
  EXPECT_EQ(sim.ReadQuiet(), kOk);
  EXPECT_EQ(sim.File("tx001.dat"), Header(GetParam().Compression) + std::string("\x01\x10\x02\x10\x03\x41", 6));
  EXPECT_EQ(sim.Command("AT"), "AT\r" + kOk);  // back in command state
}

INSTANTIATE_TEST_SUITE_P(Modemsim, SavedTransmission,
                         testing::Values(SavedCase{"1", 1}, SavedCase{"2", 2}, SavedCase{"3", 2}),
                         [](const testing::TestParamInfo<SavedCase>& info) { return std::string("Vsm") + info.param.Vsm; });

TEST(Modemsim, TransmissionsAreNumbered) {
  Sim sim({"--fast"});
  sim.Command("AT&F+FCLASS=8");
  for (std::string data : {"one", "two"}) {
    sim.Command("AT+VTX");
    sim.Send(data + kDleEtx);
    EXPECT_EQ(sim.ReadQuiet(), kOk);
  }
  EXPECT_EQ(sim.File("tx001.dat"), Header(2) + "one");
  EXPECT_EQ(sim.File("tx002.dat"), Header(2) + "two");
}

// At the real rate the modem holds the sender with XOFF while its buffer is
// full and lets it go on with XON; a sender that obeys gets all its data in.
TEST(Modemsim, PacesTheSenderWithXoffXon) {
  Sim sim({});
  sim.Command("AT&F+FCLASS=8");
  sim.Command("AT+VSM=1");
  ASSERT_EQ(sim.Command("AT+VTX"), "AT+VTX\r" + kConnect);
  std::string data(4000, 'U');
  std::string flow;
  size_t sent = 0;
  bool held = false;
  int xoffs = 0;
  for (int round = 0; round < 2000 && sent < data.size(); ++round) {
    for (char c : sim.ReadFor(5)) {
      flow += c;
      if (c == 0x13) {
        held = true;
        ++xoffs;
      }
      if (c == 0x11) held = false;
    }
    if (!held) sent += sim.TryWrite(data.substr(sent, 64));
  }
  ASSERT_EQ(sent, data.size());
  EXPECT_GE(xoffs, 2);
  // Only XOFF and XON came, strictly taking turns.
  for (size_t i = 0; i < flow.size(); ++i) EXPECT_EQ(flow[i], i % 2 ? 0x11 : 0x13) << i;
  sim.Send(kDleEtx);
  std::string end = sim.ReadUntil(kOk);
  EXPECT_NE(end.find(kOk), std::string::npos);
  EXPECT_EQ(sim.File("tx001.dat"), Header(1) + data);
}

// With IXON on its side, the sender's writes are stopped in the kernel.
TEST(Modemsim, XoffStopsAnIxonLine) {
  Sim sim({});
  sim.Command("AT&F+FCLASS=8");
  sim.Command("AT+VTX");
  sim.UseIxon();
  std::string data(3000, 'U');
  size_t sent = 0;
  bool stopped = false;
  for (int round = 0; round < 3000 && sent < data.size(); ++round) {
    size_t n = sim.TryWrite(data.substr(sent, 256));
    if (n == 0) stopped = true;
    sent += n;
    sim.ReadFor(2);
  }
  EXPECT_TRUE(stopped);
  ASSERT_EQ(sent, data.size());
  sim.Send(kDleEtx);
  EXPECT_NE(sim.ReadUntil(kOk).find(kOk), std::string::npos);
}

// A program that sends its next command without DLE ETX first: by default
// the command is voice data, as on a real modem; with --lenient the
// transmission is ended for it and the command answered.
TEST(Modemsim, CommandWithoutDleEtxIsVoiceData) {
  Sim sim({"--fast"});
  sim.Command("AT&F+FCLASS=8");
  sim.Command("AT+VTX");
  sim.Send("voiceAT+VTX\r");
  EXPECT_EQ(sim.ReadFor(1200), "");  // no echo, no result
  sim.Send(kDleEtx);
  EXPECT_EQ(sim.ReadQuiet(), kOk);
  EXPECT_EQ(sim.File("tx001.dat"), Header(2) + "voiceAT+VTX\r");
}

TEST(Modemsim, LenientEndsTheTransmissionBeforeACommand) {
  Sim sim({"--fast", "--lenient"});
  sim.Command("AT&F+FCLASS=8");
  sim.Command("AT+VTX");
  sim.Send("voice");
  sim.Send("A");  // then waits for the echo, as a program with echo on does
  EXPECT_EQ(sim.ReadUntil("A", 3000), "A");
  EXPECT_EQ(sim.Command("T+VTX"), "T+VTX\r" + kConnect);
  sim.Send("more" + kDleEtx);
  EXPECT_EQ(sim.ReadQuiet(), kOk);
  EXPECT_EQ(sim.File("tx001.dat"), Header(2) + "voice");
  EXPECT_EQ(sim.File("tx002.dat"), Header(2) + "more");
}

// ------------------------------------------------------------- voice receive

// The caller's voice comes with 0x10 doubled, then DLE and the stop event;
// "AT" CR is answered with DLE ETX and the VCON line.
TEST(Modemsim, ReceptionShieldsAndStops) {
  std::string voice = TempFile("voice.dat", Header(2) + std::string("\x10\x41\x10\x03", 4));
  Sim withVoice({"--fast", "--speak", voice, "--stop", "s"});
  withVoice.Command("AT&F+FCLASS=8");
  EXPECT_EQ(withVoice.Command("AT+VRX"), "AT+VRX\r" + kConnect + std::string("\x10\x10\x41\x10\x10\x03\x10s", 8));
  withVoice.Send("AT\r");
  EXPECT_EQ(withVoice.ReadQuiet(), kVcon);
  EXPECT_EQ(withVoice.Command("AT"), "AT\r" + kOk);
}

TEST(Modemsim, AtEndsReceptionMidStream) {
  Sim sim({});
  sim.Command("AT&F+FCLASS=8");
  sim.Send("AT+VRX\r");
  std::string head = sim.ReadFor(300);
  ASSERT_EQ(head.rfind("AT+VRX\r" + kConnect, 0), 0u);
  EXPECT_GT(head.size(), 20u);  // the caller's (quiet) voice is flowing
  sim.Send("AT\r");
  std::string rest = sim.ReadUntil("VCON\r\n");
  ASSERT_GE(rest.size(), kVcon.size());
  EXPECT_EQ(rest.substr(rest.size() - kVcon.size()), kVcon);
  // No stop event: the data was cut short by the program.
  std::string data = Unshield(head + rest.substr(0, rest.size() - kVcon.size()));
  EXPECT_EQ(data.find("\x10q"), std::string::npos);
  EXPECT_EQ(sim.ReadFor(300), "");  // nothing follows the handshake
  EXPECT_EQ(sim.Command("AT"), "AT\r" + kOk);
}

TEST(Modemsim, ReceptionObeysXoffXon) {
  Sim sim({});
  sim.Command("AT&F+FCLASS=8");
  sim.Send("AT+VRX\r");
  sim.ReadFor(100);
  sim.Send("\x13");
  sim.ReadQuiet(150);                 // what was already on its way
  EXPECT_EQ(sim.ReadFor(400), "");    // held
  sim.Send("\x11");
  EXPECT_FALSE(sim.ReadFor(200).empty());  // going on
  sim.Send("AT\r");
  std::string rest = sim.ReadUntil("VCON\r\n");
  EXPECT_EQ(rest.substr(rest.size() - kVcon.size()), kVcon);
}

// ----------------------------------------------------------------- caller

TEST(Modemsim, KeyComesInTheRightTransmission) {
  Sim sim({"--fast", "--caller", "press 5 tx 2 after 100b", "--press", "#:2:150b"});
  sim.Command("AT&F+FCLASS=8");
  sim.Command("AT+VTX");
  sim.Send(std::string(300, 'x') + kDleEtx);
  EXPECT_EQ(sim.ReadQuiet(), kOk);  // no key in the first one
  sim.Command("AT+VTX");
  sim.Send(std::string(99, 'x'));
  EXPECT_EQ(sim.ReadFor(200), "");
  sim.Send("x");
  EXPECT_EQ(sim.ReadQuiet(), "\x10" "5");
  sim.Send(std::string(50, 'x'));
  EXPECT_EQ(sim.ReadQuiet(), "\x10#");
  sim.Send(kDleEtx);
  EXPECT_EQ(sim.ReadQuiet(), kOk);
}

TEST(Modemsim, ScriptedEventsAndHangup) {
  std::string script = TempFile("call.txt",
                                "# a caller who sends a fax tone, then hangs up\n"
                                "press c in tx 1 after 500ms\n"
                                "hangup tx 2 after 10b\n");
  Sim call({"--fast", "--script", script});
  call.Command("AT&F+FCLASS=8");
  EXPECT_EQ(call.Command("AT+VTX"), "AT+VTX\r" + kConnect);
  EXPECT_EQ(call.ReadUntil("\x10" "c", 3000), "\x10" "c");
  call.Send(kDleEtx);
  EXPECT_EQ(call.ReadQuiet(), kOk);
  call.Command("AT+VTX");
  call.Send(std::string(10, 'x'));
  EXPECT_EQ(call.ReadQuiet(), "\x10" "b");
  call.Send(kDleEtx);
  call.ReadQuiet();
  // Nobody is left to speak: the reception ends at once with busy.
  EXPECT_EQ(call.Command("AT+VRX"), "AT+VRX\r" + kConnect + "\x10" "b");
  call.Send("AT\r");
  EXPECT_EQ(call.ReadQuiet(), kVcon);
  EXPECT_EQ(call.Close(), 0);
  std::string log = call.Transcript();
  EXPECT_NE(log.find("caller hangs up"), std::string::npos) << log;
}

TEST(Modemsim, ClosingTheLineEndsTheRun) {
  Sim sim({"--fast"});
  sim.Command("AT&F+FCLASS=8");
  sim.Command("AT+VTX");
  sim.Send("partial");
  sim.ReadFor(100);
  EXPECT_EQ(sim.Close(), 0);
  EXPECT_EQ(sim.File("tx001.dat"), Header(2) + "partial");
  EXPECT_NE(sim.Summary().find("1 transmissions (7 bytes)"), std::string::npos) << sim.Summary();
  EXPECT_NE(sim.Transcript().find("closed during transmission 1"), std::string::npos);
}

// ------------------------------------------------------------ command line

struct CliCase {
  const char* Name;
  std::vector<std::string> Args;
  int Status;
  const char* Message;  // part of standard error
};

void PrintTo(const CliCase& c, std::ostream* os) { *os << c.Name; }

class CommandLine : public testing::TestWithParam<CliCase> {};

TEST_P(CommandLine, RefusesBadOptions) {
  std::string err;
  EXPECT_EQ(RunSim(GetParam().Args, err), GetParam().Status);
  EXPECT_NE(err.find(GetParam().Message), std::string::npos) << err;
  // One message, modemsim's own: not getopt's as well.
  EXPECT_EQ(err.find("modemsim:"), err.rfind("modemsim:")) << err;
}

INSTANTIATE_TEST_SUITE_P(
    Modemsim, CommandLine,
    testing::Values(CliCase{"Sessions", {"--sessions", "x"}, 2, "--sessions"},
                    CliCase{"Key", {"--caller", "press Z tx 1 after 1s"}, 2, "press needs one key"},
                    CliCase{"Unit", {"--caller", "press 1 tx 1 after 1h"}, 2, "unknown unit"},
                    CliCase{"Press", {"--press", "1:2"}, 2, "K:N:WHEN"},
                    CliCase{"Speak", {"--speak", "/nonexistent.dat"}, 2, "cannot read /nonexistent.dat"},
                    CliCase{"OutUnderAFile", {"--out", "/etc/passwd/calls"}, 2, "cannot make the folder"},
                    CliCase{"LinkOverFolder", {"--link", "/tmp"}, 1, "not a symbolic link"},
                    CliCase{"Unknown", {"--bogus"}, 2, "unknown option '--bogus'"},
                    CliCase{"UnknownShort", {"-z"}, 2, "unknown option '-z'"},
                    CliCase{"MissingValue", {"--ring"}, 2, "option '--ring' needs a value"},
                    CliCase{"SessionsOverflow", {"--sessions", "99999999999999999999"}, 2, "--sessions"},
                    CliCase{"Profile", {"--profile", "hayes"}, 2, "no modem 'hayes' (kovra, usr5637, cx930xx)"},
                    CliCase{"NoRings", {"--ring", "0"}, 2, "number of rings must be a number from 1"},
                    CliCase{"TooManyRings", {"--ring", "1001"}, 2, "number of rings must be a number from 1"},
                    CliCase{"CallerNumber", {"--cid", "JOHN"}, 2, "the caller's number takes digits"},
                    // Numbers are plain decimals: no exponent, no hex, no nan or inf.
                    CliCase{"PressExponent", {"--press", "1:1:1e30b"}, 2, "unknown unit"},
                    CliCase{"PressNumberTooLarge", {"--press", "1:99999999999:1s"}, 2, "from 1 to 1000000"},
                    CliCase{"PressTooLate", {"--press", "1:1:99999999s"}, 2, "over a day"},
                    CliCase{"PressTooManyBytes", {"--press", "1:1:99999999999b"}, 2, "whole number up to"},
                    CliCase{"Nan", {"--caller", "press 1 tx 1 after nans"}, 2, "bad time or byte count 'nans'"},
                    CliCase{"Inf", {"--caller", "press 1 tx 1 after infs"}, 2, "bad time or byte count 'infs'"},
                    CliCase{"Hex", {"--caller", "press 1 tx 1 after 0x10s"}, 2, "unknown unit in '0x10s'"},
                    CliCase{"AnswerBytes", {"--caller", "press 1 after 100b"}, 2, "not bytes"},
                    // Reading is bounded: an endless file gives an error, not a full memory.
                    CliCase{"EndlessScript", {"--script", "/dev/zero"}, 2, "/dev/zero is over 1024 KB"},
                    CliCase{"EndlessSpeech", {"--speak", "/dev/zero"}, 2, "/dev/zero is over 65536 KB"},
                    CliCase{"ScriptFolder", {"--script", "/tmp"}, 2, "/tmp is a folder"},
                    CliCase{"SpeechNotSound", {"--speak", "/etc/passwd"}, 2, "neither a voice file"}),
    [](const testing::TestParamInfo<CliCase>& info) { return std::string(info.param.Name); });

}  // namespace
