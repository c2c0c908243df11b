// Random command lines and voice bytes into modemsim's modem, on each of its
// profiles, with a call that rings and a caller who presses keys and hangs
// up. Whatever came before, the modem's answers stay bounded, and a fixed
// way back (end a transmission, end a reception, end the line, factory
// settings) always brings it to answer "AT" with OK.
//
// Input: byte 0 picks the profile and the caller (bits 2-7: rings with caller
// ID, keys, a hang-up, a key after the answer, a dial line, a day of two
// calls); then, repeatedly, a length
// byte and that many bytes for the line.
#include <unistd.h>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "modemsim/caller.h"
#include "modemsim/modem.h"
#include "modemsim/profiles.h"
#include "modemsim/transcript.h"

namespace {

// The answers to one chunk of at most 255 bytes: the queue limit, and what
// one command line may add to it (a line of "&V" is the longest answer).
constexpr size_t kOutBound = modemsim::Modem::kOutLimit + 128 * 1024;

void Check(modemsim::Modem& m) {
  if (m.Output().size() > kOutBound) {
    std::fprintf(stderr, "answer queue grew to %zu bytes\n", m.Output().size());
    std::abort();
  }
  m.Output().clear();  // the program read everything
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace modemsim;
  static std::FILE* sink = std::fopen("/dev/null", "w");
  static Transcript log(sink);
  if (size < 1) return 0;
  static const char* const kProfiles[] = {"kovra", "usr5637", "cx930xx", "zoom3095"};
  Options opt;
  opt.Fast = true;
  opt.Modem = FindProfile(kProfiles[data[0] % 4]);
  Caller caller;
  if (data[0] & 4) {
    caller.AddLine("ring 2", "fuzz");
    caller.AddLine("cid 5551234 FUZZ", "fuzz");
  }
  if (data[0] & 8) caller.AddLine("press 5 tx 1 after 3b", "fuzz");
  if (data[0] & 16) caller.AddLine("hangup rx 1 after 5b", "fuzz");
  if (data[0] & 32) caller.AddLine("press 7 after 0ms", "fuzz");
  // Calls out (in the data class they end in BUSY, never in a data
  // connection, whose way back needs guard times) and a day of calls.
  if (data[0] & 64) caller.AddLine("dial * busy", "fuzz");
  if (data[0] & 128) {
    caller.AddLine("call after 0s from 5551234 FUZZ", "fuzz");
    caller.AddLine("call after 0s from P", "fuzz");
  }
  Modem m(opt, caller, log);
  m.StartSession(1);
  size_t pos = 1;
  while (pos < size) {
    size_t want = data[pos++];
    size_t n = std::min(want, size - pos);
    if (m.Accepting()) m.Receive(data + pos, n);
    pos += n;
    m.Tick();
    Check(m);
  }
  // Twice each, in case the input stopped right after a DLE; then the
  // tripled forms that the zoom3095 takes.
  static const char kWayBack[] = "\x10\x03\x10\x03\x10!\x10!\x10\x10\x10\x03\x10\x10\x10!\rAT&F\r";
  static const char kAt[] = "AT\r";
  auto wayBack = [&] {
    m.Receive(reinterpret_cast<const uint8_t*>(kWayBack), sizeof kWayBack - 1);
    m.Tick();
    Check(m);
    m.Receive(reinterpret_cast<const uint8_t*>(kAt), sizeof kAt - 1);
  };
  wayBack();
  std::string answer = m.Output();
  // A dial or an answer that the input's last line began ignores what comes
  // in the first 125 ms after its CR: again after them, a few times, since a
  // loaded machine may take longer than the sleep between the two.
  const auto answered = [&] {
    return answer.size() >= 6 && answer.compare(answer.size() - 6, 6, "\r\nOK\r\n") == 0;
  };
  for (int tries = 0; tries < 4 && !answered(); ++tries) {
    usleep(130000);
    wayBack();
    answer = m.Output();
  }
  if (!answered()) {
    std::fprintf(stderr, "the modem no longer answers AT: \"%s\"\n", Transcript::Printable(answer).c_str());
    std::abort();
  }
  m.EndSession();
  return 0;
}
