#include "answerd/service.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <vector>

#include "answerd/greeting.h"
#include "answerd/line.h"
#include "answerd/modem_line.h"
#include "answerd/notify.h"
#include "answerd/numbers.h"
#include "answerd/owner.h"
#include "answerd/pin.h"
#include "answerd/sdnotify.h"
#include "answerd/store.h"
#include "platform/delay.h"
#include "platform/shutdown.h"

namespace {

std::mutex LogMutex;
std::atomic<bool> StopAsked{false};
std::atomic<bool> IdleWait{false};  // in the wait for a ring, with no call ringing

// The terminating signals end the service between two steps of a call, not
// in the middle of one: the greeting or the recording ends as the break key
// would end it, the message so far is stored, the modem goes on hook. A
// closed standard error (SIGPIPE) is no reason to stop answering. Each
// signal is taken, so the waits go on. SIGHUP is no terminating signal here:
// it asks for the settings to be read again, between calls.
void OnSignal(int sig) {
  if (sig != ShutdownSigPipe && IdleWait.load()) {
    // The idle wait has no time limit: the signal stays pending, which ends
    // it (and the next action, outside it, takes the signal).
    StopAsked.store(true);
    return;
  }
  if (!ShutdownTake(sig)) return;
  if (sig != ShutdownSigPipe) {
    StopAsked.store(true);
    ModemLineInterrupt();
  }
}

// Pauses for ms in steps, so that a stop request ends the pause.
void Pause(uint32_t ms) {
  const uint32_t end = ClockMs() + ms;
  while (!StopAsked.load()) {
    // The signed difference stays right when the 32-bit clock wraps: at 4294966000 a pause of 2000
    // ends at 704, and 704 - 4294966000 is 2000 again. It holds for pauses below 2^31 ms.
    const auto left = static_cast<int32_t>(end - ClockMs());
    if (left <= 0) break;
    // Steps of at most a second fit DelayMs's 16 bits and bound the delay before a stop is
    // noticed.
    DelayMs(static_cast<uint16_t>(left > 1000 ? 1000 : left));
  }
}

bool Exists(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0;
}

std::string Who(const CallerId& c) {
  std::string who;
  if (!c.Number.empty()) {
    who = c.Number;
  } else if (c.NoNumber == 'P') {
    who = "a withheld number";
  } else if (c.NoNumber == 'O') {
    who = "out of area";
  } else {
    who = "an unknown number";
  }
  if (!c.Name.empty()) who += " (" + c.Name + ")";
  return "call from " + who;
}

struct SinkCtx {
  Spool* S;
  uint64_t Samples;
  void (*Alive)(void* owner);  // the watchdog, through a long message too
  void* Owner;
};

void ToSpool(void* ctx, const uint8_t* samples, uint32_t count) {
  auto* c = static_cast<SinkCtx*>(ctx);
  c->S->AddSamples(samples, count);
  c->Samples += count;
  c->Alive(c->Owner);
}

class Service {
 public:
  Service(const SettingsSource& src, Settings s, std::unique_ptr<Line> line)
      : src_(src), s_(std::move(s)), spool_(LogLine), line_(std::move(line)) {
    SetNotify();
    spool_.Logged = [this](const CallRow& row) {
      std::lock_guard<std::mutex> lock(notifyMu_);
      NotifyCall(onCall_, onMessage_, row, notifySpool_, LogLine);
    };
  }

  // Makes the greetings of the settings ready to play. False with *error
  // naming the setting; a greeting that fails keeps the one ready before.
  bool PrepareGreetings(std::string* error) {
    bool ok = true;
    for (auto [key, source, ready] : {std::tuple{"greeting", &s_.Greeting, &greeting_},
                                      std::tuple{"blocked_greeting", &s_.BlockedGreeting, &blockedGreeting_},
                                      std::tuple{"screen_greeting", &s_.ScreenGreeting, &screenGreeting_}}) {
      std::string why;
      if (greetings_.Prepare(key, *source, ready, &why)) continue;
      const auto at = s_.Origin.find(key);
      *error += std::string(ok ? "" : "; ") + (at != s_.Origin.end() ? at->second + ": " : "") + key + ": " + why;
      ok = false;
    }
    return ok;
  }

  int Run(long calls) {
    std::string error;
    if (!spool_.Open(s_.Spool, &error)) {
      LogAt(LogError, error);
      return 1;
    }
    MakeLine();
    calls_ = calls;
    Notify("READY=1\nSTATUS=starting on " + s_.Device);
    bool opened = false;
    bool waitingLogged = false;
    int tries = 0;
    while (!StopAsked.load() && !Done()) {
      if (!opened) {
        if (!Exists(s_.Device)) {
          if (!waitingLogged) {
            LogAt(LogWarning, "waiting for " + s_.Device + " to come back");
            Notify("STATUS=waiting for " + s_.Device);
          }
          Alive();
          waitingLogged = true;
          Pause(2000);
          continue;
        }
        waitingLogged = false;
        const LineResult r = line_->Open();
        if (r == LineResult::Ok) {
          opened = true;
          tries = 0;
          LogLine("modem " + line_->ModemName() + " on " + s_.Device + " ready, answering after " +
                  std::to_string(s_.Rings) + " rings");
          Notify("STATUS=answering on " + s_.Device + " (" + line_->ModemName() + ")");
          continue;
        }
        // A device another program holds stays held: waiting would only
        // hide that from the owner.
        if (r == LineResult::Busy) {
          LogLine("modem on " + s_.Device + ": " + LineResultText(r) + "; not trying again");
          return 2;
        }
        if (r == LineResult::Lost) {
          line_->Close();
        }
        ++tries;
        LogAt(LogWarning, "modem on " + s_.Device + ": set-up failed (" + LineResultText(r) + "), try " + std::to_string(tries) +
                " of " + std::to_string(s_.Tries));
        if (tries >= s_.Tries) {
          LogLine("pausing " + std::to_string(s_.RetryPause) + " s before trying again");
          Pause(static_cast<uint32_t>(s_.RetryPause) * 1000);
          tries = 0;
        }
        continue;
      }
      if (ShutdownReloadAsked()) Reload();
      // While a call rings, the waits are short, so that the time caller ID
      // came is known well enough to tell whose it is.
      // Idle, the wait has no time limit but the watchdog's: a ring, a
      // signal or a reload request (SIGHUP ends it) wakes it, nothing else.
      Alive();
      const bool idle = cur_.Rings == 0;
      ShutdownReloadEndsWaits(idle);
      IdleWait.store(idle);
      if (StopAsked.load()) break;
      const LineResult r = line_->WaitRing(idle ? IdleWaitMs() : RingingStepMs, &report_);
      IdleWait.store(false);
      ShutdownReloadEndsWaits(false);
      // What the line says is data: no control character or stray byte
      // reaches the log or the call log, and the number is only a number.
      report_.Number = LineNumber(report_.Number);
      report_.Name = LineText(report_.Name);
      Gather(report_);
      if (r == LineResult::Timeout) {
        // A line that never says the ringing stopped: the call ends here.
        if (cur_.Rings > 0 && ClockMs() - cur_.LastRingMs > NoRingEndsCallMs) {
          TakeCallerId();
          EndRinging();
          report_ = CallerId{};
        }
        continue;
      }
      if (r == LineResult::Gone) {
        // Caller ID that came after the last ring is still this call's.
        TakeCallerId();
        EndRinging();
        continue;
      }
      if (r != LineResult::Ok) {
        LogLine(s_.Device + ": " + LineResultText(r) +
                (r == LineResult::Lost ? "" : "; setting the modem up again"));
        if (r == LineResult::Lost) line_->Close();
        opened = false;
        TakeCallerId();
        EndRinging();
        report_ = CallerId{};
        continue;
      }
      if (!Ring() || Done()) continue;
      // The caller ID comes between the first two rings.
      const CallerId& call = cur_.Id;
      if (line_->InUse()) {
        // Someone is on the telephone: the ring is theirs (call waiting).
        if (call.Known() || cur_.Rings >= 2 || cur_.Rings >= s_.Rings) {
          Finish(call, "in use", Who(call) + ": line in use, not answered");
          cur_.Decided = true;
          ++served_;
        }
        continue;
      }
      if (call.Known() || cur_.Rings >= 2 || cur_.Rings >= s_.Rings) {
        LoadLists();
        if (allowed_.Matches(call.Number, call.NoNumber)) {
          Finish(call, "allowed", Who(call) + ": allowed, not answered");
          cur_.Decided = true;
          ++served_;
          continue;
        }
        if (blocked_.Matches(call.Number, call.NoNumber)) {
          if (!Blocked(call)) opened = false;
          Served();
          continue;
        }
      }
      if (cur_.Rings >= s_.Rings) {
        if (!Message(call)) opened = false;
        Served();
      }
    }
    Notify("STOPPING=1");
    line_->Close();
    spool_.Close();
    return 0;
  }

 private:
  // The call that rings now, as this service sees it: its own rings, its
  // own caller ID and start, whatever the modem counts.
  struct Ringing {
    CallerId Id;
    int Rings = 0;
    uint32_t LastRingMs = 0;
    uint32_t PeriodMs = 0;  // from its first ring to its second
    std::string Started;
    bool Decided = false;   // logged (allowed): its further rings change nothing
  };

  // The longest pause between two rings that a telephone's ring cadence
  // explains (6 s from ring to ring here, 3 s or 5 s elsewhere), before
  // the cadence of this call is known; after it, a quarter more than the
  // call's own period.
  static constexpr uint32_t LongestRingPeriodMs = 7500;
  static constexpr uint32_t RingingStepMs = 50;
  static constexpr uint32_t NoRingEndsCallMs = 15000;  // past the modem's own ring gap
  static constexpr uint32_t KeyPauseMs = 5000;  // a pause this long ends keys
  static constexpr uint32_t IdleForeverMs = 0x3fffffff;  // 12 days: no wake-up of ours

  bool Done() const { return calls_ > 0 && served_ >= calls_; }

  // The watchdog (WatchdogSec= in the unit): pinged from the loop, so that
  // a service stuck in a wait is restarted; off outside a service manager.
  void Alive() {
    if (watchdogMs_ == 0) return;
    const uint32_t now = ClockMs();
    if (static_cast<int32_t>(now - nextPingMs_) < 0) return;
    Notify("WATCHDOG=1");
    nextPingMs_ = now + watchdogMs_;
  }

  // How long an idle wait may sleep: for ever, but for the watchdog.
  uint32_t IdleWaitMs() const {
    if (watchdogMs_ == 0) return IdleForeverMs;
    const auto left = static_cast<int32_t>(nextPingMs_ - ClockMs());
    return left > 0 ? static_cast<uint32_t>(left) : 1;
  }

  void Served() {
    ++served_;
    cur_ = Ringing{};
    pending_ = CallerId{};
    pendingFresh_ = false;
    report_ = CallerId{};  // the modem's count starts over
  }

  // Caller ID fields that came during the last wait, kept for the ring
  // they belong to.
  void Gather(const CallerId& r) {
    if (!r.Number.empty() || r.NoNumber != 0) {
      pending_.Number = r.Number;
      pending_.NoNumber = r.NoNumber;
      pendingFresh_ = true;
      pendingAtMs_ = ClockMs();
    }
    if (!r.Name.empty()) pending_.Name = r.Name;
  }

  // Gives the gathered caller ID to the ringing call, if it has none yet.
  void TakeCallerId() {
    if (cur_.Rings > 0) {
      if (pendingFresh_ && !cur_.Id.Known()) {
        cur_.Id.Number = pending_.Number;
        cur_.Id.NoNumber = pending_.NoNumber;
      }
      if (!pending_.Name.empty() && cur_.Id.Name.empty()) cur_.Id.Name = pending_.Name;
    }
    pending_ = CallerId{};
    pendingFresh_ = false;
  }

  // A ring came. Another caller ID while the call had one, or a pause longer
  // than the call's cadence explains, is another call: the one before ends
  // there (logged as missed unless it was decided). False when the ring is
  // of a call already decided.
  bool Ring() {
    const uint32_t now = ClockMs();
    if (cur_.Rings > 0) {
      const uint32_t gap = now - cur_.LastRingMs;
      const uint32_t period = cur_.PeriodMs > 0 ? cur_.PeriodMs : linePeriodMs_;
      const uint32_t longest = period > 0 ? period + period / 4 : LongestRingPeriodMs;
      // Caller ID that came within the cadence after the last ring, while
      // the call had none, is that call's (it comes after the first ring);
      // later, it is the next call's (some lines send it before the ring).
      if (gap > longest && pendingFresh_ && !cur_.Id.Known() && pendingAtMs_ - cur_.LastRingMs <= longest)
        TakeCallerId();
      // A line that tells the same caller ID again at a later ring (some
      // do) still rings for the same call.
      const bool otherCaller =
          pendingFresh_ && cur_.Id.Known() && (pending_.Number != cur_.Id.Number || pending_.NoNumber != cur_.Id.NoNumber);
      if (otherCaller || gap > longest) {
        const CallerId next = pending_;
        const bool fresh = pendingFresh_;
        EndRinging();
        pending_ = next;
        pendingFresh_ = fresh;
        if (Done()) return false;
      }
    }
    if (cur_.Rings == 0) {
      cur_.Started = IsoNow();
    } else if (cur_.Rings == 1) {
      // The line's cadence, for this call and for the first ring of the next.
      cur_.PeriodMs = now - cur_.LastRingMs;
      linePeriodMs_ = cur_.PeriodMs;
    }
    ++cur_.Rings;
    cur_.LastRingMs = now;
    TakeCallerId();
    if (s_.Verbose) LogLine("ring " + std::to_string(cur_.Rings) + (cur_.Id.Known() ? ", " + Who(cur_.Id) : ""));
    return !cur_.Decided;
  }

  // The ringing call ended without an answer: a caller who gave up is a
  // missed call, logged with the caller ID it had.
  void EndRinging() {
    if (cur_.Rings > 0 && !cur_.Decided) {
      Finish(cur_.Id, "missed",
             Who(cur_.Id) + ": missed (gave up after " + std::to_string(cur_.Rings) + (cur_.Rings == 1 ? " ring)" : " rings)"));
      ++served_;
    }
    cur_ = Ringing{};
  }

  void MakeLine() {
    if (line_ != nullptr) return;
    ModemLineOptions o;
    o.Device = s_.Device;
    o.Modem = s_.Modem;
    o.SilenceTenths = s_.Silence * 10;
    if (s_.Verbose) o.Verbose = [](const std::string& t) { LogLine("modem: " + LineText(t)); };
    line_ = MakeModemLine(o);
  }

  void Reload() {
    Notify("RELOADING=1");
    ReloadSettings();
    Notify("READY=1");
  }

  void ReloadSettings() {
    Settings fresh;
    std::string error;
    if (!LoadSettings(src_, &fresh, &error) || !CheckSettings(fresh, &error)) {
      LogAt(LogWarning, "settings not reloaded: " + error);
      return;
    }
    if (fresh.Spool != s_.Spool) LogLine("settings reloaded; the spool stays " + s_.Spool + " until a restart");
    fresh.Spool = s_.Spool;
    s_ = fresh;
    if (!PrepareGreetings(&error)) LogAt(LogWarning, error + " (the greeting read before stays in use)");
    SetNotify();
    LogLine("settings reloaded");
  }

  // The notification commands, as the writer's thread reads them.
  void SetNotify() {
    std::lock_guard<std::mutex> lock(notifyMu_);
    onCall_ = s_.OnCall;
    onMessage_ = s_.OnMessage;
    notifySpool_ = s_.Spool;
  }

  // Reads the lists at each call, so that the owner's changes count from
  // the next call. A list that cannot be read keeps what was read before (a
  // typo in the blocked list must not let every blocked caller through).
  void LoadLists() {
    LoadList(s_.AllowedFile(), &allowed_);
    LoadList(s_.BlockedFile(), &blocked_);
  }

  void LoadList(const std::string& path, NumberList* list) {
    NumberList fresh;
    std::string error;
    if (!LoadNumberList(path, &fresh, &error)) {
      LogAt(LogWarning, error + " (the list read before stays in use)");
      return;
    }
    std::string notes;
    for (const std::string& d : fresh.Duplicates) notes += d + "\n";
    if (notes != listNotes_[path] && !notes.empty()) LogLine(notes.substr(0, notes.size() - 1));
    listNotes_[path] = notes;
    *list = std::move(fresh);
  }

  void Finish(const CallerId& call, const char* action, const std::string& logLine, int64_t seconds = 0,
              bool keep = false, const std::string& suffix = "", const std::string& ended = "") {
    CallRow row;
    row.Started = !cur_.Started.empty() ? cur_.Started : IsoNow();
    row.Number = !call.Number.empty() ? call.Number : call.NoNumber != 0 ? std::string(1, call.NoNumber) : "";
    row.Name = call.Name;
    row.Action = action;
    row.Seconds = seconds;
    spool_.EndCall(row, keep, logLine, suffix, ended);
  }

  static int64_t SecondsSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - t).count();
  }

  // Answers and hangs up at once (after the short message, if there is one).
  // False when the modem needs setting up again.
  bool Blocked(const CallerId& call) {
    const auto t0 = std::chrono::steady_clock::now();
    LineResult r = line_->Answer();
    if (r == LineResult::Ok && !blockedGreeting_.empty()) {
      char key = 0;
      r = line_->Play(blockedGreeting_, &key);
      if (r == LineResult::Key) r = LineResult::Ok;
    }
    const LineResult h = line_->HangUp();
    Finish(call, "blocked", Who(call) + ": blocked, hung up", SecondsSince(t0));
    return Healthy(r) && Healthy(h);
  }

  // A refusal or a caller's hang-up leaves the modem usable; only these two results call for a new
  // Open.
  static bool Healthy(LineResult r) { return r != LineResult::Lost && r != LineResult::NoAnswer; }

  // Whether this caller must press 1 before leaving a message: with
  // screen = unknown a caller without a number (withheld, out of area, no
  // caller ID), with screen = all everyone who is answered.
  bool Screened(const CallerId& call) const {
    return s_.Screen == "all" || (s_.Screen == "unknown" && call.Number.empty());
  }

  // Plays the screening prompt ("press 1 to leave a message") and waits
  // screen_seconds for the 1; other keys change nothing. *passed when it
  // came. Ok, or what the line said.
  LineResult Screen(bool* passed) {
    *passed = false;
    if (!screenGreeting_.empty()) {
      char key = 0;
      const LineResult r = line_->Play(screenGreeting_, &key);
      if (r == LineResult::Key && key == '1') {
        *passed = true;
        return LineResult::Ok;
      }
      if (r == LineResult::Failed) LogAt(LogWarning, "screening greeting " + s_.ScreenGreeting + " could not be played");
      if (r != LineResult::Ok && r != LineResult::Key && r != LineResult::Failed) return r;
    } else {
      // Without a prompt of its own the beep says that a key is awaited.
      const LineResult r = line_->Beep();
      if (r != LineResult::Ok) return r;
    }
    // A reception that keeps nothing: the caller's keys are what counts.
    StopWhy why = StopWhy::Other;
    const LineResult r = line_->Record([](void*, const uint8_t*, uint32_t) {}, nullptr,
                                       static_cast<uint32_t>(s_.ScreenSeconds) * 1000, "1", &why);
    *passed = why == StopWhy::Key;
    return r == LineResult::HungUp ? r : why == StopWhy::HungUp ? LineResult::HungUp : LineResult::Ok;
  }

  // Keys up to # (or a pause of KeyPauseMs) from the caller: false when the
  // line ended the wait otherwise (*r says how).
  bool KeysUpTo(std::string* keys, LineResult* r) {
    keys->clear();
    for (;;) {
      char key = 0;
      *r = line_->WaitKey(KeyPauseMs, &key);
      if (*r == LineResult::Timeout) return true;
      if (*r != LineResult::Key) return false;
      if (key == '#') return true;
      if (key == '*' && keys->empty()) continue;  // the * that starts a PIN again
      if (keys->size() < 32) *keys += key;
    }
  }

  // The owner's remote access, after a * during the greeting: the PIN (up
  // to three tries), then the messages newest first, each after its time
  // as a tone pattern (as many beeps as the hour, 1 to 12); during or after
  // one, 1 plays it again, 7 deletes it, 9 goes on, # ends.
  bool Remote(const CallerId& call, std::chrono::steady_clock::time_point t0) {
    const std::string who = Who(call);
    LineResult r = LineResult::Ok;
    bool in = false;
    for (int tries = 0; tries < 3 && !in && !StopAsked.load(); ++tries) {
      std::string keys;
      if (!KeysUpTo(&keys, &r)) break;
      in = PinMatches(keys, s_.Pin);
      if (!in) line_->Beep();
    }
    if (!in) {
      const LineResult h = line_->HangUp();
      const bool refused = r == LineResult::Ok || r == LineResult::Key || r == LineResult::Timeout;
      Finish(call, "remote",
             who + ": remote access " + (refused ? "refused (three wrong PINs), hung up" : LineResultText(r)),
             SecondsSince(t0));
      return Healthy(r) && Healthy(h);
    }
    std::vector<CallRow> rows;
    {
      CallDb db;
      std::string error;
      if (!db.OpenReadOnly(s_.Spool, &error) || !db.List(&rows, &error)) LogAt(LogWarning, error);
    }
    int played = 0, deleted = 0;
    bool end = false;
    for (auto it = rows.rbegin(); it != rows.rend() && !end && !StopAsked.load(); ++it) {
      if (it->Action != "message" || it->Message.empty()) continue;
      r = AnnounceHour(it->Started);
      char key = 0;
      for (bool again = true; again && r == LineResult::Ok;) {
        again = false;
        r = line_->Play(s_.Spool + "/" + it->Message, &key);
        if (r == LineResult::Ok) r = line_->WaitKey(KeyPauseMs, &key);
        if (r == LineResult::Timeout) r = LineResult::Ok, key = '9';
        if (r == LineResult::Key) r = LineResult::Ok;
        again = key == '1';
      }
      if (r != LineResult::Ok) break;
      ++played;
      if (key == '7') {
        bool had = false;
        const OwnerResult d = OwnerSpool(s_).Delete(it->Id, &had);
        if (d) ++deleted;
        else LogAt(LogWarning, d.Error);
      }
      end = key == '#';
    }
    const LineResult h = line_->HangUp();
    Finish(call, "remote",
           who + ": remote access, " + std::to_string(played) + " messages played, " + std::to_string(deleted) +
               " deleted",
           SecondsSince(t0));
    return Healthy(r) && Healthy(h);
  }

  // The hour of a call's start (ISO 8601 local time) as beeps, 1 to 12.
  LineResult AnnounceHour(const std::string& started) {
    int hour = started.size() >= 13 ? std::atoi(started.c_str() + 11) % 12 : 0;
    if (hour == 0) hour = 12;
    for (int i = 0; i < hour; ++i) {
      const LineResult r = line_->Beep();
      if (r != LineResult::Ok) return r;
    }
    return LineResult::Ok;
  }

  // Answers, greets, beeps, records, hangs up, and hands the message over.
  bool Message(const CallerId& call) {
    const auto t0 = std::chrono::steady_clock::now();
    const std::string who = Who(call);
    LineResult r = line_->Answer();
    if (r != LineResult::Ok) {
      line_->HangUp();
      Finish(call, "missed", who + ": missed (" + LineResultText(r) + " at the answer)", SecondsSince(t0));
      return Healthy(r);
    }
    std::string note;
    if (Screened(call)) {
      bool passed = false;
      r = Screen(&passed);
      if (r == LineResult::Ok && !passed && !StopAsked.load()) {
        const LineResult h = line_->HangUp();
        Finish(call, "screened",
               who + ": screened, no 1 pressed in " + std::to_string(s_.ScreenSeconds) + " s, hung up", SecondsSince(t0));
        return Healthy(h);
      }
      if (r != LineResult::Ok || StopAsked.load()) {
        line_->HangUp();
        Finish(call, "missed",
               who + ": missed (" + (StopAsked.load() ? "stopped" : LineResultText(r)) + " while screened)",
               SecondsSince(t0));
        return Healthy(r);
      }
      note = ", 1 pressed to leave a message";
    }
    // The greeting uploaded on the web page, when there is one (already in
    // the modem's format); otherwise the one converted at start.
    const std::string greeting = Exists(s_.UploadedGreeting()) ? s_.UploadedGreeting() : greeting_;
    if (!greeting.empty()) {
      char key = 0;
      r = line_->Play(greeting, &key);
      if (r == LineResult::Key && key == '*' && !s_.Pin.empty()) return Remote(call, t0);
      if (r == LineResult::Key) {
        note = ", " + std::string(1, key) + " pressed during the greeting";
        r = LineResult::Ok;
      }
      if (r == LineResult::Failed) {
        LogAt(LogWarning, "greeting " + greeting + " could not be played");
        r = LineResult::Ok;
      }
    }
    if (r == LineResult::Ok && !StopAsked.load()) r = line_->Beep();
    if (r != LineResult::Ok || StopAsked.load()) {
      line_->HangUp();
      Finish(call, "missed",
             who + ": missed (" + (StopAsked.load() ? "stopped" : LineResultText(r)) + " before the beep" + note + ")",
             SecondsSince(t0));
      return Healthy(r);
    }
    spool_.BeginMessage(line_->PcmRate());
    SinkCtx ctx{&spool_, 0, [](void* o) { static_cast<Service*>(o)->Alive(); }, this};
    StopWhy why = StopWhy::Other;
    r = line_->Record(ToSpool, &ctx, static_cast<uint32_t>(s_.MaxMessage) * 1000, "#", &why);
    const LineResult h = line_->HangUp();
    if (ctx.Samples == 0) {
      Finish(call, "missed", who + ": missed (nothing recorded" + note + ")", SecondsSince(t0));
    } else {
      static const char* const Ends[] = {"silence", "the caller's hang-up", "a key", "max_message", "a stop signal",
                                         "the modem", "picked up"};
      const char* ended = Ends[static_cast<int>(why)];
      Finish(call, "message", who, 0, true, std::string(", ended by ") + ended + note, ended);
    }
    return Healthy(r) && Healthy(h);
  }

  SettingsSource src_;
  Settings s_;
  Spool spool_;
  std::unique_ptr<Line> line_;
  GreetingStore greetings_;
  std::string greeting_, blockedGreeting_, screenGreeting_;  // ready to play; "" for none
  NumberList allowed_, blocked_;
  std::mutex notifyMu_;
  std::string onCall_, onMessage_, notifySpool_;
  std::map<std::string, std::string> listNotes_;  // the duplicates last logged, by file
  long calls_ = 0, served_ = 0;
  uint32_t watchdogMs_ = WatchdogPingMs(), nextPingMs_ = 0;
  Ringing cur_;
  CallerId pending_, report_;
  bool pendingFresh_ = false;
  uint32_t pendingAtMs_ = 0, linePeriodMs_ = 0;
};

}  // namespace

void LogAt(int priority, const std::string& line) {
  std::lock_guard<std::mutex> lock(LogMutex);
  // Into the journal, each line carries its priority as <N>.
  static const bool journal = StderrIsJournal();
  if (journal) std::fprintf(stderr, "<%d>", priority);
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

void LogLine(const std::string& line) { LogAt(LogInfo, line); }

bool LoadSettings(const SettingsSource& src, Settings* s, std::string* error) {
  *s = Settings{};
  if (src.ConfigGiven || access(src.ConfigPath.c_str(), F_OK) == 0) {
    if (!LoadSettingsFile(s, src.ConfigPath, error)) return false;
  }
  for (const auto& [key, value] : src.Options) {
    std::string why;
    if (!SetSetting(s, key, value, &why)) {
      *error = "option --" + key + ": " + why;
      return false;
    }
    s->Origin[key] = "option --" + key;
  }
  // %d in the spool stands for the device's name (ttyACM0), so that one
  // settings file serves every modem, each with a spool of its own.
  std::string spool;
  const std::string name = s->Device.substr(s->Device.rfind('/') + 1);
  for (size_t i = 0; i < s->Spool.size(); ++i) {
    if (s->Spool[i] == '%' && i + 1 < s->Spool.size() && (s->Spool[i + 1] == 'd' || s->Spool[i + 1] == '%')) {
      spool += s->Spool[++i] == 'd' ? name : "%";
    } else {
      spool += s->Spool[i];
    }
  }
  s->Spool = spool;
  return true;
}

int RunService(const SettingsSource& src, Settings s, long calls, std::unique_ptr<Line> line) {
  ShutdownCatchInterrupt();
  ShutdownHangUpReloads();
  ShutdownInstall();
  ShutdownSetAction(OnSignal);
  Service service(src, std::move(s), std::move(line));
  std::string error;
  if (!service.PrepareGreetings(&error)) {
    std::fprintf(stderr, "answerd: %s\n", error.c_str());
    return 2;
  }
  return service.Run(calls);
}
