// answerd's parts that need no modem: the settings file, the number lists,
// the call log's schema and the spool's writer.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "answerd/numbers.h"
#include "answerd/owner.h"
#include "answerd/settings.h"
#include "answerd/store.h"
#include "harness.h"

namespace {

// ---------------------------------------------------------------- settings

struct BadLine {
  const char* Name;
  const char* Line;
  const char* Expect;  // after "FILE:2: "
};
void PrintTo(const BadLine& c, std::ostream* os) { *os << c.Name; }

class SettingsFile : public testing::TestWithParam<BadLine> {};

// The bad line is the second one, after a good one and a comment: the message
// names the file, the line and what is wrong, on one line.
TEST_P(SettingsFile, NamesFileLineAndFault) {
  Bench b;
  b.Write("a.conf", std::string("rings = 3   # a comment\n") + GetParam().Line + "\n");
  Settings s;
  std::string error;
  ASSERT_FALSE(LoadSettingsFile(&s, b.Path("a.conf"), &error));
  EXPECT_EQ(error, b.Path("a.conf") + ":2: " + GetParam().Expect);
  EXPECT_EQ(error.find('\n'), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Answerd, SettingsFile,
    testing::Values(BadLine{"NoEquals", "rings 4", "'rings 4' is not a `key = value` line"},
                    BadLine{"UnknownKey", "ringz = 4", "unknown key 'ringz'"},
                    BadLine{"NotANumber", "rings = four", "rings: 'four' is not a whole number from 1 to 20"},
                    BadLine{"Negative", "max_message = -5", "max_message: '-5' is not a whole number from 1 to 3600"},
                    BadLine{"TooBig", "rings = 99999999999999999999",
                            "rings: '99999999999999999999' is not a whole number from 1 to 20"},
                    BadLine{"Zero", "max_message = 0", "max_message: '0' is not a whole number from 1 to 3600"},
                    BadLine{"Trailing", "silence = 5s", "silence: '5s' is not a whole number from 0 to 25"},
                    BadLine{"Modem", "modem = hayes", "modem: 'hayes' is not a modem (auto, kovra, usr5637 or cx930xx)"},
                    BadLine{"EmptyDevice", "device =", "device: needs a value"},
                    BadLine{"Verbose", "verbose = maybe", "verbose: 'maybe' is not yes or no"}),
    [](const testing::TestParamInfo<BadLine>& i) { return i.param.Name; });

TEST(SettingsFile, ReadsEveryKeyOfTheExample) {
  Settings s;
  std::string error;
  ASSERT_TRUE(LoadSettingsFile(&s, ANSWERD_CONF_EXAMPLE, &error)) << error;
  EXPECT_EQ(s.Device, "/dev/ttyACM0");
  EXPECT_EQ(s.Rings, 4);
  EXPECT_EQ(s.MaxMessage, 120);
  EXPECT_EQ(s.Silence, 5);
  EXPECT_EQ(s.BlockedFile(), "/var/lib/answerd/blocked");
}

TEST(SettingsFile, UnreadableGreetingNamesTheLineThatSetIt) {
  Bench b;
  b.Write("a.conf", "\n\ngreeting = " + b.Path("missing.dat") + "\n");
  Settings s;
  std::string error;
  ASSERT_TRUE(LoadSettingsFile(&s, b.Path("a.conf"), &error));
  ASSERT_FALSE(CheckSettings(s, &error));
  EXPECT_EQ(error, b.Path("a.conf") + ":3: greeting: cannot read " + b.Path("missing.dat") +
                       ": No such file or directory");
}

// ------------------------------------------------------------ number lists

struct Match {
  const char* Number;
  char NoNumber;
  bool Expect;
};

TEST(NumberList, NumbersPrefixesAndWithheldCallers) {
  Bench b;
  b.Write("list", "# friends\n5551234\n  1900*   # premium lines\n+4930*\nprivate\n\n");
  NumberList l;
  std::string error;
  ASSERT_TRUE(LoadNumberList(b.Path("list"), &l, &error)) << error;
  const Match cases[] = {{"5551234", 0, true},  {"55512345", 0, false}, {"555123", 0, false},
                         {"19005550000", 0, true}, {"1900", 0, true},   {"190", 0, false},
                         {"+493012345", 0, true}, {"493012345", 0, false}, {"", 'P', true},
                         {"", 'O', false},        {"", 0, false}};
  for (const Match& m : cases) EXPECT_EQ(l.Matches(m.Number, m.NoNumber), m.Expect) << m.Number << " " << m.NoNumber;
}

TEST(NumberList, MissingFileIsEmptyBadEntryNamesItsLine) {
  Bench b;
  NumberList l;
  std::string error;
  EXPECT_TRUE(LoadNumberList(b.Path("none"), &l, &error));
  EXPECT_FALSE(l.Matches("5551234", 0));
  b.Write("list", "5551234\n555-1234\n");
  EXPECT_FALSE(LoadNumberList(b.Path("list"), &l, &error));
  EXPECT_EQ(error, b.Path("list") + ":2: '555-1234' is not a number, a prefix (digits and *), private or unknown");
}

// Writers at the same time (the owner's commands, two terminals) lose no line,
// and an entry already there is not written twice.
TEST(NumberList, AppendsFromManyWritersLoseNothing) {
  Bench b;
  b.Write("list", "111");  // no line end after the last entry
  std::vector<std::thread> ts;
  for (int t = 0; t < 8; ++t)
    ts.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        bool already = false;
        std::string error;
        EXPECT_TRUE(AppendNumber(b.Path("list"), std::to_string(1000 + t * 100 + i), &already, &error)) << error;
      }
    });
  for (auto& t : ts) t.join();
  bool already = false;
  std::string error;
  ASSERT_TRUE(AppendNumber(b.Path("list"), "1000", &already, &error));
  EXPECT_TRUE(already);
  NumberList l;
  ASSERT_TRUE(LoadNumberList(b.Path("list"), &l, &error)) << error;
  EXPECT_EQ(l.Exact.size(), 201u);
  EXPECT_TRUE(l.Matches("111", 0));
}

// ----------------------------------------------------------- the call log

int UserVersion(const std::string& path) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &st, nullptr);
  int v = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int(st, 0) : -1;
  sqlite3_finalize(st);
  sqlite3_close(db);
  return v;
}

TEST(CallDb, NewSchemaInWalModeAndNewerOnesRefused) {
  Bench b;
  {
    CallDb db;
    std::string error;
    ASSERT_TRUE(db.Open(b.Spool(), &error)) << error;
    CallRow r;
    r.Started = IsoNow();
    r.Action = "missed";
    ASSERT_TRUE(db.Insert(&r, &error)) << error;
    EXPECT_EQ(r.Id, 1);
    r.Action = "rang";  // not one of the four
    EXPECT_FALSE(db.Insert(&r, &error));
  }
  EXPECT_EQ(UserVersion(b.Spool() + "/calls.db"), CallDb::SchemaVersion);
  EXPECT_EQ(RunProgram({"/usr/bin/sqlite3", b.Spool() + "/calls.db", "PRAGMA journal_mode"}).Out, "wal\n");
  // Opening again migrates nothing and keeps the row.
  {
    CallDb db;
    std::string error;
    std::vector<CallRow> rows;
    ASSERT_TRUE(db.Open(b.Spool(), &error) && db.List(&rows, &error)) << error;
    EXPECT_EQ(rows.size(), 1u);
  }
  RunProgram({"/usr/bin/sqlite3", b.Spool() + "/calls.db", "PRAGMA user_version = 7"});
  CallDb db;
  std::string error;
  EXPECT_FALSE(db.Open(b.Spool(), &error));
  EXPECT_NE(error.find("made by a newer answerd (schema 7, this one knows 1)"), std::string::npos) << error;
}

TEST(CallDb, StartedIsLocalTimeWithItsOffset) {
  const std::string t = IsoNow();
  ASSERT_EQ(t.size(), 25u) << t;
  EXPECT_TRUE(t[10] == 'T' && (t[19] == '+' || t[19] == '-') && t[22] == ':') << t;
}

// ------------------------------------------------------------------ spool

std::string Replace(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
  return s;
}

void NoLogLines(const std::string&) {}

std::vector<std::string> Logged;
void Collect(const std::string& line) { Logged.push_back(line); }

CallRow MessageRow() {
  CallRow r;
  r.Started = "2026-12-25T09:15:00+01:00";
  r.Number = "5551234";
  r.Name = "JOHN";
  r.Action = "message";
  return r;
}

// A call that leaves ten samples.
void ShortMessage(Spool& s) {
  const uint8_t samples[10] = {};
  s.BeginMessage(8000);
  s.AddSamples(samples, sizeof samples);
  s.EndCall(MessageRow(), true, "call");
}

TEST(Spool, MessageIsWholeInTheFolderAndTheLog) {
  Bench b;
  Logged.clear();
  {
    Spool s(Collect);
    std::string error;
    ASSERT_TRUE(s.Open(b.Spool(), &error)) << error;
    const std::vector<uint8_t> samples(8001, 0x80);  // an odd count: the RIFF pad byte
    s.BeginMessage(8000);
    s.AddSamples(samples.data(), 5000);
    s.AddSamples(samples.data() + 5000, 3001);
    s.EndCall(MessageRow(), true, "call from 5551234 (JOHN)");
    // Two calls in the same second get names of their own.
    s.BeginMessage(8000);
    s.AddSamples(samples.data(), 100);
    s.EndCall(MessageRow(), true, "call from 5551234 (JOHN)");
    s.Close();
  }
  const std::vector<Row> rows = b.Rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].Message, "messages/2026-12-25T09-15-00.wav");
  EXPECT_EQ(rows[1].Message, "messages/2026-12-25T09-15-00-1.wav");
  EXPECT_EQ(rows[0].Seconds, 1);
  EXPECT_EQ(b.Messages(), (std::vector<std::string>{"2026-12-25T09-15-00-1.wav", "2026-12-25T09-15-00.wav"}));
  EXPECT_NEAR(SoxSeconds(b.Spool() + "/" + rows[0].Message), 8001.0 / 8000, 1e-4);
  // The sound, its pad byte, then the call's own fields.
  const std::string wav = ReadFile(b.Spool() + "/" + rows[0].Message);
  EXPECT_EQ(wav.substr(44 + 8002, 4), "LIST");
  MessageInfo m;
  ASSERT_TRUE(ReadMessageInfo(wav, &m));
  EXPECT_EQ(m.Row.Id, 1);
  EXPECT_EQ(m.Row.Started, "2026-12-25T09:15:00+01:00");
  EXPECT_EQ(m.Row.Number, "5551234");
  EXPECT_EQ(m.Row.Name, "JOHN");
  EXPECT_EQ(m.Row.Seconds, 1);
  ASSERT_EQ(Logged.size(), 2u);
  EXPECT_EQ(Logged[0], "call from 5551234 (JOHN): message 1 s");
}

// A folder the writer cannot write to: the call is still in the log (as
// missed), the reason in the journal, and no file, not even a temporary one.
TEST(Spool, MessageThatCannotBeWrittenIsInNeither) {
  Bench b;
  Logged.clear();
  Spool s(Collect);
  std::string error;
  ASSERT_TRUE(s.Open(b.Spool(), &error)) << error;
  s.Drain();
  // A file in place of the folder: every create in it fails, for root too.
  ASSERT_EQ(system(("rm -rf '" + b.Spool() + "/messages' && touch '" + b.Spool() + "/messages'").c_str()), 0);
  const uint8_t samples[100] = {};
  s.BeginMessage(8000);
  s.AddSamples(samples, sizeof samples);
  s.EndCall(MessageRow(), true, "call from 5551234 (JOHN)");
  s.Close();
  const std::vector<Row> rows = b.Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Action, "missed");
  EXPECT_EQ(rows[0].Message, "");
  ASSERT_EQ(Logged.size(), 1u);
  EXPECT_EQ(Logged[0], "call from 5551234 (JOHN): message lost: Not a directory");
}

// What a crash leaves: a temporary file (never renamed, so no message) goes;
// a message whose row never went in is entered again from its own fields;
// a file that is no message of answerd's stays as it is.
TEST(Spool, LeftoversOfACrashAreSortedAtStart) {
  Bench b;
  Logged.clear();
  {
    Spool s(Collect);
    std::string error;
    ASSERT_TRUE(s.Open(b.Spool(), &error)) << error;
    ShortMessage(s);
  }
  const std::string kept = ReadFile(b.Spool() + "/messages/2026-12-25T09-15-00.wav");
  b.Write("spool/messages/2026-12-24T10-00-00.wav", kept);  // a copy whose row was lost
  b.Write("spool/messages/.tmp-1-1.wav", "half");
  b.Write("spool/messages/2026-01-01T00-00-00.wav", "no row");
  Spool s(Collect);
  std::string error;
  ASSERT_TRUE(s.Open(b.Spool(), &error)) << error;
  s.Close();
  EXPECT_EQ(b.Messages(), (std::vector<std::string>{"2026-01-01T00-00-00.wav", "2026-12-24T10-00-00.wav",
                                                    "2026-12-25T09-15-00.wav"}));
  EXPECT_EQ(ReadFile(b.Spool() + "/messages/2026-01-01T00-00-00.wav"), "no row");
  const std::vector<Row> rows = b.Rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].Id, 2);  // id 1, which the file names, is taken
  EXPECT_EQ(rows[1].Message, "messages/2026-12-24T10-00-00.wav");
  EXPECT_EQ(rows[1].Number, "5551234");
  ASSERT_GE(Logged.size(), 3u);
  EXPECT_EQ(Logged[1], "messages/2026-01-01T00-00-00.wav: no call in the log names it, and it carries no call's "
                       "fields; left as it is");
  EXPECT_EQ(Logged[2], "recovered messages/2026-12-24T10-00-00.wav (call 1 from 5551234 (JOHN), 0 s)");
}

// ----------------------------------------------- faults of the call log

// Holds a write lock on the call log, as another program's open
// transaction does, until released.
class LogLocker {
 public:
  explicit LogLocker(const std::string& spool) {
    sqlite3_open((spool + "/calls.db").c_str(), &db_);
    sqlite3_busy_timeout(db_, 5000);
    EXPECT_EQ(sqlite3_exec(db_, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db_);
  }
  ~LogLocker() { Release(); }
  void Release() {
    if (db_ == nullptr) return;
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db_);
    db_ = nullptr;
  }

 private:
  sqlite3* db_ = nullptr;
};

std::string IntegrityCheck(const std::string& spool) {
  return RunProgram({"/usr/bin/sqlite3", spool + "/calls.db", "PRAGMA integrity_check"}).Out;
}

struct LogFault {
  const char* Name;
  // Done between two sessions of the writer, each with calls of its own;
  // the first session's calls are made while `during` holds (when set).
  bool LockDuringCalls;
  const char* BetweenSessions;  // shell words on SPOOL, or ""
};
void PrintTo(const LogFault& c, std::ostream* os) { *os << c.Name; }

class CallLogFault : public testing::TestWithParam<LogFault> {};

// Whatever happens to the log, no message that was stored is removed: by the
// end each is in the folder and named by a row, and the log is sound.
TEST_P(CallLogFault, NoStoredMessageIsLost) {
  const LogFault& c = GetParam();
  Bench b;
  Logged.clear();
  const std::vector<uint8_t> samples(800, 0x90);
  auto calls = [&](Spool& s, int n) {
    for (int i = 0; i < n; ++i) {
      s.BeginMessage(8000);
      s.AddSamples(samples.data(), samples.size());
      CallRow r = MessageRow();
      r.Number = std::to_string(1000 + i);
      s.EndCall(r, true, "call from " + r.Number, "", "silence");
      CallRow missed = r;
      missed.Action = "missed";
      s.EndCall(missed, false, "call from " + r.Number + ": missed");
    }
  };
  {
    Spool s(Collect, 100);
    std::string error;
    ASSERT_TRUE(s.Open(b.Spool(), &error)) << error;
    std::unique_ptr<LogLocker> lock;
    if (c.LockDuringCalls) lock = std::make_unique<LogLocker>(b.Spool());
    calls(s, 4);
    s.Drain();
    EXPECT_EQ(b.Messages().size(), 4u);
    s.Close();  // with the log still locked: the messages stay
  }
  EXPECT_EQ(b.Messages().size(), 4u);
  if (*c.BetweenSessions != 0) {
    ASSERT_EQ(RunProgram({"/bin/sh", "-c", Replace(c.BetweenSessions, "SPOOL", b.Spool())}).Status, 0);
  }
  {
    Spool s(Collect, 100);
    std::string error;
    ASSERT_TRUE(s.Open(b.Spool(), &error)) << error;
    calls(s, 1);
    s.Close();
  }
  std::vector<std::string> named;
  for (const Row& r : b.Rows())
    if (!r.Message.empty()) named.push_back(r.Message.substr(sizeof "messages/" - 1));
  std::sort(named.begin(), named.end());
  EXPECT_EQ(named, b.Messages());
  EXPECT_EQ(b.Messages().size(), 5u);
  EXPECT_EQ(IntegrityCheck(b.Spool()), "ok\n");
  std::string log;
  for (const std::string& l : Logged) log += l + "\n";
  EXPECT_EQ(log.find("removed"), std::string::npos) << log;
  if (c.LockDuringCalls || *c.BetweenSessions != 0) {
    EXPECT_NE(log.find("recovered messages/"), std::string::npos) << log;
  }
  if (c.LockDuringCalls) {
    EXPECT_NE(log.find("call from 1000: message 0 s; not in the call log yet (calls.db: database is locked; the "
                       "message is kept), tried again with the next call\n"),
              std::string::npos)
        << log;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Answerd, CallLogFault,
    testing::Values(LogFault{"LockedDuringCalls", true, ""},
                    LogFault{"MissingLog", false, "rm SPOOL/calls.db*"},
                    LogFault{"EmptyLog", false, "rm -f SPOOL/calls.db-* && : > SPOOL/calls.db"},
                    LogFault{"FreshLog", false, "rm SPOOL/calls.db* && sqlite3 SPOOL/calls.db 'PRAGMA user_version'"}),
    [](const testing::TestParamInfo<LogFault>& i) { return i.param.Name; });

// A row held up by a lock goes in with a later call once the lock is gone,
// in the calls' order, and the log says so.
TEST(CallLogFault, RowWaitsForTheNextCall) {
  Bench b;
  Logged.clear();
  Spool s(Collect, 100);
  std::string error;
  ASSERT_TRUE(s.Open(b.Spool(), &error)) << error;
  auto lock = std::make_unique<LogLocker>(b.Spool());
  CallRow r = MessageRow();
  r.Action = "missed";
  s.EndCall(r, false, "first");
  s.EndCall(r, false, "second");
  s.Drain();
  lock.reset();
  s.EndCall(r, false, "third");
  s.Close();
  const std::vector<Row> rows = b.Rows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].Id, 1);
  EXPECT_EQ(rows[2].Id, 3);
  ASSERT_EQ(Logged.size(), 5u);
  EXPECT_EQ(Logged[0], "first; not in the call log yet (calls.db: database is locked), tried again with the next call");
  EXPECT_EQ(Logged[2], "call 1 (2026-12-25T09:15:00+01:00) is in the call log now");
  EXPECT_EQ(Logged[4], "third");
}

// ------------------------------------------------------ one daemon a spool

TEST(Spool, SecondOnTheSameSpoolIsRefusedAndTouchesNothing) {
  Bench b;
  Spool first(NoLogLines);
  std::string error;
  ASSERT_TRUE(first.Open(b.Spool(), &error)) << error;
  b.Write("spool/messages/.tmp-99999-1.wav", "the first's message in progress");
  Spool second(NoLogLines);
  EXPECT_FALSE(second.Open(b.Spool(), &error));
  EXPECT_EQ(error, b.Spool() + " is served by another answerd (pid " + std::to_string(getpid()) +
                       "); one answerd a spool");
  EXPECT_EQ(ReadFile(b.Spool() + "/messages/.tmp-99999-1.wav"), "the first's message in progress");
  first.Close();
  EXPECT_TRUE(second.Open(b.Spool(), &error)) << error;  // the lock went with the first
}

// ------------------------------------------------------------------ modes

TEST(Spool, NothingInTheSpoolIsForEveryone) {
  Bench b;
  Spool s(NoLogLines);
  std::string error;
  ASSERT_TRUE(s.Open(b.Spool(), &error)) << error;
  ShortMessage(s);
  s.Drain();
  bool already = false;
  ASSERT_TRUE(AppendNumber(b.Spool() + "/blocked", "1900*", &already, &error)) << error;
  const std::pair<std::string, mode_t> want[] = {
      {"", 0750}, {"/messages", 0750}, {"/calls.db", 0640}, {"/calls.db-wal", 0640}, {"/calls.db-shm", 0640},
      {"/lock", 0640}, {"/blocked", 0640}, {"/messages/2026-12-25T09-15-00.wav", 0640}};
  for (const auto& [name, mode] : want) {
    struct stat st{};
    ASSERT_EQ(stat((b.Spool() + name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 07777, mode) << name;
  }
}

}  // namespace

namespace {

// The daemon and the owner's commands on a fresh spool at once: the schema
// is made once, inside one transaction, and neither side fails.
TEST(CallDb, FreshSpoolOpenedByTheDaemonAndListAtOnce) {
  for (int i = 0; i < 40; ++i) {
    Bench b;
    Settings s;
    s.Spool = b.Spool();
    std::string daemonError, deleteError;
    OwnerResult listed, deleted;
    bool daemonOk = false, hadMessage = false;
    std::thread daemon([&] {
      CallDb db;
      daemonOk = db.Open(b.Spool(), &daemonError);
    });
    std::thread owner([&] {
      std::vector<CallRow> rows;
      listed = OwnerSpool(s).List(&rows);
    });
    std::thread other([&] { deleted = OwnerSpool(s).Delete(1, &hadMessage); });
    daemon.join();
    owner.join();
    other.join();
    EXPECT_TRUE(daemonOk) << i << ": " << daemonError;
    EXPECT_TRUE(listed) << i << ": " << listed.Error;
    EXPECT_EQ(deleted.Status, OwnerStatus::NoCall) << i << ": " << deleted.Error;
  }
}

}  // namespace
