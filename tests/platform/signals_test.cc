// The break hook with a real SIGINT, the terminating signals, and the exit
// that a vanished serial device causes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <string>

#include "modem/port.h"
#include "platform/delay.h"
#include "platform/shutdown.h"
#include "pty_support.h"

namespace {

constexpr int16_t kPort = 6;

std::atomic<int> TestHandlerCalls{0};
void TestHandler(int) { ++TestHandlerCalls; }
void OtherHandler(int) {}

void SetSigint(void (*fn)(int)) {
  struct sigaction sa{};
  sa.sa_handler = fn;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
}

void (*CurrentSigint())(int) {
  struct sigaction sa{};
  sigaction(SIGINT, nullptr, &sa);
  return sa.sa_handler;
}

class BreakHook : public testing::Test {
 protected:
  void SetUp() override {
    SetSigint(TestHandler);
    TestHandlerCalls = 0;
  }
  void TearDown() override {
    PortBreakRemove();
    ModemState.BreakFlag = 0;
    SetSigint(SIG_DFL);
  }
};

TEST_F(BreakHook, TwoBreaksBeforeAPollGiveOneThenZero) {
  PortBreakInstall();
  raise(SIGINT);
  raise(SIGINT);
  EXPECT_EQ(PortBreakPoll(), 1);
  EXPECT_EQ(PortBreakPoll(), 0);
  EXPECT_EQ(TestHandlerCalls, 0);  // the previous action is not chained
}

TEST_F(BreakHook, RemovePutsThePreviousActionBack) {
  PortBreakInstall();
  EXPECT_NE(CurrentSigint(), TestHandler);
  PortBreakRemove();
  EXPECT_EQ(CurrentSigint(), TestHandler);
  EXPECT_EQ(ModemState.BreakHooked, 0);
  raise(SIGINT);
  EXPECT_EQ(TestHandlerCalls, 1);
  EXPECT_EQ(PortBreakPoll(), 0);
}

TEST_F(BreakHook, SecondInstallKeepsSavedActionAndFlag) {
  PortBreakInstall();
  raise(SIGINT);
  PortBreakInstall();
  EXPECT_EQ(ModemState.BreakFlag, 1);
  PortBreakRemove();
  EXPECT_EQ(CurrentSigint(), TestHandler);  // not our own handler
  EXPECT_EQ(PortBreakPoll(), 1);            // remove leaves the flag
}

TEST_F(BreakHook, RemoveWithoutHookDoesNothing) {
  SetSigint(OtherHandler);
  PortBreakRemove();
  EXPECT_EQ(CurrentSigint(), OtherHandler);
}

TEST_F(BreakHook, ClearDropsAPendingBreak) {
  PortBreakInstall();
  raise(SIGINT);
  PortBreakClear();
  EXPECT_EQ(PortBreakPoll(), 0);
}

// A break while the driver waits for a byte neither ends the program nor the
// wait; the program learns of it from the flag.
TEST_F(BreakHook, BreakDuringAWaitLetsTheWaitGoOn) {
  PtyPair pty(kPort);
  PortDriver = FossilInt14;
  ASSERT_EQ(PortOpen(kPort, 19200, 'N', 8, 1), kPort);
  std::thread peer([&] {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    SleepMs(30);
    kill(getpid(), SIGINT);
    SleepMs(30);
    pty.Send("k");
  });
  EXPECT_EQ(PortGetc(kPort), 'k');
  peer.join();
  EXPECT_EQ(PortBreakPoll(), 1);
  PortClose(kPort);
}

// Terminating signals, in a child process that has the port open; the parent
// holds the pseudo-terminal and sees its settings afterwards.
struct EndCase {
  std::string Name;
  int Signal;
  bool RaiseFirst;              // the child raises it itself before Op
  std::function<void()> Op;     // what the child is doing
  int Status;
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.Name; }

class EndingSignals : public testing::TestWithParam<EndCase> {};

TEST_P(EndingSignals, CloseThePortAndExitWith128PlusSignal) {
  const EndCase& c = GetParam();
  PtyPair pty(kPort);
  termios before = pty.Settings();
  before.c_lflag |= ICANON | ECHO;
  tcsetattr(pty.Slave, TCSANOW, &before);
  before = pty.Settings();
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    PortDriver = FossilInt14;
    if (PortOpen(kPort, 19200, 'N', 8, 1) != kPort) _exit(90);
    if (c.RaiseFirst) raise(c.Signal);
    c.Op();
    _exit(91);
  }
  ASSERT_GT(child, 0);
  if (!c.RaiseFirst) {
    // Once the child has the port in raw mode it is about to wait.
    for (int i = 0; i < 2000 && (pty.Settings().c_lflag & ICANON); ++i) SleepMs(1);
    SleepMs(100);
    kill(child, c.Signal);
  }
  int status = 0;
  pid_t done = 0;
  for (int i = 0; i < 5000 && done == 0; ++i) {
    done = waitpid(child, &status, WNOHANG);
    if (done == 0) SleepMs(1);
  }
  if (done == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    FAIL() << "the child did not end";
  }
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), c.Status);
  const termios after = pty.Settings();
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
}

void ReceiveForever() {
  for (;;) PortGetc(kPort);
}

INSTANTIATE_TEST_SUITE_P(
    Signals, EndingSignals,
    testing::Values(EndCase{"TermDuringReceive", SIGTERM, false, ReceiveForever, 143},
                    EndCase{"HupDuringReceive", SIGHUP, false, ReceiveForever, 129},
                    // The parent reads nothing: the device fills up and PortPutc waits.
                    EndCase{"QuitDuringBlockedTransmit", SIGQUIT, false,
                            [] {
                              for (;;) PortPutc(kPort, 'x');
                            },
                            131},
                    EndCase{"TermDuringDelay", SIGTERM, false, [] { DelayMs(60000); }, 143},
                    // A closed standard output: the next write raises SIGPIPE.
                    EndCase{"PipeDuringDelay", SIGPIPE, false, [] { DelayMs(60000); }, 141},
                    EndCase{"TermBeforePeek", SIGTERM, true, [] { PortPeek(kPort); }, 143},
                    EndCase{"TermBeforeReceive", SIGTERM, true, ReceiveForever, 143},
                    // SIGINT is hooked: it only raises the flag, and the child
                    // lives on to end by the SIGTERM it raises on seeing it.
                    EndCase{"IntIsOnlyABreak", SIGINT, false,
                            [] {
                              while (PortBreakPoll() == 0) DelayMs(1);
                              raise(SIGTERM);
                              PortPeek(kPort);
                            },
                            143}),
    [](const auto& info) { return info.param.Name; });

// A device that goes away ends the program with a message and status 1,
// through exit(), so that the exit hooks run.
void SayHooksRan() { std::fputs("hooks ran\n", stderr); }

struct LostCase {
  std::string Name;
  std::function<void(PtyPair&)> Op;
};

void PrintTo(const LostCase& c, std::ostream* os) { *os << c.Name; }

class LostDevice : public testing::TestWithParam<LostCase> {};

TEST_P(LostDevice, EndsWithAMessageAndStatusOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        PtyPair pty(kPort);
        PortDriver = FossilInt14;
        if (PortOpen(kPort, 19200, 'N', 8, 1) != kPort) _exit(90);
        ShutdownAddHook(SayHooksRan);
        GetParam().Op(pty);
        _exit(91);
      },
      testing::ExitedWithCode(1),
      "signals_test: lost serial port /dev/pts/[0-9]+ for FOSSIL port 6 \\(set FOSSIL_PORT6 to the modem's device\\): "
      "(end of file|hang-up|Input/output error)\nhooks ran");
}

INSTANTIATE_TEST_SUITE_P(
    Ways, LostDevice,
    testing::Values(LostCase{"WhileWaitingForAByte",
                             [](PtyPair& pty) {
                               std::thread closer([&] {
                                 SleepMs(50);
                                 pty.CloseMaster();
                               });
                               closer.detach();
                               for (;;) PortGetc(kPort);
                             }},
                    LostCase{"WhilePeeking",
                             [](PtyPair& pty) {
                               pty.CloseMaster();
                               for (;;) {
                                 PortPeek(kPort);
                                 SleepMs(1);
                               }
                             }},
                    LostCase{"WhileSending",
                             [](PtyPair& pty) {
                               pty.CloseMaster();
                               for (;;) PortPutc(kPort, 'x');
                             }},
                    LostCase{"WhileHeldByXoff",
                             [](PtyPair& pty) {
                               PortFlow(kPort, FlowXonTx);
                               pty.Send("\x13");
                               SleepMs(20);
                               std::thread closer([&] {
                                 SleepMs(50);
                                 pty.CloseMaster();
                               });
                               closer.detach();
                               for (;;) PortPutc(kPort, 'x');
                             }}),
    [](const auto& info) { return info.param.Name; });

}  // namespace
