// Voice in the modem's own format through the fake driver with a scripted
// modem: what a file is, playing voice files and WAV files on each family,
// recording with its stop reasons, recordings stored as voice files and WAV.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "audio/codec.h"
#include "audio/voicefile.h"
#include "modem/profile.h"
#include "modem/transcode.h"
#include "modem/voice.h"
#include "modem_fixture.h"

using namespace std::string_literals;
namespace fs = std::filesystem;

namespace {

constexpr int16_t Port = 1;

// The lowest bytes of v, least significant first, as WAV fields are stored: Le(8000, 2) gives 0x40
// 0x1F. Higher bytes are dropped without notice, and more than 4 would shift past the width of v.
std::string Le(uint32_t v, int bytes) {
  std::string s;
  for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return s;
}

// A WAV: its fmt chunk (tag, channels, rate, bits), extra chunks before the
// data, the data.
std::string Wav(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, const std::string& data,
                const std::string& extra = "") {
  // The two derived fields are bytes per second and bytes per sample frame: 16000 Hz, mono, 16
  // bits gives 32000 and 2. The chunk takes 24 bytes with its 8-byte head.
  const std::string fmt = "fmt "s + Le(16, 4) + Le(tag, 2) + Le(channels, 2) + Le(rate, 4) +
                          Le(rate * channels * bits / 8, 4) + Le(channels * bits / 8, 2) + Le(bits, 2);
  // The RIFF size counts from "WAVE" on, so it is the file size less 8. Without an extra chunk the
  // data begins at byte 44.
  const std::string body = "WAVE"s + fmt + extra + "data" + Le(static_cast<uint32_t>(data.size()), 4) + data;
  return "RIFF"s + Le(static_cast<uint32_t>(body.size()), 4) + body;
}

std::string VoiceFile(uint8_t comp, const std::string& data) {
  // The length is given because the literal contains zero bytes and would otherwise end at the
  // first: 6 bytes of magic and 10 zeros make the 16-byte header. Byte 10 holds the compression.
  std::string head("Kovra\x02\0\0\0\0\0\0\0\0\0\0", 16);
  head[10] = static_cast<char>(comp);
  return head + data;
}

// A tone as 8-bit unsigned PCM.
std::string Tone(uint32_t rate, double hz, size_t n) {
  std::string s;
  // Swings 80 around the middle value 128, so samples stay within 48 to 208 and never wrap in a
  // byte.
  for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>(128 + std::lround(80 * std::sin(2 * M_PI * hz * i / rate))));
  return s;
}

class TranscodeFixture : public ModemFixture {
 protected:
  void SetUp() override {
    ModemFixture::SetUp();
    char tmpl[] = "/tmp/transcode_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    Dir = tmpl;
  }
  void TearDown() override {
    // The profile belongs to the port and outlives the test. Tests that never call Use count on
    // finding kovra here.
    ModemUseProfile(Port, ModemProfileByName("kovra"));
    fs::remove_all(Dir);
    ModemFixture::TearDown();
  }
  std::string File(const std::string& name, const std::string& contents) {
    const std::string path = Dir + "/" + name;
    // The unnamed stream is closed at the end of this statement, so the whole contents are in the
    // file before its path is handed out.
    std::ofstream(path, std::ios::binary) << contents;
    return path;
  }
  void Use(const char* name) { ModemUseProfile(Port, ModemProfileByName(name)); }
  std::string Dir;
};

// ---------------------------------------------------------------------------
// What a file is.

struct ProbeCase {
  const char* Name;
  std::string Contents;
  VoiceFileKind Kind;
  // Compared for voice files only; the zeros in the other cases are not checked. A compression
  // byte of 0 in the header is reported as 2.
  uint8_t CompBit;
  uint32_t Rate;
};

// The LIST chunk has an odd size of 3 and a pad byte behind it, which the probe must step over to
// find the data. The cut files end at byte 30, ten bytes into the 16 of the fmt contents, and at
// byte 36, right after the fmt chunk.
const ProbeCase ProbeCases[] = {
    {"Voice3Bit", VoiceFile(2, "abc"), VoiceFileKind::Voice, 2, 9615},
    {"Voice2Bit", VoiceFile(1, "abc"), VoiceFileKind::Voice, 1, 9615},
    {"DemoRecording", VoiceFile(0, "abc"), VoiceFileKind::Voice, 2, 9615},
    // The players' own check: the magic anywhere before a zero byte.
    {"MagicLater", "xxKovra\x02" "yyyyyyyyzz", VoiceFileKind::Voice, 2, 9615},
    {"Wav8", Wav(1, 1, 8000, 8, "abcd"), VoiceFileKind::Wav, 0, 8000},
    {"Wav16WithListChunk", Wav(1, 1, 44100, 16, "abcd", "LIST"s + Le(3, 4) + "abc\0"s), VoiceFileKind::Wav, 0, 44100},
    {"WavStereo", Wav(1, 2, 8000, 16, "abcd"), VoiceFileKind::None, 0, 0},
    {"WavAlaw", Wav(6, 1, 8000, 8, "abcd"), VoiceFileKind::None, 0, 0},
    {"Wav24Bit", Wav(1, 1, 8000, 24, "abcdef"), VoiceFileKind::None, 0, 0},
    {"WavRateTooLow", Wav(1, 1, 500, 8, "abcd"), VoiceFileKind::None, 0, 0},
    {"WavCutInFmt", Wav(1, 1, 8000, 8, "abcd").substr(0, 30), VoiceFileKind::None, 0, 0},
    {"WavWithoutData", Wav(1, 1, 8000, 8, "").substr(0, 36), VoiceFileKind::None, 0, 0},
    {"NeitherKind", "hello, world, not voice", VoiceFileKind::None, 0, 0},
    {"Empty", "", VoiceFileKind::None, 0, 0},
};

void PrintTo(const ProbeCase& c, std::ostream* os) { *os << c.Name; }

class ProbeTest : public TranscodeFixture, public ::testing::WithParamInterface<ProbeCase> {};

TEST_P(ProbeTest, TellsWhatAFileIs) {
  const ProbeCase& c = GetParam();
  FILE* f = std::fopen(File("f", c.Contents).c_str(), "rb");
  ASSERT_NE(f, nullptr);
  const VoiceFileInfo info = VoiceFileProbe(f);
  EXPECT_EQ(info.Kind, c.Kind);
  if (c.Kind == VoiceFileKind::Voice) {
    EXPECT_EQ(info.CompBit, c.CompBit);
  }
  if (c.Kind != VoiceFileKind::None) {
    EXPECT_EQ(info.Rate, c.Rate);
  }
  if (c.Kind == VoiceFileKind::Wav) {
    // The probe also positions the file for the caller, who reads on from there. Data in the
    // accepted WAV cases therefore has to begin with "abcd".
    char first[4] = {};
    EXPECT_EQ(std::fread(first, 1, 4, f), 4u);
    EXPECT_EQ(std::string(first, 4), "abcd") << "left at the first data byte";
  }
  std::fclose(f);
}

INSTANTIATE_TEST_SUITE_P(Files, ProbeTest, ::testing::ValuesIn(ProbeCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// ---------------------------------------------------------------------------
// Playing.

TEST_F(TranscodeFixture, VoiceFileOnKovraGoesAsItIs) {
  const std::string codes = Pattern(1000);
  char key = 0;
  ASSERT_NO_THROW(EXPECT_EQ(VoicePlayAny(Port, File("g.dat", VoiceFile(1, codes)).c_str(), &key), 0));
  EXPECT_EQ(peer.VoiceData, codes);
  // Exactly two commands: unlike VoicePlay, VoicePlayAny leaves the changes into and out of voice
  // mode to its caller. The 1 is the file's own compression.
  EXPECT_EQ(std::vector<std::string>(peer.Lines.begin(), peer.Lines.end()),
            (std::vector<std::string>{"AT+VSM=1", "AT+VTX"}));
  EXPECT_EQ(key, 0);
}

// On a PCM modem a voice file is decoded and resampled: as many samples as
// 8000 Hz gives for its length, and the sound of the decoded codes.
TEST_F(TranscodeFixture, VoiceFileOnPcmModemIsConverted) {
  Use("cx930xx");
  // Codes that decode to a tone: encode one first.
  const std::string tone = Tone(9615, 400, 9615);
  Codec enc;
  CodecInit(&enc, 2);
  std::string codes(CodecEncodeRoom(static_cast<uint32_t>(tone.size()), 2), '\0');
  // CodecEncodeRoom only gives the space to reserve; the string is then cut to the number of bytes
  // that CodecEncode returns.
  codes.resize(CodecEncode(&enc, reinterpret_cast<const uint8_t*>(tone.data()), static_cast<uint32_t>(tone.size()),
                           reinterpret_cast<uint8_t*>(codes.data())));
  char key = 0;
  ASSERT_NO_THROW(EXPECT_EQ(VoicePlayAny(Port, File("g.dat", VoiceFile(2, codes)).c_str(), &key), 0));
  EXPECT_EQ(std::vector<std::string>(peer.Lines.begin(), peer.Lines.end()),
            (std::vector<std::string>{"AT+VSM=1,8000,0,0", "AT+VTX"}));
  EXPECT_NEAR(static_cast<double>(peer.VoiceData.size()), 8000.0, 8.0);
  // A 400 Hz tone at 8000 Hz: 20 samples a period.
  const std::string& pcm = peer.VoiceData;
  // Coding to 3 bits loses detail, so the samples can't be compared one by one; the pitch is
  // measured instead. A tone crosses the middle twice a period: 6000 samples at 8000 Hz are 0.75
  // s, or 300 periods of 400 Hz, or 600 crossings. The start and end of the sound are left out.
  int crossings = 0;
  for (size_t i = 1000; i + 1 < 7000; ++i)
    crossings += (static_cast<uint8_t>(pcm[i]) < 128) != (static_cast<uint8_t>(pcm[i + 1]) < 128);
  EXPECT_NEAR(crossings, 2 * 400 * 6000 / 8000, 6);
}

TEST_F(TranscodeFixture, WavOnKovraBecomesThreeBitCodes) {
  std::string pcm16;
  // From unsigned 8-bit to signed 16-bit samples: 208 becomes 80 * 256 = 20480, and 48 becomes
  // -20480, stored as its two's complement.
  for (char c : Tone(16000, 300, 16000)) pcm16 += Le(static_cast<uint16_t>((static_cast<uint8_t>(c) - 128) * 256), 2);
  char key = 0;
  ASSERT_NO_THROW(EXPECT_EQ(VoicePlayAny(Port, File("g.wav", Wav(1, 1, 16000, 16, pcm16)).c_str(), &key), 0));
  EXPECT_EQ(peer.Lines.front(), "AT+VSM=2");
  // One second: 9615 codes of 3 bits.
  EXPECT_NEAR(static_cast<double>(peer.VoiceData.size()), 9615 * 3 / 8.0, 4.0);
}

struct PlayEventCase {
  const char* Name;
  const char* Profile;
  std::string Event;  // sent by the modem after 300 data bytes
  int16_t Result;
  char Key;
};

// FramedKey puts the key between DLE / and DLE ~, and only the key itself may be reported. A
// hang-up gives VoiceHungUp and no key, while a key ends the playback with result 0.
const PlayEventCase PlayEventCases[] = {
    {"FramedKey", "usr5637", "\x10/\x10" "5\x10~", 0, '5'},
    {"PlainKey", "kovra", "\x10#", 0, '#'},
    {"BusyTone", "cx930xx", "\x10" "b", VoiceHungUp, 0},
    {"DialTone", "usr5637", "\x10" "d", VoiceHungUp, 0},
    {"HandsetOnHook", "cx930xx", "\x10h", VoiceHungUp, 0},
    // Kovra's modem reports nothing but b for a hang-up: d is no event there.
    {"KovraDialToneIgnored", "kovra", "\x10" "d", 0, 0},
};

void PrintTo(const PlayEventCase& c, std::ostream* os) { *os << c.Name; }

class PlayEventTest : public TranscodeFixture, public ::testing::WithParamInterface<PlayEventCase> {};

TEST_P(PlayEventTest, EndsThePlayback) {
  const PlayEventCase& c = GetParam();
  Use(c.Profile);
  peer.TxEvents[300] = c.Event;
  // Neither a key nor 0, so the check below shows that the call always stores something in these
  // cases.
  char key = 'x';
  int16_t r = 0;
  ASSERT_NO_THROW(r = VoicePlayAny(Port, File("g.wav", Wav(1, 1, 8000, 8, Tone(8000, 500, 4000))).c_str(), &key));
  EXPECT_EQ(r, c.Result);
  EXPECT_EQ(key, c.Key);
  const bool stops = c.Key != 0 || c.Result != 0;
  if (stops) {
    // The event comes after byte 300, which leaves the library fewer than 100 bytes in which to
    // notice it.
    EXPECT_LT(peer.VoiceData.size(), 400u) << "the playback went on after the event";
  } else {
    // The ignored event is on kovra, where half a second of sound becomes about 4807 codes of 3
    // bits, or some 1800 bytes, not the 4000 of the WAV.
    EXPECT_GT(peer.VoiceData.size(), 1500u);
  }
  EXPECT_EQ(peer.State, ModemPeer::Mode::Command) << "the transmission was ended";
}

INSTANTIATE_TEST_SUITE_P(Voice, PlayEventTest, ::testing::ValuesIn(PlayEventCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(TranscodeFixture, NotPlayableSendsNothing) {
  char key = 'x';
  ASSERT_NO_THROW(EXPECT_EQ(VoicePlayAny(Port, File("g.txt", "plain text").c_str(), &key), VoiceFailed));
  ASSERT_NO_THROW(EXPECT_EQ(VoicePlayAny(Port, (Dir + "/missing.dat").c_str(), &key), VoiceFailed));
  // The file is opened and recognised before the modem gets its first byte, so a bad name or a
  // wrong format leaves the line untouched. The key is cleared all the same.
  EXPECT_TRUE(fake->Tx.empty());
  EXPECT_EQ(key, 0);
}

TEST_F(TranscodeFixture, RefusedFormatIsReported) {
  Use("usr5637");
  peer.Replies = {"\r\nERROR\r\n"};
  char key = 0;
  ASSERT_NO_THROW(
      EXPECT_EQ(VoicePlayAny(Port, File("g.dat", VoiceFile(2, "abc")).c_str(), &key), ModemRefusedFormat));
  // The text joins the refused command and the modem's answer. The refusal has a result of its
  // own, apart from VoiceFailed, which stands for a file that can't be played.
  EXPECT_STREQ(ModemRefused(), "AT+VSM=128,8000: ERROR");
}

// A modem without flow control is not sent more than a moment ahead of its
// playing: after one second, at most that second and the lead.
TEST_F(TranscodeFixture, PcmIsPacedInRealTime) {
  Use("usr5637");
  size_t atOneSecond = 0;
  fake->OnPause = [&](uint16_t) {
    // Runs at each pause of the library and keeps the amount sent at the first one at or after
    // 1000 ms on the fake clock; the test for 0 stops later pauses from overwriting it.
    if (atOneSecond == 0 && fake->NowMs >= 1000) atOneSecond = peer.VoiceData.size();
  };
  char key = 0;
  ASSERT_NO_THROW(VoicePlayAny(Port, File("g.wav", Wav(1, 1, 8000, 8, Tone(8000, 500, 24000))).c_str(), &key));
  EXPECT_GT(atOneSecond, 8000u);
  // One second is 8000 bytes, the lead of 1600 is 200 ms more, and 64 allow for a small block. The
  // lower bound above matters as much: falling behind would leave gaps in the sound.
  EXPECT_LE(atOneSecond, 8000u + 1600u + 64u);
  EXPECT_EQ(peer.VoiceData.size(), 24000u);
}

// ---------------------------------------------------------------------------
// Recording.

struct RecordCase {
  const char* Name;
  const char* Profile;
  std::string Stream;   // the modem's data after CONNECT
  // 0 sets no time limit; the recording then ends by an event, a key or a break.
  uint32_t MaxMs;
  const char* StopKeys;
  bool BreakFirst;
  int16_t Why;
  char Key;
  std::string Data;     // what reached the sink (PCM profiles: as sent)
};

const RecordCase RecordCases[] = {
    {"Quiet", "usr5637", "ab\x10\x10" "c\x10q", 0, nullptr, false, VoiceStopSilence, 0, "ab\x10" "c"},
    {"Silence", "cx930xx", "ab\x10s", 0, nullptr, false, VoiceStopSilence, 0, "ab"},
    {"BusyTone", "cx930xx", "ab\x10" "b", 0, nullptr, false, VoiceStopHangUp, 0, "ab"},
    {"DialTone", "usr5637", "ab\x10" "d", 0, nullptr, false, VoiceStopHangUp, 0, "ab"},
    {"HandsetOnHook", "cx930xx", "a\x10h", 0, nullptr, false, VoiceStopHangUp, 0, "a"},
    // A key not asked for is no voice and no end; framing is passed over.
    {"StopKey", "usr5637", "a\x10/\x10" "5\x10~b\x10/\x10#\x10~c", 0, "#", false, VoiceStopKey, '#', "ab"},
    {"TimeUp", "usr5637", "abcdef", 2000, nullptr, false, VoiceStopTime, 0, "abcdef"},
    // As on kovra, what had arrived when the break came is handed over first.
    {"Break", "cx930xx", "abcdef", 0, nullptr, true, VoiceStopBreak, 0, "abcdef"},
    // The modem ends it by itself: DLE ETX and its answer.
    {"ModemEnds", "usr5637", "ab\x10\x03\r\nOK\r\n", 0, nullptr, false, VoiceStopHangUp, 0, "ab"},
};

void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.Name; }

class RecordTest : public TranscodeFixture, public ::testing::WithParamInterface<RecordCase> {};

// Gets the recording in pieces and has to append, not assign. The ctx must point to a std::string.
void Collect(void* ctx, const uint8_t* samples, uint32_t count) {
  static_cast<std::string*>(ctx)->append(reinterpret_cast<const char*>(samples), count);
}

TEST_P(RecordTest, StopsAndSaysWhy) {
  const RecordCase& c = GetParam();
  Use(c.Profile);
  // What the library sends to end a reception on these profiles, in place of the AT that the kovra
  // peer expects; the peer needs it to know when to give EndAnswer.
  peer.RxEnd = "\x10!";
  peer.EndAnswer = "\r\nOK\r\n";
  // One reply for the format command, one for the start of the reception.
  peer.Replies = {"\r\nOK\r\n", "\r\nCONNECT\r\n"};
  peer.Recording = c.Stream;
  peer.RecordingEnds = c.Stream.find("\x10\x03") != std::string::npos;
  ModemState.BreakFlag = c.BreakFirst ? 1 : 0;
  std::string got;
  int16_t why = 0;
  char key = 'x';
  int16_t r = 0;
  ASSERT_NO_THROW(r = VoiceRecordPcm(Port, Collect, &got, c.MaxMs, c.StopKeys, &why, &key));
  // Each way of stopping counts as success, hang-up and break included; the reason is told only
  // through why.
  EXPECT_EQ(r, 0);
  EXPECT_EQ(why, c.Why);
  EXPECT_EQ(key, c.Key);
  EXPECT_EQ(got, c.Data);
  EXPECT_EQ(peer.Lines.front(), ModemCurrentProfile(Port)->PcmFormat);
  EXPECT_EQ(peer.State, ModemPeer::Mode::Command) << "the reception was ended";
  if (c.Why == VoiceStopTime) {
    EXPECT_GE(fake->NowMs, c.MaxMs);
    EXPECT_LT(fake->NowMs, c.MaxMs + 200);
  }
}

INSTANTIATE_TEST_SUITE_P(Voice, RecordTest, ::testing::ValuesIn(RecordCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(TranscodeFixture, KovraRecordingIsDecoded) {
  peer.Recording = Shield(Pattern(300)) + "\x10q";
  std::string got;
  int16_t why = 0;
  ASSERT_NO_THROW(EXPECT_EQ(VoiceRecordPcm(Port, Collect, &got, 0, nullptr, &why, nullptr), 0));
  EXPECT_EQ(why, VoiceStopSilence);
  EXPECT_EQ(VoicePcmRate(Port), 9615u);
  // Three-bit codes, one sample each: 300 bytes are 2400 bits, or 800 samples at 9615 Hz. The sink
  // gets PCM here, not the codes that the modem sent.
  EXPECT_EQ(got.size(), 300u * 8 / 3);
  EXPECT_EQ(peer.Lines.front(), "AT+VSM=2");
}

TEST_F(TranscodeFixture, HungUpBeforeTheReception) {
  Use("cx930xx");
  peer.Replies = {"\r\nOK\r\n", "\r\nNO CARRIER\r\n"};
  std::string got;
  int16_t why = 0;
  ASSERT_NO_THROW(EXPECT_EQ(VoiceRecordPcm(Port, Collect, &got, 0, nullptr, &why, nullptr), 0));
  // NO CARRIER in place of CONNECT is no failure of the call: it returns 0 with an empty recording
  // and the hang-up as the reason.
  EXPECT_EQ(why, VoiceStopHangUp);
  EXPECT_TRUE(got.empty());
}

// The stored forms: a voice file (converted to 9615 Hz 3-bit codes) and a WAV
// of the modem's PCM as it came.
TEST_F(TranscodeFixture, RecordingsStoredAsVoiceFileOrWav) {
  Use("usr5637");
  const std::string pcm = Tone(8000, 440, 8000);
  for (const char* name : {"m.dat", "m.wav"}) {
    // Both rounds use the same peer, so the script for the end and the sound is set again for
    // each.
    peer.RxEnd = "\x10!";
    peer.EndAnswer = "\r\nOK\r\n";
    peer.Recording = Shield(pcm) + "\x10q";
    int16_t why = 0;
    const std::string path = Dir + "/" + name;
    ASSERT_NO_THROW(EXPECT_EQ(VoiceRecordTo(Port, path.c_str(), 0, nullptr, &why, nullptr), 0));
    EXPECT_EQ(why, VoiceStopSilence);
    const std::string file = Read(path);
    if (VoiceNameIsWav(name)) {
      ASSERT_EQ(file.size(), 44 + pcm.size());
      EXPECT_EQ(file.substr(24, 4), Le(8000, 4));
      // The same number as the rate, but here it counts bytes: one second of 8-bit mono samples.
      // It is known only once the recording has ended.
      EXPECT_EQ(file.substr(40, 4), Le(8000, 4)) << "the data size filled in";
      EXPECT_EQ(file.substr(44), pcm);
    } else {
      EXPECT_EQ(file.substr(0, 16), RecordingHeader);
      // One second at 9615 codes of 3 bits.
      EXPECT_NEAR(static_cast<double>(file.size() - 16), 9615 * 3 / 8.0, 4.0);
    }
  }
}

TEST(VoiceNames, WavByItsEnding) {
  // Case does not matter, and a name that is nothing but the ending counts. The dot is required,
  // and only the very end of the name decides, so a.wav.dat is stored as a voice file.
  for (const char* wav : {"a.wav", "A.WAV", "x/.Wav"}) EXPECT_TRUE(VoiceNameIsWav(wav)) << wav;
  for (const char* other : {"a.dat", "wav", "a.wave", "", "a.wav.dat"}) EXPECT_FALSE(VoiceNameIsWav(other)) << other;
  EXPECT_FALSE(VoiceNameIsWav(nullptr));
}

}  // namespace
