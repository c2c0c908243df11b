// `make demo` at a terminal: the run sits on a pseudo-terminal as its
// controlling terminal, the test types Ctrl-C into it two seconds in and ESC
// at the keyboard part. Ctrl-C must reach voicedemo alone (not make, not the
// script, not modemsim), and the run must end with status 0 and its files
// converted.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/child_wait.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

class MakeDemo : public ::testing::Test {
 protected:
  fs::path Dir;
  int Master = -1;
  pid_t Make = -1;
  std::string Screen;
  Clock::time_point Deadline = Clock::now() + 90s;

  void SetUp() override {
    char tmpl[] = "/tmp/make-demo-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    Dir = tmpl;
  }
  void TearDown() override {
    if (Make > 0) {
      kill(-Make, SIGKILL);
      waitpid(Make, nullptr, 0);
    }
    if (Master >= 0) close(Master);
    if (HasFailure()) {
      std::cerr << "terminal so far:\n" << Screen << "\n(kept " << Dir << ")\n";
    } else {
      fs::remove_all(Dir);
    }
  }

  // make demo in a new session whose controlling terminal is the pty.
  void Start() {
    Make = forkpty(&Master, nullptr, nullptr, nullptr);
    ASSERT_GE(Make, 0);
    if (Make == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (chdir(SOURCE_DIR) != 0) _exit(126);
      setenv("DEMO_DIR", (Dir / "run").c_str(), 1);
      unsetenv("MAKEFLAGS");
      unsetenv("MAKELEVEL");
      execlp("make", "make", "--no-print-directory", "demo", "BUILD=" BUILD_DIR, static_cast<char*>(nullptr));
      _exit(127);
    }
  }

  // Reads the terminal until it shows text (true), or until the end or the
  // time limit (false).
  bool ReadUntil(const std::string& text) {
    while (Screen.find(text) == std::string::npos) {
      if (!ReadSome(50)) return false;
    }
    return true;
  }
  // Reads for a while; false at the end of the output or past the limit.
  bool ReadSome(int ms) {
    if (Clock::now() > Deadline) return false;
    pollfd p{Master, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return true;
    char buf[1024];
    const ssize_t n = read(Master, buf, sizeof buf);
    if (n <= 0) return false;
    Screen.append(buf, static_cast<size_t>(n));
    return true;
  }
  void Type(const std::string& keys) {
    ASSERT_EQ(write(Master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  int Finish() {
    while (ReadSome(50)) {
    }
    int status = 0;
    if (!WaitChildUntil(Make, Deadline, &status, 10ms)) return -1;
    Make = -1;
    return ExitOrSignal(status);
  }
};

// A signal key typed two seconds in (during the greeting or, once the
// caller's key has come, the recording).
struct KeyCase {
  std::string Name;
  std::string Key;
  bool Quits;  // Ctrl-\ ends voicedemo; Ctrl-C only stops what plays or records
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.Name; }

class MakeDemoKeys : public MakeDemo, public testing::WithParamInterface<KeyCase> {};

TEST_P(MakeDemoKeys, ReachVoicedemoAloneAndTheRunEndsWell) {
  const KeyCase& c = GetParam();
  Start();
  ASSERT_TRUE(ReadUntil("demo: the caller presses 1"));
  const auto start = Clock::now();
  while (Clock::now() < start + 2s) ASSERT_TRUE(ReadSome(20));
  Type(c.Key);
  if (!c.Quits) {
    ASSERT_TRUE(ReadUntil("to generate the DTMF code"));
    Type("5");
    ASSERT_TRUE(ReadUntil("DTMF 5 is generating"));
    Type("\x1b");
  }
  EXPECT_EQ(Finish(), 0);
  EXPECT_NE(Screen.find("demo: done."), std::string::npos);
  EXPECT_EQ(Screen.find("serial port"), std::string::npos) << "the line was lost";
  EXPECT_EQ(Screen.find("Entering directory"), std::string::npos);
  EXPECT_TRUE(fs::exists(Dir / "run" / "heard" / "tx001.voc"));
  EXPECT_TRUE(fs::exists(Dir / "run" / "heard" / "tx001.wav"));
  if (!c.Quits) {
    EXPECT_NE(Screen.find("Play voice file successfully !"), std::string::npos);
    EXPECT_TRUE(fs::exists(Dir / "run" / "test.voc"));
    EXPECT_TRUE(fs::exists(Dir / "run" / "test.wav"));
  }
}

INSTANTIATE_TEST_SUITE_P(Keys, MakeDemoKeys,
                         testing::Values(KeyCase{"CtrlC", "\x03", false}, KeyCase{"CtrlBackslash", "\x1c", true}),
                         [](const auto& info) { return info.param.Name; });

}  // namespace
