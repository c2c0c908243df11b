// The voice modem itself, seen from the line: it is fed the bytes that the
// program on the other end of the pseudo-terminal writes and queues the bytes
// that it answers. Command state (echo, result lines, the AT commands of a
// voice modem), voice transmit (+VTX: DLE-shielded data in, paced with
// XOFF/XON, saved to a voice file), voice receive (+VRX: the caller's voice
// out, DLE-shielded, ended by a stop event and the "AT" CR handshake).
//
// The owner calls Receive() with what the line delivered, Tick() often (every
// few milliseconds while Active()), and writes Output() to the line whenever
// Held() is false, erasing what was written.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "modemsim/caller.h"
#include "modemsim/transcript.h"

namespace modemsim {

struct Options {
  bool Fast = false;     // no real-time pacing of voice data
  bool Verbose = false;  // also log every XOFF/XON and ignored byte
  bool Lenient = false;  // end a transmission that a command interrupts without DLE ETX
  std::string OutDir;    // where transmissions are saved; empty: not saved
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
};

class Modem {
 public:
  // Voice data flow: the modem holds the sender with XOFF when this many data
  // bytes wait to be played, and lets it go on with XON at the low mark.
  static constexpr long kHighWater = 1024;
  static constexpr long kLowWater = 256;
  // Codes a second of the voice ADPCM, whatever the code width.
  static constexpr double kCodesPerSecond = 9615.0;
  // A transmission whose data stops this long, with the last bytes looking
  // like the start of an AT command, was left without DLE ETX.
  static constexpr double kStallSeconds = 0.5;
  static constexpr double kSpeakSeconds = 0.02;  // the caller's voice goes out in pieces this long

  Modem(const Options& options, Caller& caller, const Transcript& log);

  void StartSession(int number);
  void EndSession();  // the program closed the line
  void Receive(const uint8_t* data, size_t n);
  void Tick();

  bool Active() const { return mode_ != Mode::Command; }
  bool Held() const { return xoffIn_ && mode_ != Mode::Tx; }
  std::string& Output() { return out_; }
  const Totals& Summary() const { return totals_; }

 private:
  enum class Mode { Command, Busy, Tx, Rx, RxStopped };
  enum Result { kOk = 0, kConnect = 1, kError = 4 };

  void Factory();
  double Rate() const { return kCodesPerSecond * (vsm_ == 1 ? 2 : 3) / 8.0; }
  std::string CodeName() const { return vsm_ == 1 ? "2-bit codes" : "3-bit codes"; }
  void SendResult(int code, const std::string& note = "");
  void Log(const std::string& text) const { log_.Line(text); }

  void CommandByte(uint8_t b);
  void LineByte(uint8_t b);
  void Execute();
  // Runs the commands of one line; on an error returns its reason.
  bool RunCommands(const std::string& line, std::string& why, std::vector<std::string>& notes,
                   double& toneSeconds, int& action);

  void StartTx();
  void TxByte(uint8_t b);
  void TxData(uint8_t b);
  void PlayOut();
  void CheckStall();
  void EndTx(bool byDleEtx);
  void SaveTx();

  void StartRx();
  void RxByte(uint8_t b);
  void Speak();
  void StopSpeaking(char event, const std::string& why);
  void EndRx();

  // Sends the caller's scripted events that are due in the current
  // transmission or reception; `bytes` is its data byte count so far.
  void CallerEvents(Phase phase, int number, double since, long bytes);
  void ReportUnfired(Phase phase, int number);

  Options opt_;
  Caller& caller_;
  const Transcript& log_;
  Totals totals_;
  std::string out_;
  double now_ = 0;

  Mode mode_ = Mode::Command;
  int session_ = 0;
  double sessionStart_ = 0;
  int fileNo_ = 0;

  // Settings.
  bool echo_ = true, quiet_ = false, verbose_ = true;
  int fclass_ = 0, vsm_ = 2, vls_ = 0, flow_ = 3;
  bool xoffIn_ = false;  // the program has stopped our output with XOFF

  // Command line being typed.
  std::string line_;
  bool overflow_ = false;
  bool dlePending_ = false;

  // Busy: a tone being played, or buffered voice playing out; what the
  // program sends meanwhile waits in pendingIn_.
  double busyUntil_ = 0;
  std::string busyNote_;
  std::string pendingIn_;

  // Voice transmit.
  int txCount_ = 0;
  std::vector<uint8_t> txData_;
  long txLevel_ = 0;
  double txCredit_ = 0, txLastPlay_ = 0, txStart_ = 0, txLastRx_ = 0;
  bool txDle_ = false, txXoff_ = false, txStallChecked_ = false, txWarned_ = false;
  int txXoffCount_ = 0;
  long txStrayDle_ = 0;
  size_t txNoXoffUntil_ = 0;  // no XOFF before this many data bytes

  // Voice receive.
  int rxCount_ = 0;
  std::vector<uint8_t> rxSpeech_;
  size_t rxPos_ = 0;
  double rxStart_ = 0;
  int atMatch_ = 0;
  long rxIgnored_ = 0;
  int rxFlow_ = 0;
};

}  // namespace modemsim
