/*
 * Serves the call log, the messages, the number lists and the greeting as web pages, and takes the
 * owner's changes as form posts. RunWeb checks the address and password, opens the log once, binds
 * the port, then runs the HTTP server on its own thread while the main thread waits for signals.
 * Each request first passes Authorised, and a POST also the token and origin check, before its
 * handler takes a copy of the settings, works through an OwnerSpool or the list and greeting
 * functions and answers with a page. Requests and a reload meet only in the fields under mu_.
 */
#include "answerd/web.h"

#include <fcntl.h>
#include <httplib.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <set>
#include <thread>

#include "answerd/fdio.h"
#include "answerd/numbers.h"
#include "answerd/owner.h"
#include "answerd/password.h"
#include "answerd/store.h"
#include "answerd/web_files.h"
#include "answerd/web_page.h"
#include "platform/process.h"

namespace {

constexpr int PageRows = 50;
// Limits the body of a whole request, 67,108,864 bytes; an uploaded greeting is held in memory up
// to this size.
constexpr size_t MaxUpload = 64u << 20;
constexpr auto FailedLoginDelay = std::chrono::seconds(1);

// True for anything stat can reach, a folder as well as a file; a path that cannot be looked up
// counts as absent.
bool Exists(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0;
}

// The switch has no default, so a compiler can warn when OwnerStatus grows; Failed breaks out to
// the 500 below it.
int HttpStatus(const OwnerResult& r) {
  switch (r.Status) {
    case OwnerStatus::Ok: return 200;
    case OwnerStatus::NoCall:
    case OwnerStatus::NoMessage: return 404;
    case OwnerStatus::Refused: return 400;
    case OwnerStatus::Failed: break;
  }
  return 500;
}


// Handlers run on the server's threads and Reload on the main one. s_, hash_ and good_ change
// while serving, so they are touched under mu_; src_ and token_ stay as the constructor left them
// and are read without it.
class Web {
 public:
  // 24 random bytes become 48 hex digits, plus one place for the closing zero. The token lives as
  // long as this object, so a form loaded before a restart no longer matches and its page must be
  // reloaded.
  Web(const SettingsSource& src, Settings s, std::string hash) : src_(src), s_(std::move(s)), hash_(std::move(hash)) {
    unsigned char t[24];
    randombytes_buf(t, sizeof t);
    char hex[sizeof t * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, t, sizeof t);
    token_ = hex;
  }

  void Routes(httplib::Server& svr) {
    svr.set_payload_max_length(MaxUpload);
    // Runs ahead of every route, the style sheet included. Handled sends the response as
    // Authorised filled it in; Unhandled lets routing go on.
    svr.set_pre_routing_handler([this](const httplib::Request& q, httplib::Response& r) {
      return Authorised(q, r) ? httplib::Server::HandlerResponse::Unhandled : httplib::Server::HandlerResponse::Handled;
    });
    svr.set_post_routing_handler([](const httplib::Request&, httplib::Response& r) {
      r.set_header("X-Content-Type-Options", "nosniff");
      // (no-referrer would make the browser send "Origin: null" with the forms)
      r.set_header("Referrer-Policy", "same-origin");
      r.set_header("X-Frame-Options", "DENY");
      r.set_header("Content-Security-Policy",
                   "default-src 'self'; script-src 'none'; frame-ancestors 'none'; form-action 'self'");
      // Pages with call data are not to be kept by the browser; the style sheet and the messages
      // set their own value earlier, and it must survive here.
      if (!r.has_header("Cache-Control")) r.set_header("Cache-Control", "no-store");
    });
    svr.set_exception_handler([](const httplib::Request&, httplib::Response& r, std::exception_ptr) {
      r.status = 500;
      r.set_content(ResultPage("Error", "The request failed inside the server.", "/"), "text/html; charset=utf-8");
    });
    svr.set_error_handler([](const httplib::Request&, httplib::Response& r) {
      // httplib also comes here for error answers that a handler made itself. Without this return,
      // the reasons written by Refuse would be replaced by the general text.
      if (!r.body.empty()) return;
      r.set_content(ResultPage(r.status == 404 ? "Not found" : "Refused",
                               r.status == 404 ? "There is no such page." : "The request was refused.", "/"),
                    "text/html; charset=utf-8");
    });

    svr.Get("/style.css", [](const httplib::Request&, httplib::Response& r) {
      r.set_header("Cache-Control", "max-age=3600");
      r.set_content(StyleSheet(), "text/css");
    });
    svr.Get("/", [this](const httplib::Request& q, httplib::Response& r) { Calls(q, r); });
    svr.Get("/calls.json", [this](const httplib::Request&, httplib::Response& r) { Json(r); });
    // The digits captured here are what IdOf takes as the call's id; the other routes send it as a
    // field.
    svr.Get(R"(/message/(\d+)\.wav)", [this](const httplib::Request& q, httplib::Response& r) { Message(q, r); });
    svr.Get("/delete", [this](const httplib::Request& q, httplib::Response& r) { ConfirmDelete(q, r); });
    svr.Get("/lists", [this](const httplib::Request&, httplib::Response& r) { Lists(r); });
    svr.Get("/greeting", [this](const httplib::Request&, httplib::Response& r) {
      const Settings s = Snapshot();
      Html(r, GreetingPage(Exists(s.UploadedGreeting()), !s.Greeting.empty(), token_));
    });
    svr.Get("/greeting.wav", [this](const httplib::Request&, httplib::Response& r) { GreetingWav(r); });
    Post(svr, "/block", [this](const httplib::Request& q, httplib::Response& r) { AddFromRow(q, r, true); });
    Post(svr, "/allow", [this](const httplib::Request& q, httplib::Response& r) { AddFromRow(q, r, false); });
    Post(svr, "/delete", [this](const httplib::Request& q, httplib::Response& r) { Delete(q, r); });
    Post(svr, "/lists/add", [this](const httplib::Request& q, httplib::Response& r) { ListChange(q, r, true); });
    Post(svr, "/lists/remove", [this](const httplib::Request& q, httplib::Response& r) { ListChange(q, r, false); });
    Post(svr, "/greeting", [this](const httplib::Request& q, httplib::Response& r) { Upload(q, r); });
  }

  // SIGHUP: the settings and the password's hash again; a failure keeps the old.
  void Reload() {
    // Everything is read into locals and without the lock, so a failure halfway leaves the running
    // settings whole and requests are not held up by the files.
    Settings fresh;
    std::string error, hash;
    if (!LoadSettings(src_, &fresh, &error) ||
        (!fresh.WebPasswordFile.empty() && !PasswordFileRead(fresh.WebPasswordFile, &hash, &error))) {
      LogLine("web: settings not reloaded: " + error);
      return;
    }
    std::lock_guard<std::mutex> lock(mu_);
    // Whether a password is needed stays as it was at the start. With a hash now and none in the
    // new settings, the old hash remains in force; with none now and a new one, requests are still
    // judged by the Host header. Only one hash replacing another takes effect.
    if (hash_.empty() != hash.empty())
      LogLine("web: a password is " + std::string(hash.empty() ? "no longer" : "now") +
              " needed only after a restart; the password's file was read again");
    if (!hash_.empty() && !hash.empty()) hash_ = hash;
    // The spool stays the one RunWeb opened, since only there has the log been made and its schema
    // brought up to date.
    fresh.Spool = s_.Spool;
    s_ = fresh;
    // Without this, a header remembered under the old password would go on being accepted without
    // a look at the new hash.
    good_.clear();
    LogLine("web: settings reloaded");
  }

 private:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  // A copy, so that one request sees the same settings throughout, even if a reload comes in
  // between, and the lock is not held during disk work.
  Settings Snapshot() {
    std::lock_guard<std::mutex> lock(mu_);
    return s_;
  }

  static void Html(httplib::Response& r, const std::string& page, int status = 200) {
    r.status = status;
    r.set_content(page, "text/html; charset=utf-8");
  }
  static void Refuse(httplib::Response& r, int status, const std::string& why, const std::string& back = "/") {
    Html(r, ResultPage(status == 403 ? "Refused" : "Not done", why, back), status);
  }

  // Every POST carries the page's token and comes from this page's origin.
  void Post(httplib::Server& svr, const char* path, Handler h) {
    // The handler is copied into the lambda but path is kept as a bare pointer, so it must outlive
    // the server; the string literals in Routes do.
    svr.Post(path, [this, h, path](const httplib::Request& q, httplib::Response& r) {
      std::string token;
      // An ordinary form delivers the token as a parameter, the multipart upload form as a part
      // that httplib files under files. If neither is there, an empty token goes to SameSite.
      if (q.has_param("csrf")) token = q.get_param_value("csrf");
      else if (q.has_file("csrf")) token = q.get_file_value("csrf").content;
      if (!SameSite(token, token_, q.get_header_value("Origin"), q.get_header_value("Host"),
                    q.get_header_value("Sec-Fetch-Site"))) {
        LogLine(std::string("web: refused a POST to ") + path + " from " + q.remote_addr +
                " that did not come from the page");
        Refuse(r, 403, "Refused: the request did not come from this page. Reload the page and try again.");
        return;
      }
      h(q, r);
    });
  }

  // True lets the request through; on false the response is already complete. With no hash the
  // Host header decides, otherwise the Authorization header.
  bool Authorised(const httplib::Request& q, httplib::Response& r) {
    std::string hash;
    {
      std::lock_guard<std::mutex> lock(mu_);
      hash = hash_;
    }
    // A foreign name that is made to resolve to this machine still arrives in Host as that name,
    // which is how such a request is told from one sent to the address itself.
    if (hash.empty()) {
      if (HostIsAddress(q.get_header_value("Host"))) return true;
      LogLine("web: refused a request for the host '" + LineText(q.get_header_value("Host")) + "' from " +
              q.remote_addr);
      r.status = 403;
      r.set_content(ResultPage("Refused", "This page answers only to its address (such as 127.0.0.1).", "/"),
                    "text/html; charset=utf-8");
      return false;
    }
    const std::string header = q.get_header_value("Authorization");
    // The whole header is hashed to 32 bytes, so good_ can recognise it later without holding the
    // password in readable form.
    unsigned char key[32] = {};
    crypto_generichash(key, sizeof key, reinterpret_cast<const unsigned char*>(header.data()), header.size(), nullptr,
                       0);
    const std::string k(reinterpret_cast<char*>(key), sizeof key);
    {
      std::lock_guard<std::mutex> lock(mu_);
      // A browser repeats the header with each request; one already accepted skips
      // PasswordMatches. The lock is released before the check below, so one login does not block
      // the other requests.
      if (good_.count(k) != 0) return true;
    }
    bool ok = false;
    if (header.rfind("Basic ", 0) == 0) {
      const std::string b64 = header.substr(6);
      // Base64 decodes to fewer bytes than it has characters, so a buffer of the encoded length is
      // enough; len then gives the true size.
      std::string plain(b64.size(), '\0');
      size_t len = 0;
      if (sodium_base642bin(reinterpret_cast<unsigned char*>(plain.data()), plain.size(), b64.data(), b64.size(),
                            nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL) == 0) {
        plain.resize(len);
        // The text is user:password, and the user name is ignored. Splitting at the first colon
        // lets the password contain more: "me:a:b" gives "a:b". Without a colon the login fails.
        const size_t colon = plain.find(':');
        ok = colon != std::string::npos && PasswordMatches(hash, plain.substr(colon + 1));
        sodium_memzero(plain.data(), plain.size());
      }
    }
    if (ok) {
      std::lock_guard<std::mutex> lock(mu_);
      // Keeps the set to 32 entries at most. Emptying it costs each client just one more password
      // check.
      if (good_.size() >= 32) good_.clear();
      good_.insert(k);
      return true;
    }
    // A browser's first request has no header and gets its 401 at once, unlogged. Only a header
    // that failed is logged and delayed, and the sleep holds up this request's thread without
    // holding mu_.
    if (!header.empty()) {
      LogLine("web: wrong password from " + q.remote_addr);
      std::this_thread::sleep_for(FailedLoginDelay);
    }
    r.status = 401;
    r.set_header("WWW-Authenticate", "Basic realm=\"answerd\", charset=\"UTF-8\"");
    r.set_content(ResultPage("Password needed", "This page needs the password (answerd password).", "/"),
                  "text/html; charset=utf-8");
    return false;
  }

  // Only a Failed status is logged, as trouble on the server's side; the others, such as an
  // unknown call, are told to the browser alone.
  static void Failed(httplib::Response& r, const OwnerResult& o, const std::string& back = "/") {
    if (o.Status == OwnerStatus::Failed) LogLine("web: " + o.Error);
    Refuse(r, HttpStatus(o), o.Error, back);
  }

  // The call a request's id names (in the path or as a field); false with
  // the answer made.
  bool IdOf(const httplib::Request& q, int64_t* id, httplib::Response& r) {
    const std::string text = q.matches.size() > 1 ? std::string(q.matches[1]) : q.get_param_value("id");
    if (ParseCallId(text, id)) return true;
    Refuse(r, 400, "'" + text + "' is not a call ID.");
    return false;
  }
  // On false the answer has been made, by IdOf for a bad id or by Failed for a row that could not
  // be had, so the caller must simply return.
  bool RowOf(const httplib::Request& q, const OwnerSpool& o, CallRow* row, httplib::Response& r) {
    int64_t id = 0;
    if (!IdOf(q, &id, r)) return false;
    const OwnerResult got = o.Get(id, row);
    if (!got) Failed(r, got);
    return static_cast<bool>(got);
  }

  void Calls(const httplib::Request& q, httplib::Response& r) {
    const Settings s = Snapshot();
    int64_t before = 0;
    if (q.has_param("before") && !ParseCallId(q.get_param_value("before"), &before)) {
      Refuse(r, 400, "'" + q.get_param_value("before") + "' is not a call ID.");
      return;
    }
    std::vector<CallRow> rows;
    // One row more than a page shows is asked for, only to learn whether an older page exists.
    const OwnerResult got = OwnerSpool(s).Page(before, PageRows + 1, &rows);
    if (!got) {
      Failed(r, got);
      return;
    }
    int64_t older = 0;
    if (rows.size() > PageRows) {
      rows.resize(PageRows);
      // The link continues below the last row shown. If ids 120 to 70 come back, 70 is cut off,
      // older becomes 71, and the next page starts at 70. With 50 rows or fewer it stays 0.
      older = rows.back().Id;
    }
    Html(r, CallsPage(rows, older, before != 0, token_));
  }

  void Json(httplib::Response& r) {
    const Settings s = Snapshot();
    std::vector<CallRow> rows;
    const OwnerResult got = OwnerSpool(s).List(&rows);
    if (!got) {
      Failed(r, got);
      return;
    }
    r.set_content(CallsJson(rows), "application/json");
  }

  void Message(const httplib::Request& q, httplib::Response& r) {
    const Settings s = Snapshot();
    int64_t id = 0;
    int fd = -1;
    if (!IdOf(q, &id, r)) return;
    // On success the open descriptor belongs to this method, which closes it once the bytes are
    // read, whether or not reading worked.
    const OwnerResult got = OwnerSpool(s).OpenMessage(id, &fd);
    if (!got) {
      Failed(r, got);
      return;
    }
    std::string bytes;
    const bool read = ReadAll(fd, &bytes);
    close(fd);
    if (!read) {
      Refuse(r, 500, "The message of call " + std::to_string(id) + " cannot be read: " + std::strerror(errno));
      return;
    }
    if (q.has_param("download"))
      r.set_header("Content-Disposition", "attachment; filename=\"call-" + std::to_string(id) + ".wav\"");
    // The whole file is in memory, so httplib can cut out the byte ranges a player asks for when
    // seeking.
    r.set_header("Accept-Ranges", "bytes");
    r.set_header("Cache-Control", "private, max-age=60");
    r.set_content(std::move(bytes), "audio/wav");
  }

  void GreetingWav(httplib::Response& r) {
    const Settings s = Snapshot();
    // An uploaded greeting takes precedence over the one in the settings; the path is empty only
    // when there is neither.
    const std::string path = Exists(s.UploadedGreeting()) ? s.UploadedGreeting() : s.Greeting;
    std::string wav, why;
    if (path.empty() || !GreetingAsWav(path, &wav, &why)) {
      Refuse(r, 404, path.empty() ? "There is no greeting." : why, "/greeting");
      return;
    }
    r.set_header("Accept-Ranges", "bytes");
    r.set_content(std::move(wav), "audio/wav");
  }

  void ConfirmDelete(const httplib::Request& q, httplib::Response& r) {
    CallRow row;
    if (RowOf(q, OwnerSpool(Snapshot()), &row, r)) Html(r, ConfirmDeletePage(row, token_));
  }

  void Lists(httplib::Response& r) {
    const Settings s = Snapshot();
    std::string blocked, allowed, error;
    if (!ListFileRead(s.BlockedFile(), &blocked, &error) || !ListFileRead(s.AllowedFile(), &allowed, &error)) {
      Refuse(r, 500, error);
      return;
    }
    Html(r, ListsPage(ParseListText(blocked), ParseListText(allowed), token_));
  }

  // Shared by the buttons in the call log and the form on the lists page; back is where the result
  // page leads. A number already listed counts as success, but is not logged as a change.
  void Add(httplib::Response& r, const OwnerSpool& o, OwnerList which, const std::string& entry,
           const std::string& back) {
    bool already = false;
    std::string stored;
    const OwnerResult added = o.AddNumber(which, entry, &already, &stored);
    if (!added) {
      Failed(r, added, back);
      return;
    }
    const std::string list = which == OwnerList::Blocked ? "blocked" : "allowed";
    if (!already) LogLine("web: " + stored + " added to the " + list + " list");
    Html(r, ResultPage("Done", stored + (already ? " is already on the " : " is now on the ") + list + " list.", back));
  }

  // The request names just a call; the number to add is taken from that call's row in the log.
  void AddFromRow(const httplib::Request& q, httplib::Response& r, bool blocked) {
    const OwnerSpool o(Snapshot());
    CallRow row;
    if (RowOf(q, o, &row, r)) Add(r, o, blocked ? OwnerList::Blocked : OwnerList::Allowed, EntryFor(row), "/");
  }

  void ListChange(const httplib::Request& q, httplib::Response& r, bool add) {
    const Settings s = Snapshot();
    const std::string list = q.get_param_value("list"), entry = q.get_param_value("entry");
    // Only these two names get past here, so the choice below may take anything other than
    // "blocked" as the allowed list.
    if (list != "blocked" && list != "allowed") {
      Refuse(r, 400, "There is no list '" + list + "'.", "/lists");
      return;
    }
    const OwnerSpool o(s);
    const OwnerList which = list == "blocked" ? OwnerList::Blocked : OwnerList::Allowed;
    if (add) {
      Add(r, o, which, entry, "/lists");
      return;
    }
    int removed = 0;
    std::string stored;
    const OwnerResult done = o.RemoveNumber(which, entry, &removed, &stored);
    if (!done) {
      Failed(r, done, "/lists");
      return;
    }
    // An entry that was not on the list is no failure for RemoveNumber, just a count of 0; it
    // becomes a 404 here and leaves no log line.
    const bool found = removed > 0;
    if (found) LogLine("web: " + stored + " taken off the " + list + " list");
    Html(r, ResultPage(found ? "Done" : "Not done",
                       entry + (found ? " is off the " : " was not on the ") + list + " list.", "/lists"),
         found ? 200 : 404);
  }

  void Delete(const httplib::Request& q, httplib::Response& r) {
    int64_t id = 0;
    if (!IdOf(q, &id, r)) return;
    bool hadMessage = false;
    const OwnerResult done = OwnerSpool(Snapshot()).Delete(id, &hadMessage);
    if (!done) {
      Failed(r, done);
      return;
    }
    LogLine("web: deleted call " + std::to_string(id) + (hadMessage ? " and its message" : ""));
    Html(r, ResultPage("Done", "Call " + std::to_string(id) + (hadMessage ? " and its message are" : " is") +
                                   " deleted.", "/"));
  }

  void Upload(const httplib::Request& q, httplib::Response& r) {
    const Settings s = Snapshot();
    if (!q.has_file("greeting")) {
      Refuse(r, 400, "No file was sent.", "/greeting");
      return;
    }
    std::string why;
    // The upload is already in memory, within MaxUpload. Its target is the path that GreetingWav
    // looks at first, so the page plays the new greeting from then on.
    if (!GreetingInstall(q.get_file_value("greeting").content, s.UploadedGreeting(), &why)) {
      LogLine("web: greeting upload refused: " + why);
      Refuse(r, 400, "The greeting is unchanged: " + why, "/greeting");
      return;
    }
    LogLine("web: a new greeting is in " + s.UploadedGreeting());
    Html(r, ResultPage("Done", "The new greeting is in place: the next caller hears it.", "/greeting"));
  }

  SettingsSource src_;
  std::mutex mu_;
  Settings s_;
  std::string hash_, token_;
  std::set<std::string> good_;  // hashes of Authorization headers that were right
};

}  // namespace

// Returns 2 when the address or the password's setup is wrong, 1 when something cannot be started,
// and 0 after a stop by signal.
int RunWeb(const SettingsSource& src, Settings s, const std::string& listen) {
  const std::string address = listen.empty() ? s.Listen : listen;
  std::string host, why, hash;
  int port = 0;
  if (!ParseListen(address, &host, &port, &why)) {
    std::fprintf(stderr, "answerd: listen: %s\n", why.c_str());
    return 2;
  }
  // Without a password Authorised looks at nothing but the Host header, so that mode is kept to
  // loopback addresses. This is settled before anything is opened or bound.
  if (!IsLoopback(host) && s.WebPasswordFile.empty()) {
    std::fprintf(stderr,
                 "answerd: %s is not a loopback address: serving it needs a password "
                 "(set web_password_file and run `answerd password`)\n",
                 address.c_str());
    return 2;
  }
  if (!s.WebPasswordFile.empty() && !PasswordFileRead(s.WebPasswordFile, &hash, &why)) {
    std::fprintf(stderr, "answerd: %s\n", why.c_str());
    return 2;
  }
  // Must come before the Web object, whose constructor draws random bytes. A result of 1 means
  // already initialised and is no error.
  if (sodium_init() < 0) {
    std::fprintf(stderr, "answerd: libsodium cannot start\n");
    return 1;
  }
  {
    // As the daemon's user on the daemon's spool: the log is made here when
    // the page starts first, so that the read-only opening finds it.
    CallDb db;
    if (!db.Open(s.Spool, &why)) {
      std::fprintf(stderr, "answerd: %s\n", why.c_str());
      return 1;
    }
  }
  // Before any thread starts, so that every thread leaves the signals to it.
  const int signals = SignalsOpen();
  if (signals < 0) {
    std::fprintf(stderr, "answerd: cannot take the signals: %s\n", std::strerror(errno));
    return 1;
  }
  Web web(src, s, hash);
  httplib::Server svr;
  web.Routes(svr);
  // Port 0 lets the system choose, and the chosen number is what the log line shows. Binding
  // happens here, not on the server's thread, so that a failure can still end the program with an
  // error.
  if (port == 0) port = svr.bind_to_any_port(host);
  else if (!svr.bind_to_port(host, port)) port = -1;
  if (port <= 0) {
    std::fprintf(stderr, "answerd: cannot listen on %s: %s\n", address.c_str(), std::strerror(errno));
    return 1;
  }
  // listen_after_bind blocks until stop is called, so it gets a thread and the main one is free
  // for signals.
  std::thread server([&svr] { svr.listen_after_bind(); });
  const std::string shown = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  LogLine("web: serving " + s.Spool + " on http://" + shown + ":" + std::to_string(port) + "/" +
          (hash.empty() ? "" : " (password needed)"));
  for (;;) {
    const char sig = SignalsNext(signals);
    // Only 'h' keeps the loop going; whatever else SignalsNext returns ends the service.
    if (sig == 'h') {
      web.Reload();
      continue;
    }
    break;
  }
  // stop makes listen_after_bind return, and the join must follow before this function ends,
  // because the thread and the handlers use svr and web, which live on this stack.
  svr.stop();
  server.join();
  close(signals);
  LogLine("web: stopped");
  return 0;
}
