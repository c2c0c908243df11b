// answerd's command line and the owner's commands on a spool, as whole runs
// of the program.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "answerd/store.h"
#include "harness.h"

namespace {

struct BadRun {
  const char* Name;
  std::vector<std::string> Args;  // CONF stands for a settings file with conf below
  const char* Conf;
  const char* Expect;  // the one line on standard error; CONF as above
};
void PrintTo(const BadRun& c, std::ostream* os) { *os << c.Name; }

class BadUse : public testing::TestWithParam<BadRun> {};

std::string Replace(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
  return s;
}

// Status 2 and one line that says what is wrong (and where).
TEST_P(BadUse, OneLineAndStatus2) {
  const BadRun& c = GetParam();
  Bench b;
  b.Write("a.conf", c.Conf);
  std::vector<std::string> argv = {ANSWERD_PATH};
  for (const std::string& a : c.Args) argv.push_back(Replace(a, "CONF", b.Path("a.conf")));
  const Result r = RunProgram(argv);
  EXPECT_EQ(r.Status, 2);
  EXPECT_EQ(r.Err, Replace(c.Expect, "CONF", b.Path("a.conf")) + "\n");
  EXPECT_EQ(r.Out, "");
}

INSTANTIATE_TEST_SUITE_P(
    Answerd, BadUse,
    testing::Values(
        BadRun{"BadKeyInFile", {"--config", "CONF", "list"}, "spool = /tmp/x\nrings = 0\n",
               "answerd: CONF:2: rings: '0' is not a whole number from 1 to 20"},
        BadRun{"MissingConfig", {"--config", "/nonexistent/answerd.conf", "list"}, "",
               "answerd: /nonexistent/answerd.conf: cannot read: No such file or directory"},
        BadRun{"BadOptionValue", {"--config", "CONF", "--max-message", "2m", "run"}, "",
               "answerd: option --max_message: '2m' is not a whole number from 1 to 3600"},
        BadRun{"UnreadableGreeting", {"--config", "CONF", "run"}, "greeting = /nonexistent.dat\n",
               "answerd: CONF:1: greeting: cannot read /nonexistent.dat: No such file or directory"},
        BadRun{"UnknownOption", {"--config", "CONF", "--rigns", "3", "run"}, "",
               "answerd: unknown option --rigns (answerd --help)"},
        BadRun{"NoCommand", {"--config", "CONF"}, "", "answerd: no command given (answerd --help)"},
        BadRun{"UnknownCommand", {"--config", "CONF", "serve"}, "", "answerd: unknown command 'serve' (answerd --help)"},
        BadRun{"BadCalls", {"--config", "CONF", "run", "--calls", "0"}, "",
               "answerd: --calls: '0' is not a whole number from 1 to 999999999 (answerd --help)"},
        BadRun{"BadId", {"--config", "CONF", "play", "x1"}, "", "answerd: 'x1' is not a call ID (answerd --help)"},
        BadRun{"BadNumber", {"--config", "CONF", "block", "555-CALL"}, "",
               "answerd: '555-CALL' is not a number, a prefix (digits and *), private or unknown (answerd --help)"},
        BadRun{"OptionForAnotherCommand", {"--config", "CONF", "list", "--out", "x"}, "",
               "answerd: --out is for play (answerd --help)"}),
    [](const testing::TestParamInfo<BadRun>& i) { return i.param.Name; });

void NoLog(const std::string&) {}

// A spool with three calls: a message, a blocked caller, a missed one.
class Owner : public testing::Test {
 protected:
  void SetUp() override {
    Spool s(NoLog);
    std::string error;
    ASSERT_TRUE(s.Open(b_.Spool(), &error)) << error;
    CallRow r;
    r.Started = "2026-12-25T09:15:00+01:00";
    r.Number = "5551234";
    r.Name = "JOHN \"JJ\" DOE";
    r.Action = "message";
    const std::vector<uint8_t> samples(16000, 0x90);
    s.BeginMessage(8000);
    s.AddSamples(samples.data(), samples.size());
    s.EndCall(r, true, "");
    r.Started = "2026-12-25T10:00:00+01:00";
    r.Number = "19005550000";
    r.Name = "";
    r.Action = "blocked";
    s.EndCall(r, false, "");
    r.Number = "";
    r.Action = "missed";
    s.EndCall(r, false, "");
    s.Close();
  }
  Result Run(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {ANSWERD_PATH, "--spool", b_.Spool()};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv);
  }
  Bench b_;
};

TEST_F(Owner, ListsAsATableAndAsJson) {
  Result r = Run({"list"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_NE(r.Out.find("    1  2026-12-25T09:15:00+01:00  5551234           JOHN \"JJ\" DOE     message         2  "
                       "messages/2026-12-25T09-15-00.wav\n"),
            std::string::npos)
      << r.Out;
  EXPECT_NE(r.Out.find("    3  2026-12-25T10:00:00+01:00                                      missed          0  -\n"),
            std::string::npos)
      << r.Out;
  r = Run({"list", "--json"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Out.substr(0, 2), "[\n");
  EXPECT_NE(r.Out.find("{\"id\": 1, \"started\": \"2026-12-25T09:15:00+01:00\", \"number\": \"5551234\", \"name\": "
                       "\"JOHN \\\"JJ\\\" DOE\", \"action\": \"message\", \"seconds\": 2, \"message\": "
                       "\"messages/2026-12-25T09-15-00.wav\"}"),
            std::string::npos)
      << r.Out;
  EXPECT_NE(r.Out.find("\"action\": \"blocked\", \"seconds\": 0, \"message\": null}"), std::string::npos);
  // Python's parser agrees it is JSON.
  b_.Write("list.json", r.Out);
  EXPECT_EQ(RunProgram({"/usr/bin/python3", "-c", "import json,sys; print(len(json.load(open(sys.argv[1]))))",
                        b_.Path("list.json")})
                .Out,
            "3\n");
}

TEST_F(Owner, PlayWritesTheWavToAFileOrAPipe) {
  Result r = Run({"play", "1", "--out", b_.Path("out.wav")});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_NEAR(SoxSeconds(b_.Path("out.wav")), 2.0, 1e-3);
  r = Run({"play", "1"});
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Out, ReadFile(b_.Path("out.wav")));
  r = Run({"play", "2"});
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Err, "answerd: there is no message with call 2\n");
  r = Run({"play", "9"});
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Err, "answerd: there is no call 9\n");
}

TEST_F(Owner, DeleteTakesTheRowAndTheFile) {
  Result r = Run({"delete", "1"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Out, "deleted call 1 and its message\n");
  EXPECT_TRUE(b_.Messages().empty());
  ASSERT_EQ(b_.Rows().size(), 2u);
  EXPECT_EQ(b_.Rows()[0].Id, 2);
  r = Run({"delete", "1"});
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Err, "answerd: there is no call 1\n");
}

TEST_F(Owner, BlockAndAllowAppendToTheLists) {
  Result r = Run({"block", "1900*"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Out, "1900* added to the blocked list (" + b_.Spool() + "/blocked)\n");
  r = Run({"block", "1900*"});
  EXPECT_EQ(r.Out, "1900* is already on the blocked list (" + b_.Spool() + "/blocked)\n");
  ASSERT_EQ(Run({"allow", "5551234"}).Status, 0);
  ASSERT_EQ(Run({"allow", "private"}).Status, 0);
  EXPECT_EQ(ReadFile(b_.Spool() + "/blocked"), "1900*\n");
  EXPECT_EQ(ReadFile(b_.Spool() + "/allowed"), "5551234\nprivate\n");
  // Numbers as people write them, kept as digits; one number in two forms
  // is one entry.
  r = Run({"block", "+1 (555) 123-4567"});
  EXPECT_EQ(r.Out, "15551234567 added to the blocked list (" + b_.Spool() + "/blocked)\n");
  r = Run({"block", "555-123-4567"});
  EXPECT_EQ(r.Out, "5551234567 is already on the blocked list (" + b_.Spool() + "/blocked)\n");
  r = Run({"unblock", "1-555-123-4567"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Out, "15551234567 taken off the blocked list (" + b_.Spool() + "/blocked)\n");
  r = Run({"disallow", "555-1234"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  r = Run({"disallow", "555-1234"});
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Err, "answerd: 5551234 is not on the allowed list (" + b_.Spool() + "/allowed)\n");
  EXPECT_EQ(ReadFile(b_.Spool() + "/blocked"), "1900*\n");
  EXPECT_EQ(ReadFile(b_.Spool() + "/allowed"), "private\n");
}

}  // namespace

namespace {

// The unit as installed (the program where the build put it, the man page on
// MANPATH) passes systemd's own check.
TEST(AnswerdUnit, PassesSystemdAnalyzeVerify) {
  if (access("/usr/bin/systemd-analyze", X_OK) != 0) GTEST_SKIP() << "no systemd-analyze";
  Bench b;
  std::string unit = ReadFile(ANSWERD_UNIT);
  ASSERT_NE(unit.find("ExecStart=/usr/bin/answerd "), std::string::npos);
  unit = Replace(unit, "/usr/bin/answerd", ANSWERD_PATH);
  b.Write("answerd@ttyACM0.service", unit);
  RunProgram({"/bin/mkdir", "-p", b.Path("man/man1")});
  b.Write("man/man1/answerd.1", ReadFile(ANSWERD_MAN));
  const Result r = RunProgram({"/usr/bin/systemd-analyze", "verify", b.Path("answerd@ttyACM0.service")}, 60000,
                              {"MANPATH=" + b.Path("man") + ":"});
  EXPECT_EQ(r.Status, 0) << r.Out << r.Err;
  EXPECT_EQ(r.Err, "");
  EXPECT_NE(unit.find("SupplementaryGroups=dialout"), std::string::npos);
  EXPECT_NE(unit.find("StateDirectory=answerd/%I"), std::string::npos);
}

}  // namespace
