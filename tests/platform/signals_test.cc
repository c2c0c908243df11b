// The break hook with a real SIGINT, the terminating signals and the
// program's action for them, and the lost line that a vanished serial device
// causes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <regex>
#include <string>

#include "modem/port.h"
#include "platform/delay.h"
#include "platform/shutdown.h"
#include "platform/wait.h"
#include "pty_support.h"
#include "support/child_wait.h"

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
// holds the pseudo-terminal and sees its settings afterwards. With the action
// ShutdownExit the child ends from within the wait with 128 + the signal;
// with no action the call returns and the child decides (Op's result is its
// exit status).
struct EndCase {
  std::string Name;
  int Signal;
  bool RaiseFirst;              // the child raises it itself before Op
  bool Exit;                    // the child sets ShutdownExit as the action
  std::function<int()> Op;      // what the child is doing
  int Status;
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.Name; }

class EndingSignals : public testing::TestWithParam<EndCase> {};

TEST_P(EndingSignals, CloseThePortAndLetTheProgramDecide) {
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
    if (c.Exit) ShutdownSetAction(ShutdownExit);
    if (c.RaiseFirst) raise(c.Signal);
    const int status = c.Op();
    PortClose(kPort);
    _exit(status);
  }
  ASSERT_GT(child, 0);
  if (!c.RaiseFirst) {
    // Once the child has the port in raw mode it is about to wait.
    for (int i = 0; i < 2000 && (pty.Settings().c_lflag & ICANON); ++i) SleepMs(1);
    SleepMs(100);
    kill(child, c.Signal);
  }
  int status = 0;
  if (!WaitChildOrKill(child, std::chrono::steady_clock::now() + std::chrono::seconds(6), &status,
                       std::chrono::milliseconds(1))) {
    FAIL() << "the child did not end";
  }
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), c.Status);
  const termios after = pty.Settings();
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
}

int ReceiveForever() {
  for (;;) PortGetc(kPort);
}

// The child's status when a call returned what it should.
constexpr int kReturned = 42;
int Is(bool ok) { return ok ? kReturned : 43; }

INSTANTIATE_TEST_SUITE_P(
    Signals, EndingSignals,
    testing::Values(EndCase{"TermDuringReceive", SIGTERM, false, true, ReceiveForever, 143},
                    EndCase{"HupDuringReceive", SIGHUP, false, true, ReceiveForever, 129},
                    // The parent reads nothing: the device fills up and PortPutc waits.
                    EndCase{"QuitDuringBlockedTransmit", SIGQUIT, false, true,
                            [] {
                              for (;;) PortPutc(kPort, 'x');
                              return 0;
                            },
                            131},
                    EndCase{"TermDuringDelay", SIGTERM, false, true, [] { DelayMs(60000); return 0; }, 143},
                    // A closed standard output: the next write raises SIGPIPE.
                    EndCase{"PipeDuringDelay", SIGPIPE, false, true, [] { DelayMs(60000); return 0; }, 141},
                    EndCase{"TermBeforePeek", SIGTERM, true, true, [] { return int{PortPeek(kPort)}; }, 143},
                    EndCase{"TermBeforeReceive", SIGTERM, true, true, ReceiveForever, 143},
                    // SIGINT is hooked: it only raises the flag, and the child
                    // lives on to end by the SIGTERM it raises on seeing it.
                    EndCase{"IntIsOnlyABreak", SIGINT, false, true,
                            [] {
                              while (PortBreakPoll() == 0) DelayMs(1);
                              raise(SIGTERM);
                              return int{PortPeek(kPort)};
                            },
                            143},
                    // No action: every wait returns at once, the program goes on.
                    EndCase{"NoActionReceiveReturns", SIGTERM, false, false,
                            [] { return Is(PortGetc(kPort) == PortNothing && ShutdownSignal() == SIGTERM); },
                            kReturned},
                    EndCase{"NoActionTimedReceiveReturns", SIGHUP, false, false,
                            [] { return Is(PortGetcBy(kPort, ClockMs() + 60000, 0) == PortNothing); }, kReturned},
                    EndCase{"NoActionBlockedTransmitReturns", SIGTERM, false, false,
                            [] {
                              while (PortPutc(kPort, 'x') == 0) {
                              }
                              return Is(PortPutcWithin(kPort, 'y', 60000, 1) == PortErrFail);
                            },
                            kReturned},
                    EndCase{"NoActionDelayReturns", SIGTERM, false, false,
                            [] {
                              const uint32_t start = ClockMs();
                              DelayMs(60000);
                              return Is(ClockMs() - start < 30000);
                            },
                            kReturned}),
    [](const auto& info) { return info.param.Name; });

// A device that goes away: the call under way returns PortLineLost, the
// driver says so once on standard error, and from then on every call on the
// port returns it at once. The process goes on.
struct LostCase {
  std::string Name;
  std::function<int16_t(PtyPair&)> Op;  // returns what the call gave
};

void PrintTo(const LostCase& c, std::ostream* os) { *os << c.Name; }

class LostDevice : public testing::TestWithParam<LostCase> {};

// Closes the modem's side after ms, from another thread.
void CloseLater(PtyPair& pty, int ms) {
  std::thread([&pty, ms] {
    SleepMs(ms);
    pty.CloseMaster();
  }).detach();
}

TEST_P(LostDevice, IsAResultAndStaysLost) {
  PtyPair pty(kPort);
  PortDriver = FossilInt14;
  ASSERT_EQ(PortOpen(kPort, 19200, 'N', 8, 1), kPort);
  testing::internal::CaptureStderr();
  const int16_t r = GetParam().Op(pty);
  SleepMs(60);  // the closing thread is done
  EXPECT_EQ(r, PortLineLost);
  const uint32_t start = ClockMs();
  EXPECT_EQ(PortPutc(kPort, 'x'), PortLineLost);
  EXPECT_EQ(PortGetc(kPort), PortLineLost);
  EXPECT_EQ(PortPeek(kPort), PortLineLost);
  EXPECT_EQ(PortGetcBy(kPort, ClockMs() + 5000, 0), PortLineLost);
  EXPECT_EQ(PortPutcWithin(kPort, 'x', 5000, 1), PortLineLost);
  EXPECT_EQ(PortFlow(kPort, FlowXonTx), PortLineLost);
  EXPECT_EQ(PortStatus(kPort), PortLineLost);
  EXPECT_LT(ClockMs() - start, 1000u) << "a call on the lost line waited";
  EXPECT_EQ(PortClose(kPort), PortLineLost);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(std::regex_match(
      err, std::regex("signals_test: lost serial port /dev/pts/[0-9]+ for FOSSIL port 6 \\(set FOSSIL_PORT6 to the "
                      "modem's device\\): (end of file|hang-up|Input/output error)\n")))
      << err;
}

INSTANTIATE_TEST_SUITE_P(
    Ways, LostDevice,
    testing::Values(LostCase{"WhileWaitingForAByte",
                             [](PtyPair& pty) {
                               CloseLater(pty, 50);
                               return PortGetc(kPort);
                             }},
                    LostCase{"WhileWaitingForAByteInTime",
                             [](PtyPair& pty) {
                               CloseLater(pty, 50);
                               return PortGetcBy(kPort, ClockMs() + 20000, PortGatherMs);
                             }},
                    LostCase{"WhilePeeking",
                             [](PtyPair& pty) {
                               pty.CloseMaster();
                               for (;;) {
                                 const int16_t r = PortPeek(kPort);
                                 if (r != PortNothing) return r;
                                 SleepMs(1);
                               }
                             }},
                    LostCase{"WhileSending",
                             [](PtyPair& pty) {
                               pty.CloseMaster();
                               for (;;) {
                                 const int16_t r = PortPutc(kPort, 'x');
                                 if (r != 0) return r;
                               }
                             }},
                    LostCase{"WhileHeldByXoff",
                             [](PtyPair& pty) {
                               PortFlow(kPort, FlowXonTx);
                               pty.Send("\x13");
                               SleepMs(20);
                               CloseLater(pty, 50);
                               for (;;) {
                                 const int16_t r = PortPutc(kPort, 'x');
                                 if (r != 0) return r;
                               }
                             }},
                    // Waits that do not watch the port themselves end too:
                    // a pause, and a wait for another descriptor (the keyboard).
                    LostCase{"WhilePausing",
                             [](PtyPair& pty) {
                               CloseLater(pty, 50);
                               DelayMs(20000);
                               return PortStatus(kPort);
                             }},
                    LostCase{"WhileWaitingForAnotherDescriptor",
                             [](PtyPair& pty) {
                               int fds[2];
                               if (pipe(fds) != 0) return int16_t{0};
                               CloseLater(pty, 50);
                               const short w = WaitPoll(fds[0], POLLIN, 20000);
                               close(fds[0]);
                               close(fds[1]);
                               return w == WaitEnded ? PortStatus(kPort) : int16_t{0};
                             }}),
    [](const auto& info) { return info.param.Name; });

// What the driver had taken in before the line was lost is still received,
// in order, before the lost line is reported. (A pseudo-terminal drops what
// the kernel holds when its master side closes.)
TEST(LostLine, WhatArrivedBeforeIsStillReceived) {
  PtyPair pty(kPort);
  PortDriver = FossilInt14;
  ASSERT_EQ(PortOpen(kPort, 19200, 'N', 8, 1), kPort);
  testing::internal::CaptureStderr();
  pty.Send("abc");
  ASSERT_EQ(PortPeekBy(kPort, ClockMs() + 5000, 0), 'a');
  pty.CloseMaster();
  SleepMs(20);
  std::string got;
  int16_t c;
  while ((c = PortGetcBy(kPort, ClockMs() + 5000, 0)) >= 0) got.push_back(static_cast<char>(c));
  EXPECT_EQ(got, "abc");
  EXPECT_EQ(c, PortLineLost);
  PortClose(kPort);
  testing::internal::GetCapturedStderr();
}

}  // namespace
