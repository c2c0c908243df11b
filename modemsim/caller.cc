#include "modemsim/caller.h"

#include <cstring>
#include <fstream>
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

int ParseNumber(const std::string& s, const std::string& what) {
  size_t used = 0;
  int n = -1;
  try {
    n = std::stoi(s, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used != s.size() || n < 1) throw std::runtime_error(what + " must be a number from 1 up, not '" + s + "'");
  return n;
}

void ParseWhen(const std::string& s, CallerEvent& ev) {
  size_t used = 0;
  double v = -1;
  try {
    v = std::stod(s, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  std::string unit = s.substr(used);
  if (used == 0 || v < 0) throw std::runtime_error("bad time or byte count '" + s + "' (say 2s, 300ms or 4000b)");
  if (unit == "s") {
    ev.Seconds = v;
  } else if (unit == "ms") {
    ev.Seconds = v / 1000.0;
  } else if (unit == "b" || unit == "bytes") {
    ev.ByBytes = true;
    ev.Bytes = static_cast<long>(v);
  } else {
    throw std::runtime_error("unknown unit in '" + s + "' (say 2s, 300ms or 4000b)");
  }
}

// Reads "[in] rx N" at words[i..]; returns N, or 0 when there is nothing.
int ParseRxNumber(const std::vector<std::string>& w, size_t i) {
  if (i < w.size() && w[i] == "in") ++i;
  if (i == w.size()) return 0;
  if (i + 2 != w.size() || w[i] != "rx") throw std::runtime_error("expected 'rx N' after the value");
  return ParseNumber(w[i + 1], "the reception number");
}

}  // namespace

void Caller::AddLine(const std::string& line, const std::string& where) {
  std::vector<std::string> w = Words(line);
  if (w.empty()) return;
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
      if (i < w.size() && w[i] == "in") ++i;
      if (i + 4 != w.size() || (w[i] != "tx" && w[i] != "rx") || w[i + 2] != "after")
        throw std::runtime_error("expected '" + verb + (verb == "press" ? " K" : "") + " tx|rx N after WHEN'");
      ev.During = w[i] == "tx" ? Phase::Tx : Phase::Rx;
      ev.Number = ParseNumber(w[i + 1], "the transmission number");
      ParseWhen(w[i + 3], ev);
      Events.push_back(ev);
    } else if (verb == "speak") {
      if (w.size() < 2) throw std::runtime_error("speak needs a voice file");
      int n = ParseRxNumber(w, 2);
      speech_[n] = LoadVoice(w[1]);
    } else if (verb == "stop") {
      if (w.size() < 2 || w[1].size() != 1 || !IsIn(w[1][0], kStopEvents))
        throw std::runtime_error("stop needs one event: b, c, q or s");
      stop_[ParseRxNumber(w, 2)] = w[1][0];
    } else {
      throw std::runtime_error("unknown word '" + verb + "' (press, hangup, speak, stop)");
    }
  } catch (const std::runtime_error& e) {
    throw std::runtime_error(where + ": " + e.what());
  }
}

void Caller::AddFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read the script " + path);
  std::string line;
  for (int n = 1; std::getline(in, line); ++n) AddLine(line, path + ":" + std::to_string(n));
}

Caller::Voice Caller::LoadVoice(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read the voice file " + path);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < 16 || std::memcmp(bytes.data(), "Kovra", 5) != 0)
    throw std::runtime_error(path + " is not a voice file (no \"Kovra\" header)");
  return Voice{path, std::vector<uint8_t>(bytes.begin() + 16, bytes.end())};
}

const std::vector<uint8_t>* Caller::Speech(int n) const {
  auto it = speech_.find(n);
  if (it == speech_.end()) it = speech_.find(0);
  return it == speech_.end() ? nullptr : &it->second.Data;
}

std::string Caller::SpeechName(int n) const {
  auto it = speech_.find(n);
  if (it == speech_.end()) it = speech_.find(0);
  return it == speech_.end() ? std::string() : it->second.Path;
}

char Caller::Stop(int n) const {
  auto it = stop_.find(n);
  if (it == stop_.end()) it = stop_.find(0);
  return it == stop_.end() ? 'q' : it->second;
}

void Caller::NewCall() {
  HungUp = false;
  for (CallerEvent& ev : Events) ev.Fired = false;
}

}  // namespace modemsim
