// The AT command channel through the fake driver with a scripted modem: what
// goes on the line, what is read back, the result and the flags afterwards.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "modem/command.h"
#include "modem_fixture.h"
#include "modem/profile.h"

using namespace std::string_literals;

namespace {

// ---------------------------------------------------------------------------
// One command: (flags, modem, text) against (line bytes, result, flags, rest).

struct CommandCase {
  const char* Name;
  Flags Before;
  std::string Text;
  int16_t WantResult;
  std::vector<std::string> Replies;  // empty: the modem answers OK
  int EchoByte;                      // -1: the modem echoes what it got
  std::string Tx;
  int16_t Result;
  Flags After;
  size_t RxLeft;          // bytes the library left unread
  const char* Line;       // LineBuf afterwards, or null: not checked
};

const std::string Long510(510, 'A');

const CommandCase CommandCases[] = {
    {"VerboseOk", {1, 1, 1}, "AT", 1, {}, -1, "AT\r", 0, {1, 1, 1}, 0, "OK\r\n"},
    {"VerboseConnectInLineBuf", {1, 1, 1}, "ATA", 1, {"\r\nCONNECT\r\n"}, -1, "ATA\r", 1, {1, 1, 1}, 0,
     "CONNECT\r\n"},
    {"Connect19200", {1, 1, 1}, "ATD", 1, {"\r\nCONNECT 19200\r\n"}, -1, "ATD\r", 13, {1, 1, 1}, 0, nullptr},
    {"BytesBeforeFirstLfDropped", {1, 1, 1}, "AT", 1, {"\0\x80z\rOK\r\nERROR\r\n"s}, -1, "AT\r", 4, {1, 1, 1}, 0,
     "ERROR\r\n"},
    // Lines the modem sends on its own are passed over while the result is
    // awaited.
    {"RingBeforeConnect", {1, 1, 1}, "AT+VRX", 1, {"\r\nRING\r\n\r\nCONNECT\r\n"}, -1, "AT+VRX\r", 1, {1, 1, 1}, 0,
     "CONNECT\r\n"},
    {"CallerIdBeforeConnect", {1, 1, 1}, "AT+VRX", 1,
     {"\r\nRING\r\n\r\nDATE=0321\r\nTIME = 1405\r\nNMBR =5551234\r\nNAME= JOHN DOE\r\n\r\nRING\r\n\r\nCONNECT\r\n"},
     -1, "AT+VRX\r", 1, {1, 1, 1}, 0, "CONNECT\r\n"},
    {"HexCallerIdBeforeOk", {1, 1, 1}, "AT", 1,
     {"\r\nMESG = 030132\r\n\r\n8013010831323232303931350207353535313233345c\r\n\r\nOK\r\n"}, -1, "AT\r", 0,
     {1, 1, 1}, 0, "OK\r\n"},
    // A short run of hex digits is no caller ID message.
    {"ShortHexIsAResult", {1, 1, 1}, "AT", 1, {"\r\n5601\r\n"}, -1, "AT\r", -1, {1, 1, 1}, 0, "5601\r\n"},
    {"EmptyLinesBeforeOk", {1, 1, 1}, "AT", 1, {"\r\n\r\n\n\r\r\nOK\r\n"}, -1, "AT\r", 0, {1, 1, 1}, 0, "OK\r\n"},
    {"NumericRingBeforeResult", {0, 1, 1}, "AT", 1, {"\n2\r\n0\r\n"}, -1, "AT\r", 0, {0, 1, 1}, 0, "0\r\n"},
    {"LookAlikesAreResults", {1, 1, 1}, "AT", 1, {"\r\nDATEX=1\r\n"}, -1, "AT\r", -1, {1, 1, 1}, 0, "DATEX=1\r\n"},
    {"VerboseTwoIsAResult", {1, 1, 1}, "AT", 1, {"\r\n2\r\n"}, -1, "AT\r", -1, {1, 1, 1}, 0, "2\r\n"},
    // A modem that stops answering ends the wait after ModemAnswerMs.
    {"NoAnswer", {1, 1, 1}, "AT", 1, {""}, -1, "AT\r", ModemNoAnswer, {1, 1, 1}, 0, nullptr},
    {"AnswerWithoutLineEnd", {1, 1, 1}, "AT", 1, {"\r\nOK"}, -1, "AT\r", ModemNoAnswer, {1, 1, 1}, 0, nullptr},
    {"OnlyRings", {1, 1, 1}, "AT", 1, {"\r\nRING\r\n\r\nRING\r\n"}, -1, "AT\r", ModemNoAnswer, {1, 1, 1}, 0,
     nullptr},
    {"LineNotInTable", {1, 1, 1}, "AT", 1, {"\r\nOKAY\r\n"}, -1, "AT\r", -1, {1, 1, 1}, 0, nullptr},
    {"LineWithoutCrNotInTable", {1, 1, 1}, "AT", 1, {"\r\nOK\n"}, -1, "AT\r", -1, {1, 1, 1}, 0, "OK\n"},
    {"EchoConsumedNotCompared", {1, 1, 1}, "ATI", 1, {}, 'x', "ATI\r", 0, {1, 1, 1}, 0, nullptr},
    {"NumericTwoDigits", {0, 1, 1}, "AT", 1, {"\n12\r\n"}, -1, "AT\r", 12, {0, 1, 1}, 0, nullptr},
    {"NumericOneDigit", {0, 1, 1}, "AT", 1, {"\n7\r\n"}, -1, "AT\r", 7, {0, 1, 1}, 0, nullptr},
    {"NumericVerboseTextIsNotDecodedAsText", {0, 1, 1}, "AT", 1, {"\r\nOK\r\n"}, -1, "AT\r", 337, {0, 1, 1}, 0,
     nullptr},
    {"WantResultZeroReadsNoLine", {1, 1, 1}, "ATH", 0, {}, -1, "ATH\r", 0, {1, 1, 1}, 6, nullptr},
    {"WantResultZeroStillTracks", {1, 1, 1}, "ATE0", 0, {}, -1, "ATE0\r", 0, {1, 0, 1}, 6, nullptr},
    {"E0EchoAndResultStillRead", {1, 1, 1}, "ATE0", 1, {}, -1, "ATE0\r", 0, {1, 0, 1}, 0, nullptr},
    {"Q1ReturnsWithoutReading", {1, 1, 1}, "ATQ1", 1, {}, -1, "ATQ1\r", 0, {1, 1, 0}, 0, nullptr},
    {"AmpFThenE0", {1, 0, 1}, "AT&FE0", 1, {}, -1, "AT&FE0\r", 0, {1, 0, 1}, 0, nullptr},
    {"AmpFRestoresEchoAndResults", {1, 0, 0}, "AT&F", 1, {}, -1, "AT&F\r", 0, {1, 1, 1}, 0, nullptr},
    {"TrackingIsCaseSensitive", {1, 1, 1}, "ATe0q1", 1, {}, -1, "ATe0q1\r", 0, {1, 1, 1}, 0, nullptr},
    {"V0LeavesVerbose", {1, 1, 1}, "ATV0", 1, {"\r\nOK\r\n"}, -1, "ATV0\r", 0, {1, 1, 1}, 0, nullptr},
    {"BeforeInitAmpFReadsNumeric", {0, 0, 0}, "AT&F", 1, {"\r\n4\r\n"}, -1, "AT&F\r", 4, {0, 1, 1}, 0, nullptr},
    {"LongestTextIsSent", {1, 1, 1}, Long510, 1, {}, -1, Long510 + "\r", 0, {1, 1, 1}, 0, "OK\r\n"},
    {"TooLongTextRefused", {1, 1, 1}, Long510 + "E", 1, {}, -1, "", ModemTooLong, {1, 1, 1}, 0, nullptr},
    {"OverlongResultLineDropped", {1, 1, 1}, "AT", 1, {"\r\n" + std::string(600, 'x') + "\r\n"}, -1, "AT\r", -1,
     {1, 1, 1}, 0, nullptr},
    {"OverlongNumericLineDropped", {0, 1, 1}, "AT", 1, {"\n1" + std::string(600, ' ') + "\r\n"}, -1, "AT\r", -1,
     {0, 1, 1}, 0, nullptr},
    {"LongestResultLineFits", {1, 1, 1}, "AT", 1, {"\r\n" + std::string(509, 'x') + "\r\n"}, -1, "AT\r", -1,
     {1, 1, 1}, 0, nullptr},
};

void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.Name; }

class CommandTest : public ModemFixture, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(CommandTest, LineResultAndFlags) {
  const CommandCase& c = GetParam();
  SetFlags(c.Before);
  peer.EchoByte = c.EchoByte;
  for (const std::string& r : c.Replies) peer.Replies.push_back(r);
  int16_t result = 0;
  ASSERT_NO_THROW(result = ModemCommand(1, c.Text.c_str(), c.WantResult)) << "waited for a byte that never came";
  EXPECT_EQ(fake->TxText(), c.Tx);
  EXPECT_EQ(result, c.Result);
  EXPECT_EQ(CurrentFlags(), c.After);
  EXPECT_EQ(fake->Rx.size(), c.RxLeft);
  if (c.Line != nullptr) {
    EXPECT_STREQ(LineBuf, c.Line);
  }
  if (c.Tx.empty()) {
    EXPECT_TRUE(fake->Calls.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Modem, CommandTest, ::testing::ValuesIn(CommandCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// The library transmits without waiting (FOSSIL 0Bh) and pauses while the
// port has no room, so that a port held back for good ends the wait too.
constexpr uint8_t Transmit = 0x0B;

// Before ModemInit the channel only sends: the modem's echo and answer stay
// unread.
TEST_F(ModemFixture, BeforeInitOnlySends) {
  SetFlags({0, 0, 0});
  peer.Echo = true;
  peer.Quiet = false;
  ASSERT_NO_THROW(EXPECT_EQ(ModemCommand(1, "ATZ", 1), 0));
  EXPECT_EQ(fake->TxText(), "ATZ\r");
  EXPECT_EQ(fake->Functions(), std::vector<uint8_t>(4, Transmit));
  EXPECT_EQ(fake->Rx.size(), 9u);  // "ATZ" CR echoed, then CR LF "0" CR LF
}

TEST_F(ModemFixture, EchoIsReadAfterEachByte) {
  ASSERT_NO_THROW(ModemCommand(1, "AT", 1));
  // A look at what is waiting first; then each byte is sent and its echo
  // taken (every receive after a peek that found the byte); then the six
  // bytes of CR LF "OK" CR LF.
  std::string want = "\x0C";
  for (int i = 0; i < 3; ++i) want += "\x0B\x0C\x02";
  for (int i = 0; i < 6; ++i) want += "\x0C\x02";
  EXPECT_EQ(fake->Functions(), std::vector<uint8_t>(want.begin(), want.end()));
}

// A RING that came after the last answer is not taken for the echo of the
// next command.
TEST_F(ModemFixture, LineWaitingBeforeACommandIsDropped) {
  fake->Push("\r\nRING\r\n");
  peer.Replies.push_back("\r\nCONNECT\r\n");
  ASSERT_NO_THROW(EXPECT_EQ(ModemCommand(1, "AT+VRX", 1), 1));
  EXPECT_TRUE(fake->Rx.empty());
}

// A port that the modem holds back for good (flow control): the command does
// not go out, and the wait ends at its bound.
TEST_F(ModemFixture, PortThatTakesNothingEndsTheCommand) {
  fake->TxFull = true;
  ASSERT_NO_THROW(EXPECT_EQ(ModemCommand(1, "AT", 1), ModemNoAnswer));
  EXPECT_TRUE(fake->Tx.empty());
  EXPECT_GE(fake->NowMs, ModemAnswerMs);
  EXPECT_LT(fake->NowMs, ModemAnswerMs + 100u);
  fake->NowMs = 0;
  ASSERT_NO_THROW(EXPECT_EQ(ModemSendRaw(1, "\x10\x03", 1), ModemNoAnswer));
  EXPECT_LT(fake->NowMs, ModemAnswerMs + 100u);
}

// Held back for a while, as flow control does: the command waits and goes on.
TEST_F(ModemFixture, PortHeldBackForAWhileStillSends) {
  fake->TxFull = true;
  fake->OnPause = [this](uint16_t) {
    if (fake->NowMs >= 3000) fake->TxFull = false;
  };
  ASSERT_NO_THROW(EXPECT_EQ(ModemCommand(1, "AT", 1), 0));
  EXPECT_EQ(fake->TxText(), "AT\r");
}

// Every wait of the channel ends once the modem has been silent for its bound,
// and not before.
TEST_F(ModemFixture, SilentModemEndsTheWaitAtItsBound) {
  peer.Echo = false;
  peer.Replies.push_back("");
  ASSERT_NO_THROW(EXPECT_EQ(ModemCommand(1, "AT", 1), ModemNoAnswer));
  EXPECT_EQ(fake->TxText(), "AT\r") << "the command goes out whole";
  EXPECT_GE(fake->NowMs, ModemAnswerMs);
  EXPECT_LT(fake->NowMs, ModemAnswerMs + 100u);
}

TEST_F(ModemFixture, LongestResultLineKeepsItsEnd) {
  const std::string text(509, 'x');
  peer.Replies.push_back("\r\n" + text + "\r\n");
  ASSERT_NO_THROW(ModemCommand(1, "AT", 1));
  EXPECT_EQ(std::string(LineBuf), text + "\r\n");
}

TEST_F(ModemFixture, NullTextRefused) {
  EXPECT_EQ(ModemCommand(1, nullptr, 1), ModemTooLong);
  EXPECT_EQ(ModemSendRaw(1, nullptr, 1), ModemTooLong);
  EXPECT_TRUE(fake->Calls.empty());
}

// A run of commands against one modem that follows its own settings: the
// flags must keep the library in step with it.
struct Step {
  const char* Text;
  int16_t Result;
  Flags After;
};

struct SequenceCase {
  const char* Name;
  std::vector<Step> Steps;
};

const SequenceCase SequenceCases[] = {
    {"EchoOffThenOn",
     {{"ATE0", 0, {1, 0, 1}}, {"ATI", 0, {1, 0, 1}}, {"AT&F", 0, {1, 1, 1}}, {"ATI", 0, {1, 1, 1}}}},
    {"ResultsOffUntilAmpF",
     {{"ATQ1", 0, {1, 1, 0}}, {"ATI", 0, {1, 1, 0}}, {"ATZ", 0, {1, 1, 0}}, {"AT&F+FCLASS=8", 0, {1, 1, 1}},
      {"ATI", 0, {1, 1, 1}}}},
    {"AmpFThenQ1AndE0", {{"AT&FQ1E0", 0, {1, 0, 0}}, {"ATI", 0, {1, 0, 0}}, {"AT&F", 0, {1, 1, 1}}}},
};

void PrintTo(const SequenceCase& c, std::ostream* os) { *os << c.Name; }

class SequenceTest : public ModemFixture, public ::testing::WithParamInterface<SequenceCase> {};

TEST_P(SequenceTest, StaysInStepWithTheModem) {
  for (const Step& s : GetParam().Steps) {
    int16_t result = 0;
    ASSERT_NO_THROW(result = ModemCommand(1, s.Text, 1)) << s.Text << ": waited for a byte that never came";
    EXPECT_EQ(result, s.Result) << s.Text;
    EXPECT_EQ(CurrentFlags(), s.After) << s.Text;
    EXPECT_TRUE(fake->Rx.empty()) << s.Text << ": left modem bytes unread";
  }
}

INSTANTIATE_TEST_SUITE_P(Modem, SequenceTest, ::testing::ValuesIn(SequenceCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// ---------------------------------------------------------------------------
// Raw bytes: no CR, no echo read, no tracking.

TEST_F(ModemFixture, SendRawDleEtxReadsNoEchoAndTheAnswer) {
  peer.State = ModemPeer::Mode::VoiceTx;
  peer.TxEndAnswer = "\r\nNO CARRIER\r\n";
  int16_t result = 0;
  ASSERT_NO_THROW(result = ModemSendRaw(1, "\x10\x03", 1));
  EXPECT_EQ(fake->TxText(), "\x10\x03");
  EXPECT_EQ(result, 3);
  EXPECT_EQ(fake->Calls[0].Ah, Transmit);
  EXPECT_EQ(fake->Calls[1].Ah, Transmit);
  EXPECT_TRUE(fake->Rx.empty());
  EXPECT_EQ(peer.State, ModemPeer::Mode::Command);
}

TEST_F(ModemFixture, SendRawTracksNothing) {
  peer.Track = false;
  peer.Echo = false;
  ASSERT_NO_THROW(EXPECT_EQ(ModemSendRaw(1, "ATE0Q1\r", 0), 0));
  EXPECT_EQ(fake->TxText(), "ATE0Q1\r");
  EXPECT_EQ(CurrentFlags(), (Flags{1, 1, 1}));
  EXPECT_EQ(fake->Functions(), std::vector<uint8_t>(7, Transmit));
}

// ---------------------------------------------------------------------------
// Lookups that touch no port.

struct ResultCase {
  const char* Line;
  int16_t Code;
};

const ResultCase ResultCases[] = {
    {"OK\r\n", 0},           {"CONNECT\r\n", 1},     {"ERROR\r\n", 4},         {"CONNECT 2400\r\n", 10},
    {"CONNECT 7200\r\n", 14}, {"CONNECT 19200\r\n", 13}, {"CONNECT 76800\r\n", 20}, {"VCON\r\n", 21},
    {"OK\r", -1},            {"OK", -1},             {"ok\r\n", -1},           {"\r\nOK\r\n", -1},
    {"", -1},                {nullptr, ModemNullLine},
};

class ResultTest : public ::testing::TestWithParam<ResultCase> {};

TEST_P(ResultTest, Decodes) { EXPECT_EQ(ModemResult(GetParam().Line), GetParam().Code); }

void PrintTo(const ResultCase& c, std::ostream* os) { *os << (c.Line == nullptr ? "Null" : BytesName(c.Line)); }

INSTANTIATE_TEST_SUITE_P(Modem, ResultTest, ::testing::ValuesIn(ResultCases), [](const auto& info) {
  return info.param.Line == nullptr ? std::string("Null") : BytesName(info.param.Line);
});

TEST(ResultTable, EveryEntryDecodesToItsIndex) {
  for (int16_t i = 0; i < ResultCount; ++i) EXPECT_EQ(ModemResult(ResultTable[i]), i) << ResultTable[i];
}

struct FindCase {
  const char* Text;
  const char* Pattern;
  int Position;  // -1: not found
};

const FindCase FindCases[] = {
    {"AT&FB0E1L4M1Q0V1\r", "&F", 2},
    {"AT&FB0E1L4M1Q0V1\r", "&f", -1},
    {"AT&FB0E1L4M1Q0V1\r", "Q0V1\r", 12},
    {"ATE", "E0", -1},
    {"E", "E0", -1},
    {"ATEE0", "E0", 3},
    {"xxKovra\x02", "Kovra", 2},
    {"Kovr", "Kovra", -1},
    {"abc", "", 3},
    {"", "", 0},
};

class FindTest : public ::testing::TestWithParam<FindCase> {};

TEST_P(FindTest, FindsTheFirstOccurrence) {
  const FindCase& c = GetParam();
  const char* at = ModemFind(c.Text, c.Pattern);
  if (c.Position < 0) {
    EXPECT_EQ(at, nullptr);
  } else {
    EXPECT_EQ(at, c.Text + c.Position);
  }
}

std::string FindName(const FindCase& c) { return BytesName(c.Pattern) + "_In_" + BytesName(c.Text); }

void PrintTo(const FindCase& c, std::ostream* os) { *os << FindName(c); }

INSTANTIATE_TEST_SUITE_P(Modem, FindTest, ::testing::ValuesIn(FindCases),
                         [](const auto& info) { return FindName(info.param); });

// ---------------------------------------------------------------------------
// The fixed sequences: port calls and commands in order.

// Runs op with the named profile on port 1, then puts the default back.
int16_t WithProfile(const char* name, const std::function<int16_t()>& op) {
  ModemUseProfile(1, ModemProfileByName(name));
  const int16_t r = op();
  ModemUseProfile(1, ModemProfileByName("kovra"));
  return r;
}

struct SequenceOpCase {
  const char* Name;
  std::function<int16_t()> Op;
  std::vector<std::string> Trace;
  int16_t Result;
  std::vector<std::string> Replies = {};
};

const SequenceOpCase SequenceOps[] = {
    {"InitCtsRts", [] { return ModemInit(1, 2); },
     {"tx AT&FB0E1L4M1Q0V1\r", "flow FB", "flow F2", "tx AT&H3\r"}, 1},
    {"InitXonXoff", [] { return ModemInit(1, 1); },
     {"tx AT&FB0E1L4M1Q0V1\r", "tx AT&H4\r", "flow F0", "flow F9"}, 1},
    {"InitBadHandshake", [] { return ModemInit(1, 5); }, {"tx AT&FB0E1L4M1Q0V1\r"}, 1},
    {"InitAnswerNotExamined", [] { return ModemInit(1, 3); },
     {"tx AT&FB0E1L4M1Q0V1\r", "flow FB", "flow F0", "tx AT&H0\r"}, 1, {"\r\nERROR\r\n", "\r\nhuh\r\n"}},
    {"HandshakeNone", [] { return ModemHandshake(1, 3); }, {"flow FB", "flow F0", "tx AT&H0\r"}, 0},
    {"HandshakeBadMode", [] { return ModemHandshake(1, 0); }, {}, ModemBadMode},
    {"ResetGivesItsResult", [] { return ModemReset(1); }, {"tx ATZ\r"}, 4, {"\r\nERROR\r\n"}},
    {"PlayMode", [] { return ModemPlayMode(1, 2, 1); },
     {"line 23", "tx AT&F+FCLASS=8\r", "flow F0", "flow F1", "tx AT+VSM=2\r", "tx AT+VLS=2\r", "tx AT+VTX\r"},
     0},
    {"PlayModeLine2", [] { return ModemPlayMode(1, 1, 2); },
     {"line 23", "tx AT&F+FCLASS=8\r", "flow F0", "flow F1", "tx AT+VSM=1\r", "tx AT+VLS=16\r", "tx AT+VTX\r"},
     0},
    // A refused step ends the entry; the result names the step.
    {"PlayModeClassRefused", [] { return ModemPlayMode(1, 3, 1); }, {"line 23", "tx AT&F+FCLASS=8\r"},
     ModemRefusedClass, {"\r\nERROR\r\n"}},
    {"PlayModeFormatRefused", [] { return ModemPlayMode(1, 2, 1); },
     {"line 23", "tx AT&F+FCLASS=8\r", "flow F0", "flow F1", "tx AT+VSM=2\r"}, ModemRefusedFormat,
     {"\r\nOK\r\n", "\r\nERROR\r\n"}},
    {"PlayModeLineRefused", [] { return ModemPlayMode(1, 2, 1); },
     {"line 23", "tx AT&F+FCLASS=8\r", "flow F0", "flow F1", "tx AT+VSM=2\r", "tx AT+VLS=2\r"},
     ModemRefusedLine, {"\r\nOK\r\n", "\r\nOK\r\n", "\r\nERROR\r\n"}},
    {"PlayModeVtxRefused", [] { return ModemPlayMode(1, 2, 1); },
     {"line 23", "tx AT&F+FCLASS=8\r", "flow F0", "flow F1", "tx AT+VSM=2\r", "tx AT+VLS=2\r", "tx AT+VTX\r"},
     ModemRefusedVoice, {"\r\nOK\r\n", "\r\nOK\r\n", "\r\nOK\r\n", "\r\nNO CARRIER\r\n"}},
    {"RecordModeFormatRefused", [] { return ModemRecordMode(1, 2, 2); },
     {"line 23", "tx AT&F+FCLASS=8\r", "flow F0", "flow F8", "tx AT+VSM=2\r"}, ModemRefusedFormat,
     {"\r\nOK\r\n", "\r\nERROR\r\n"}},
    // An answer that is not a refusal (CONNECT, a line not in the table) goes on.
    {"PlayModeOtherAnswersGoOn", [] { return ModemPlayMode(1, 2, 1); },
     {"line 23", "tx AT&F+FCLASS=8\r", "flow F0", "flow F1", "tx AT+VSM=2\r", "tx AT+VLS=2\r", "tx AT+VTX\r"},
     0, {"\r\nOK\r\n", "\r\nhuh\r\n", "\r\nOK\r\n", "\r\nCONNECT\r\n"}},
    // The USB families: 115200 bit/s (line 23, then the speed alone), their class and PCM format,
    // +VLS=1 for both lines, no XON/XOFF (the data holds 0x11 and 0x13).
    {"PlayModeUsr5637", [] { return WithProfile("usr5637", [] { return ModemPlayMode(1, 2, 2); }); },
     {"line 23", "speed 115200", "tx AT+FCLASS=8\r", "flow F0", "flow F0", "tx AT+VSM=128,8000\r", "tx AT+VLS=1\r",
      "tx AT+VTX\r"},
     0},
    {"RecordModeCx930xx", [] { return WithProfile("cx930xx", [] { return ModemRecordMode(1, 2, 1); }); },
     {"line 23", "speed 115200", "tx AT+FCLASS=8\r", "flow F0", "flow F0", "tx AT+VSM=1,8000,0,0\r", "tx AT+VLS=1\r"}, 0},
    {"PlayModeBadCompression", [] { return ModemPlayMode(1, 4, 1); }, {}, ModemBadCompression},
    {"PlayModeCompressionZero", [] { return ModemPlayMode(1, 0, 1); }, {}, ModemBadCompression},
    {"PlayModeBadLine", [] { return ModemPlayMode(1, 2, 3); },
     {"line 23", "tx AT&F+FCLASS=8\r", "flow F0", "flow F1", "tx AT+VSM=2\r", "tx AT+FCLASS=0\r"}, ModemBadMode},
    {"RecordMode", [] { return ModemRecordMode(1, 2, 2); },
     {"line 23", "tx AT&F+FCLASS=8\r", "flow F0", "flow F8", "tx AT+VSM=2\r", "tx AT+VLS=8\r"}, 0},
    {"RecordModeLine1", [] { return ModemRecordMode(1, 3, 1); },
     {"line 23", "tx AT&F+FCLASS=8\r", "flow F0", "flow F8", "tx AT+VSM=3\r", "tx AT+VLS=2\r"}, 0},
    {"RecordModeBadCompression", [] { return ModemRecordMode(1, -1, 1); }, {}, ModemBadCompression},
    {"RecordModeBadLine", [] { return ModemRecordMode(1, 2, 0); },
     {"line 23", "tx AT&F+FCLASS=8\r", "flow F0", "flow F8", "tx AT+VSM=2\r", "tx AT+FCLASS=0\r", "flow FB",
      "flow F2"},
     ModemBadMode},
    {"DataMode", [] { ModemDataMode(1); return int16_t{0}; },
     {"tx AT+VLS=0\r", "tx AT&F+FCLASS=0\r", "flow FB", "flow F2"}, 0},
    {"DtmfHash", [] { ModemDtmf(1, '#'); return int16_t{0}; }, {"tx AT+VTS=#\r"}, 0},
};

void PrintTo(const SequenceOpCase& c, std::ostream* os) { *os << c.Name; }

class SequenceOpTest : public ModemFixture, public ::testing::WithParamInterface<SequenceOpCase> {};

TEST_P(SequenceOpTest, PortCallsAndCommandsInOrder) {
  const SequenceOpCase& c = GetParam();
  for (const std::string& r : c.Replies) peer.Replies.push_back(r);
  int16_t result = 0;
  ASSERT_NO_THROW(result = c.Op()) << "waited for a byte that never came";
  EXPECT_EQ(fake->Trace(), c.Trace);
  EXPECT_EQ(result, c.Result);
  EXPECT_TRUE(fake->Rx.empty());
}

INSTANTIATE_TEST_SUITE_P(Modem, SequenceOpTest, ::testing::ValuesIn(SequenceOps),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(ModemFixture, InitSetsTheFlagsFromZero) {
  SetFlags({0, 0, 0});
  peer.Echo = true;  // the modem's echo is on; the library must read it
  peer.Quiet = false;
  ASSERT_NO_THROW(ModemInit(1, 2));
  EXPECT_EQ(CurrentFlags(), (Flags{1, 1, 1}));
  EXPECT_TRUE(fake->Rx.empty());
}

TEST_F(ModemFixture, DataModeTurnsEchoAndResultsBackOn) {
  SetFlags({1, 0, 0});
  ASSERT_NO_THROW(ModemDataMode(1));
  EXPECT_EQ(CurrentFlags(), (Flags{1, 1, 1}));
  EXPECT_TRUE(fake->Rx.empty());
}

}  // namespace
