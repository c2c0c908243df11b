// modemsim as a program on the other end of a pseudo-terminal: command
// answers, voice data both ways, flow control, the end-of-reception
// handshake, the scripted caller and the saved transmissions.
#include <gtest/gtest.h>

#include "version.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>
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
        // A line without AT is echoed and gets no answer.
        CommandCase{"Garbage", {}, std::string("\x01\xfez", 3), std::string("\x01\xfez\r", 4)},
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
        CommandCase{"ClassRange", {}, "AT+FCLASS=?", "AT+FCLASS=?\r\r\n0,8\r\n" + kOk},
        CommandCase{"ModesListed", {"AT+FCLASS=8"}, "AT+VSM=?",
                    "AT+VSM=?\r\r\n1,\"2-BIT ADPCM\",8,0,(9615),(0),(0)\r\n2,\"3-BIT ADPCM\",8,0,(9615),(0),(0)\r\n"
                    "3,\"3-BIT ADPCM\",8,0,(9615),(0),(0)\r\n" + kOk},
        CommandCase{"ModeShown", {"AT+FCLASS=8", "AT+VSM=1"}, "AT+VSM?", "AT+VSM?\r\r\n+VSM: 1,9615,0,0\r\n" + kOk},
        CommandCase{"LinearOnUsr", {"AT+FCLASS=8"}, "AT+VSM=128,8000", "AT+VSM=128,8000\r" + kOk,
                    {"--profile", "usr5637"}},
        CommandCase{"LinearRateUnknown", {"AT+FCLASS=8"}, "AT+VSM=128,9000", "AT+VSM=128,9000\r" + kError,
                    {"--profile", "usr5637"}},
        CommandCase{"CompressedNotOffered", {"AT+FCLASS=8"}, "AT+VSM=140", "AT+VSM=140\r" + kError,
                    {"--profile", "cx930xx"}},
        CommandCase{"LinearNotOnKovra", {"AT+FCLASS=8"}, "AT+VSM=128,8000", "AT+VSM=128,8000\r" + kError},
        CommandCase{"UnsignedPcmOnConexant", {"AT+FCLASS=8"}, "AT+VSM=1,8000,0,0;+VSM?",
                    "AT+VSM=1,8000,0,0;+VSM?\r\r\n1,8000,0,0\r\n" + kOk, {"--profile", "cx930xx"}},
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
        // Answering without a call in the voice class: NO CARRIER, as nobody is there.
        CommandCase{"AnswerWithoutRing", {"AT+FCLASS=8"}, "ATA", "ATA\r\r\nNO CARRIER\r\n", {"--ring", "2"}}),
    [](const testing::TestParamInfo<CommandCase>& info) { return std::string(info.param.Name); });

TEST(Modemsim, GarbageNeverStopsTheSession) {
  Sim sim({"--fast"});
  std::mt19937 random(5);
  std::string noise;
  for (int i = 0; i < 3000; ++i) noise += static_cast<char>(random());
  sim.Send(noise);
  sim.ReadQuiet();
  // The CR ends the garbage's last line, then a command is answered.
  std::string answer = sim.Command("\rAT");
  EXPECT_TRUE(answer.ends_with("AT\r" + kOk)) << answer;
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

struct WavCase {
  const char* Name;
  const char* Profile;
  const char* Vsm;
  int Rate;
  std::string Saved;  // the WAV's samples for the bytes 00 7F 80 FF
};

void PrintTo(const WavCase& c, std::ostream* os) { *os << c.Name; }

class SavedWav : public testing::TestWithParam<WavCase> {};

// PCM transmissions are saved as 8-bit unsigned mono WAV files at the rate
// of +VSM; signed samples are turned into unsigned ones.
TEST_P(SavedWav, HoldsThePcmAtItsRate) {
  const WavCase& c = GetParam();
  Sim sim({"--fast", "--profile", c.Profile});
  sim.Command("AT+FCLASS=8");
  ASSERT_EQ(sim.Command(std::string("AT+VSM=") + c.Vsm), std::string("AT+VSM=") + c.Vsm + "\r" + kOk);
  EXPECT_EQ(sim.Command("AT+VTX"), "AT+VTX\r" + kConnect);
  sim.Send(std::string("\x00\x7f\x80\xff", 4) + kDleEtx);
  EXPECT_EQ(sim.ReadQuiet(), kOk);
  EXPECT_EQ(sim.Close(), 0);
  std::string wav = sim.File("tx001.wav");
  std::string head = "RIFF" + Le(36 + 4, 4) + "WAVEfmt " + Le(16, 4) + Le(1, 2) + Le(1, 2) +
                     Le(static_cast<uint32_t>(c.Rate), 4) + Le(static_cast<uint32_t>(c.Rate), 4) + Le(1, 2) +
                     Le(8, 2) + "data" + Le(4, 4);
  EXPECT_EQ(wav, head + c.Saved);
}

INSTANTIATE_TEST_SUITE_P(
    Modemsim, SavedWav,
    testing::Values(WavCase{"Usr8000", "usr5637", "128,8000", 8000, std::string("\x00\x7f\x80\xff", 4)},
                    WavCase{"Usr7200", "usr5637", "128,7200", 7200, std::string("\x00\x7f\x80\xff", 4)},
                    WavCase{"ConexantUnsigned", "cx930xx", "1,8000,0,0", 8000, std::string("\x00\x7f\x80\xff", 4)},
                    WavCase{"ConexantSigned", "cx930xx", "0,8000,0,0", 8000, std::string("\x80\xff\x00\x7f", 4)}),
    [](const testing::TestParamInfo<WavCase>& info) { return std::string(info.param.Name); });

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
  withVoice.Send("AT+VRX\r");
  EXPECT_EQ(withVoice.ReadUntil("\x10s"), "AT+VRX\r" + kConnect + std::string("\x10\x10\x41\x10\x10\x03\x10s", 8));
  // The line goes on, quiet (3-bit codes of a line at rest), at 3606 bytes/s.
  std::string quiet = Unshield(withVoice.ReadFor(500));
  EXPECT_NEAR(static_cast<double>(quiet.size()), 1800, 500);
  EXPECT_EQ(quiet.find_first_not_of(std::string("\x10\x41\x04", 3)), std::string::npos);
  withVoice.Send("AT\r");
  EXPECT_TRUE(withVoice.ReadUntil(kVcon).ends_with(kVcon));
  EXPECT_EQ(withVoice.ReadFor(200), "");  // and stops with the handshake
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

// "before rx 1": a key meant for a greeting is not pressed once the
// caller has been recorded (the second transmission is then a playback).
TEST(Modemsim, KeyOnlyBeforeTheFirstReception) {
  for (bool recorded : {false, true}) {
    Sim sim({"--fast", "--caller", "press 1 in tx 2 after 100b before rx 1"});
    sim.Command("AT&F+FCLASS=8");
    sim.Command("AT+VTX");
    sim.Send(std::string(10, 'x') + kDleEtx);
    EXPECT_EQ(sim.ReadQuiet(), kOk);
    if (recorded) {
      sim.Send("AT+VRX\r");
      sim.ReadUntil("\x10q");
      sim.Send("AT\r");
      sim.ReadUntil(kVcon);
    }
    sim.Command("AT+VTX");
    sim.Send(std::string(150, 'x'));
    EXPECT_EQ(sim.ReadQuiet(), recorded ? "" : "\x10" "1") << (recorded ? "after a reception" : "before one");
    sim.Send(kDleEtx);
    EXPECT_EQ(sim.ReadQuiet(), kOk);
    EXPECT_EQ(sim.Close(), 0);
    EXPECT_EQ(sim.Transcript().find("reception 1 has begun") != std::string::npos, recorded);
  }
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
  call.Send("AT+VRX\r");
  EXPECT_EQ(call.ReadUntil("\x10" "b"), "AT+VRX\r" + kConnect + "\x10" "b");
  call.Send("AT\r");
  EXPECT_TRUE(call.ReadUntil(kVcon).ends_with(kVcon));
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

// ------------------------------------------------------------ the profiles

struct EndCase {
  const char* Name;
  const char* Profile;
  std::string Send;    // during the reception, after the stop event
  std::string Answer;  // empty: the reception goes on
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.Name; }

class ReceptionEnd : public testing::TestWithParam<EndCase> {};

TEST_P(ReceptionEnd, FollowsTheProfilesRule) {
  const EndCase& c = GetParam();
  Sim sim({"--fast", "--profile", c.Profile});
  sim.Command("AT+FCLASS=8");
  sim.Command("AT+VSD=128,0");
  sim.Send("AT+VRX\r");
  ASSERT_TRUE(sim.ReadUntil("\x10q").ends_with("\x10q"));
  sim.Send(c.Send);
  if (c.Answer.empty()) {
    // Not this modem's end: the quiet line goes on.
    std::string more = sim.ReadFor(300);
    EXPECT_GT(more.size(), 1000u);
    EXPECT_EQ(more.find("\x10\x03"), std::string::npos);
  } else {
    EXPECT_TRUE(sim.ReadUntil(c.Answer).ends_with(c.Answer));
    EXPECT_EQ(sim.ReadFor(200), "");
    // Nothing of what ended it is left over as a command.
    EXPECT_EQ(sim.Command("AT"), "AT\r" + kOk);
  }
  EXPECT_EQ(sim.Close(), 0);
}

const std::string kEndOk = "\x10\x03\r\nOK\r\n";

INSTANTIATE_TEST_SUITE_P(
    Modemsim, ReceptionEnd,
    testing::Values(EndCase{"KovraAnyByte", "kovra", "x", kVcon},
                    EndCase{"KovraAtCr", "kovra", "AT\r", kVcon},
                    EndCase{"KovraDlePair", "kovra", "\x10!", kVcon},
                    EndCase{"UsrDleBang", "usr5637", "\x10!", kEndOk},
                    EndCase{"UsrIgnoresAt", "usr5637", "AT\r", ""},
                    EndCase{"UsrIgnoresOtherDle", "usr5637", "\x10^", ""},
                    EndCase{"ConexantDleCaret", "cx930xx", "\x10^", kEndOk},
                    EndCase{"ConexantDleBang", "cx930xx", "\x10!", kEndOk},
                    EndCase{"ConexantIgnoresAt", "cx930xx", "AT\r", ""}),
    [](const testing::TestParamInfo<EndCase>& info) { return std::string(info.param.Name); });

struct KeyCase {
  const char* Profile;
  std::string Key;
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.Profile; }

class KeyReport : public testing::TestWithParam<KeyCase> {};

// A key during a transmission, in the profile's form.
TEST_P(KeyReport, InTheProfilesForm) {
  Sim sim({"--fast", "--profile", GetParam().Profile, "--caller", "press 5 tx 1 after 10b"});
  sim.Command("AT+FCLASS=8");
  EXPECT_EQ(sim.Command("AT+VTX"), "AT+VTX\r\r\nCONNECT\r\n");
  sim.Send(std::string(10, 'x'));
  EXPECT_EQ(sim.ReadQuiet(), GetParam().Key);
  sim.Send(kDleEtx);
  EXPECT_EQ(sim.ReadQuiet(), kOk);
}

INSTANTIATE_TEST_SUITE_P(Modemsim, KeyReport,
                         testing::Values(KeyCase{"kovra", "\x10" "5"}, KeyCase{"usr5637", "\x10/\x10" "5\x10~"},
                                         KeyCase{"cx930xx", "\x10/\x10" "5\x10~"}),
                         [](const testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.Profile); });

struct WaitingCase {
  const char* Name;
  std::vector<std::string> Args;
  const char* Class;     // +FCLASS while the program waits
  std::string Reported;  // what comes while it waits
  std::string Next;      // the answer to the next AT
};

void PrintTo(const WaitingCase& c, std::ostream* os) { *os << c.Name; }

class CallerWhileWaiting : public testing::TestWithParam<WaitingCase> {};

// The caller's events timed from the answer reach a program that waits in
// command state: keys in the profile's form; a hang-up as busy and dial
// tone in the voice class, then NO CARRIER at the next command.
TEST_P(CallerWhileWaiting, ReachesTheProgram) {
  const WaitingCase& c = GetParam();
  std::vector<std::string> args = {"--fast"};
  args.insert(args.end(), c.Args.begin(), c.Args.end());
  Sim sim(args);
  sim.Command(std::string("AT+FCLASS=") + c.Class);
  EXPECT_EQ(sim.ReadUntil(c.Reported, 2000), c.Reported);
  EXPECT_EQ(sim.Command("AT"), "AT\r" + c.Next);
  EXPECT_EQ(sim.Close(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Modemsim, CallerWhileWaiting,
    testing::Values(WaitingCase{"Key", {"--caller", "press 7 after 300ms"}, "8", "\x10" "7", kOk},
                    WaitingCase{"FramedKey", {"--profile", "usr5637", "--caller", "press # after 300ms"}, "8",
                                "\x10/\x10#\x10~", kOk},
                    WaitingCase{"HangupInVoiceClass", {"--caller", "hangup after 300ms"}, "8", "\x10" "b\x10" "d",
                                "\r\nNO CARRIER\r\n"},
                    WaitingCase{"HangupInDataClass", {"--caller", "hangup after 300ms"}, "0", "\r\nNO CARRIER\r\n",
                                kOk}),
    [](const testing::TestParamInfo<WaitingCase>& info) { return std::string(info.param.Name); });

// ------------------------------------------------------ codecs and rates

struct CodecCase {
  const char* Name;
  const char* Profile;
  const char* Vsm;
  size_t BytesPerSecond;
  double Level;  // RMS of the speech in 8-bit PCM around the middle; -1: not PCM
  char Middle;
  double Hz = 440;  // of the tone
};

void PrintTo(const CodecCase& c, std::ostream* os) { *os << c.Name; }

class SpeechCodec : public testing::TestWithParam<CodecCase> {};

// The caller's WAV (11025 Hz, 16-bit) comes in the codec and at the rate
// that +VSM chose: 3 s of it is 3 s of bytes, and a tone keeps its level.
TEST_P(SpeechCodec, IsConvertedToTheActiveCodec) {
  const CodecCase& c = GetParam();
  std::string wav = TempFile("speech.wav", SpeechWav(3.0, 11025, 0, c.Hz));
  Sim sim({"--fast", "--profile", c.Profile, "--speak", wav});
  sim.Command("AT+FCLASS=8");
  sim.Command("AT+VSD=128,0");
  EXPECT_EQ(sim.Command(std::string("AT+VSM=") + c.Vsm), std::string("AT+VSM=") + c.Vsm + "\r" + kOk);
  sim.Send("AT+VRX\r");
  std::string data = Unshield(sim.ReadUntil("\x10q", 5000));
  ASSERT_EQ(data.rfind("AT+VRX\r" + kConnect, 0), 0u);
  data = data.substr(7 + kConnect.size(), data.size() - 9 - kConnect.size());
  EXPECT_NEAR(static_cast<double>(data.size()), 3.0 * c.BytesPerSecond, 0.01 * c.BytesPerSecond);
  if (c.Level >= 0) {
    double sum = 0;
    for (char b : data) sum += std::pow(static_cast<signed char>(b ^ c.Middle), 2);
    EXPECT_NEAR(std::sqrt(sum / static_cast<double>(data.size())), c.Level, 2.5);
  }
}

// A 12000 of 32768 tone is 47 of 128 in 8-bit PCM, on half of the time: an
// RMS of 23.4. Unsigned samples have their middle at 0x80, signed ones at
// 0. A tone above half the new rate is filtered out (but for the clicks
// where it starts and stops) rather than folded into the band.
INSTANTIATE_TEST_SUITE_P(
    Modemsim, SpeechCodec,
    testing::Values(CodecCase{"Kovra2Bit", "kovra", "1", 2404, -1, 0}, CodecCase{"Kovra3Bit", "kovra", "2", 3606, -1, 0},
                    CodecCase{"UsrAboveTheBand", "usr5637", "128,8000", 8000, 0, '\x80', 5000},
                    CodecCase{"UsrLinear8000", "usr5637", "128,8000", 8000, 23.4, '\x80'},
                    CodecCase{"UsrLinear7200", "usr5637", "128,7200", 7200, 23.4, '\x80'},
                    CodecCase{"ConexantUnsigned", "cx930xx", "1,8000,0,0", 8000, 23.4, '\x80'},
                    CodecCase{"ConexantSigned", "cx930xx", "0,8000,0,0", 8000, 23.4, 0}),
    [](const testing::TestParamInfo<CodecCase>& info) { return std::string(info.param.Name); });

struct SilenceCase {
  const char* Name;
  const char* Vsd;     // nullptr: not set
  double Speech;       // seconds of speech in the caller's WAV, then 3 s of silence
  char Event;
  double AtSeconds;    // of voice data before the event
};

void PrintTo(const SilenceCase& c, std::ostream* os) { *os << c.Name; }

class SilenceDetection : public testing::TestWithParam<SilenceCase> {};

// With +VSD the modem follows the caller's speech: DLE q after it has been
// quiet for the time set, DLE s if nobody spoke at all; without, the
// caller's message ends with the stop event.
TEST_P(SilenceDetection, FollowsTheCallersSpeech) {
  const SilenceCase& c = GetParam();
  std::string wav = TempFile("speech.wav", SpeechWav(c.Speech, 8000, 3.0));
  Sim sim({"--fast", "--profile", "usr5637", "--speak", wav, "--stop", "b"});
  sim.Command("AT+FCLASS=8");
  if (c.Vsd) sim.Command(std::string("AT+VSD=") + c.Vsd);
  sim.Send("AT+VRX\r");
  std::string data = Unshield(sim.ReadUntil(std::string("\x10") + c.Event, 8000));
  ASSERT_GT(data.size(), 7 + kConnect.size() + 2);
  EXPECT_EQ(data.substr(data.size() - 2), std::string("\x10") + c.Event);
  double seconds = static_cast<double>(data.size() - 7 - kConnect.size() - 2) / 8000;
  EXPECT_NEAR(seconds, c.AtSeconds, 0.05);
}

INSTANTIATE_TEST_SUITE_P(
    Modemsim, SilenceDetection,
    // The speech's last tone ends at 0.75 s.
    testing::Values(SilenceCase{"QuietAfterSpeech", "128,10", 1.0, 'q', 0.75 + 1.0},
                    SilenceCase{"NobodySpeaks", "128,10", 0.0, 's', 1.0},
                    SilenceCase{"Off", "128,0", 1.0, 'b', 4.0},
                    // This modem's default: 5 s.
                    SilenceCase{"NotSet", nullptr, 1.0, 'q', 0.75 + 5.0}),
    [](const testing::TestParamInfo<SilenceCase>& info) { return std::string(info.param.Name); });

// ------------------------------------------------------------ backpressure

struct EndTxCase {
  const char* Name;
  std::string End;
  int MinMs, MaxMs;  // until OK
  const char* Transcript;
};

void PrintTo(const EndTxCase& c, std::ostream* os) { *os << c.Name; }

class TransmissionEnd : public testing::TestWithParam<EndTxCase> {};

// 1200 bytes of 2-bit codes wait to be played (half a second): DLE ETX
// lets them play out before OK, DLE CAN throws them away and answers at once.
TEST_P(TransmissionEnd, PlaysOutOrDiscards) {
  const EndTxCase& c = GetParam();
  Sim sim({});
  sim.Command("AT+FCLASS=8");
  sim.Command("AT+VSM=1");
  ASSERT_EQ(sim.Command("AT+VTX"), "AT+VTX\r" + kConnect);
  sim.Send(std::string(1200, 'U') + c.End);
  auto start = std::chrono::steady_clock::now();
  std::string ok = sim.ReadUntil(kOk, 3000);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  EXPECT_NE(ok.find(kOk), std::string::npos);
  EXPECT_GE(ms, c.MinMs);
  EXPECT_LE(ms, c.MaxMs);
  EXPECT_EQ(sim.Close(), 0);
  EXPECT_EQ(sim.File("tx001.dat"), Header(1) + std::string(1200, 'U'));
  EXPECT_NE(sim.Transcript().find(c.Transcript), std::string::npos) << sim.Transcript();
}

INSTANTIATE_TEST_SUITE_P(Modemsim, TransmissionEnd,
                         testing::Values(EndTxCase{"DleEtx", kDleEtx, 350, 900, "after playing the last"},
                                         EndTxCase{"DleCan", "\x10\x18", 0, 150, "bytes not played"}),
                         [](const testing::TestParamInfo<EndTxCase>& info) { return std::string(info.param.Name); });

// While the last 0.4 s of voice plays out after DLE ETX (below the XOFF
// mark), the caller's key of that transmission still comes, before the OK.
TEST(Modemsim, KeysComeWhileTheBufferPlaysOut) {
  Sim sim({"--caller", "press 5 tx 1 after 250ms"});
  sim.Command("AT+FCLASS=8");
  sim.Command("AT+VSM=1");
  ASSERT_EQ(sim.Command("AT+VTX"), "AT+VTX\r" + kConnect);
  sim.Send(std::string(1000, 'U') + kDleEtx);
  EXPECT_EQ(sim.ReadUntil(kOk, 3000), "\x10" "5" + kOk);
}

// A program that ignores XOFF and writes a long greeting at once waits in
// write(), as on a USB modem: in a second, the line takes about a second
// of voice and what the buffers hold, not the whole greeting.
TEST(Modemsim, AWriterWithoutFlowControlWaits) {
  Sim sim({"--profile", "usr5637"});
  sim.Command("AT+FCLASS=8");
  ASSERT_EQ(sim.Command("AT+VTX"), "AT+VTX\r" + kConnect);
  std::string greeting(122000, '\x80');
  size_t sent = 0;
  auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < std::chrono::seconds(1)) {
    sent += sim.TryWrite(greeting.substr(sent, 4096));
    sim.ReadFor(5);
  }
  EXPECT_LT(sent, 40000u);
  EXPECT_GT(sent, 8000u);
  sim.Send(kDleEtx);
  EXPECT_NE(sim.ReadUntil(kOk, 6000).find(kOk), std::string::npos);
}

long RssKb(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// A program that writes commands and never reads: the answers queue up to a
// bound, then modemsim stops reading the line and the program's writes stop.
TEST(Modemsim, AnswersQueueOnlyUpToABound) {
  Sim sim({"--fast"});
  std::string commands;
  for (int i = 0; i < 2000; ++i) commands += "AT\r";
  size_t sent = 0;
  int idle = 0;
  for (int round = 0; round < 2000 && idle < 50; ++round) {
    size_t n = sim.TryWrite(commands.substr(sent % 3));  // the stream goes on where a write stopped
    sent += n;
    idle = n ? 0 : idle + 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_GE(idle, 50) << "the line took " << sent << " bytes without end";
  EXPECT_LT(sent, 1u << 20);
  long rss = RssKb(sim.Pid());
  EXPECT_GT(rss, 0);
  EXPECT_LT(rss, 30 * 1024);
  // Once the program reads, everything is answered and the modem goes on.
  std::string answers = sim.ReadQuiet(500, 20000);
  EXPECT_EQ(answers.size(), sent / 3 * (3 + kOk.size()) + sent % 3);
  sim.Send(commands.substr(sent % 3, (3 - sent % 3) % 3));  // the last command, finished
  sim.ReadQuiet();
  EXPECT_EQ(sim.Command("AT"), "AT\r" + kOk);
}

// -------------------------------------------------------- the saved files

struct NumberCase {
  const char* Name;
  const char* Existing;  // a file already in the folder
  const char* Next;      // the name the transmission is saved under; nullptr: none
  int Status;
};

void PrintTo(const NumberCase& c, std::ostream* os) { *os << c.Name; }

class FileNumbering : public testing::TestWithParam<NumberCase> {};

TEST_P(FileNumbering, GoesOnAfterTheFilesThere) {
  const NumberCase& c = GetParam();
  std::string dir = TempFile("out", "");
  std::remove(dir.c_str());
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  std::ofstream(dir + "/" + c.Existing) << "old";
  Sim sim({"--fast", "--out", dir}, false);
  sim.Command("AT+FCLASS=8");
  sim.Command("AT+VTX");
  sim.Send("voice" + kDleEtx);
  EXPECT_EQ(sim.ReadQuiet(), kOk);
  EXPECT_EQ(sim.Close(), c.Status);
  if (c.Next) {
    std::ifstream saved(dir + "/" + c.Next, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(saved), {}), Header(2) + "voice");
  } else {
    EXPECT_NE(sim.Transcript().find("cannot number"), std::string::npos) << sim.Transcript();
  }
  std::system(("rm -rf '" + dir + "'").c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Modemsim, FileNumbering,
    testing::Values(NumberCase{"AfterAWav", "tx041.wav", "tx042.dat", 0},
                    NumberCase{"NotOneOfOurs", "tx2147483647.dat", "tx001.dat", 0},
                    NumberCase{"NoNumberLeft", "tx999999.dat", nullptr, 1}),
    [](const testing::TestParamInfo<NumberCase>& info) { return std::string(info.param.Name); });

// The folder goes away during the run: the transmission is lost, and the
// exit status says so.
TEST(Modemsim, ALostTransmissionFailsTheRun) {
  std::string dir = TempFile("gone", "");
  std::remove(dir.c_str());
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  Sim sim({"--fast", "--out", dir}, false);
  std::system(("rm -rf '" + dir + "'").c_str());
  sim.Command("AT+FCLASS=8");
  sim.Command("AT+VTX");
  sim.Send("voice" + kDleEtx);
  EXPECT_EQ(sim.ReadQuiet(), kOk);
  EXPECT_EQ(sim.Close(), 1);
  EXPECT_NE(sim.Transcript().find("could not save"), std::string::npos) << sim.Transcript();
}

// "the line was opened" means a program has opened it, not that modemsim
// has started.
TEST(Modemsim, TheSessionStartsWhenTheLineIsOpened) {
  Sim sim({"--fast"}, true, false);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(sim.Transcript().find("the line was opened"), std::string::npos) << sim.Transcript();
  int fd = open(sim.Path().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_NE(sim.Transcript().find("session 1: the line was opened"), std::string::npos) << sim.Transcript();
  close(fd);
  EXPECT_EQ(sim.Close(), 0);
}

TEST(Modemsim, TellsItsVersion) {
  std::FILE* p = popen(MODEMSIM_PATH " --version", "r");
  ASSERT_NE(p, nullptr);
  char line[64] = {};
  ASSERT_NE(std::fgets(line, sizeof line, p), nullptr);
  EXPECT_EQ(pclose(p), 0);
  EXPECT_STREQ(line, "modemsim " KOVRA_VERSION "\n");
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
  // One message, modemsim's own: not getopt's as well; a short one.
  EXPECT_EQ(err.find("modemsim:"), err.rfind("modemsim:")) << err;
  EXPECT_LT(err.size(), 300u) << err;
}

INSTANTIATE_TEST_SUITE_P(
    Modemsim, CommandLine,
    testing::Values(CliCase{"Sessions", {"--sessions", "x"}, 2, "--sessions"},
                    CliCase{"Key", {"--caller", "press Z tx 1 after 1s"}, 2, "press needs one key"},
                    CliCase{"Unit", {"--caller", "press 1 tx 1 after 1h"}, 2, "unknown unit"},
                    CliCase{"Handset", {"--caller", "handset up"}, 2, "expected 'handset off' or 'handset on'"},
                    CliCase{"Press", {"--press", "1:2"}, 2, "K:N:WHEN"},
                    CliCase{"Speak", {"--speak", "/nonexistent.dat"}, 2, "cannot read /nonexistent.dat"},
                    CliCase{"OutUnderAFile", {"--out", "/etc/passwd/calls"}, 2, "cannot make the folder"},
                    CliCase{"LinkOverFolder", {"--link", "/tmp"}, 1, "not a symbolic link"},
                    CliCase{"Unknown", {"--bogus"}, 2, "unknown option '--bogus'"},
                    CliCase{"UnknownShort", {"-z"}, 2, "unknown option '-z'"},
                    CliCase{"MissingValue", {"--ring"}, 2, "option '--ring' needs a value"},
                    CliCase{"SessionsOverflow", {"--sessions", "99999999999999999999"}, 2, "--sessions"},
                    CliCase{"Profile", {"--profile", "hayes"}, 2, "no modem 'hayes' (kovra, usr5637, cx930xx, zoom3095)"},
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
                    CliCase{"EndlessSpeech", {"--speak", "/dev/zero"}, 2, "/dev/zero is over 8192 KB"},
                    CliCase{"ScriptFolder", {"--script", "/tmp"}, 2, "/tmp is a folder"},
                    CliCase{"SpeechNotSound", {"--speak", "/etc/passwd"}, 2, "neither a voice file"},
                    // Messages say what is wrong, briefly and printably.
                    CliCase{"TimeOverflows", {"--caller", "press 1 after 99999999999999999999s"}, 2, "is over a day"},
                    CliCase{"BytesOverflow", {"--press", "1:1:99999999999999999999b"}, 2, "whole number up to"},
                    CliCase{"LongWordCut", {"--caller", std::string(100000, 'x')}, 2, "...' (100000 characters)"},
                    CliCase{"DialOutcome", {"--caller", "dial 555 engaged"}, 2, "unknown outcome 'engaged'"},
                    CliCase{"CallWithoutTime", {"--caller", "call from 555"}, 2, "expected 'call after WHEN"},
                    CliCase{"CallNumber", {"--caller", "call after 1s from JOHN"}, 2, "the caller's number takes"}),
    [](const testing::TestParamInfo<CliCase>& info) { return std::string(info.param.Name); });

// A NUL in a script line is named, and the whole message is printed.
TEST(Modemsim, ANulInAScriptLineIsNamed) {
  std::string script = TempFile("nul.txt", std::string("ring 2\npress 1\0 after 1s\n", 24));
  std::string err;
  EXPECT_EQ(RunSim({"--script", script}, err), 2);
  EXPECT_NE(err.find("nul.txt:2: a control character (<00>) at column 8"), std::string::npos) << err;
  EXPECT_NE(err.find("Try 'modemsim --help'"), std::string::npos) << err;
}

}  // namespace
