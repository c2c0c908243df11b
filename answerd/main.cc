// answerd: an answering machine and call screener on a voice modem.
//
//   answerd run [--calls N]       serve calls
//   answerd list [--json]         the call log
//   answerd play ID [--out FILE|-]
//   answerd delete ID
//   answerd block NUMBER | allow NUMBER | unblock NUMBER | disallow NUMBER
//
// Settings come from /etc/kovra-voice/answerd.conf (or --config FILE), and
// every key can be given as an option (--max-message 60).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "answerd/numbers.h"
#include "answerd/service.h"
#include "answerd/settings.h"
#include "answerd/store.h"
#include "version.h"

namespace {

constexpr const char* DefaultConfig = "/etc/kovra-voice/answerd.conf";

const char* const UsageText =
    "Usage: answerd [OPTION]... COMMAND [ARG]...\n"
    "An answering machine and call screener on a voice modem.\n"
    "\n"
    "Commands:\n"
    "  run [--calls N]          answer calls until stopped (or for N calls)\n"
    "  list [--json]            the call log\n"
    "  play ID [--out FILE|-]   write the message of call ID as WAV (default: standard output)\n"
    "  delete ID                delete call ID and its message\n"
    "  block NUMBER             add NUMBER (or a prefix such as 1900*) to the blocked list\n"
    "  allow NUMBER             add NUMBER to the allowed list\n"
    "  unblock NUMBER           take NUMBER off the blocked list\n"
    "  disallow NUMBER          take NUMBER off the allowed list\n"
    "                           (NUMBER as written: 555-1234, +1 (555) 123-4567)\n"
    "\n"
    "Options:\n"
    "  --config FILE            settings file (default /etc/kovra-voice/answerd.conf)\n"
    "  --device PATH  --modem auto|kovra|usr5637|cx930xx  --spool DIR  --rings N\n"
    "  --greeting FILE  --blocked-greeting FILE  --max-message S  --silence S\n"
    "  --blocked FILE  --allowed FILE  --tries N  --retry-pause S\n"
    "  --verbose                log the modem dialogue too\n"
    "  -h, --help  --version\n"
    "\n"
    "Example: answerd --device /dev/ttyACM0 --greeting /etc/kovra-voice/greeting.wav run\n";

int Bad(const std::string& what) {
  std::fprintf(stderr, "answerd: %s (answerd --help)\n", what.c_str());
  return 2;
}

std::string Json(const std::string& t) {
  std::string out = "\"";
  for (unsigned char c : t) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

bool ParseId(const std::string& t, int64_t* id) {
  if (t.empty() || t.size() > 18 || t.find_first_not_of("0123456789") != std::string::npos) return false;
  *id = std::stoll(t);
  return *id > 0;
}

// The owner's commands read what the service wrote; they never make a spool
// (a spool made here would be an empty one beside the service's). A missing
// one is named with the setting that named it.
bool SpoolThere(const Settings& s, const SettingsSource& src, bool needLog) {
  const std::string what = needLog ? s.Spool + "/calls.db" : s.Spool;
  if (access(what.c_str(), F_OK) == 0) return true;
  const auto at = s.Origin.find("spool");
  const std::string from = at != s.Origin.end() ? "set in " + at->second
                           : access(src.ConfigPath.c_str(), F_OK) == 0
                               ? "the default; " + src.ConfigPath + " does not set it"
                               : "the default; there is no " + src.ConfigPath;
  std::fprintf(stderr, "answerd: no spool at %s (%s): %s%s\n", s.Spool.c_str(), from.c_str(),
               needLog ? "there is no call log " : "there is no folder ", what.c_str());
  return false;
}

int List(const Settings& s, bool json) {
  CallDb db;
  std::string error;
  std::vector<CallRow> rows;
  if (!db.Open(s.Spool, &error) || !db.List(&rows, &error)) {
    std::fprintf(stderr, "answerd: %s\n", error.c_str());
    return 1;
  }
  if (json) {
    std::printf("[");
    for (size_t i = 0; i < rows.size(); ++i) {
      const CallRow& r = rows[i];
      std::printf("%s\n  {\"id\": %lld, \"started\": %s, \"number\": %s, \"name\": %s, \"action\": %s, "
                  "\"seconds\": %lld, \"message\": %s}",
                  i == 0 ? "" : ",", static_cast<long long>(r.Id), Json(r.Started).c_str(), Json(r.Number).c_str(),
                  Json(r.Name).c_str(), Json(r.Action).c_str(), static_cast<long long>(r.Seconds),
                  r.Message.empty() ? "null" : Json(r.Message).c_str());
    }
    std::printf("%s]\n", rows.empty() ? "" : "\n");
    return 0;
  }
  std::printf("%5s  %-25s  %-16s  %-16s  %-8s  %7s  %s\n", "ID", "STARTED", "NUMBER", "NAME", "ACTION", "SECONDS",
              "MESSAGE");
  for (const CallRow& r : rows)
    std::printf("%5lld  %-25s  %-16s  %-16s  %-8s  %7lld  %s\n", static_cast<long long>(r.Id), r.Started.c_str(),
                r.Number.c_str(), r.Name.c_str(), r.Action.c_str(), static_cast<long long>(r.Seconds),
                r.Message.empty() ? "-" : r.Message.c_str());
  return 0;
}

int Play(const Settings& s, int64_t id, const std::string& out) {
  CallDb db;
  std::string error;
  CallRow row;
  bool found = false;
  if (!db.Open(s.Spool, &error) || !db.Get(id, &row, &found, &error)) {
    std::fprintf(stderr, "answerd: %s\n", error.c_str());
    return 1;
  }
  if (!found || row.Message.empty()) {
    std::fprintf(stderr, "answerd: %s %lld\n", found ? "there is no message with call" : "there is no call",
                 static_cast<long long>(id));
    return 1;
  }
  const std::string src = s.Spool + "/" + row.Message;
  const int in = open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    std::fprintf(stderr, "answerd: %s: %s\n", src.c_str(), std::strerror(errno));
    return 1;
  }
  const bool toStdout = out == "-";
  if (toStdout && isatty(1)) {
    close(in);
    std::fprintf(stderr, "answerd: not writing a WAV file to a terminal; use --out FILE or a pipe\n");
    return 1;
  }
  const int fd = toStdout ? 1 : open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    std::fprintf(stderr, "answerd: %s: %s\n", out.c_str(), std::strerror(errno));
    close(in);
    return 1;
  }
  char buf[65536];
  ssize_t n;
  bool ok = true;
  while (ok && (n = read(in, buf, sizeof buf)) != 0) {
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    for (ssize_t done = 0; ok && done < n;) {
      const ssize_t w = write(fd, buf + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      ok = w > 0;
      if (ok) done += w;
    }
  }
  const int err = errno;
  close(in);
  if (!toStdout && close(fd) != 0) ok = false;
  if (!ok) {
    std::fprintf(stderr, "answerd: %s: %s\n", toStdout ? "standard output" : out.c_str(), std::strerror(err));
    return 1;
  }
  return 0;
}

int Delete(const Settings& s, int64_t id) {
  CallDb db;
  std::string error;
  CallRow row;
  bool found = false;
  if (!db.Open(s.Spool, &error) || !db.Get(id, &row, &found, &error) || (found && !db.Delete(id, &found, &error))) {
    std::fprintf(stderr, "answerd: %s\n", error.c_str());
    return 1;
  }
  if (!found) {
    std::fprintf(stderr, "answerd: there is no call %lld\n", static_cast<long long>(id));
    return 1;
  }
  // The row goes first: a message file without a row is cleared away at the
  // next start, a row without its file would be a lie.
  if (!row.Message.empty() && unlink((s.Spool + "/" + row.Message).c_str()) != 0 && errno != ENOENT)
    std::fprintf(stderr, "answerd: %s/%s: %s\n", s.Spool.c_str(), row.Message.c_str(), std::strerror(errno));
  std::printf("deleted call %lld%s\n", static_cast<long long>(id), row.Message.empty() ? "" : " and its message");
  return 0;
}

int AddNumber(const std::string& file, const std::string& given, const char* list) {
  std::string why, entry;
  if (!NormaliseNumber(given, &entry, &why)) return Bad(why);
  bool already = false;
  if (!AppendNumber(file, entry, &already, &why)) {
    std::fprintf(stderr, "answerd: %s\n", why.c_str());
    return 1;
  }
  std::printf("%s %s the %s list (%s)\n", entry.c_str(), already ? "is already on" : "added to", list, file.c_str());
  return 0;
}

int RemoveFromList(const std::string& file, const std::string& given, const char* list) {
  std::string why, entry;
  if (!NormaliseNumber(given, &entry, &why)) return Bad(why);
  int removed = 0;
  if (!RemoveNumber(file, entry, &removed, &why)) {
    std::fprintf(stderr, "answerd: %s\n", why.c_str());
    return 1;
  }
  if (removed == 0) {
    std::fprintf(stderr, "answerd: %s is not on the %s list (%s)\n", entry.c_str(), list, file.c_str());
    return 1;
  }
  std::printf("%s taken off the %s list (%s)%s\n", entry.c_str(), list, file.c_str(),
              removed > 1 ? (", " + std::to_string(removed) + " lines").c_str() : "");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  SettingsSource src;
  src.ConfigPath = DefaultConfig;
  std::vector<std::string> words;
  bool json = false;
  std::string out = "-", calls;
  const auto& keys = SettingKeys();
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "-h" || a == "--help") {
      std::fputs(UsageText, stdout);
      return 0;
    }
    if (a == "--version") {
      std::printf("answerd %s\n", KOVRA_VERSION);
      return 0;
    }
    if (a.rfind("--", 0) != 0 || a == "-" ) {
      if (a.size() > 1 && a[0] == '-' && a != "-") return Bad("unknown option " + a);
      words.push_back(a);
      continue;
    }
    std::string key = a.substr(2), value;
    bool hasValue = false;
    if (const size_t eq = key.find('='); eq != std::string::npos) {
      value = key.substr(eq + 1);
      key.erase(eq);
      hasValue = true;
    }
    for (char& c : key)
      if (c == '-') c = '_';
    if (key == "json" || key == "verbose") {
      if (hasValue && key == "json") return Bad("--json takes no value");
      if (key == "json") json = true;
      else src.Options.emplace_back("verbose", hasValue ? value : "yes");
      continue;
    }
    const bool known = key == "config" || key == "calls" || key == "out" ||
                       std::find(keys.begin(), keys.end(), key) != keys.end();
    if (!known) return Bad("unknown option " + a);
    if (!hasValue) {
      if (i + 1 >= argc) return Bad("option " + a + " needs a value");
      value = argv[++i];
    }
    if (key == "config") {
      src.ConfigPath = value;
      src.ConfigGiven = true;
    } else if (key == "calls") {
      calls = value;
    } else if (key == "out") {
      out = value;
    } else {
      src.Options.emplace_back(key, value);
    }
  }
  if (words.empty()) return Bad("no command given");
  const std::string cmd = words[0];
  const size_t want = cmd == "run" || cmd == "list" ? 1 : 2;
  if (cmd != "run" && cmd != "list" && cmd != "play" && cmd != "delete" && cmd != "block" && cmd != "allow" &&
      cmd != "unblock" && cmd != "disallow")
    return Bad("unknown command '" + cmd + "'");
  if (words.size() != want) return Bad(cmd + (want == 1 ? " takes no arguments" : " takes one argument"));
  if (!calls.empty() && cmd != "run") return Bad("--calls is for run");
  if (json && cmd != "list") return Bad("--json is for list");
  if (out != "-" && cmd != "play") return Bad("--out is for play");

  Settings s;
  std::string error;
  if (!LoadSettings(src, &s, &error)) {
    std::fprintf(stderr, "answerd: %s\n", error.c_str());
    return 2;
  }
  if (cmd == "run") {
    long n = 0;
    if (!calls.empty()) {
      if (calls.find_first_not_of("0123456789") != std::string::npos || calls.size() > 9 || (n = std::stol(calls)) < 1)
        return Bad("--calls: '" + calls + "' is not a whole number from 1 to 999999999");
    }
    if (!CheckSettings(s, &error)) {
      std::fprintf(stderr, "answerd: %s\n", error.c_str());
      return 2;
    }
    return RunService(src, s, n);
  }
  const bool listCmd = cmd == "block" || cmd == "unblock" || cmd == "allow" || cmd == "disallow";
  int64_t id = 0;
  if ((cmd == "play" || cmd == "delete") && !ParseId(words[1], &id)) return Bad("'" + words[1] + "' is not a call ID");
  if (listCmd && !NumberEntryValid(words[1], &error)) return Bad(error);
  const bool listInSpool = cmd == "block" || cmd == "unblock" ? s.Blocked.empty() : s.Allowed.empty();
  if ((!listCmd || listInSpool) && !SpoolThere(s, src, !listCmd)) return 1;
  if (cmd == "list") return List(s, json);
  if (cmd == "block") return AddNumber(s.BlockedFile(), words[1], "blocked");
  if (cmd == "allow") return AddNumber(s.AllowedFile(), words[1], "allowed");
  if (cmd == "unblock") return RemoveFromList(s.BlockedFile(), words[1], "blocked");
  if (cmd == "disallow") return RemoveFromList(s.AllowedFile(), words[1], "allowed");
  return cmd == "play" ? Play(s, id, out) : Delete(s, id);
}
