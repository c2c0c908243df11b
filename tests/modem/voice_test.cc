// The voice data streams through the fake driver with a scripted modem:
// shielding, events, chunked playing of voice files, reception with its end
// handshake, and the break key.
#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "modem/voice.h"
#include "modem_fixture.h"

using namespace std::string_literals;
namespace fs = std::filesystem;

namespace {

const std::string& Header = RecordingHeader;


// Voice data with every byte value in it, 0x10 included.
std::string Pattern(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>((i * 7 + 3) & 0xFF));
  return s;
}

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
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // Raises the break flag when the n-th byte has gone on the line.
  void BreakAtTx(size_t n) {
    fake->OnTx = [this, n](uint8_t b) {
      fake->Push(peer.Feed(b));
      if (fake->Tx.size() == n) ModemState.BreakFlag = 1;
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

INSTANTIATE_TEST_SUITE_P(Voice, SendTest, ::testing::ValuesIn(SendCases));

// ---------------------------------------------------------------------------

struct PollCase {
  std::string Waiting;
  int16_t Result;
  std::string Left;
  bool Purged;
};

const PollCase PollCases[] = {
    {"", VoiceNothing, "", false},
    {"A\x10" "1", VoiceDiscarded, "", true},
    {"\x10" "0", -55, "", false},
    {"\x10" "5x", -50, "x", false},
    {"\x10" "9", -46, "", false},
    {"\x10#", -45, "", false},
    {"\x10*", -44, "", false},
    {"\x10" "c", -43, "", false},
    {"\x10" "b", -42, "", false},
    {"\x10q", -41, "", false},
    {"\x10s", -40, "", false},
    {"\x10\x10zz", VoiceDiscarded, "", true},
    {"\x10\x03", VoiceDiscarded, "", true},
    {"\x10\0"s, VoiceDiscarded, "", true},
    {"\x10" "Bq", VoiceDiscarded, "", true},
};

class PollTest : public ModemFixture, public ::testing::WithParamInterface<PollCase> {};

TEST_P(PollTest, TurnsDleEventsIntoCodes) {
  const PollCase& c = GetParam();
  fake->Push(c.Waiting);
  EXPECT_EQ(VoicePoll(1), c.Result);
  EXPECT_EQ(std::string(fake->Rx.begin(), fake->Rx.end()), c.Left);
  EXPECT_EQ(fake->Functions().back() == 0x0A, c.Purged);
  EXPECT_TRUE(fake->Tx.empty());
}

INSTANTIATE_TEST_SUITE_P(Voice, PollTest, ::testing::ValuesIn(PollCases));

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
    {"OtherByteIsPurged", "A\x10q", {}, "abc", 3, "abc"},
    {"DleDlePurged", "\x10\x10", {}, "abc", 3, "abc"},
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
    {"KeyEventLeavesItsByte", "a\x10" "1b\x10\x03" "c\x10q", 16, false, Vcon, 5, "a1b\x03" "cq", "AT\r", 0},
    {"NotConfirmed", "ab\x10s", 16, false, "\r\nERROR\r", -1, "ab", "AT\r", 0},
    {"BreakBeforeReception", "abc\x10\x10\x03xyz", 16, true, Vcon, 0, "", "AT\r", 0},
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
}

INSTANTIATE_TEST_SUITE_P(Voice, ReceiveTest, ::testing::ValuesIn(ReceiveCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(ModemFixture, BreakDuringReceptionEndsIt) {
  peer.State = ModemPeer::Mode::VoiceRx;
  fake->Push("abc");
  // When the three bytes are taken, the user presses the break key and the
  // modem goes on sending.
  fake->OnStarve = [this] {
    if (ModemState.BreakFlag == 0 && fake->Tx.empty()) {
      ModemState.BreakFlag = 1;
      fake->Push("d");
    } else {
      throw FakeStarved{};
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
    {"OtherAnswer", "\x10\x03\r\nOK\r\n\r\n", -1, 0},
    {"ErrorAnswer", "\x10\x03\r\nERROR\r\n", -1, 1},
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
    FakeThrowOnStarve(*fake);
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
  std::string EndAnswer;
  std::string Stored;     // the data part of the file afterwards
};

const RecordCase RecordCases[] = {
    {"ThreeChunks", Shield(Pattern(600)) + "\x10s", Vcon, Pattern(600)},
    {"ExactlyTwoChunks", Shield(Pattern(512)) + "\x10q", Vcon, Pattern(512)},
    {"StopAtOnce", "\x10" "b", Vcon, ""},
    {"NotConfirmedKeepsEarlierChunks", Shield(Pattern(300)) + "\x10" "c", "\r\nERROR\r\n", Pattern(256)},
};

void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.Name; }

class RecordTest : public VoiceFixture, public ::testing::WithParamInterface<RecordCase> {};

TEST_P(RecordTest, StoresTheHeaderAndTheData) {
  const RecordCase& c = GetParam();
  peer.Recording = c.Recording;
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
