// The person-readable record of a run: one line per command, result, event
// and byte count, each stamped with the seconds since modemsim started.
#pragma once
#include <chrono>
#include <cstdio>
#include <string>

namespace modemsim {

using Clock = std::chrono::steady_clock;

class Transcript {
 public:
  explicit Transcript(std::FILE* out) : out_(out), start_(Clock::now()) {}

  // Seconds since the start of the run.
  double Now() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }

  // Writes "[  12.345] text" and flushes, so that a transcript followed with
  // tail -f (or interleaved with a client's output on a terminal) is current.
  void Line(const std::string& text) const;

  // Bytes shown the way a person reads a command line: printable ASCII as is,
  // CR as <CR>, everything else as <XX> in hex.
  static std::string Printable(const std::string& bytes);

 private:
  std::FILE* out_;
  Clock::time_point start_;
};

}  // namespace modemsim
