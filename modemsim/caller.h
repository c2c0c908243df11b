// The scripted caller on the far end of the telephone line: whether and how
// often the telephone rings, the caller's number, which keys they press
// when, what they say when recorded, which event ends their message and
// when they hang up.
//
// Script lines (a file with --script, or one line per --caller option):
//   ring N                            the call arrives and rings up to N times
//   cid NUMBER [NAME...]              the caller ID sent between the rings
//   press K after WHEN                key K, a time after the call was answered
//   press K [in] tx|rx N after WHEN   key K during the N-th transmission (+VTX)
//                                     or reception (+VRX) of the call
//   ... before rx M                   (after a press or hangup line) only while
//                                     reception M of the call has not begun
//   hangup after WHEN                 the caller hangs up, a time after the answer
//   hangup [in] tx|rx N after WHEN    the caller hangs up during one
//   speak FILE [in rx N]              what the caller says when recorded: a
//                                     voice file or a PCM mono WAV
//   stop C [in rx N]                  the event that ends the caller's message
//   call after WHEN [from NUMBER [NAME...]]
//                                     a day of calls: a call that starts WHEN
//                                     after the previous one ended (the first:
//                                     after the line was opened); the lines
//                                     after it, to the next call line, are
//                                     that call's own, the lines before the
//                                     first call are every call's
//   cid-form WORD[,WORD...]           how the caller ID looks: ddn (the number
//                                     as DDN_NMBR), before (before the first
//                                     RING, as on UK lines), mesg (a MESG line
//                                     among them), compact or spaced ('=' with
//                                     or without blanks; default: the modem's)
//   hangup-event b|d|none             what a hang-up during a reception shows
//                                     as (default: the modem's)
//   handset off|on                    a handset on the line off or on hook
//                                     while the line is idle, just before
//                                     the call rings (DLE H or P / DLE h in
//                                     voice command state)
//   dial NUMBER OUTCOME [after WHEN]  what happens when the program dials
//                                     NUMBER (* for any): busy, no-answer,
//                                     no-carrier, no-dialtone or answer; the
//                                     lines after it are the called party's
// K is one of 0-9 * # A-D, or one of the events b c d q s, or H P p h (a
// handset on the line off and on hook); "press K held ..." is a key held
// long, repeated inside one frame. WHEN is a time
// ("2s", "1.5s", "300ms") from the CONNECT of that transmission (or from the
// answer), or a count of voice data bytes ("4000b"): received from the
// program during a transmission, sent to it during a reception. '#' starts a
// comment unless it is the key of a press line.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "modemsim/codecs.h"

namespace modemsim {

// When a scripted event is due: in a transmission, in a reception, or a
// time after the call was answered, whatever the modem is doing then.
enum class Phase { Tx, Rx, Call };

struct CallerEvent {
  char Key = 0;          // DTMF key or event byte sent after DLE
  bool Held = false;     // a key held: repeated inside one frame
  bool Hangup = false;   // the caller hangs up and does nothing more in this call
  Phase During = Phase::Tx;
  int Number = 1;        // 1 = first transmission (or reception) of the call
  bool ByBytes = false;  // WHEN is a byte count, else seconds
  double Seconds = 0;
  long Bytes = 0;
  int BeforeRx = 0;      // > 0: only while reception BeforeRx of the call has not begun
  std::string Text;      // the script line, for the transcript
  bool Fired = false;
};

// One call of a day of calls: what the lines after its `call` line say.
struct CallScript {
  double After = 0;       // seconds after the previous call ended
  int Rings = 0;          // 0: as the lines before the first call say
  bool HasCid = false;
  std::string CidNumber, CidName;
  std::vector<CallerEvent> Events;
  std::map<int, const Speech*> Says;  // key 0: every reception without its own
  std::map<int, char> Stop;
  std::string Text;       // the call line, for the transcript
  // A handset on the line taken off hook ('H') or put back ('h') while the
  // line is idle, just before the call rings; 0: left as it is.
  char Handset = 0;
};

enum class DialOutcome { Busy, NoAnswer, NoCarrier, NoDialtone, Answer };

// The far end of a call the program makes: its number, what happens, when
// (seconds after the number was dialled; < 0: the usual time), and the
// called party's own lines once they answer.
struct DialScript {
  std::string Number;  // digits as dialled, or "*"
  DialOutcome Outcome = DialOutcome::NoCarrier;
  double After = -1;
  CallScript Script;
};

class Caller {
 public:
  // The largest WHEN accepted: a day, or a billion bytes.
  static constexpr double kMaxSeconds = 86400;
  static constexpr long kMaxBytes = 1000000000;
  static constexpr int kMaxRings = 1000;
  // The rings of a call of a day of calls whose script says no number.
  static constexpr int kDayRings = 6;
  static constexpr size_t kMaxCalls = 100000;

  // Adds one script line; blank and comment lines are ignored. Throws
  // std::runtime_error with a message naming `where` on a bad line.
  void AddLine(const std::string& line, const std::string& where);
  // Reads a script file line by line (at most kMaxScriptBytes).
  void AddFile(const std::string& path);

  // What the caller says in reception n; nullptr when the script names no
  // file for it.
  const Speech* Speaks(int n) const;
  // The stop event that ends reception n ('q' unless the script says else).
  char Stop(int n) const;

  // Reloads the state of a new call: no key pressed yet, not hung up. In a
  // day of calls, `index` names the call (0 = the first call line): its
  // lines and every call's lines become the current ones.
  void NewCall(size_t index = 0);

  // The number of `call` lines; 0: every session is one call as the lines say.
  size_t Calls() const { return calls_.size(); }
  // The script of the number dialled (its first `dial` line, else a `dial *`
  // line), or nullptr. Makes its lines and every call's the current ones.
  const DialScript* Dial(const std::string& number);
  const CallScript& Script(size_t index) const { return calls_[index]; }

  std::vector<CallerEvent> Events;
  bool HungUp = false;
  int Rings = 0;            // 0: no ringing, the call is there when the line opens
  std::string CidNumber;    // empty: no caller ID
  std::string CidName;
  // The caller ID's look beyond the modem's own, and the event of a hang-up
  // during a reception ('-': the modem's own; 0: none).
  bool CidDdn = false, CidBefore = false, CidMesg = false;
  int CidCompact = -1;  // -1: the modem's own, else 0/1
  char HangupEvent = '-';
  char Handset = 0;  // as CallScript::Handset, for the current call

 private:
  CallScript common_;             // the lines before the first call line
  std::vector<CallScript> calls_;
  std::vector<DialScript> dials_;
  CallScript* current_ = nullptr;  // where lines go while the script is read
  const CallScript* active_ = nullptr;  // the call being served, or nullptr
  std::map<std::string, Speech> loaded_;  // every file read once, however many calls say it
};

// A word of a script for a message: quoted, at most 40 characters, control
// characters as <XX>.
std::string Quoted(const std::string& word);

// Parses a WHEN ("2s", "300ms", "4000b") into the event; throws on a bad
// or out-of-range value.
void ParseWhen(const std::string& s, CallerEvent& ev);

}  // namespace modemsim
