// Debian's dialling, getty and fax programs against modemsim as black-box
// peers: wvdial and chat dialling out, mgetty answering an incoming call,
// efax sending a fax. Each test is skipped when its program is missing.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "sim_harness.h"

namespace {

bool Have(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// The exit status of a shell command (-1 when it did not exit).
int Shell(const std::string& cmd) {
  int rc = std::system(cmd.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// ---------------------------------------------------------------- wvdial

struct WvdialCase {
  const char* Name;
  const char* Outcome;
  int Status;
  const char* Says;
};

void PrintTo(const WvdialCase& c, std::ostream* os) { *os << c.Name; }

class Wvdial : public testing::TestWithParam<WvdialCase> {};

// wvdial with a wvdial.conf pointing at the line: the scripted outcome, and
// its exit status for it; never "Invalid dial command". wvdial 1.61 now and
// then aborts on an assertion of its own task library while it waits for the
// carrier, whatever the line says; such a run is tried again.
TEST_P(Wvdial, DialsAndGetsTheOutcome) {
  const WvdialCase& c = GetParam();
  if (!Have("wvdial")) GTEST_SKIP() << "wvdial is not installed";
  for (int attempt = 1;; ++attempt) {
    Sim sim({"--fast", "--profile", "usr5637", "--caller", std::string("dial 5551234 ") + c.Outcome}, true, false);
    std::string conf = sim.Dir() + "/wvdial.conf";
    std::ofstream(conf) << "[Dialer Defaults]\nModem = " << sim.Path()
                        << "\nBaud = 115200\nInit1 = ATZ\nInit2 = AT&C1&D2\nPhone = 5551234\nUsername = user\n"
                           "Password = pass\nDial Attempts = 1\nAbort on Busy = 1\n";
    std::string out = sim.Dir() + "/wvdial.out";
    int status = Shell("timeout 60 wvdial --config=" + conf + " >" + out + " 2>&1");
    EXPECT_EQ(sim.Close(), 0);
    std::string said = Slurp(out);
    if (said.find("WVTASK_MAGIC' failed") != std::string::npos && attempt < 5) continue;
    EXPECT_EQ(status, c.Status) << said;
    EXPECT_NE(said.find(c.Says), std::string::npos) << said;
    EXPECT_EQ(said.find("Invalid dial command"), std::string::npos) << said;
    break;
  }
}

INSTANTIATE_TEST_SUITE_P(Modemsim, Wvdial,
                         testing::Values(WvdialCase{"Busy", "busy", 1, "The line is busy."},
                                         // After its one attempt wvdial gives up with status 0.
                                         WvdialCase{"NoCarrier", "no-carrier", 0, "No Carrier!"},
                                         WvdialCase{"NoDialtone", "no-dialtone", 1, "No dial tone."}),
                         [](const testing::TestParamInfo<WvdialCase>& info) { return std::string(info.param.Name); });

// ------------------------------------------------------------------ chat

struct ChatCase {
  const char* Name;
  const char* Outcome;
  int Status;  // chat: 0 connected, 4 the first ABORT string (BUSY), 5 the second (NO CARRIER)
};

void PrintTo(const ChatCase& c, std::ostream* os) { *os << c.Name; }

class ChatDial : public testing::TestWithParam<ChatCase> {};

TEST_P(ChatDial, EndsAsScripted) {
  const ChatCase& c = GetParam();
  if (!Have("chat")) GTEST_SKIP() << "chat (package ppp) is not installed";
  Sim sim({"--fast", "--profile", "cx930xx", "--caller", std::string("dial 5551234 ") + c.Outcome}, true, false);
  std::string cmd = "timeout 60 chat -t 5 ABORT BUSY ABORT 'NO CARRIER' '' ATZ OK ATDT5551234 CONNECT <" + sim.Path() +
                    " >" + sim.Path();
  EXPECT_EQ(Shell(cmd), c.Status);
  EXPECT_EQ(sim.Close(), 0);
  EXPECT_NE(sim.Transcript().find("dialled 5551234 (data call)"), std::string::npos) << sim.Transcript();
}

INSTANTIATE_TEST_SUITE_P(Modemsim, ChatDial,
                         testing::Values(ChatCase{"Answer", "answer", 0}, ChatCase{"Busy", "busy", 4},
                                         ChatCase{"NoCarrier", "no-carrier", 5}),
                         [](const testing::TestParamInfo<ChatCase>& info) { return std::string(info.param.Name); });

// chat dialling a voice call as a program does that ends its lines with
// CR LF: "ATD5551234;" then CR LF. The LF comes within 125 ms of the CR and
// must not abort the dial: OK, in the data class as in voice.
struct ChatVoiceCase {
  const char* Name;
  const char* Profile;
  const char* Fclass;
};

void PrintTo(const ChatVoiceCase& c, std::ostream* os) { *os << c.Name; }

class ChatVoiceDial : public testing::TestWithParam<ChatVoiceCase> {};

TEST_P(ChatVoiceDial, CrLfGetsOk) {
  const ChatVoiceCase& c = GetParam();
  if (!Have("chat")) GTEST_SKIP() << "chat (package ppp) is not installed";
  Sim sim({"--profile", c.Profile}, true, false);
  std::string cmd = std::string("timeout 60 chat -t 5 ABORT 'NO CARRIER' ABORT ERROR '' ATZ OK AT+FCLASS=") + c.Fclass +
                    " OK 'ATD5551234;\\r\\n\\c' OK ATH OK <" + sim.Path() + " >" + sim.Path();
  EXPECT_EQ(Shell(cmd), 0) << sim.Transcript();
  EXPECT_EQ(sim.Close(), 0);
  EXPECT_NE(sim.Transcript().find("dialled 5551234"), std::string::npos) << sim.Transcript();
  EXPECT_NE(sim.Summary().find("the line is on hook"), std::string::npos) << sim.Summary();
}

INSTANTIATE_TEST_SUITE_P(Modemsim, ChatVoiceDial,
                         testing::Values(ChatVoiceCase{"UsrData", "usr5637", "0"},
                                         ChatVoiceCase{"UsrVoice", "usr5637", "8"},
                                         ChatVoiceCase{"CxData", "cx930xx", "0"}),
                         [](const testing::TestParamInfo<ChatVoiceCase>& info) { return std::string(info.param.Name); });

// ---------------------------------------------------------------- mgetty

class Mgetty : public testing::TestWithParam<const char*> {};

// mgetty initialises the modem, sees RING, logs the caller ID, answers and
// gives up when no carrier comes within S7 (set to 3 s). At the real rate:
// mgetty waits for its line to be quiet after the set-up, when --fast rings
// would already be ringing.
TEST_P(Mgetty, AnswersAndGivesUpWithoutACarrier) {
  if (!Have("mgetty")) GTEST_SKIP() << "mgetty is not installed";
  if (Shell("test -w /var/lock && test -w /var/log/mgetty") != 0)
    GTEST_SKIP() << "mgetty needs /var/lock and /var/log/mgetty writable (run as root)";
  Sim sim({"--profile", GetParam(), "--ring", "4", "--cid", "5551234,JOHN DOE"}, true, false);
  std::string tty = sim.Path().substr(5);  // without /dev/
  std::string log = "/var/log/mgetty/mg_" + tty.substr(0, tty.find('/')) + "-" + tty.substr(tty.find('/') + 1) + ".log";
  std::remove(log.c_str());
  auto start = std::chrono::steady_clock::now();
  int status = Shell("timeout 60 mgetty -x 5 -D -n 2 -s 115200 -m '\"\" ATZ OK AT+VCID=1 OK ATS7=3 OK' " + tty +
                   " >/dev/null 2>&1");
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
  EXPECT_NE(status, 124) << "mgetty hung";
  EXPECT_LT(seconds, 30);
  EXPECT_EQ(sim.Close(), 0);
  std::string mlog = Slurp(log);
  EXPECT_NE(mlog.find("RING"), std::string::npos) << mlog;
  EXPECT_NE(mlog.find("caller='5551234'"), std::string::npos) << mlog;
  EXPECT_NE(mlog.find("name='JOHN DOE'"), std::string::npos) << mlog;
  EXPECT_NE(mlog.find("NO CARRIER"), std::string::npos) << mlog;
  std::string t = sim.Transcript();
  EXPECT_NE(t.find("> ATA"), std::string::npos) << t;
  EXPECT_NE(t.find("< NO CARRIER   (answered; no data caller is simulated, 3.0 s (S7)"), std::string::npos) << t;
  std::remove(log.c_str());
}

INSTANTIATE_TEST_SUITE_P(Modemsim, Mgetty, testing::Values("kovra", "usr5637", "cx930xx"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// ------------------------------------------------------------------ efax

class Efax : public testing::TestWithParam<const char*> {};

// efax in fax class 1 dials; no fax peer answers, and it reports the
// failure (its status 2) at once instead of hanging.
TEST_P(Efax, ReportsTheFailedFaxCall) {
  if (!Have("efax") || !Have("efix")) GTEST_SKIP() << "efax is not installed";
  Sim sim({"--fast", "--profile", GetParam(), "--caller", "dial 5551234 answer"}, true, false);
  std::string page = sim.Dir() + "/page";
  std::ofstream(page + ".txt") << "a page\n";
  ASSERT_EQ(Shell("efix -i text -o tiffg3 " + page + ".txt >" + page + ".tif 2>/dev/null"), 0);
  std::string out = sim.Dir() + "/efax.out";
  EXPECT_EQ(Shell("timeout 60 efax -d " + sim.Path() + " -o1 -t 5551234 " + page + ".tif >" + out + " 2>&1"), 2);
  EXPECT_EQ(sim.Close(), 0);
  std::string said = Slurp(out);
  EXPECT_NE(said.find("in class 1"), std::string::npos) << said;
  EXPECT_NE(said.find("dial command failed"), std::string::npos) << said;
  EXPECT_NE(sim.Transcript().find("no fax peer is simulated"), std::string::npos) << sim.Transcript();
}

INSTANTIATE_TEST_SUITE_P(Modemsim, Efax, testing::Values("usr5637", "cx930xx"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
