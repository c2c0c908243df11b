// End-to-end: voicedemo against modems that do more than the plain protocol
// (ringing while commands run, caller ID, keys and unknown events in the
// voice data, ending a reception by themselves, OK instead of VCON), and
// against a disk, a signal or a line that fails in the middle of a recording.
// Each case is a scripted modem on a pseudo-terminal; the test checks
// test.dat byte for byte, the screen, the exit status, and that the call ends
// within its time limit.
//
// The keyboard on a terminal and the command line are checked here too.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "screen_texts.h"
#include "version.h"
#include "support/modem_peer.h"
#include "support/child_wait.h"
#include "support/pty_port.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kCallLimit = 30s;  // no call below may take longer
// Every case below ends well within this when no wait of the library runs to
// its bound (5 s for the caller's next voice byte, 10 s for an answer).
constexpr auto kNoWaitRanOut = 4s;

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void WriteFile(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

std::string SampleData(const char* name) { return ReadFile(fs::path(SAMPLES_DIR) / name).substr(16); }

// A voice file as tamro writes it (3-bit codes) holding data at least min
// bytes long: the data repeated. The sender runs ahead of the modem by what
// the pseudo-terminal holds; a long file keeps it sending past every key.
std::string LongVoiceFile(const std::string& data, size_t min) {
  std::string out("Kovra\x02\0\0\0\0\x02\0\0\0\0\0", 16);
  while (out.size() < 16 + min) out += data;
  return out;
}

// Where two byte strings first differ (the shorter one's length if one is a
// prefix of the other).
size_t FirstDifference(const std::string& a, const std::string& b) {
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  return i;
}

bool EndsWith(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

bool Has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// The screen up to the greeting, and its first part up to the port's opening.
const std::string kStart = kBanner + kOpened;
const std::string kPortOpened = kBanner + kOpened.substr(0, kOpened.find('\n') + 1);

// What the modem does once the program has taken every byte of the caller's
// message (or at a set time after the reception began): nothing more, or the
// program gets SIGTERM or the break key (SIGINT), or the line hangs up.
enum class AfterMessage { Nothing, Term, Break, HangUp };

// Bytes the modem sends during its n-th voice transmission (from 1), after
// that many voice bytes of it: a key, with whatever comes in front of it.
struct TxBytes {
  int Tx;
  size_t After;
  std::string Bytes;
};

// The answer to the next command line that holds Command, in place of OK.
struct Answer {
  std::string Command;
  std::string Bytes;
};

// ModemPeer on the master side of a pseudo-terminal, with the quirks of a
// case on top: answers for chosen commands, bytes at chosen points of a
// transmission, a reception that the modem ends itself, a break before the
// first transmission, and what happens after the caller's message.
class ScriptedModem {
 public:
  ModemPeer Peer;
  std::vector<TxBytes> Keys;
  std::vector<Answer> Answers;
  bool EndsReception = false;      // the message brings its own DLE ETX and answer
  // Runs in the modem's thread when the first AT+VTX arrives, before its answer.
  std::function<void()> BeforeFirstTx;
  AfterMessage After = AfterMessage::Nothing;
  // > 0: After comes this long after the reception began, whether or not the
  // program has taken the message by then.
  Clock::duration ActAfter{};
  // The line hangs up 300 ms after the answer to the command line that holds
  // this has gone out (the program is waiting by then).
  std::string HangUpAfter;
  Clock::time_point HungUpAt{};
  std::atomic<pid_t> Program{-1};

  ~ScriptedModem() { Stop(); }

  // The program is started with FOSSIL_PORT1 naming Device.
  bool Open() {
    Pty.emplace(0, PtyPort::RawSlave | PtyPort::NonBlockingMaster | PtyPort::CloseOnExec);
    if (!Pty->Ok()) return false;
    Device = Pty->Name;
    tcgetattr(Pty->Slave, &Initial);
    return true;
  }
  void Start() {
    Thread = std::thread([this] { Run(); });
  }
  void Stop() {
    Stopping = true;
    if (Thread.joinable()) Thread.join();
  }

  // The voice data of the last transmission (read after Stop).
  std::string LastTransmission() const {
    return TxStart.empty() ? std::string() : Peer.VoiceData.substr(TxStart.back());
  }
  int Transmissions() const { return static_cast<int>(TxStart.size()); }
  // Lets every user open the line.
  void OpenToAll() const { fchmod(Pty->Slave, 0666); }
  // Whether the line's settings are those it had before the program opened it.
  bool SettingsRestored() const {
    termios now{};
    if (tcgetattr(Pty->Slave, &now) != 0) return false;
    return now.c_iflag == Initial.c_iflag && now.c_oflag == Initial.c_oflag && now.c_cflag == Initial.c_cflag &&
           now.c_lflag == Initial.c_lflag && cfgetospeed(&now) == cfgetospeed(&Initial);
  }

  std::string Device;

 private:
  std::optional<PtyPort> Pty;
  termios Initial{};
  std::thread Thread;
  std::atomic<bool> Stopping{false};
  std::string Line;                // the command line being received
  std::vector<size_t> TxStart;     // where each transmission starts in Peer.VoiceData
  std::vector<bool> KeySent;
  bool Received = false;           // the reception has begun
  Clock::time_point ReceivedAt{};
  bool Acted = false;
  bool HangUpPending = false;
  Clock::time_point AnsweredAt{};

  std::string Feed(uint8_t b) {
    if (Peer.State == ModemPeer::Mode::Command) {
      if (b == '\r') {
        for (auto it = Answers.begin(); it != Answers.end(); ++it) {
          if (Has(Line, it->Command)) {
            Peer.Replies.push_front(it->Bytes);
            Answers.erase(it);
            break;
          }
        }
        if (!HangUpAfter.empty() && Has(Line, HangUpAfter)) {
          HangUpPending = true;
          AnsweredAt = Clock::now();
        }
        if (Has(Line, "+VTX")) {
          if (TxStart.empty() && BeforeFirstTx) BeforeFirstTx();
          TxStart.push_back(Peer.VoiceData.size());
        }
        Line.clear();
      } else if (b != '\n') {
        Line.push_back(static_cast<char>(b));
      }
    }
    std::string out = Peer.Feed(b);
    if (Peer.State == ModemPeer::Mode::VoiceTx) {
      const size_t sent = Peer.VoiceData.size() - TxStart.back();
      KeySent.resize(Keys.size());
      for (size_t i = 0; i < Keys.size(); ++i) {
        if (!KeySent[i] && Keys[i].Tx == Transmissions() && Keys[i].After == sent) {
          KeySent[i] = true;
          out += Keys[i].Bytes;
        }
      }
    }
    if (Peer.State == ModemPeer::Mode::VoiceRx) {
      if (!Received) ReceivedAt = Clock::now();
      Received = true;
      if (EndsReception) Peer.State = ModemPeer::Mode::Command;
    }
    return out;
  }

  // True once the program has read everything sent to it.
  bool AllTaken(const std::string& pending) const {
    int queued = 0;
    return pending.empty() && ioctl(Pty->Slave, FIONREAD, &queued) == 0 && queued == 0;
  }

  void Run() {
    std::string pending;
    auto idleSince = Clock::now();
    while (!Stopping) {
      pollfd p{Pty->Master, static_cast<short>(POLLIN | (pending.empty() ? 0 : POLLOUT)), 0};
      poll(&p, 1, 5);
      uint8_t buf[4096];
      const ssize_t n = read(Pty->Master, buf, sizeof buf);
      for (ssize_t i = 0; i < n; ++i) pending += Feed(buf[i]);
      if (!pending.empty()) {
        const ssize_t w = write(Pty->Master, pending.data(), pending.size());
        if (w > 0) pending.erase(0, static_cast<size_t>(w));
      }
      if (n > 0 || !AllTaken(pending)) idleSince = Clock::now();
      if (HangUpPending && pending.empty() && Clock::now() - AnsweredAt > 300ms) {
        HungUpAt = Clock::now();
        Pty->CloseMaster();
        return;
      }
      const bool due = ActAfter > Clock::duration{} ? Clock::now() - ReceivedAt > ActAfter
                                                    : Clock::now() - idleSince > 300ms;
      if (Received && !Acted && After != AfterMessage::Nothing && due) {
        Acted = true;
        if (After == AfterMessage::Term) kill(Program.load(), SIGTERM);
        if (After == AfterMessage::Break) kill(Program.load(), SIGINT);
        if (After == AfterMessage::HangUp) {
          Pty->CloseMaster();
          return;
        }
      }
    }
  }
};

struct Outcome {
  std::string Screen;
  int Status = -1;  // exit status, or 1000 + the signal
  bool InTime = false;
  Clock::duration Took{};
  Clock::time_point EndedAt{};
};

// How voicedemo is started and watched.
struct Launch {
  std::string Program = VOICEDEMO_BIN;
  fs::path Dir = {};  // its current folder
  std::vector<std::string> Args = {};
  std::string Device = "/dev/null/none";  // FOSSIL_PORT1
  int In = -1;  // its standard input
  bool InIsControlling = false;  // the terminal on standard input is its controlling terminal
  long FileLimit = 0;  // > 0: the largest file it may write
  std::string CloseScreenAfter = "";  // the screen is closed once it ends with this
  ScriptedModem* Modem = nullptr;  // told the program's process id
  std::function<void(const std::string&)> OnScreen = {};  // called as the screen grows
  bool AsOrdinaryUser = false;  // run by root: as the user nobody
};

// Runs voicedemo to its end, or kills it after kCallLimit.
Outcome RunDemo(const Launch& l) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return {};
  const int err = open((l.Dir / "demo.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    setsid();
    if (chdir(l.Dir.c_str()) != 0) _exit(126);
    dup2(l.In, 0);
    if (l.InIsControlling) ioctl(0, TIOCSCTTY, 0);
    dup2(out[1], 1);
    dup2(err, 2);
    if (l.FileLimit > 0) {
      signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead
      rlimit lim{static_cast<rlim_t>(l.FileLimit), static_cast<rlim_t>(l.FileLimit)};
      setrlimit(RLIMIT_FSIZE, &lim);
    }
    if (l.AsOrdinaryUser && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(125);
    setenv("FOSSIL_PORT1", l.Device.c_str(), 1);
    setenv("FOSSIL_UNPACED", "1", 1);
    std::vector<char*> argv{const_cast<char*>(l.Program.c_str())};
    for (const std::string& a : l.Args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  close(err);
  if (l.Modem != nullptr) l.Modem->Program = pid;
  Outcome r;
  const auto started = Clock::now();
  const auto deadline = started + kCallLimit;
  int screen = out[0];
  while (screen >= 0 && Clock::now() < deadline) {
    pollfd p{screen, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0) continue;
    char buf[512];
    const ssize_t n = read(screen, buf, sizeof buf);
    if (n <= 0) break;
    r.Screen.append(buf, static_cast<size_t>(n));
    if (l.OnScreen) l.OnScreen(r.Screen);
    if (!l.CloseScreenAfter.empty() && EndsWith(r.Screen, l.CloseScreenAfter)) {
      close(screen);
      screen = -1;
    }
  }
  int status = 0;
  r.InTime = WaitChildUntil(pid, deadline, &status);
  r.EndedAt = Clock::now();
  r.Took = r.EndedAt - started;
  if (!r.InTime) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  if (screen >= 0) close(screen);
  r.Status = ExitOrSignal(status);
  return r;
}

class Scratch {
 public:
  Scratch() {
    char tmpl[] = "/tmp/demo-quirks-XXXXXX";
    if (mkdtemp(tmpl) != nullptr) Dir = tmpl;
  }
  ~Scratch() {
    if (::testing::Test::HasFailure()) {
      std::cerr << "voicedemo stderr:\n" << ReadFile(Dir / "demo.err") << "(kept " << Dir << ")\n";
    } else {
      fs::remove_all(Dir);
    }
  }
  fs::path Dir;
};

const std::string kHeader = RecordingHeader;
const std::string kCaller = SampleData("caller.dat");  // 16976 bytes: the last chunk is partial
const std::string kFirst = kCaller.substr(0, 8000);
const std::string kRest = kCaller.substr(8000);
const std::string kRing = "\r\nRING\r\n";
const std::string kCallerId = "\r\nDATE=1222\r\nTIME=0930\r\nNMBR=5551234\r\nNAME=KOVRA\r\n";

// One quirky call. Unless a case says otherwise the caller presses 1 in the
// greeting, says the sample message and the modem reports quiet (DLE q).
struct Quirk {
  const char* Name;
  std::vector<TxBytes> Keys = {{1, 2000, "\x10" "1"}};
  std::string Message = Shield(kCaller) + "\x10q";
  std::vector<Answer> Answers = {};
  std::string EndAnswer = "\r\nVCON\r\n";
  bool EndsReception = false;
  bool BreakBeforeFirstTx = false;
  AfterMessage After = AfterMessage::Nothing;
  Clock::duration ActAfter{};
  std::string HangUpAfter = "";  // the line hangs up after answering this command
  bool KeyboardWaits = false;    // the keyboard gives no key and no end of input
  std::string Greeting = "";  // greet1.dat in place of the long sample greeting
  bool TestDatIsFolder = false;
  bool ReadOnlyFiles = false;  // the voice files 0444, run by an ordinary user
  long FileLimit = 0;
  std::string CloseScreenAfter = "";
  // Expected:
  std::string Screen = kStart + Detected('1') + kKeyboard + kPlayedOk;
  int Status = 0;
  std::optional<std::string> TestDat = kHeader + kCaller;  // nullopt: no test.dat file
  bool PlaysTestDatBack = true;  // the last transmission is test.dat's data
  const char* SentLine = "";     // a command the program must have sent
  const char* ErrHas = "";       // standard error holds this
};

std::ostream& operator<<(std::ostream& os, const Quirk& q) { return os << q.Name; }

class QuirkyModem : public ::testing::TestWithParam<Quirk> {};

TEST_P(QuirkyModem, KeepsTheRecordingAndEndsInTime) {
  const Quirk& q = GetParam();
  Scratch s;
  ASSERT_FALSE(s.Dir.empty());
  WriteFile(s.Dir / "greet1.dat", q.Greeting.empty() ? LongVoiceFile(SampleData("greet1.dat"), 100000) : q.Greeting);
  WriteFile(s.Dir / "greet.dat", LongVoiceFile(SampleData("greet.dat"), 100000));
  if (q.TestDatIsFolder) fs::create_directory(s.Dir / "test.dat");
  if (q.ReadOnlyFiles) {
    fs::permissions(s.Dir, fs::perms::all);
    const fs::perms readOnly = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    for (const char* name : {"greet1.dat", "greet.dat"}) fs::permissions(s.Dir / name, readOnly);
  }

  ScriptedModem modem;
  ASSERT_TRUE(modem.Open());
  modem.Keys = q.Keys;
  modem.Answers = q.Answers;
  modem.Peer.Recording = q.Message;
  modem.Peer.EndAnswer = q.EndAnswer;
  modem.EndsReception = q.EndsReception;
  if (q.BreakBeforeFirstTx) {
    modem.BeforeFirstTx = [&modem] {
      kill(modem.Program.load(), SIGINT);
      std::this_thread::sleep_for(200ms);
    };
  }
  modem.After = q.After;
  modem.ActAfter = q.ActAfter;
  modem.HangUpAfter = q.HangUpAfter;
  // The user nobody runs a copy of the program from the fixture folder, which
  // it can enter wherever the build lies.
  std::string program = VOICEDEMO_BIN;
  if (q.ReadOnlyFiles) {
    program = (s.Dir / "voicedemo").string();
    fs::copy_file(VOICEDEMO_BIN, program);
    fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
    modem.OpenToAll();
  }
  modem.Start();
  // No keys: the keyboard part ends at once, or, with KeyboardWaits, waits
  // on a pipe that nobody writes.
  int keys[2] = {-1, -1};
  if (q.KeyboardWaits) {
    ASSERT_EQ(pipe2(keys, O_CLOEXEC), 0);
  }
  const int in = q.KeyboardWaits ? keys[0] : open("/dev/null", O_RDONLY | O_CLOEXEC);
  const Outcome r = RunDemo({.Program = program,
                             .Dir = s.Dir,
                             .Device = modem.Device,
                             .In = in,
                             .FileLimit = q.FileLimit,
                             .CloseScreenAfter = q.CloseScreenAfter,
                             .Modem = &modem,
                             .AsOrdinaryUser = q.ReadOnlyFiles});
  close(in);
  if (keys[1] >= 0) close(keys[1]);
  modem.Stop();

  EXPECT_TRUE(r.InTime) << "voicedemo did not end within " << kCallLimit.count() << " s";
  if (!q.HangUpAfter.empty()) {
    ASSERT_NE(modem.HungUpAt, Clock::time_point{}) << "the line did not hang up";
    EXPECT_LT(r.EndedAt - modem.HungUpAt, 1s) << "the lost line was not seen at once";
  }
  if (q.ErrHas[0] != '\0') {
    EXPECT_TRUE(Has(ReadFile(s.Dir / "demo.err"), q.ErrHas)) << ReadFile(s.Dir / "demo.err");
  }
  EXPECT_LT(r.Took, kNoWaitRanOut) << "a wait for the modem ran to its bound";
  if (q.CloseScreenAfter.empty()) {
    EXPECT_EQ(r.Screen, q.Screen);
  } else {
    EXPECT_EQ(r.Screen, q.CloseScreenAfter);
  }
  EXPECT_EQ(r.Status, q.Status);
  if (q.TestDat) {
    ASSERT_TRUE(fs::is_regular_file(s.Dir / "test.dat"));
    const std::string got = ReadFile(s.Dir / "test.dat");
    EXPECT_EQ(got.size(), q.TestDat->size());
    EXPECT_TRUE(got == *q.TestDat) << "test.dat differs from offset " << FirstDifference(got, *q.TestDat);
    if (q.PlaysTestDatBack) {
      const std::string played = modem.LastTransmission();
      EXPECT_TRUE(played == got.substr(16)) << "the playback differs from offset " << FirstDifference(played, got.substr(16));
    }
  } else {
    EXPECT_FALSE(fs::is_regular_file(s.Dir / "test.dat"));
  }
  if (q.After != AfterMessage::HangUp && q.HangUpAfter.empty()) {
    EXPECT_TRUE(modem.SettingsRestored()) << "the line's settings stay changed";
  }
  if (q.SentLine[0] != '\0') {
    bool sent = false;
    for (const std::string& l : modem.Peer.Lines) sent = sent || Has(l, q.SentLine);
    EXPECT_TRUE(sent) << q.SentLine << " was not sent";
  }
}

const std::string kHeaderOnly("Kovra\x02\0\0\0\0\x02\0\0\0\0\0", 16);

// A message of n bytes: the caller's voice repeated.
std::string Message(size_t n) {
  std::string out;
  while (out.size() < n) out += kCaller;
  return out.substr(0, n);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QuirkyModem,
    ::testing::Values(
        // A key, and a tone the table does not list, in the middle of the
        // message: neither lands in test.dat, the reception goes on.
        Quirk{.Name = "KeyWhileRecording", .Message = Shield(kFirst) + "\x10" "5" + Shield(kRest) + "\x10q"},
        Quirk{.Name = "UnknownEventWhileRecording", .Message = Shield(kFirst) + "\x10" "d" + Shield(kRest) + "\x10q"},
        // The modem ends the reception itself with DLE ETX and OK.
        Quirk{.Name = "ModemEndsTheReception", .Message = Shield(kCaller) + "\x10\x03\r\nOK\r\n",
              .EndsReception = true},
        // The end-of-reception handshake is answered with OK, not VCON.
        Quirk{.Name = "HandshakeAnsweredOk", .EndAnswer = "\r\nOK\r\n"},
        // Unsolicited lines in front of a result.
        Quirk{.Name = "RingAfterTheBeep", .Answers = {{"+VTS=[933", "\r\nOK\r\n" + kRing}}},
        Quirk{.Name = "RingAndCallerIdBeforeConnect", .Answers = {{"+VRX", kRing + kCallerId + "\r\nCONNECT\r\n"}}},
        // A stray byte or an unknown pair in front of the key.
        Quirk{.Name = "StrayByteBeforeTheKey", .Keys = {{1, 2000, "x\x10" "1"}}},
        Quirk{.Name = "DialToneBeforeTheKey", .Keys = {{1, 2000, "\x10" "d\x10" "1"}}},
        Quirk{.Name = "UnderrunBeforeTheKey", .Keys = {{1, 2000, "\x10" "u\x10" "1"}}},
        // Key 2, then no key in the message nor in the next greeting: the
        // greeting plays again (not the message); 3 in the greeting after.
        Quirk{.Name = "MenuKeyActsOnce",
              .Keys = {{1, 2000, "\x10" "2"}, {4, 2000, "\x10" "3"}},
              .Screen = kStart + Detected('2') + Detected('3') + kKeyboard + kPlayError,
              .TestDat = std::nullopt},
        // A greeting with a header and no voice data can never be heard.
        Quirk{.Name = "HeaderOnlyGreeting",
              .Keys = {},
              .Greeting = kHeaderOnly,
              .Screen = kStart + "Can't play greet1.dat\n\r",
              .Status = 1,
              .TestDat = std::nullopt,
              .SentLine = "ATZ"},
        // A break before the first chunk also plays nothing, but the
        // greeting is there: the menu goes on, 3 in the next greeting.
        Quirk{.Name = "BreakBeforeTheFirstGreeting",
              .Keys = {{2, 2000, "\x10" "3"}},
              .BreakBeforeFirstTx = true,
              .Screen = kStart + Detected('3') + kKeyboard + kPlayError,
              .TestDat = std::nullopt},
        // Read-only voice files play.
        Quirk{.Name = "ReadOnlyVoiceFiles", .ReadOnlyFiles = true},
        // The disk fills in the middle of the message: what was written
        // stays, the reception runs to its end, the rest of the call goes on.
        Quirk{.Name = "WriteFails",
              .FileLimit = 4096,
              .Screen = kStart + Detected('1') + "Can't write test.dat\n\r" + kKeyboard + kPlayedOk,
              .Status = 1,
              .TestDat = (kHeader + kCaller).substr(0, 4096)},
        // test.dat cannot be created: the reception is ended, the modem put back.
        Quirk{.Name = "CannotCreate",
              .TestDatIsFolder = true,
              .Screen = kStart + Detected('1') + "Can't create test.dat\n\r",
              .Status = 1,
              .TestDat = std::nullopt,
              .SentLine = "ATZ"},
        // A terminating signal, or the line hanging up, after the last
        // (partial) chunk of the message: every byte is in test.dat.
        Quirk{.Name = "TermWhileRecording",
              .Message = Shield(kCaller),
              .After = AfterMessage::Term,
              .Screen = kStart + Detected('1'),
              .Status = 128 + SIGTERM,
              .PlaysTestDatBack = false},
        Quirk{.Name = "HangUpWhileRecording",
              .Message = Shield(kCaller),
              .After = AfterMessage::HangUp,
              .Screen = kStart + Detected('1'),
              .Status = 1,
              .PlaysTestDatBack = false},
        // The modem hands the whole message over at once; the break key, a
        // terminating signal or the message's own end comes while the
        // program is still taking it in (or just after): every byte that
        // had arrived is in test.dat.
        Quirk{.Name = "BurstThenBreak",
              .Message = Shield(Message(7777)),
              .After = AfterMessage::Break,
              .ActAfter = 500ms,
              .TestDat = kHeader + Message(7777)},
        Quirk{.Name = "BurstThenTerm",
              .Message = Shield(Message(20000)),
              .After = AfterMessage::Term,
              .ActAfter = 800ms,
              .Screen = kStart + Detected('1'),
              .Status = 128 + SIGTERM,
              .TestDat = kHeader + Message(20000),
              .PlaysTestDatBack = false},
        Quirk{.Name = "BigBurst",
              .Message = Shield(Message(400000)) + "\x10q",
              .TestDat = kHeader + Message(400000)},
        // The line hangs up while the program waits for a key: the lost
        // line ends the wait, with the message and status 1.
        Quirk{.Name = "LineLostWhileWaitingForAKey",
              .HangUpAfter = "+VBT=2",
              .KeyboardWaits = true,
              .Screen = kStart + Detected('1') + kKeyboard,
              .Status = 1,
              .PlaysTestDatBack = false,
              .ErrHas = "voicedemo: lost serial port "},
        // The screen is closed (voicedemo | head): the program ends as on a
        // terminating signal, the line's settings put back.
        Quirk{.Name = "ScreenClosed",
              .CloseScreenAfter = kPortOpened,
              .Status = 128 + SIGPIPE,
              .TestDat = std::nullopt}),
    [](const ::testing::TestParamInfo<Quirk>& info) { return std::string(info.param.Name); });


// The keyboard on a terminal that is the program's controlling terminal. Keys
// typed while the greeting is about to start wait, unechoed, for the keyboard
// part: a Backspace is a key, an arrow or a function key is one key that is
// no tone, Ctrl-Z does not suspend. Ctrl-C still signals (the break, which
// skips the final playback); ESC alone ends the part. On the way out the
// terminal is as before and no byte of a sequence is left in its input.
TEST(Keyboard, KeysTypedAheadStayKeysAndTheTerminalComesBack) {
  Scratch s;
  ASSERT_FALSE(s.Dir.empty());
  WriteFile(s.Dir / "greet1.dat", LongVoiceFile(SampleData("greet1.dat"), 100000));
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  fcntl(master, F_SETFD, FD_CLOEXEC);
  fcntl(slave, F_SETFD, FD_CLOEXEC);
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  termios before{};
  tcgetattr(slave, &before);
  auto type = [master](const std::string& keys) {
    return write(master, keys.data(), keys.size()) == static_cast<ssize_t>(keys.size());
  };

  ScriptedModem modem;
  ASSERT_TRUE(modem.Open());
  modem.Keys = {{1, 2000, "\x10" "1"}};
  modem.Peer.Recording = Shield(kCaller) + "\x10q";
  termios held{};
  bool typedAhead = false;
  modem.BeforeFirstTx = [&] {
    const auto limit = Clock::now() + 10s;
    while (tcgetattr(slave, &held) == 0 && (held.c_lflag & (ICANON | ECHO)) != 0 && Clock::now() < limit)
      std::this_thread::sleep_for(2ms);
    typedAhead = type("1\x7f" "2\x1b[A\x1bOP\x1a");
  };
  modem.Start();
  const std::string tones = std::string("DTMF 1 is generating\n\r") + "NONE DTMF generat\n\r" +
                            "DTMF 2 is generating\n\r" + "NONE DTMF generat\n\r" + "NONE DTMF generat\n\r" +
                            "NONE DTMF generat\n\r";
  bool ended = false;
  const Outcome r = RunDemo({.Dir = s.Dir,
                             .Device = modem.Device,
                             .In = slave,
                             .InIsControlling = true,
                             .Modem = &modem,
                             .OnScreen = [&](const std::string& screen) {
                               if (ended || !EndsWith(screen, tones)) return;
                               ended = true;
                               type("\x03");  // the break
                               std::this_thread::sleep_for(200ms);
                               type("\x1b");
                             }});
  modem.Stop();

  ASSERT_TRUE(typedAhead);
  EXPECT_TRUE(r.InTime);
  EXPECT_EQ(held.c_lflag & (ICANON | ECHO | ISIG), static_cast<tcflag_t>(ISIG)) << "while the program runs";
  EXPECT_EQ(held.c_cc[VSUSP], _POSIX_VDISABLE) << "Ctrl-Z still suspends";
  EXPECT_EQ(r.Screen, kStart + Detected('1') + kKeyboard + tones + kPlayedOk);
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(modem.LastTransmission().size(), 0u) << "the break did not skip the playback";
  termios after{};
  ASSERT_EQ(tcgetattr(slave, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_cc[VSUSP], before.c_cc[VSUSP]);
  int left = -1;
  ioctl(slave, FIONREAD, &left);
  EXPECT_EQ(left, 0) << "bytes of a key stay in the terminal's input";
  char echo[64];
  EXPECT_LE(read(master, echo, sizeof echo), 0) << "a key was echoed";
  close(master);
  close(slave);
}

// The command line: --help and --version answer without touching the port;
// anything else gets the usage on standard error and status 2.
struct CommandLine {
  const char* Name;
  std::vector<std::string> Args;
  int Status;
  bool UsageOnStdout;  // else on standard error, with nothing on standard output
  const char* Stdout = nullptr;  // the whole of standard output, when given
};

std::ostream& operator<<(std::ostream& os, const CommandLine& c) { return os << c.Name; }

class Arguments : public ::testing::TestWithParam<CommandLine> {};

TEST_P(Arguments, AnswerWithoutThePort) {
  const CommandLine& c = GetParam();
  Scratch s;
  ASSERT_FALSE(s.Dir.empty());
  const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const Outcome r = RunDemo({.Dir = s.Dir, .Args = c.Args, .In = in});
  close(in);
  const std::string err = ReadFile(s.Dir / "demo.err");
  EXPECT_EQ(r.Status, c.Status);
  if (c.Stdout != nullptr) {
    EXPECT_EQ(r.Screen, c.Stdout);
    EXPECT_EQ(err, "");
  } else if (c.UsageOnStdout) {
    EXPECT_EQ(r.Screen.rfind("Usage: voicedemo", 0), 0u) << r.Screen;
    for (const char* what : {"greet1.dat", "greet.dat", "test.dat", "FOSSIL_PORT1", "ESC", "Ctrl-C"})
      EXPECT_TRUE(Has(r.Screen, what)) << "the usage does not name " << what;
    EXPECT_EQ(err, "");
  } else {
    EXPECT_EQ(r.Screen, "");
    EXPECT_EQ(err.rfind("Usage: voicedemo", 0), 0u) << err;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Arguments,
    ::testing::Values(CommandLine{"Help", {"--help"}, 0, true},
                      CommandLine{"Version", {"--version"}, 0, true, "voicedemo " KOVRA_VERSION "\n"},
                      CommandLine{"ShortHelp", {"-h"}, 0, true},
                      CommandLine{"UnknownOption", {"-x"}, 2, false},
                      CommandLine{"Operand", {"greet1.dat"}, 2, false},
                      // Options anywhere: help ends the program wherever it stands.
                      CommandLine{"OperandThenHelp", {"x", "--help"}, 0, true},
                      CommandLine{"DeviceWithoutPath", {"--device"}, 2, false}),
    [](const ::testing::TestParamInfo<CommandLine>& info) { return std::string(info.param.Name); });

}  // namespace
