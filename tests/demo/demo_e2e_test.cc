// End-to-end: the whole call. modemsim serves a pseudo-terminal as the modem,
// voicedemo runs against it with its keyboard on a second pseudo-terminal that
// the test types into, and its screen (standard output) is compared byte for
// byte. Every wait has a time limit, so a fault fails the test instead of
// hanging it.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "screen_texts.h"
#include "support/child_wait.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kCallLimit = 60s;  // the longest any one call may take

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void WriteFile(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

// The data part of a voice file (everything after the 16-byte header).
std::string VoiceData(const fs::path& p) {
  std::string all = ReadFile(p);
  return all.size() < 16 ? std::string() : all.substr(16);
}

// A voice file with the given codes, as tamro writes it (3-bit codes).
std::string VoiceFile(const std::string& data) {
  std::string head("Kovra\x02\0\0\0\0\x02\0\0\0\0\0", 16);
  return head + data;
}

pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            const fs::path& cwd, int in, int out, int err) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  prctl(PR_SET_PDEATHSIG, SIGKILL);  // a test killed by its time limit takes its children along
  setsid();  // no controlling terminal: the keyboard pty is only its stdin
  if (chdir(cwd.c_str()) != 0) _exit(126);
  dup2(in, 0);
  dup2(out, 1);
  dup2(err, 2);
  for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execv(args[0], args.data());
  _exit(127);
}

// One key the caller presses: during the n-th transmission (from 1), after
// a count of its bytes ("2000b") or a time from its start ("3s").
struct CallerKey {
  int Transmission;
  std::string When;
  char Key;
};

struct Caller {
  std::vector<CallerKey> Keys;
  std::string Voice = "caller.dat";  // what the caller says when recorded
  char Stop = 'q';                   // the stop event after the voice
  bool Fast = true;                  // no real-time pacing
};

class DemoCall : public ::testing::Test {
 protected:
  fs::path Dir;
  fs::path Link;
  pid_t Sim = -1;
  pid_t Demo = -1;
  int KeyMaster = -1, KeySlave = -1;
  int OutRead = -1;
  int DemoStatus = -1;
  std::string Screen;

  void SetUp() override {
    char tmpl[] = "/tmp/demo-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    Dir = tmpl;
    Link = Dir / "modem";
    fs::copy_file(fs::path(SAMPLES_DIR) / "caller.dat", Dir / "caller.dat");
    for (const char* f : {"greet1.dat", "greet.dat"}) fs::copy_file(fs::path(SAMPLES_DIR) / f, Dir / f);
    fs::create_directory(Dir / "heard");
    ASSERT_EQ(openpty(&KeyMaster, &KeySlave, nullptr, nullptr, nullptr), 0);
    // Only the descriptors handed over as 0, 1 and 2 reach the children: a
    // child holding the keyboard's master would never see the test go away.
    fcntl(KeyMaster, F_SETFD, FD_CLOEXEC);
    fcntl(KeySlave, F_SETFD, FD_CLOEXEC);
  }

  void TearDown() override {
    for (pid_t* p : {&Demo, &Sim}) {
      if (*p > 0) {
        kill(*p, SIGKILL);
        waitpid(*p, nullptr, 0);
      }
    }
    for (int fd : {KeyMaster, KeySlave, OutRead})
      if (fd >= 0) close(fd);
    if (HasFailure()) {
      std::cerr << "screen so far:\n" << ::testing::PrintToString(Screen) << "\n";
      std::cerr << "modemsim transcript:\n" << ReadFile(Dir / "sim.log") << "\n";
      std::cerr << "voicedemo stderr:\n" << ReadFile(Dir / "demo.err") << "\n";
      std::cerr << "(kept " << Dir << ")\n";
    } else {
      fs::remove_all(Dir);
    }
  }

  void StartSim(const Caller& c) {
    std::vector<std::string> argv = SimArgs(c);
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    int log = open((Dir / "sim.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    Sim = Spawn(argv, {}, Dir, null, log, log);
    close(null);
    close(log);
    const auto limit = Clock::now() + 10s;
    while (!fs::exists(fs::symlink_status(Link)) && Clock::now() < limit)
      std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(fs::exists(fs::symlink_status(Link))) << "modemsim made no device";
  }

  // Starts voicedemo on the given port device; stdin is the keyboard pty
  // unless keysFd says otherwise.
  void StartDemo(const std::string& port, int keysFd = -1) {
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    int err = open((Dir / "demo.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    std::vector<std::string> env{"FOSSIL_PORT1=" + port};
    Demo = Spawn({VOICEDEMO_BIN}, env, Dir, keysFd >= 0 ? keysFd : KeySlave, out[1], err);
    close(out[1]);
    close(err);
    OutRead = out[0];
    Deadline = Clock::now() + kCallLimit;
  }

  // Reads the screen until it ends with text (true) or the demo ends or the
  // time is up (false).
  bool ReadUntil(const std::string& text) {
    while (Screen.size() < text.size() || Screen.compare(Screen.size() - text.size(), text.size(), text) != 0) {
      if (!ReadSome()) return false;
    }
    return true;
  }

  // Reads the rest of the screen and the exit status of voicedemo.
  void Finish() {
    while (ReadSome()) {
    }
    ASSERT_LT(Clock::now(), Deadline) << "voicedemo did not end in time";
    int status = 0;
    ASSERT_TRUE(WaitChildUntil(Demo, Deadline, &status)) << "voicedemo did not exit";
    Demo = -1;
    DemoStatus = ExitOrSignal(status);
  }

  // Waits for modemsim to end (the line closed) and returns its exit status.
  int FinishSim() {
    int status = 0;
    if (!WaitChildUntil(Sim, Clock::now() + 10s, &status)) return -1;
    Sim = -1;
    return ExitOrSignal(status);
  }

  void Type(const std::string& keys) {
    ASSERT_EQ(write(KeyMaster, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }

  // Types one key after the other, each once the keyboard read waits for it,
  // and waits for its answer on the screen.
  void TypeEach(const std::vector<std::pair<char, std::string>>& keys) {
    for (const auto& [key, answer] : keys) {
      ASSERT_TRUE(WaitKeyMode()) << "no key read for key " << key;
      Type(std::string(1, key));
      ASSERT_TRUE(ReadUntil(answer)) << "no answer to key " << key;
    }
  }

  // True once the keyboard pty is in key mode (no echo, no line editing).
  bool WaitKeyMode() {
    while (Clock::now() < Deadline) {
      termios t{};
      tcgetattr(KeySlave, &t);
      if ((t.c_lflag & (ICANON | ECHO)) == 0) return true;
      std::this_thread::sleep_for(2ms);
    }
    return false;
  }

  // The transmissions modemsim saved, oldest first.
  std::vector<fs::path> Heard() const {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(Dir / "heard")) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
  }

  std::string Transcript() const { return ReadFile(Dir / "sim.log"); }

  std::string GreetingUntilKeyThree(const std::string& when);

  // voicedemo on the link until its keyboard part, which ESC ends.
  void DemoUntilEsc();
  // DemoUntilEsc where the caller's 3 leads to the keyboard part: the
  // greeting's transmission was cut short, and both programs end cleanly.
  void KeyThreeThenEsc();

  // Waits until modemsim's transcript holds text (true) or the time is up.
  bool WaitTranscript(const std::string& text) {
    while (Transcript().find(text) == std::string::npos) {
      if (Clock::now() > Deadline) return false;
      DrainEcho();
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

 private:
  Clock::time_point Deadline;

  bool ReadSome() {
    pollfd p{OutRead, POLLIN, 0};
    for (;;) {
      DrainEcho();
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - Clock::now()).count();
      if (left <= 0) return false;
      int n = poll(&p, 1, static_cast<int>(std::min<long>(left, 50)));
      if (n == 0) continue;
      char buf[512];
      ssize_t got = read(OutRead, buf, sizeof buf);
      if (got <= 0) return false;
      Screen.append(buf, static_cast<size_t>(got));
      return true;
    }
  }

  // Whatever the keyboard terminal echoes between two key reads goes to the
  // pty, not to the screen under test; keep its buffer from filling.
  void DrainEcho() {
    char buf[256];
    pollfd p{KeyMaster, POLLIN, 0};
    while (poll(&p, 1, 0) > 0 && (p.revents & POLLIN) && read(KeyMaster, buf, sizeof buf) > 0) {
    }
  }

  std::vector<std::string> SimArgs(const Caller& c) const;
};

std::vector<std::string> DemoCall::SimArgs(const Caller& c) const {
  std::vector<std::string> argv{MODEMSIM_BIN, "--link", Link.string(), "--out", (Dir / "heard").string(),
                                "--log", (Dir / "sim.log").string()};
  if (c.Fast) argv.push_back("--fast");
  for (const CallerKey& k : c.Keys) {
    argv.push_back("--caller");
    argv.push_back(std::string("press ") + k.Key + " in tx " + std::to_string(k.Transmission) + " after " + k.When);
  }
  argv.push_back("--caller");
  argv.push_back("speak " + c.Voice);
  argv.push_back("--caller");
  argv.push_back(std::string("stop ") + c.Stop);
  return argv;
}

const std::string kHeader("Kovra\x02\0\0\0\0\0\0\0\0\0\0", 16);  // the demo's recordings

// Seconds of 3-bit voice at the real rate (9615 codes of 3 bits a second).
double VoiceSeconds(const std::string& data) { return static_cast<double>(data.size()) / 3606.0; }
const std::string kEsc = "\x1b";

bool IsPrefix(const std::string& part, const std::string& whole) {
  return part.size() <= whole.size() && whole.compare(0, part.size(), part) == 0;
}

bool TerminalRestored(int fd) {
  termios t{};
  return tcgetattr(fd, &t) == 0 && (t.c_lflag & (ICANON | ECHO)) == (ICANON | ECHO) && (t.c_lflag & ISIG);
}

void DemoCall::DemoUntilEsc() {
  StartDemo(Link.string());
  ASSERT_TRUE(ReadUntil(kKeyboard));
  ASSERT_TRUE(WaitKeyMode());
  Type(kEsc);
  Finish();
}

void DemoCall::KeyThreeThenEsc() {
  ASSERT_NO_FATAL_FAILURE(DemoUntilEsc());
  EXPECT_EQ(Screen, kBanner + kOpened + Detected('3') + kKeyboard + kPlayError);
  EXPECT_EQ(DemoStatus, 0);
  EXPECT_EQ(FinishSim(), 0);
}

// Key 1 during the greeting: the caller's message is recorded, the keyboard
// sends tones, the recording is played back to the line.
TEST_F(DemoCall, RecordsTheCallerThenTonesThenPlaysItBack) {
  StartSim({.Keys = {{1, "2000b", '1'}}});
  StartDemo(Link.string());
  ASSERT_TRUE(ReadUntil(kKeyboard));
  TypeEach({{'1', "DTMF 1 is generating\n\r"}, {'#', "DTMF # is generating\n\r"}, {'x', "NONE DTMF generat\n\r"}});
  if (HasFatalFailure()) return;
  ASSERT_TRUE(WaitKeyMode());
  Type(kEsc);
  Finish();
  EXPECT_EQ(Screen, kBanner + kOpened + Detected('1') + kKeyboard + "DTMF 1 is generating\n\r" +
                        "DTMF # is generating\n\r" + "NONE DTMF generat\n\r" + kPlayedOk);
  EXPECT_EQ(DemoStatus, 0);
  EXPECT_TRUE(TerminalRestored(KeySlave));
  EXPECT_EQ(ReadFile(Dir / "test.dat"), kHeader + VoiceData(Dir / "caller.dat"));
  EXPECT_EQ(FinishSim(), 0);
  std::vector<fs::path> heard = Heard();
  ASSERT_GE(heard.size(), 2u);
  EXPECT_TRUE(IsPrefix(VoiceData(heard.front()), VoiceData(Dir / "greet1.dat")));
  EXPECT_EQ(VoiceData(heard.back()), VoiceData(Dir / "caller.dat"));
  const std::string log = Transcript();
  EXPECT_NE(log.find("AT+VTS=1"), std::string::npos);
  EXPECT_NE(log.find("AT+VTS=#"), std::string::npos);
}

// Key 2: the prepared message is played; the caller's 'c' during it leaves the
// menu. Standard input is a pipe here: its bytes are the keys, its end ESC.
TEST_F(DemoCall, PlaysTheMessageAndLeavesOnC) {
  StartSim({.Keys = {{1, "2000b", '2'}, {2, "1000b", 'c'}}});
  int keys[2];
  ASSERT_EQ(pipe2(keys, O_CLOEXEC), 0);
  ASSERT_EQ(write(keys[1], "5x", 2), 2);
  close(keys[1]);
  StartDemo(Link.string(), keys[0]);
  close(keys[0]);
  Finish();
  EXPECT_EQ(Screen, kBanner + kOpened + Detected('2') + kKeyboard + "DTMF 5 is generating\n\r" +
                        "NONE DTMF generat\n\r" + kPlayError);
  EXPECT_EQ(DemoStatus, 0);
  EXPECT_FALSE(fs::exists(Dir / "test.dat"));
  EXPECT_EQ(FinishSim(), 0);
  std::vector<fs::path> heard = Heard();
  ASSERT_GE(heard.size(), 2u);
  const std::string message = VoiceData(heard[1]);
  EXPECT_GE(message.size(), 1000u);
  EXPECT_LT(message.size(), VoiceData(Dir / "greet.dat").size());
  EXPECT_TRUE(IsPrefix(message, VoiceData(Dir / "greet.dat")));
}

// Key 7 is none of the menu's: the greeting's transmission is ended and the
// greeting starts again; key 3 then goes on to the keyboard part.
TEST_F(DemoCall, OtherKeyPlaysTheGreetingAgain) {
  StartSim({.Keys = {{1, "1000b", '7'}, {2, "1000b", '3'}}});
  ASSERT_NO_FATAL_FAILURE(KeyThreeThenEsc());
  std::vector<fs::path> heard = Heard();
  ASSERT_GE(heard.size(), 2u);
  const std::string greeting = VoiceData(Dir / "greet1.dat");
  for (int i = 0; i < 2; ++i) {
    const std::string got = VoiceData(heard[i]);
    EXPECT_GE(got.size(), 1000u) << heard[i];
    EXPECT_TRUE(IsPrefix(got, greeting)) << heard[i] << ": holds more than the greeting";
  }
  // Each greeting ended with DLE ETX before the next "AT+VTX"; the modem did
  // not have to find the command inside the voice data.
  const std::string log = Transcript();
  EXPECT_NE(log.find("> DLE ETX: transmission 1 ended"), std::string::npos);
  EXPECT_NE(log.find("> DLE ETX: transmission 2 ended"), std::string::npos);
  EXPECT_EQ(log.find("no DLE ETX"), std::string::npos);
}

TEST_F(DemoCall, WithoutThePortOnlyTheBannerAndTheFailure) {
  StartDemo((Dir / "no-such-device").string());
  Finish();
  EXPECT_EQ(Screen, kBanner + "Failed to open the port.  Status = -1\n");
  EXPECT_EQ(DemoStatus, 1);
}

TEST_F(DemoCall, WithoutTheGreetingItGivesUp) {
  fs::remove(Dir / "greet1.dat");
  StartSim({});
  StartDemo(Link.string());
  Finish();
  EXPECT_EQ(Screen, kBanner + kOpened + "Can't play greet1.dat\n\r");
  EXPECT_EQ(DemoStatus, 1);
  EXPECT_EQ(FinishSim(), 0);
  EXPECT_NE(Transcript().find("ATZ"), std::string::npos);
}

// Ctrl-Break (SIGINT) in the middle of the caller's message ends the
// recording through the VCON handshake; test.dat keeps what came.
TEST_F(DemoCall, BreakEndsTheRecordingAndKeepsWhatCame) {
  StartSim({.Keys = {{1, "500b", '1'}}, .Fast = false});
  StartDemo(Link.string());
  ASSERT_TRUE(ReadUntil(Detected('1')));
  const auto limit = Clock::now() + 20s;
  std::error_code ec;
  while (fs::file_size(Dir / "test.dat", ec) < 16 + 1000 && Clock::now() < limit)
    std::this_thread::sleep_for(10ms);
  ASSERT_GE(fs::file_size(Dir / "test.dat", ec), 16u + 1000u) << "the recording did not start";
  kill(Demo, SIGINT);
  ASSERT_TRUE(ReadUntil(kKeyboard));
  ASSERT_TRUE(WaitKeyMode());
  Type(kEsc);
  Finish();
  EXPECT_EQ(Screen, kBanner + kOpened + Detected('1') + kKeyboard + kPlayedOk);
  EXPECT_EQ(DemoStatus, 0);
  const std::string recorded = ReadFile(Dir / "test.dat");
  ASSERT_TRUE(IsPrefix(kHeader, recorded));
  const std::string data = recorded.substr(16);
  EXPECT_LT(data.size(), VoiceData(Dir / "caller.dat").size()) << "the break did not end the recording";
  EXPECT_TRUE(IsPrefix(data, VoiceData(Dir / "caller.dat")));
  EXPECT_EQ(FinishSim(), 0);
  EXPECT_NE(Transcript().find("VCON"), std::string::npos);
}

// Ctrl-Break while the keyboard part waits for a key: the key read goes on,
// and the break stays pending until the final playback, which sends nothing
// and still reports success.
TEST_F(DemoCall, BreakInTheKeyboardPartSkipsThePlayback) {
  StartSim({.Keys = {{1, "1000b", '1'}}});
  StartDemo(Link.string());
  ASSERT_TRUE(ReadUntil(kKeyboard));
  ASSERT_TRUE(WaitKeyMode());
  kill(Demo, SIGINT);
  TypeEach({{'9', "DTMF 9 is generating\n\r"}});
  if (HasFatalFailure()) return;
  ASSERT_TRUE(WaitKeyMode());
  Type(kEsc);
  Finish();
  EXPECT_EQ(Screen, kBanner + kOpened + Detected('1') + kKeyboard + "DTMF 9 is generating\n\r" + kPlayedOk);
  EXPECT_EQ(DemoStatus, 0);
  EXPECT_EQ(ReadFile(Dir / "test.dat"), kHeader + VoiceData(Dir / "caller.dat"));
  EXPECT_EQ(FinishSim(), 0);
  std::vector<fs::path> heard = Heard();
  ASSERT_GE(heard.size(), 2u);
  EXPECT_EQ(VoiceData(heard.back()), "") << "the pending break did not stop the playback";
}

// SIGTERM while the keyboard part waits for a key: the terminal and the port
// are restored and the exit status is 128 + 15.
TEST_F(DemoCall, TermRestoresTerminalAndPort) {
  StartSim({.Keys = {{1, "1000b", '3'}}});
  StartDemo(Link.string());
  ASSERT_TRUE(ReadUntil(kKeyboard));
  ASSERT_TRUE(WaitKeyMode());
  kill(Demo, SIGTERM);
  Finish();
  EXPECT_EQ(Screen, kBanner + kOpened + Detected('3') + kKeyboard);
  EXPECT_EQ(DemoStatus, 143);
  EXPECT_TRUE(TerminalRestored(KeySlave));
  EXPECT_EQ(FinishSim(), 0) << "modemsim did not see the line close";
}

// Standard output closed by its reader (voicedemo | head -3): the next
// message raises SIGPIPE, which ends the program like the other terminating
// signals, the port closed and restored (128 + 13).
TEST_F(DemoCall, ClosedOutputEndsTheProgramCleanly) {
  StartSim({.Keys = {{1, "1000b", '3'}}});
  StartDemo(Link.string());
  ASSERT_TRUE(ReadUntil(kOpened));
  close(OutRead);
  OutRead = -1;
  int status = 0;
  ASSERT_TRUE(WaitChildUntil(Demo, Clock::now() + 20s, &status)) << "voicedemo did not end";
  Demo = -1;
  ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGPIPE);
  EXPECT_EQ(FinishSim(), 0) << "modemsim did not see the line close";
}

// A caller whose voice holds the flow-control bytes 0x11 and 0x13, DLE and
// DLE ETX: the recording holds every byte unshielded and ends, and the
// playback puts the same bytes back on the line.
TEST_F(DemoCall, RecordsFlowControlAndDleBytesUnchanged) {
  std::string odd;
  for (int round = 0; round < 8; ++round)
    for (int b = 0; b < 256; ++b) odd.push_back(static_cast<char>(b ^ round));
  odd += std::string("\x13\x13\x13\x10\x03\x10\x10\x11\x13", 9);
  WriteFile(Dir / "odd.dat", VoiceFile(odd));
  StartSim({.Keys = {{1, "1000b", '1'}}, .Voice = "odd.dat", .Stop = 's'});
  ASSERT_NO_FATAL_FAILURE(DemoUntilEsc());
  EXPECT_EQ(Screen, kBanner + kOpened + Detected('1') + kKeyboard + kPlayedOk);
  EXPECT_EQ(DemoStatus, 0);
  EXPECT_EQ(ReadFile(Dir / "test.dat"), kHeader + odd);
  EXPECT_EQ(FinishSim(), 0);
  std::vector<fs::path> heard = Heard();
  ASSERT_FALSE(heard.empty());
  EXPECT_EQ(VoiceData(heard.back()), odd);
}

// At the real rate the program runs no more than the modem's buffer and the
// driver's 256 bytes ahead of what the modem plays. modemsim plays from the
// CONNECT on, so a transmission that lasts N seconds of voice and was
// interrupted t seconds in played N - t seconds after the interruption.

// The caller presses 3 at `when` into the greeting at the real rate; the
// keyboard part ends with ESC. Returns what the modem got of the greeting.
std::string DemoCall::GreetingUntilKeyThree(const std::string& when) {
  StartSim({.Keys = {{1, when, '3'}}, .Fast = false});
  KeyThreeThenEsc();
  std::vector<fs::path> heard = Heard();
  return heard.empty() ? std::string() : VoiceData(heard.front());
}

// A key 3 s into the 12 s greeting: at most 0.5 s of it after the key.
TEST_F(DemoCall, RealRateKeyEndsTheGreetingWithinHalfASecond) {
  const double after = VoiceSeconds(GreetingUntilKeyThree("3s")) - 3.0;
  EXPECT_GE(after, 0.0);
  EXPECT_LE(after, 0.5) << "seconds of greeting after the key";
  EXPECT_EQ(Transcript().find("goes on sending after XOFF"), std::string::npos);
}

// A key in the last second of the greeting still reaches the program: the
// menu goes on, the greeting does not start again. 0.7 s before its end the
// program is still sending it; 0.1 s before, everything has gone out and the
// modem plays the rest of its buffer, so the key comes after DLE ETX.
struct LastSecondCase {
  const char* Name;
  double BeforeEnd;  // seconds of greeting still to play at the key
  bool WhileSending;
};

void PrintTo(const LastSecondCase& c, std::ostream* os) { *os << c.Name; }

class LastSecondKey : public DemoCall, public testing::WithParamInterface<LastSecondCase> {};

TEST_P(LastSecondKey, Counts) {
  const std::string greeting = VoiceData(Dir / "greet1.dat");
  ASSERT_GT(VoiceSeconds(greeting), 11.0);
  char when[32];
  std::snprintf(when, sizeof when, "%.2fs", VoiceSeconds(greeting) - GetParam().BeforeEnd);
  const std::string heard = GreetingUntilKeyThree(when);
  if (GetParam().WhileSending) {
    EXPECT_LT(heard.size(), greeting.size());
  }
  EXPECT_EQ(Transcript().find("did not come due"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(RealRate, LastSecondKey,
                         testing::Values(LastSecondCase{"WhileSending", 0.7, true},
                                         LastSecondCase{"WhileTheModemPlaysOut", 0.1, false}),
                         [](const testing::TestParamInfo<LastSecondCase>& i) { return std::string(i.param.Name); });

// Ctrl-C 2 s into the final playback: at most 0.4 s of it after the break.
TEST_F(DemoCall, RealRateBreakEndsThePlaybackWithinPointFourSeconds) {
  StartSim({.Keys = {{1, "300ms", '1'}}, .Fast = false});
  StartDemo(Link.string());
  ASSERT_TRUE(ReadUntil(kKeyboard));
  ASSERT_TRUE(WaitKeyMode());
  Type(kEsc);
  ASSERT_TRUE(WaitTranscript("(transmission 2:"));
  const auto connect = Clock::now();
  std::this_thread::sleep_for(2s);
  kill(Demo, SIGINT);
  const double breakAt = std::chrono::duration<double>(Clock::now() - connect).count();
  Finish();
  EXPECT_EQ(Screen, kBanner + kOpened + Detected('1') + kKeyboard + kPlayedOk);
  EXPECT_EQ(DemoStatus, 0);
  EXPECT_EQ(ReadFile(Dir / "test.dat"), kHeader + VoiceData(Dir / "caller.dat"));
  EXPECT_EQ(FinishSim(), 0);
  std::vector<fs::path> heard = Heard();
  ASSERT_GE(heard.size(), 2u);
  const double after = VoiceSeconds(VoiceData(heard.back())) - breakAt;
  EXPECT_LE(after, 0.4) << "seconds of the playback after the break";
  EXPECT_LT(VoiceData(heard.back()).size(), VoiceData(Dir / "caller.dat").size());
}

}  // namespace
