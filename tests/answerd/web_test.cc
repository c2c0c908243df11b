// answerd web without a browser: the request checks as pure functions, the
// password, and the server as a whole program answering an HTTP client:
// cross-site POSTs, paths in requests and a non-loopback address without a
// password are refused; Range requests, the JSON and the lists work. And the
// notification commands, alone and after a call on modemsim.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "answerd/notify.h"
#include "answerd/password.h"
#include "answerd/store.h"
#include "answerd/web_page.h"
#include "harness.h"
#include "platform/process.h"

namespace {

using namespace std::chrono_literals;

TEST(WebRequest, ListenAddresses) {
  struct Case {
    const char* Text;
    bool Ok;
    const char* Host;
    int Port;
    bool Loopback;
  };
  const Case cases[] = {
      {"127.0.0.1:8023", true, "127.0.0.1", 8023, true},
      {"127.1.2.3:80", true, "127.1.2.3", 80, true},
      {"localhost:0", true, "localhost", 0, true},
      {"[::1]:8023", true, "::1", 8023, true},
      {"0.0.0.0:8023", true, "0.0.0.0", 8023, false},
      {"192.168.1.5:8023", true, "192.168.1.5", 8023, false},
      {"[::]:8023", true, "::", 8023, false},
      {"127.0.0.1.evil.example:80", true, "127.0.0.1.evil.example", 80, false},
      {"127.0.0:80", true, "127.0.0", 80, false},
      {"8023", false, "", 0, false},
      {"127.0.0.1:", false, "", 0, false},
      {"127.0.0.1:65536", false, "", 0, false},
      {"127.0.0.1:80x", false, "", 0, false},
      {"::1:8023", false, "", 0, false},
      {":8023", false, "", 0, false},
  };
  for (const Case& c : cases) {
    std::string host, why;
    // No case expects -1, so the case with port 0 passes only if ParseListen really wrote the
    // port.
    int port = -1;
    EXPECT_EQ(ParseListen(c.Text, &host, &port, &why), c.Ok) << c.Text;
    // The host and port of a refused case are placeholders and are not compared. What counts is
    // that the reason quotes the text that was given.
    if (!c.Ok) {
      EXPECT_NE(why.find(c.Text), std::string::npos) << why;
      continue;
    }
    EXPECT_EQ(host, c.Host) << c.Text;
    EXPECT_EQ(port, c.Port) << c.Text;
    EXPECT_EQ(IsLoopback(host), c.Loopback) << c.Text;
  }
}

// Here the port is optional, unlike in ParseListen, but one that is present must be a number.
// "localhost" is the one name that passes; "1.2.3" and "1..2.3" look numeric yet are no addresses.
TEST(WebRequest, WithoutAPasswordOnlyAddressesAsHost) {
  const std::pair<const char*, bool> cases[] = {
      {"127.0.0.1:8023", true}, {"127.0.0.1", true},      {"localhost:8023", true}, {"[::1]:8023", true},
      {"[::1]", true},          {"192.168.1.5:80", true}, {"evil.example", false},  {"evil.example:8023", false},
      {"127.0.0.1.evil.example", false}, {"localhost.evil.example", false}, {"", false}, {"1.2.3:80", false},
      {"127.0.0.1:80x", false}, {"[::1]x", false}, {"[evil]:80", false}, {"1..2.3", false},
  };
  for (const auto& [host, ok] : cases) EXPECT_EQ(HostIsAddress(host), ok) << host;
}

// A wanted value of 0 means refused. So "0" itself is no call ID, and neither is a number with a
// sign, a space or a path around it. The twenty nines exceed the largest int64_t, which has 19
// digits, and must be refused rather than wrapped or clamped.
TEST(WebRequest, CallIdsAreDigitsOnly) {
  const std::pair<const char*, int64_t> cases[] = {
      {"1", 1},   {"42", 42}, {"0", 0},     {"-1", 0},      {"+1", 0}, {"1.0", 0}, {"../1", 0},
      {"1/..", 0}, {"", 0},   {"1 ", 0},    {"0x10", 0},    {"messages/a.wav", 0}, {"/etc/passwd", 0},
      {"99999999999999999999", 0},
  };
  for (const auto& [text, want] : cases) {
    int64_t id = 0;
    EXPECT_EQ(ParseCallId(text, &id), want != 0) << text;
    if (want != 0) {
      EXPECT_EQ(id, want);
    }
  }
}

// Token, Origin and FetchSite stand for what a request carries; an empty string means that it was
// not sent. The token must match in full: "abc124" differs in the last character and "abc12" is a
// mere prefix. Origin and FetchSite may be absent, but one that is present must name this very
// page, scheme included, so https against an http page fails.
TEST(WebRequest, OnlyThePagesOwnPostsPass) {
  struct Case {
    const char* Token;
    const char* Origin;
    const char* FetchSite;
    bool Ok;
  };
  const Case cases[] = {
      {"abc123", "", "", true},                             // an old browser: the token alone
      {"abc123", "http://10.0.0.2:8023", "same-origin", true},
      {"", "http://10.0.0.2:8023", "same-origin", false},   // no token
      {"abc124", "http://10.0.0.2:8023", "same-origin", false},
      {"abc12", "", "", false},
      {"abc123", "http://evil.example", "", false},         // another site, even with the token
      {"abc123", "null", "", false},
      {"abc123", "https://10.0.0.2:8023", "", false},
      {"abc123", "", "cross-site", false},
      {"abc123", "", "same-site", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SameSite(c.Token, "abc123", c.Origin, "10.0.0.2:8023", c.FetchSite), c.Ok)
        << c.Token << " " << c.Origin << " " << c.FetchSite;
  // Two empty tokens are equal, so a plain comparison would let this pass. An unset token must
  // admit nobody.
  EXPECT_FALSE(SameSite("", "", "", "10.0.0.2:8023", ""));
}

// Each outside field carries markup suited to where it could land: the number closes an attribute
// with a quote and a bracket before its tag, the name and action are plain elements. That is why
// HtmlEscape has to turn both kinds of quote into entities as well as the angle brackets.
TEST(WebPage, OutsideTextIsEscaped) {
  EXPECT_EQ(HtmlEscape("<script>\"a\" & 'b'</script>"), "&lt;script&gt;&quot;a&quot; &amp; &#39;b&#39;&lt;/script&gt;");
  CallRow row;
  row.Id = 7;
  row.Started = "2026-12-25T09:15:00+01:00";
  row.Number = "5551234\"><b>";
  row.Name = "<img src=x onerror=alert(1)>";
  row.Action = "<i>message</i>";
  row.Message = "messages/a.wav";
  const std::string page = CallsPage({row}, 0, false, "tok\"en");
  EXPECT_EQ(page.find("<img"), std::string::npos);
  EXPECT_EQ(page.find("<b>"), std::string::npos);
  EXPECT_EQ(page.find("<i>"), std::string::npos);
  // The form token sits in a quoted attribute too, and a raw quote would end its value early.
  EXPECT_EQ(page.find("tok\"en"), std::string::npos);
  EXPECT_NE(page.find("&lt;img src=x onerror=alert(1)&gt;"), std::string::npos);
  // The stored time is shown with a space for the T and without the zone offset.
  EXPECT_NE(page.find("2026-12-25 09:15:00"), std::string::npos);
  EXPECT_NE(page.find("name=\"viewport\""), std::string::npos);
  // The message by call ID, never by its file name.
  EXPECT_NE(page.find("src=\"/message/7.wav\""), std::string::npos);
  EXPECT_EQ(page.find("a.wav"), std::string::npos);
}

TEST(WebPage, BlockEntryAndListLines) {
  const std::pair<const char*, const char*> entries[] = {
      {"5551234", "5551234"}, {"P", "private"}, {"O", "unknown"}, {"", "unknown"}};
  // The modem's letters P and O become words that the lists understand, and a call with no number
  // at all counts as unknown.
  for (const auto& [number, entry] : entries) {
    CallRow r;
    r.Number = number;
    EXPECT_EQ(EntryFor(r), entry) << number;
  }
  // Six lines go in and three entries come out: the line with a comment alone, the empty one and
  // the one of two spaces are dropped. The comment starts at the # with or without a space before
  // it, and the blanks around entry and comment are trimmed.
  const auto lines = ParseListText("# the family\n5551234  # mother\n\n1900*\nprivate#no comment space\n  \n");
  // An ASSERT, because the lines below index into the vector.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].Entry, "5551234");
  EXPECT_EQ(lines[0].Comment, "mother");
  EXPECT_EQ(lines[1].Entry, "1900*");
  EXPECT_EQ(lines[1].Comment, "");
  EXPECT_EQ(lines[2].Entry, "private");
  EXPECT_EQ(lines[2].Comment, "no comment space");
}

// The same password hashed twice gives two different strings, so a hash can't be checked by
// hashing again and comparing; PasswordMatches has to be used.
TEST(WebPassword, HashMatchesOnlyItsPassword) {
  std::string a, b;
  ASSERT_TRUE(PasswordHash("correct horse", &a));
  ASSERT_TRUE(PasswordHash("correct horse", &b));
  EXPECT_NE(a, b) << "salted";
  EXPECT_EQ(a.rfind("$argon2id$", 0), 0u) << a;
  EXPECT_EQ(a.find("correct"), std::string::npos);
  EXPECT_TRUE(PasswordMatches(a, "correct horse"));
  for (const char* wrong : {"correct hors", "correct horse ", "", "Correct horse"})
    EXPECT_FALSE(PasswordMatches(a, wrong)) << wrong;
  // An empty hash matches nothing, not even the empty password, and a stored text that is no hash
  // is not compared as plain text.
  EXPECT_FALSE(PasswordMatches("", ""));
  EXPECT_FALSE(PasswordMatches("plain text", "plain text"));
}

TEST(WebPassword, RefusedPasswordsAndFiles) {
  // 1025 characters are one more than the 1024 named in the message, and \x7f is the control
  // character that lies above the printable ASCII range.
  const std::pair<std::string, const char*> typed[] = {
      {"", "empty"}, {"a\tb", "control"}, {std::string(1025, 'x'), "1024"}, {"ok\x7f", "control"}};
  for (const auto& [pw, why] : typed) {
    std::string w;
    EXPECT_FALSE(PasswordAcceptable(pw, &w));
    EXPECT_NE(w.find(why), std::string::npos) << w;
  }
  std::string w;
  // Spaces are allowed inside a password, and so are the bytes above 0x7f that make up UTF-8
  // letters.
  EXPECT_TRUE(PasswordAcceptable("a b c ünïcode", &w));

  Bench b;
  std::string hash;
  ASSERT_TRUE(PasswordHash("x", &hash));
  // The newline must not become part of the hash: the last check of this test compares what was
  // read with the hash alone.
  b.Write("good", hash + "\n");
  b.Write("text", "hunter2\n");
  b.Write("empty", "");
  // The link leads to the file that reads well, so its refusal can come from nothing but its being
  // a link.
  symlink(b.Path("good").c_str(), b.Path("link").c_str());
  const std::pair<const char*, const char*> files[] = {
      {"missing", "No such file"}, {"text", "holds no password hash"}, {"empty", "holds no password hash"},
      {"link", "cannot read"}};
  for (const auto& [name, why] : files) {
    std::string h, error;
    EXPECT_FALSE(PasswordFileRead(b.Path(name), &h, &error)) << name;
    EXPECT_NE(error.find(why), std::string::npos) << error;
    EXPECT_EQ(error.find("hunter2"), std::string::npos) << "the file's contents are never shown";
  }
  std::string h, error;
  EXPECT_TRUE(PasswordFileRead(b.Path("good"), &h, &error)) << error;
  EXPECT_EQ(h, hash);
}

// A spool with three calls (one with a message and a hostile name) and
// answerd web serving it on a free loopback port.
class WebServer : public ::testing::Test {
 protected:
  // The spool is complete before any server starts. The rows go in with ID 0 and are numbered in
  // order of insertion, and the tests rely on this: call 1 has the message, call 2 was missed and
  // has none, call 3 is the blocked private one.
  void SetUp() override {
    mkdir(b_.Spool().c_str(), 0750);
    mkdir((b_.Spool() + "/messages").c_str(), 0750);
    // The length is given because the header holds zero bytes; without it the string would end
    // after six bytes. The sizes inside fit the samples added next: 4096 bytes of data, and 4132
    // for the RIFF chunk, which is 36 more.
    wav_ = std::string("RIFF\x24\x10\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x40\x1f\0\0\x40\x1f\0\0\x01\0\x08\0data\0\x10\0\0", 44);
    // Multiples of 7 modulo 256 repeat after 256 bytes and not sooner, so a range that starts a
    // few bytes off shows up as different content.
    for (int i = 0; i < 4096; ++i) wav_ += static_cast<char>(i * 7);
    b_.Write("spool/messages/m1.wav", wav_);
    CallDb db;
    std::string error;
    ASSERT_TRUE(db.Open(b_.Spool(), &error)) << error;
    CallRow rows[] = {{0, "2026-12-25T09:15:00+01:00", "5551234", "<script>x</script>", "message", 1, "messages/m1.wav"},
                      {0, "2026-12-25T10:00:00+01:00", "5550000", "", "missed", 0, ""},
                      {0, "2026-12-25T11:00:00+01:00", "P", "", "blocked", 0, ""}};
    for (CallRow& r : rows) ASSERT_TRUE(db.Insert(&r, &error)) << error;
  }
  // Runs after a failed ASSERT as well, so no server outlives its test.
  void TearDown() override { Stop(); }

  // Starts answerd web with these settings lines; false when it did not come up.
  void Start(const std::vector<std::string>& extra = {}, const std::string& listen = "127.0.0.1:0") {
    // The path is kept so that a test can run other answerd commands with the settings the server
    // uses.
    conf_ = b_.Config("", extra);
    pid_ = b_.StartAnswerd({"--config", conf_, "web", "--listen", listen});
    std::smatch m;
    // With port 0 the system picks a free port, so the number has to be read from what the server
    // writes to its error output. The loop gives it about five seconds.
    for (int i = 0; i < 500; ++i) {
      const std::string err = ReadFile(b_.Path("answerd.err"));
      // The slash after the digits matters: without it a port that is only half written could be
      // taken for the whole. The colon of "http:" does not match, as no digit follows it.
      if (std::regex_search(err, m, std::regex(":([0-9]+)/"))) {
        // The match points into err, which is gone after this round, so the number is converted
        // here.
        port_ = std::stoi(m[1]);
        return;
      }
      std::this_thread::sleep_for(10ms);
    }
    FAIL() << "answerd web did not start: " << ReadFile(b_.Path("answerd.err"));
  }
  void Stop() {
    // To kill(), a pid of -1 means every process it may signal and 0 means the caller's own group,
    // so nothing may be sent without a real child. This also makes a second Stop harmless.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    const Result r = b_.WaitAnswerd(pid_, 10000);
    pid_ = -1;
    // SIGTERM has to be an orderly end with status 0, not death by the signal.
    EXPECT_EQ(r.Status, 0) << r.Err;
  }
  // Needs port_, so Start comes first. The read timeout turns a server that hangs into a failed
  // test, and it is long enough for the delay after a wrong password.
  httplib::Client Client() {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(10, 0);
    return c;
  }
  // The form token from the page.
  std::string Token() {
    auto c = Client();
    auto r = c.Get("/");
    std::smatch m;
    // An empty result stands for no answer as well as for a page without the token, so callers can
    // check for both at once.
    if (!r || !std::regex_search(r->body, m, std::regex("name=\"csrf\" value=\"([0-9a-f]+)\""))) return "";
    return m[1];
  }

  Bench b_;
  std::string wav_, conf_;
  // -1 while no server runs; Stop puts it back.
  pid_t pid_ = -1;
  int port_ = 0;
};

TEST_F(WebServer, CrossSitePostsAreRefused) {
  Start();
  const std::string token = Token();
  ASSERT_FALSE(token.empty());
  struct Case {
    const char* Name;
    std::string Token;
    httplib::Headers Headers;
    int Status;
  };
  // Built at run time, since the port is known only after Start.
  const std::string self = "http://127.0.0.1:" + std::to_string(port_);
  const Case cases[] = {
      {"NoToken", "", {}, 403},
      {"WrongToken", std::string(token.size(), '0'), {}, 403},
      {"OtherOrigin", token, {{"Origin", "http://evil.example"}}, 403},
      {"CrossSiteFetch", token, {{"Sec-Fetch-Site", "cross-site"}}, 403},
      {"OwnPage", token, {{"Origin", self}, {"Sec-Fetch-Site", "same-origin"}}, 200},
  };
  // The accepted case has to stay last. After each request the blocked list is searched for the
  // number of call 1, and once a POST has succeeded the number would be found after every later
  // refusal too.
  for (const Case& c : cases) {
    auto cl = Client();
    auto r = cl.Post("/block", c.Headers, "id=1&csrf=" + c.Token, "application/x-www-form-urlencoded");
    ASSERT_TRUE(r) << c.Name;
    EXPECT_EQ(r->status, c.Status) << c.Name << r->body;
    EXPECT_EQ(ReadFile(b_.Spool() + "/blocked").find("5551234") != std::string::npos, c.Status == 200) << c.Name;
  }
  EXPECT_NE(ReadFile(b_.Path("answerd.err")).find("refused a POST to /block from 127.0.0.1"), std::string::npos);
  // A site whose name was made to point here reads nothing (DNS rebinding).
  auto cl = Client();
  auto rebound = cl.Get("/calls.json", {{"Host", "evil.example:" + std::to_string(port_)}});
  ASSERT_TRUE(rebound);
  EXPECT_EQ(rebound->status, 403);
  EXPECT_EQ(rebound->body.find("5551234"), std::string::npos);
}

// %2F is an encoded slash, so a server that decodes it and joins the result to a directory would
// see "../../calls.db". The IDs are tried in the path, in the query and in the form body.
TEST_F(WebServer, PathsInRequestsAreRefused) {
  Start();
  const std::string token = Token();
  struct Case {
    const char* Method;
    const char* Target;
    const char* Body;
  };
  const Case cases[] = {
      {"GET", "/message/..%2F..%2Fcalls.db.wav", ""},
      {"GET", "/message/..%2Fmessages%2Fm1.wav", ""},
      {"GET", "/message/1%2F..%2F1.wav", ""},
      {"GET", "/messages/m1.wav", ""},
      {"GET", "/message/m1.wav", ""},
      {"GET", "/calls.db", ""},
      {"GET", "/delete?id=..%2Fcalls.db", ""},
      {"POST", "/delete", "id=..%2Fcalls.db"},
      {"POST", "/delete", "id=messages%2Fm1.wav"},
      {"POST", "/delete", "id=1%2F..%2F2"},
      {"POST", "/block", "id=%2Fetc%2Fpasswd"},
  };
  for (const Case& c : cases) {
    auto cl = Client();
    // The POSTs carry the valid token. A refusal must therefore come from the ID or the path, as
    // 400 or 404, and not from the token check, which answers 403.
    auto r = std::string(c.Method) == "GET"
                 ? cl.Get(c.Target)
                 : cl.Post(c.Target, std::string(c.Body) + "&csrf=" + token, "application/x-www-form-urlencoded");
    ASSERT_TRUE(r) << c.Target;
    EXPECT_TRUE(r->status == 400 || r->status == 404) << c.Target << " " << r->status;
    // An SQLite database file begins with this word, so finding it would mean that calls.db itself
    // was sent.
    EXPECT_EQ(r->body.find("SQLite"), std::string::npos);
  }
  // The status codes alone would not show a deletion that happened anyway, so the rows and the
  // message file are counted and compared.
  EXPECT_EQ(b_.Rows().size(), 3u);
  EXPECT_EQ(ReadFile(b_.Spool() + "/messages/m1.wav"), wav_);
}

TEST_F(WebServer, MessagesByIdWithRangesAndTheJsonOfList) {
  Start();
  auto cl = Client();
  auto whole = cl.Get("/message/1.wav");
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->status, 200);
  EXPECT_EQ(whole->get_header_value("Content-Type"), "audio/wav");
  EXPECT_EQ(whole->body, wav_);
  // Both ends of a range are inclusive: 44 to 99 is 56 bytes. The total after the slash is that of
  // the whole file, 44 + 4096 = 4140.
  auto part = cl.Get("/message/1.wav", {{"Range", "bytes=44-99"}});
  ASSERT_TRUE(part);
  EXPECT_EQ(part->status, 206);
  EXPECT_EQ(part->body, wav_.substr(44, 56));
  EXPECT_EQ(part->get_header_value("Content-Range"), "bytes 44-99/" + std::to_string(wav_.size()));
  auto download = cl.Get("/message/1.wav?download=1");
  ASSERT_TRUE(download);
  EXPECT_NE(download->get_header_value("Content-Disposition").find("attachment"), std::string::npos);
  auto none = cl.Get("/message/2.wav");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->status, 404);

  auto json = cl.Get("/calls.json");
  ASSERT_TRUE(json);
  // The page's JSON and that of the list command must be the same bytes, so a change to one output
  // has to be made in the other.
  const Result list = RunProgram({ANSWERD_PATH, "--config", conf_, "list", "--json"});
  ASSERT_EQ(list.Status, 0) << list.Err;
  EXPECT_EQ(json->body, list.Out);
  auto page = cl.Get("/");
  ASSERT_TRUE(page);
  EXPECT_NE(page->body.find("&lt;script&gt;x&lt;/script&gt;"), std::string::npos);
  // This covers the whole page, so the page itself can't contain a bare script tag either.
  EXPECT_EQ(page->body.find("<script>"), std::string::npos);
}

TEST_F(WebServer, ListsAddAndRemoveKeepingComments) {
  // Written before Start, with a comment line, an entry with a comment and a plain entry, so that
  // an edit which rewrites the file carelessly would show.
  b_.Write("spool/allowed", "# family\n5551234 # mother\n5557777\n");
  Start();
  const std::string token = Token();
  auto cl = Client();
  // %3B is a semicolon, which no entry may contain. The list is chosen by a known name, so an
  // unknown name is refused just as a path is.
  const std::pair<std::string, int> steps[] = {
      {"list=allowed&entry=1900*", 200},   {"list=allowed&entry=555%3Bx", 400},
      {"list=elsewhere&entry=1", 400},     {"list=..%2F..%2Fx&entry=1", 400},
  };
  for (const auto& [form, status] : steps) {
    auto r = cl.Post("/lists/add", form + "&csrf=" + token, "application/x-www-form-urlencoded");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, status) << form << r->body;
  }
  auto r = cl.Post("/lists/remove", "list=allowed&entry=5557777&csrf=" + token, "application/x-www-form-urlencoded");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200) << r->body;
  // The added entry goes to the end, the removed one takes its whole line with it, the comments
  // stay where they were, and the refused forms have left no trace.
  EXPECT_EQ(ReadFile(b_.Spool() + "/allowed"), "# family\n5551234 # mother\n1900*\n");
  auto page = cl.Get("/lists");
  ASSERT_TRUE(page);
  EXPECT_NE(page->body.find("mother"), std::string::npos);
  EXPECT_NE(page->body.find("1900*"), std::string::npos);
}

TEST_F(WebServer, BadGreetingUploadChangesNothing) {
  Start();
  const std::string token = Token();
  // Thirty bytes end inside the 44-byte header, so the last upload starts like a WAV but has no
  // samples.
  const std::pair<const char*, std::string> uploads[] = {
      {"Text", "not a sound at all\n"},
      {"Empty", ""},
      {"TruncatedWav", wav_.substr(0, 30)},
  };
  for (const auto& [name, bytes] : uploads) {
    auto cl = Client();
    httplib::MultipartFormDataItems items = {{"csrf", token, "", ""}, {"greeting", bytes, "g.wav", "audio/wav"}};
    auto r = cl.Post("/greeting", items);
    ASSERT_TRUE(r) << name;
    EXPECT_EQ(r->status, 400) << name;
    EXPECT_NE(r->body.find("The greeting is unchanged"), std::string::npos) << r->body;
    struct stat st{};
    // The spool had no greeting before, so unchanged means that there is still none.
    EXPECT_NE(stat((b_.Spool() + "/greeting.dat").c_str(), &st), 0) << name;
  }
  // Nothing left over in the spool.
  EXPECT_EQ(RunProgram({"/bin/sh", "-c", "ls -A '" + b_.Spool() + "'"}).Out, "calls.db\ncalls.db-shm\ncalls.db-wal\nmessages\n");
}

TEST_F(WebServer, SighupReadsTheSettingsAgain) {
  Start({"blocked = " + b_.Path("first")});
  // Taken before the reload and used after it: a page that is already open must go on working.
  const std::string token = Token();
  b_.Config("", {"blocked = " + b_.Path("second")});
  kill(pid_, SIGHUP);
  // The signal is handled at some later moment, so the POST has to wait for the log line or it
  // could still meet the old settings.
  ASSERT_TRUE(WaitForText(b_.Path("answerd.err"), "web: settings reloaded", 5000)) << ReadFile(b_.Path("answerd.err"));
  auto cl = Client();
  auto r = cl.Post("/block", "id=1&csrf=" + token, "application/x-www-form-urlencoded");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(ReadFile(b_.Path("second")), "5551234\n");
  EXPECT_EQ(ReadFile(b_.Path("first")), "");
  // A settings file that no longer reads keeps the old settings.
  b_.Write("answerd.conf", "no such key = 1\n");
  kill(pid_, SIGHUP);
  ASSERT_TRUE(WaitForText(b_.Path("answerd.err"), "web: settings not reloaded", 5000));
  auto again = Client().Get("/lists");
  ASSERT_TRUE(again);
  // The number is in the list named by the second settings, so seeing it proves that these are
  // still in force after the failed reload.
  EXPECT_NE(again->body.find("5551234"), std::string::npos);
}

TEST_F(WebServer, NonLoopbackNeedsThePassword) {
  const std::string conf = b_.Config("", {});
  for (const char* listen : {"0.0.0.0:0", "192.168.1.5:8023", "[::]:0"}) {
    const Result r = RunProgram({ANSWERD_PATH, "--config", conf, "web", "--listen", listen});
    EXPECT_EQ(r.Status, 2) << listen;
    EXPECT_NE(r.Err.find("not a loopback address"), std::string::npos) << r.Err;
    EXPECT_NE(r.Err.find("web_password_file"), std::string::npos) << r.Err;
    // The refusal is a single line, although it names both the address and the setting that is
    // needed.
    EXPECT_EQ(std::count(r.Err.begin(), r.Err.end(), '\n'), 1) << r.Err;
  }
  // The same rule holds for an address that comes from the settings and not from the command line.
  const std::string withListen = b_.Config("", {"listen = 0.0.0.0:8023"});
  EXPECT_EQ(RunProgram({ANSWERD_PATH, "--config", withListen, "web"}).Status, 2);

  // answerd password, from standard input, into the file the settings name.
  const Result none = RunProgram({ANSWERD_PATH, "--config", b_.Config("", {}), "password"});
  EXPECT_EQ(none.Status, 2);
  EXPECT_NE(none.Err.find("web_password_file"), std::string::npos);
  const std::string pwConf = b_.Config("", {"web_password_file = " + b_.Path("web.pw")});
  // A lone newline is an empty password and must be refused. The newline that ends a real one is
  // not part of it, as the login with "open sesame" below shows.
  const Result empty = RunProgram({"/bin/sh", "-c", "printf '\\n' | '" ANSWERD_PATH "' --config '" + pwConf + "' password"});
  EXPECT_NE(empty.Status, 0);
  const Result made =
      RunProgram({"/bin/sh", "-c", "printf 'open sesame\\n' | '" ANSWERD_PATH "' --config '" + pwConf + "' password"});
  ASSERT_EQ(made.Status, 0) << made.Err;
  const std::string hash = ReadFile(b_.Path("web.pw"));
  EXPECT_EQ(hash.rfind("$argon2id$", 0), 0u);
  struct stat st{};
  ASSERT_EQ(stat(b_.Path("web.pw").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  Start({"web_password_file = " + b_.Path("web.pw")}, "0.0.0.0:0");
  struct Case {
    const char* Name;
    const char* User;
    const char* Password;
    int Status;
  };
  // A null user sends no credentials at all, which differs from an empty password. The last two
  // cases have different users and both succeed: only the password counts.
  const Case cases[] = {
      {"NoPassword", nullptr, nullptr, 401},
      {"Wrong", "owner", "open sesamE", 401},
      {"Empty", "owner", "", 401},
      {"Right", "owner", "open sesame", 200},
      {"RightAgain", "anyone", "open sesame", 200},
  };
  for (const Case& c : cases) {
    auto cl = Client();
    if (c.User != nullptr) cl.set_basic_auth(c.User, c.Password);
    const auto t0 = std::chrono::steady_clock::now();
    auto r = cl.Get("/");
    ASSERT_TRUE(r) << c.Name;
    EXPECT_EQ(r->status, c.Status) << c.Name;
    EXPECT_EQ(r->body.find("$argon2"), std::string::npos) << "the hash is never shown";
    if (c.Status == 401) {
      EXPECT_TRUE(r->has_header("WWW-Authenticate")) << c.Name;
    }
    // The delay is for a password that was tried and failed. A first request without one gets its
    // 401 too, but no minimum time is asked of it.
    if (c.User != nullptr && c.Status == 401) {
      EXPECT_GE(std::chrono::steady_clock::now() - t0, 900ms) << c.Name << ": a failure is delayed";
    }
  }
  const std::string log = ReadFile(b_.Path("answerd.err"));
  EXPECT_NE(log.find("(password needed)"), std::string::npos) << log;
  EXPECT_NE(log.find("web: wrong password from 127.0.0.1"), std::string::npos) << log;
  // The right and the wrong password share this beginning, so one search shows that neither was
  // logged.
  EXPECT_EQ(log.find("open sesam"), std::string::npos) << log;
}

// Its own unit: clean for systemd-analyze, the daemon's user and spool, and
// nothing of the modem.
TEST(AnswerdWebUnit, VerifiesAndCannotReachTheModem) {
  if (access("/usr/bin/systemd-analyze", X_OK) != 0) GTEST_SKIP() << "no systemd-analyze";
  Bench b;
  std::string unit = ReadFile(ANSWERD_WEB_UNIT);
  const std::string daemon = ReadFile(ANSWERD_UNIT);
  // Web and daemon must agree on these lines, or they would run as different users or look for the
  // spool in different directories.
  for (const char* key : {"DynamicUser=yes\n", "User=answerd\n", "StateDirectory=answerd/%I\n"}) {
    EXPECT_NE(unit.find(key), std::string::npos) << key;
    EXPECT_NE(daemon.find(key), std::string::npos) << key;
  }
  for (const char* key : {"DeviceAllow", "SupplementaryGroups"}) EXPECT_EQ(unit.find(key), std::string::npos) << key;
  EXPECT_NE(unit.find("PrivateDevices=yes"), std::string::npos);
  const size_t at = unit.find("/usr/bin/answerd ");
  ASSERT_NE(at, std::string::npos);
  // 16 is the length of "/usr/bin/answerd" without the space searched for, which stays to separate
  // the arguments. The path is replaced because verify complains about a program that does not
  // exist, and answerd need not be installed here.
  unit.replace(at, 16, ANSWERD_PATH);
  b.Write("answerd-web@ttyACM0.service", unit);
  // verify also looks up the manual pages that a unit names, so the page is laid out as in a
  // manual directory. The colon at the end of MANPATH keeps the system's own pages in the search.
  RunProgram({"/bin/mkdir", "-p", b.Path("man/man1")});
  b.Write("man/man1/answerd.1", ReadFile(ANSWERD_MAN));
  const Result r = RunProgram({"/usr/bin/systemd-analyze", "verify", b.Path("answerd-web@ttyACM0.service")}, 60000,
                              {"MANPATH=" + b.Path("man") + ":"});
  EXPECT_EQ(r.Status, 0) << r.Out << r.Err;
  // verify may print a warning and still end with 0, so its error output has to be empty as well.
  EXPECT_EQ(r.Err, "");
}

TEST(Notify, CallerTextOnlyInTheEnvironment) {
  Bench b;
  CallRow row;
  row.Id = 12;
  row.Number = "5551234";
  // A command substitution, backquotes and both kinds of quote: if the name ever became part of
  // the command text, the shell would create the file "pwned" or fail on the quotes.
  row.Name = "$(touch " + b.Path("pwned") + ")`touch " + b.Path("pwned") + "`;'\"";
  row.Action = "message";
  row.Seconds = 9;
  row.Message = "messages/x.wav";
  const auto env = NotifyEnvironment(row, "/var/lib/answerd");
  for (const char* want : {"ANSWERD_ID=12", "ANSWERD_NUMBER=5551234", "ANSWERD_ACTION=message", "ANSWERD_SECONDS=9",
                           "ANSWERD_MESSAGE=/var/lib/answerd/messages/x.wav"})
    EXPECT_NE(std::find(env.begin(), env.end(), want), env.end()) << want;
  const std::string out = b.Path("out");
  // The command names the variables and never their contents; what the shell expands inside double
  // quotes is not run again. It writes to a temporary name and renames it, so the loop below can't
  // read a half-written file.
  NotifyCall("printf '%s|%s' \"$ANSWERD_NAME\" \"$ANSWERD_MESSAGE\" > '" + out + ".tmp' && mv '" + out + ".tmp' '" +
                 out + "'",
             "", row, "/spool", [](const std::string&) {});
  for (int i = 0; i < 500 && ReadFile(out).empty(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(ReadFile(out), row.Name + "|/spool/messages/x.wav");
  EXPECT_NE(access(b.Path("pwned").c_str(), F_OK), 0);
}

// Guards Notified, which KeepLine may extend while the test is reading it. Both live outside the
// test, so a late line never reaches a destroyed variable.
std::mutex NotifiedMu;
std::vector<std::string> Notified;
void KeepLine(const std::string& line) {
  std::lock_guard<std::mutex> lock(NotifiedMu);
  Notified.push_back(line);
}

TEST(Notify, FailuresAreLogged) {
  CallRow row;
  row.Id = 5;
  row.Action = "missed";
  // The row has no message file, so the second command is not due and just the failure of the
  // first is expected.
  NotifyCall("exit 4", "echo never: no message", row, "/spool", KeepLine);
  row.Id = 6;
  // 127 is the shell's status for a command that it can't find.
  NotifyCall("/nonexistent/command", "", row, "/spool", KeepLine);
  std::vector<std::string> lines;
  for (int i = 0; i < 500; ++i) {
    {
      std::lock_guard<std::mutex> lock(NotifiedMu);
      lines = Notified;
    }
    if (lines.size() >= 2) break;
    std::this_thread::sleep_for(10ms);
  }
  // The two commands run independently and may end in either order.
  std::sort(lines.begin(), lines.end());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "on_call for call 5: ended with status 4");
  EXPECT_EQ(lines[1], "on_call for call 6: ended with status 127");
}

TEST(Notify, AStuckCommandIsKilledWithItsGroup) {
  Bench b;
  std::string error;
  // The shell starts a sleep in the background, writes down its pid and waits, so there is a
  // grandchild that a signal to the shell alone would leave running.
  const pid_t pid =
      ChildSpawn({"/bin/sh", "-c", "sleep 30 & echo $! > '" + b.Path("bg") + "'; wait"}, {"PATH=/usr/bin:/bin"}, &error);
  ASSERT_GT(pid, 0) << error;
  for (int i = 0; i < 500 && ReadFile(b.Path("bg")).empty(); ++i) std::this_thread::sleep_for(10ms);
  const pid_t bg = std::stoi(ReadFile(b.Path("bg")));
  int status = 0;
  bool timedOut = false;
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(ChildWait(pid, 300, &status, &timedOut));
  EXPECT_TRUE(timedOut);
  // Far less than the 30 seconds of the sleep, so the wait was cut short.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  // Death by a signal is reported as a shell does it: 128 + 9 = 137.
  EXPECT_EQ(status, 128 + SIGKILL);
  // Signal 0 sends nothing and merely tells whether the process exists. A killed orphan stays
  // visible until it is reaped, hence up to two seconds of patience, still well below the sleep's
  // 30.
  for (int i = 0; i < 200 && kill(bg, 0) == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_NE(kill(bg, 0), 0) << "the command's own children go with it";

  const pid_t quick = ChildSpawn({"/bin/sh", "-c", "exit 3"}, {}, &error);
  ASSERT_TRUE(ChildWait(quick, 5000, &status, &timedOut));
  // timedOut is still true from the first wait, so ChildWait has to write it on a normal end too.
  EXPECT_FALSE(timedOut);
  EXPECT_EQ(status, 3);
}

// After a call on modemsim: on_call and on_message get the call; a failing
// on_call changes nothing else.
TEST(Notify, AfterACallOnModemsim) {
  Bench b;
  b.Write("script", "ring 4\ncid 5551234 JOHN\nspeak " + std::string(SAMPLES_DIR) + "/caller.dat\n");
  const std::string conf = b.Config("", {"rings = 2", "silence = 1",
                                         "on_call = env | grep ^ANSWERD_ | sort > " + b.Path("call.env") + "; exit 4",
                                         "on_message = cp \"$ANSWERD_MESSAGE\" " + b.Path("copy.wav")});
  // The simulator has to be up before answerd, which opens it as its modem.
  b.StartSim({"--fast", "--script", b.Path("script")});
  const Result r = b.Answerd({"--config", conf, "run", "--calls", "1"}, 60000);
  ASSERT_EQ(b.WaitSim(), 0);
  // on_call ends with 4, yet the run must succeed, the row must be there and on_message must still
  // run.
  ASSERT_EQ(r.Status, 0) << r.Err;
  const auto rows = b.Rows();
  ASSERT_EQ(rows.size(), 1u);
  // The commands run after the row is in: answerd may end before they do.
  ASSERT_TRUE(WaitForText(b.Path("call.env"), "ANSWERD_SECONDS", 5000));
  const std::string env = ReadFile(b.Path("call.env"));
  // The newline at the end of each text makes the match exact: "ANSWERD_ID=1" alone would also be
  // found in 12. Seconds and file name are taken from the row, as they are not known beforehand.
  for (const std::string& want :
       {std::string("ANSWERD_ACTION=message\n"), std::string("ANSWERD_ID=1\n"), std::string("ANSWERD_NAME=JOHN\n"),
        std::string("ANSWERD_NUMBER=5551234\n"), "ANSWERD_SECONDS=" + std::to_string(rows[0].Seconds) + "\n",
        "ANSWERD_MESSAGE=" + b.Spool() + "/" + rows[0].Message + "\n"})
    EXPECT_NE(env.find(want), std::string::npos) << want << env;
  for (int i = 0; i < 500 && ReadFile(b.Path("copy.wav")).size() < 44; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(ReadFile(b.Path("copy.wav")), ReadFile(b.Spool() + "/" + rows[0].Message));
}

}  // namespace
