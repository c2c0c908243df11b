#include "answerd/service.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>

#include "answerd/line.h"
#include "answerd/modem_line.h"
#include "answerd/notify.h"
#include "answerd/numbers.h"
#include "answerd/store.h"
#include "platform/delay.h"
#include "platform/shutdown.h"

namespace {

std::mutex LogMutex;
std::atomic<bool> StopAsked{false};

// The terminating signals end the service between two steps of a call, not
// in the middle of one: the greeting or the recording ends as the break key
// would end it, the message so far is stored, the modem goes on hook. A
// closed standard error (SIGPIPE) is no reason to stop answering. Each
// signal is taken, so the waits go on. SIGHUP is no terminating signal here:
// it asks for the settings to be read again, between calls.
void OnSignal(int sig) {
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
    const auto left = static_cast<int32_t>(end - ClockMs());
    if (left <= 0) break;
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
};

void ToSpool(void* ctx, const uint8_t* samples, uint32_t count) {
  auto* c = static_cast<SinkCtx*>(ctx);
  c->S->AddSamples(samples, count);
  c->Samples += count;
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

  int Run(long calls) {
    std::string error;
    if (!spool_.Open(s_.Spool, &error)) {
      LogLine(error);
      return 1;
    }
    MakeLine();
    bool opened = false;
    bool waitingLogged = false;
    int tries = 0;
    long served = 0;
    CallerId call;
    enum { Undecided, Allowed } decided = Undecided;
    while (!StopAsked.load() && (calls <= 0 || served < calls)) {
      if (!opened) {
        if (!Exists(s_.Device)) {
          if (!waitingLogged) LogLine("waiting for " + s_.Device + " to come back");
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
        LogLine("modem on " + s_.Device + ": set-up failed (" + LineResultText(r) + "), try " + std::to_string(tries) +
                " of " + std::to_string(s_.Tries));
        if (tries >= s_.Tries) {
          LogLine("pausing " + std::to_string(s_.RetryPause) + " s before trying again");
          Pause(static_cast<uint32_t>(s_.RetryPause) * 1000);
          tries = 0;
        }
        continue;
      }
      if (ShutdownReloadAsked()) Reload();
      const LineResult r = line_->WaitRing(1000, &call);
      // What the line says is data: no control character or stray byte
      // reaches the log or the call log, and the number is only a number.
      call.Number = LineNumber(call.Number);
      call.Name = LineText(call.Name);
      if (r == LineResult::Timeout) continue;
      if (r == LineResult::Gone) {
        if (decided == Undecided) {
          // Rang off before we answered.
          Finish(call, "missed", Who(call) + ": missed (gave up after " + std::to_string(lastRings_) + " rings)");
          ++served;
        }
        decided = Undecided;
        call = CallerId{};
        started_.clear();
        continue;
      }
      if (r != LineResult::Ok) {
        LogLine(s_.Device + ": " + LineResultText(r) +
                (r == LineResult::Lost ? "" : "; setting the modem up again"));
        if (r == LineResult::Lost) line_->Close();
        opened = false;
        decided = Undecided;
        call = CallerId{};
        started_.clear();
        continue;
      }
      lastRings_ = call.Rings;
      if (started_.empty()) started_ = IsoNow();  // the first ring of this call
      if (decided == Allowed) continue;
      // The caller ID comes between the first two rings.
      if (call.Known() || call.Rings >= 2 || call.Rings >= s_.Rings) {
        LoadLists();
        if (allowed_.Matches(call.Number, call.NoNumber)) {
          Finish(call, "allowed", Who(call) + ": allowed, not answered");
          decided = Allowed;
          ++served;
          continue;
        }
        if (blocked_.Matches(call.Number, call.NoNumber)) {
          if (!Blocked(call)) opened = false;
          ++served;
          call = CallerId{};
          continue;
        }
      }
      if (call.Rings >= s_.Rings) {
        if (!Message(call)) opened = false;
        ++served;
        call = CallerId{};
      }
    }
    line_->Close();
    spool_.Close();
    return 0;
  }

 private:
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
    Settings fresh;
    std::string error;
    if (!LoadSettings(src_, &fresh, &error) || !CheckSettings(fresh, &error)) {
      LogLine("settings not reloaded: " + error);
      return;
    }
    if (fresh.Spool != s_.Spool) LogLine("settings reloaded; the spool stays " + s_.Spool + " until a restart");
    fresh.Spool = s_.Spool;
    s_ = fresh;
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

  void LoadLists() {
    std::string error;
    if (!LoadNumberList(s_.AllowedFile(), &allowed_, &error)) LogLine(error + " (the list is taken as empty)");
    if (!LoadNumberList(s_.BlockedFile(), &blocked_, &error)) LogLine(error + " (the list is taken as empty)");
  }

  void Finish(const CallerId& call, const char* action, const std::string& logLine, int64_t seconds = 0,
              bool keep = false, const std::string& suffix = "", const std::string& ended = "") {
    CallRow row;
    row.Started = started_.empty() ? IsoNow() : started_;
    row.Number = !call.Number.empty() ? call.Number : call.NoNumber != 0 ? std::string(1, call.NoNumber) : "";
    row.Name = call.Name;
    row.Action = action;
    row.Seconds = seconds;
    spool_.EndCall(row, keep, logLine, suffix, ended);
    started_.clear();
  }

  static int64_t SecondsSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - t).count();
  }

  // Answers and hangs up at once (after the short message, if there is one).
  // False when the modem needs setting up again.
  bool Blocked(const CallerId& call) {
    const auto t0 = std::chrono::steady_clock::now();
    LineResult r = line_->Answer();
    if (r == LineResult::Ok && !s_.BlockedGreeting.empty()) {
      char key = 0;
      r = line_->Play(s_.BlockedGreeting, &key);
      if (r == LineResult::Key) r = LineResult::Ok;
    }
    const LineResult h = line_->HangUp();
    Finish(call, "blocked", Who(call) + ": blocked, hung up", SecondsSince(t0));
    return Healthy(r) && Healthy(h);
  }

  static bool Healthy(LineResult r) { return r != LineResult::Lost && r != LineResult::NoAnswer; }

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
    // The greeting uploaded on the web page, when there is one.
    const std::string greeting = Exists(s_.UploadedGreeting()) ? s_.UploadedGreeting() : s_.Greeting;
    if (!greeting.empty()) {
      char key = 0;
      r = line_->Play(greeting, &key);
      if (r == LineResult::Key) {
        note = ", " + std::string(1, key) + " pressed during the greeting";
        r = LineResult::Ok;
      }
      if (r == LineResult::Failed) {
        LogLine("greeting " + greeting + " could not be played");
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
    SinkCtx ctx{&spool_, 0};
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
  NumberList allowed_, blocked_;
  std::string started_;
  int lastRings_ = 0;
  std::mutex notifyMu_;
  std::string onCall_, onMessage_, notifySpool_;
};

}  // namespace

void LogLine(const std::string& line) {
  std::lock_guard<std::mutex> lock(LogMutex);
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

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
  return true;
}

int RunService(const SettingsSource& src, Settings s, long calls, std::unique_ptr<Line> line) {
  ShutdownCatchInterrupt();
  ShutdownHangUpReloads();
  ShutdownInstall();
  ShutdownSetAction(OnSignal);
  Service service(src, std::move(s), std::move(line));
  return service.Run(calls);
}
