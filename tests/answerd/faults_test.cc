// answerd and modemsim as whole programs under a fault of the call log:
// another program holds it locked while calls come in and the service is
// stopped.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <chrono>
#include <string>
#include <vector>

#include "harness.h"

namespace {

size_t Count(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

// Two messages while the log is locked, then SIGTERM: both stay in the
// folder, the stop is prompt, and the next start enters them in the log.
TEST(AnswerdSpool, LockedLogAndAStopLoseNoMessage) {
  Bench b;
  b.Write("greeting.dat", CutVoiceFile(std::string(SAMPLES_DIR) + "/greet1.dat", 0.3));
  const std::string conf = b.Config(b.Path("greeting.dat"), {"rings = 2", "silence = 0"});
  b.Write("voice.dat", CutVoiceFile(std::string(SAMPLES_DIR) + "/caller.dat", 1.0));
  b.Write("script", "call after 1s from 5551234 JOHN\nspeak " + b.Path("voice.dat") +
                        "\ncall after 1s from 5550000 JANE\nspeak " + b.Path("voice.dat") + "\n");
  b.StartSim({"--fast", "--script", b.Path("script")});
  pid_t pid = b.StartAnswerd({"--config", conf, "run"});
  const std::string log = b.Path("answerd.err");
  ASSERT_TRUE(WaitForText(log, " ready, answering", 20000)) << ReadFile(log);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((b.Spool() + "/calls.db").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_TRUE(WaitForText(log, "call from 5550000 (JANE): message", 60000)) << ReadFile(log);
  const auto stop = std::chrono::steady_clock::now();
  kill(pid, SIGTERM);
  Result r = b.WaitAnswerd(pid, 30000);
  const auto took = std::chrono::steady_clock::now() - stop;
  b.WaitSim();
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_LT(took, std::chrono::seconds(10)) << r.Err;
  EXPECT_EQ(b.Messages().size(), 2u) << r.Err;
  EXPECT_NE(r.Err.find("2 messages among them are kept and entered at the next start"), std::string::npos) << r.Err;
  sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  EXPECT_TRUE(b.Rows().empty());
  // The next start (no modem yet) enters both before it waits for one.
  RunProgram({"/bin/rm", "-f", b.Device()});
  pid = b.StartAnswerd({"--config", conf, "run"});
  EXPECT_TRUE(WaitForText(log, "waiting for ", 20000)) << ReadFile(log);
  kill(pid, SIGTERM);
  r = b.WaitAnswerd(pid, 20000);
  EXPECT_EQ(Count(r.Err, "recovered messages/"), 2u) << r.Err;
  const std::vector<Row> rows = b.Rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].Number, "5551234");
  EXPECT_EQ(rows[1].Name, "JANE");
  EXPECT_EQ(rows[1].Action, "message");
}

}  // namespace
