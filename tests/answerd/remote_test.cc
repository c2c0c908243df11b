// The owner's remote access on modemsim, with --fast and at the real rate:
// * during the greeting, the PIN keyed and #, then the messages newest first
// with 7 deleting one and # ending; three wrong PINs hang up; a PIN is kept
// only as its hash.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "answerd/pin.h"
#include "answerd/store.h"
#include "harness.h"

namespace {

void NoLog(const std::string&) {}

// Two messages in the spool: one of 1 s at 09:15, then one of 2 s at 14:30.
void TwoMessages(const Bench& b) {
  Spool s(NoLog);
  std::string error;
  ASSERT_TRUE(s.Open(b.Spool(), &error)) << error;
  const std::vector<uint8_t> voice(16000, 0x90);
  const char* const started[] = {"2027-01-03T09:15:00+00:00", "2027-01-03T14:30:00+00:00"};
  for (int i = 0; i < 2; ++i) {
    s.BeginMessage(8000);
    s.AddSamples(voice.data(), static_cast<uint32_t>(8000 * (i + 1)));
    CallRow r;
    r.Started = started[i];
    r.Number = i == 0 ? "5550001" : "5550002";
    r.Action = "message";
    r.Seconds = i + 1;
    s.EndCall(r, true, "call", "");
  }
  s.Close();
}

std::vector<double> Transmissions(const std::string& t) {
  std::vector<double> out;
  const std::regex re("transmission [0-9]+ ended: [0-9]+ data bytes \\(([0-9.]+) s of voice");
  for (auto it = std::sregex_iterator(t.begin(), t.end(), re); it != std::sregex_iterator(); ++it)
    out.push_back(std::atof((*it)[1].str().c_str()));
  return out;
}

struct RemoteCase {
  const char* Name;
  std::vector<std::string> Keys;  // one key a reception (rx 1, 2, ...)
  const char* Log;
  size_t Left;                    // messages left in the log
  std::vector<double> Played;     // the transmissions after the greeting, in s
};
void PrintTo(const RemoteCase& c, std::ostream* os) { *os << c.Name; }

const RemoteCase RemoteCases[] = {
    {"PinThenDeleteTheNewestThenEnd", {"1", "2", "3", "4", "#", "7", "#"},
     "call from 5551234: remote access, 2 messages played, 1 deleted", 1, {2.0, 1.0}},
    {"RepeatThenNext", {"1", "2", "3", "4", "#", "1", "9", "#"},
     "call from 5551234: remote access, 2 messages played, 0 deleted", 2, {2.0, 2.0, 1.0}},
    {"ThreeWrongPins", {"5", "#", "1", "2", "#", "4", "3", "2", "1", "#"},
     "call from 5551234: remote access refused (three wrong PINs), hung up", 2, {}},
};

class RemoteAccess : public testing::TestWithParam<std::tuple<Run, RemoteCase>> {};

TEST_P(RemoteAccess, PinMessagesNewestFirstKeys) {
  const auto& [run, c] = GetParam();
  Bench b;
  TwoMessages(b);
  b.Write("greeting.dat", CutVoiceFile(std::string(SAMPLES_DIR) + "/greet1.dat", 1.0));
  std::string why;
  const std::string hash = PinHash("1234", &why);
  ASSERT_FALSE(hash.empty()) << why;
  const std::string conf = b.Config(b.Path("greeting.dat"), {"rings = 2", "pin = " + hash});
  std::vector<std::string> sim = {"--profile", run.Profile, "--ring", "4", "--cid", "5551234", "--caller",
                                  InBytes("press * tx 1 after {0.2}", run.Profile)};
  for (size_t i = 0; i < c.Keys.size(); ++i) {
    sim.push_back("--caller");
    sim.push_back(InBytes("press " + c.Keys[i] + " rx " + std::to_string(i + 1) + " after {0.1}", run.Profile));
  }
  if (run.Fast) sim.push_back("--fast");
  b.StartSim(sim);
  const Result r = b.Answerd({"--config", conf, "run", "--calls", "1"}, 120000);
  ASSERT_EQ(b.WaitSim(), 0);
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_NE(r.Err.find(c.Log), std::string::npos) << r.Err << b.Transcript();
  const std::vector<Row> rows = b.Rows();
  size_t messages = 0;
  for (const Row& row : rows) messages += row.Action == "message";
  EXPECT_EQ(messages, c.Left);
  EXPECT_EQ(rows.back().Action, "remote");
  std::vector<double> played = Transmissions(b.Transcript());
  ASSERT_FALSE(played.empty());
  played.erase(played.begin());  // the greeting, cut short by the *
  ASSERT_EQ(played.size(), c.Played.size()) << b.Transcript();
  for (size_t i = 0; i < played.size(); ++i) EXPECT_NEAR(played[i], c.Played[i], 0.1) << i;
  // The hour of each message as beeps: 2 for 14:30, 9 for 09:15.
  if (!c.Played.empty()) {
    EXPECT_NE(b.Transcript().find("AT+VTS"), std::string::npos);
  }
}

std::string RemoteName(const testing::TestParamInfo<std::tuple<Run, RemoteCase>>& i) {
  const auto& [run, c] = i.param;
  return RunName(run) + "_" + c.Name;
}

INSTANTIATE_TEST_SUITE_P(Answerd, RemoteAccess, testing::Combine(testing::ValuesIn(EveryRun), testing::ValuesIn(RemoteCases)),
                         RemoteName);

TEST(Pin, KeptAsItsHashOnly) {
  std::string why;
  const std::string hash = PinHash("1234", &why);
  ASSERT_EQ(hash.rfind("$", 0), 0u) << why;
  EXPECT_TRUE(PinMatches("1234", hash));
  EXPECT_FALSE(PinMatches("1235", hash));
  EXPECT_FALSE(PinMatches("", hash));
  EXPECT_TRUE(PinHashValid(hash, &why));
  EXPECT_FALSE(PinHashValid("1234", &why));  // the clear PIN is refused as a setting
  EXPECT_NE(why.find("answerd pin-hash"), std::string::npos);
  EXPECT_TRUE(PinHash("12", &why).empty());
  EXPECT_TRUE(PinHash("12a4", &why).empty());
}

}  // namespace
