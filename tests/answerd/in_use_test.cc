// A line in use: a handset on the line taken off hook while it is idle, then
// a call rings (call waiting). answerd leaves it to the person on the
// telephone and logs it; with the handset back on hook the next call is
// answered as usual. On every profile, with --fast and at the real rate;
// a modem that does not report a handset has every call answered.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"

namespace {

struct InUseCase {
  const char* Profile;
  bool Fast;
  const char* Reported;     // in modemsim's transcript: the event it sent, or why none
  const char* FirstAction;  // the call while the handset is off hook
  const char* FirstLog;
};
void PrintTo(const InUseCase& c, std::ostream* os) { *os << c.Profile << (c.Fast ? "Fast" : "RealRate"); }

constexpr const char* InUse = "call from 5550001 (ANN): line in use, not answered";
constexpr const char* Answered = "call from 5550001 (ANN): message";

const InUseCase Cases[] = {
    {"usr5637", true, "handset on the line off hook: DLE H", "in use", InUse},
    {"usr5637", false, "handset on the line off hook: DLE H", "in use", InUse},
    {"cx930xx", true, "handset on the line off hook: DLE P", "in use", InUse},
    {"cx930xx", false, "handset on the line off hook: DLE P", "in use", InUse},
    {"zoom3095", true, "handset on the line off hook: DLE P", "in use", InUse},
    {"zoom3095", false, "handset on the line off hook: DLE P", "in use", InUse},
    {"kovra", true, "not reported by the kovra modem", "message", Answered},
    {"kovra", false, "not reported by the kovra modem", "message", Answered},
};

class LineInUse : public testing::TestWithParam<InUseCase> {};

TEST_P(LineInUse, CallWaitingIsNotAnswered) {
  const InUseCase& c = GetParam();
  Bench b;
  b.Write("speak.dat", CutVoiceFile(std::string(SAMPLES_DIR) + "/caller.dat", 0.5));
  b.Write("greeting.dat", CutVoiceFile(std::string(SAMPLES_DIR) + "/greet1.dat", 0.3));
  b.Write("script", "speak " + b.Path("speak.dat") +
                        "\n"
                        "call after 0s from 5550001 ANN\nhandset off\nring 4\n"
                        "call after 3s from 5550002 BOB\nhandset on\nring 4\nhangup rx 1 after 3000b\n");
  const std::string conf = b.Config(b.Path("greeting.dat"), {"rings = 3", "silence = 0"});
  std::vector<std::string> sim = {"--profile", c.Profile, "--script", b.Path("script")};
  if (c.Fast) sim.push_back("--fast");
  b.StartSim(sim);
  const Result r = b.Answerd({"--config", conf, "run", "--calls", "2"}, c.Fast ? 60000 : 150000);
  b.KillSim();
  const std::string transcript = b.Transcript();
  ASSERT_EQ(r.Status, 0) << r.Err << transcript;
  const std::vector<Row> rows = b.Rows();
  ASSERT_EQ(rows.size(), 2u) << r.Err << transcript;
  EXPECT_EQ(rows[0].Number, "5550001");
  EXPECT_EQ(rows[0].Action, c.FirstAction) << r.Err;
  EXPECT_EQ(rows[1].Number, "5550002");
  EXPECT_EQ(rows[1].Action, "message") << r.Err;
  const size_t first = r.Err.find(c.FirstLog);
  EXPECT_NE(first, std::string::npos) << r.Err;
  EXPECT_NE(r.Err.find("call from 5550002 (BOB): message", first == std::string::npos ? 0 : first),
            std::string::npos)
      << r.Err;
  EXPECT_NE(transcript.find(c.Reported), std::string::npos) << transcript;
  EXPECT_EQ(transcript.find("OFF HOOK"), std::string::npos) << transcript;
}

INSTANTIATE_TEST_SUITE_P(Answerd, LineInUse, testing::ValuesIn(Cases), [](const auto& i) {
  return std::string(i.param.Profile) + (i.param.Fast ? "Fast" : "RealRate");
});

}  // namespace
