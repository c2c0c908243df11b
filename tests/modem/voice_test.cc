// The voice data streams through the fake driver with a scripted modem:
// shielding, events, chunked playing of voice files, reception with its end
// handshake, and the break key.
#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "modem/voice.h"
#include "modem_fixture.h"
#include "platform/shutdown.h"

using namespace std::string_literals;
namespace fs = std::filesystem;

namespace {

const std::string& Header = RecordingHeader;


const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// The fake driver plus a scratch directory for voice files, and a count of
// open file descriptors to show that every file is closed again.
class VoiceFixture : public ModemFixture {
 protected:
  void SetUp() override {
    ModemFixture::SetUp();
    char tmpl[] = "/tmp/voice_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    Dir = tmpl;
    OpenFds = CountFds();
  }
  void TearDown() override {
    EXPECT_EQ(CountFds(), OpenFds) << "a file was left open";
    fs::remove_all(Dir);
    ModemFixture::TearDown();
  }
  static int CountFds() {
    int n = 0;
    for (auto it = fs::directory_iterator("/proc/self/fd"); it != fs::directory_iterator(); ++it) ++n;
    return n;
  }
  std::string File(const std::string& name, const std::string& contents) {
    const std::string path = Dir + "/" + name;
    std::ofstream(path, std::ios::binary) << contents;
    return path;
  }
  // Raises the break flag when the n-th byte has gone on the line.
  void BreakAtTx(size_t n) {
    fake->OnTx = [this, n](uint8_t b) {
      fake->Push(peer.Feed(b));
      if (fake->Tx.size() == n) ModemState.BreakFlag = 1;
    };
  }
  // The port takes no more once n data bytes have reached the peer.
  void FillPortAfter(size_t n) {
    peer.State = ModemPeer::Mode::VoiceTx;
    fake->OnTx = [this, n](uint8_t b) {
      fake->Push(peer.Feed(b));
      if (peer.VoiceData.size() == n) fake->TxFull = true;
    };
  }
  std::string Dir;
  int OpenFds = 0;
};

// ---------------------------------------------------------------------------

struct SendCase {
  std::string Data;
  std::string Line;
};

const SendCase SendCases[] = {
    {"\x01\x10\x02", "\x01\x10\x10\x02"},
    {"", ""},
    {"\x10\x10", "\x10\x10\x10\x10"},
    {"\xff\x80\x03\x13\x11", "\xff\x80\x03\x13\x11"},
};

class SendTest : public ModemFixture, public ::testing::WithParamInterface<SendCase> {};

TEST_P(SendTest, DoublesDleAndCountsDataBytes) {
  const SendCase& c = GetParam();
  const auto len = static_cast<uint16_t>(c.Data.size());
  EXPECT_EQ(VoiceSend(1, Bytes(c.Data), len), len);
  EXPECT_EQ(fake->TxText(), c.Line);
  fake->Tx.clear();
  EXPECT_EQ(VoiceSendPoll(1, Bytes(c.Data), len), len);
  EXPECT_EQ(fake->TxText(), c.Line);
}

void PrintTo(const SendCase& c, std::ostream* os) { *os << BytesName(c.Data); }

// The modem stops taking voice (XOFF) and never takes it again: the send
// gives up after VoiceHoldMs and tells how far it got; a playback ends.
TEST_F(VoiceFixture, SendHeldBackForGoodGivesUp) {
  const std::string data = Pattern(600);
  FillPortAfter(100);
  ASSERT_NO_THROW(EXPECT_EQ(VoiceSendPoll(1, Bytes(data), 600), 100));
  EXPECT_EQ(peer.VoiceData, data.substr(0, 100));
  EXPECT_GE(fake->NowMs, VoiceHoldMs);
  EXPECT_LT(fake->NowMs, VoiceHoldMs + 100u);

  for (bool dtmf : {false, true}) {
    SCOPED_TRACE(dtmf ? "VoicePlayDtmf" : "VoicePlayFile");
    const std::string path = File("greet.dat", Header + data);
    fake->TxFull = false;
    fake->NowMs = 0;
    peer.VoiceData.clear();
    char key = '-';
    const int32_t r = dtmf ? VoicePlayDtmf(1, path.c_str(), 1, &key) : VoicePlayFile(1, path.c_str());
    EXPECT_EQ(r, 100);
    EXPECT_LT(fake->NowMs, VoiceHoldMs + 100u) << "one wait, not one a chunk";
  }
}

// Held back for a while, as XOFF and XON do: every byte still goes.
TEST_F(VoiceFixture, SendHeldBackForAWhileGoesOn) {
  const std::string data = Pattern(300);
  FillPortAfter(100);
  fake->OnPause = [this](uint16_t) {
    if (fake->NowMs >= VoiceHoldMs - 1000) fake->TxFull = false;
  };
  ASSERT_NO_THROW(EXPECT_EQ(VoiceSend(1, Bytes(data), 300), 300));
  EXPECT_EQ(peer.VoiceData, data);
}

// The modem holds the line (XOFF) just after the first byte of a doubled DLE
// has gone into the driver, and before the second. The second byte waits for
// room; if the hold outlasts the bound, the lone DLE still queued is purged,
// so the DLE ETX that ends the transmission is not taken for data.
struct PairCase {
  const char* Name;
  uint32_t ReleaseAtMs;  // 0: the hold lasts past the bound
  int16_t Sent;
  std::string Line;      // what reaches the modem, DLE ETX included
};

const PairCase PairCases[] = {
    {"ReleasedWithinTheBound", VoiceHoldMs - 1000, 3, "a\x10\x10" "b\x10\x03"},
    {"HeldPastTheBound", 0, 1, "a\x10\x03"},
};

void PrintTo(const PairCase& c, std::ostream* os) { *os << c.Name; }

class SplitPair : public ModemFixture, public ::testing::WithParamInterface<PairCase> {};

TEST_P(SplitPair, NeverLeavesALoneDle) {
  const PairCase& c = GetParam();
  SetFlags({1, 0, 0});
  HoldAtFirstDle(*fake, c.ReleaseAtMs);
  EXPECT_EQ(VoiceSend(1, Bytes("a\x10" "b"), 3), c.Sent);
  ReleaseHold(*fake);
  char key = '\0';
  EXPECT_EQ(VoiceSendEnd(1, &key), 0);
  EXPECT_EQ(fake->TxText(), c.Line);
}

INSTANTIATE_TEST_SUITE_P(Voice, SplitPair, ::testing::ValuesIn(PairCases),
                         [](const auto& info) { return std::string(info.param.Name); });

INSTANTIATE_TEST_SUITE_P(Voice, SendTest, ::testing::ValuesIn(SendCases),
                         [](const auto& info) { return BytesName(info.param.Data); });

// ---------------------------------------------------------------------------

struct PollCase {
  const char* Name;
  std::string Waiting;
  int16_t Result;
  std::string Left;
};

const PollCase PollCases[] = {
    {"NothingWaiting", "", VoiceNothing, ""},
    {"Digit0", "\x10" "0", -55, ""},
    {"Digit5LeavesTheRest", "\x10" "5x", -50, "x"},
    {"Digit9", "\x10" "9", -46, ""},
    {"Hash", "\x10#", -45, ""},
    {"Star", "\x10*", -44, ""},
    {"StopC", "\x10" "c", -43, ""},
    {"StopB", "\x10" "b", -42, ""},
    {"StopQ", "\x10q", -41, ""},
    {"StopS", "\x10s", -40, ""},
    // Only the stray byte or the unknown pair goes; what is behind it stays
    // for the next poll.
    {"StrayByteBeforeKey", "A\x10" "1", VoiceDiscarded, "\x10" "1"},
    {"DleDle", "\x10\x10zz", VoiceDiscarded, "zz"},
    {"DleEtx", "\x10\x03", VoiceDiscarded, ""},
    {"DleNul", "\x10\0"s, VoiceDiscarded, ""},
    {"UnknownPairBeforeStop", "\x10" "Bq", VoiceDiscarded, "q"},
    {"LoneDle", "\x10", VoiceDiscarded, ""},
};

void PrintTo(const PollCase& c, std::ostream* os) { *os << c.Name; }

class PollTest : public ModemFixture, public ::testing::WithParamInterface<PollCase> {};

TEST_P(PollTest, TurnsDleEventsIntoCodes) {
  const PollCase& c = GetParam();
  fake->Push(c.Waiting);
  int16_t result = 0;
  ASSERT_NO_THROW(result = VoicePoll(1)) << "waited for a byte that never came";
  EXPECT_EQ(result, c.Result);
  EXPECT_EQ(std::string(fake->Rx.begin(), fake->Rx.end()), c.Left);
  for (const FakeCall& call : fake->Calls) EXPECT_NE(call.Ah, 0x0A) << "the receive buffer was purged";
  EXPECT_TRUE(fake->Tx.empty());
  EXPECT_LE(fake->NowMs, VoicePairMs + 100u);
}

INSTANTIATE_TEST_SUITE_P(Voice, PollTest, ::testing::ValuesIn(PollCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// Bursts in front of a key: each poll drops one stray byte or one unknown
// pair, and the key behind them is still reported.
TEST_F(ModemFixture, KeyBehindNoiseIsReported) {
  for (const std::string burst : {"x\x10" "1", "\x10" "d\x10" "1", "\x10u\x10" "1", "ab\x10\x10\x10" "1"}) {
    fake->Rx.clear();
    fake->Push(burst);
    std::vector<int16_t> results;
    for (int16_t r = VoicePoll(1); r != VoiceNothing; r = VoicePoll(1)) results.push_back(r);
    ASSERT_FALSE(results.empty());
    EXPECT_EQ(results.back(), -54) << burst;
    results.pop_back();
    for (int16_t r : results) EXPECT_EQ(r, VoiceDiscarded) << burst;
  }
}

// ---------------------------------------------------------------------------
// Polled sending: an event stops the send before the next byte.

struct SendPollCase {
  const char* Name;
  std::string Waiting;                    // in the receive queue before the call
  std::map<size_t, std::string> Events;   // after the n-th data byte, the modem sends
  std::string Data;
  int16_t Result;
  std::string Line;
};

const SendPollCase SendPollCases[] = {
    {"KeyWaitingSendsNothing", "\x10" "5", {}, "abc", -50, ""},
    {"StopBehindOtherByte", "A\x10q", {}, "abc", -41, "a"},
    {"DleDleDropped", "\x10\x10", {}, "abc", 3, "abc"},
    {"StopAfterTwoBytes", "", {{2, "\x10q"}}, "abcdef", -41, "ab"},
    {"StopAfterShieldedDle", "", {{2, "\x10s"}}, "\x01\x10\x02\x03", -40, "\x01\x10\x10"},
    {"KeyOnLastByte", "", {{3, "\x10#"}}, "abc", 3, "abc"},
    {"NoiseThenKey", "", {{1, "x"}, {2, "\x10" "7"}}, "abcd", -48, "ab"},
};

void PrintTo(const SendPollCase& c, std::ostream* os) { *os << c.Name; }

class SendPollTest : public ModemFixture, public ::testing::WithParamInterface<SendPollCase> {};

TEST_P(SendPollTest, StopsAtTheFirstEvent) {
  const SendPollCase& c = GetParam();
  peer.State = ModemPeer::Mode::VoiceTx;
  peer.TxEvents = c.Events;
  fake->Push(c.Waiting);
  EXPECT_EQ(VoiceSendPoll(1, Bytes(c.Data), static_cast<uint16_t>(c.Data.size())), c.Result);
  EXPECT_EQ(fake->TxText(), c.Line);
}

INSTANTIATE_TEST_SUITE_P(Voice, SendPollTest, ::testing::ValuesIn(SendPollCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// ---------------------------------------------------------------------------
// Reception: unshielding, end events, the end handshake.

struct ReceiveCase {
  const char* Name;
  std::string Stream;  // from the modem before the library says "AT"
  uint16_t Len;
  bool BreakBefore;
  std::string EndAnswer;
  int16_t Result;
  std::string Buf;     // the start of buf afterwards
  std::string Tx;
  size_t RxLeft;
  uint16_t Kept = 0;   // VoiceReceived() afterwards
};

const std::string Vcon = "\r\nVCON\r\n";

const ReceiveCase ReceiveCases[] = {
    {"UnshieldsAndStops", "\x41\x10\x10\x42\x10\x73", 16, false, Vcon, 3, "\x41\x10\x42s", "AT\r", 0},
    {"StopFirst", "\x10s", 16, false, Vcon, 0, "s", "AT\r", 0},
    {"EachStopByteB", "ab\x10" "b", 16, false, Vcon, 2, "abb", "AT\r", 0},
    {"EachStopByteC", "ab\x10" "c", 16, false, Vcon, 2, "abc", "AT\r", 0},
    {"EachStopByteQ", "ab\x10q", 16, false, Vcon, 2, "abq", "AT\r", 0},
    {"BufferFull", "abcdef", 4, false, Vcon, 4, "abcd", "", 2},
    {"ShieldedDleFillsBuffer", "a\x10\x10" "b", 2, false, Vcon, 2, "a\x10", "", 1},
    // Events other than the stop events are not voice data.
    {"KeyEventsDropped", "a\x10" "1b\x10#c\x10*\x10\x10\x10" "d\x10q", 16, false, Vcon, 4, "abc\x10q", "AT\r", 0},
    {"UnknownEventsDropped", "a\x10u\x10\0b\x10\x80\x10s"s, 16, false, Vcon, 2, "abs", "AT\r", 0},
    // The modem ends the reception by itself; no "AT" is needed. The
    // default family confirms with VCON alone: OK does not confirm it.
    {"ModemEndsWithOk", "ab\x10\x03\r\nOK\r\n", 16, false, Vcon, -1, "ab", "", 0, 2},
    {"ModemEndsWithVcon", "ab\x10\x03\r\nVCON\r\n", 16, false, Vcon, 2, "ab", "", 0},
    {"ModemEndsAfterRing", "ab\x10\x03\r\nRING\r\n\r\nVCON\r\n", 16, false, Vcon, 2, "ab", "", 0},
    {"ModemEndsUnconfirmed", "ab\x10\x03\r\nERROR\r\n", 16, false, Vcon, -1, "ab", "", 0, 2},
    {"ModemEndsWithoutAnswer", "ab\x10\x03", 16, false, Vcon, -1, "ab", "", 0, 2},
    {"ShieldedDleThenEtxIsData", "a\x10\x10\x03\x10s", 16, false, Vcon, 3, "a\x10\x03s", "AT\r", 0},
    {"OkDoesNotConfirm", "ab\x10s", 16, false, "\r\nOK\r\n", -1, "ab", "AT\r", 0, 2},
    {"NotConfirmed", "ab\x10s", 16, false, "\r\nERROR\r\n", -1, "ab", "AT\r", 0, 2},
    {"AnswerWithoutLf", "ab\x10s", 16, false, "\r\nERROR\r", -1, "ab", "AT\r", 0, 2},
    // A modem that falls silent: the reception is ended as on a break.
    {"SilentModem", "abc", 16, false, Vcon, 3, "abc", "AT\r", 0},
    {"SilentAfterDle", "abc\x10", 16, false, Vcon, 3, "abc", "AT\r", 0},
    {"SilentModemUnconfirmed", "abc", 16, false, "", -1, "abc", "AT\r", 0, 3},
    // A break keeps every byte that has arrived, then ends the reception;
    // with more waiting than the chunk holds, the chunk comes back full and
    // the next call goes on with the rest.
    {"BreakKeepsWhatHasArrived", "abc\x10\x10\x03xyz", 16, true, Vcon, 8, "abc\x10\x03xyz", "AT\r", 0},
    {"BreakWithMoreThanAChunk", "abcdef", 4, true, Vcon, 4, "abcd", "", 2},
};

void PrintTo(const ReceiveCase& c, std::ostream* os) { *os << c.Name; }

class ReceiveTest : public ModemFixture, public ::testing::WithParamInterface<ReceiveCase> {};

TEST_P(ReceiveTest, UnshieldsAndEnds) {
  const ReceiveCase& c = GetParam();
  peer.State = ModemPeer::Mode::VoiceRx;
  peer.EndAnswer = c.EndAnswer;
  fake->Push(c.Stream);
  ModemState.BreakFlag = c.BreakBefore ? 1 : 0;
  uint8_t buf[64];
  std::fill(std::begin(buf), std::end(buf), '-');
  int16_t result = 0;
  ASSERT_NO_THROW(result = VoiceReceive(1, buf, c.Len)) << "waited for a byte that never came";
  EXPECT_EQ(result, c.Result);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), c.Buf.size()), c.Buf);
  EXPECT_EQ(fake->TxText(), c.Tx);
  EXPECT_EQ(fake->Rx.size(), c.RxLeft);
  EXPECT_EQ(ModemState.BreakFlag, 0);
  EXPECT_EQ(VoiceReceived(), c.Kept);
  // Waits end at their bounds: the silence before the end, the answer.
  EXPECT_LE(fake->NowMs, VoiceGapMs + ModemAnswerMs + 200u);
}

INSTANTIATE_TEST_SUITE_P(Voice, ReceiveTest, ::testing::ValuesIn(ReceiveCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(ModemFixture, BreakDuringReceptionEndsIt) {
  peer.State = ModemPeer::Mode::VoiceRx;
  fake->Push("abc");
  // When the three bytes are taken, the user presses the break key and the
  // modem goes on sending.
  fake->OnPause = [this](uint16_t) {
    if (ModemState.BreakFlag == 0 && fake->Tx.empty()) {
      ModemState.BreakFlag = 1;
      fake->Push("d");
    }
  };
  uint8_t buf[16] = {};
  ASSERT_NO_THROW(EXPECT_EQ(VoiceReceive(1, buf, sizeof buf), 4));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 4), "abcd");
  EXPECT_EQ(fake->TxText(), "AT\r");
  EXPECT_EQ(ModemState.BreakFlag, 0);
}

struct EndCase {
  const char* Name;
  std::string Stream;  // what the modem sends after "AT" CR
  int16_t Result;
  size_t RxLeft;
};

const EndCase EndCases[] = {
    {"PastTrailingVoiceBytes", "abc\x10\x10\x03\x10q\x03\x10\x03\r\nVCON\r\nrest", ResultVcon, 4},
    {"BytesBeforeTheLf", "\x10\x03junk\r\nVCON\r\n", ResultVcon, 0},
    {"OkAnswer", "\x10\x03\r\nOK\r\n\r\n", ResultOk, 2},
    {"ErrorAnswer", "\x10\x03\r\nERROR\r\n", 4, 0},
    {"LongerAnswerReadToItsLf", "\x10\x03\r\nVCON READY\r\nrest", -1, 4},
    {"RingBeforeVcon", "\x10\x03\r\nRING\r\n\r\nVCON\r\n", ResultVcon, 0},
    {"NoDleEtx", "abc\x03\x10", ModemNoAnswer, 0},
    {"NoAnswerLine", "\x10\x03\r\nVCO", ModemNoAnswer, 0},
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.Name; }

class EndTest : public ModemFixture, public ::testing::WithParamInterface<EndCase> {};

TEST_P(EndTest, SkipsToDleEtxAndReadsTheAnswer) {
  const EndCase& c = GetParam();
  fake->OnTx = nullptr;
  fake->Push(c.Stream);
  int16_t result = 0;
  ASSERT_NO_THROW(result = VoiceEnd(1)) << "waited for a byte that never came";
  EXPECT_EQ(result, c.Result);
  EXPECT_EQ(fake->TxText(), "AT\r");
  EXPECT_EQ(fake->Rx.size(), c.RxLeft);
}

INSTANTIATE_TEST_SUITE_P(Voice, EndTest, ::testing::ValuesIn(EndCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// The end of a transmission: DLE ETX out, then the result, with the events
// that the modem reports while it plays out its buffer taken on the way.
struct SendEndCase {
  const char* Name;
  std::string Stream;  // what the modem sends after DLE ETX
  char Event;          // stored in the event argument ('\0': none)
  int16_t Result;
};

const SendEndCase SendEndCases[] = {
    {"PlainOk", "\r\nOK\r\n", '\0', ResultOk},
    {"KeyBeforeTheResult", "\x10" "3\r\nOK\r\n", '3', ResultOk},
    {"FirstOfTwoEvents", "\x10" "1\x10" "b\r\nOK\r\n", '1', ResultOk},
    {"UnknownPairPassedOver", "\x10u\x10#\r\nOK\r\n", '#', ResultOk},
    {"NoResult", "\x10" "5", '5', ModemNoAnswer},
};

void PrintTo(const SendEndCase& c, std::ostream* os) { *os << c.Name; }

class SendEndTest : public ModemFixture, public ::testing::WithParamInterface<SendEndCase> {};

TEST_P(SendEndTest, TakesEventsBeforeTheResult) {
  const SendEndCase& c = GetParam();
  fake->OnTx = nullptr;
  fake->Push(c.Stream);
  char event = '\0';
  int16_t result = 0;
  ASSERT_NO_THROW(result = VoiceSendEnd(1, &event)) << "waited for a byte that never came";
  EXPECT_EQ(result, c.Result);
  EXPECT_EQ(event, c.Event);
  EXPECT_EQ(fake->TxText(), std::string("\x10\x03"));
}

INSTANTIATE_TEST_SUITE_P(Voice, SendEndTest, ::testing::ValuesIn(SendEndCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// ---------------------------------------------------------------------------
// Playing files: header check, 256-byte chunks, the break key per chunk.

struct PlayFileCase {
  const char* Name;
  std::string Contents;  // the whole file; "" with Missing: no file
  bool Missing;
  size_t BreakAt;        // raise the break flag when this byte is on the line; 0 never
  bool BreakBefore;
  int32_t Result;
  size_t DataSent;       // data bytes on the line (of Contents after the header)
};

const PlayFileCase PlayFileCases[] = {
    {"ThreeChunks", Header + Pattern(600), false, 0, false, 600, 600},
    {"BreakInFirstChunk", Header + Pattern(600), false, 1, false, 256, 256},
    {"BreakInSecondChunk", Header + Pattern(600), false, 300, false, 512, 512},
    {"BreakInLastChunk", Header + Pattern(600), false, 560, false, 600, 600},
    {"BreakBeforePlay", Header + Pattern(600), false, 0, true, 0, 0},
    {"HeaderOnly", Header, false, 0, false, 0, 0},
    {"MagicOnly", "Kovra", false, 0, false, 0, 0},
    {"MagicAtThirdByte", "xxKovra\x02" + std::string(8, '\0') + "abc", false, 0, false, 3, 3},
    {"ZeroBeforeMagic", "x\0Kovra"s + std::string(9, '\0') + "abc", false, 0, false, -1, 0},
    {"MagicPastTheHeader", std::string(16, 'x') + "Kovra" + "abc", false, 0, false, -1, 0},
    {"NoMagic", "Kovr\x02" + std::string(11, '\0') + "abc", false, 0, false, -1, 0},
    {"Empty", "", false, 0, false, -1, 0},
    {"Missing", "", true, 0, false, -1, 0},
};

void PrintTo(const PlayFileCase& c, std::ostream* os) { *os << c.Name; }

class PlayFileTest : public VoiceFixture, public ::testing::WithParamInterface<PlayFileCase> {};

TEST_P(PlayFileTest, SendsTheDataInChunks) {
  const PlayFileCase& c = GetParam();
  const std::string path = c.Missing ? Dir + "/missing.dat" : File("play.dat", c.Contents);
  const std::string data = c.Contents.size() > 16 ? c.Contents.substr(16) : "";
  for (bool dtmf : {false, true}) {
    SCOPED_TRACE(dtmf ? "VoicePlayDtmf" : "VoicePlayFile");
    fake = &FakeFossilInstall();
    FakeFailOnStarve(*fake);
    peer = ModemPeer{};
    peer.State = ModemPeer::Mode::VoiceTx;
    AttachPeer(*fake, peer);
    if (c.BreakAt != 0) BreakAtTx(c.BreakAt);
    ModemState.BreakFlag = c.BreakBefore ? 1 : 0;
    char key = '-';
    const int32_t result = dtmf ? VoicePlayDtmf(1, path.c_str(), 1, &key) : VoicePlayFile(1, path.c_str());
    EXPECT_EQ(result, c.Result);
    EXPECT_EQ(peer.VoiceData, data.substr(0, c.DataSent));
    EXPECT_EQ(fake->TxText(), Shield(data.substr(0, c.DataSent)));
    EXPECT_EQ(key, '-');
    ModemState.BreakFlag = 0;
  }
}

INSTANTIATE_TEST_SUITE_P(Voice, PlayFileTest, ::testing::ValuesIn(PlayFileCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// Keys and stop events while playing.
struct Segment {
  size_t Offset, Len;  // a piece of the data part that went on the line
};

struct DtmfCase {
  const char* Name;
  size_t DataSize;
  std::map<size_t, std::string> Events;  // after the n-th data byte on the line
  int16_t MaxDigits;
  int32_t Result;
  std::string Digits;  // digits[0..3] afterwards ('-' untouched)
  std::vector<Segment> Sent;
};

const DtmfCase DtmfCases[] = {
    {"KeysInChunksThenStop", 1000, {{10, "\x10" "1"}, {20, "\x10" "2"}, {30, "\x10q"}}, 3, 768, "12q-",
     {{0, 10}, {256, 10}, {512, 10}}},
    {"OneKeyEndsPlayback", 600, {{5, "\x10#"}}, 1, 256, "#---", {{0, 5}}},
    {"StopEndsPlayback", 600, {{300, "\x10" "b"}}, 1, 512, "b---", {{0, 300}}},
    {"StopDoesNotCountAsKey", 600, {{5, "\x10" "c"}}, 3, 256, "c---", {{0, 5}}},
    {"FewerKeysThanWanted", 600, {{10, "\x10*"}}, 2, 600, "*---", {{0, 10}, {256, 344}}},
    {"NoiseIsDiscarded", 600, {{10, "zz"}, {20, "\x10\x10"}}, 1, 600, "----", {{0, 600}}},
    // Each poll drops one stray byte or unknown pair; the key behind it still
    // ends the playback, one byte later.
    {"StrayByteBeforeKey", 600, {{10, "x\x10" "1"}}, 1, 256, "1---", {{0, 11}}},
    {"DialToneBeforeKey", 600, {{10, "\x10" "d\x10" "1"}}, 1, 256, "1---", {{0, 11}}},
    {"LastKeyEndsPlayback", 600, {{10, "\x10" "1"}, {256, "\x10" "2"}}, 2, 512, "12--", {{0, 10}, {256, 246}}},
};

void PrintTo(const DtmfCase& c, std::ostream* os) { *os << c.Name; }

class DtmfTest : public VoiceFixture, public ::testing::WithParamInterface<DtmfCase> {};

TEST_P(DtmfTest, CollectsKeys) {
  const DtmfCase& c = GetParam();
  const std::string data = Pattern(c.DataSize);
  const std::string path = File("greet.dat", Header + data);
  peer.State = ModemPeer::Mode::VoiceTx;
  peer.TxEvents = c.Events;
  char digits[5] = "----";
  int32_t result = 0;
  ASSERT_NO_THROW(result = VoicePlayDtmf(1, path.c_str(), c.MaxDigits, digits));
  EXPECT_EQ(result, c.Result);
  EXPECT_EQ(std::string(digits), c.Digits);
  std::string sent;
  for (const Segment& seg : c.Sent) sent += data.substr(seg.Offset, seg.Len);
  EXPECT_EQ(peer.VoiceData, sent);
}

INSTANTIATE_TEST_SUITE_P(Voice, DtmfTest, ::testing::ValuesIn(DtmfCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(VoiceFixture, DtmfWithoutRoomForKeysDoesNothing) {
  const std::string path = File("greet.dat", Header + "abc");
  char digit = '-';
  for (int16_t maxDigits : {0, -1, -32768}) {
    EXPECT_EQ(VoicePlayDtmf(1, path.c_str(), maxDigits, &digit), -1) << maxDigits;
  }
  EXPECT_EQ(VoicePlayDtmf(1, path.c_str(), 1, nullptr), -1);
  EXPECT_TRUE(fake->Calls.empty());
  EXPECT_EQ(digit, '-');
}

TEST_F(VoiceFixture, OverlongFileNameRefused) {
  const std::string name(600, 'x');
  char digit;
  EXPECT_EQ(VoicePlayFile(1, name.c_str()), -1);
  EXPECT_EQ(VoicePlayDtmf(1, name.c_str(), 1, &digit), -1);
  EXPECT_EQ(VoiceRecord(1, name.c_str(), 2, 1), -1);
  EXPECT_EQ(VoicePlayFile(1, nullptr), -1);
  EXPECT_TRUE(fake->Calls.empty());
}

// ---------------------------------------------------------------------------
// Whole playback and recording, with the mode changes around them.

const std::vector<std::string> PlayLines = {"AT&F+FCLASS=8", "AT+VSM=2", "AT+VLS=2", "AT+VTX",
                                            "AT+VLS=0",      "AT&F+FCLASS=0"};

TEST_F(VoiceFixture, PlayEndsTheTransmissionAndReturnsToDataMode) {
  const std::string data = Pattern(300);
  const std::string path = File("greet.dat", Header + data);
  ASSERT_NO_THROW(EXPECT_EQ(VoicePlay(1, path.c_str(), 2, 1), 0));
  EXPECT_EQ(peer.VoiceData, data);
  EXPECT_EQ(std::vector<std::string>(peer.Lines.begin(), peer.Lines.end()), PlayLines);
  EXPECT_NE(fake->TxText().find(Shield(data) + "\x10\x03" + "AT+VLS=0\r"), std::string::npos);
  EXPECT_EQ(peer.State, ModemPeer::Mode::Command);
  EXPECT_TRUE(fake->Rx.empty());
  EXPECT_EQ(fake->Trace().back(), "flow F2");
}

TEST_F(VoiceFixture, PlayOfAMissingFileStillEndsTheTransmission) {
  ASSERT_NO_THROW(EXPECT_EQ(VoicePlay(1, (Dir + "/none.dat").c_str(), 2, 1), -1));
  EXPECT_EQ(std::vector<std::string>(peer.Lines.begin(), peer.Lines.end()), PlayLines);
  EXPECT_NE(fake->TxText().find("AT+VTX\r\x10\x03" "AT+VLS=0\r"), std::string::npos);
  EXPECT_TRUE(peer.VoiceData.empty());
  EXPECT_TRUE(fake->Rx.empty());
}

TEST_F(VoiceFixture, PlayStopsAtAKey) {
  const std::string path = File("greet.dat", Header + Pattern(2000));
  peer.TxEvents = {{100, "\x10" "5"}};
  ASSERT_NO_THROW(EXPECT_EQ(VoicePlay(1, path.c_str(), 2, 1), 0));
  EXPECT_EQ(peer.VoiceData.size(), 100u);
  EXPECT_TRUE(fake->Rx.empty());
}

struct RecordCase {
  const char* Name;
  std::string Recording;  // from the modem after AT+VRX
  std::string EndAnswer;  // "": the recording ends the reception itself
  std::string Stored;     // the data part of the file afterwards
};

const RecordCase RecordCases[] = {
    {"ThreeChunks", Shield(Pattern(600)) + "\x10s", Vcon, Pattern(600)},
    {"ExactlyTwoChunks", Shield(Pattern(512)) + "\x10q", Vcon, Pattern(512)},
    {"StopAtOnce", "\x10" "b", Vcon, ""},
    {"NotConfirmedKeepsEveryByte", Shield(Pattern(300)) + "\x10" "c", "\r\nERROR\r\n", Pattern(300)},
    {"KeysAreNotStored", Shield(Pattern(200)) + "\x10" "5" + Shield(Pattern(300).substr(200)) + "\x10#\x10s", Vcon,
     Pattern(300)},
    {"ModemEndsWithOk", Shield(Pattern(600)) + "\x10\x03\r\nOK\r\n", "", Pattern(600)},
};

void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.Name; }

class RecordTest : public VoiceFixture, public ::testing::WithParamInterface<RecordCase> {};

TEST_P(RecordTest, StoresTheHeaderAndTheData) {
  const RecordCase& c = GetParam();
  peer.Recording = c.Recording;
  peer.RecordingEnds = c.EndAnswer.empty();
  peer.EndAnswer = c.EndAnswer;
  const std::string path = Dir + "/test.dat";
  ASSERT_NO_THROW(EXPECT_EQ(VoiceRecord(1, path.c_str(), 2, 1), 0));
  EXPECT_EQ(Read(path), Header + c.Stored);
  const std::vector<std::string> lines = {"AT&F+FCLASS=8", "AT+VSM=2",      "AT+VLS=2", "AT+VTS=[933,0,10]",
                                          "AT+VRX",        "AT+VLS=0",      "AT&F+FCLASS=0"};
  EXPECT_EQ(std::vector<std::string>(peer.Lines.begin(), peer.Lines.end()), lines);
  EXPECT_EQ(fake->Trace().back(), "flow F2");
}

INSTANTIATE_TEST_SUITE_P(Voice, RecordTest, ::testing::ValuesIn(RecordCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// A terminating signal while the modem sends, with the program's action set
// to end it: the reception holds the action off until every byte that has
// arrived is stored (here the rest of the message, arriving with the signal),
// and the program's next wait ends it.
TEST_F(VoiceFixture, RecordEndedBySignalKeepsEveryByte) {
  const std::string message = Pattern(600);
  peer.Recording = Shield(message.substr(0, 300));
  const std::string path = Dir + "/test.dat";
  EXPECT_EXIT(
      {
        ShutdownInstall();
        ShutdownSetAction(ShutdownExit);
        fake->OnPause = [&](uint16_t) {
          if (peer.State != ModemPeer::Mode::VoiceRx || !fake->Rx.empty() || ShutdownPending()) return;
          fake->Push(Shield(message.substr(300)));
          raise(SIGTERM);
          ShutdownCheck();  // held: the reception goes on
        };
        VoiceRecord(1, path.c_str(), 2, 1);
        ShutdownCheck();  // the program's next wait
        _exit(90);
      },
      ::testing::ExitedWithCode(128 + SIGTERM), "");
  EXPECT_EQ(Read(path), Header + message);
}

TEST_F(VoiceFixture, RecordIntoAnUncreatableFileSendsNothing) {
  EXPECT_EQ(VoiceRecord(1, (Dir + "/no/such/dir.dat").c_str(), 2, 1), -1);
  EXPECT_TRUE(fake->Calls.empty());
}

TEST_F(VoiceFixture, RecordThatCannotBeStoredIsNotReportedAsDone) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  peer.Recording = Pattern(300) + "\x10s";
  ASSERT_NO_THROW(EXPECT_EQ(VoiceRecord(1, "/dev/full", 2, 1), -1));
  // The modem was still stopped and returned to data mode.
  EXPECT_EQ(peer.Lines.back(), "AT&F+FCLASS=0");
  EXPECT_TRUE(fake->Rx.empty());
}

}  // namespace
