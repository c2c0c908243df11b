#include "modemsim/caller.h"

#include <cstring>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace modemsim {
namespace {

constexpr char kDtmfKeys[] = "0123456789*#ABCD";
constexpr char kStopEvents[] = "bcqs";

bool IsIn(char c, const char* set) { return c != 0 && std::strchr(set, c) != nullptr; }

std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) {
    // A '#' word starts a comment, except as the key right after "press".
    if (w[0] == '#' && !(words.size() == 1 && words[0] == "press")) break;
    words.push_back(w);
  }
  return words;
}

// Decimal digits only: no sign, no exponent, no hex, no "nan" or "inf".
int ParseNumber(const std::string& s, const std::string& what, int max) {
  long n = 0;
  bool ok = !s.empty() && s.size() <= 9;
  for (char c : s) {
    if (c < '0' || c > '9') ok = false;
    else n = n * 10 + (c - '0');
  }
  if (!ok || n < 1 || n > max)
    throw std::runtime_error(what + " must be a number from 1 to " + std::to_string(max) + ", not '" + s + "'");
  return static_cast<int>(n);
}

// Reads "[in] rx N" at words[i..]; returns N, or 0 when there is nothing.
int ParseRxNumber(const std::vector<std::string>& w, size_t i) {
  if (i < w.size() && w[i] == "in") ++i;
  if (i == w.size()) return 0;
  if (i + 2 != w.size() || w[i] != "rx") throw std::runtime_error("expected 'rx N' after the value");
  return ParseNumber(w[i + 1], "the reception number", 1000000);
}

}  // namespace

void ParseWhen(const std::string& s, CallerEvent& ev) {
  // digits [ "." digits ] unit
  size_t i = 0;
  double v = 0, scale = 1;
  bool digits = false, point = false;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c >= '0' && c <= '9') {
      digits = true;
      if (point) v += (c - '0') * (scale /= 10);
      else v = v * 10 + (c - '0');
      if (v > 1e12) break;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  std::string unit = s.substr(i);
  if (!digits) throw std::runtime_error("bad time or byte count '" + s + "' (say 2s, 300ms or 4000b)");
  if (unit == "s" || unit == "ms") {
    ev.Seconds = unit == "s" ? v : v / 1000.0;
    if (ev.Seconds > Caller::kMaxSeconds)
      throw std::runtime_error("time '" + s + "' is over a day");
  } else if (unit == "b" || unit == "bytes") {
    if (point || v > Caller::kMaxBytes)
      throw std::runtime_error("byte count '" + s + "' must be a whole number up to " +
                               std::to_string(Caller::kMaxBytes));
    ev.ByBytes = true;
    ev.Bytes = static_cast<long>(v);
  } else {
    throw std::runtime_error("unknown unit in '" + s + "' (say 2s, 300ms or 4000b)");
  }
}

namespace {

// The caller's number for the caller ID: digits (and + * #), or O (out of
// area) or P (private) as the modem reports a number it was not given.
void CheckNumber(const std::string& n) {
  if (n == "O" || n == "P") return;
  for (char c : n)
    if (!((c >= '0' && c <= '9') || c == '+' || c == '*' || c == '#'))
      throw std::runtime_error("the caller's number takes digits, + * #, or O or P, not '" + n + "'");
  if (n.size() > 20) throw std::runtime_error("the caller's number is over 20 digits");
}

std::string JoinFrom(const std::vector<std::string>& w, size_t from) {
  std::string s;
  for (size_t k = from; k < w.size(); ++k) s += (k > from ? " " : "") + w[k];
  if (s.size() > 50) throw std::runtime_error("the caller's name is over 50 characters");
  return s;
}

}  // namespace

void Caller::AddLine(const std::string& line, const std::string& where) {
  std::vector<std::string> w = Words(line);
  if (w.empty()) return;
  CallScript& to = current_ ? *current_ : common_;
  try {
    const std::string& verb = w[0];
    if (verb == "press" || verb == "hangup") {
      CallerEvent ev;
      ev.Text = line;
      size_t i = 1;
      if (verb == "press") {
        if (w.size() < 2 || w[1].size() != 1 || !(IsIn(w[1][0], kDtmfKeys) || IsIn(w[1][0], kStopEvents)))
          throw std::runtime_error("press needs one key: 0-9 * # A-D, or an event b c q s");
        ev.Key = w[1][0];
        i = 2;
      } else {
        ev.Key = 'b';
        ev.Hangup = true;
      }
      if (i + 2 == w.size() && w[i] == "after") {
        ev.During = Phase::Call;
        ParseWhen(w[i + 1], ev);
        if (ev.ByBytes) throw std::runtime_error("a time after the answer is in s or ms, not bytes");
      } else {
        if (i < w.size() && w[i] == "in") ++i;
        if (i + 4 != w.size() || (w[i] != "tx" && w[i] != "rx") || w[i + 2] != "after")
          throw std::runtime_error("expected '" + verb + (verb == "press" ? " K" : "") +
                                   " [tx|rx N] after WHEN'");
        ev.During = w[i] == "tx" ? Phase::Tx : Phase::Rx;
        ev.Number = ParseNumber(w[i + 1], w[i] == "tx" ? "the transmission number" : "the reception number",
                                1000000);
        ParseWhen(w[i + 3], ev);
      }
      to.Events.push_back(ev);
    } else if (verb == "ring") {
      if (w.size() != 2) throw std::runtime_error("ring needs the number of rings");
      to.Rings = ParseNumber(w[1], "the number of rings", kMaxRings);
    } else if (verb == "cid") {
      if (w.size() < 2) throw std::runtime_error("cid needs a number");
      CheckNumber(w[1]);
      to.HasCid = true;
      to.CidNumber = w[1];
      to.CidName = JoinFrom(w, 2);
    } else if (verb == "call") {
      // call after WHEN [from NUMBER [NAME...]]
      if (w.size() < 3 || w[1] != "after" || (w.size() > 3 && (w[3] != "from" || w.size() < 5)))
        throw std::runtime_error("expected 'call after WHEN [from NUMBER [NAME]]'");
      if (calls_.size() >= kMaxCalls)
        throw std::runtime_error("more than " + std::to_string(kMaxCalls) + " calls in one script");
      CallerEvent when;
      ParseWhen(w[2], when);
      if (when.ByBytes) throw std::runtime_error("a call comes after a time in s or ms, not bytes");
      CallScript call;
      call.After = when.Seconds;
      call.Text = line;
      if (w.size() > 3) {
        CheckNumber(w[4]);
        call.HasCid = true;
        call.CidNumber = w[4];
        call.CidName = JoinFrom(w, 5);
      }
      calls_.push_back(std::move(call));
      current_ = &calls_.back();
    } else if (verb == "dial") {
      static const char* const kOutcomes[] = {"busy", "no-answer", "no-carrier", "no-dialtone", "answer"};
      if (w.size() != 3 && !(w.size() == 5 && w[3] == "after"))
        throw std::runtime_error("expected 'dial NUMBER busy|no-answer|no-carrier|no-dialtone|answer [after WHEN]'");
      DialScript d;
      d.Number = w[1];
      if (d.Number != "*") CheckNumber(d.Number);
      size_t k = 0;
      while (k < std::size(kOutcomes) && w[2] != kOutcomes[k]) ++k;
      if (k == std::size(kOutcomes))
        throw std::runtime_error("unknown outcome '" + w[2] + "' (busy, no-answer, no-carrier, no-dialtone, answer)");
      d.Outcome = static_cast<DialOutcome>(k);
      if (w.size() == 5) {
        CallerEvent when;
        ParseWhen(w[4], when);
        if (when.ByBytes) throw std::runtime_error("a dial outcome comes after a time in s or ms, not bytes");
        d.After = when.Seconds;
      }
      d.Script.Text = line;
      dials_.push_back(std::move(d));
      current_ = &dials_.back().Script;
    } else if (verb == "speak") {
      if (w.size() < 2) throw std::runtime_error("speak needs a voice or WAV file");
      int n = ParseRxNumber(w, 2);
      auto it = loaded_.find(w[1]);
      if (it == loaded_.end()) {
        Speech s;
        std::string error;
        if (!LoadSpeech(w[1], s, error)) throw std::runtime_error(error);
        it = loaded_.emplace(w[1], std::move(s)).first;
      }
      to.Says[n] = &it->second;
    } else if (verb == "stop") {
      if (w.size() < 2 || w[1].size() != 1 || !IsIn(w[1][0], kStopEvents))
        throw std::runtime_error("stop needs one event: b, c, q or s");
      to.Stop[ParseRxNumber(w, 2)] = w[1][0];
    } else {
      throw std::runtime_error("unknown word '" + verb + "' (ring, cid, call, dial, press, hangup, speak, stop)");
    }
  } catch (const std::runtime_error& e) {
    throw std::runtime_error(where + ": " + e.what());
  }
}

void Caller::AddFile(const std::string& path) {
  std::vector<uint8_t> data;
  std::string error;
  if (!ReadBounded(path, kMaxScriptBytes, data, error)) throw std::runtime_error("script: " + error);
  std::istringstream in(std::string(data.begin(), data.end()));
  std::string line;
  for (int n = 1; std::getline(in, line); ++n) AddLine(line, path + ":" + std::to_string(n));
}

const Speech* Caller::Speaks(int n) const {
  for (const CallScript* c : {active_, static_cast<const CallScript*>(&common_)}) {
    if (!c) continue;
    for (int k : {n, 0})
      if (auto it = c->Says.find(k); it != c->Says.end()) return it->second;
  }
  return nullptr;
}

char Caller::Stop(int n) const {
  for (const CallScript* c : {active_, static_cast<const CallScript*>(&common_)}) {
    if (!c) continue;
    for (int k : {n, 0})
      if (auto it = c->Stop.find(k); it != c->Stop.end()) return it->second;
  }
  return 'q';
}

const DialScript* Caller::Dial(const std::string& number) {
  const DialScript* found = nullptr;
  for (const DialScript& d : dials_)
    if (d.Number == number) {
      found = &d;
      break;
    }
  if (!found)
    for (const DialScript& d : dials_)
      if (d.Number == "*") {
        found = &d;
        break;
      }
  NewCall(calls_.size());
  if (found) {
    active_ = &found->Script;
    Events.insert(Events.end(), active_->Events.begin(), active_->Events.end());
    for (CallerEvent& ev : Events) ev.Fired = false;
  }
  return found;
}

void Caller::NewCall(size_t index) {
  HungUp = false;
  current_ = nullptr;
  active_ = index < calls_.size() ? &calls_[index] : nullptr;
  Events = common_.Events;
  Rings = common_.Rings;
  CidNumber = common_.CidNumber;
  CidName = common_.CidName;
  if (active_) {
    Events.insert(Events.end(), active_->Events.begin(), active_->Events.end());
    if (active_->Rings) Rings = active_->Rings;
    if (!Rings) Rings = kDayRings;
    if (active_->HasCid) {
      CidNumber = active_->CidNumber;
      CidName = active_->CidName;
    }
  }
  for (CallerEvent& ev : Events) ev.Fired = false;
}

}  // namespace modemsim
