// The voice stream layer on every family: a doubled DLE that the modem's
// XOFF splits past the bound never leaves a lone DLE on the line, whether the
// file goes as it is (kovra) or converted (the PCM families).
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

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
