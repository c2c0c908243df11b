// Modem profiles and incoming calls through the fake driver with a scripted
// modem: identification, the profile's commands, caller ID, rings, answering
// and hanging up, the end of a reception in each family's form.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "modem/call.h"
#include "modem/command.h"
#include "modem/profile.h"
#include "modem/voice.h"
#include "modem_fixture.h"

using namespace std::string_literals;

namespace {

// Checks the library by queueing modem output, making one call or a few, and comparing the result,
// the commands sent and the text or fields left behind. Most checks are tables of cases: each row
// carries its own replies and expectations, and one parameterised body runs them all. Replies go
// into the peer, or bytes straight into the driver, before the call that reads them. Time is the
// driver's simulated clock, so waits of a minute cost nothing. The profile chosen for the port is
// shared state that outlasts a call, so tests that change it restore the default.
constexpr int16_t Port = 1;

class ProfileFixture : public ModemFixture {
 protected:
  // The port keeps its profile after a test, and the failure rows of DetectTest expect to find
  // "kovra" there. The default therefore goes back before the base fixture is taken down.
  void TearDown() override {
    ModemUseProfile(Port, ModemProfileByName("kovra"));
    ModemFixture::TearDown();
  }
  // A name that is not in the table gives a null profile, which ModemUseProfile refuses, so a
  // mistyped name in a case shows up here.
  void Use(const char* name) { ASSERT_EQ(ModemUseProfile(Port, ModemProfileByName(name)), 0); }
};

TEST(Profiles, ByNameAndDefault) {
  for (const char* name : {"kovra", "usr5637", "cx930xx"}) {
    ASSERT_NE(ModemProfileByName(name), nullptr) << name;
    EXPECT_STREQ(ModemProfileName(ModemProfileByName(name)), name);
  }
  // The lookup takes the whole name with its case: "usr" is a mere beginning of "usr5637" and
  // "KOVRA" differs in case, so both give null.
  for (const char* bad : {"", "auto", "KOVRA", "usr"}) EXPECT_EQ(ModemProfileByName(bad), nullptr) << bad;
  EXPECT_EQ(ModemProfileByName(nullptr), nullptr);
  // No test here chooses a profile for port 5, so this reads the default.
  EXPECT_STREQ(ModemProfileName(ModemCurrentProfile(5)), "kovra");
  EXPECT_EQ(ModemUseProfile(-1, ModemProfileByName("kovra")), ModemBadPort);
  // A null profile is refused with the same code as a bad port, even though port 2 is a valid
  // number for the call.
  EXPECT_EQ(ModemUseProfile(2, nullptr), ModemBadPort);
}

// ---------------------------------------------------------------------------
// Identification.

struct DetectCase {
  const char* Name;
  std::vector<std::string> Replies;  // to ATI0, ATI3, AT+GMM in turn
  int16_t Result;
  const char* Profile;               // the row chosen, or what LineBuf holds
  std::vector<std::string> Lines;    // the commands sent
};

// Detection stops at the first answer that decides, so Lines shows how many questions were needed:
// 5601 ends it after ATI0, while 33600 leads on to ATI3. When all three fail, LineBuf gets a
// summary in which a bare OK counts as "(nothing)" and an ERROR is quoted.
const DetectCase DetectCases[] = {
    {"Kovra", {"\r\nKovra\r\n\r\nOK\r\n"}, 0, "kovra", {"ATI0"}},
    {"Usr5637", {"\r\n5601\r\n\r\nOK\r\n"}, 0, "usr5637", {"ATI0"}},
    {"Cx930xx", {"\r\n56000\r\n\r\nOK\r\n"}, 0, "cx930xx", {"ATI0"}},
    // Blank lines and blanks around the answer; a RING in between.
    {"BlanksAndRing", {"\r\n\r\n  56000 \r\n\r\nRING\r\n\r\nOK\r\n"}, 0, "cx930xx", {"ATI0"}},
    // ATI0 does not decide: the firmware line, then the model.
    {"FirmwareLine", {"\r\n33600\r\n\r\nOK\r\n", "\r\nU.S. Robotics 56K FAX USB V1.2.23\r\n\r\nOK\r\n"}, 0,
     "usr5637", {"ATI0", "ATI3"}},
    {"ModelName", {"\r\nERROR\r\n", "\r\nERROR\r\n", "\r\nCX93001-EIS_V0.2002-V92\r\n\r\nOK\r\n"}, 0,
     "cx930xx", {"ATI0", "ATI3", "AT+GMM"}},
    {"Unknown", {"\r\n28800\r\n\r\nOK\r\n", "\r\nSomeModem 1.0\r\n\r\nOK\r\n", "\r\nERROR\r\n"},
     ModemUnknownModem, "ATI0: 28800; I3: SomeModem 1.0; +GMM: ERROR", {"ATI0", "ATI3", "AT+GMM"}},
    {"UnknownSaysNothing", {"\r\nOK\r\n", "\r\nOK\r\n", "\r\nOK\r\n"}, ModemUnknownModem,
     "ATI0: (nothing); I3: (nothing); +GMM: (nothing)", {"ATI0", "ATI3", "AT+GMM"}},
};

// GoogleTest finds this overload through the namespace of the type, so it must stay beside the
// struct; failures then show the case name instead of raw bytes.
void PrintTo(const DetectCase& c, std::ostream* os) { *os << c.Name; }

class DetectTest : public ProfileFixture, public ::testing::WithParamInterface<DetectCase> {};

TEST_P(DetectTest, ChoosesTheRow) {
  const DetectCase& c = GetParam();
  for (const std::string& r : c.Replies) peer.Replies.push_back(r);
  // Starts as null, so the check on the failure path also holds when ModemDetect leaves the
  // pointer alone.
  const ModemProfile* found = nullptr;
  int16_t r = 0;
  // A throw here means that the library waited for a byte the script does not supply.
  ASSERT_NO_THROW(r = ModemDetect(Port, &found));
  EXPECT_EQ(r, c.Result);
  if (r == 0) {
    EXPECT_STREQ(ModemProfileName(found), c.Profile);
    // Detection also installs the row on the port. Comparing pointers shows that the row handed
    // back and the one in use are the same object.
    EXPECT_EQ(ModemCurrentProfile(Port), found);
  } else {
    EXPECT_EQ(found, nullptr);
    EXPECT_STREQ(LineBuf, c.Profile);
    // A modem that is not recognised leaves the port on the profile it had before.
    EXPECT_STREQ(ModemProfileName(ModemCurrentProfile(Port)), "kovra");
  }
  EXPECT_EQ(std::vector<std::string>(peer.Lines.begin(), peer.Lines.end()), c.Lines);
}

// The returned text becomes part of the test's name, so each Name must be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Modem, DetectTest, ::testing::ValuesIn(DetectCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(ProfileFixture, DetectWithoutAnswerFails) {
  peer.Quiet = true;  // the modem answers nothing at all
  // With results off the library would return without reading, and the silence would go unnoticed;
  // this makes it wait for an answer.
  ModemState.ResultsOn = 1;
  int16_t r = 0;
  // The output pointer may be null when the caller needs just the result.
  ASSERT_NO_THROW(r = ModemDetect(Port, nullptr));
  EXPECT_EQ(r, ModemNoAnswer);
}

// ---------------------------------------------------------------------------
// Bounds: the commands that wait for the line wait as S7 allows.

TEST(Bounds, LineCommandsWaitForS7) {
  EXPECT_EQ(ModemBoundMs("AT"), ModemAnswerMs);
  // The value has to be compared whole: "=16" begins with "=1", yet it does not wait for the line.
  EXPECT_EQ(ModemBoundMs("AT+VLS=16"), ModemAnswerMs);
  EXPECT_EQ(ModemBoundMs("AT+VTX"), ModemAnswerMs);
  EXPECT_EQ(ModemBoundMs("ATH"), ModemAnswerMs);
  EXPECT_EQ(ModemBoundMs(nullptr), ModemAnswerMs);
  // The last entry has +VLS=1 behind another command, so the search must cover the whole text and
  // not just its start. The 60000 is S7 at 60 seconds, in milliseconds.
  for (const char* waits : {"ATA", "ATD5551234", "AT+VLS=1", "AT+FCLASS=8;+VLS=1"}) {
    EXPECT_EQ(ModemBoundMs(waits), 60000u + ModemAnswerMs) << waits;
  }
}

TEST_F(ModemFixture, S7SetByACommandCounts) {
  // S7 counts seconds, so 90 becomes a bound of 90000 ms plus the usual answer time.
  ASSERT_NO_THROW(ModemCommand(Port, "ATS7=90", 1));
  EXPECT_EQ(ModemBoundMs("ATA"), 90000u + ModemAnswerMs);
  // Returns to the 60 seconds that the Bounds test relies on, and shows that a later setting
  // replaces the earlier one.
  ASSERT_NO_THROW(ModemCommand(Port, "ATS7=60", 1));
  EXPECT_EQ(ModemBoundMs("ATA"), 60000u + ModemAnswerMs);
}

TEST_F(ModemFixture, AnswerWaitsPastTheUsualBound) {
  // VCON comes 30 s after ATA: more than ModemAnswerMs, less than S7.
  peer.Replies = {""};
  // The clock moves in steps and may pass over 30000 exactly, hence a window. Its upper end keeps
  // later pauses from pushing VCON again.
  fake->OnPause = [this](uint16_t) {
    if (fake->NowMs >= 30000 && fake->NowMs < 30100) fake->Push("\r\nVCON\r\n");
  };
  int16_t r = 0;
  ASSERT_NO_THROW(r = ModemAnswer(Port));
  EXPECT_EQ(r, 0);
}

// ---------------------------------------------------------------------------
// Caller ID.

struct CallerIdCase {
  const char* Name;
  std::vector<std::string> Lines;  // formatted lines, or one hex line
  bool Hex;
  // True when at least one line was accepted; when false, Want is not compared.
  bool Taken;
  ModemCallInfo Want;
};

// The struct starts zeroed, so reasons not given stay 0. strcpy checks no length, so the texts
// must fit the fields, which is why the long number is passed already cut to 32 digits.
ModemCallInfo Info(const char* date, const char* time, const char* number, const char* name, char noNumber = 0,
                   char noName = 0) {
  ModemCallInfo c{};
  std::strcpy(c.Date, date);
  std::strcpy(c.Time, time);
  std::strcpy(c.Number, number);
  std::strcpy(c.Name, name);
  c.NoNumber = noNumber;
  c.NoName = noName;
  return c;
}

// The multiple data message 80: length, then date and time (01), number (02),
// name (07), checksum.
std::string Mdmf(const std::string& params) {
  // The length byte counts the parameters alone, without type, length or checksum, and being one
  // byte it can describe at most 255.
  std::string msg = "\x80"s + static_cast<char>(params.size()) + params;
  uint8_t sum = 0;
  for (char c : msg) sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
  // The checksum brings the sum of all bytes to 0 modulo 256. For the message written out in
  // HexMdmfLowerCase the bytes before it add up to 3A4 hex; the low byte A4 gives 5C, the last two
  // digits there.
  msg.push_back(static_cast<char>(-sum));
  std::string hex;
  for (char c : msg) {
    char two[3];
    // Without the cast a signed char such as 0x80 would widen to FFFFFF80 and its first digits
    // would fill the buffer.
    std::snprintf(two, sizeof two, "%02X", static_cast<uint8_t>(c));
    hex += two;
  }
  return hex;
}

// One parameter is type, length, value: Param(2, "5551234") gives 02, 07 and the seven digits.
std::string Param(char type, const std::string& value) { return std::string(1, type) + static_cast<char>(value.size()) + value; }

// Must stand above the case table, which copies it during start-up; objects in one file are
// initialised from top to bottom.
const std::string FullMdmf = Mdmf(Param(1, "12220915") + Param(2, "5551234") + Param(7, "JOHN SMITH"));

// A single P or O in place of a number or name is stored as the reason and leaves the text empty;
// in hex, parameters 4 and 8 carry these reasons. The 04 message has no parameters: its length 0f
// is 15, eight digits of date and time and seven of number, and it passes without a checksum. In
// HexParamPastTheEnd the parameter claims 9 bytes where 3 remain.
const CallerIdCase CallerIdCases[] = {
    {"Formatted", {"DATE = 1222\r\n", "TIME = 0915\r\n", "NMBR = 5551234\r\n", "NAME = JOHN SMITH\r\n"}, false, true,
     Info("1222", "0915", "5551234", "JOHN SMITH")},
    {"NoBlanks", {"DATE=1222\r\n", "NMBR=5551234\r\n"}, false, true, Info("1222", "", "5551234", "")},
    {"PrivateAndOutOfArea", {"NMBR = P\r\n", "NAME = O\r\n"}, false, true, Info("", "", "", "", 'P', 'O')},
    {"LongNumberCut", {"NMBR = 12345678901234567890123456789012345\r\n"}, false, true,
     Info("", "", "12345678901234567890123456789012", "")},
    {"NotCallerId", {"RINGING\r\n"}, false, false, Info("", "", "", "")},
    {"OtherKey", {"MESG = 0102\r\n"}, false, false, Info("", "", "", "")},
    {"HexMdmf", {FullMdmf}, true, true, Info("1222", "0915", "5551234", "JOHN SMITH")},
    {"HexMdmfLowerCase", {"8013010831323232303931350207353535313233345c"}, true, true,
     Info("1222", "0915", "5551234", "")},
    {"HexReasons", {Mdmf(Param(1, "01020304") + Param(4, "O") + Param(8, "P"))}, true, true,
     Info("0102", "0304", "", "", 'O', 'P')},
    {"HexSdmfWithoutChecksum", {"040f313232323039313535353531323334"}, true, true, Info("1222", "0915", "5551234", "")},
    {"HexBadChecksum", {FullMdmf.substr(0, FullMdmf.size() - 2) + "00"}, true, false, Info("", "", "", "")},
    {"HexParamPastTheEnd", {"8005020935353500"}, true, false, Info("", "", "", "")},
    {"HexOddLength", {"801"}, true, false, Info("", "", "", "")},
    {"HexNotHex", {"80GG"}, true, false, Info("", "", "", "")},
};

void PrintTo(const CallerIdCase& c, std::ostream* os) { *os << c.Name; }

class CallerIdTest : public ::testing::TestWithParam<CallerIdCase> {};

TEST_P(CallerIdTest, FillsTheFields) {
  const CallerIdCase& c = GetParam();
  ModemCallInfo call;
  // The parsers fill just the fields they find, so the struct has to be cleared first.
  ModemCallClear(&call);
  bool taken = false;
  for (const std::string& line : c.Lines) {
    // The operator |= runs the parser for every line. A short-circuit || would stop after the
    // first accepted line and leave the later fields empty.
    taken |= c.Hex ? ModemCallFromHex(line.c_str(), &call) : ModemCallFromLine(line.c_str(), &call);
  }
  EXPECT_EQ(taken, c.Taken);
  if (!c.Taken) return;
  EXPECT_STREQ(call.Date, c.Want.Date);
  EXPECT_STREQ(call.Time, c.Want.Time);
  EXPECT_STREQ(call.Number, c.Want.Number);
  EXPECT_STREQ(call.Name, c.Want.Name);
  EXPECT_EQ(call.NoNumber, c.Want.NoNumber);
  EXPECT_EQ(call.NoName, c.Want.NoName);
}

INSTANTIATE_TEST_SUITE_P(Modem, CallerIdTest, ::testing::ValuesIn(CallerIdCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// ---------------------------------------------------------------------------
// Waiting for rings.

TEST_F(ModemFixture, RingsWithCallerIdBetween) {
  ModemCallInfo call;
  ModemCallClear(&call);
  fake->Push("\r\nRING\r\n");
  // The wait ends at the ring itself, before any caller ID has come, so the number is still empty.
  ASSERT_EQ(ModemWaitCall(Port, 1000, &call), 0);
  EXPECT_EQ(call.Rings, 1);
  EXPECT_STREQ(call.Number, "");
  fake->Push("\r\nDATE = 1222\r\nTIME = 0915\r\n\r\nNMBR = 5551234\r\nNAME = JOHN\r\n\r\nRING\r\n");
  // Passing the same struct again carries the count from 1 to 2 and gathers the lines that came
  // between the rings.
  ASSERT_EQ(ModemWaitCall(Port, 5000, &call), 0);
  EXPECT_EQ(call.Rings, 2);
  EXPECT_STREQ(call.Date, "1222");
  EXPECT_STREQ(call.Number, "5551234");
  EXPECT_STREQ(call.Name, "JOHN");
}

// The literal is split before the d because a hex escape takes in every hex digit that follows it.
TEST_F(ModemFixture, VoiceClassRingsAndHexCallerId) {
  ModemCallInfo call;
  ModemCallClear(&call);
  // DLE R, the message in hex, another event (ignored), DLE R.
  fake->Push("\x10R\r\n" + FullMdmf + "\r\n\x10" "d\x10R");
  // Both rings are already queued, so the first wait must leave everything after its own ring for
  // the second.
  ASSERT_EQ(ModemWaitCall(Port, 1000, &call), 0);
  ASSERT_EQ(ModemWaitCall(Port, 1000, &call), 0);
  EXPECT_EQ(call.Rings, 2);
  EXPECT_STREQ(call.Name, "JOHN SMITH");
  EXPECT_STREQ(call.Time, "0915");
}

TEST_F(ModemFixture, NoRingInTime) {
  ModemCallInfo call;
  ModemCallClear(&call);
  EXPECT_EQ(ModemWaitCall(Port, 3000, &call), ModemNoCall);
  // The wait may not end early, and may overrun by less than 100 ms, the allowance for its last
  // pause.
  EXPECT_GE(fake->NowMs, 3000u);
  EXPECT_LT(fake->NowMs, 3100u);
  EXPECT_EQ(call.Rings, 0);
}

TEST_F(ModemFixture, CallerGivesUpAfterTheGap) {
  ModemCallInfo call;
  ModemCallClear(&call);
  fake->Push("\r\nRING\r\n\r\nNMBR = 5551234\r\n");
  ASSERT_EQ(ModemWaitCall(Port, 1000, &call), 0);
  // Shorter waits than the gap: no call yet, the caller may still ring.
  EXPECT_EQ(ModemWaitCall(Port, 4000, &call), ModemNoCall);
  EXPECT_EQ(call.Rings, 1);
  EXPECT_EQ(ModemWaitCall(Port, 60000, &call), ModemCallGone);
  EXPECT_LT(fake->NowMs, ModemRingGapMs + 200);
  // The call that gave up keeps its number; the next call's ring starts afresh.
  EXPECT_EQ(call.Rings, 0);
  EXPECT_STREQ(call.Number, "5551234");
  fake->Push("\r\nRING\r\n");
  ASSERT_EQ(ModemWaitCall(Port, 1000, &call), 0);
  EXPECT_EQ(call.Rings, 1);
  EXPECT_STREQ(call.Number, "");
}

TEST_F(ModemFixture, CallerIdBeforeTheFirstRing) {
  ModemCallInfo call;
  ModemCallClear(&call);
  fake->Push("\r\nDATE=0117\r\nTIME=1452\r\nNMBR=01632960123\r\n");
  EXPECT_EQ(ModemWaitCall(Port, 1000, &call), ModemNoCall);
  fake->Push("\r\nRING\r\n");
  ASSERT_EQ(ModemWaitCall(Port, 1000, &call), 0);
  EXPECT_EQ(call.Rings, 1);
  EXPECT_STREQ(call.Number, "01632960123");
}

// A handset on the line between calls: the events each profile sends for
// it, in voice command state, before the ring that comes meanwhile.
struct HandsetCase {
  const char* Name;
  const char* Profile;
  std::string Line;  // what the modem sends, ending with DLE R
  int16_t OffHook;   // ModemHandsetOffHook after the ring
  const char* Number;
};

const HandsetCase HandsetCases[] = {
    {"UsrOffHook", "usr5637", "\x10H\r\nNMBR=5551234\r\n\x10R", 1, "5551234"},
    {"UsrBackOnHook", "usr5637", "\x10H\x10h\x10R", 0, ""},
    {"UsrOnHookFirst", "usr5637", "\x10h\x10H\x10R", 1, ""},
    {"UsrExtensionIsNotItsEvent", "usr5637", "\x10P\x10R", 0, ""},
    {"CxExtensionOffHook", "cx930xx", "\x10P\r\nNMBR = 5551234\r\n\x10R", 1, "5551234"},
    {"CxLowerP", "cx930xx", "\x10p\x10R", 1, ""},
    {"CxHandset", "cx930xx", "\x10H\x10R", 1, ""},
    {"CxBackOnHook", "cx930xx", "\x10P\x10h\x10R", 0, ""},
    {"OtherEventsChangeNothing", "cx930xx", "\x10q\x10" "d\x10R", 0, ""},
    // The default row reports no handset: a DLE H is passed over.
    {"KovraTellsNothing", "kovra", "\x10H\x10R", 0, ""},
};

void PrintTo(const HandsetCase& c, std::ostream* os) { *os << c.Name; }

class HandsetTest : public ProfileFixture, public ::testing::WithParamInterface<HandsetCase> {};

TEST_P(HandsetTest, MarksTheLineInUse) {
  const HandsetCase& c = GetParam();
  Use(c.Profile);
  ASSERT_EQ(ModemReset(Port), ResultOk);
  EXPECT_EQ(ModemHandsetOffHook(Port), 0);
  ModemCallInfo call;
  ModemCallClear(&call);
  fake->Push(c.Line);
  ASSERT_EQ(ModemWaitCall(Port, 1000, &call), 0);
  EXPECT_EQ(call.Rings, 1);
  EXPECT_EQ(ModemHandsetOffHook(Port), c.OffHook);
  EXPECT_STREQ(call.Number, c.Number);
  // Reset and init put it back on hook.
  ASSERT_EQ(ModemReset(Port), ResultOk);
  EXPECT_EQ(ModemHandsetOffHook(Port), 0);
}

INSTANTIATE_TEST_SUITE_P(Modem, HandsetTest, ::testing::ValuesIn(HandsetCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// An event that waits when the program sends a command is noted too, not
// taken for the command's echo; ModemInit puts it back.
TEST_F(ProfileFixture, HandsetEventBeforeACommand) {
  Use("usr5637");
  fake->Push("\x10H");
  ASSERT_EQ(ModemCommand(Port, "AT", 1), ResultOk);
  EXPECT_EQ(ModemHandsetOffHook(Port), 1);
  EXPECT_EQ(ModemHandsetOffHook(-1), 0);
  ModemInit(Port, 3);
  EXPECT_EQ(ModemHandsetOffHook(Port), 0);
}

TEST_F(ModemFixture, WaitCallWithoutStruct) { EXPECT_EQ(ModemWaitCall(Port, 10, nullptr), ModemNullLine); }

// ---------------------------------------------------------------------------
// Answering: the set-up, off hook, on hook, in each family's form.

struct AnswerCase {
  const char* Name;
  const char* Profile;
  // Held as a function because it must run after the profile is chosen and the replies are queued.
  std::function<int16_t()> Op;
  std::vector<std::string> Replies;
  int16_t Result;
  std::vector<std::string> Lines;
  // Left empty, the refusal text is not compared.
  const char* Refused = "";
};

// Replies pair with Lines in order, and the peer answers OK once they run out: in
// SetupWithoutCallerId the ERROR meets AT+VCID=1 and the format command gets OK. NO CARRIER fails
// an answer but completes a hang-up, since the line is already down.
const AnswerCase AnswerCases[] = {
    {"SetupKovra", "kovra", [] { return ModemSetupAnswering(Port); }, {}, 0,
     {"AT+FCLASS=8", "AT+VSM=2", "AT+VCID=1"}},
    {"SetupUsr5637", "usr5637", [] { return ModemSetupAnswering(Port); }, {}, 0,
     {"AT+FCLASS=8", "AT+VCID=1", "AT+VSM=128,8000"}},
    {"SetupCx930xx", "cx930xx", [] { return ModemSetupAnswering(Port); }, {}, 0,
     {"AT+FCLASS=8", "AT+VSM=1,8000,0,0", "AT-SCID=1;+VCID=1;-STE=3"}},
    // A stick without -SCID: the plain form after the ERROR.
    {"SetupCxPlainCallerId", "cx930xx", [] { return ModemSetupAnswering(Port); },
     {"\r\nOK\r\n", "\r\nOK\r\n", "\r\nERROR\r\n"}, 0,
     {"AT+FCLASS=8", "AT+VSM=1,8000,0,0", "AT-SCID=1;+VCID=1;-STE=3", "AT+VCID=1"}},
    // No caller ID at all is no failure; a refused voice format is.
    {"SetupWithoutCallerId", "usr5637", [] { return ModemSetupAnswering(Port); },
     {"\r\nOK\r\n", "\r\nERROR\r\n"}, 0, {"AT+FCLASS=8", "AT+VCID=1", "AT+VSM=128,8000"}},
    {"SetupFormatRefused", "kovra", [] { return ModemSetupAnswering(Port); }, {"\r\nOK\r\n", "\r\nERROR\r\n"},
     ModemRefusedFormat, {"AT+FCLASS=8", "AT+VSM=2"}, "AT+VSM=2: ERROR"},
    {"SetupClassRefused", "cx930xx", [] { return ModemSetupAnswering(Port); }, {"\r\nERROR\r\n"},
     ModemRefusedClass, {"AT+FCLASS=8"}, "AT+FCLASS=8: ERROR"},
    {"AnswerKovra", "kovra", [] { return ModemAnswer(Port); }, {"\r\nVCON\r\n"}, 0, {"ATA"}},
    {"AnswerUsr5637", "usr5637", [] { return ModemAnswer(Port); }, {}, 0, {"AT+VLS=1"}},
    {"AnswerRefused", "cx930xx", [] { return ModemAnswer(Port); }, {"\r\nNO CARRIER\r\n"}, ModemNotAnswered,
     {"AT+VLS=1"}, "AT+VLS=1: NO CARRIER"},
    {"HangUpKovra", "kovra", [] { return ModemHangUp(Port); }, {}, 0, {"ATH"}},
    {"HangUpAfterTheCaller", "usr5637", [] { return ModemHangUp(Port); }, {"\r\nNO CARRIER\r\n"}, 0,
     {"AT+VLS=0"}},
    {"HangUpRefused", "cx930xx", [] { return ModemHangUp(Port); }, {"\r\nERROR\r\n"}, ModemRefusedLine,
     {"AT+VLS=0"}},
};

void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.Name; }

class AnswerTest : public ProfileFixture, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(AnswerTest, SendsTheProfilesCommands) {
  const AnswerCase& c = GetParam();
  Use(c.Profile);
  for (const std::string& r : c.Replies) peer.Replies.push_back(r);
  int16_t r = 0;
  ASSERT_NO_THROW(r = c.Op());
  EXPECT_EQ(r, c.Result);
  // Comparing the whole list also proves that nothing more is sent after a refusal that ends the
  // operation.
  EXPECT_EQ(std::vector<std::string>(peer.Lines.begin(), peer.Lines.end()), c.Lines);
  if (c.Refused[0] != '\0') {
    EXPECT_STREQ(ModemRefused(), c.Refused);
  }
}

INSTANTIATE_TEST_SUITE_P(Modem, AnswerTest, ::testing::ValuesIn(AnswerCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// ---------------------------------------------------------------------------
// The end of a reception, and the hang-up events, in each family's form.

struct EndCase {
  const char* Name;
  const char* Profile;
  std::string PeerEnd;  // what the scripted modem takes as the end
  std::string Stream;   // voice and events before the end
  int16_t Result;
  std::string Data;     // the voice data stored
  std::string Tx;       // what the library sent
};

const std::string Ok = "\r\nOK\r\n";

// Result counts stored data without the DLE pairs, so "ab" followed by an event gives 2. In
// CxCaret the peer does not react to the first end form, so both forms appear in Tx.
const EndCase EndCases[] = {
    {"UsrBang", "usr5637", "\x10!", "ab\x10s", 2, "ab", "\x10!"},
    {"CxBang", "cx930xx", "\x10!", "ab\x10q", 2, "ab", "\x10!"},
    // A stick that takes only DLE '^': the second form after a pause.
    {"CxCaret", "cx930xx", "\x10^", "ab\x10q", 2, "ab", "\x10!\x10^"},
    // Hang-up events end a recording on the USB families.
    {"UsrDialTone", "usr5637", "\x10!", "abc\x10" "d", 3, "abc", "\x10!"},
    {"CxHandsetOnHook", "cx930xx", "\x10!", "a\x10h", 1, "a", "\x10!"},
    // Key framing DLE / DLE 5 DLE ~ is no voice data.
    {"FramedKey", "usr5637", "\x10!", "a\x10/\x10" "5\x10~b\x10q", 2, "ab", "\x10!"},
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.Name; }

class EndTest : public ProfileFixture, public ::testing::WithParamInterface<EndCase> {};

TEST_P(EndTest, EndsTheProfilesWay) {
  const EndCase& c = GetParam();
  Use(c.Profile);
  // The peer is put straight into voice reception without any command, so Tx holds nothing but the
  // end sequence.
  peer.State = ModemPeer::Mode::VoiceRx;
  peer.RxEnd = c.PeerEnd;
  peer.EndAnswer = Ok;
  fake->Push(c.Stream);
  uint8_t buf[64];
  int16_t r = 0;
  ASSERT_NO_THROW(r = VoiceReceive(Port, buf, sizeof buf));
  EXPECT_EQ(r, c.Result);
  // Has to come before the cast below, which would turn a negative error code into an enormous
  // length.
  ASSERT_GE(r, 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), static_cast<size_t>(r)), c.Data);
  EXPECT_EQ(fake->TxText(), c.Tx);
  // The OK that follows the end must be read as well, leaving nothing for the next call to trip
  // over.
  EXPECT_TRUE(fake->Rx.empty());
}

INSTANTIATE_TEST_SUITE_P(Modem, EndTest, ::testing::ValuesIn(EndCases),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
