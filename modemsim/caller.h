// The scripted caller on the far end of the telephone line: which keys they
// press during which transmission or reception, what they say when recorded,
// which event ends their message and when they hang up.
//
// Script lines (a file with --script, or one line per --caller option):
//   press K [in] tx|rx N after WHEN   key K during the N-th transmission (+VTX)
//                                     or reception (+VRX) of the call
//   hangup [in] tx|rx N after WHEN    the caller hangs up: DLE 'b', then nothing more
//   speak FILE [in rx N]              the voice file the caller says when recorded
//   stop C [in rx N]                  the event that ends the caller's message
// K is one of 0-9 * # A-D, or one of the events b c q s. WHEN is a time
// ("2s", "1.5s", "300ms") from the CONNECT of that transmission, or a count
// of voice data bytes ("4000b"): received from the program during a
// transmission, sent to it during a reception. '#' starts a comment unless it
// is the key of a press line.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace modemsim {

enum class Phase { Tx, Rx };

struct CallerEvent {
  char Key = 0;          // DTMF key or event byte sent after DLE
  bool Hangup = false;   // sends DLE 'b' and ends the caller's part of the call
  Phase During = Phase::Tx;
  int Number = 1;        // 1 = first transmission (or reception) of the call
  bool ByBytes = false;  // WHEN is a byte count, else seconds
  double Seconds = 0;
  long Bytes = 0;
  std::string Text;      // the script line, for the transcript
  bool Fired = false;
};

class Caller {
 public:
  // Adds one script line; blank and comment lines are ignored. Throws
  // std::runtime_error with a message naming `where` on a bad line.
  void AddLine(const std::string& line, const std::string& where);
  // Reads a script file line by line.
  void AddFile(const std::string& path);

  // Voice data (the bytes after the 16-byte header) the caller says in
  // reception n; empty when the script names no file for it.
  const std::vector<uint8_t>* Speech(int n) const;
  std::string SpeechName(int n) const;
  // The stop event that ends reception n ('q' unless the script says else).
  char Stop(int n) const;

  // Reloads the state of a new call: no key pressed yet, not hung up.
  void NewCall();

  std::vector<CallerEvent> Events;
  bool HungUp = false;

 private:
  struct Voice {
    std::string Path;
    std::vector<uint8_t> Data;
  };
  static Voice LoadVoice(const std::string& path);
  std::map<int, Voice> speech_;  // key 0: every reception without its own
  std::map<int, char> stop_;
};

}  // namespace modemsim
