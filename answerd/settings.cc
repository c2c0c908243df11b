/*
 * Turns `key = value` text into a Settings and says in one line what is wrong with it.
 * LoadSettingsFile takes a file line by line, strips comments and blanks, and hands each pair to
 * SetSetting, which checks the value and stores it in the matching field. The file loader notes in
 * Origin where a key was set, and CheckSettings uses that later to point at the line that named an
 * unreadable greeting.
 */
#include "answerd/settings.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <unistd.h>

#include "modem/profile.h"

namespace {

// The newline is already gone after getline; '\r' is in the set so that files with CRLF line ends
// read the same. Blanks inside the text stay.
std::string Trim(const std::string& t) {
  const size_t a = t.find_first_not_of(" \t\r");
  if (a == std::string::npos) return "";
  const size_t b = t.find_last_not_of(" \t\r");
  return t.substr(a, b - a + 1);
}

// A whole decimal number lo..hi, nothing else.
bool Whole(const std::string& v, int lo, int hi, int* out, std::string* why) {
  // The digits are checked before strtol, which by itself would take leading blanks, a sign or
  // trailing text: "+5", " 5" and "5s" are all refused. LONG_MIN marks such text, and errno
  // catches a number too long for a long. *out is written only on success.
  char* end = nullptr;
  errno = 0;
  const long n = v.empty() || v.find_first_not_of("0123456789") != std::string::npos
                     ? LONG_MIN
                     : std::strtol(v.c_str(), &end, 10);
  if (n == LONG_MIN || errno != 0 || n < lo || n > hi) {
    *why = "'" + v + "' is not a whole number from " + std::to_string(lo) + " to " + std::to_string(hi);
    return false;
  }
  *out = static_cast<int>(n);
  return true;
}

bool NotEmpty(const std::string& v, std::string* out, std::string* why) {
  if (v.empty()) {
    *why = "needs a value";
    return false;
  }
  *out = v;
  return true;
}

}  // namespace

const std::vector<std::string>& SettingKeys() {
  static const std::vector<std::string> keys = {
      "device",  "modem",   "spool",   "rings", "greeting", "blocked_greeting", "max_message",
      "silence", "blocked", "allowed", "tries", "retry_pause", "verbose",
      "listen",  "web_password_file", "on_call", "on_message"};
  return keys;
}

// A refused value leaves *s as it was, since each branch checks before it stores.
bool SetSetting(Settings* s, const std::string& key, const std::string& value, std::string* why) {
  if (key == "device") return NotEmpty(value, &s->Device, why);
  if (key == "spool") return NotEmpty(value, &s->Spool, why);
  if (key == "modem") {
    if (value != "auto" && ModemProfileByName(value.c_str()) == nullptr) {
      // The library's families, the last after "or".
      std::string names = std::string("auto, ") + ModemProfileNames();
      // The prefix "auto, " makes sure there is a comma to find. With names "a, b" the text goes
      // from "auto, a, b" to "auto, a or b".
      const size_t last = names.rfind(", ");
      names.replace(last, 2, " or ");
      *why = "'" + value + "' is not a modem (" + names + ")";
      return false;
    }
    s->Modem = value;
    return true;
  }
  if (key == "rings") return Whole(value, 1, 20, &s->Rings, why);
  if (key == "greeting") {
    s->Greeting = value;
    return true;
  }
  if (key == "blocked_greeting") {
    s->BlockedGreeting = value;
    return true;
  }
  if (key == "max_message") return Whole(value, 1, 3600, &s->MaxMessage, why);
  if (key == "silence") return Whole(value, 0, 25, &s->Silence, why);
  if (key == "blocked") {
    s->Blocked = value;
    return true;
  }
  if (key == "allowed") {
    s->Allowed = value;
    return true;
  }
  if (key == "tries") return Whole(value, 1, 100, &s->Tries, why);
  if (key == "retry_pause") return Whole(value, 1, 3600, &s->RetryPause, why);
  if (key == "listen") return NotEmpty(value, &s->Listen, why);
  if (key == "web_password_file") {
    s->WebPasswordFile = value;
    return true;
  }
  if (key == "on_call") {
    s->OnCall = value;
    return true;
  }
  if (key == "on_message") {
    s->OnMessage = value;
    return true;
  }
  if (key == "verbose") {
    if (value == "yes" || value == "true" || value == "1") {
      s->Verbose = true;
    } else if (value == "no" || value == "false" || value == "0") {
      s->Verbose = false;
    } else {
      *why = "'" + value + "' is not yes or no";
      return false;
    }
    return true;
  }
  *why = "unknown key '" + key + "'";
  return false;
}

// Stops at the first bad line; keys from the lines before it stay set in *s. A key given twice
// keeps its last value, and Origin then names the later line.
bool LoadSettingsFile(Settings* s, const std::string& path, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    *error = path + ": cannot read: " + std::strerror(errno);
    return false;
  }
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    // A '#' starts a comment wherever it stands, also within a value.
    const size_t hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    line = Trim(line);
    if (line.empty()) continue;
    const std::string where = path + ":" + std::to_string(number) + ": ";
    // Only the first '=' splits, so a value may hold more: `on_call = A=1 run` gives the value
    // "A=1 run".
    const size_t eq = line.find('=');
    if (eq == std::string::npos) {
      *error = where + "'" + line + "' is not a `key = value` line";
      return false;
    }
    const std::string key = Trim(line.substr(0, eq));
    const std::string value = Trim(line.substr(eq + 1));
    std::string why;
    // The text for an unknown key already names it; for a bad value the key goes in front, as in
    // "FILE:3: rings: '0' is not a whole number from 1 to 20".
    if (!SetSetting(s, key, value, &why)) {
      *error = where + (why.rfind("unknown", 0) == 0 ? why : key + ": " + why);
      return false;
    }
    s->Origin[key] = path + ":" + std::to_string(number);
  }
  // getline ends the loop both at the end of the file and on a read error; only bad() tells the
  // second.
  if (in.bad()) {
    *error = path + ": cannot read: " + std::strerror(errno);
    return false;
  }
  return true;
}

bool CheckSettings(const Settings& s, std::string* error) {
  for (const char* key : {"greeting", "blocked_greeting"}) {
    const std::string& f = std::strcmp(key, "greeting") == 0 ? s.Greeting : s.BlockedGreeting;
    // An empty name means no greeting and passes. The first unreadable file ends the check.
    if (f.empty() || access(f.c_str(), R_OK) == 0) continue;
    const auto at = s.Origin.find(key);
    const std::string origin = at != s.Origin.end() ? at->second : std::string("settings");
    *error = origin + ": " + key + ": cannot read " + f + ": " + std::strerror(errno);
    return false;
  }
  return true;
}
