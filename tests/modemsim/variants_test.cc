// The variants of the modems in users' logs, as modemsim plays them: the
// caller ID layouts, the tripled DLE ends and the ignored +VSD of a Zoom
// 3095, the hang-up event of each family during a reception, a held key, a
// handset on the line, V.250's 125 ms after a CR, and the hook state the
// transcript reports at the end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim_harness.h"

namespace {

const std::string kOk = "\r\nOK\r\n";

// The last bytes of what was read, for a failure message.
std::string Tail(const std::string& s) { return s.size() > 120 ? "..." + s.substr(s.size() - 120) : s; }

// Starts a reception (or transmission) and reads up to its CONNECT.
bool Connect(Sim& sim, const std::string& cmd) {
  sim.Send(cmd + "\r");
  return sim.ReadUntil("CONNECT\r\n", 2000) == cmd + "\r\r\nCONNECT\r\n";
}

std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// ------------------------------------------------------------- caller ID

struct CidCase {
  const char* Name;
  const char* Profile;
  std::vector<std::string> Args;  // beyond --profile, --fast, --ring 3
  std::vector<std::string> Want;  // in this order between the set-up and the second ring
  bool BeforeFirstRing;
};

void PrintTo(const CidCase& c, std::ostream* os) { *os << c.Name; }

class CallerIdForm : public testing::TestWithParam<CidCase> {};

TEST_P(CallerIdForm, AsTheModemWritesIt) {
  const CidCase& c = GetParam();
  Sim sim(Join({"--fast", "--profile", c.Profile, "--ring", "3"}, c.Args));
  ASSERT_EQ(sim.Command("AT+VCID=1"), "AT+VCID=1\r" + kOk);
  std::string heard = sim.ReadUntil("RING\r\n\r\nRING\r\n", 8000);
  size_t firstRing = heard.find("RING");
  size_t at = 0;
  for (const std::string& w : c.Want) {
    size_t found = heard.find(w, at);
    ASSERT_NE(found, std::string::npos) << w << " in " << heard;
    EXPECT_EQ(found < firstRing, c.BeforeFirstRing) << w << " in " << heard;
    at = found + w.size();
  }
  EXPECT_EQ(sim.Close(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Modemsim, CallerIdForm,
    testing::Values(
        CidCase{"UsrWithoutBlanks", "usr5637", {"--cid", "5551234567,WIRELESS CALLER"},
                {"\r\nDATE=", "\r\nTIME=", "\r\nNMBR=5551234567\r\n", "NAME=WIRELESS CALLER\r\n"}, false},
        CidCase{"CxBlanksAndABlankLine", "cx930xx", {"--cid", "0412345677,JO"},
                {"\r\nDATE = ", "\r\nNMBR = 0412345677\r\n", "NAME = JO\r\n\r\n"}, false},
        CidCase{"Ddn", "cx930xx", {"--cid", "9196278340", "--cid-form", "ddn"},
                {"NAME = O\r\n", "DDN_NMBR= 9196278340\r\n"}, false},
        CidCase{"DdnCompactWithMesg", "usr5637", {"--cid", "9196278340,JO", "--cid-form", "ddn,mesg"},
                {"MESG=", "NAME=JO\r\n", "DDN_NMBR= 9196278340\r\n"}, false},
        CidCase{"UkBeforeTheFirstRing", "usr5637", {"--cid", "01632960123", "--cid-form", "before"},
                {"\r\nDATE=", "NMBR=01632960123\r\n"}, true},
        CidCase{"SpacedOnUsr", "usr5637", {"--caller", "cid 5551234", "--caller", "cid-form spaced"},
                {"NMBR = 5551234\r\n"}, false}),
    [](const testing::TestParamInfo<CidCase>& info) { return std::string(info.param.Name); });

// ------------------------------------------------ the end of voice data

struct EndCase {
  const char* Name;
  const char* Profile;
  bool Reception;     // +VRX, else +VTX
  std::string Sends;  // after a little voice data
  bool Ends;
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.Name; }

class VoiceEnd : public testing::TestWithParam<EndCase> {};

// A single form on the Zoom is voice data or ignored: the modem stays in
// +VTX/+VRX, off hook, and answers nothing; the tripled form ends it.
TEST_P(VoiceEnd, OnlyTheModemsForm) {
  const EndCase& c = GetParam();
  Sim sim({"--fast", "--profile", c.Profile});
  ASSERT_EQ(sim.Command("AT+FCLASS=8"), "AT+FCLASS=8\r" + kOk);
  ASSERT_EQ(sim.Command("AT+VLS=1"), "AT+VLS=1\r" + kOk);
  ASSERT_TRUE(Connect(sim, c.Reception ? "AT+VRX" : "AT+VTX"));
  if (!c.Reception) sim.Send(std::string(400, '\x80'));
  sim.ReadFor(100);
  sim.Send(c.Sends);
  const std::string end = c.Reception ? "\x10\x03\r\nOK\r\n" : kOk;
  std::string got = sim.ReadUntil(end, 1500);
  EXPECT_EQ(got.find(end) != std::string::npos, c.Ends) << Tail(got);
  EXPECT_EQ(sim.Close(), 0);
  EXPECT_NE(sim.Summary().find("OFF HOOK"), std::string::npos) << sim.Summary();
  EXPECT_EQ(sim.Transcript().find("ignored, this modem") != std::string::npos, !c.Ends) << Tail(sim.Transcript());
}

INSTANTIATE_TEST_SUITE_P(
    Modemsim, VoiceEnd,
    testing::Values(EndCase{"ZoomTxSingle", "zoom3095", false, "\x10\x03", false},
                    EndCase{"ZoomTxTripled", "zoom3095", false, "\x10\x10\x10\x03", true},
                    EndCase{"ZoomRxSingle", "zoom3095", true, "\x10!", false},
                    EndCase{"ZoomRxTripled", "zoom3095", true, "\x10\x10\x10!", true},
                    EndCase{"ZoomRxTripledCaret", "zoom3095", true, "\x10\x10\x10^", true},
                    EndCase{"CxTxSingle", "cx930xx", false, "\x10\x03", true},
                    EndCase{"CxRxSingle", "cx930xx", true, "\x10!", true},
                    EndCase{"UsrRxSingle", "usr5637", true, "\x10!", true}),
    [](const testing::TestParamInfo<EndCase>& info) { return std::string(info.param.Name); });

// The tripled end's data DLE is part of the end, not of the greeting.
TEST(VoiceEndSaved, TripledEndLeavesNoDleInTheGreeting) {
  Sim sim({"--fast", "--profile", "zoom3095"});
  ASSERT_EQ(sim.Command("AT+FCLASS=8;+VLS=1"), "AT+FCLASS=8;+VLS=1\r" + kOk);
  ASSERT_TRUE(Connect(sim, "AT+VTX"));
  sim.Send(std::string(100, '\x80') + "\x10\x10" + std::string(11, '\x81') + "\x10\x03\x10\x10\x10\x03");
  EXPECT_NE(sim.ReadUntil(kOk, 1500).find(kOk), std::string::npos);
  ASSERT_EQ(sim.Command("ATH"), "ATH\r" + kOk);
  EXPECT_EQ(sim.Close(), 0);
  EXPECT_EQ(sim.File("tx001.wav").substr(44), std::string(100, '\x80') + "\x10" + std::string(11, '\x81'));
  EXPECT_NE(sim.Summary().find("on hook"), std::string::npos) << sim.Summary();
}

struct VsdCase {
  friend void PrintTo(const VsdCase& c, std::ostream* os) { *os << c.Profile; }
  const char* Profile;
  std::string Read, Test;  // AT+VSD? and AT+VSD=? after AT+VSD=128,50
};

class Vsd : public testing::TestWithParam<VsdCase> {};

TEST_P(Vsd, TakenAsTheModemTakesIt) {
  const VsdCase& c = GetParam();
  Sim sim({"--fast", "--profile", c.Profile});
  ASSERT_EQ(sim.Command("AT+FCLASS=8"), "AT+FCLASS=8\r" + kOk);
  EXPECT_EQ(sim.Command("AT+VSD=128,50"), "AT+VSD=128,50\r" + kOk);
  EXPECT_EQ(sim.Command("AT+VSD?"), "AT+VSD?\r\r\n" + c.Read + "\r\n" + kOk);
  EXPECT_EQ(sim.Command("AT+VSD=?"), "AT+VSD=?\r\r\n" + c.Test + "\r\n" + kOk);
  EXPECT_EQ(sim.Close(), 0);
}

INSTANTIATE_TEST_SUITE_P(Modemsim, Vsd,
                         testing::Values(VsdCase{"zoom3095", "+VSD: 128,0", "+VSD: (0-255),(0-255)"},
                                         VsdCase{"cx930xx", "+VSD: 128,50", "+VSD: (0-255),(0-255)"}),
                         [](const testing::TestParamInfo<VsdCase>& info) { return std::string(info.param.Profile); });

// The Zoom's caller talks, then goes quiet: no DLE s or q ever comes.
TEST(VsdIgnored, NoSilenceReported) {
  std::string speech = TempFile("caller.wav", SpeechWav(0.5, 8000));
  Sim sim({"--fast", "--profile", "zoom3095", "--speak", speech});
  ASSERT_EQ(sim.Command("AT+FCLASS=8;+VSD=128,10;+VLS=1"), "AT+FCLASS=8;+VSD=128,10;+VLS=1\r" + kOk);
  ASSERT_TRUE(Connect(sim, "AT+VRX"));
  std::string got = Unshield(sim.ReadFor(2500));
  EXPECT_EQ(got.find("\x10q"), std::string::npos);
  EXPECT_EQ(got.find("\x10s"), std::string::npos);
  sim.Send("\x10\x10\x10!");
  EXPECT_NE(sim.ReadUntil("OK\r\n", 2000).find("\x10\x03\r\nOK\r\n"), std::string::npos);
  EXPECT_EQ(sim.Close(), 0);
}

// ------------------------------------------------------- caller's events

struct EventCase {
  const char* Name;
  const char* Profile;
  std::vector<std::string> Script;
  std::string Want;    // in the reception
  std::string NotWant; // never in it
};

void PrintTo(const EventCase& c, std::ostream* os) { *os << c.Name; }

class CallerEventIn : public testing::TestWithParam<EventCase> {};

TEST_P(CallerEventIn, Reception) {
  const EventCase& c = GetParam();
  std::vector<std::string> args = {"--fast", "--profile", c.Profile};
  for (const std::string& line : c.Script) args = Join(args, {"--caller", line});
  Sim sim(args);
  ASSERT_EQ(sim.Command("AT+FCLASS=8;+VLS=1"), "AT+FCLASS=8;+VLS=1\r" + kOk);
  ASSERT_TRUE(Connect(sim, "AT+VRX"));
  std::string got = sim.ReadFor(1200);
  // The raw stream: data DLEs are doubled, so an event is an odd DLE run.
  std::string events;
  for (size_t i = 0; i + 1 < got.size(); ++i) {
    if (got[i] != '\x10') continue;
    if (got[i + 1] != '\x10') events += got.substr(i, 2);
    ++i;
  }
  if (!c.Want.empty()) {
    EXPECT_NE(events.find(c.Want), std::string::npos) << Unshield(events);
  }
  if (!c.NotWant.empty()) {
    EXPECT_EQ(events.find(c.NotWant), std::string::npos) << Unshield(events);
  }
  sim.Send(std::string("\x10") + (std::string(c.Profile) == "usr5637" ? "!" : "^"));
  EXPECT_EQ(sim.Close(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Modemsim, CallerEventIn,
    testing::Values(EventCase{"CxHangsUpDialTone", "cx930xx", {"hangup rx 1 after 2000b"}, "\x10" "d", "\x10" "b"},
                    EventCase{"UsrHangsUpBusy", "usr5637", {"hangup rx 1 after 2000b"}, "\x10" "b", "\x10" "d"},
                    EventCase{"HangsUpSilently", "cx930xx", {"hangup-event none", "hangup rx 1 after 2000b"}, "",
                              "\x10" "d"},
                    EventCase{"HeldKeyInOneFrame", "cx930xx", {"press 1 held rx 1 after 2000b"},
                              "\x10/\x10" "1\x10" "1\x10" "1\x10~", ""},
                    EventCase{"HandsetOffHook", "usr5637", {"press H rx 1 after 2000b"}, "\x10H", ""},
                    EventCase{"ExtensionOffHook", "cx930xx", {"press P rx 1 after 2000b"}, "\x10P", ""}),
    [](const testing::TestParamInfo<EventCase>& info) { return std::string(info.param.Name); });

// ---------------------------------------------- dialling, hook at the end

struct DialCase {
  const char* Name;
  std::vector<std::string> Lines;  // each sent as is, CR LF included
  std::string Want;                // the answer to the last line
  const char* Hook;                // what the summary says at the end
};

void PrintTo(const DialCase& c, std::ostream* os) { *os << c.Name; }

class DialAndHook : public testing::TestWithParam<DialCase> {};

TEST_P(DialAndHook, AnswersAndReportsTheLine) {
  const DialCase& c = GetParam();
  Sim sim({"--fast", "--profile", "usr5637"});
  std::string got;
  for (const std::string& line : c.Lines) {
    sim.Send(line);
    got = sim.ReadQuiet(400, 4000);
  }
  EXPECT_NE(got.find(c.Want), std::string::npos) << Tail(got);
  EXPECT_EQ(sim.Close(), 0);
  EXPECT_NE(sim.Summary().find(c.Hook), std::string::npos) << sim.Summary();
}

INSTANTIATE_TEST_SUITE_P(
    Modemsim, DialAndHook,
    testing::Values(DialCase{"DataClassSemicolonCrLf", {"ATD5551234;\r\n"}, "\r\nOK\r\n", "OFF HOOK"},
                    DialCase{"VoiceClassSemicolonCrLf", {"AT+FCLASS=8\r", "ATD5551234;\r\n"}, "\r\nOK\r\n",
                             "OFF HOOK"},
                    DialCase{"HungUpAfterTheDial", {"ATD5551234;\r\n", "ATH\r"}, "\r\nOK\r\n", "the line is on hook"},
                    DialCase{"AnsweredAndLeft", {"AT+FCLASS=8\r", "AT+VLS=1\r"}, "\r\nOK\r\n", "OFF HOOK"},
                    DialCase{"ResetPutsItOnHook", {"AT+FCLASS=8\r", "AT+VLS=1\r", "ATZ\r"}, "\r\nOK\r\n",
                             "the line is on hook"}),
    [](const testing::TestParamInfo<DialCase>& info) { return std::string(info.param.Name); });

// A byte later than 125 ms after the CR still aborts the dial.
TEST(DialAbort, ALateByteAborts) {
  Sim sim({"--profile", "usr5637"});
  sim.Send("ATD5551234\r");
  sim.ReadFor(300);
  sim.Send("\r");
  EXPECT_NE(sim.ReadUntil("NO CARRIER", 3000).find("NO CARRIER"), std::string::npos);
  EXPECT_EQ(sim.Close(), 0);
}

}  // namespace
