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

}  // namespace
