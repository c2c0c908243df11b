// answerd's call logic on a fake line: what reaches the call log, the
// messages folder and the log for calls as the line tells them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "answerd/service.h"
#include "fake_line.h"
#include "harness.h"

namespace {

struct Served {
  std::vector<Row> Rows;
  std::string Log;
};

// Serves the calls on a fresh spool, answering after two rings.
Served Serve(Bench& b, const std::vector<FakeCall>& calls, const std::vector<std::string>& blocked = {}) {
  std::string list;
  for (const std::string& n : blocked) list += n + "\n";
  b.Write("blocked", list);
  SettingsSource src;
  Settings s;
  s.Device = b.Dir();  // the fake needs no device, but the service waits for one
  s.Spool = b.Spool();
  s.Rings = 2;
  s.Blocked = b.Path("blocked");
  testing::internal::CaptureStderr();
  const int status = RunService(src, s, static_cast<long>(calls.size()), std::make_unique<FakeLine>(calls));
  Served out{b.Rows(), testing::internal::GetCapturedStderr()};
  EXPECT_EQ(status, 0) << out.Log;
  return out;
}

TEST(AnswerdService, MessageBlockedAndMissedCalls) {
  Bench b;
  const Served s = Serve(b,
                         {{"5551234", "JOHN", 0, 16000, StopWhy::HungUp},
                          {"19005550000", "SPAM", 0},
                          {"", "", 'P', 8000, StopWhy::Silence, 1}},
                         {"1900*"});
  ASSERT_EQ(s.Rows.size(), 3u) << s.Log;
  EXPECT_EQ(s.Rows[0].Action, "message");
  EXPECT_EQ(s.Rows[0].Seconds, 2);
  EXPECT_EQ(s.Rows[0].Name, "JOHN");
  EXPECT_EQ(s.Rows[1].Action, "blocked");
  EXPECT_EQ(s.Rows[2].Action, "missed");
  EXPECT_EQ(s.Rows[2].Number, "P");
  ASSERT_EQ(b.Messages().size(), 1u);
  EXPECT_EQ("messages/" + b.Messages()[0], s.Rows[0].Message);
  EXPECT_NEAR(SoxSeconds(b.Spool() + "/" + s.Rows[0].Message), 2.0, 1e-3);
  EXPECT_NE(s.Log.find("call from 5551234 (JOHN): message 2 s, ended by the caller's hang-up\n"), std::string::npos)
      << s.Log;
  EXPECT_NE(s.Log.find("call from 19005550000 (SPAM): blocked, hung up\n"), std::string::npos) << s.Log;
}

// Text from the line as a hostile caller sends it: whatever it holds, the
// call log, the service's log, `list` and `list --json` hold it as data.
struct Forged {
  const char* Name;
  std::string Number, CallerName;
  std::string ExpectNumber, ExpectName;
};
void PrintTo(const Forged& c, std::ostream* os) { *os << c.Name; }

class LineTextIsData : public testing::TestWithParam<Forged> {};

bool HasControl(const std::string& t) {
  for (unsigned char c : t)
    if ((c < 0x20 && c != '\n') || c == 0x7f) return true;
  return false;
}

TEST_P(LineTextIsData, EscapedOnTheWayIn) {
  const Forged& c = GetParam();
  Bench b;
  const Served s = Serve(b, {{c.Number, c.CallerName, 0, 8000, StopWhy::Silence}});
  ASSERT_EQ(s.Rows.size(), 1u) << s.Log;
  EXPECT_EQ(s.Rows[0].Number, c.ExpectNumber);
  EXPECT_EQ(s.Rows[0].Name, c.ExpectName);
  EXPECT_FALSE(HasControl(s.Log)) << s.Log;
  // One line for the call, and none that a caller wrote.
  size_t lines = 0;
  for (size_t at = 0; at < s.Log.size(); at = s.Log.find('\n', at) + 1) {
    lines += s.Log.compare(at, 9, "call from") == 0 ? 1 : 0;
    if (s.Log.find('\n', at) == std::string::npos) break;
  }
  EXPECT_EQ(lines, 1u) << s.Log;
  EXPECT_EQ(s.Log.find("\nanswerd:"), std::string::npos) << s.Log;
  const Result table = RunProgram({ANSWERD_PATH, "--spool", b.Spool(), "list"});
  ASSERT_EQ(table.Status, 0) << table.Err;
  EXPECT_FALSE(HasControl(table.Out)) << table.Out;
  const Result json = RunProgram({ANSWERD_PATH, "--spool", b.Spool(), "list", "--json"});
  ASSERT_EQ(json.Status, 0) << json.Err;
  b.Write("list.json", json.Out);
  // Strict UTF-8 and JSON, and the name as the call log holds it.
  const Result parsed = RunProgram({"/usr/bin/python3", "-c",
                                    "import json,sys; r=json.loads(open(sys.argv[1],'rb').read().decode('utf-8'));"
                                    "sys.stdout.buffer.write(r[0]['name'].encode('utf-8'))",
                                    b.Path("list.json")});
  EXPECT_EQ(parsed.Status, 0) << parsed.Err;
  EXPECT_EQ(parsed.Out, c.ExpectName);
}

INSTANTIATE_TEST_SUITE_P(
    Answerd, LineTextIsData,
    testing::Values(
        Forged{"TerminalEscapes", "5551234", "\x1b]0;owned\x07\x1b[31mRED", "5551234",
               "\\x1b]0;owned\\x07\\x1b[31mRED"},
        Forged{"NewlineForgesALogLine", "5551234", "X\nanswerd: call from 911 (POLICE): allowed", "5551234",
               "X\\x0aanswerd: call from 911 (POLICE): allowed"},
        Forged{"NotUtf8", "5551234", "\xff\xfeJOS\xc3\x89 \xe2\x82", "5551234", "\\xff\\xfeJOS\xc3\x89 \\xe2\\x82"},
        Forged{"C1Control", "5551234", "A\xc2\x9b""31mB", "5551234", "A\\xc2\\x9b""31mB"},
        Forged{"TextInTheNumber", "911 (POLICE)\r", "JOHN", "", "JOHN"},
        Forged{"NumberSigns", "+1*555#", "", "+1*555#", ""}),
    [](const testing::TestParamInfo<Forged>& i) { return i.param.Name; });

}  // namespace
