// One settings file for the service and the owner: the unit reads the
// installed file with the device from its instance name, %d gives each modem
// its spool, and the owner's commands find the same spool and never make one.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "answerd/service.h"
#include "answerd/store.h"
#include "harness.h"

namespace {

void NoLog(const std::string&) {}

TEST(OneSettingsFile, UnitReadsTheInstalledFileWithTheInstancesDevice) {
  const std::string unit = ReadFile(ANSWERD_UNIT);
  EXPECT_NE(unit.find("\nExecStart=/usr/bin/answerd --config /etc/kovra-voice/answerd.conf --device /dev/%I run\n"),
            std::string::npos)
      << unit;
  // The example file, as installed, gives the instance its own spool.
  SettingsSource src;
  src.ConfigPath = ANSWERD_CONF_EXAMPLE;
  src.ConfigGiven = true;
  src.Options = {{"device", "/dev/ttyACM1"}};
  Settings s;
  std::string error;
  ASSERT_TRUE(LoadSettings(src, &s, &error)) << error;
  EXPECT_EQ(s.Spool, "/var/lib/answerd/ttyACM1");
  EXPECT_EQ(s.BlockedFile(), "/var/lib/answerd/ttyACM1/blocked");
  src.Options = {{"device", "/dev/ttyUSB0"}, {"spool", "/srv/a%%b/%d"}};
  ASSERT_TRUE(LoadSettings(src, &s, &error)) << error;
  EXPECT_EQ(s.Spool, "/srv/a%b/ttyUSB0");
}

struct OwnerRun {
  const char* Name;
  std::vector<std::string> Args;
  const char* Err;  // SPOOL and CONF stand for the paths
};
void PrintTo(const OwnerRun& c, std::ostream* os) { *os << c.Name; }

class NoSpool : public testing::TestWithParam<OwnerRun> {};

// Without a spool the owner's commands say which spool and which file, exit
// 1 and leave nothing behind.
TEST_P(NoSpool, IsAnErrorNamingTheFileAndTheSpool) {
  const OwnerRun& c = GetParam();
  Bench b;
  b.Write("a.conf", "device = " + b.Device() + "\nspool = " + b.Path("var/%d") + "\n");
  const std::string conf = b.Path("a.conf");
  std::vector<std::string> argv = {ANSWERD_PATH, "--config", conf};
  argv.insert(argv.end(), c.Args.begin(), c.Args.end());
  const Result r = RunProgram(argv);
  std::string want = c.Err;
  for (size_t at; (at = want.find("SPOOL")) != std::string::npos;) want.replace(at, 5, b.Path("var/modem"));
  for (size_t at; (at = want.find("CONF")) != std::string::npos;) want.replace(at, 4, conf);
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Err, want + "\n");
  EXPECT_NE(access(b.Path("var").c_str(), F_OK), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Answerd, NoSpool,
    testing::Values(OwnerRun{"List", {"list"}, "answerd: no spool at SPOOL (set in CONF:2): there is no call log SPOOL/calls.db"},
                    OwnerRun{"Play", {"play", "1"}, "answerd: no spool at SPOOL (set in CONF:2): there is no call log SPOOL/calls.db"},
                    OwnerRun{"Delete", {"delete", "1"}, "answerd: no spool at SPOOL (set in CONF:2): there is no call log SPOOL/calls.db"},
                    OwnerRun{"Block", {"block", "5551234"}, "answerd: no spool at SPOOL (set in CONF:2): there is no folder SPOOL"},
                    OwnerRun{"Unblock", {"unblock", "5551234"}, "answerd: no spool at SPOOL (set in CONF:2): there is no folder SPOOL"}),
    [](const testing::TestParamInfo<OwnerRun>& i) { return i.param.Name; });

// The spool the service keeps (made as the service makes it) is the one the
// owner's commands read with the same file and no other option.
TEST(OneSettingsFile, OwnerReadsTheServicesSpool) {
  Bench b;
  const std::string conf = b.Config("", {"spool = " + b.Path("var/%d")});
  RunProgram({"/bin/mkdir", b.Path("var")});
  {
    Spool s(NoLog);
    std::string error;
    ASSERT_TRUE(s.Open(b.Path("var/modem"), &error)) << error;
    CallRow r;
    r.Started = "2027-01-03T10:00:00+00:00";
    r.Number = "5551234";
    r.Action = "missed";
    s.EndCall(r, false, "call from 5551234: missed", "");
    s.Close();
  }
  const Result r = RunProgram({ANSWERD_PATH, "--config", conf, "list"});
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_NE(r.Out.find("5551234"), std::string::npos) << r.Out;
}

}  // namespace
