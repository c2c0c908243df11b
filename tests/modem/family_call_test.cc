// A whole incoming call on each modem family, through the real serial driver
// on a pseudo-terminal, against the test suite's own scripted modem (written
// from the families' references, not from modemsim): identification, the
// answering set-up, rings with caller ID, off hook, a greeting cut short by a
// key in the family's framing, a recording at the modem's real rate that
// ends on quiet, on hook.
#include <chrono>
#include <cmath>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "modem/call.h"
#include "modem/command.h"
#include "modem/port.h"
#include "modem/profile.h"
#include "modem/voice.h"
#include "modem_fixture.h"
#include "support/modem_peer.h"

using namespace std::string_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int16_t Port = 2;

struct Family {
  const char* Name;
  std::string Ati0;
  std::string Ring;        // RING as text, or DLE R in the voice class
  std::string Key5;        // the key 5 in the family's framing
  std::string OffHook;     // the command that answers, and its answer
  std::string OffHookAnswer;
  std::string RxEnd;       // what ends a reception
  std::string EndWord;
  uint32_t ByteRate;       // voice bytes a second
  bool Pcm;
};

void PrintTo(const Family& f, std::ostream* os) { *os << f.Name; }

const Family Families[] = {
    {"kovra", "Kovra", "\x10R", "\x10" "5", "ATA", "\r\nVCON\r\n", "AT\r", "\r\nVCON\r\n", 3606, false},
    {"usr5637", "5601", "\r\nRING\r\n", "\x10/\x10" "5\x10~", "AT+VLS=1", "\r\nOK\r\n", "\x10!", "\r\nOK\r\n", 8000, true},
    {"cx930xx", "56000", "\x10R", "\x10/\x10" "5\x10~", "AT+VLS=1", "\r\nOK\r\n", "\x10!", "\r\nOK\r\n", 8000, true},
};

std::string Greeting(const Family& f, const std::string& dir) {
  // Three seconds of a tone: a WAV plays on every family.
  std::string pcm;
  for (int i = 0; i < 3 * 8000; ++i) pcm.push_back(static_cast<char>(128 + std::lround(60 * std::sin(i * 0.3))));
  auto le = [](uint32_t v, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
    return s;
  };
  const std::string wav = "RIFF"s + le(36 + static_cast<uint32_t>(pcm.size()), 4) + "WAVEfmt " + le(16, 4) + le(1, 2) +
                          le(1, 2) + le(8000, 4) + le(8000, 4) + le(1, 2) + le(8, 2) + "data" +
                          le(static_cast<uint32_t>(pcm.size()), 4) + pcm;
  const std::string path = dir + "/greeting-" + f.Name + ".wav";
  std::ofstream(path, std::ios::binary) << wav;
  return path;
}

class FamilyCall : public ::testing::TestWithParam<Family> {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/family_call.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    Dir = tmpl;
  }
  void TearDown() override {
    ModemUseProfile(Port, ModemProfileByName("kovra"));
    fs::remove_all(Dir);
  }
  std::string Dir;
};

TEST_P(FamilyCall, RingsAnswersPlaysRecordsHangsUp) {
  const Family& f = GetParam();
  ModemPeer peer;
  peer.Answers = {{"ATI0", "\r\n" + f.Ati0 + "\r\n\r\nOK\r\n"},
                  {f.OffHook, f.OffHookAnswer},
                  {"+VTX", "\r\nCONNECT\r\n"},
                  {"+VRX", "\r\nCONNECT\r\n"}};
  peer.RxEnd = f.RxEnd;
  peer.EndAnswer = f.EndWord;
  // What the caller says: two seconds of voice, then quiet.
  const size_t said = 2 * f.ByteRate;
  peer.Recording = Shield(Pattern(said)) + "\x10q";
  // The caller presses 5 one second into the greeting.
  peer.TxEvents[f.ByteRate] = f.Key5;
  PtyPeer pty(Port, peer);
  ASSERT_TRUE(pty.Ok());
  pty.RateBps = f.ByteRate;
  ASSERT_EQ(PortOpen(Port, 19200, 'N', 8, 1), Port);
  ModemInit(Port, 2);

  const ModemProfile* found = nullptr;
  ASSERT_EQ(ModemDetect(Port, &found), 0);
  ASSERT_STREQ(ModemProfileName(found), f.Name);
  ASSERT_EQ(ModemSetupAnswering(Port), 0);

  ModemCallInfo call;
  ModemCallClear(&call);
  pty.Send(f.Ring + "\r\nDATE = 1224\r\nTIME = 1830\r\nNMBR = 5550199\r\nNAME = ANNA\r\n" + f.Ring);
  ASSERT_EQ(ModemWaitCall(Port, 5000, &call), 0);
  ASSERT_EQ(ModemWaitCall(Port, 5000, &call), 0);
  EXPECT_EQ(call.Rings, 2);
  EXPECT_STREQ(call.Number, "5550199");
  EXPECT_STREQ(call.Name, "ANNA");
  ASSERT_EQ(ModemAnswer(Port), 0);

  char key = 0;
  const auto playStart = Clock::now();
  ASSERT_EQ(VoicePlayAny(Port, Greeting(f, Dir).c_str(), &key), 0);
  const double played = std::chrono::duration<double>(Clock::now() - playStart).count();
  EXPECT_EQ(key, '5');
  size_t sent = 0;
  pty.With([&](ModemPeer& p) { sent = p.VoiceData.size(); });
  // The key came after a second of voice: not much more went to the line,
  // and it went no faster than the modem plays it.
  EXPECT_GE(sent, f.ByteRate);
  EXPECT_LT(sent, f.ByteRate * 14 / 10);
  if (f.Pcm) {
    EXPECT_GT(played, 0.7);
  }

  ASSERT_EQ(VoiceBeep(Port), 0);
  int16_t why = 0;
  const std::string message = Dir + "/message.dat";
  const auto recordStart = Clock::now();
  ASSERT_EQ(VoiceRecordTo(Port, message.c_str(), 30000, "#", &why, nullptr), 0);
  const double recorded = std::chrono::duration<double>(Clock::now() - recordStart).count();
  EXPECT_EQ(why, VoiceStopSilence);
  EXPECT_GT(recorded, 1.8) << "the recording came at the modem's rate";
  const std::string file = Read(message);
  ASSERT_GE(file.size(), 16u);
  EXPECT_EQ(file.substr(0, 16), RecordingHeader);
  // Two seconds of 3-bit codes at 9615 Hz (on kovra the modem's own bytes).
  if (f.Pcm) {
    EXPECT_NEAR(static_cast<double>(file.size() - 16), 2 * 9615 * 3 / 8.0, 20.0);
  } else {
    EXPECT_EQ(file.substr(16), Pattern(said));
  }

  EXPECT_EQ(ModemHangUp(Port), 0);
  ModemReset(Port);
  PortClose(Port);
  pty.Stop();
  const std::string onHook = f.Pcm ? "AT+VLS=0" : "ATH";
  EXPECT_NE(std::find(peer.Lines.begin(), peer.Lines.end(), onHook), peer.Lines.end());
  EXPECT_NE(std::find(peer.Lines.begin(), peer.Lines.end(), f.OffHook), peer.Lines.end());
}

INSTANTIATE_TEST_SUITE_P(Families, FamilyCall, ::testing::ValuesIn(Families),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
