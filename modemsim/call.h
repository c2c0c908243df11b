// The incoming call as the modem sees it: the telephone rings at its
// cadence, the caller ID comes between the first and the second ring (or
// before the first one, as on UK lines), the
// program answers or hangs up, the caller may hang up first.
//
// Without rings the call is there from the moment the line is opened, as
// if it had been answered already.
#pragma once
#include <string>

namespace modemsim {

// How the formatted caller ID (+VCID=1) looks on this modem and line.
struct CidLayout {
  bool Compact = false;           // "NMBR=555..." (else "NMBR = 555...")
  bool BlankBeforeRing = false;   // a blank line after the caller ID
  bool Ddn = false;               // the number labelled DDN_NMBR (after NAME)
  bool Mesg = false;              // a MESG line (a hex blob) among them
  bool BeforeFirstRing = false;   // as on UK lines: before the first RING
};

class Call {
 public:
  // The caller's side: rings (0: none), number and name for the caller ID.
  void Configure(int rings, std::string number, std::string name, bool fast, const CidLayout& layout = {});

  // A new call: it rings from notBefore on (and once the program has set
  // the modem up). `again`: a call after an earlier one of the same session,
  // which waits for the program's commands to pause from now on.
  void Start(double now, double notBefore = 0, bool again = false);
  // The program sent a command; the call comes once it has set the modem up
  // (its commands have stopped for a moment).
  void CommandSeen(double now);

  // What the line reports now, in command state: RING (or DLE R in the voice
  // class) and the caller ID lines. `vcid` as +VCID; `voice`: voice class.
  std::string Poll(double now, bool voice, bool verbose, int vcid, std::string& log);

  // The program takes the line: true if a call was there to take.
  bool Answer(double now);
  // The program puts the receiver down; true if that ended a call.
  bool Hangup();
  // The caller hung up.
  void CallerHangup() { state_ = State::CallerGone; }
  // The modem went on hook by itself (NO CARRIER in the data class).
  void Finish() { state_ = State::Over; }

  bool Rings() const { return rings_ > 0; }
  bool Connected() const { return state_ == State::Connected; }
  bool CallerGone() const { return state_ == State::CallerGone; }
  bool Waiting() const { return state_ == State::Waiting || state_ == State::Ringing; }
  bool Over() const { return state_ == State::Over; }
  // When the call was answered (the session start without rings).
  double AnsweredAt() const { return answeredAt_; }
  int RingsSent() const { return ringsSent_; }

 private:
  enum class State { Waiting, Ringing, Connected, CallerGone, Over };

  std::string CallerIdText(int vcid, std::string& log) const;

  int rings_ = 0;
  std::string number_, name_;
  bool fast_ = false;
  CidLayout layout_;
  State state_ = State::Waiting;
  double lastCommand_ = -1, nextRing_ = 0, cidAt_ = 0, answeredAt_ = 0, notBefore_ = 0;
  int ringsSent_ = 0;
  bool cidSent_ = false;
};

// The caller ID message as a modem's line gets it: the multiple data
// message with date and time (MMDDHHMM), number and name, and its checksum.
// A number or name "O" (out of area) or "P" (private) goes as the reason
// why it is absent.
std::string CallerIdMessage(const std::string& when, const std::string& number, const std::string& name);

}  // namespace modemsim
