// Calls as users' logs show them, end to end: each row is a call on one
// modem family and variant (caller ID layout, the Zoom's tripled ends and
// ignored +VSD, the hang-up event, a held key, a handset picked up, a caller
// who gives up), run through the answer example and through answerd on
// modemsim, at the real rate and with --fast. Each run must log the number
// and name, keep a message of the caller's length (the half second of quiet
// kept allowed for), say what ended it, leave the line on hook (modemsim's
// summary says so) and end within its time.
//
// FIELD_ANSWERD and FIELD_ANSWER name other builds of the two programs (an
// older build, to see what it does on each row).
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "../answerd/harness.h"

namespace {

const std::string Caller = std::string(SAMPLES_DIR) + "/caller.dat";
constexpr double CallerSeconds = 4.7;  // what caller.dat says
constexpr double Kept = 0.5;           // quiet kept after the caller's last word

enum class End { HangUp, Silence, Key, PickedUp, GaveUp };

struct FieldCase {
  const char* Name;
  const char* Profile;
  std::vector<std::string> Sim;     // modemsim options; {S}: the bytes of S seconds of voice
  const char* Number;
  const char* Name_;
  End Ends;
  double Seconds;                   // the message; 0: none
  bool Example = true;              // also through the answer example
};

void PrintTo(const FieldCase& c, std::ostream* os) { *os << c.Name; }

const FieldCase Cases[] = {
    {"UsrHangUp", "usr5637",
     {"--cid", "5551234567,WIRELESS CALLER", "--caller", "speak " + Caller, "--caller", "hangup rx 1 after {2}"},
     "5551234567", "WIRELESS CALLER", End::HangUp, 2.0},
    {"UsrUkCallerIdFirst", "usr5637",
     {"--cid", "01632960123", "--cid-form", "before", "--caller", "speak " + Caller, "--caller",
      "hangup rx 1 after {2}"},
     "01632960123", "", End::HangUp, 2.0},
    {"CxDdnNumber", "cx930xx",
     {"--cid", "9196278340", "--cid-form", "ddn", "--caller", "hangup-event b", "--caller", "speak " + Caller,
      "--caller", "hangup rx 1 after {2}"},
     "9196278340", "", End::HangUp, 2.0},
    {"CxHangUpDialTone", "cx930xx",
     {"--cid", "0412345677,JO", "--caller", "speak " + Caller, "--caller", "hangup rx 1 after {2}"}, "0412345677",
     "JO", End::HangUp, 2.0},
    {"UsrHeldKey", "usr5637",
     {"--cid", "5551234567,JO", "--caller", "speak " + Caller, "--caller", "press # held rx 1 after {1.5}"},
     "5551234567", "JO", End::Key, 1.5},
    {"CxGivesUpAtRingOne", "cx930xx", {"--ring", "1", "--cid", "0412345677,JO"}, "0412345677", "JO", End::GaveUp, 0,
     false},
    {"UsrSilenceTrimmed", "usr5637", {"--cid", "5551234567,JO", "--caller", "speak " + Caller}, "5551234567", "JO",
     End::Silence, CallerSeconds},
    {"CxQuietHangUp", "cx930xx",
     {"--cid", "0412345677,JO", "--caller", "hangup-event none", "--caller", "speak " + Caller, "--caller",
      "hangup rx 1 after {2}"},
     "0412345677", "JO", End::Silence, 2.0},
    {"ZoomSilence", "zoom3095", {"--cid", "0412345677,JO", "--caller", "speak " + Caller}, "0412345677", "JO",
     End::Silence, CallerSeconds},
    {"ZoomHangUp", "zoom3095",
     {"--cid", "0412345677,JO", "--caller", "speak " + Caller, "--caller", "hangup rx 1 after {2}"}, "0412345677",
     "JO", End::HangUp, 2.0},
    {"UsrPickedUp", "usr5637", {"--cid", "5551234567,JO", "--caller", "press H tx 1 after {0.2}"}, "5551234567",
     "JO", End::PickedUp, 0},
};

struct Program {
  const char* Name;  // "answerd" or "answer"
  bool Fast;
};

void PrintTo(const Program& p, std::ostream* os) { *os << p.Name << (p.Fast ? " --fast" : " real rate"); }

const char* PathOf(const char* env, const char* built) {
  const char* p = std::getenv(env);
  return p != nullptr && *p != '\0' ? p : built;
}

// {S} as the bytes of S seconds of 8-bit PCM at 8000 Hz.
std::string InBytes(const std::string& line) {
  const size_t at = line.find('{');
  if (at == std::string::npos) return line;
  const size_t end = line.find('}', at);
  const long bytes = std::lround(std::atof(line.substr(at + 1, end - at - 1).c_str()) * 8000);
  return line.substr(0, at) + std::to_string(bytes) + "b" + line.substr(end + 1);
}

// What each program says for each end.
const char* AnswerdEnd(End e) {
  switch (e) {
    case End::HangUp: return "ended by the caller's hang-up";
    case End::Silence: return "ended by silence";
    case End::Key: return "ended by a key";
    case End::PickedUp: return "picked up";
    default: return "missed (gave up after";
  }
}

const char* ExampleEnd(End e) {
  switch (e) {
    case End::HangUp: return "the caller hung up";
    case End::Silence: return "the caller went quiet";
    case End::Key: return "the caller pressed #";
    default: return "picked up";
  }
}

class FieldCall : public testing::TestWithParam<std::tuple<Program, FieldCase>> {};

void RunRow(const Program& prog, const FieldCase& c) {
  Bench b;
  b.Write("greeting.dat", CutVoiceFile(std::string(SAMPLES_DIR) + "/greet1.dat", 0.5));
  std::vector<std::string> sim = {"--profile", c.Profile};
  if (c.Ends != End::GaveUp) sim.insert(sim.end(), {"--ring", "4"});
  if (prog.Fast) sim.push_back("--fast");
  for (const std::string& a : c.Sim) sim.push_back(InBytes(a));
  b.StartSim(sim);
  // Rings, the greeting, the caller's message and the quiet that ends it.
  const int boundMs = prog.Fast ? 25000 : 45000;
  const auto start = std::chrono::steady_clock::now();
  Result r;
  if (std::string(prog.Name) == "answerd") {
    const std::string conf = b.Config(b.Path("greeting.dat"), {"rings = 2", "silence = 2", "max_message = 20"});
    r = RunProgram({PathOf("FIELD_ANSWERD", ANSWERD_PATH), "--config", conf, "run", "--calls", "1"}, boundMs + 20000,
                   {"FOSSIL_UNPACED=1"});
  } else {
    r = RunProgram({PathOf("FIELD_ANSWER", ANSWER_PATH), "--modem", "auto", "--rings", "2", b.Path("greeting.dat"),
                    b.Path("message.wav")},
                   boundMs + 20000, {"FOSSIL_PORT0=" + b.Device(), "FOSSIL_UNPACED=1"});
  }
  const long ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  const int simStatus = b.WaitSim();
  const std::string t = b.Transcript();
  const std::string summary = ReadFile(b.Path("sim.out"));
  const std::string said = r.Out + r.Err;
  EXPECT_LT(ms, boundMs) << said;
  EXPECT_EQ(simStatus, 0);
  EXPECT_NE(summary.find("the line is on hook"), std::string::npos)
      << summary << said << t.substr(t.size() > 1500 ? t.size() - 1500 : 0);
  if (std::string(prog.Name) == "answerd") {
    EXPECT_EQ(r.Status, 0) << said;
    EXPECT_NE(r.Err.find(AnswerdEnd(c.Ends)), std::string::npos) << said;
    const std::vector<Row> rows = b.Rows();
    ASSERT_EQ(rows.size(), 1u) << said;
    EXPECT_EQ(rows[0].Number, c.Number) << said;
    EXPECT_EQ(rows[0].Name, c.Name_) << said;
    if (c.Seconds > 0) {
      ASSERT_EQ(b.Messages().size(), 1u) << said;
      EXPECT_NEAR(SoxSeconds(b.Spool() + "/" + rows[0].Message), c.Seconds, Kept + 0.15) << said;
    }
  } else {
    EXPECT_EQ(r.Status, 0) << said;
    std::string shown = "answer: call from ";
    shown += c.Number;
    if (*c.Name_ != '\0') shown.append(" ").append(c.Name_);
    EXPECT_NE(r.Out.find(shown), std::string::npos) << said;
    EXPECT_NE(r.Out.find(ExampleEnd(c.Ends)), std::string::npos) << said;
    if (c.Seconds > 0) {
      std::smatch m;
      ASSERT_TRUE(std::regex_search(r.Out, m, std::regex("recorded [0-9]+ bytes \\(([0-9.]+) s\\)"))) << said;
      EXPECT_NEAR(std::atof(m[1].str().c_str()), c.Seconds, Kept + 0.15) << said;
    }
  }
}

TEST_P(FieldCall, AsTheUserSawIt) {
  const auto& [prog, c] = GetParam();
  if (!c.Example && std::string(prog.Name) == "answer")
    GTEST_SKIP() << "the example waits on for the next call after one that gave up";
  RunRow(prog, c);
}

std::string RowName(const testing::TestParamInfo<std::tuple<Program, FieldCase>>& i) {
  const auto& [p, c] = i.param;
  return std::string(c.Name) + "_" + p.Name + (p.Fast ? "Fast" : "RealRate");
}

INSTANTIATE_TEST_SUITE_P(Field, FieldCall,
                         testing::Combine(testing::Values(Program{"answerd", true}, Program{"answerd", false},
                                                          Program{"answer", true}, Program{"answer", false}),
                                          testing::ValuesIn(Cases)),
                         RowName);

}  // namespace
