// The spool under faults: answerd killed with SIGKILL at random moments and
// the call log locked by another program at random moments, over 2000 calls.
// Each run of the service is a child process on the fake line (thousands of
// calls through modemsim --fast take some twenty minutes); what the soak holds is
// the spool's promise, which the line does not touch.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "answerd/service.h"
#include "answerd/store.h"
#include "fake_line.h"
#include "harness.h"

namespace {

using Clock = std::chrono::steady_clock;

// Serves calls numbered from `first` on, its log in logPath, until killed.
pid_t StartService(const Bench& b, int first, const std::string& logPath, std::mt19937* rng) {
  std::vector<FakeCall> calls;
  for (int i = 0; i < 400; ++i) {
    FakeCall c;
    c.Number = std::to_string(first + i);
    c.Samples = 400 + static_cast<uint32_t>((*rng)() % 4000);
    c.Rings = (*rng)() % 10 == 0 ? 1 : 8;  // now and then a caller who gives up
    calls.push_back(c);
  }
  const pid_t pid = fork();
  if (pid != 0) return pid;
  const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(log, 2);
  SettingsSource src;
  Settings s;
  s.Device = b.Dir();
  s.Spool = b.Spool();
  s.Rings = 2;
  _exit(RunService(src, s, static_cast<long>(calls.size()), std::make_unique<FakeLine>(calls)));
}

// The numbers of the calls whose message the service said it stored.
void StoredIn(const std::string& log, std::set<std::string>* numbers, size_t* calls, size_t* recovered) {
  std::istringstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("recovered ", 0) == 0) ++*recovered;
    if (line.rfind("call from ", 0) != 0) continue;
    ++*calls;
    const size_t end = line.find(':');
    if (line.find(": message ") != std::string::npos && line.find("message lost") == std::string::npos)
      numbers->insert(line.substr(10, end - 10));
  }
}

TEST(AnswerdSoak, TwoThousandCallsWithKillsAndALockedLog) {
  Bench b;
  std::mt19937 rng(20261225);
  std::set<std::string> stored;
  size_t calls = 0, recovered = 0;
  int runs = 0, kills = 0, locks = 0;
  const auto end = Clock::now() + std::chrono::seconds(150);
  while (calls < 2000 && Clock::now() < end) {
    const std::string log = b.Path("run" + std::to_string(runs) + ".log");
    const pid_t pid = StartService(b, 1000000 * (runs + 1), log, &rng);
    ++runs;
    std::this_thread::sleep_for(std::chrono::milliseconds(5 + rng() % 60));
    if (rng() % 3 == 0) {
      // Another program holds the log for a while, as a backup or a careless
      // sqlite3 session would.
      sqlite3* db = nullptr;
      if (sqlite3_open((b.Spool() + "/calls.db").c_str(), &db) == SQLITE_OK &&
          sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK) {
        ++locks;
        std::this_thread::sleep_for(std::chrono::milliseconds(10 + rng() % 300));
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
      }
      sqlite3_close(db);
      std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 50));
    }
    kill(pid, SIGKILL);
    int st = 0;
    waitpid(pid, &st, 0);
    kills += WIFSIGNALED(st) ? 1 : 0;
    StoredIn(ReadFile(log), &stored, &calls, &recovered);
  }
  std::printf("%zu calls in %d runs, %d killed, the log locked %d times, %zu messages stored, %zu recovered\n", calls,
              runs, kills, locks, stored.size(), recovered);
  ASSERT_GE(calls, 2000u) << "the soak ran out of time";
  EXPECT_GT(kills, runs / 2);
  // A last start enters what the kills left out of the log.
  {
    Spool s([](const std::string&) {});
    std::string error;
    ASSERT_TRUE(s.Open(b.Spool(), &error)) << error;
    s.Close();
  }
  EXPECT_EQ(RunProgram({"/usr/bin/sqlite3", b.Spool() + "/calls.db", "PRAGMA integrity_check"}).Out, "ok\n");
  std::vector<std::string> named;
  std::set<std::string> withMessage;
  for (const Row& r : b.Rows()) {
    if (r.Message.empty()) continue;
    named.push_back(r.Message.substr(sizeof "messages/" - 1));
    withMessage.insert(r.Number);
  }
  std::sort(named.begin(), named.end());
  EXPECT_EQ(named, b.Messages());  // every message in the folder has its row, and no row names a missing one
  EXPECT_EQ(std::adjacent_find(named.begin(), named.end()), named.end());
  size_t missing = 0;
  for (const std::string& n : stored) missing += withMessage.count(n) == 0 ? 1 : 0;
  EXPECT_EQ(missing, 0u) << "of " << stored.size() << " stored messages";
}

}  // namespace
