// The voice stream layer on every family: a doubled DLE that the modem's
// XOFF splits past the bound never leaves a lone DLE on the line, whether the
// file goes as it is (kovra) or converted (the PCM families).
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <algorithm>
#include <string>
#include <vector>

#include "audio/codec.h"
#include "audio/voicefile.h"
#include "modem/profile.h"
#include "modem/voice.h"
#include "modem_fixture.h"

namespace fs = std::filesystem;

namespace {

// A WAV of 8-bit unsigned PCM at 8000 Hz: on the PCM families its bytes go
// to the modem as they are.
std::string Wav8k(const std::string& samples) {
  auto le32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
  const auto n = static_cast<uint32_t>(samples.size());
  return "RIFF" + le32(36 + n) + "WAVEfmt " + le32(16) + std::string("\x01\x00\x01\x00", 4) + le32(8000) +
         le32(8000) + std::string("\x01\x00\x08\x00", 4) + "data" + le32(n) + samples;
}

struct LoneCase {
  const char* Name;
  const char* Profile;
  bool ReleasedInTime;  // the hold ends within the bound
  std::string Line;     // what reaches the modem, DLE ETX included
};

const LoneCase LoneCases[] = {
    {"KovraReleased", "kovra", true, "a\x10\x10" "b\x10\x03"},
    {"KovraHeldPastTheBound", "kovra", false, "a\x10\x03"},
    {"Usr5637Released", "usr5637", true, "a\x10\x10" "b\x10\x03"},
    {"Usr5637HeldPastTheBound", "usr5637", false, "a\x10\x03"},
    {"Cx930xxReleased", "cx930xx", true, "a\x10\x10" "b\x10\x03"},
    {"Cx930xxHeldPastTheBound", "cx930xx", false, "a\x10\x03"},
};

void PrintTo(const LoneCase& c, std::ostream* os) { *os << c.Name; }

class LoneDle : public ModemFixture, public ::testing::WithParamInterface<LoneCase> {
 protected:
  void SetUp() override {
    ModemFixture::SetUp();
    char tmpl[] = "/tmp/stream_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    Dir = tmpl;
  }
  void TearDown() override {
    ModemUseProfile(1, ModemProfiles[0]);
    fs::remove_all(Dir);
    ModemFixture::TearDown();
  }
  std::string Dir;
};

TEST_P(LoneDle, NeverReachesTheModem) {
  const LoneCase& c = GetParam();
  const ModemProfile* p = ModemProfileByName(c.Profile);
  ASSERT_EQ(ModemUseProfile(1, p), 0);
  const std::string data = "a\x10" "b";
  const std::string file = Dir + (p->Format == ModemFormatAdpcm ? "/f.voice" : "/f.wav");
  std::ofstream(file, std::ios::binary) << (p->Format == ModemFormatAdpcm ? RecordingHeader + data : Wav8k(data));
  SetFlags({1, 0, 0});
  HoldAtFirstDle(*fake, c.ReleasedInTime ? VoiceHoldMs - 1000 : 0);
  ASSERT_NO_THROW(VoicePlayFile(1, file.c_str()));
  ReleaseHold(*fake);
  char key = '\0';
  EXPECT_EQ(VoiceSendEnd(1, &key), 0);
  EXPECT_EQ(fake->TxText(), c.Line);
}

INSTANTIATE_TEST_SUITE_P(Stream, LoneDle, ::testing::ValuesIn(LoneCases),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace

namespace {

// A program's cancel ends the voice operation under way as the break key
// does: what had arrived is handed over, the reception is ended, the request
// is taken.
struct CancelCase {
  const char* Name;
  const char* Profile;
  const char* RxEnd;
  const char* EndAnswer;
};

const CancelCase CancelCases[] = {
    {"Kovra", "kovra", "AT\r", "\r\nVCON\r\n"},
    {"Usr5637", "usr5637", "\x10!", "\r\nOK\r\n"},
};

void PrintTo(const CancelCase& c, std::ostream* os) { *os << c.Name; }

class Cancel : public ModemFixture, public ::testing::WithParamInterface<CancelCase> {
 protected:
  void TearDown() override {
    ModemUseProfile(1, ModemProfiles[0]);
    ModemFixture::TearDown();
  }
};

void Collect(void* ctx, const uint8_t* samples, uint32_t count) {
  static_cast<std::string*>(ctx)->append(reinterpret_cast<const char*>(samples), count);
}

TEST_P(Cancel, EndsARecordingAsABreakDoes) {
  const CancelCase& c = GetParam();
  ASSERT_EQ(ModemUseProfile(1, ModemProfileByName(c.Profile)), 0);
  peer.RxEnd = c.RxEnd;
  peer.EndAnswer = c.EndAnswer;
  peer.Replies = {"\r\nOK\r\n", "\r\nCONNECT\r\n"};
  peer.Recording = "abc";
  ModemCancel(1);
  std::string got;
  int16_t why = 0;
  ASSERT_NO_THROW(EXPECT_EQ(VoiceRecordPcm(1, Collect, &got, 0, nullptr, &why, nullptr), 0));
  EXPECT_EQ(why, VoiceStopBreak);
  EXPECT_EQ(got.size(), ModemProfileByName(c.Profile)->Format == ModemFormatAdpcm ? 8u : 3u);
  EXPECT_EQ(peer.State, ModemPeer::Mode::Command) << "the reception was ended";
}

INSTANTIATE_TEST_SUITE_P(Stream, Cancel, ::testing::ValuesIn(CancelCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// The refusal is kept per port as the modem's answer, and withdrawn on ask.
struct RefusalCase {
  const char* Name;
  std::string Reply;
  int16_t Result;
};

const RefusalCase RefusalCases[] = {
    {"Error", "\r\nERROR\r\n", ResultError},
    {"NoCarrier", "\r\nNO CARRIER\r\n", ResultNoCarrier},
    {"Taken", "\r\nOK\r\n", 0},
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.Name; }

class Refusal : public ModemFixture, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(Refusal, IsTypedAndPerPort) {
  const RefusalCase& c = GetParam();
  ModemClearRefusal(1);
  ModemClearRefusal(2);
  peer.Replies = {c.Reply};
  ASSERT_NO_THROW(ModemStep(1, "AT+VTX", ModemRefusedVoice));
  EXPECT_EQ(ModemRefusedResult(1), c.Result);
  EXPECT_EQ(ModemRefusedResult(2), 0) << "another port's refusal";
  ModemClearRefusal(1);
  EXPECT_EQ(ModemRefusedResult(1), 0);
  EXPECT_STREQ(ModemRefusedOn(1), "");
}

INSTANTIATE_TEST_SUITE_P(Stream, Refusal, ::testing::ValuesIn(RefusalCases),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace

namespace {

// The events of the facts on every family: DLE d is a hang-up on the USB
// families (kovra's modem passes it over, as the demo's tests hold), a
// handset picked up (DLE H, P, p) stops a recording as its own end where the
// family sends it, a key held down inside one frame is one key.
struct EventCase {
  const char* Name;
  const char* Profile;
  std::string Stream;
  const char* StopKeys;
  int16_t Why;
  char Key;
  size_t Data;  // bytes of the modem's voice that reached the sink
};

const EventCase EventCases[] = {
    {"DialToneOnUsr5637", "usr5637", "ab\x10" "d", nullptr, VoiceStopHangUp, 0, 2},
    {"DialToneOnCx930xx", "cx930xx", "ab\x10" "d", nullptr, VoiceStopHangUp, 0, 2},
    {"HandsetOnUsr5637", "usr5637", "ab\x10H", nullptr, VoiceStopPickedUp, 0, 2},
    {"HandsetPOnCx930xx", "cx930xx", "ab\x10P", nullptr, VoiceStopPickedUp, 0, 2},
    {"HandsetpOnCx930xx", "cx930xx", "a\x10p", nullptr, VoiceStopPickedUp, 0, 1},
    // The original modem sends no such event: the pair is dropped.
    {"HandsetOnKovraIsNoEnd", "kovra", "abc\x10Hdef\x10s", nullptr, VoiceStopSilence, 0, 6},
    // A held key: the first report counts, its repeats in the frame do not;
    // the same key in a frame of its own is a new key.
    {"HeldKeyIsOneKey", "usr5637", "a\x10/\x10" "1\x10" "1\x10" "1\x10~b\x10s", "1", VoiceStopKey, '1', 1},
};

void PrintTo(const EventCase& c, std::ostream* os) { *os << c.Name; }

class Events : public ModemFixture, public ::testing::WithParamInterface<EventCase> {
 protected:
  void TearDown() override {
    ModemUseProfile(1, ModemProfiles[0]);
    ModemFixture::TearDown();
  }
};

TEST_P(Events, EndARecordingAsTheFactsSay) {
  const EventCase& c = GetParam();
  const ModemProfile* p = ModemProfileByName(c.Profile);
  ASSERT_EQ(ModemUseProfile(1, p), 0);
  const bool adpcm = p->Format == ModemFormatAdpcm;
  peer.RxEnd = adpcm ? "AT\r" : "\x10!";
  peer.EndAnswer = adpcm ? "\r\nVCON\r\n" : "\r\nOK\r\n";
  peer.Replies = {"\r\nOK\r\n", "\r\nCONNECT\r\n"};
  peer.Recording = c.Stream;
  std::string got;
  int16_t why = 0;
  char key = 'x';
  ASSERT_NO_THROW(EXPECT_EQ(VoiceRecordPcm(1, Collect, &got, 0, c.StopKeys, &why, &key), 0));
  EXPECT_EQ(why, c.Why);
  EXPECT_EQ(key, c.Key);
  // Kovra's codes are decoded: 8 samples for 3 bytes.
  EXPECT_EQ(got.size(), adpcm ? c.Data / 3 * 8 : c.Data);
  EXPECT_EQ(peer.State, ModemPeer::Mode::Command) << "the reception was ended";
  // The person who picked up is on the line: the next ring is not answered.
  if (c.Why == VoiceStopPickedUp) {
    EXPECT_EQ(ModemHandsetOffHook(1), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Stream, Events, ::testing::ValuesIn(EventCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// Keys during a greeting through the key framing: a key held down is one key,
// and the same key pressed again (a frame of its own) is a second one.
TEST_F(ModemFixture, HeldKeyDuringAPlayIsOneKey) {
  char tmpl[] = "/tmp/stream_test.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string file = std::string(tmpl) + "/f.wav";
  std::ofstream(file, std::ios::binary) << Wav8k(std::string(2000, 'x'));
  ASSERT_EQ(ModemUseProfile(1, ModemProfileByName("usr5637")), 0);
  peer.State = ModemPeer::Mode::VoiceTx;
  peer.TxEvents[100] = "\x10/\x10" "1\x10" "1\x10" "1\x10" "1\x10~";
  peer.TxEvents[700] = "\x10/\x10" "1\x10~";
  char digits[4] = {};
  ASSERT_NO_THROW(VoicePlayDtmf(1, file.c_str(), 3, digits));
  EXPECT_STREQ(digits, "11");
  ModemUseProfile(1, ModemProfiles[0]);
  fs::remove_all(tmpl);
}

}  // namespace

namespace {

// The end of voice data on each family: the forms in turn until the modem
// takes one (the tripled forms among them), the form that worked first the
// next time, and, when none is taken, the strongest means, so that the modem
// is in command state and on hook when the call returns.
struct EndFormCase {
  const char* Name;
  const char* Profile;
  bool Transmit;           // VoiceSendEnd, else the end of a reception
  std::string PeerEnd;     // what the scripted modem takes ("": nothing)
  bool Escape;             // "+++" takes the modem back to command state
  int16_t Result;          // of the first call
  std::string Sent;        // what the library sent to end it
  std::string SentNext;    // the next call's ("": not made)
  std::string LastLine;    // the modem's last command line ("": none)
};

const std::string TxSingle = "\x10\x03", TxTripled = "\x10\x10\x10\x03";
const std::string RxBang = "\x10!", RxTripled = "\x10\x10\x10!";
const std::string Strongest = "\x10\x18+++AT+VLS=0\r";

const EndFormCase EndFormCases[] = {
    {"Usr5637TxSingle", "usr5637", true, TxSingle, false, ResultOk, TxSingle, TxSingle, ""},
    {"Usr5637TxTripled", "usr5637", true, TxTripled, false, ResultOk, TxSingle + TxTripled, TxTripled, ""},
    {"Cx930xxTxTripled", "cx930xx", true, TxTripled, false, ResultOk, TxSingle + TxTripled, TxTripled, ""},
    {"Usr5637RxTripled", "usr5637", false, RxTripled, false, 2, RxBang + RxTripled, RxTripled, ""},
    {"Cx930xxRxCaret", "cx930xx", false, "\x10^", false, 2, RxBang + "\x10^", "\x10^", ""},
    {"Cx930xxRxTripled", "cx930xx", false, RxTripled, false, 2, RxBang + "\x10^" + RxTripled, RxTripled, ""},
    // No form is taken: the escape to command mode, then on hook.
    {"Usr5637TxStuck", "usr5637", true, "", true, ModemNoAnswer, TxSingle + TxTripled + Strongest, "", "AT+VLS=0"},
    {"Cx930xxTxStuck", "cx930xx", true, "", true, ModemNoAnswer, TxSingle + TxTripled + Strongest, "", "AT+VLS=0"},
    {"Cx930xxRxStuck", "cx930xx", false, "", true, -1, RxBang + "\x10^" + RxTripled + Strongest, "", "AT+VLS=0"},
};

void PrintTo(const EndFormCase& c, std::ostream* os) { *os << c.Name; }

class EndForms : public ModemFixture, public ::testing::WithParamInterface<EndFormCase> {
 protected:
  void TearDown() override {
    ModemUseProfile(1, ModemProfiles[0]);
    ModemFixture::TearDown();
  }
  int16_t End(const EndFormCase& c) {
    fake->Tx.clear();
    if (c.Transmit) {
      peer.State = ModemPeer::Mode::VoiceTx;
      char event = '\0';
      return VoiceSendEnd(1, &event);
    }
    peer.State = ModemPeer::Mode::VoiceRx;
    fake->Push("ab\x10s");
    uint8_t buf[16];
    return VoiceReceive(1, buf, sizeof buf);
  }
};

TEST_P(EndForms, EndInCommandState) {
  const EndFormCase& c = GetParam();
  ASSERT_EQ(ModemUseProfile(1, ModemProfileByName(c.Profile)), 0);
  SetFlags({1, 0, 1});
  peer.TxEnd = c.Transmit && !c.PeerEnd.empty() ? c.PeerEnd : "never";
  peer.RxEnd = !c.Transmit && !c.PeerEnd.empty() ? c.PeerEnd : "never";
  peer.EndAnswer = "\r\nOK\r\n";
  peer.EscapeEndsVoice = c.Escape;
  int16_t r = 0;
  ASSERT_NO_THROW(r = End(c));
  EXPECT_EQ(r, c.Result);
  EXPECT_EQ(fake->TxText(), c.Sent);
  EXPECT_EQ(peer.State, ModemPeer::Mode::Command);
  if (!c.LastLine.empty()) {
    ASSERT_FALSE(peer.Lines.empty());
    EXPECT_EQ(peer.Lines.back(), c.LastLine) << "on hook at the end";
  }
  if (!c.SentNext.empty()) {
    ASSERT_NO_THROW(End(c));
    EXPECT_EQ(fake->TxText(), c.SentNext) << "the form that worked goes first";
  }
}

INSTANTIATE_TEST_SUITE_P(Stream, EndForms, ::testing::ValuesIn(EndFormCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// A modem that answers nothing at all: every means is tried, DTR dropped
// among them, and the call returns within its bounds.
TEST_F(ModemFixture, DeadModemGetsEveryMeans) {
  ASSERT_EQ(ModemUseProfile(1, ModemProfileByName("cx930xx")), 0);
  SetFlags({1, 0, 1});
  fake->OnTx = nullptr;
  char event = '\0';
  ASSERT_NO_THROW(EXPECT_EQ(VoiceSendEnd(1, &event), ModemNoAnswer));
  const std::vector<std::string> trace = fake->Trace();
  EXPECT_NE(std::find(trace.begin(), trace.end(), "dtr 0"), trace.end());
  EXPECT_NE(std::find(trace.begin(), trace.end(), "dtr 1"), trace.end());
  EXPECT_NE(fake->TxText().find("ATZ\r"), std::string::npos);
  EXPECT_LT(fake->NowMs, 2u * ModemAnswerMs + 15000u);
  ModemUseProfile(1, ModemProfiles[0]);
}

}  // namespace

namespace {

// Silence found from the samples: a recording ends after the silence time of
// quiet whether or not the modem says so, and keeps half a second of the
// quiet; quiet shorter than the silence time is kept whole.
struct SilenceCase {
  const char* Name;
  const char* Profile;
  uint32_t VoiceMs, QuietMs, MoreVoiceMs;  // the caller's voice, the quiet, voice after it
  bool ModemSaysSilence;                   // DLE s at the end of the stream
  uint16_t Tenths;
  uint32_t KeptMs;                         // of the recording, in the sink's samples
};

const SilenceCase SilenceCases[] = {
    {"Usr5637EndsAfterTheQuiet", "usr5637", 1000, 3000, 1000, false, 20, 1500},
    {"Cx930xxEndsAfterTheQuiet", "cx930xx", 1000, 3000, 1000, false, 20, 1500},
    {"KovraEndsAfterTheQuiet", "kovra", 1000, 3000, 1000, false, 20, 1500},
    {"ShortQuietIsKept", "usr5637", 1000, 1000, 1000, true, 20, 3000},
    {"ModemsSilenceIsTrimmedToo", "cx930xx", 1000, 1500, 0, true, 20, 1500},
    {"OffByDefault", "usr5637", 1000, 3000, 0, true, 0, 4000},
};

void PrintTo(const SilenceCase& c, std::ostream* os) { *os << c.Name; }

class Silence : public ModemFixture, public ::testing::WithParamInterface<SilenceCase> {
 protected:
  void TearDown() override {
    VoiceSetSilence(1, 0, 0);
    ModemUseProfile(1, ModemProfiles[0]);
    ModemFixture::TearDown();
  }
};

// Voice as the modem sends it: 8-bit PCM, or the voice file's codes.
std::string ModemVoice(bool pcm, uint32_t voiceMs, uint32_t quietMs, uint32_t moreMs) {
  const uint32_t rate = pcm ? 8000 : VoiceSampleRate;
  std::string samples;
  auto add = [&](uint32_t ms, int amplitude) {
    for (uint32_t i = 0; i < ms * rate / 1000; ++i)
      samples.push_back(static_cast<char>(128 + ((i / 4) % 2 == 0 ? amplitude : -amplitude)));
  };
  add(voiceMs, 40);
  add(quietMs, 0);
  add(moreMs, 40);
  if (pcm) return samples;
  Codec enc;
  CodecInit(&enc, 2);
  std::string codes(CodecEncodeRoom(static_cast<uint32_t>(samples.size()), 2), '\0');
  const uint32_t n = CodecEncode(&enc, reinterpret_cast<const uint8_t*>(samples.data()),
                                 static_cast<uint32_t>(samples.size()), reinterpret_cast<uint8_t*>(codes.data()));
  codes.resize(n);
  return codes;
}

TEST_P(Silence, EndsTheRecordingAndKeepsHalfASecond) {
  const SilenceCase& c = GetParam();
  const ModemProfile* p = ModemProfileByName(c.Profile);
  ASSERT_EQ(ModemUseProfile(1, p), 0);
  const bool pcm = p->Format == ModemFormatPcmU8;
  VoiceSetSilence(1, c.Tenths, 0);
  peer.RxEnd = pcm ? "\x10!" : "AT\r";
  peer.EndAnswer = pcm ? "\r\nOK\r\n" : "\r\nVCON\r\n";
  peer.Replies = {"\r\nOK\r\n", "\r\nCONNECT\r\n"};
  peer.Recording = Shield(ModemVoice(pcm, c.VoiceMs, c.QuietMs, c.MoreVoiceMs)) + (c.ModemSaysSilence ? "\x10s" : "");
  std::string got;
  int16_t why = 0;
  ASSERT_NO_THROW(EXPECT_EQ(VoiceRecordPcm(1, Collect, &got, 0, nullptr, &why, nullptr), 0));
  EXPECT_EQ(why, c.ModemSaysSilence || c.Tenths != 0 ? VoiceStopSilence : VoiceStopHangUp);
  const double keptMs = got.size() * 1000.0 / VoicePcmRate(1);
  EXPECT_NEAR(keptMs, c.KeptMs, 80.0);
  EXPECT_EQ(peer.State, ModemPeer::Mode::Command) << "the reception was ended";
}

INSTANTIATE_TEST_SUITE_P(Stream, Silence, ::testing::ValuesIn(SilenceCases),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace

namespace {

// Nothing goes to the modem in the 125 ms after the CR of a dial or an
// answer whose result has not been read: the modem would drop it.
struct CrCase {
  const char* Name;
  const char* First;
  int16_t WantResult;  // of the first command
  uint32_t GapMs;      // at least this long between its CR and the next byte
};

const CrCase CrCases[] = {
    {"DialNotAwaited", "ATD5551234;", 0, 125},
    {"AnswerNotAwaited", "ATA", 0, 125},
    {"OffHookNotAwaited", "AT+VLS=1", 0, 125},
    {"DialAnswered", "ATD5551234;", 1, 0},
    {"OtherCommand", "ATH", 0, 0},
};

void PrintTo(const CrCase& c, std::ostream* os) { *os << c.Name; }

class AfterTheCr : public ModemFixture, public ::testing::WithParamInterface<CrCase> {};

TEST_P(AfterTheCr, NothingIsSentTooSoon) {
  const CrCase& c = GetParam();
  SetFlags({1, 0, 1});
  uint32_t crAt = 0, nextAt = 0;
  bool second = false;
  fake->OnTx = [&](uint8_t b) {
    if (!second && b == '\r') crAt = fake->NowMs;
    if (second && nextAt == 0) nextAt = fake->NowMs + 1;  // + 1: 0 is "not yet"
    fake->Push(peer.Feed(b));
  };
  ASSERT_NO_THROW(ModemCommand(1, c.First, c.WantResult));
  second = true;
  ASSERT_NO_THROW(ModemCommand(1, "AT", 1));
  ASSERT_NE(nextAt, 0u);
  const uint32_t gap = nextAt - 1 - crAt;
  if (c.GapMs > 0) {
    EXPECT_GE(gap, c.GapMs);
  } else {
    EXPECT_LT(gap, 125u) << "no need to wait";
  }
}

INSTANTIATE_TEST_SUITE_P(Stream, AfterTheCr, ::testing::ValuesIn(CrCases),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
