// answerd: an answering machine and call screener on a voice modem.
//
//   answerd run [--calls N]       serve calls
//   answerd list [--json]         the call log
//   answerd play ID [--out FILE|-]
//   answerd delete ID
//   answerd block NUMBER | allow NUMBER | unblock NUMBER | disallow NUMBER
//   answerd backup FILE
//
// Settings come from SYSCONFDIR/kovra-voice/answerd.conf (or --config FILE), and
// every key can be given as an option (--max-message 60).
#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "answerd/numbers.h"
#include "answerd/owner.h"
#include "answerd/password.h"
#include "answerd/pin.h"
#include "answerd/service.h"
#include "answerd/settings.h"
#include "answerd/web.h"
#include "version.h"

namespace {

constexpr const char* DefaultConfig = KOVRA_SYSCONFDIR "/kovra-voice/answerd.conf";

// This text is kept by hand. Options come from SettingKeys(), so a new setting is accepted at once
// but is missing from the help until added here.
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
    "  backup FILE              copy the call log to FILE (while the service runs)\n"
    "  web [--listen ADDR:PORT] serve the web page (default 127.0.0.1:8023)\n"
    "  password                 set the web page's password (into web_password_file)\n"
    "  pin-hash                 read a PIN (4 to 16 digits) on standard input, print the\n"
    "                           hash the `pin` setting takes\n"
    "\n"
    "Options:\n"
    "  --config FILE            settings file (default " KOVRA_SYSCONFDIR "/kovra-voice/answerd.conf)\n"
    "  --device PATH  --modem auto|kovra|usr5637|cx930xx  --spool DIR  --rings N\n"
    "  --greeting FILE  --blocked-greeting FILE  --max-message S  --silence S\n"
    "  --blocked FILE  --allowed FILE  --tries N  --retry-pause S\n"
    "  --listen ADDR:PORT  --web-password-file FILE  --on-call CMD  --on-message CMD\n"
    "  --screen off|unknown|all  --screen-greeting FILE  --screen-seconds S\n"
    "  --pin HASH               the owner's PIN for remote access, as `answerd pin-hash` makes it\n"
    "  --verbose                log the modem dialogue too\n"
    "  -h, --help  --version\n"
    "\n"
    "Example: answerd --device /dev/ttyACM0 --greeting /etc/kovra-voice/greeting.wav run\n";

// Reports a usage error and returns exit status 2 for the caller to pass on. Status 1, as from
// Said, means that the command was understood but its work failed.
int Bad(const std::string& what) {
  std::fprintf(stderr, "answerd: %s (answerd --help)\n", what.c_str());
  return 2;
}

bool ParseId(const std::string& t, int64_t* id) {
  // Eighteen digits at most keep std::stoll from overflowing: 999999999999999999 is below the
  // int64_t limit of about 9.2e18. A sign or a space is refused too.
  if (t.empty() || t.size() > 18 || t.find_first_not_of("0123456789") != std::string::npos) return false;
  *id = std::stoll(t);
  return *id > 0;
}

// The owner's commands: the work is OwnerSpool's, the words are these.
int Said(const OwnerResult& r) {
  if (r) return 0;
  std::fprintf(stderr, "answerd: %s\n", r.Error.c_str());
  return 1;
}

int List(const OwnerSpool& o, bool json) {
  std::vector<CallRow> rows;
  // All rows are fetched before the first is printed, so a failed read leaves standard output
  // empty for a program reading it.
  if (const OwnerResult r = o.List(&rows); !r) return Said(r);
  if (json) {
    std::fputs(CallsJson(rows).c_str(), stdout);
    return 0;
  }
  // Rows from an older answerd may hold raw text from the line.
  std::printf("%5s  %-25s  %-16s  %-16s  %-8s  %7s  %s\n", "ID", "STARTED", "NUMBER", "NAME", "ACTION", "SECONDS",
              "MESSAGE");
  for (const CallRow& r : rows)
    std::printf("%5lld  %-25s  %-16s  %-16s  %-8s  %7lld  %s\n", static_cast<long long>(r.Id),
                LineText(r.Started).c_str(), LineText(r.Number).c_str(), LineText(r.Name).c_str(),
                LineText(r.Action).c_str(), static_cast<long long>(r.Seconds),
                r.Message.empty() ? "-" : LineText(r.Message).c_str());
  return 0;
}

int Play(const OwnerSpool& o, int64_t id, const std::string& out) {
  if (out != "-") return Said(o.SaveMessage(id, out));
  if (isatty(1)) {
    std::fprintf(stderr, "answerd: not writing a WAV file to a terminal; use --out FILE or a pipe\n");
    return 1;
  }
  // The message goes to descriptor 1, so text printed to standard output on this path would end up
  // mixed into the WAV.
  return Said(o.CopyMessage(id, 1));
}

int Delete(const OwnerSpool& o, int64_t id) {
  bool hadMessage = false;
  if (const OwnerResult r = o.Delete(id, &hadMessage); !r) return Said(r);
  std::printf("deleted call %lld%s\n", static_cast<long long>(id), hadMessage ? " and its message" : "");
  return 0;
}

const char* ListName(OwnerList which) { return which == OwnerList::Blocked ? "blocked" : "allowed"; }

int AddNumber(const OwnerSpool& o, OwnerList which, const std::string& entry) {
  bool already = false;
  std::string stored;
  const OwnerResult r = o.AddNumber(which, entry, &already, &stored);
  // A refused entry is a mistake in the command and ends with status 2. This test comes first,
  // because a failure that reaches Said ends with 1.
  if (r.Status == OwnerStatus::Refused) return Bad(r.Error);
  if (!r) return Said(r);
  // An entry already on the list still ends with status 0, whereas removing one that is not there
  // ends with 1.
  std::printf("%s %s the %s list (%s)\n", stored.c_str(), already ? "is already on" : "added to", ListName(which),
              o.ListFile(which).c_str());
  return 0;
}

int RemoveNumber(const OwnerSpool& o, OwnerList which, const std::string& entry) {
  int removed = 0;
  std::string stored;
  const OwnerResult r = o.RemoveNumber(which, entry, &removed, &stored);
  if (r.Status == OwnerStatus::Refused) return Bad(r.Error);
  if (!r) return Said(r);
  if (removed == 0) {
    std::fprintf(stderr, "answerd: %s is not on the %s list (%s)\n", stored.c_str(), ListName(which),
                 o.ListFile(which).c_str());
    return 1;
  }
  // The count is added only when more than one line went, as in ", 3 lines". The temporary string
  // behind c_str() lives until printf returns, so it must stay inside this expression.
  std::printf("%s taken off the %s list (%s)%s\n", stored.c_str(), ListName(which), o.ListFile(which).c_str(),
              removed > 1 ? (", " + std::to_string(removed) + " lines").c_str() : "");
  return 0;
}

// The owner's commands read what the service wrote; they never make a spool
// (a spool made here would be an empty one beside the service's). A missing
// one is named with the setting that named it.
bool SpoolThere(const Settings& s, const SettingsSource& src, bool needLog) {
  // With needLog the call log itself must exist; the number lists need only the folder.
  const std::string what = needLog ? s.Spool + "/calls.db" : s.Spool;
  if (access(what.c_str(), F_OK) == 0) return true;
  const auto at = s.Origin.find("spool");
  // Three cases, so that a wrong path can be traced: spool has a recorded origin, the settings
  // file exists but leaves spool out, or there is no settings file.
  const std::string from = at != s.Origin.end() ? "set in " + at->second
                           : access(src.ConfigPath.c_str(), F_OK) == 0
                               ? "the default; " + src.ConfigPath + " does not set it"
                               : "the default; there is no " + src.ConfigPath;
  std::fprintf(stderr, "answerd: no spool at %s (%s): %s%s\n", s.Spool.c_str(), from.c_str(),
               needLog ? "there is no call log " : "there is no folder ", what.c_str());
  return false;
}

// The PIN comes on standard input, so that it is in no command line.
int HashPin() {
  char line[64] = {};
  if (std::fgets(line, sizeof line, stdin) == nullptr) return Bad("pin-hash reads the PIN on standard input");
  // The line end is stripped, LF or CR LF, or it would be hashed as part of the PIN.
  std::string pin = line;
  while (!pin.empty() && (pin.back() == '\n' || pin.back() == '\r')) pin.pop_back();
  std::string why;
  const std::string hash = PinHash(pin, &why);
  if (hash.empty()) return Bad(why);
  std::printf("%s\n", hash.c_str());
  return 0;
}

int Backup(const OwnerSpool& o, const std::string& file) {
  if (const OwnerResult r = o.Backup(file); !r) return Said(r);
  std::printf("call log copied to %s\n", file.c_str());
  return 0;
}

}  // namespace

// Works in stages, each of which can end the program before the next: options are collected, the
// command and its word count checked, settings loaded, arguments checked, the spool looked for,
// and only then the command carried out.
int main(int argc, char** argv) {
  // Nothing answerd makes is for every local user to read: the spool is
  // 0750, its files 0640, a message saved by the owner 0600.
  umask(umask(0) | 027);
  SettingsSource src;
  src.ConfigPath = DefaultConfig;
  std::vector<std::string> words;
  bool json = false;
  std::string out = "-", calls;
  // The fixed options, then every settings key as --KEY VALUE, spelled with
  // '_' or '-'.
  enum { Config = 1000, Calls, Out, JsonOpt, Version, Key = 2000 };
  // A key's option number is Key plus its index here, so the table and the decoding below must use
  // the same list. Numbers from 1000 up stay clear of the characters getopt_long returns, such as
  // h and ?.
  const auto& keys = SettingKeys();
  std::vector<std::string> names;
  std::vector<option> table = {{"help", no_argument, nullptr, 'h'},    {"version", no_argument, nullptr, Version},
                               {"config", required_argument, nullptr, Config}, {"calls", required_argument, nullptr, Calls},
                               {"out", required_argument, nullptr, Out}, {"json", no_argument, nullptr, JsonOpt}};
  // The table keeps c_str() pointers into names. Each key adds at most two spellings, so this
  // reserve rules out a reallocation, which would move the strings and leave those pointers
  // dangling.
  names.reserve(2 * keys.size());
  for (size_t k = 0; k < keys.size(); ++k) {
    std::string dashed = keys[k];
    std::replace(dashed.begin(), dashed.end(), '_', '-');
    for (const std::string& n : {keys[k], dashed}) {
      // A key without an underscore has one spelling: web_password_file makes two entries, rings
      // one. The twin would be the entry just before, so comparing with the last is enough.
      if (!names.empty() && names.back() == n) continue;
      names.push_back(n);
      // verbose may stand alone or take a value as --verbose=VALUE. After a space, getopt_long
      // would leave the value among the command words.
      table.push_back({names.back().c_str(), keys[k] == "verbose" ? optional_argument : required_argument, nullptr,
                       Key + static_cast<int>(k)});
    }
  }
  table.push_back({nullptr, 0, nullptr, 0});
  // With opterr at 0 getopt prints nothing and errors go through Bad. The leading colon in the
  // option string makes a missing value return ':' instead of '?'.
  opterr = 0;
  for (int c; (c = getopt_long(argc, argv, ":h", table.data(), nullptr)) != -1;) {
    const std::string given = argv[optind - 1];
    switch (c) {
      case 'h':
        std::fputs(UsageText, stdout);
        return 0;
      case Version:
        std::printf("answerd %s\n", KOVRA_VERSION);
        return 0;
      case Config:
        src.ConfigPath = optarg;
        // Records that the path was asked for, which the path alone cannot show when --config
        // names the default file.
        src.ConfigGiven = true;
        break;
      case Calls:
        calls = optarg;
        break;
      case Out:
        out = optarg;
        break;
      case JsonOpt:
        json = true;
        break;
      case ':':
        return Bad("option " + given + " needs a value");
      case '?':
        if (optopt == JsonOpt) return Bad("--json takes no value");
        return Bad("unknown option " + (optopt != 0 && given.rfind("--", 0) != 0 ? "-" + std::string(1, static_cast<char>(optopt)) : given));
      default:
        if (c >= Key) {
          const std::string& key = keys[static_cast<size_t>(c - Key)];
          // optarg is null only for verbose given alone, which then counts as yes. The index
          // undoes the numbering of the table: 2002 is keys[2].
          src.Options.emplace_back(key, optarg != nullptr ? optarg : key == "verbose" ? "yes" : "");
        }
    }
  }
  // GNU getopt_long moves words that are not options to the end, so options may also follow the
  // command, as in list --json.
  for (int i = optind; i < argc; ++i) words.push_back(argv[i]);
  if (words.empty()) return Bad("no command given");
  const std::string cmd = words[0];
  // The count includes the command word: 1 is a command alone, 2 a command with one argument. An
  // unknown command also gets 2, so its name must be checked before the count.
  const size_t want =
      cmd == "run" || cmd == "list" || cmd == "web" || cmd == "password" || cmd == "pin-hash" ? 1 : 2;
  if (cmd != "run" && cmd != "list" && cmd != "play" && cmd != "delete" && cmd != "block" && cmd != "allow" &&
      cmd != "unblock" && cmd != "disallow" && cmd != "backup" && cmd != "web" && cmd != "password" &&
      cmd != "pin-hash")
    return Bad("unknown command '" + cmd + "'");
  if (words.size() != want) return Bad(cmd + (want == 1 ? " takes no arguments" : " takes one argument"));
  if (!calls.empty() && cmd != "run") return Bad("--calls is for run");
  if (json && cmd != "list") return Bad("--json is for list");
  if (out != "-" && cmd != "play") return Bad("--out is for play");

  // Comes before LoadSettings, so that a PIN can be hashed even when the settings cannot be
  // loaded.
  if (cmd == "pin-hash") return HashPin();
  Settings s;
  std::string error;
  if (!LoadSettings(src, &s, &error)) {
    std::fprintf(stderr, "answerd: %s\n", error.c_str());
    return 2;
  }
  if (cmd == "run") {
    long n = 0;
    if (!calls.empty()) {
      // The order of the tests matters: std::stol sees only one to nine digits, which fit a long,
      // and then 0 is refused. Without --calls, n stays 0 for no limit.
      if (calls.find_first_not_of("0123456789") != std::string::npos || calls.size() > 9 || (n = std::stol(calls)) < 1)
        return Bad("--calls: '" + calls + "' is not a whole number from 1 to 999999999");
    }
    // Only run makes this check here, so list, play and the other owner's commands go on with
    // settings that CheckSettings would refuse.
    if (!CheckSettings(s, &error)) {
      std::fprintf(stderr, "answerd: %s\n", error.c_str());
      return 2;
    }
    return RunService(src, s, n);
  }
  if (cmd == "web") return RunWeb(src, s, "");
  if (cmd == "password") return PasswordCommand(s.WebPasswordFile);
  const bool listCmd = cmd == "block" || cmd == "unblock" || cmd == "allow" || cmd == "disallow";
  int64_t id = 0;
  // Arguments are checked before the spool is looked for, so a mistyped ID ends with status 2 even
  // where there is no spool.
  if ((cmd == "play" || cmd == "delete") && !ParseId(words[1], &id)) return Bad("'" + words[1] + "' is not a call ID");
  if (listCmd && !NumberEntryValid(words[1], &error)) return Bad(error);
  // This counts only when listCmd is true. When the settings name a file for the list concerned,
  // adding or removing a number does not require the spool to exist.
  const bool listInSpool = cmd == "block" || cmd == "unblock" ? s.Blocked.empty() : s.Allowed.empty();
  if ((!listCmd || listInSpool) && !SpoolThere(s, src, !listCmd)) return 1;
  const OwnerSpool owner(s);
  if (cmd == "list") return List(owner, json);
  if (cmd == "block") return AddNumber(owner, OwnerList::Blocked, words[1]);
  if (cmd == "allow") return AddNumber(owner, OwnerList::Allowed, words[1]);
  if (cmd == "unblock") return RemoveNumber(owner, OwnerList::Blocked, words[1]);
  if (cmd == "disallow") return RemoveNumber(owner, OwnerList::Allowed, words[1]);
  if (cmd == "backup") return Backup(owner, words[1]);
  // Only play and delete get this far, as unknown names were refused above.
  return cmd == "play" ? Play(owner, id, out) : Delete(owner, id);
}
