// answerd under a service manager: readiness, reloads, the watchdog and the
// stop said through sd_notify's socket, journal priorities on standard error
// when it is the journal, and an idle wait that wakes for a reload at once.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

namespace {

// The manager's end of NOTIFY_SOCKET: a datagram socket in the test's folder.
class NotifySocket {
 public:
  explicit NotifySocket(const std::string& path) : path_(path) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    path.copy(a.sun_path, sizeof a.sun_path - 1);
    bound_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    timeval tv{0, 100000};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~NotifySocket() {
    if (fd_ >= 0) close(fd_);
  }
  bool Bound() const { return bound_; }
  // Everything said until `until` came (or maxMs passed), one message a line.
  std::string ReadUntil(const std::string& until, int maxMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMs);
    while (std::chrono::steady_clock::now() < end && said_.find(until) == std::string::npos) {
      char buf[4096];
      const ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n > 0) said_ += std::string(buf, static_cast<size_t>(n)) + "\n";
    }
    return said_;
  }

 private:
  std::string path_;
  int fd_ = -1;
  bool bound_ = false;
  std::string said_;
};

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(AnswerdManager, ReadyWatchdogReloadAndStopThroughTheSocketJournalPriorities) {
  Bench b;
  NotifySocket sock(b.Path("notify"));
  ASSERT_TRUE(sock.Bound());
  const std::string conf = b.Config("", {"rings = 2"});
  b.Write("idle", "call after 600s from 5550000\n");
  b.StartSim({"--fast", "--script", b.Path("idle")});
  // Standard error is the journal when JOURNAL_STREAM names its file.
  b.Write("answerd.err", "");
  struct stat st{};
  ASSERT_EQ(stat(b.Path("answerd.err").c_str(), &st), 0);
  const std::string journal =
      "JOURNAL_STREAM=" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  const pid_t pid = b.StartAnswerd({"--config", conf, "run"},
                                   {"NOTIFY_SOCKET=" + b.Path("notify"), "WATCHDOG_USEC=400000", journal});
  std::string said = sock.ReadUntil("STATUS=answering on", 10000);
  EXPECT_NE(said.find("READY=1"), std::string::npos) << said;
  // Pinged every 200 ms while idle: the loop is alive.
  said = sock.ReadUntil("no such message", 1500);
  EXPECT_GE(Count(said, "WATCHDOG=1"), 4u) << said;
  kill(pid, SIGHUP);
  said = sock.ReadUntil("RELOADING=1\n", 2000);
  EXPECT_NE(said.find("RELOADING=1"), std::string::npos) << said;
  kill(pid, SIGTERM);
  said = sock.ReadUntil("STOPPING=1", 5000);
  const Result r = b.WaitAnswerd(pid, 10000);
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_NE(said.find("STOPPING=1"), std::string::npos) << said;
  EXPECT_NE(r.Err.find("<6>modem kovra on " + b.Device() + " ready"), std::string::npos) << r.Err;
  EXPECT_NE(r.Err.find("<6>settings reloaded\n"), std::string::npos) << r.Err;
}

// Without a watchdog the idle wait has no time limit, and a reload request
// still ends it at once; the lines carry no priority outside the journal.
TEST(AnswerdManager, IdleWaitAnswersAReloadAtOnce) {
  Bench b;
  const std::string conf = b.Config("", {"rings = 2"});
  b.Write("idle", "call after 600s from 5550000\n");
  b.StartSim({"--fast", "--script", b.Path("idle")});
  const pid_t pid = b.StartAnswerd({"--config", conf, "run"});
  ASSERT_TRUE(WaitForText(b.Path("answerd.err"), "ready", 10000)) << ReadFile(b.Path("answerd.err"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto t0 = std::chrono::steady_clock::now();
  kill(pid, SIGHUP);
  ASSERT_TRUE(WaitForText(b.Path("answerd.err"), "settings reloaded", 5000)) << ReadFile(b.Path("answerd.err"));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));
  kill(pid, SIGTERM);
  const Result r = b.WaitAnswerd(pid, 10000);
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Err.find("<6>"), std::string::npos) << r.Err;
}

}  // namespace
