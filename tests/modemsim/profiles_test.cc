// modemsim as the modems it names: the answers of each profile's
// references, the command line as a modem parses it, calls out, ATA in the
// data and fax classes, the telephone codecs, and what the transcript
// counts.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "modemsim/g711.h"
#include "modemsim/ima.h"
#include "sim_harness.h"

namespace {

using Clock = std::chrono::steady_clock;

// Whole milliseconds since t, the fraction cut off. The steady clock does not move when the system
// time is set, so the time windows the tests check hold regardless.
long MsSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// The result codes as they arrive, with the CR LF on both sides. The tests compare whole byte
// strings, so a missing or doubled line end fails them too.
const std::string kOk = "\r\nOK\r\n";
const std::string kError = "\r\nERROR\r\n";
const std::string kNoCarrier = "\r\nNO CARRIER\r\n";

// An information answer: one CR LF, each line with its own CR LF, then the complete OK.
// Info({"5601"}) is CR LF 5601 CR LF CR LF OK CR LF. An empty line still adds its CR LF, so
// Info({""}) differs from Info({}), which the ATI4 case relies on.
std::string Info(const std::vector<std::string>& lines) {
  std::string s = "\r\n";
  for (const std::string& l : lines) s += l + "\r\n";
  return s + kOk;
}

// ------------------------------------------------------- reference answers

struct AnswerCase {
  const char* Name;
  const char* Profile;
  std::vector<std::string> Before;  // sent first, answers dropped
  std::string Line;
  std::string Answer;  // after the echo of the line and its CR
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type. Without it a failing case is shown as a dump of its bytes instead of by its name.
void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.Name; }

class ReferenceAnswer : public testing::TestWithParam<AnswerCase> {};

// Each case starts its own Sim, so what Before sets (class, method, country) cannot reach another
// case.
TEST_P(ReferenceAnswer, AsTheModemGivesIt) {
  const AnswerCase& c = GetParam();
  Sim sim({"--fast", "--profile", c.Profile});
  // These answers are not checked. A setup command that is refused shows up only as a wrong answer
  // to the line under test.
  for (const std::string& b : c.Before) sim.Command(b);
  // Echo is on here, so the line and its CR come back ahead of the answer; they are part of the
  // comparison.
  EXPECT_EQ(sim.Command(c.Line), c.Line + "\r" + c.Answer);
  EXPECT_EQ(sim.Close(), 0);
}

// The setup shared by the cases that need the voice class. Cases that need more than this spell
// the command out again, as UsrRate7200 does.
const std::vector<std::string> kVoice = {"AT+FCLASS=8"};

// A case's Name becomes part of the test's name, so it must be unique in the suite and hold
// letters and digits only. Cases with a Before check that a setting took hold: UsrRate7200 sets
// 128,7200 and reads back 7200, while UsrMethodPrefixed shows that the same query gives 8000
// without it.
INSTANTIATE_TEST_SUITE_P(
    Modemsim, ReferenceAnswer,
    testing::Values(
        // Identification.
        AnswerCase{"UsrI0", "usr5637", {}, "ATI0", Info({"5601"})},
        AnswerCase{"UsrI3", "usr5637", {}, "ATI3", Info({"U.S. Robotics 56K FAX USB V1.2.23"})},
        AnswerCase{"UsrModel", "usr5637", {}, "AT+GMM", Info({"USR5637"})},
        AnswerCase{"CxI0", "cx930xx", {}, "ATI0", Info({"56000"})},
        AnswerCase{"CxI1Checksum", "cx930xx", {}, "ATI1", Info({"219"})},
        AnswerCase{"CxI2", "cx930xx", {}, "ATI2", Info({"OK"})},
        AnswerCase{"CxI3Identification", "cx930xx", {}, "ATI3", Info({"CX93001-EIS_V0.2002-V92"})},
        AnswerCase{"CxI4Empty", "cx930xx", {}, "ATI4", Info({""})},
        AnswerCase{"CxManufacturer", "cx930xx", {}, "AT+GMI", Info({"CONEXANT"})},
        // Compression methods: one a line.
        AnswerCase{"CxMethods", "cx930xx", kVoice, "AT+VSM=?",
                   Info({"0,\"SIGNED PCM\",8,0,8000,0,0", "1,\"UNSIGNED PCM\",8,0,8000,0,0", "4,\"ULAW\",8,0,8000,0,0",
                         "5,\"ALAW\",8,0,8000,0,0", "129,\"IMA ADPCM\",4,0,8000,0,0",
                         "130,\"UNSIGNED PCM\",8,0,8000,0,0"})},
        AnswerCase{"CxMethodBare", "cx930xx", kVoice, "AT+VSM?", Info({"1,8000,0,0"})},
        AnswerCase{"UsrMethods", "usr5637", kVoice, "AT+VSM=?",
                   Info({"1,\"8-BIT LINEAR\",8,0,(7200,8000),(0),(0)", "128,\"8-BIT LINEAR\",8,0,(7200,8000),(0),(0)",
                         "129,\"ADPCM\",4,0,(8000),(0),(0)", "130,\"ULAW\",8,0,(8000),(0),(0)",
                         "131,\"ALAW\",8,0,(8000),(0),(0)"})},
        AnswerCase{"UsrMethodPrefixed", "usr5637", kVoice, "AT+VSM?", Info({"+VSM: 128,8000,0,0"})},
        AnswerCase{"UsrRate7200", "usr5637", {"AT+FCLASS=8", "AT+VSM=128,7200"}, "AT+VSM?",
                   Info({"+VSM: 128,7200,0,0"})},
        AnswerCase{"ImaOnlyAt8000", "cx930xx", kVoice, "AT+VSM=129,7200", kError},
        AnswerCase{"KovraMethodsUnchanged", "kovra", kVoice, "AT+VSM=?",
                   Info({"1,\"2-BIT ADPCM\",8,0,(9615),(0),(0)", "2,\"3-BIT ADPCM\",8,0,(9615),(0),(0)",
                         "3,\"3-BIT ADPCM\",8,0,(9615),(0),(0)"})},
        // Lines: one label a line.
        AnswerCase{"UsrLines", "usr5637", kVoice, "AT+VLS=?",
                   Info({"0,\"\",00000000,00000000,00000000", "1,\"T\",00000000,00000000,00000000"})},
        // Silence detection.
        AnswerCase{"UsrSilenceRange", "usr5637", {}, "AT+VSD=?", Info({"+VSD: (0,127,128,129),(0-255)"})},
        AnswerCase{"UsrSilenceDefault", "usr5637", {}, "AT+VSD?", Info({"+VSD: 128,50"})},
        AnswerCase{"UsrSilenceLevelNotListed", "usr5637", {}, "AT+VSD=200,50", kError},
        AnswerCase{"UsrSilenceLevelListed", "usr5637", {}, "AT+VSD=0,50", kOk},
        AnswerCase{"CxSilenceRange", "cx930xx", {}, "AT+VSD=?", Info({"+VSD: (0-255),(0-255)"})},
        // Classes: fax class 1 listed and taken.
        AnswerCase{"UsrClasses", "usr5637", {}, "AT+FCLASS=?", Info({"0,1,8"})},
        AnswerCase{"CxClasses", "cx930xx", {}, "AT+FCLASS=?", Info({"0,1,8"})},
        AnswerCase{"FaxClass1", "cx930xx", {"AT+FCLASS=1"}, "AT+FCLASS?", Info({"1"})},
        AnswerCase{"NoClass2", "usr5637", {}, "AT+FCLASS=2", kError},
        AnswerCase{"KovraClasses", "kovra", {}, "AT+FCLASS=?", Info({"0,8"})},
        // Country, capabilities, the older caller-ID command.
        AnswerCase{"Country", "usr5637", {}, "AT+GCI?", Info({"+GCI: B5"})},
        AnswerCase{"CountrySet", "cx930xx", {"AT+GCI=B4"}, "AT+GCI?", Info({"+GCI: B4"})},
        AnswerCase{"CountryList", "cx930xx", {}, "AT+GCI=?", Info({"+GCI: (00,04,3D,B4,B5)"})},
        AnswerCase{"CountryUnknown", "usr5637", {}, "AT+GCI=ZZ", kError},
        AnswerCase{"CountryNotACode", "usr5637", {}, "AT+GCI=5)", kError},
        AnswerCase{"CountryNotOnKovra", "kovra", {}, "AT+GCI=B5", kError},
        AnswerCase{"Capabilities", "usr5637", {}, "AT+GCAP", Info({"+GCAP: +FCLASS,+MS,+ES,+DS"})},
        AnswerCase{"OlderCallerId", "cx930xx", {"AT#CID=1"}, "AT+VCID?", Info({"+VCID: 1"})},
        AnswerCase{"OlderCallerIdRead", "usr5637", {"AT+VCID=2"}, "AT#CID?", Info({"#CID: 2"})},
        AnswerCase{"OlderCallerIdNotOnKovra", "kovra", {}, "AT#CID=1", kError}),
    [](const testing::TestParamInfo<AnswerCase>& info) { return std::string(info.param.Name); });

// ------------------------------------------------------ the command line

struct ParseCase {
  const char* Name;
  std::vector<std::string> Before;
  std::string Sent;    // as it is, no CR added
  std::string Answer;  // everything that comes back
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.Name; }

class CommandLineParsing : public testing::TestWithParam<ParseCase> {};

// Checks how the modem finds a command in raw input. The bytes go out untouched, since A/ has to
// work without a CR and text before the AT is part of the case.
TEST_P(CommandLineParsing, LikeAModem) {
  const ParseCase& c = GetParam();
  Sim sim({"--fast", "--profile", "usr5637"});
  for (const std::string& b : c.Before) sim.Command(b);
  sim.Send(c.Sent);
  // There is no common ending to wait for: "hello" with a CR brings back just its echo. So
  // everything that arrives is collected and compared as a whole.
  EXPECT_EQ(sim.ReadQuiet(), c.Answer);
  EXPECT_EQ(sim.Close(), 0);
}

// The whole ATI0 answer of usr5637, the same bytes as Info({"5601"}). It is built from kOk when
// the program starts, so it must stay below kOk in this file.
const std::string kI0 = "\r\n5601\r\n" + kOk;

// "\x04" and "ATI0" are separate literals because a hex escape takes every hex digit that follows:
// "\x04ATI0" would begin with the single character 0x4A, a J, and lose the A. In RepeatEchoOff, A/
// repeats ATI0, the last line of Before, and not ATE0; the expected answer has no echo in front.
INSTANTIATE_TEST_SUITE_P(
    Modemsim, CommandLineParsing,
    testing::Values(
        ParseCase{"ControlCharBeforeAt", {}, "\x04" "ATI0\r", "\x04" "ATI0\r" + kI0},
        ParseCase{"TextBeforeAt", {}, "xxATI0\r", "xxATI0\r" + kI0},
        ParseCase{"EscapeBeforeAt", {}, "+++ATS0=1\r", "+++ATS0=1\r" + kOk},
        ParseCase{"LowerCase", {}, "zzati0\r", "zzati0\r" + kI0},
        ParseCase{"NoAtNoAnswer", {}, "hello\r", "hello\r"},
        ParseCase{"RepeatLast", {"ATI0"}, "A/", "A/" + kI0},
        ParseCase{"RepeatLowerCase", {"ATI0"}, "a/", "a/" + kI0},
        ParseCase{"RepeatWithoutLast", {}, "A/", "A/" + kOk},
        ParseCase{"RepeatSkipsTextBefore", {"ATI0"}, "xA/", "xA/" + kI0},
        ParseCase{"EchoOff", {"ATE0"}, "xxATI0\r", kI0},
        ParseCase{"RepeatEchoOff", {"ATE0", "ATI0"}, "A/", kI0}),
    [](const testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.Name); });

// ------------------------------------------------------------ calls out

struct DialCase {
  const char* Name;
  // Adds --fast. The cases without it run at the real rate and take seconds, which is what lets
  // them check the scripted times.
  bool Fast;
  std::vector<std::string> Script;  // --caller lines
  std::vector<std::string> Before;
  std::string Dial;
  // Compared with everything read after the echo, so it needs its leading CR LF, and nothing may
  // come before it.
  std::string Result;  // the line that ends the dial
  int MinMs, MaxMs;    // from the CR to the result
  // Empty by default, so that most cases can leave it out of their braces. It has to stay the last
  // member for that.
  std::vector<std::string> Args = {};  // modemsim's options
};

void PrintTo(const DialCase& c, std::ostream* os) { *os << c.Name; }

// The parameterised cases run under the suite name Modemsim/Dialling, while the plain TESTs below
// run under Dialling; a test filter has to allow for both.
class Dialling : public testing::TestWithParam<DialCase> {};

TEST_P(Dialling, EndsAsScripted) {
  const DialCase& c = GetParam();
  std::vector<std::string> args = c.Args;
  if (c.Fast) args.push_back("--fast");
  // Each script line becomes its own --caller option, and their order is kept: the lines after a
  // dial line describe that call.
  for (const std::string& l : c.Script) args.insert(args.end(), {"--caller", l});
  Sim sim(args);
  for (const std::string& b : c.Before) sim.Command(b);
  sim.Send(c.Dial + "\r");
  // Reading the echo up to its CR first keeps it out of the result and puts the start of the clock
  // at the moment the line was taken.
  EXPECT_EQ(sim.ReadUntil("\r", 1000), c.Dial + "\r");
  auto start = Clock::now();
  // The read waits two seconds longer than the case allows. A late result is then still received
  // and fails on its time, with the measured value, rather than looking like a missing one.
  std::string got = sim.ReadUntil(c.Result, c.MaxMs + 2000);
  long ms = MsSince(start);
  EXPECT_EQ(got, c.Result);
  EXPECT_GE(ms, c.MinMs);
  EXPECT_LE(ms, c.MaxMs);
  EXPECT_EQ(sim.Close(), 0);
  EXPECT_NE(sim.Transcript().find("dialled "), std::string::npos);
}

const std::vector<std::string> kS7Is2 = {"ATS7=2"};

// The windows follow from the dialling time. Busy: 1 s + 7 digits at 0.1 s + 0.5 s = 2.2 s, within
// 2000 to 2600. NoAnswer: 1.3 s for three digits + S7 of 2 s = 3.3 s, within 3100 to 3700.
// AnswerTooLate and NoLineForTheNumber end at the same 3.3 s, because S7 runs out before an answer
// or without any outcome scripted for the number. VoiceDial has only the 1.7 s of dialling. A
// change to a number's length or to S7 moves its window.
INSTANTIATE_TEST_SUITE_P(
    Modemsim, Dialling,
    testing::Values(
        // The data class: the scripted outcome, at the scripted time after
        // dialling (a second and 0.1 s a digit).
        DialCase{"Busy", false, {"dial 5551234 busy after 500ms"}, {}, "ATDT5551234", "\r\nBUSY\r\n", 2000, 2600},
        DialCase{"NoAnswer", false, {"dial 555 no-answer"}, kS7Is2, "ATD555", "\r\nNO ANSWER\r\n", 3100, 3700},
        DialCase{"NoCarrier", false, {"dial 555 no-carrier after 1s"}, {}, "ATD555", kNoCarrier, 2100, 2700},
        DialCase{"NoDialtone", false, {"dial * no-dialtone"}, {}, "ATD555", "\r\nNO DIALTONE\r\n", 1800, 2500},
        DialCase{"Answer", false, {"dial 555 answer after 1s"}, {}, "ATD555", "\r\nCONNECT\r\n", 2100, 2700},
        DialCase{"AnswerTooLate", false, {"dial 555 answer after 5s"}, kS7Is2, "ATD555", kNoCarrier, 3100, 3700},
        DialCase{"NoLineForTheNumber", false, {"dial 999 busy"}, kS7Is2, "ATD555", kNoCarrier, 3100, 3700},
        DialCase{"FaxClassNoPeer", false, {"dial 555 answer after 1s"}, {"ATS7=2", "AT+FCLASS=1"}, "ATD555",
                 kNoCarrier, 3100, 3700, {"--profile", "usr5637"}},
        // --fast shortens the usual times, S7 to at most a second.
        DialCase{"FastDefault", true, {}, {}, "ATD5551234", kNoCarrier, 0, 1500},
        DialCase{"FastBusy", true, {"dial 5551234 busy"}, {}, "ATD5551234", "\r\nBUSY\r\n", 0, 600},
        DialCase{"FastNoDialtone", true, {"dial * no-dialtone"}, {}, "ATD5551234", "\r\nNO DIALTONE\r\n", 0, 600},
        DialCase{"FastAnswer", true, {"dial 5551234 answer"}, {}, "ATD5551234", "\r\nCONNECT\r\n", 0, 600},
        // The voice class: OK once dialled.
        DialCase{"VoiceDial", false, {}, kVoice, "ATD5551234;", kOk, 1500, 2100},
        DialCase{"FastVoiceDial", true, {}, kVoice, "ATD5551234;", kOk, 0, 400},
        DialCase{"VoiceNoDialtone", true, {"dial * no-dialtone"}, kVoice, "ATD5551234;", "\r\nNO DIALTONE\r\n", 0,
                 400}),
    [](const testing::TestParamInfo<DialCase>& info) { return std::string(info.param.Name); });

// A voice call out: ringback (DLE r) until the called party answers, then
// their script runs from the answer; a busy line is DLE b.
TEST(Dialling, VoiceCallFollowsTheCalledParty) {
  // One script serves both calls: the press and hangup lines belong to the call to 5551234, and
  // the second dial line to 5550000.
  Sim sim({"--fast", "--profile", "usr5637", "--caller", "dial 5551234 answer after 600ms", "--caller",
           "press 5 after 200ms", "--caller", "hangup after 500ms", "--caller", "dial 5550000 busy after 300ms"});
  sim.Command("AT+FCLASS=8");
  sim.Send("ATD5551234;\r");
  EXPECT_EQ(sim.ReadUntil(kOk), "ATD5551234;\r" + kOk);
  // The key press arrives as DLE 5 between DLE / and DLE ~. The literal is split before the 5
  // because "\x105" would be read as one escape; "b" and "d" are hex digits too and are split off
  // below for the same reason.
  std::string heard = sim.ReadUntil("\x10/\x10" "5\x10~", 3000);
  ASSERT_TRUE(heard.ends_with("\x10/\x10" "5\x10~")) << heard;
  // rfind with position 0 can match only at the start, so this is a prefix test: a ringback code
  // must be the first thing heard after the OK.
  EXPECT_EQ(heard.rfind("\x10r", 0), 0u) << heard;  // it rang at the far end first
  EXPECT_EQ(sim.ReadUntil("\x10" "b\x10" "d", 2000), "\x10" "b\x10" "d");
  // After the far end has hung up, ATH gives NO CARRIER; after the busy call below it gives OK.
  // The two expectations differ on purpose.
  EXPECT_EQ(sim.Command("ATH"), "ATH\r" + kNoCarrier);
  sim.Send("ATD5550000;\r");
  EXPECT_EQ(sim.ReadUntil(kOk), "ATD5550000;\r" + kOk);
  heard = sim.ReadUntil("\x10" "b", 2000);
  EXPECT_TRUE(heard.ends_with("\x10" "b")) << heard;
  EXPECT_EQ(sim.Command("ATH"), "ATH\r" + kOk);
  EXPECT_EQ(sim.Close(), 0);
  std::string log = sim.Transcript();
  EXPECT_NE(log.find("dialled 5551234 (voice call)"), std::string::npos) << log;
  EXPECT_NE(log.find("5551234 answers"), std::string::npos) << log;
}

// Any byte while the modem dials aborts the call (NO CARRIER); the rest of
// that line is not run. The modem then answers as usual.
TEST(Dialling, AByteAbortsIt) {
  // Busy is scripted 5 s away, well beyond the reads below. A NO CARRIER within a second can
  // therefore come only from the abort.
  Sim sim({"--fast", "--caller", "dial * busy after 5s"});
  sim.Send("ATD5551234\r");
  EXPECT_EQ(sim.ReadUntil("\r", 1000), "ATD5551234\r");
  sim.ReadFor(200);  // past the 125 ms after the CR, in which bytes are ignored
  sim.Send("ATH\r");
  // An exact match: neither an echo of the ATH nor an OK for it may precede the result.
  EXPECT_EQ(sim.ReadUntil("NO CARRIER\r\n", 1000), kNoCarrier);
  // If the rest of the aborting line had been kept, it would show up here in front of the echo or
  // the OK.
  EXPECT_EQ(sim.Command("AT"), "AT\r" + kOk);
  EXPECT_EQ(sim.Close(), 0);
  EXPECT_NE(sim.Transcript().find("the program aborts"), std::string::npos);
}

// A data connection: +++ with a guard time before and after it returns to
// command state, ATO goes back, ATH ends it; the far end's hang-up is NO
// CARRIER.
TEST(Dialling, DataConnectionEscapesWithGuardTimes) {
  // The hang-up counts from the answer, so the escape and the ATO below have to fit into these 3
  // s. Longer waits there would let the connection end before ATO.
  Sim sim({"--fast", "--caller", "dial 555 answer", "--caller", "hangup after 3s"});
  sim.Command("ATS12=10");  // a guard time of 0.2 s
  sim.Send("ATD555\r");
  ASSERT_TRUE(sim.ReadUntil("CONNECT\r\n", 2000).ends_with("CONNECT\r\n"));
  sim.Send("data +++ more");  // no guard time around it: data
  // Silence proves two things: the connection does not echo data, and the +++ inside it did not
  // escape. The 400 ms also serve as the guard time before the next +++, which needs 200 ms.
  EXPECT_EQ(sim.ReadFor(400), "");
  sim.Send("+++");
  auto sent = Clock::now();
  EXPECT_EQ(sim.ReadUntil(kOk, 1500), kOk);
  // The OK may come only after the second guard time of 200 ms. The limit of 180 leaves 20 ms, as
  // the clock starts after the bytes are sent.
  EXPECT_GE(MsSince(sent), 180);
  EXPECT_EQ(sim.Command("ATO"), "ATO\r\r\nCONNECT\r\n");
  EXPECT_EQ(sim.ReadUntil(kNoCarrier, 4000), kNoCarrier);  // the far end hangs up
  EXPECT_EQ(sim.Command("AT"), "AT\r" + kOk);
  EXPECT_EQ(sim.Close(), 0);
}

// ------------------------------------------------------ ATA without voice

struct AnswerWaitCase {
  const char* Name;
  bool Fast;
  // The value for AT+FCLASS=, "0" for data and "1" for fax; both must wait in the same way.
  const char* Class;
  int MinMs, MaxMs;
};

void PrintTo(const AnswerWaitCase& c, std::ostream* os) { *os << c.Name; }

class AnswerInDataClass : public testing::TestWithParam<AnswerWaitCase> {};

// ATA waits S7 seconds (with --fast at most one) for a carrier that never
// comes, then NO CARRIER; the call is over.
TEST_P(AnswerInDataClass, WaitsS7ThenNoCarrier) {
  // The call is already set up to ring when the Sim starts, so S7 and the class are set before the
  // first wait for RING. S7 is 2 s: about 2000 ms at the real rate, and at most 1000 ms with
  // --fast, hence the window of 900 to 1500.
  const AnswerWaitCase& c = GetParam();
  std::vector<std::string> args = {"--ring", "3", "--cid", "5551234"};
  if (c.Fast) args.push_back("--fast");
  Sim sim(args);
  sim.Command("ATS7=2");
  sim.Command(std::string("AT+FCLASS=") + c.Class);
  // Only the end is checked, since other output may precede the RING. The 8 s leave room for rings
  // at the real rate.
  ASSERT_TRUE(sim.ReadUntil("RING\r\n", 8000).ends_with("RING\r\n"));
  sim.Send("ATA\r");
  EXPECT_EQ(sim.ReadUntil("\r", 1000), "ATA\r");
  auto start = Clock::now();
  // The clock started after the echo of ATA. The exact match also rules out a further RING while
  // the modem waits for the carrier.
  EXPECT_EQ(sim.ReadUntil(kNoCarrier, 4000), kNoCarrier);
  EXPECT_GE(MsSince(start), c.MinMs);
  EXPECT_LE(MsSince(start), c.MaxMs);
  // The call was to ring three times but was answered, so no RING may follow the NO CARRIER.
  EXPECT_EQ(sim.ReadFor(c.Fast ? 500 : 300).find("RING"), std::string::npos);
  EXPECT_EQ(sim.Close(), 0);
}

INSTANTIATE_TEST_SUITE_P(Modemsim, AnswerInDataClass,
                         testing::Values(AnswerWaitCase{"Data", false, "0", 1900, 2500},
                                         AnswerWaitCase{"Fax", false, "1", 1900, 2500},
                                         AnswerWaitCase{"FastData", true, "0", 900, 1500}),
                         [](const testing::TestParamInfo<AnswerWaitCase>& info) {
                           return std::string(info.param.Name);
                         });

// ---------------------------------------------------------- the transcript

struct CountCase {
  const char* Name;
  bool Verbose;
  const char* Logged;  // in the transcript
  // Text that must be absent from the transcript; an empty string means no such check.
  const char* NotLogged;
};

void PrintTo(const CountCase& c, std::ostream* os) { *os << c.Name; }

class TranscriptCounts : public testing::TestWithParam<CountCase> {};

// Bytes the profile ignores during a reception ("AT" CR on usr5637) are
// logged one by one with -v and counted at the end either way; a reception
// the closed line ended is in the summary's counts.
TEST_P(TranscriptCounts, IgnoredBytesAndAReceptionCutByTheClose) {
  const CountCase& c = GetParam();
  std::vector<std::string> args = {"--fast", "--profile", "usr5637"};
  if (c.Verbose) args.push_back("-v");
  Sim sim(args);
  sim.Command("AT+FCLASS=8");
  sim.Send("AT+VRX\r");
  ASSERT_TRUE(sim.ReadUntil("CONNECT\r\n").ends_with("CONNECT\r\n"));
  // Three bytes, A, T and CR, which is the count looked for in the transcript. No answer is read
  // for them, because the reception is still running.
  sim.Send("AT\r");
  // Leaves the modem time to take the bytes before the line closes. The reception is never ended
  // by a command, so Close cuts it.
  sim.ReadFor(300);
  EXPECT_EQ(sim.Close(), 0);
  std::string log = sim.Transcript();
  EXPECT_NE(log.find("3 bytes from the program ignored"), std::string::npos) << log;
  EXPECT_NE(log.find(c.Logged), std::string::npos) << log;
  // Searching for an empty string finds it at position 0, never npos, so without this test the
  // Verbose case would fail.
  if (*c.NotLogged) {
    EXPECT_EQ(log.find(c.NotLogged), std::string::npos) << log;
  }
  EXPECT_NE(sim.Summary().find("1 receptions ("), std::string::npos) << sim.Summary();
  EXPECT_EQ(sim.Summary().find("0 receptions"), std::string::npos) << sim.Summary();
  EXPECT_EQ(sim.Summary().find("(0 bytes), 0 caller"), std::string::npos) << sim.Summary();
}

// Both cases get the same input and differ in -v. Verbose looks for the entry of the first ignored
// byte, the A; Quiet requires that no such entry exists and that the close is noted.
INSTANTIATE_TEST_SUITE_P(
    Modemsim, TranscriptCounts,
    testing::Values(CountCase{"Verbose", true, "> A during reception 1: ignored", ""},
                    CountCase{"Quiet", false, "the line was closed during reception 1", "during reception 1: ignored"}),
    [](const testing::TestParamInfo<CountCase>& info) { return std::string(info.param.Name); });

// ------------------------------------------------------ telephone codecs

struct LineCodecCase {
  const char* Name;
  const char* Profile;
  // The text after AT+VSM=, written the way the profile takes it: two values for usr5637, four for
  // cx930xx.
  const char* Vsm;
  // Companded audio is saved as it was sent, with tag 7 (mu-law) or 6 (A-law) and 8 bits. IMA is
  // saved decoded, as 16-bit PCM with tag 1.
  int Tag, Bits;       // of the saved WAV
  // On the line, at 8000 samples a second: 8000 with one byte a sample, 4000 for IMA, which packs
  // two samples into a byte.
  double BytesPerSecond;
  // Appends to out without clearing it, so the caller passes an empty vector.
  int (*Decode)(const std::string& bytes, std::vector<int16_t>& out);
};

void PrintTo(const LineCodecCase& c, std::ostream* os) { *os << c.Name; }

// The cast matters where char is signed: a byte such as 0xFF has to reach the decoder as 255, not
// as -1.
int DecodeMulaw(const std::string& b, std::vector<int16_t>& out) {
  for (char c : b) out.push_back(modemsim::MulawDecode(static_cast<uint8_t>(c)));
  return 0;
}
int DecodeAlaw(const std::string& b, std::vector<int16_t>& out) {
  for (char c : b) out.push_back(modemsim::AlawDecode(static_cast<uint8_t>(c)));
  return 0;
}
// Two samples a byte, the low four bits first: 0x21 gives code 1, then code 2. Each code depends
// on the state left by those before it, and the state starts anew with each call, so the bytes
// must start where a stream starts.
int DecodeIma(const std::string& b, std::vector<int16_t>& out) {
  modemsim::ImaState s;
  for (char c : b) {
    out.push_back(modemsim::ImaDecode(s, static_cast<uint8_t>(c) & 0x0F));
    out.push_back(modemsim::ImaDecode(s, static_cast<uint8_t>(c) >> 4));
  }
  return 0;
}

// Root mean square, the level of the signal. It is summed in double because the squares of
// thousands of 16-bit samples would overflow an int. An empty vector gives 0 instead of a division
// by zero.
double Rms(const std::vector<int16_t>& v) {
  double sum = 0;
  for (int16_t x : v) sum += static_cast<double>(x) * x;
  return v.empty() ? 0 : std::sqrt(sum / static_cast<double>(v.size()));
}

class LineCodec : public testing::TestWithParam<LineCodecCase> {};

// The caller's voice comes in the codec at its byte rate and level; a
// transmission is paced and saved as a WAV that sox reads.
TEST_P(LineCodec, ReceivesTransmitsAndSaves) {
  // Receives the caller's speech, checks its length and level, then plays the start of it back and
  // compares the saved file. The second half uses the data of the first, so the steps that yield
  // it are ASSERTs.
  const LineCodecCase& c = GetParam();
  std::string wav = TempFile("speech.wav", SpeechWav(2.0, 11025));
  Sim sim({"--fast", "--profile", c.Profile, "--speak", wav});
  sim.Command("AT+FCLASS=8");
  sim.Command("AT+VSD=128,0");
  ASSERT_EQ(sim.Command(std::string("AT+VSM=") + c.Vsm), std::string("AT+VSM=") + c.Vsm + "\r" + kOk);
  sim.Send("AT+VRX\r");
  // The speech ends with DLE q. Unshielding has to come before the bytes are counted, as a DLE
  // within the data takes two bytes on the line.
  std::string data = Unshield(sim.ReadUntil("\x10q", 5000));
  const std::string head = "AT+VRX\r\r\nCONNECT\r\n";
  ASSERT_EQ(data.rfind(head, 0), 0u);
  // Drops the echo and CONNECT in front and the two bytes of the closing DLE q.
  data = data.substr(head.size(), data.size() - head.size() - 2);
  // Two seconds of speech, give or take 10 ms: 16000 bytes within 80 for the companded codecs,
  // 8000 within 40 for IMA.
  EXPECT_NEAR(static_cast<double>(data.size()), 2.0 * c.BytesPerSecond, 0.01 * c.BytesPerSecond);
  std::vector<int16_t> pcm;
  // The level shows whether the right codec was used: about 6000 is expected, within 600. A sine
  // has its peak divided by the root of 2, and being on for half of the time divides by it once
  // more.
  c.Decode(data, pcm);
  // A tone of 12000 that is on half of the time.
  EXPECT_NEAR(Rms(pcm), 12000 / std::sqrt(2.0) / std::sqrt(2.0), 600);
  // DLE ! ends the reception. Audio may still arrive ahead of the OK, so only the end of what is
  // read is checked.
  sim.Send("\x10!");
  ASSERT_TRUE(sim.ReadUntil("OK\r\n").ends_with("OK\r\n"));

  // Send back what was heard: the saved WAV holds it.
  std::string sent = data.substr(0, 4000);
  ASSERT_EQ(sim.Command("AT+VTX"), "AT+VTX\r\r\nCONNECT\r\n");
  // A data byte equal to DLE must be shielded, or the modem would take it for the start of a
  // command. DLE ETX then ends the transmission and brings the OK.
  sim.Send(Shield(sent) + "\x10\x03");
  EXPECT_EQ(sim.ReadUntil(kOk), kOk);
  EXPECT_EQ(sim.Close(), 0);
  std::string saved = sim.File("tx001.wav");
  // Guards the offsets below: substr throws when it starts beyond the end of the string, and the
  // samples are read from byte 44.
  ASSERT_GE(saved.size(), 44u);
  // In a WAV header bytes 20 and 21 hold the format tag and 22 and 23 the number of channels, here
  // one. The rate is at 24 and the bits per sample at 34, all little-endian.
  EXPECT_EQ(saved.substr(20, 4), Le(static_cast<uint32_t>(c.Tag), 2) + Le(1, 2));
  EXPECT_EQ(saved.substr(24, 4), Le(8000, 4));
  EXPECT_EQ(saved.substr(34, 2), Le(static_cast<uint32_t>(c.Bits), 2));
  // With 8 bits the file must hold exactly the bytes sent. Otherwise they are decoded here for
  // comparison: 4000 IMA bytes become 8000 samples, or 16000 bytes. That works because sent is the
  // start of the stream, where the decoder's state is fresh.
  if (c.Bits == 8) {
    EXPECT_EQ(saved.substr(44), sent);
  } else {
    std::vector<int16_t> expect;
    c.Decode(sent, expect);
    std::string samples;
    for (int16_t v : expect) samples += Le(static_cast<uint16_t>(v), 2);
    EXPECT_EQ(saved.substr(44), samples);
  }
  // An independent reading of the file, left out when sox is missing; the checks above still
  // count.
  if (std::system("command -v sox >/dev/null 2>&1") == 0) {
    std::string cmd = "sox --i -s " + sim.Dir() + "/tx001.wav >" + sim.Dir() + "/samples";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    // sox prints the number of samples: 4000 for the companded codecs, 8000 for IMA with its two
    // samples a byte.
    EXPECT_EQ(std::stoul(sim.File("samples")), c.Bits == 8 ? sent.size() : 2 * sent.size());
  }
}

// The profiles number the same codecs differently: mu-law is 130 on usr5637 and 4 on cx930xx,
// A-law 131 and 5, while IMA is 129 on both. On cx930xx 130 is a linear method, so the numbers
// cannot be swapped between profiles.
INSTANTIATE_TEST_SUITE_P(
    Modemsim, LineCodec,
    testing::Values(LineCodecCase{"UsrMulaw", "usr5637", "130,8000", 7, 8, 8000, DecodeMulaw},
                    LineCodecCase{"UsrAlaw", "usr5637", "131,8000", 6, 8, 8000, DecodeAlaw},
                    LineCodecCase{"UsrIma", "usr5637", "129,8000", 1, 16, 4000, DecodeIma},
                    LineCodecCase{"CxMulaw", "cx930xx", "4,8000,0,0", 7, 8, 8000, DecodeMulaw},
                    LineCodecCase{"CxAlaw", "cx930xx", "5,8000,0,0", 6, 8, 8000, DecodeAlaw},
                    LineCodecCase{"CxIma", "cx930xx", "129,8000,0,0", 1, 16, 4000, DecodeIma}),
    [](const testing::TestParamInfo<LineCodecCase>& info) { return std::string(info.param.Name); });

}  // namespace
