// Days of calls: answerd against modemsim's `call after` scripts, on each
// profile, with --fast and at the real rate. Every call is screened and
// logged on its own, whatever the call before it was; a caller who gives up
// keeps the number the caller ID gave.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"

namespace {

struct Want {
  const char* Number;
  const char* Action;
  const char* Log;  // a part of the call's log line
};

struct Sequence {
  const char* Name;
  const char* Script;  // {SPEAK}: a short speech file
  std::vector<Want> Rows;
};
void PrintTo(const Sequence& c, std::ostream* os) { *os << c.Name; }

// answerd answers after 3 rings; 5551234 is allowed, 5559999 blocked.
const Sequence Sequences[] = {
    {"AllowedThenBlocked3sLater",
     "call after 0s from 5551234 JOHN\nring 4\ncall after 3s from 5559999 SPAM\n",
     {{"5551234", "allowed", "call from 5551234 (JOHN): allowed, not answered"},
      {"5559999", "blocked", "call from 5559999 (SPAM): blocked, hung up"}}},
    {"TwoUnknownCallersBackToBack",
     "call after 0s from 5550001 ANN\nring 2\ncall after 2s from 5550002 BOB\nspeak {SPEAK}\n",
     {{"5550001", "missed", "call from 5550001 (ANN): missed (gave up after 2 rings)"},
      {"5550002", "message", "call from 5550002 (BOB): message"}}},
    // The first call shows the line's cadence, which tells where a call of
    // one ring ends (with --fast too, whose rings come 40 times faster).
    {"GivesUpAtRing1",
     "call after 0s from 5550002\nring 2\ncall after 2s from 5550001 ANN\nring 1\ncall after 3s from 5559999\n",
     {{"5550002", "missed", "call from 5550002: missed (gave up after 2 rings)"},
      {"5550001", "missed", "call from 5550001 (ANN): missed (gave up after 1 ring)"},
      {"5559999", "blocked", "call from 5559999: blocked, hung up"}}},
    {"NoCallerIdAfterOneWithIt",
     "call after 0s from 5551234 JOHN\nring 4\ncall after 3s\nspeak {SPEAK}\n",
     {{"5551234", "allowed", "call from 5551234 (JOHN): allowed, not answered"},
      {"", "message", "call from an unknown number: message"}}},
    {"BlockedThenAllowedThenUnknown",
     "call after 0s from 5559999\ncall after 3s from 5551234 JOHN\nring 4\ncall after 1s from 5550003\nring 2\n",
     {{"5559999", "blocked", "call from 5559999: blocked, hung up"},
      {"5551234", "allowed", "call from 5551234 (JOHN): allowed, not answered"},
      // 1 s after the allowed call's end its cadence cannot tell the next
      // call's first ring from its own; the caller ID can, from the second.
      {"5550003", "missed", "call from 5550003: missed (gave up after "}}},
};


class DayOfCalls : public testing::TestWithParam<std::tuple<Run, Sequence>> {};

TEST_P(DayOfCalls, EachCallScreenedAndLogged) {
  const auto& [run, c] = GetParam();
  Bench b;
  b.Write("speak.dat", CutVoiceFile(std::string(SAMPLES_DIR) + "/caller.dat", 0.5));
  b.Write("greeting.dat", CutVoiceFile(std::string(SAMPLES_DIR) + "/greet1.dat", 0.3));
  b.Write("allowed", "# friends\n5551234\n");
  b.Write("blocked", "5559999\n");
  std::string script = c.Script;
  for (size_t at; (at = script.find("{SPEAK}")) != std::string::npos;) script.replace(at, 7, b.Path("speak.dat"));
  b.Write("script", script);
  const std::string conf = b.Config(b.Path("greeting.dat"), {"rings = 3", "silence = 0", "allowed = " + b.Path("allowed"),
                                                             "blocked = " + b.Path("blocked")});
  std::vector<std::string> sim = {"--profile", run.Profile, "--script", b.Path("script")};
  if (run.Fast) sim.push_back("--fast");
  b.StartSim(sim);
  const Result r =
      b.Answerd({"--config", conf, "run", "--calls", std::to_string(c.Rows.size())}, run.Fast ? 60000 : 150000);
  b.KillSim();
  ASSERT_EQ(r.Status, 0) << r.Err << b.Transcript();
  const std::vector<Row> rows = b.Rows();
  ASSERT_EQ(rows.size(), c.Rows.size()) << r.Err << b.Transcript();
  size_t from = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].Number, c.Rows[i].Number) << i << "\n" << r.Err;
    EXPECT_EQ(rows[i].Action, c.Rows[i].Action) << i << "\n" << r.Err;
    // The log lines come in the order of the calls.
    const size_t at = r.Err.find(c.Rows[i].Log, from);
    EXPECT_NE(at, std::string::npos) << c.Rows[i].Log << "\n" << r.Err;
    if (at != std::string::npos) from = at;
  }
}

std::string SequenceName(const testing::TestParamInfo<std::tuple<Run, Sequence>>& i) {
  const auto& [run, c] = i.param;
  return RunName(run) + "_" + c.Name;
}

INSTANTIATE_TEST_SUITE_P(Answerd, DayOfCalls,
                         testing::Combine(testing::ValuesIn(EveryRun),
                                          testing::ValuesIn(Sequences)),
                         SequenceName);

}  // namespace
