/*
 * Turns the lines of a caller script into records and sets up, call by call, what the far end
 * does. What AddLine reads for a call goes to the common record until a call or dial line moves
 * current_ to a record of its own. NewCall or Dial then picks the active record and rebuilds the
 * public fields from the common lines and the active ones, while Speaks and Stop look straight
 * into the records. The script has to be read in full before the first NewCall or Dial, because
 * active_ points into vectors that grow with further lines.
 */
#include "modemsim/caller.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace modemsim {
namespace {

constexpr char kDtmfKeys[] = "0123456789*#ABCD";
constexpr char kStopEvents[] = "bcqs";
constexpr char kLineEvents[] = "bcdqsHPph";

// strchr also finds the NUL that ends the set, so without the test for 0 a NUL would count as a
// member.
bool IsIn(char c, const char* set) { return c != 0 && std::strchr(set, c) != nullptr; }

}  // namespace

std::string Quoted(const std::string& word) {
  // Shown briefly and printably: a message never runs to 100 KB, and a NUL
  // or a control character in a script cannot cut it short.
  constexpr size_t kShown = 40;
  std::string s = "'";
  for (size_t i = 0; i < word.size() && i < kShown; ++i) {
    unsigned char c = static_cast<unsigned char>(word[i]);
    if (c < 0x20 || c >= 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "<%02X>", c);
      s += hex;
    } else {
      s += static_cast<char>(c);
    }
  }
  if (word.size() > kShown) s += "...' (" + std::to_string(word.size()) + " characters)";
  else s += "'";
  return s;
}

namespace {

// Only the first character of a word is tested, so "press 5#" keeps the word 5#, while "press 5 #
// note" gives just two words.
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
  // Leading zeros are allowed but count toward the nine digits: 007 gives 7, 0000000007 is
  // refused. Zero is refused too, which leaves 0 free to mean "not given" in Rings and BeforeRx,
  // and "every other reception" as a key of Says and Stop.
  long n = 0;
  bool ok = !s.empty() && s.size() <= 9;
  for (char c : s) {
    if (c < '0' || c > '9') ok = false;
    else n = n * 10 + (c - '0');
  }
  if (!ok || n < 1 || n > max)
    throw std::runtime_error(what + " must be a number from 1 to " + std::to_string(max) + ", not " + Quoted(s));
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
  bool digits = false, point = false, huge = false;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c >= '0' && c <= '9') {
      digits = true;
      // For 1.25s the whole part makes v = 1; scale then drops to 0.1 and 0.01, adding 0.2 and
      // 0.05. Once v is over 1e12 further whole digits are dropped, which keeps a very long number
      // from growing to infinity.
      if (point) v += (c - '0') * (scale /= 10);
      else if (v > 1e12) huge = true;  // far out of range: the unit still decides the message
      else v = v * 10 + (c - '0');
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  std::string unit = s.substr(i);
  if (!digits) throw std::runtime_error("bad time or byte count " + Quoted(s) + " (say 2s, 300ms or 4000b)");
  if (unit == "s" || unit == "ms") {
    ev.Seconds = unit == "s" ? v : v / 1000.0;
    if (huge || ev.Seconds > Caller::kMaxSeconds) throw std::runtime_error("time " + Quoted(s) + " is over a day");
  } else if (unit == "b" || unit == "bytes") {
    if (huge || point || v > Caller::kMaxBytes)
      throw std::runtime_error("byte count " + Quoted(s) + " must be a whole number up to " +
                               std::to_string(Caller::kMaxBytes));
    ev.ByBytes = true;
    ev.Bytes = static_cast<long>(v);
  } else {
    throw std::runtime_error("unknown unit in " + Quoted(s) + " (say 2s, 300ms or 4000b)");
  }
}

namespace {

// The caller's number for the caller ID: digits (and + * #), or O (out of
// area) or P (private) as the modem reports a number it was not given.
void CheckNumber(const std::string& n) {
  if (n == "O" || n == "P") return;
  for (char c : n)
    if (!((c >= '0' && c <= '9') || c == '+' || c == '*' || c == '#'))
      throw std::runtime_error("the caller's number takes digits, + * #, or O or P, not " + Quoted(n));
  if (n.size() > 20) throw std::runtime_error("the caller's number is over 20 digits");
}

// Words are joined with one blank each, so wider gaps in the script shrink. With the 20-character
// number and the 8-character date, the limit of 50 keeps the body that CallerIdMessage builds at
// 10 + 22 + 52 = 84 bytes at most, within its one-byte lengths.
std::string JoinFrom(const std::vector<std::string>& w, size_t from) {
  std::string s;
  for (size_t k = from; k < w.size(); ++k) s += (k > from ? " " : "") + w[k];
  if (s.size() > 50) throw std::runtime_error("the caller's name is over 50 characters");
  return s;
}

}  // namespace

void Caller::AddLine(const std::string& text, const std::string& where) {
  std::string line = text;
  if (!line.empty() && line.back() == '\r') line.pop_back();  // a script with CR LF line ends
  for (size_t i = 0; i < line.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(line[i]);
    // For byte 0x07 Quoted gives '<07>' with its quotes, and substr(1, 4) keeps the <07>. Bytes
    // from 0x80 up pass, so a name may hold non-ASCII text.
    if (c < 0x20 && c != '\t')
      throw std::runtime_error(where + ": a control character (" + Quoted(line.substr(i, 1)).substr(1, 4) +
                               ") at column " + std::to_string(i + 1));
  }
  std::vector<std::string> w = Words(line);
  if (w.empty()) return;
  CallScript& to = current_ ? *current_ : common_;
  try {
    const std::string& verb = w[0];
    if (verb == "press" || verb == "hangup") {
      CallerEvent ev;
      ev.Text = line;
      // "... before rx M": only while reception M has not begun.
      if (w.size() >= 3 && w[w.size() - 3] == "before" && w[w.size() - 2] == "rx") {
        ev.BeforeRx = ParseNumber(w.back(), "the reception number", 1000000);
        // Cutting the clause off first lets the exact word counts below hold with or without it.
        // Shrinking a vector does not move its elements, so `verb` still refers to w[0].
        w.resize(w.size() - 3);
      }
      size_t i = 1;
      if (verb == "press") {
        if (w.size() < 2 || w[1].size() != 1 || !(IsIn(w[1][0], kDtmfKeys) || IsIn(w[1][0], kLineEvents)))
          throw std::runtime_error("press needs one key: 0-9 * # A-D, or an event b c d q s H P p h");
        ev.Key = w[1][0];
        i = 2;
        if (i < w.size() && w[i] == "held") {
          if (!IsIn(ev.Key, kDtmfKeys)) throw std::runtime_error("only a key (0-9 * # A-D) is held");
          ev.Held = true;
          ++i;
        }
      } else {
        ev.Key = 'b';
        ev.Hangup = true;
      }
      // With exactly "after WHEN" left, the time counts from the answer.
      if (i + 2 == w.size() && w[i] == "after") {
        ev.During = Phase::Call;
        ParseWhen(w[i + 1], ev);
        if (ev.ByBytes) throw std::runtime_error("a time after the answer is in s or ms, not bytes");
      } else {
        if (i < w.size() && w[i] == "in") ++i;
        // For "press 5 in rx 1 after 2s before rx 3" the clause is gone and seven words remain; i
        // is 2, moves to 3 past "in", and 3 + 4 = 7 leaves exactly "rx 1 after 2s".
        if (i + 4 != w.size() || (w[i] != "tx" && w[i] != "rx") || w[i + 2] != "after")
          throw std::runtime_error("expected '" + verb + (verb == "press" ? " K [held]" : "") +
                                   " [tx|rx N] after WHEN [before rx M]'");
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
      // Taken anew after each push_back: growth may move the records, and an older pointer into
      // calls_ would dangle.
      current_ = &calls_.back();
    } else if (verb == "dial") {
      // The order must match DialOutcome, since the index found is cast to it: no-carrier is found
      // at 2, which is DialOutcome::NoCarrier.
      static const char* const kOutcomes[] = {"busy", "no-answer", "no-carrier", "no-dialtone", "answer"};
      if (w.size() != 3 && !(w.size() == 5 && w[3] == "after"))
        throw std::runtime_error("expected 'dial NUMBER busy|no-answer|no-carrier|no-dialtone|answer [after WHEN]'");
      DialScript d;
      d.Number = w[1];
      if (d.Number != "*") CheckNumber(d.Number);
      size_t k = 0;
      while (k < std::size(kOutcomes) && w[2] != kOutcomes[k]) ++k;
      if (k == std::size(kOutcomes))
        throw std::runtime_error("unknown outcome " + Quoted(w[2]) + " (busy, no-answer, no-carrier, no-dialtone, answer)");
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
    } else if (verb == "cid-form") {
      if (w.size() != 2) throw std::runtime_error("cid-form needs words: ddn, before, mesg, compact, spaced");
      // Pieces are split at commas only, so a blank between them changes the word count and is
      // refused above. Of compact and spaced the last one named wins. An empty piece, as in
      // ddn,,mesg, is refused as unknown.
      std::istringstream words(w[1]);
      for (std::string f; std::getline(words, f, ',');) {
        if (f == "ddn") CidDdn = true;
        else if (f == "before") CidBefore = true;
        else if (f == "mesg") CidMesg = true;
        else if (f == "compact" || f == "spaced") CidCompact = f == "compact";
        else throw std::runtime_error("unknown caller ID form " + Quoted(f) + " (ddn, before, mesg, compact, spaced)");
      }
    } else if (verb == "hangup-event") {
      if (w.size() != 2 || (w[1] != "b" && w[1] != "d" && w[1] != "none"))
        throw std::runtime_error("hangup-event takes b, d or none");
      HangupEvent = w[1] == "none" ? '\0' : w[1][0];
    } else if (verb == "speak") {
      if (w.size() < 2) throw std::runtime_error("speak needs a voice or WAV file");
      int n = ParseRxNumber(w, 2);
      auto it = loaded_.find(w[1]);
      if (it == loaded_.end()) {
        Speech s;
        std::string error;
        if (!LoadSpeech(w[1], s, error)) throw std::runtime_error(error);
        // Says keeps pointers to these entries; a std::map leaves its elements in place as it
        // grows, so they stay valid while later lines load more files. A file that failed to load
        // is not entered.
        it = loaded_.emplace(w[1], std::move(s)).first;
      }
      to.Says[n] = &it->second;
    } else if (verb == "handset") {
      if (w.size() != 2 || (w[1] != "off" && w[1] != "on"))
        throw std::runtime_error("expected 'handset off' or 'handset on'");
      to.Handset = w[1] == "off" ? 'H' : 'h';
    } else if (verb == "stop") {
      if (w.size() < 2 || w[1].size() != 1 || !IsIn(w[1][0], kStopEvents))
        throw std::runtime_error("stop needs one event: b, c, q or s");
      to.Stop[ParseRxNumber(w, 2)] = w[1][0];
    } else {
      throw std::runtime_error("unknown word " + Quoted(verb) +
                               " (ring, cid, cid-form, call, dial, press, hangup, hangup-event, handset, speak, stop)");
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

// The active call's record is searched in full before the common one, and in each the entry for
// reception n comes before the general one under 0. So a call's own "speak a.wav" beats a common
// "speak b.wav in rx 2", even in reception 2.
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
  // An index past the last call line selects no call: NewCall resets the state to the common
  // lines, and that is what remains when no dial line matches. Setting active_ afterwards makes
  // Speaks and Stop use the dialled party's own lines.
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
  Handset = common_.Handset;
  if (active_) {
    if (active_->Handset) Handset = active_->Handset;
    Events.insert(Events.end(), active_->Events.begin(), active_->Events.end());
    if (active_->Rings) Rings = active_->Rings;
    // The call's own number comes first, then the common one, then kDayRings. With a common "ring
    // 3" a call without a ring line rings 3 times; with no ring line at all, 6. Zero must not
    // remain, as it would mean a call that is there without ringing.
    if (!Rings) Rings = kDayRings;
    if (active_->HasCid) {
      // Number and name are replaced together, so a call with a number but no name does not show
      // the common name.
      CidNumber = active_->CidNumber;
      CidName = active_->CidName;
    }
  }
  // Events holds copies, so marking one as fired does not touch the script, and a later call with
  // the same lines starts afresh.
  for (CallerEvent& ev : Events) ev.Fired = false;
}

}  // namespace modemsim
