// The voice modem itself, seen from the line: it is fed the bytes that the
// program on the other end of the pseudo-terminal writes and queues the bytes
// that it answers. It ties together the command interpreter (commands.h),
// the modem's profile (profiles.h), the call (call.h), the voice streams
// (voice.h) and the scripted caller (caller.h).
//
// The owner calls Receive() with what the line delivered (only while
// Accepting()), Tick() often (every few milliseconds while Active()), and
// writes Output() to the line whenever Held() is false, erasing what was
// written.
#pragma once
#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "modemsim/call.h"
#include "modemsim/caller.h"
#include "modemsim/codecs.h"
#include "modemsim/commands.h"
#include "modemsim/profiles.h"
#include "modemsim/transcript.h"
#include "modemsim/voice.h"

namespace modemsim {

struct Options {
  bool Fast = false;     // no real-time pacing of voice data
  bool Verbose = false;  // also log every XOFF/XON and ignored byte
  bool Lenient = false;  // end a transmission that a command interrupts without DLE ETX
  std::string OutDir;    // where transmissions are saved; empty: not saved
  const Profile* Modem = nullptr;  // nullptr: the default profile
};

struct Totals {
  int Sessions = 0;
  int Commands = 0;
  int Errors = 0;
  int Transmissions = 0;
  long TxBytes = 0;
  int Receptions = 0;
  long RxBytes = 0;
  int CallerEvents = 0;
  int SaveFailures = 0;
  int Calls = 0;       // calls of a day of calls that have ended
  int LeftOffHook = 0; // sessions whose program closed the line off hook
};

class Modem {
 public:
  // The answers queued for the line are bounded: above this the modem stops
  // reading the line until the program has read some.
  static constexpr size_t kOutLimit = 64 * 1024;
  // A transmission whose data stops this long, with the last bytes looking
  // like the start of an AT command, was left without DLE ETX.
  static constexpr double kStallSeconds = 0.5;
  // Numbers of saved transmissions stop here.
  static constexpr long kMaxFileNo = 999999;

  Modem(const Options& options, Caller& caller, const Transcript& log);

  void StartSession(int number);
  void EndSession();  // the program closed the line
  void Receive(const uint8_t* data, size_t n);
  void Tick();

  bool Active() const;
  bool Held() const { return xoffIn_ && mode_ != Mode::Tx; }
  bool Accepting() const;
  std::string& Output() { return out_; }
  const Totals& Summary() const { return totals_; }

 private:
  // Wait: dialling, or waiting for a carrier after ATA (any byte aborts);
  // Online: a data connection the program made.
  enum class Mode { Command, Busy, Tx, Rx, RxStopped, Wait, Online };
  enum class AfterWait { Command, Online, VoiceCall, HeldCall };

  void SendResult(const std::string& text, const std::string& note = "");
  void SendInfo(const std::vector<std::string>& lines);
  void Log(const std::string& text) const { log_.Line(text); }
  std::string KeyBytes(char key, bool held = false) const;
  CidLayout Layout() const;
  char HangupInRx() const;  // the event of a hang-up during a reception, 0: none
  // Whether the modem holds the telephone line now.
  bool OffHook() const;

  void CommandByte(uint8_t b);
  void LineByte(uint8_t b);
  void Execute();
  void RunCommandLine(std::string line, bool overflow, bool repeated);

  // Dialling and waiting for a carrier.
  double Scaled(double seconds) const { return opt_.Fast ? std::min(1.0, seconds / 40) : seconds; }
  void StartDial(const Reply& r);
  void StartWait(double seconds, const std::string& result, const std::string& note, AfterWait then);
  void FinishWait();
  void AbortWait(uint8_t b);
  void OutgoingCall();
  void OnlineByte(uint8_t b);
  void Act(const Reply& reply);

  void StartTx();
  void TxByte(uint8_t b);
  void CheckStall();
  void EndTx(bool byDleEtx, bool cancelled = false);

  void StartRx();
  void RxByte(uint8_t b);
  void Speak();
  void StopSpeaking(char event, const std::string& why);
  void EndRx(const std::string& how);
  void SpeakQuiet();

  void Ring();
  // The call's handset line, just before it rings: DLE H (or the
  // profile's own) or DLE h in voice command state.
  void Handset();
  // A day of calls: the next call begins, the current one has ended.
  void BeginCall(bool again);
  void EndCall();
  bool DayOfCalls() const { return caller_.Calls() > 0; }
  void ReportUnfiredInCall();
  // Sends the caller's scripted events that are due; `bytes` is the data
  // byte count so far of the transmission or reception.
  void CallerEvents(Phase phase, int number, double since, long bytes);
  void ReportUnfired(Phase phase, int number);
  void CallerHangsUp(Phase phase);

  Options opt_;
  const Profile& profile_;
  Caller& caller_;
  const Transcript& log_;
  Totals totals_;
  std::string out_;
  double now_ = 0;
  Call call_;

  Mode mode_ = Mode::Command;
  int session_ = 0;
  double sessionStart_ = 0;
  long fileNo_ = 0;
  size_t callIndex_ = 0;  // the call of a day of calls being served

  Settings set_, saved_;
  bool xoffIn_ = false;     // the program has stopped our output with XOFF
  bool noCarrier_ = false;  // the caller hung up: the next command gets NO CARRIER

  // Command line being typed, and the last one run (for A/).
  std::string line_, lastLine_;
  bool handsetDone_ = false;  // the call's handset line has been acted on
  bool swallowLine_ = false;  // the rest of a line whose first byte aborted a dial
  bool overflow_ = false;
  bool dlePending_ = false;
  std::string swallow_;  // the rest of an "AT" CR that ended a reception
  bool swallowPair_ = false;  // the second byte of a DLE pair that ended one

  // Busy: a tone being played, or buffered voice playing out; what the
  // program sent meanwhile waits in pendingIn_.
  double busyUntil_ = 0;
  bool busyAfterTx_ = false;
  std::string busyNote_;
  std::string pendingIn_;

  // Waiting for the line (Mode::Wait).
  double waitUntil_ = 0;
  std::string waitResult_, waitNote_;
  AfterWait waitThen_ = AfterWait::Command;
  bool waitEndsCall_ = false;  // ATA: the incoming call ends with the NO CARRIER
  bool waitOffHook_ = false;
  bool hookHeld_ = false;      // the program answered (ATA, +VLS) and has not hung up   // the line is held while waiting (dialling, ATA)
  double lastCr_ = -1;         // when the latest command line's CR came

  // A call the program made (ATD).
  struct Outgoing {
    bool Active = false, Connected = false, BusySent = false;
    bool Held = false;  // ATD...; in the data class: the line held in command state
    DialOutcome Outcome = DialOutcome::NoAnswer;
    double AnswerAt = 0, BusyAt = 0, NextRingback = 0, ConnectedAt = 0;
    int Ringbacks = 0;
    std::string Number;
  } dial_;
  bool onlineHeld_ = false;  // a data connection, also while in command state after +++
  double lastData_ = 0, plusAt_ = 0;
  int plus_ = 0;
  long onlineBytes_ = 0;

  // Voice transmit.
  int txCount_ = 0;
  TxStream tx_;
  Recording rec_;
  std::string recPath_;
  double txStart_ = 0, txLastRx_ = 0;
  bool txStallChecked_ = false, txWarned_ = false;

  // Voice receive.
  int rxCount_ = 0;
  RxStream rx_;
  std::map<std::tuple<const Speech*, int, int>, std::vector<uint8_t>> encoded_;
  double rxStart_ = 0;
  int rxDles_ = 0;  // DLE bytes in a row from the program
  long rxIgnored_ = 0;
  // After the stop event the line goes on: quiet at the codec's rate until
  // the program ends the reception.
  std::vector<uint8_t> rxQuiet_;
  double rxQuietStart_ = 0;
  long rxQuietSent_ = 0;
  int rxFlow_ = 0;
};

}  // namespace modemsim
