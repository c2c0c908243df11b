// answerd's command line and the owner's commands on a spool, as whole runs
// of the program.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include <string>
#include <vector>

#include "answerd/store.h"
#include "harness.h"

namespace {

// One row of the usage-error table. A row goes through a whole run of the program: Conf is written
// to a file, Args become the command line, and Expect is compared with all of standard error, so a
// changed message has to be changed here too.
struct BadRun {
  const char* Name;
  std::vector<std::string> Args;  // CONF stands for a settings file with conf below
  // Written for each row, also where Args names another path, as MissingConfig does; the message's
  // line number counts lines here. In BadKeyInFile the bad rings value is on the second line,
  // hence CONF:2.
  const char* Conf;
  const char* Expect;  // the one line on standard error; CONF as above
};
void PrintTo(const BadRun& c, std::ostream* os) { *os << c.Name; }

// Takes its rows from the Values list below; a new kind of usage error needs only a new row there.
class BadUse : public testing::TestWithParam<BadRun> {};

std::string Replace(std::string s, const std::string& from, const std::string& to) {
  // The search goes on behind the text just put in, so a replacement that contains the searched
  // word is not replaced again: with "a" to "aa", "ba" becomes "baa" and the loop ends. An empty
  // from would match at every position and never run out, so callers pass a real word. Case
  // counts: CONF leaves --config alone.
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
  return s;
}

// Status 2 and one line that says what is wrong (and where).
TEST_P(BadUse, OneLineAndStatus2) {
  const BadRun& c = GetParam();
  Bench b;
  b.Write("a.conf", c.Conf);
  // The program comes first, then the row's words. CONF is replaced in the arguments and in the
  // expected text by the same path, since the folder differs from run to run.
  std::vector<std::string> argv = {ANSWERD_PATH};
  for (const std::string& a : c.Args) argv.push_back(Replace(a, "CONF", b.Path("a.conf")));
  const Result r = RunProgram(argv);
  EXPECT_EQ(r.Status, 2);
  // An exact comparison, not a search: a second line, a missing line end or other wording fails
  // the row.
  EXPECT_EQ(r.Err, Replace(c.Expect, "CONF", b.Path("a.conf")) + "\n");
  EXPECT_EQ(r.Out, "");
}

// The rows cover settings in the file (reported with file and line), options on the command line
// (reported by option name) and misuse of commands (which end with a pointer to --help). An option
// that overrides a setting is reported under the setting's own spelling: --max-message comes back
// as --max_message. Names become test names, so each must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Answerd, BadUse,
    testing::Values(
        BadRun{"BadKeyInFile", {"--config", "CONF", "list"}, "spool = /tmp/x\nrings = 0\n",
               "answerd: CONF:2: rings: '0' is not a whole number from 1 to 20"},
        BadRun{"MissingConfig", {"--config", "/nonexistent/answerd.conf", "list"}, "",
               "answerd: /nonexistent/answerd.conf: cannot read: No such file or directory"},
        BadRun{"BadOptionValue", {"--config", "CONF", "--max-message", "2m", "run"}, "",
               "answerd: option --max_message: '2m' is not a whole number from 1 to 3600"},
        BadRun{"UnreadableGreeting", {"--config", "CONF", "run"}, "greeting = /nonexistent.dat\n",
               "answerd: CONF:1: greeting: cannot read /nonexistent.dat: No such file or directory"},
        BadRun{"UnknownOption", {"--config", "CONF", "--rigns", "3", "run"}, "",
               "answerd: unknown option --rigns (answerd --help)"},
        BadRun{"NoCommand", {"--config", "CONF"}, "", "answerd: no command given (answerd --help)"},
        BadRun{"UnknownCommand", {"--config", "CONF", "serve"}, "", "answerd: unknown command 'serve' (answerd --help)"},
        BadRun{"BadCalls", {"--config", "CONF", "run", "--calls", "0"}, "",
               "answerd: --calls: '0' is not a whole number from 1 to 999999999 (answerd --help)"},
        BadRun{"BadId", {"--config", "CONF", "play", "x1"}, "", "answerd: 'x1' is not a call ID (answerd --help)"},
        BadRun{"BadNumber", {"--config", "CONF", "block", "555-1234"}, "",
               "answerd: '555-1234' is not a number, a prefix (digits and *), private or unknown (answerd --help)"},
        BadRun{"OptionForAnotherCommand", {"--config", "CONF", "list", "--out", "x"}, "",
               "answerd: --out is for play (answerd --help)"}),
    [](const testing::TestParamInfo<BadRun>& i) { return i.param.Name; });

// A log function that drops what it is given, so a spool opened inside the test adds nothing to
// the test's output.
void NoLog(const std::string&) {}

// A spool with three calls: a message, a blocked caller, a missed one.
class Owner : public testing::Test {
 protected:
  // Builds the log through Spool itself, not by hand-written SQL. The calls get the IDs 1, 2 and 3
  // in the order of the EndCall lines, and the tests below name them by these numbers, so a call
  // added here belongs at the end.
  void SetUp() override {
    Spool s(NoLog);
    std::string error;
    ASSERT_TRUE(s.Open(b_.Spool(), &error)) << error;
    CallRow r;
    // The message's file is named after this time, with the colons turned into hyphens and the
    // zone left off: messages/2026-12-25T09-15-00.wav. Tests below spell that name out.
    r.Started = "2026-12-25T09:15:00+01:00";
    r.Number = "5551234";
    // The quotes are there for the JSON test, which needs a name that has to be escaped.
    r.Name = "JOHN \"JJ\" DOE";
    r.Action = "message";
    // 16000 samples at the 8000 a second given to BeginMessage make 2 seconds, the length that
    // list and play are checked against.
    const std::vector<uint8_t> samples(16000, 0x90);
    // The order matters: the message is begun, filled, and then closed by the EndCall that enters
    // its row. The later calls begin none and pass false.
    s.BeginMessage(8000);
    s.AddSamples(samples.data(), samples.size());
    s.EndCall(r, true, "");
    // The same row object is used again, so what is not set anew carries over: the third call
    // keeps the second one's start time.
    r.Started = "2026-12-25T10:00:00+01:00";
    r.Number = "19005550000";
    r.Name = "";
    r.Action = "blocked";
    s.EndCall(r, false, "");
    r.Number = "";
    r.Action = "missed";
    s.EndCall(r, false, "");
    // Closed before a test runs the program, so the commands meet a spool that nobody else holds
    // open. Tests that want a daemon beside them open their own Spool.
    s.Close();
  }
  // Puts the program and --spool before the command's words, so a test passes only the command:
  // Run({"list"}) runs the program with --spool, the folder and list.
  Result Run(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {ANSWERD_PATH, "--spool", b_.Spool()};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv);
  }
  Bench b_;
};

// Checks both forms of the list against the same three calls. The table is matched with its exact
// column spacing, so a change of a column's width shows up here.
TEST_F(Owner, ListsAsATableAndAsJson) {
  Result r = Run({"list"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_NE(r.Out.find("    1  2026-12-25T09:15:00+01:00  5551234           JOHN \"JJ\" DOE     message         2  "
                       "messages/2026-12-25T09-15-00.wav\n"),
            std::string::npos)
      << r.Out;
  EXPECT_NE(r.Out.find("    3  2026-12-25T10:00:00+01:00                                      missed          0  -\n"),
            std::string::npos)
      << r.Out;
  r = Run({"list", "--json"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Out.substr(0, 2), "[\n");
  // The quotes in the name are escaped in the JSON, while the table above shows them as they are.
  EXPECT_NE(r.Out.find("{\"id\": 1, \"started\": \"2026-12-25T09:15:00+01:00\", \"number\": \"5551234\", \"name\": "
                       "\"JOHN \\\"JJ\\\" DOE\", \"action\": \"message\", \"seconds\": 2, \"message\": "
                       "\"messages/2026-12-25T09-15-00.wav\"}"),
            std::string::npos)
      << r.Out;
  // A call without a message has null here, where the table has a hyphen.
  EXPECT_NE(r.Out.find("\"action\": \"blocked\", \"seconds\": 0, \"message\": null}"), std::string::npos);
  // Python's parser agrees it is JSON.
  b_.Write("list.json", r.Out);
  // The parser prints the number of entries. If the text is not valid JSON, Python fails and
  // prints nothing on standard output, so the one comparison covers both the syntax and the count.
  EXPECT_EQ(RunProgram({"/usr/bin/python3", "-c", "import json,sys; print(len(json.load(open(sys.argv[1]))))",
                        b_.Path("list.json")})
                .Out,
            "3\n");
}

// Without --out the sound goes to standard output, and must be byte for byte what --out wrote.
TEST_F(Owner, PlayWritesTheWavToAFileOrAPipe) {
  Result r = Run({"play", "1", "--out", b_.Path("out.wav")});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_NEAR(SoxSeconds(b_.Path("out.wav")), 2.0, 1e-3);
  r = Run({"play", "1"});
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Out, ReadFile(b_.Path("out.wav")));
  // Call 2 exists but has no message, call 9 does not exist at all; each has its own wording. Both
  // are status 1, as the command line itself is right; status 2 is for wrong usage.
  r = Run({"play", "2"});
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Err, "answerd: there is no message with call 2\n");
  r = Run({"play", "9"});
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Err, "answerd: there is no call 9\n");
}

TEST_F(Owner, DeleteTakesTheRowAndTheFile) {
  Result r = Run({"delete", "1"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Out, "deleted call 1 and its message\n");
  EXPECT_TRUE(b_.Messages().empty());
  ASSERT_EQ(b_.Rows().size(), 2u);
  // The remaining calls keep their IDs: after call 1 is gone the first row is still call 2, so a
  // number the owner noted down stays good.
  EXPECT_EQ(b_.Rows()[0].Id, 2);
  // The second delete fails like one of a call that never was, which shows the row is really gone.
  r = Run({"delete", "1"});
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Err, "answerd: there is no call 1\n");
}

TEST_F(Owner, BlockAndAllowAppendToTheLists) {
  Result r = Run({"block", "1900*"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Out, "1900* added to the blocked list (" + b_.Spool() + "/blocked)\n");
  // A repeated entry is reported and not appended; the comparison of the whole file below finds
  // 1900* just once.
  r = Run({"block", "1900*"});
  EXPECT_EQ(r.Out, "1900* is already on the blocked list (" + b_.Spool() + "/blocked)\n");
  ASSERT_EQ(Run({"allow", "5551234"}).Status, 0);
  ASSERT_EQ(Run({"allow", "private"}).Status, 0);
  EXPECT_EQ(ReadFile(b_.Spool() + "/blocked"), "1900*\n");
  EXPECT_EQ(ReadFile(b_.Spool() + "/allowed"), "5551234\nprivate\n");
}

// A spool whose user turned against the owner (rows and links written to
// make a root owner's command read, write or remove a file elsewhere), or an
// owner's slip onto the spool's own files: refused, and nothing outside the
// spool nor any message touched.
struct Escape {
  const char* Name;
  // Run by /bin/sh before the command; the word true stands for no preparation.
  const char* Setup;  // shell words; SPOOL and DIR stand for the folders
  // Normally a command for Run. If the first word starts with a slash, the row is a full command
  // line of its own and gets no --spool from the test.
  std::vector<std::string> Args;
  // Only a part of the text is needed, and SPOOL and DIR are replaced here as well.
  const char* Err;    // what standard error holds
};
void PrintTo(const Escape& c, std::ostream* os) { *os << c.Name; }

// Owner is already a test fixture, so the parameter is added through WithParamInterface;
// TestWithParam would bring in a second testing::Test base.
class OwnerStaysInTheSpool : public Owner, public testing::WithParamInterface<Escape> {};

// The order carries the test: the message is read first, then the setup bends the spool, then the
// command runs, and at the end the victim and the message are compared with what they were.
TEST_P(OwnerStaysInTheSpool, RefusedAndNothingTouched) {
  const Escape& c = GetParam();
  const std::string message = b_.Spool() + "/messages/2026-12-25T09-15-00.wav";
  // Read before the setup, which may move the folder or put a link in its place.
  const std::string wav = ReadFile(message);
  b_.Write("victim.txt", "secret\n");
  // SPOOL is replaced first, and the pass for DIR runs over the result too, so the spool's path
  // must not itself contain the word DIR.
  const auto words = [&](std::string t) { return Replace(Replace(t, "SPOOL", b_.Spool()), "DIR", b_.Dir()); };
  // Has to succeed: with no link or altered row in place, the command would meet an ordinary spool
  // and the case would show nothing.
  ASSERT_EQ(RunProgram({"/bin/sh", "-c", words(c.Setup)}).Status, 0);
  std::vector<std::string> args;
  for (const std::string& a : c.Args) args.push_back(words(a));
  // A shell line (for a redirection) gets the program as $0.
  if (args[0][0] == '/') args.push_back(ANSWERD_PATH);
  const Result r = args[0][0] == '/' ? RunProgram(args) : Run(args);
  EXPECT_EQ(r.Status, 1) << r.Out;
  EXPECT_NE(r.Err.find(words(c.Err)), std::string::npos) << r.Err;
  EXPECT_EQ(ReadFile(b_.Path("victim.txt")), "secret\n");
  // In the linked-folder case this path leads through the new link to the moved file, so the same
  // check holds there. The bare comparison also keeps the sound's bytes out of a failure's output.
  EXPECT_TRUE(ReadFile(message) == wav);
}

// Names a file that starts with messages/ but climbs out: from SPOOL/messages the two .. steps
// lead to the folder that holds the spool, where victim.txt lies.
constexpr const char* RowToVictim =
    "sqlite3 SPOOL/calls.db \"UPDATE calls SET message = 'messages/../../victim.txt' WHERE id = 1\"";
// Here the name in the row is a plain one under messages/, so a check of the name alone would pass
// it; only looking at the file itself shows the link.
constexpr const char* LinkToVictim =
    "ln -s DIR/victim.txt SPOOL/messages/link.wav && "
    "sqlite3 SPOOL/calls.db \"UPDATE calls SET message = 'messages/link.wav' WHERE id = 1\"";

// In PlayAppendedOntoItself the shell opens the message with >> because > would empty it before
// the program starts. That case has no path to compare: the program can only tell from the open
// output that it is the message.
INSTANTIATE_TEST_SUITE_P(
    Answerd, OwnerStaysInTheSpool,
    testing::Values(
        Escape{"PlayTraversalRow", RowToVictim, {"play", "1", "--out", "DIR/out.wav"},
               "call 1 names 'messages/../../victim.txt', which is not a file under messages/"},
        Escape{"DeleteTraversalRow", RowToVictim, {"delete", "1"}, "which is not a file under messages/; nothing deleted"},
        Escape{"PlayLinkedMessage", LinkToVictim, {"play", "1", "--out", "DIR/out.wav"},
               "SPOOL/messages/link.wav: a symbolic link, which is not followed"},
        Escape{"PlayLinkedFolder",
               "mv SPOOL/messages DIR/elsewhere && ln -s DIR/elsewhere SPOOL/messages",
               {"play", "1", "--out", "DIR/out.wav"}, "SPOOL/messages: a symbolic link, which is not followed"},
        Escape{"BlockThroughALinkedList", "ln -s DIR/victim.txt SPOOL/blocked", {"block", "1900*"},
               "SPOOL/blocked: cannot open: a symbolic link, which is not followed"},
        Escape{"PlayOntoItself", "true", {"play", "1", "--out", "SPOOL/messages/2026-12-25T09-15-00.wav"},
               "is the message itself; not written"},
        Escape{"PlayOntoALinkToItself", "ln -s SPOOL/messages/2026-12-25T09-15-00.wav DIR/mine.wav",
               {"play", "1", "--out", "DIR/mine.wav"}, "DIR/mine.wav: is the message itself; not written"},
        Escape{"PlayAppendedOntoItself", "true",
               {"/bin/sh", "-c", "exec \"$0\" --spool SPOOL play 1 >> SPOOL/messages/2026-12-25T09-15-00.wav"},
               "the output is the message itself; not written"},
        Escape{"PlayOntoTheLog", "true", {"play", "1", "--out", "SPOOL/calls.db"},
               "SPOOL/calls.db: a file of the spool; not written"},
        Escape{"BackupIntoTheSpool", "true", {"backup", "SPOOL/copy.db"},
               "SPOOL/copy.db: a file of the spool; not written"}),
    [](const testing::TestParamInfo<Escape>& i) { return i.param.Name; });

// A message saved anew is the owner's alone; one saved over a file keeps
// that file's mode.
TEST_F(Owner, PlayOutMakesAPrivateFile) {
  ASSERT_EQ(Run({"play", "1", "--out", b_.Path("new.wav")}).Status, 0);
  b_.Write("old.wav", "x");
  // Sets the mode outright, so the result does not hang on the umask the tests run under.
  chmod(b_.Path("old.wav").c_str(), 0644);
  ASSERT_EQ(Run({"play", "1", "--out", b_.Path("old.wav")}).Status, 0);
  struct stat made{}, kept{};
  ASSERT_EQ(stat(b_.Path("new.wav").c_str(), &made), 0);
  ASSERT_EQ(stat(b_.Path("old.wav").c_str(), &kept), 0);
  // The mask drops the file-type bits that st_mode also holds and leaves the permissions.
  EXPECT_EQ(made.st_mode & 0777, 0600u);
  EXPECT_EQ(kept.st_mode & 0777, 0644u);
  // The old file held a single byte; equality with the new file shows it was replaced whole, not
  // only left with its mode.
  EXPECT_EQ(ReadFile(b_.Path("old.wav")), ReadFile(b_.Path("new.wav")));
}

// A row an older answerd stored raw (an escape sequence, a line end, a byte
// that is not UTF-8) is shown safely all the same.
TEST_F(Owner, RawRowsAreShownSafely) {
  // Written with sqlite3 directly, past the program's own handling of names. The name becomes ESC,
  // ]0;owned, BEL, a line feed, X and the byte FF; on many terminals the part from ESC to BEL
  // would set the window title.
  ASSERT_EQ(RunProgram({"/usr/bin/sqlite3", b_.Spool() + "/calls.db",
                        "UPDATE calls SET name = char(27) || ']0;owned' || char(7) || char(10) || 'X' || "
                        "CAST(X'FF' AS TEXT) WHERE id = 1"})
                .Status,
            0);
  const Result table = Run({"list"});
  ASSERT_EQ(table.Status, 0) << table.Err;
  // The table writes each such byte as visible text, \x and two hex digits, so the line feed
  // cannot split the row either.
  EXPECT_NE(table.Out.find("\\x1b]0;owned\\x07\\x0aX\\xff"), std::string::npos) << table.Out;
  EXPECT_EQ(table.Out.find('\x1b'), std::string::npos);
  const Result json = Run({"list", "--json"});
  ASSERT_EQ(json.Status, 0) << json.Err;
  EXPECT_NE(json.Out.find("\"name\": \"\\u001b]0;owned\\u0007\\u000aX\\ufffd\""), std::string::npos) << json.Out;
  b_.Write("list.json", json.Out);
  // The file is read as bytes and decoded strictly, so a stray byte that is not UTF-8 stops Python
  // before it prints the count.
  EXPECT_EQ(RunProgram({"/usr/bin/python3", "-c",
                        "import json,sys; print(len(json.loads(open(sys.argv[1],'rb').read().decode('utf-8'))))",
                        b_.Path("list.json")})
                .Out,
            "3\n");
}

// While the daemon has the log open, with a row still only in its WAL.
TEST_F(Owner, BackupIsTheWholeLog) {
  // Plays the daemon inside the test process. It stays open until the test ends, so the backup
  // runs beside a live connection.
  Spool daemon(NoLog);
  std::string error;
  ASSERT_TRUE(daemon.Open(b_.Spool(), &error)) << error;
  CallRow r;
  r.Started = IsoNow();
  r.Action = "missed";
  daemon.EndCall(r, false, "");
  // Comes before the backup starts, as the count below needs the new row in the log by then.
  daemon.Drain();
  const Result backup = Run({"backup", b_.Path("copy.db")});
  ASSERT_EQ(backup.Status, 0) << backup.Err;
  EXPECT_EQ(backup.Out, "call log copied to " + b_.Path("copy.db") + "\n");
  // Three calls from SetUp and the one added here make 4; the ok is SQLite's own verdict on the
  // copy.
  EXPECT_EQ(RunProgram({"/usr/bin/sqlite3", b_.Path("copy.db"), "SELECT count(*) FROM calls; PRAGMA integrity_check"})
                .Out,
            "4\nok\n");
}

// The read commands on a spool they cannot write: a read-only mount, and a
// user with read access alone (through the group) while the daemon has the
// log open.
struct Reader {
  const char* Name;
  // True mounts the spool read-only with no daemon; false leaves it writable, opens a daemon on it
  // and runs the commands as another user.
  bool ReadOnlyMount;
};
void PrintTo(const Reader& c, std::ostream* os) { *os << c.Name; }

class OwnerReadsOnly : public Owner, public testing::WithParamInterface<Reader> {};

TEST_P(OwnerReadsOnly, ListAndPlayWork) {
  if (getuid() != 0) GTEST_SKIP() << "needs root, to mount or to run as another user";
  // Words put before the program to change its user. They stay empty for the read-only mount,
  // where the commands run as root and only the mount stops writing.
  std::vector<std::string> as;
  std::unique_ptr<Spool> daemon;
  if (GetParam().ReadOnlyMount) {
    // The folder is first mounted onto itself, and only that mount is then made read-only; the
    // file system around it, with the test's other files, stays writable.
    if (RunProgram({"/bin/sh", "-c", "mount --bind '" + b_.Spool() + "' '" + b_.Spool() + "' && mount -o remount,bind,ro '" +
                                         b_.Spool() + "'"})
            .Status != 0)
      GTEST_SKIP() << "cannot mount here";
  } else {
    if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "no setpriv";
    // The other user has to pass through this folder to reach the spool inside it.
    chmod(b_.Dir().c_str(), 0755);
    // Held by the pointer outside this branch, so the daemon still has the log open when the
    // commands below run.
    daemon = std::make_unique<Spool>(NoLog);
    std::string error;
    ASSERT_TRUE(daemon->Open(b_.Spool(), &error)) << error;
    as = {"/usr/bin/setpriv", "--reuid=65534", "--regid=0", "--clear-groups"};
  }
  auto run = [&](const std::vector<std::string>& args) {
    std::vector<std::string> argv = as;
    argv.insert(argv.end(), {ANSWERD_PATH, "--spool", b_.Spool()});
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv);
  };
  Result r = run({"list"});
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_NE(r.Out.find("messages/2026-12-25T09-15-00.wav"), std::string::npos) << r.Out;
  r = run({"play", "1"});
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Out, ReadFile(b_.Spool() + "/messages/2026-12-25T09-15-00.wav"));
  // The checks before this are EXPECTs, which go on after a failure, so the mount is taken away in
  // any case. While it stands, nothing in the spool can be removed.
  if (GetParam().ReadOnlyMount) umount(b_.Spool().c_str());
}

INSTANTIATE_TEST_SUITE_P(Answerd, OwnerReadsOnly,
                         testing::Values(Reader{"ReadOnlyMount", true}, Reader{"ReadAccessOnly", false}),
                         [](const testing::TestParamInfo<Reader>& i) { return i.param.Name; });

}  // namespace

namespace {

// The unit as installed (the program where the build put it, the man page on
// MANPATH) passes systemd's own check.
TEST(AnswerdUnit, PassesSystemdAnalyzeVerify) {
  if (access("/usr/bin/systemd-analyze", X_OK) != 0) GTEST_SKIP() << "no systemd-analyze";
  Bench b;
  std::string unit = ReadFile(ANSWERD_UNIT);
  // Makes sure the path replaced next is there; otherwise Replace would change nothing and the
  // check would look at whatever is installed on the machine.
  ASSERT_NE(unit.find("ExecStart=/usr/bin/answerd "), std::string::npos);
  unit = Replace(unit, "/usr/bin/answerd", ANSWERD_PATH);
  b.Write("answerd@ttyACM0.service", unit);
  RunProgram({"/bin/mkdir", "-p", b.Path("man/man1")});
  b.Write("man/man1/answerd.1", ReadFile(ANSWERD_MAN));
  // The colon at the end of MANPATH leaves an empty entry, which man reads as its default path, so
  // the pages of other programs are still found.
  const Result r = RunProgram({"/usr/bin/systemd-analyze", "verify", b.Path("answerd@ttyACM0.service")}, 60000,
                              {"MANPATH=" + b.Path("man") + ":"});
  EXPECT_EQ(r.Status, 0) << r.Out << r.Err;
  // Looked at as well as the status, since a complaint on standard error need not change the
  // status.
  EXPECT_EQ(r.Err, "");
  EXPECT_NE(unit.find("SupplementaryGroups=dialout"), std::string::npos);
  EXPECT_NE(unit.find("StateDirectory=answerd/%I"), std::string::npos);
}

}  // namespace

namespace {

// The unit keeps the service to its modem and its spool: systemd's own
// rating of what a compromised answerd could do stays at 1.5 or below.
TEST(AnswerdUnit, LockedDown) {
  if (access("/usr/bin/systemd-analyze", X_OK) != 0) GTEST_SKIP() << "no systemd-analyze";
  Bench b;
  // Offline, systemd-analyze rates this file and not a unit loaded on the machine.
  b.Write("answerd@ttyACM0.service", Replace(ReadFile(ANSWERD_UNIT), "/usr/bin/answerd", ANSWERD_PATH));
  const Result r =
      RunProgram({"/usr/bin/systemd-analyze", "security", "--offline=yes", b.Path("answerd@ttyACM0.service")});
  const std::string mark = "Overall exposure level for answerd@ttyACM0.service: ";
  const size_t at = r.Out.find(mark);
  // Must stop the test here, as the position is used below to step into the text.
  ASSERT_NE(at, std::string::npos) << r.Out << r.Err;
  // Reads the number right behind the mark and stops at the first character that is not part of
  // it: from "1.4 OK" it takes 1.4.
  const double exposure = std::atof(r.Out.c_str() + at + mark.size());
  EXPECT_LE(exposure, 1.5) << r.Out;
  // atof gives 0 where it finds no number, and 0 would pass the upper limit; this check turns that
  // into a failure.
  EXPECT_GT(exposure, 0.0) << r.Out;
}

}  // namespace
