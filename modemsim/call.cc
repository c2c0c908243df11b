#include "modemsim/call.h"

#include <cstdio>
#include <ctime>

namespace modemsim {
namespace {

// The usual cadence: 2 s of ringing, 4 s of silence; the caller ID comes in
// the silence after the first ring. With --fast, the rings come 40 times
// faster. The call comes when the program's commands have paused this long.
constexpr double kRingPeriod = 6.0, kCidDelay = 2.5, kFastFactor = 40.0;
constexpr double kSetupQuiet = 1.5, kFastSetupQuiet = 0.3;

std::string Line(const std::string& text, bool verbose) { return verbose ? "\r\n" + text + "\r\n" : text + "\r\n"; }

}  // namespace

std::string CallerIdMessage(const std::string& when, const std::string& number, const std::string& name) {
  std::string body;
  auto param = [&](char type, const std::string& value) {
    body += type;
    body += static_cast<char>(value.size());
    body += value;
  };
  auto absent = [](const std::string& v) { return v == "O" || v == "P"; };
  param(1, when);
  param(absent(number) ? 4 : 2, number);
  if (!name.empty()) param(absent(name) ? 8 : 7, name);
  std::string msg = std::string(1, '\x80') + static_cast<char>(body.size()) + body;
  unsigned sum = 0;
  for (unsigned char c : msg) sum += c;
  msg += static_cast<char>((0x100 - (sum & 0xFF)) & 0xFF);
  return msg;
}

void Call::Configure(int rings, std::string number, std::string name, bool fast, const CidLayout& layout) {
  layout_ = layout;
  rings_ = rings;
  number_ = std::move(number);
  name_ = std::move(name);
  fast_ = fast;
}

void Call::Start(double now, double notBefore, bool again) {
  state_ = rings_ > 0 ? State::Waiting : State::Connected;
  answeredAt_ = now;
  notBefore_ = notBefore;
  // After an earlier call the program sets the modem up again: the next
  // call waits for its commands to pause, counted from now.
  lastCommand_ = again ? now : -1;
  ringsSent_ = 0;
  cidSent_ = false;
}

void Call::CommandSeen(double now) {
  if (state_ == State::Waiting) lastCommand_ = now;
}

std::string Call::CallerIdText(int vcid, std::string& log) const {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char date[32], time[32];
  std::snprintf(date, sizeof date, "%02d%02d", tm.tm_mon + 1, tm.tm_mday);
  std::snprintf(time, sizeof time, "%02d%02d", tm.tm_hour, tm.tm_min);
  if (vcid == 2) {
    std::string hex;
    for (unsigned char c : CallerIdMessage(std::string(date) + time, number_, name_)) {
      char h[4];
      std::snprintf(h, sizeof h, "%02X", c);
      hex += h;
    }
    log = "caller ID (unformatted): " + hex;
    return Line(hex, true);
  }
  const std::string eq = layout_.Compact ? "=" : " = ";
  auto field = [&](const char* label, const std::string& value) { return label + eq + value + "\r\n"; };
  std::string text = "\r\n" + field("DATE", date) + field("TIME", time);
  if (layout_.Mesg) text += field("MESG", "060342DF");
  if (layout_.Ddn) {
    // Seen on modems of Rockwell descent: the name (or its reason) first,
    // the number as DDN_NMBR with no blank before '='.
    text += field("NAME", name_.empty() ? "O" : name_) + "DDN_NMBR= " + number_ + "\r\n";
  } else {
    text += field("NMBR", number_) + (name_.empty() ? "" : field("NAME", name_));
  }
  if (layout_.BlankBeforeRing) text += "\r\n";
  log = std::string("caller ID") + (layout_.BeforeFirstRing ? " before the first ring" : "") + ": " + number_ +
        (name_.empty() ? "" : ", " + name_);
  return text;
}

std::string Call::Poll(double now, bool voice, bool verbose, int vcid, std::string& log) {
  double scale = fast_ ? 1.0 / kFastFactor : 1.0;
  log.clear();
  if (state_ == State::Waiting) {
    // The call comes once the program has said something and then been
    // quiet for a moment: it has set the modem up and waits.
    if (now < notBefore_ || lastCommand_ < 0 || now - lastCommand_ < (fast_ ? kFastSetupQuiet : kSetupQuiet))
      return "";
    state_ = State::Ringing;
    nextRing_ = now;
    if (layout_.BeforeFirstRing) {
      // The caller ID first; the first ring follows it.
      cidAt_ = now;
      nextRing_ = now + kCidDelay / 2 * scale;
    }
  }
  if (state_ != State::Ringing) return "";
  std::string out;
  if ((ringsSent_ > 0 || layout_.BeforeFirstRing) && !cidSent_ && now >= cidAt_) {
    cidSent_ = true;
    if (vcid != 0 && !number_.empty()) {
      out += CallerIdText(vcid, log);
    } else if (!number_.empty()) {
      log = "caller ID not asked for (+VCID=0)";
    }
  }
  if (now >= nextRing_) {
    if (ringsSent_ == rings_) {
      state_ = State::Over;
      log = "nobody answered " + std::to_string(rings_) + " rings: the caller gives up";
      return out;
    }
    ++ringsSent_;
    out += voice ? std::string("\x10R") : Line(verbose ? "RING" : "2", verbose);
    if (log.empty()) log = "ring " + std::to_string(ringsSent_) + (voice ? " (DLE R)" : "");
    if (ringsSent_ == 1 && !layout_.BeforeFirstRing) cidAt_ = now + kCidDelay * scale;
    nextRing_ = now + kRingPeriod * scale;
  }
  return out;
}

bool Call::Answer(double now) {
  if (state_ == State::Connected) return true;
  if (state_ != State::Ringing) return false;
  state_ = State::Connected;
  answeredAt_ = now;
  return true;
}

bool Call::Hangup() {
  // On hook while it rings changes nothing: the telephone goes on ringing.
  bool was = state_ == State::Connected || state_ == State::CallerGone;
  if (rings_ > 0 && was) state_ = State::Over;
  return was;
}

}  // namespace modemsim
