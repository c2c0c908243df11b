// Whole calls: answerd against modemsim, on each modem profile, with --fast
// and at the real rate. Each case checks the log line, the call log row, the
// message file (sox must read it, and its length must be what the modem sent)
// and what the modem saw.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "modem/port.h"

namespace {

const std::string Caller = std::string(SAMPLES_DIR) + "/caller.dat";

struct CallCase {
  const char* Name;
  std::vector<std::string> Script;  // modemsim --caller lines; {S}: the bytes of S seconds of voice
  std::vector<std::string> Extra;   // settings lines
  const char* Allowed;              // the allowed list, or ""
  const char* Blocked;
  const char* Action;
  const char* Log;                  // the line answerd logs for the call
  double WavSeconds;                // 0: as long as the reception; < 0: no message
};
void PrintTo(const CallCase& c, std::ostream* os) { *os << c.Name; }

const CallCase Calls[] = {
    {"Message",
     {"speak " + Caller, "hangup rx 1 after {2.2}"},
     {},
     "",
     "",
     "message",
     "call from 5551234 (JOHN): message 2 s, ended by the caller's hang-up",
     0},
    {"EndedBySilence",
     {"speak " + Caller},
     {"silence = 1"},
     "",
     "",
     "message",
     ", ended by silence",
     0},
    {"EndedByMaxMessage", {"speak " + Caller}, {"max_message = 2"}, "", "", "message",
     "call from 5551234 (JOHN): message 2 s, ended by max_message", 2.0},
    {"KeyDuringGreeting",
     {"press 5 tx 1 after {0.3}", "speak " + Caller, "hangup rx 1 after {1.1}"},
     {},
     "",
     "",
     "message",
     "call from 5551234 (JOHN): message 1 s, ended by the caller's hang-up, 5 pressed during the greeting",
     0},
    {"EndedByKey", {"speak " + Caller, "press # rx 1 after {1.7}"}, {}, "", "", "message",
     "call from 5551234 (JOHN): message 2 s, ended by a key", 1.7},
    {"HangUpDuringGreeting", {"hangup tx 1 after {0.3}"}, {}, "", "", "missed",
     "call from 5551234 (JOHN): missed (the caller hung up before the beep)", -1},
    {"Blocked", {}, {}, "", "# spam\n555*\n", "blocked", "call from 5551234 (JOHN): blocked, hung up", -1},
    {"Allowed", {}, {}, "5551234\n", "5551234\n", "allowed", "call from 5551234 (JOHN): allowed, not answered", -1},
};



class WholeCall : public testing::TestWithParam<std::tuple<Run, CallCase>> {};

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The time of the first transcript line that contains text, or -1.
double TimeOf(const std::string& transcript, const std::string& text) {
  const size_t at = transcript.find(text);
  if (at == std::string::npos) return -1;
  const size_t open = transcript.rfind('[', at);
  return std::atof(transcript.c_str() + open + 1);
}

// Seconds of voice in the transcript's "end of reception 1 after N data
// bytes (X s)".
double ReceptionSeconds(const std::string& transcript) {
  std::smatch m;
  if (!std::regex_search(transcript, m, std::regex("end of reception 1 after [0-9]+ data bytes \\(([0-9.]+) s\\)")))
    return -1;
  return std::atof(m[1].str().c_str());
}

TEST_P(WholeCall, LogRowFileAndLine) {
  const auto& [run, c] = GetParam();
  Bench b;
  b.Write("greeting.dat", CutVoiceFile(std::string(SAMPLES_DIR) + "/greet1.dat", 1.5));
  if (*c.Allowed) b.Write("allowed", c.Allowed);
  if (*c.Blocked) b.Write("blocked", c.Blocked);
  std::vector<std::string> extra = {"rings = 2", "allowed = " + b.Path("allowed"), "blocked = " + b.Path("blocked")};
  extra.insert(extra.end(), c.Extra.begin(), c.Extra.end());
  const std::string conf = b.Config(b.Path("greeting.dat"), extra);
  std::vector<std::string> sim = {"--profile", run.Profile, "--ring", "4", "--cid", "5551234,JOHN"};
  if (run.Fast) sim.push_back("--fast");
  for (const std::string& l : c.Script) {
    sim.push_back("--caller");
    sim.push_back(InBytes(l, run.Profile));
  }
  b.StartSim(sim);
  const Result r = b.Answerd({"--config", conf, "run", "--calls", "1"}, 120000);
  ASSERT_EQ(b.WaitSim(), 0);
  const std::string t = b.Transcript();
  ASSERT_EQ(r.Status, 0) << r.Err << t;
  EXPECT_NE(r.Err.find(c.Log), std::string::npos) << r.Err;

  const std::vector<Row> rows = b.Rows();
  ASSERT_EQ(rows.size(), 1u) << r.Err;
  EXPECT_EQ(rows[0].Number, "5551234");
  EXPECT_EQ(rows[0].Name, "JOHN");
  EXPECT_EQ(rows[0].Action, c.Action);
  if (c.WavSeconds < 0) {
    EXPECT_EQ(rows[0].Message, "");
    EXPECT_TRUE(b.Messages().empty());
  } else {
    ASSERT_EQ(b.Messages().size(), 1u);
    EXPECT_EQ("messages/" + b.Messages()[0], rows[0].Message);
    // A message that silence ended keeps half a second of the quiet (of the
    // second that ended it here): the rest is trimmed. (modemsim's quiet
    // codes on kovra decode to a steady tone, not to quiet: kept whole.)
    const bool bySilence =
        std::string(c.Log).find("ended by silence") != std::string::npos && std::string(run.Profile) != "kovra";
    const double expect = c.WavSeconds > 0 ? c.WavSeconds : ReceptionSeconds(t) - (bySilence ? 0.5 : 0.0);
    EXPECT_NEAR(SoxSeconds(b.Spool() + "/" + rows[0].Message), expect, bySilence ? 0.1 : 0.01) << t;
    EXPECT_NEAR(static_cast<double>(rows[0].Seconds), expect, 0.5);
  }

  const double answered = TimeOf(t, "the call is answered after");
  if (std::string(c.Action) == "allowed") {
    EXPECT_LT(answered, 0) << t;
  } else {
    ASSERT_GE(answered, 0) << t;
    EXPECT_GE(TimeOf(t, "* ring 2"), 0);
    // With --fast the rings come every 150 ms, faster than an idle answerd
    // looks at the line.
    if (!run.Fast) {
      EXPECT_LT(TimeOf(t, "* ring 3"), 0) << "answered after the second ring\n" << t;
    }
  }
  if (std::string(c.Action) == "blocked") {
    const double hungUp = TimeOf(t, "the program hangs up");
    EXPECT_GE(hungUp, answered);
    EXPECT_LT(hungUp - answered, 2.0) << t;
    EXPECT_EQ(t.find("AT+VTX"), std::string::npos);
  }
  if (std::string(c.Action) == "missed") {
    EXPECT_EQ(t.find("AT+VRX"), std::string::npos) << t;
  }
}

std::string CallName(const testing::TestParamInfo<std::tuple<Run, CallCase>>& i) {
  const auto& [run, c] = i.param;
  return RunName(run) + "_" + c.Name;
}

INSTANTIATE_TEST_SUITE_P(Answerd, WholeCall,
                         testing::Combine(testing::ValuesIn(EveryRun),
                                          testing::ValuesIn(Calls)),
                         CallName);

// SIGTERM while the caller speaks: the message so far is stored, the modem
// goes on hook, status 0. A SIGHUP before it does not cut the message; the
// owner's list works meanwhile.
TEST(AnswerdSignals, TermDuringAMessageKeepsIt) {
  Bench b;
  b.Write("greeting.dat", CutVoiceFile(std::string(SAMPLES_DIR) + "/greet1.dat", 0.5));
  const std::string conf = b.Config(b.Path("greeting.dat"), {"rings = 2"});
  b.StartSim({"--ring", "4", "--cid", "5551234,JOHN", "--caller", "speak " + Caller});
  const pid_t pid = b.StartAnswerd({"--config", conf, "run"});
  ASSERT_TRUE(WaitForText(b.Path("sim.log"), "CONNECT   (reception 1", 30000)) << b.Transcript();
  const Result list = RunProgram({ANSWERD_PATH, "--config", conf, "list"}, 10000);
  EXPECT_EQ(list.Status, 0) << list.Err;
  // A reload asked for meanwhile waits for the end of the call: it does not
  // cut the message short.
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  kill(pid, SIGHUP);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  kill(pid, SIGTERM);
  const Result r = b.WaitAnswerd(pid, 15000);
  ASSERT_EQ(b.WaitSim(), 0);
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_TRUE(std::regex_search(r.Err, std::regex("call from 5551234 \\(JOHN\\): message [23] s, ended by a stop signal")))
      << r.Err;
  const std::vector<Row> rows = b.Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Action, "message");
  const double s = SoxSeconds(b.Spool() + "/" + rows[0].Message);
  // The voice the modem sends between the request to end and its DLE ETX
  // (a few tens of ms) is not part of the message.
  EXPECT_NEAR(s, ReceptionSeconds(b.Transcript()), 0.1);
  EXPECT_GT(s, 2.2);
  EXPECT_NE(b.Transcript().find("the program hangs up"), std::string::npos) << b.Transcript();
}

// The modem goes away (a USB modem unplugged) while answerd waits for a call:
// answerd says so, waits for the device to come back, sets it up again and
// serves the next call.
TEST(AnswerdLine, LostLineIsServedAgainWhenItComesBack) {
  Bench b;
  b.Write("greeting.dat", CutVoiceFile(std::string(SAMPLES_DIR) + "/greet1.dat", 0.3));
  const std::string conf = b.Config(b.Path("greeting.dat"), {"rings = 2"});
  b.Write("idle", "call after 600s from 5550000\n");
  b.StartSim({"--fast", "--script", b.Path("idle")});
  const pid_t pid = b.StartAnswerd({"--config", conf, "run", "--calls", "1"});
  ASSERT_TRUE(WaitForText(b.Path("answerd.err"), "ready", 10000)) << ReadFile(b.Path("answerd.err"));
  b.KillSim();
  ASSERT_TRUE(WaitForText(b.Path("answerd.err"), "waiting for " + b.Device() + " to come back", 10000))
      << ReadFile(b.Path("answerd.err"));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  b.StartSim({"--fast", "--ring", "4", "--cid", "5551234,JOHN", "--caller", "speak " + Caller});
  const Result r = b.WaitAnswerd(pid, 30000);
  EXPECT_EQ(b.WaitSim(), 0);
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_NE(r.Err.find("the line is lost"), std::string::npos) << r.Err;
  EXPECT_NE(r.Err.find("call from 5551234 (JOHN): message 9 s"), std::string::npos) << r.Err;
  ASSERT_EQ(b.Rows().size(), 1u);
  EXPECT_EQ(b.Rows()[0].Action, "message");
}

// A pseudo-terminal whose slave the link names: its master, or -1.
int PtyAt(const std::string& link) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0) return -1;
  if (grantpt(master) != 0 || unlockpt(master) != 0 || symlink(ptsname(master), link.c_str()) != 0) {
    close(master);
    return -1;
  }
  return master;
}

// A modem that refuses everything: a bounded number of set-up tries, then a
// pause, then the tries again; a stop still ends answerd with status 0.
TEST(AnswerdLine, SetUpTriesThenPauses) {
  Bench b;
  const int master = PtyAt(b.Device());
  ASSERT_GE(master, 0);
  std::atomic<bool> done{false};
  // Echoes each byte and answers every command line with ERROR.
  std::thread peer([&] {
    char c;
    while (!done.load()) {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0 || read(master, &c, 1) != 1) continue;
      if (write(master, &c, 1) != 1) break;
      if (c == '\r' && write(master, "\r\nERROR\r\n", 9) != 9) break;
    }
  });
  const std::string conf = b.Config("", {"tries = 2", "retry_pause = 1"});
  const pid_t pid = b.StartAnswerd({"--config", conf, "run"});
  const bool paused = WaitForText(b.Path("answerd.err"), "pausing 1 s before trying again\n", 30000);
  const bool again = WaitForText(b.Path("answerd.err"), "pausing 1 s before trying again\nmodem on " + b.Device() +
                                                            ": set-up failed (refused), try 1 of 2", 30000);
  kill(pid, SIGTERM);
  const Result r = b.WaitAnswerd(pid, 30000);
  done.store(true);
  peer.join();
  close(master);
  EXPECT_TRUE(paused && again) << r.Err;
  EXPECT_NE(r.Err.find("set-up failed (refused), try 1 of 2\n"), std::string::npos) << r.Err;
  EXPECT_NE(r.Err.find("set-up failed (refused), try 2 of 2\n"), std::string::npos) << r.Err;
  EXPECT_EQ(r.Status, 0) << r.Err;
}

// A device another program holds (here this test, as ModemManager or a
// terminal program would): answerd names the likely holders once and ends
// with status 2 instead of retrying for ever.
TEST(AnswerdLine, HeldDeviceEndsWithStatus2) {
  Bench b;
  const int master = PtyAt(b.Device());
  ASSERT_GE(master, 0);
  setenv("FOSSIL_PORT7", b.Device().c_str(), 1);
  ASSERT_EQ(PortOpen(7, 19200, 'N', 8, 1), 7);
  const Result r = b.Answerd({"--config", b.Config(""), "run"}, 30000);
  PortClose(7);
  unsetenv("FOSSIL_PORT7");
  close(master);
  EXPECT_EQ(r.Status, 2) << r.Err;
  EXPECT_NE(r.Err.find("modem on " + b.Device() +
                       ": held by another program (ModemManager? a terminal program?); not trying again"),
            std::string::npos)
      << r.Err;
  EXPECT_EQ(r.Err.find("try 1 of"), std::string::npos) << r.Err;
}

// SIGHUP reads the settings again (a bad file is named and the old settings
// stay); SIGINT, like SIGTERM, ends answerd with status 0.
TEST(AnswerdSignals, HangUpReloadsInterruptStops) {
  Bench b;
  const std::string conf = b.Config("", {"rings = 2"});
  b.Write("idle", "call after 600s from 5550000\n");
  b.StartSim({"--fast", "--script", b.Path("idle")});
  const pid_t pid = b.StartAnswerd({"--config", conf, "run"});
  ASSERT_TRUE(WaitForText(b.Path("answerd.err"), "answering after 2 rings", 10000)) << ReadFile(b.Path("answerd.err"));
  b.Config("", {"rings = 3", "rings = many"});
  kill(pid, SIGHUP);
  EXPECT_TRUE(WaitForText(b.Path("answerd.err"),
                          "settings not reloaded: " + conf + ":", 10000));
  b.Config("", {"rings = 3"});
  kill(pid, SIGHUP);
  EXPECT_TRUE(WaitForText(b.Path("answerd.err"), "settings reloaded\n", 10000));
  kill(pid, SIGINT);
  const Result r = b.WaitAnswerd(pid, 15000);
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_NE(r.Err.find(": rings: 'many' is not a whole number from 1 to 20\n"), std::string::npos) << r.Err;
}

// A spool on a small file system that fills up, three calls in one session:
// the message that does not fit is lost and said so, the earlier one stays
// whole, and the next call is answered and kept once there is room again.
TEST(AnswerdSpool, FullDiskLosesNoEarlierMessage) {
  Bench b;
  RunProgram({"/bin/mkdir", "-p", b.Spool()});
  if (mount("tmpfs", b.Spool().c_str(), "tmpfs", 0, "size=400k") != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
  b.Write("greeting.dat", CutVoiceFile(std::string(SAMPLES_DIR) + "/greet1.dat", 0.5));
  const std::string conf = b.Config(b.Path("greeting.dat"), {"rings = 2"});
  std::string script;
  for (int i = 0; i < 3; ++i) script += "call after 3s from 5551234 JOHN\nspeak " + Caller + "\n";
  b.Write("script", script);
  b.StartSim({"--fast", "--script", b.Path("script")});
  const pid_t pid = b.StartAnswerd({"--config", conf, "run", "--calls", "3"});
  const std::string log = b.Path("answerd.err");
  ASSERT_TRUE(WaitForText(log, "): message 9 s", 30000)) << ReadFile(log);
  ASSERT_EQ(b.Messages().size(), 1u);
  const std::string first = b.Spool() + "/messages/" + b.Messages()[0];
  const std::string before = ReadFile(first);
  // Fill what is left but for a few KB: the database still has room for a
  // row, the next message does not fit.
  RunProgram({"/bin/sh", "-c", "dd if=/dev/zero of='" + b.Spool() + "/filler' bs=1k count=$(( $(df -k --output=avail '" +
                                   b.Spool() + "' | tail -1) - 40 )) 2>/dev/null"});
  ASSERT_TRUE(WaitForText(log, "No space left on device", 30000)) << ReadFile(log);
  RunProgram({"/bin/rm", "-f", b.Spool() + "/filler"});
  const Result r = b.WaitAnswerd(pid, 60000);
  EXPECT_EQ(b.WaitSim(), 0);
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(Count(r.Err, "): message 9 s"), 2u) << r.Err;
  EXPECT_EQ(ReadFile(first), before);
  EXPECT_NEAR(SoxSeconds(first), 9.39, 0.01);
  const std::vector<Row> rows = b.Rows();
  ASSERT_GE(rows.size(), 2u) << r.Err;
  EXPECT_EQ(rows.front().Action, "message");
  EXPECT_EQ(rows.back().Action, "message");
  if (rows.size() == 3) {
    EXPECT_EQ(rows[1].Action, "missed");  // its row fitted, its message did not
  }
  EXPECT_EQ(b.Messages().size(), 2u);
  for (const std::string& m : b.Messages()) EXPECT_NEAR(SoxSeconds(b.Spool() + "/messages/" + m), 9.39, 0.01);
  umount(b.Spool().c_str());
}

}  // namespace

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

long RssKb(pid_t pid) {
  const std::string status = ReadFile("/proc/" + std::to_string(pid) + "/status");
  const size_t at = status.find("VmRSS:");
  return at == std::string::npos ? -1 : std::atol(status.c_str() + at + 6);
}

// 300 calls in one session of modemsim, every tenth from a blocked number:
// memory stays flat (RSS at call 300 within 10 % of call 10), and every
// message is both in the call log and in the folder.
TEST(AnswerdSoak, ThreeHundredCallsInOneSession) {
  Bench b;
  b.Write("short.dat", CutVoiceFile(Caller, 0.3));
  b.Write("blocked", "1900*\n");
  std::string script = "ring 4\n";
  for (int i = 0; i < 300; ++i) {
    script += "call after 0.05s from " + std::string(i % 10 == 5 ? "19005550000 SPAM" : "5551234 JOHN") + "\n";
    if (i % 10 != 5) script += "speak " + b.Path("short.dat") + "\n";
  }
  b.Write("script", script);
  b.Write("greeting.dat", CutVoiceFile(std::string(SAMPLES_DIR) + "/greet1.dat", 0.2));
  // Without silence detection the caller's message ends with the caller's
  // stop event (DLE q) right after the speech: the calls stay short.
  const std::string conf =
      b.Config(b.Path("greeting.dat"), {"rings = 2", "silence = 0", "blocked = " + b.Path("blocked")});
  b.StartSim({"--fast", "--script", b.Path("script")});
  const pid_t pid = b.StartAnswerd({"--config", conf, "run"});
  long rss10 = -1, rss300 = -1;
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(8);
  while (std::chrono::steady_clock::now() < end) {
    const size_t calls = Count(ReadFile(b.Path("answerd.err")), "call from ");
    if (calls >= 10 && rss10 < 0) rss10 = RssKb(pid);
    if (calls >= 300) {
      rss300 = RssKb(pid);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(pid, SIGTERM);
  const Result r = b.WaitAnswerd(pid, 20000);
  b.WaitSim();
  ASSERT_GT(rss300, 0) << "300 calls not served in time:\n" << r.Err.substr(r.Err.size() > 3000 ? r.Err.size() - 3000 : 0);
  EXPECT_EQ(r.Status, 0);
  // AddressSanitizer keeps freed memory in quarantine (up to 256 MB), so RSS
  // grows there whatever the program does; its leak check runs at the exit.
  if (!kSanitized) {
    EXPECT_LE(rss300, rss10 * 11 / 10) << "RSS at call 10: " << rss10 << " kB, at call 300: " << rss300 << " kB";
  }
  std::printf("RSS at call 10: %ld kB, at call 300: %ld kB\n", rss10, rss300);
  const std::vector<Row> rows = b.Rows();
  ASSERT_EQ(rows.size(), 300u);
  std::vector<std::string> named;
  size_t blocked = 0;
  for (const Row& row : rows) {
    if (row.Action == "blocked") {
      ++blocked;
      continue;
    }
    EXPECT_EQ(row.Action, "message") << row.Id;
    named.push_back(row.Message.substr(sizeof "messages/" - 1));
  }
  EXPECT_EQ(blocked, 30u);
  std::sort(named.begin(), named.end());
  EXPECT_EQ(named, b.Messages());
  EXPECT_EQ(Count(r.Err, ": message 0 s, ended by silence"), 270u) << r.Err.substr(0, 2000);
}

}  // namespace
