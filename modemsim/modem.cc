#include "modemsim/modem.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace modemsim {
namespace {

constexpr uint8_t kDle = 0x10, kEtx = 0x03, kXon = 0x11, kXoff = 0x13;
constexpr uint8_t kCr = 0x0D, kLf = 0x0A, kBs = 0x08, kDel = 0x7F;
constexpr size_t kMaxLine = 255;
constexpr size_t kOutQueue = 1024;  // voice bytes queued ahead of the line
constexpr double kQuietSeconds = 2.0;
constexpr double kCommandSettle = 0.125;  // after a command line's CR

std::string Fmt(const char* format, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

std::string Join(const std::vector<std::string>& parts) {
  std::string s;
  for (const std::string& p : parts) s += (s.empty() ? "" : "; ") + p;
  return s;
}

bool IsKey(char c) { return std::isdigit(static_cast<unsigned char>(c)) || c == '*' || c == '#' || (c >= 'A' && c <= 'D'); }

std::string EventName(char key) {
  switch (key) {
    case 'b': return "busy tone (DLE 'b')";
    case 'c': return "fax calling tone (DLE 'c')";
    case 'd': return "dial tone (DLE 'd')";
    case 'H': return "handset off hook (DLE 'H')";
    case 'h': return "handset on hook (DLE 'h')";
    case 'P': return "extension off hook (DLE 'P')";
    case 'p': return "extension on hook (DLE 'p')";
    case 'q': return "quiet (DLE 'q')";
    case 's': return "silence (DLE 's')";
    default: return std::string("key ") + key + " (DLE '" + key + "')";
  }
}

int ResultCode(const std::string& text) {
  static const char* const kCodes[] = {"OK", "CONNECT", "RING", "NO CARRIER", "ERROR"};
  for (int i = 0; i < 5; ++i)
    if (text == kCodes[i]) return i;
  return -1;
}

// The number of a saved transmission's name "txNNN.dat" or "txNNN.wav", or
// -1 for any other name (also one whose number is too long to be ours).
long FileNumber(const std::string& name) {
  if (name.size() < 7 || name.size() > 6 + 9 || name.compare(0, 2, "tx") != 0) return -1;
  std::string ext = name.substr(name.size() - 4);
  if (ext != ".dat" && ext != ".wav") return -1;
  long n = 0;
  for (size_t i = 2; i < name.size() - 4; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(name[i]))) return -1;
    n = n * 10 + (name[i] - '0');
  }
  return n;
}

}  // namespace

Modem::Modem(const Options& options, Caller& caller, const Transcript& log)
    : opt_(options), profile_(options.Modem ? *options.Modem : DefaultProfile()), caller_(caller), log_(log) {
  set_ = saved_ = FactorySettings(profile_);
  // Go on numbering after the transmissions already saved in the folder, so
  // that a second run never overwrites the first one's files.
  if (!opt_.OutDir.empty()) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(opt_.OutDir, ec))
      fileNo_ = std::max(fileNo_, FileNumber(entry.path().filename().string()));
  }
}

void Modem::StartSession(int number) {
  now_ = log_.Now();
  session_ = number;
  sessionStart_ = now_;
  ++totals_.Sessions;
  set_ = saved_ = FactorySettings(profile_);
  mode_ = Mode::Command;
  xoffIn_ = noCarrier_ = false;
  line_.clear();
  swallow_.clear();
  overflow_ = dlePending_ = swallowPair_ = false;
  pendingIn_.clear();
  out_.clear();
  txCount_ = rxCount_ = 0;
  if (!DayOfCalls()) {
    caller_.NewCall();
    call_.Configure(caller_.Rings, caller_.CidNumber, caller_.CidName, opt_.Fast, Layout());
    call_.Start(now_);
    handsetDone_ = false;
    Log("session " + std::to_string(number) + ": the line was opened (" +
        (call_.Rings() ? "the call comes once the modem is set up" : "call starts") + ")");
    return;
  }
  Log("session " + std::to_string(number) + ": the line was opened (" +
      (callIndex_ < caller_.Calls() ? "call " + std::to_string(callIndex_ + 1) + " of " +
                                          std::to_string(caller_.Calls()) + " comes once the modem is set up"
                                    : "the day's calls are over") +
      ")");
  if (callIndex_ < caller_.Calls()) BeginCall(false);
}

CidLayout Modem::Layout() const {
  CidLayout l;
  l.Compact = caller_.CidCompact < 0 ? profile_.CidCompact : caller_.CidCompact == 1;
  l.BlankBeforeRing = profile_.CidBlankLine;
  l.Ddn = caller_.CidDdn;
  l.Mesg = caller_.CidMesg;
  l.BeforeFirstRing = caller_.CidBefore;
  return l;
}

char Modem::HangupInRx() const { return caller_.HangupEvent == '-' ? profile_.HangupInRx : caller_.HangupEvent; }

bool Modem::OffHook() const {
  if (mode_ == Mode::Tx || mode_ == Mode::Rx || mode_ == Mode::RxStopped) return true;
  if (hookHeld_ || dial_.Active || dial_.Held || onlineHeld_) return true;
  if (call_.Rings() && (call_.Connected() || call_.CallerGone())) return true;
  if (mode_ == Mode::Wait && waitOffHook_) return true;
  const VlsMode* v = FindVls(profile_, set_.Vls);
  return v != nullptr && v->OffHook;
}

void Modem::BeginCall(bool again) {
  caller_.NewCall(callIndex_);
  call_.Configure(caller_.Rings, caller_.CidNumber, caller_.CidName, opt_.Fast, Layout());
  const CallScript& script = caller_.Script(callIndex_);
  call_.Start(now_, now_ + script.After, again);
  handsetDone_ = false;
  txCount_ = rxCount_ = 0;
  noCarrier_ = false;
  Log("call " + std::to_string(callIndex_ + 1) + " of " + std::to_string(caller_.Calls()) + " ('" + script.Text +
      "'): rings up to " + std::to_string(caller_.Rings) + " times" +
      (script.After > 0 ? Fmt(" from %.3f s on", now_ + script.After) : ""));
}

void Modem::EndCall() {
  ReportUnfiredInCall();
  ++totals_.Calls;
  Log("call " + std::to_string(callIndex_ + 1) + " of " + std::to_string(caller_.Calls()) + " is over (" +
      std::to_string(txCount_) + " transmissions, " + std::to_string(rxCount_) + " receptions)");
  ++callIndex_;
}

void Modem::ReportUnfiredInCall() {
  for (CallerEvent& ev : caller_.Events)
    if (!ev.Fired && !caller_.HungUp) {
      ev.Fired = true;
      Log("caller script '" + ev.Text + "' never came due in this call (" + std::to_string(txCount_) +
          " transmissions, " + std::to_string(rxCount_) + " receptions)");
    }
}

void Modem::EndSession() {
  now_ = log_.Now();
  if (mode_ == Mode::Tx) {
    Log("the line was closed during transmission " + std::to_string(txCount_));
    EndTx(false);
  } else if (mode_ == Mode::Rx || mode_ == Mode::RxStopped) {
    Log("the line was closed during reception " + std::to_string(rxCount_) + " after " + std::to_string(rx_.Sent()) +
        " data bytes" + (rxQuietSent_ ? " and " + std::to_string(rxQuietSent_) + " bytes of quiet" : "") +
        (rxIgnored_ ? ", " + std::to_string(rxIgnored_) + " bytes from the program ignored" : ""));
    ++totals_.Receptions;
    totals_.RxBytes += static_cast<long>(rx_.Sent()) + rxQuietSent_;
  }
  if (call_.Rings() && call_.Waiting())
    Log("the call was not answered (" + std::to_string(call_.RingsSent()) + " rings)");
  if (DayOfCalls() && callIndex_ < caller_.Calls()) {
    // The call in progress ends with the line; the next session serves the
    // next call.
    call_.Finish();
    EndCall();
  } else {
    ReportUnfiredInCall();
  }
  if (!line_.empty()) Log("unfinished command line dropped: " + Transcript::Printable(line_));
  const bool offHook = OffHook();
  if (offHook) ++totals_.LeftOffHook;
  Log("session " + std::to_string(session_) + ": the line was closed after " + Fmt("%.1f", now_ - sessionStart_) +
      " s; the program left the line " + (offHook ? "OFF HOOK" : "on hook"));
  mode_ = Mode::Command;
  dial_ = Outgoing{};
  onlineHeld_ = swallowLine_ = hookHeld_ = false;
  lastLine_.clear();
  out_.clear();
}

bool Modem::Active() const {
  if (mode_ != Mode::Command || call_.Waiting()) return true;
  if (DayOfCalls() && callIndex_ < caller_.Calls()) return true;
  if (dial_.Active) return true;
  for (const CallerEvent& ev : caller_.Events)
    if (ev.During == Phase::Call && !ev.Fired) return true;
  return false;
}

bool Modem::Accepting() const {
  if (out_.size() >= kOutLimit) return false;
  if (mode_ == Mode::Busy) return false;
  return !(mode_ == Mode::Tx && tx_.Full());
}

void Modem::SendResult(const std::string& text, const std::string& note) {
  if (text == "ERROR") ++totals_.Errors;
  std::string tail = note.empty() ? "" : "   (" + note + ")";
  if (set_.Quiet) {
    Log("  no result sent (Q1): " + text + tail);
    return;
  }
  int code = ResultCode(text);
  if (set_.Verbose || code < 0) {
    out_ += "\r\n" + text + "\r\n";
    Log("< " + text + tail);
  } else {
    // Numeric form, framed like a verbose line: CR LF, the number, CR LF. A
    // reader that skips everything up to the first LF then finds the digits.
    out_ += "\r\n" + std::to_string(code) + "\r\n";
    Log("< " + std::to_string(code) + " (" + text + ")" + tail);
  }
}

void Modem::SendInfo(const std::vector<std::string>& lines) {
  // Verbose: CR LF before the first line, every line ended by CR LF.
  for (size_t i = 0; i < lines.size(); ++i) {
    out_ += (set_.Verbose && i == 0 ? "\r\n" : "") + lines[i] + "\r\n";
    Log("< " + lines[i]);
  }
}

std::string Modem::KeyBytes(char key, bool held) const {
  std::string k = {static_cast<char>(kDle), key};
  if (!profile_.FramedKeys || !IsKey(key)) return k;
  // A key held long repeats inside its frame: it is still one key.
  return std::string("\x10/") + (held ? k + k + k : k) + "\x10~";
}

void Modem::Receive(const uint8_t* data, size_t n) {
  now_ = log_.Now();
  size_t i = 0;
  while (i < n) {
    switch (mode_) {
      case Mode::Busy:
        pendingIn_.append(reinterpret_cast<const char*>(data + i), n - i);
        return;
      case Mode::Command:
        CommandByte(data[i++]);
        break;
      case Mode::Tx:
        TxByte(data[i++]);
        break;
      case Mode::Rx:
      case Mode::RxStopped:
        RxByte(data[i++]);
        break;
      case Mode::Wait:
        AbortWait(data[i++]);
        break;
      case Mode::Online:
        OnlineByte(data[i++]);
        break;
    }
  }
}

void Modem::Tick() {
  now_ = log_.Now();
  switch (mode_) {
    case Mode::Busy:
      if (busyAfterTx_) CallerEvents(Phase::Tx, txCount_, now_ - txStart_, tx_.Bytes());
      if (now_ >= busyUntil_) {
        mode_ = Mode::Command;
        if (busyAfterTx_) ReportUnfired(Phase::Tx, txCount_);
        SendResult("OK", busyNote_);
        std::string pending;
        pending.swap(pendingIn_);
        Receive(reinterpret_cast<const uint8_t*>(pending.data()), pending.size());
      }
      break;
    case Mode::Tx:
      tx_.Play(now_, out_);
      CallerEvents(Phase::Tx, txCount_, now_ - txStart_, tx_.Bytes());
      CheckStall();
      break;
    case Mode::Rx:
      Speak();
      break;
    case Mode::RxStopped:
      SpeakQuiet();
      break;
    case Mode::Command:
      Ring();
      if (dial_.Active) OutgoingCall();
      break;
    case Mode::Wait:
      if (now_ >= waitUntil_) FinishWait();
      break;
    case Mode::Online:
      if (plus_ == 3 && now_ - plusAt_ >= set_.S[12] / 50.0) {
        plus_ = 0;
        mode_ = Mode::Command;
        SendResult("OK", "+++ and the guard time: command state, the connection held (ATO goes back, ATH ends it)");
      }
      break;
    default:
      break;
  }
  if (call_.Connected()) CallerEvents(Phase::Call, 0, now_ - call_.AnsweredAt(), 0);
  if (dial_.Connected) CallerEvents(Phase::Call, 0, now_ - dial_.ConnectedAt, 0);
  if (DayOfCalls() && callIndex_ < caller_.Calls() && call_.Over()) {
    EndCall();
    if (callIndex_ < caller_.Calls()) BeginCall(true);
    else Log("the day's calls are over");
  }
}

// ---------------------------------------------------------------- commands

void Modem::CommandByte(uint8_t b) {
  if (set_.FlowControl == Flow::XonXoff && (b == kXon || b == kXoff)) {
    xoffIn_ = b == kXoff;
    if (opt_.Verbose) Log(b == kXoff ? "  XOFF from the program" : "  XON from the program");
    return;
  }
  if (swallowPair_) {
    swallowPair_ = false;
    return;
  }
  if (swallowLine_) {
    swallowLine_ = b != kCr;
    if (opt_.Verbose) Log("  " + Transcript::Printable(std::string(1, static_cast<char>(b))) + " after the abort, ignored");
    return;
  }
  if (!swallow_.empty()) {
    bool match = std::toupper(b) == swallow_[0];
    swallow_.erase(0, match ? 1 : swallow_.size());
    if (match) return;
  }
  if (dlePending_) {
    dlePending_ = false;
    if (b == kEtx) {
      Log("> DLE ETX, but no transmission is running");
      SendResult("ERROR", "nothing to end");
      return;
    }
    LineByte(kDle);
  }
  if (b == kDle && line_.empty() && !overflow_) {
    dlePending_ = true;  // wait for the next byte: DLE ETX is not typed text
    return;
  }
  LineByte(b);
}

void Modem::LineByte(uint8_t b) {
  if (set_.Echo) out_ += static_cast<char>(b);
  if (b == '/' && !line_.empty() && std::toupper(static_cast<unsigned char>(line_.back())) == 'A') {
    // A/ runs the last command line again, at once (no CR).
    line_.clear();
    overflow_ = false;
    RunCommandLine(lastLine_.empty() ? "AT" : lastLine_, false, true);
    return;
  }
  if (b == kCr) {
    Execute();
  } else if (b == kLf) {
    // Line feeds after CR are common from terminals; they are not part of a command.
  } else if (b == kBs || b == kDel) {
    if (!line_.empty()) line_.pop_back();
  } else if (line_.size() < kMaxLine) {
    line_ += static_cast<char>(b);
  } else {
    overflow_ = true;
  }
}

void Modem::Execute() {
  std::string line;
  line.swap(line_);
  bool overflow = overflow_;
  overflow_ = false;
  lastCr_ = now_;
  if (line.empty() && !overflow) return;  // a bare CR is no command
  RunCommandLine(std::move(line), overflow, false);
}

void Modem::RunCommandLine(std::string line, bool overflow, bool repeated) {
  // Whatever comes before "AT" (or "at") is skipped, as a modem looks for
  // the prefix; a line without it gets no answer.
  size_t at = 0;
  while (at + 1 < line.size() && !(std::toupper(static_cast<unsigned char>(line[at])) == 'A' &&
                                   std::toupper(static_cast<unsigned char>(line[at + 1])) == 'T'))
    ++at;
  if (at + 1 >= line.size() && !overflow) {
    Log("> " + Transcript::Printable(line) + "   (no AT: ignored)");
    return;
  }
  ++totals_.Commands;
  call_.CommandSeen(now_);
  if (overflow) {
    Log("> " + Transcript::Printable(line.substr(0, 40)) + "... (over 255 characters)");
    SendResult("ERROR", "line over 255 characters");
    return;
  }
  std::string skipped = line.substr(0, at);
  line.erase(0, at);
  Log("> " + Transcript::Printable(line) + (repeated ? "   (A/: the last line again)" : "") +
      (skipped.empty() ? "" : "   (skipped before AT: " + Transcript::Printable(skipped) + ")"));
  lastLine_ = line;
  Reply reply;
  if (!RunLine(line, profile_, set_, saved_, reply)) {
    SendResult("ERROR", reply.Why);
    return;
  }
  SendInfo(reply.Info);
  Act(reply);
}

void Modem::Act(const Reply& r) {
  std::string note = Join(r.Notes);
  if (r.Reset) {
    // A reset answers OK whatever the line did, and puts the modem on hook.
    noCarrier_ = false;
    hookHeld_ = false;
    if (call_.Hangup() && call_.Rings()) Log("  the reset ends the call");
    dial_ = Outgoing{};
    onlineHeld_ = false;
  }
  if (noCarrier_) {
    // The caller has gone: the line has nothing more to give.
    noCarrier_ = false;
    if (r.Act == Action::Hangup) {
      call_.Hangup();
      dial_ = Outgoing{};
      hookHeld_ = false;
      set_.Vls = 0;
    }
    SendResult("NO CARRIER", "the caller hung up");
    return;
  }
  switch (r.Act) {
    case Action::Dial:
      StartDial(r);
      return;
    case Action::Online:
      if (!onlineHeld_) {
        SendResult("NO CARRIER", "no connection to go back to");
        return;
      }
      SendResult("CONNECT", "back to the data connection");
      mode_ = Mode::Online;
      lastData_ = now_;
      plus_ = 0;
      return;
    case Action::Transmit:
      StartTx();
      return;
    case Action::Receive:
      StartRx();
      return;
    case Action::Answer: {
      bool ata = !r.Result.empty();
      if (ata && set_.Fclass != 8) {
        // Off hook, and the modem waits up to S7 seconds for the caller's
        // carrier, which never comes: no data or fax caller is simulated.
        bool rang = call_.Rings() && call_.Answer(now_);
        double wait = opt_.Fast ? std::min(1.0, static_cast<double>(set_.S[7])) : set_.S[7];
        StartWait(wait, "NO CARRIER",
                  std::string(rang ? "answered; " : "no call rang; ") + "no " + (set_.Fclass == 0 ? "data" : "fax") +
                      " caller is simulated" + Fmt(", %.1f s (S7) without a carrier", wait),
                  AfterWait::Command);
        waitEndsCall_ = rang;
        return;
      }
      if (!call_.Answer(now_)) {
        SendResult(ata ? "NO CARRIER" : "OK", "no call to answer");
        return;
      }
      if (call_.Rings()) Log("  the call is answered after " + std::to_string(call_.RingsSent()) + " rings");
      hookHeld_ = true;
      SendResult(ata ? "VCON" : "OK", note);
      return;
    }
    case Action::Hangup:
      if (call_.Hangup() && call_.Rings()) Log("  the program hangs up");
      if (dial_.Active) Log("  the program hangs up the call it made to " + dial_.Number);
      if (onlineHeld_) Log("  the data connection ends after " + std::to_string(onlineBytes_) + " bytes from the program");
      dial_ = Outgoing{};
      onlineHeld_ = false;
      hookHeld_ = false;
      set_.Vls = 0;  // on hook, whichever command said so
      SendResult("OK", note);
      return;
    case Action::None:
      break;
  }
  if (r.ToneSeconds > 0 && !opt_.Fast) {
    mode_ = Mode::Busy;
    busyAfterTx_ = false;
    busyUntil_ = now_ + r.ToneSeconds;
    busyNote_ = note;
  } else {
    SendResult("OK", note);
  }
}

// ------------------------------------------------------------------- call

void Modem::Ring() {
  if (!call_.Rings() || !line_.empty()) return;
  std::string what;
  std::string text = call_.Poll(now_, set_.Fclass == 8, set_.Verbose, set_.Vcid, what);
  if (!text.empty() && caller_.Handset != 0 && !handsetDone_) Handset();
  out_ += text;
  if (!what.empty()) Log("* " + what);
}

void Modem::Handset() {
  handsetDone_ = true;
  const bool off = caller_.Handset == 'H';
  const std::string what = std::string("handset on the line ") + (off ? "off" : "on") + " hook";
  if (set_.Fclass != 8) {
    Log("* " + what + " (not reported outside the voice class)");
  } else if (profile_.HandsetOff == 0) {
    Log("* " + what + " (not reported by the " + std::string(profile_.Name) + " modem)");
  } else {
    const char event = off ? profile_.HandsetOff : 'h';
    Log("* " + what + ": DLE " + std::string(1, event));
    out_ += std::string{static_cast<char>(kDle), event};
  }
}

// -------------------------------------------------------- calls out

void Modem::StartDial(const Reply& r) {
  const DialScript* d = caller_.Dial(r.Dialled);
  if (!call_.Rings()) call_.Finish();  // the call of a session without rings gives way
  txCount_ = rxCount_ = 0;
  noCarrier_ = false;
  bool voice = set_.Fclass == 8;
  DialOutcome outcome = d ? d->Outcome : voice ? DialOutcome::NoAnswer : DialOutcome::NoCarrier;
  double after = d ? d->After : -1;
  double s7 = set_.S[7];
  // Dialling takes a second and a tenth of a second a digit; the usual
  // times of the far end are shortened with --fast, scripted ones are not.
  double dialling = Scaled(1.0 + 0.1 * static_cast<double>(r.Dialled.size()));
  auto when = [&](double usual) { return after >= 0 ? after : Scaled(usual); };
  Log("  dialled " + (r.Dialled.empty() ? std::string("no number") : r.Dialled) +
      (voice ? " (voice call)" : set_.Fclass == 0 ? " (data call)" : " (fax call)") + ": " +
      (d ? "'" + d->Script.Text + "'" : std::string("no dial line for it")));
  dial_ = Outgoing{};
  dial_.Number = r.Dialled;
  if (outcome == DialOutcome::NoDialtone) {
    StartWait(Scaled(set_.S[6]), "NO DIALTONE", "no dial tone on the line", AfterWait::Command);
    return;
  }
  if (!voice && r.StayInCommand) {
    // ATD...; in the data class: the number is dialled and the modem is
    // back in command state with OK, holding the line (a voice call on the
    // telephone beside it).
    StartWait(dialling, "OK", "dialled; command state (';')", AfterWait::HeldCall);
    return;
  }
  if (voice) {
    dial_.Outcome = outcome;
    dial_.BusyAt = now_ + dialling + when(3);
    dial_.AnswerAt = now_ + dialling + when(8);
    StartWait(dialling, "OK", "dialled; voice command state while it rings", AfterWait::VoiceCall);
    return;
  }
  switch (outcome) {
    case DialOutcome::Busy:
      StartWait(dialling + when(3), "BUSY", "the line is busy", AfterWait::Command);
      return;
    case DialOutcome::NoAnswer:
      StartWait(dialling + when(s7), "NO ANSWER", "nobody answered", AfterWait::Command);
      return;
    case DialOutcome::Answer:
      if (set_.Fclass == 0 && (after < 0 ? 5 : after) < s7) {
        StartWait(dialling + when(5), "CONNECT", "the far modem answered: a data connection", AfterWait::Online);
        return;
      }
      StartWait(dialling + Scaled(s7), "NO CARRIER",
                set_.Fclass == 0 ? "no carrier within S7" : "answered, but no fax peer is simulated", AfterWait::Command);
      return;
    default:
      StartWait(dialling + (after >= 0 ? after : Scaled(s7)), "NO CARRIER", "no carrier within S7", AfterWait::Command);
      return;
  }
}

void Modem::StartWait(double seconds, const std::string& result, const std::string& note, AfterWait then) {
  mode_ = Mode::Wait;
  waitUntil_ = now_ + seconds;
  waitResult_ = result;
  waitNote_ = note;
  waitThen_ = then;
  waitEndsCall_ = false;
  waitOffHook_ = true;  // dialling, or waiting for a carrier after ATA
  Log(Fmt("  waiting %.2f s for the line", seconds));
}

void Modem::FinishWait() {
  mode_ = Mode::Command;
  SendResult(waitResult_, waitNote_);
  if (waitEndsCall_) call_.Finish();
  if (waitThen_ == AfterWait::Online) {
    mode_ = Mode::Online;
    onlineHeld_ = true;
    dial_.Connected = true;  // the called party's script runs from here
    dial_.ConnectedAt = now_;
    onlineBytes_ = 0;
    lastData_ = now_;
    plus_ = 0;
  } else if (waitThen_ == AfterWait::HeldCall) {
    dial_.Held = true;
  } else if (waitThen_ == AfterWait::VoiceCall) {
    dial_.Active = true;
    dial_.NextRingback = now_;
  }
}

// V.250: any character from the program while the modem dials or waits for
// a carrier aborts the attempt; the rest of that line is not a command.
void Modem::AbortWait(uint8_t b) {
  if (b == kXon || b == kXoff) return;
  if (now_ - lastCr_ < kCommandSettle) {
    // V.250: what comes in the first 125 ms after the CR (the LF of a CR LF)
    // is ignored, so that a program's own line end does not abort its dial.
    if (opt_.Verbose)
      Log("  " + Transcript::Printable(std::string(1, static_cast<char>(b))) + " within 125 ms of the CR, ignored");
    return;
  }
  Log("> " + Transcript::Printable(std::string(1, static_cast<char>(b))) + ": the program aborts the wait (" + waitNote_ +
      ")");
  mode_ = Mode::Command;
  swallowLine_ = b != kCr;
  if (waitEndsCall_) call_.Finish();
  dial_ = Outgoing{};
  SendResult("NO CARRIER", "aborted");
}

// A voice call the program made, in voice command state: ringback (DLE r)
// until the called party answers (it stops) or the line is busy (DLE b).
void Modem::OutgoingCall() {
  if (dial_.Connected || dial_.BusySent) return;
  if (dial_.Outcome == DialOutcome::Busy && now_ >= dial_.BusyAt) {
    dial_.BusySent = true;
    out_ += "\x10" "b";
    Log("* the line of " + dial_.Number + " is busy (DLE 'b')");
    return;
  }
  if (dial_.Outcome == DialOutcome::Answer && now_ >= dial_.AnswerAt) {
    dial_.Connected = true;
    dial_.ConnectedAt = now_;
    Log("* " + dial_.Number + " answers: the ringback stops");
    return;
  }
  constexpr int kMaxRingbacks = 100;
  if (dial_.Outcome != DialOutcome::Busy && now_ >= dial_.NextRingback && dial_.Ringbacks < kMaxRingbacks) {
    out_ += "\x10" "r";
    ++dial_.Ringbacks;
    dial_.NextRingback = now_ + Scaled(6.0);
    if (dial_.Ringbacks == 1 || opt_.Verbose) Log("* ringback " + std::to_string(dial_.Ringbacks) + " (DLE 'r')");
  }
}

// Data after CONNECT goes nowhere (the far modem is not simulated); +++
// after a guard time (S12, in 50ths of a second) with another guard time
// after it returns to command state.
void Modem::OnlineByte(uint8_t b) {
  double guard = set_.S[12] / 50.0;
  if (b == set_.S[2] && (plus_ > 0 ? plus_ < 3 && now_ - plusAt_ < guard : now_ - lastData_ >= guard)) {
    ++plus_;
    plusAt_ = now_;
  } else {
    plus_ = 0;
  }
  lastData_ = now_;
  ++onlineBytes_;
}

// ---------------------------------------------------------- voice transmit

void Modem::StartTx() {
  ++txCount_;
  mode_ = Mode::Tx;
  const VsmMode& m = ActiveVsm(profile_, set_);
  int rate = ActiveRate(profile_, set_);
  double bytesPerSecond = ByteRate(m.Codec, rate);
  txStart_ = txLastRx_ = now_;
  txStallChecked_ = txWarned_ = false;
  recPath_.clear();
  Recording* sink = nullptr;
  if (!opt_.OutDir.empty()) {
    if (fileNo_ >= kMaxFileNo) {
      Log("  cannot number transmission " + std::to_string(txCount_) + ": tx" + std::to_string(kMaxFileNo) +
          " is taken; it is not saved");
      ++totals_.SaveFailures;
    } else {
      char name[32];
      std::snprintf(name, sizeof name, "tx%03ld.%s", ++fileNo_, IsAdpcm(m.Codec) ? "dat" : "wav");
      recPath_ = opt_.OutDir + "/" + name;
      if (rec_.Open(recPath_, m.Codec, rate)) {
        sink = &rec_;
      } else {
        Log("  could not save " + recPath_ + ": " + std::strerror(errno) + "; the transmission is lost");
        rec_.Close();
        ++totals_.SaveFailures;
        recPath_.clear();
      }
    }
  }
  bool xoff = profile_.XoffAlways || set_.FlowControl == Flow::XonXoff;
  tx_.Start(now_, bytesPerSecond, !opt_.Fast, xoff, sink, profile_.TripledEnd);
  SendResult("CONNECT", "transmission " + std::to_string(txCount_) + ": " + CodecName(m.Codec) + ", " +
                            (opt_.Fast ? "taken as fast as they come" : Fmt("played at %.0f bytes/s", bytesPerSecond)));
}

void Modem::TxByte(uint8_t b) {
  txLastRx_ = now_;
  txStallChecked_ = false;
  int xoffs = tx_.Xoffs();
  switch (tx_.Byte(b, out_)) {
    case TxStream::Event::End:
      EndTx(true);
      return;
    case TxStream::Event::Cancel:
      EndTx(true, true);
      return;
    case TxStream::Event::SingleEnd:
      Log("> DLE ETX: ignored, this modem ends a transmission only on DLE DLE DLE ETX (still in +VTX, off hook)");
      return;
    case TxStream::Event::Stray:
      if (opt_.Verbose) Log("  DLE " + Transcript::Printable(std::string(1, static_cast<char>(b))) + " in the voice data, ignored");
      return;
    case TxStream::Event::None:
      break;
  }
  if (opt_.Verbose && tx_.Xoffs() != xoffs) Log("  XOFF: " + std::to_string(tx_.Level()) + " bytes wait to be played");
  if (!txWarned_ && tx_.Warned()) {
    txWarned_ = true;
    Log("  the program goes on sending after XOFF: " + std::to_string(tx_.Level()) + " bytes wait to be played");
  }
  CallerEvents(Phase::Tx, txCount_, now_ - txStart_, tx_.Bytes());
}

// A program that sends its next command without ending the transmission
// first (no DLE ETX) waits for an echo forever while a real modem plays the
// command as sound. When the data stops with the last bytes looking like the
// start of an AT command, the transcript says so; with --lenient the
// transmission ends there and those bytes are taken as typed.
void Modem::CheckStall() {
  const std::string& data = tx_.Tail();
  if (txStallChecked_ || tx_.InDle() || tx_.Level() > 0 || data.empty() || now_ - txLastRx_ < kStallSeconds) return;
  txStallChecked_ = true;
  size_t n = data.size();
  for (size_t k = n; k-- > 0 && n - k <= kMaxLine;) {
    uint8_t c = static_cast<uint8_t>(data[k]);
    bool printable = c >= 0x20 && c < 0x7F;
    if (!printable && !(c == kCr && k == n - 1)) return;
    if ((c == 'A' || c == 'a') && (k + 1 == n || data[k + 1] == 'T' || data[k + 1] == 't')) {
      std::string command = data.substr(k);
      if (!opt_.Lenient) {
        Log("no DLE ETX: the program sent \"" + Transcript::Printable(command) +
            "\" inside the voice data of transmission " + std::to_string(txCount_) +
            "; a modem plays it as sound and the program waits for an echo that never comes"
            " (--lenient ends the transmission here)");
        return;
      }
      tx_.DropTail(k);
      Log("no DLE ETX: the program sent \"" + Transcript::Printable(command) + "\" inside the voice data; transmission " +
          std::to_string(txCount_) + " ends before it");
      EndTx(false);
      for (char b : command) CommandByte(static_cast<uint8_t>(b));
      return;
    }
  }
}

void Modem::EndTx(bool byDleEtx, bool cancelled) {
  ++totals_.Transmissions;
  totals_.TxBytes += tx_.Bytes();
  std::string what = cancelled ? "> DLE CAN: transmission " : byDleEtx ? "> DLE ETX: transmission " : "  transmission ";
  Log(what + std::to_string(txCount_) + " ended: " + std::to_string(tx_.Bytes()) + " data bytes (" +
      Fmt("%.2f", tx_.Bytes() / tx_.Rate()) + " s of voice" +
      (tx_.Xoffs() ? ", held with XOFF " + std::to_string(tx_.Xoffs()) + " times" : "") +
      (tx_.StrayDle() ? ", " + std::to_string(tx_.StrayDle()) + " unknown DLE pairs dropped" : "") +
      (cancelled && tx_.Level() ? ", " + std::to_string(tx_.Level()) + " bytes not played" : "") + ")");
  if (!recPath_.empty()) {
    if (tx_.Finish()) {
      Log("  saved " + recPath_);
    } else {
      Log("  could not save " + recPath_ + ": the transmission is lost");
      ++totals_.SaveFailures;
    }
  } else {
    tx_.Finish();
  }
  tx_.Release(out_);  // never leave the program stopped
  mode_ = Mode::Command;
  if (!byDleEtx) {
    ReportUnfired(Phase::Tx, txCount_);
    return;
  }
  if (cancelled) tx_.Discard();
  if (!opt_.Fast && tx_.Level() > 0) {
    // The buffered voice plays out before OK; the caller's events of this
    // transmission still come meanwhile.
    mode_ = Mode::Busy;
    busyAfterTx_ = true;
    busyUntil_ = now_ + tx_.Level() / tx_.Rate();
    busyNote_ = "after playing the last " + std::to_string(tx_.Level()) + " bytes";
    tx_.Discard();
  } else {
    ReportUnfired(Phase::Tx, txCount_);
    SendResult("OK");
  }
}

// ----------------------------------------------------------- voice receive

void Modem::StartRx() {
  ++rxCount_;
  mode_ = Mode::Rx;
  rxDles_ = 0;
  rxIgnored_ = 0;
  rxFlow_ = 0;
  rxQuiet_.clear();
  rxQuietSent_ = 0;
  rxStart_ = now_;
  const VsmMode& m = ActiveVsm(profile_, set_);
  int rate = ActiveRate(profile_, set_);
  double bytesPerSecond = ByteRate(m.Codec, rate);
  double silence = set_.VsdTime / 10.0;
  std::vector<uint8_t> data;
  std::vector<bool> heard;
  std::string says;
  if (caller_.HungUp) {
    says = "nobody on the line";
  } else if (const Speech* speech = caller_.Speaks(rxCount_)) {
    // Converting a long message takes a while: once per codec and rate.
    auto key = std::make_tuple(speech, static_cast<int>(m.Codec), rate);
    auto it = encoded_.find(key);
    if (it == encoded_.end()) it = encoded_.emplace(key, Encode(*speech, m.Codec, rate)).first;
    data = it->second;
    heard = Activity(*speech);
    says = "the caller says " + speech->Path;
  } else {
    data = Quiet(m.Codec, kQuietSeconds, rate);
    says = "the caller keeps quiet";
  }
  if (silence > 0 && !caller_.HungUp) {
    // With silence detection the line stays open after the message until
    // the detector has heard the quiet long enough.
    std::vector<uint8_t> more = Quiet(m.Codec, silence + 0.2, rate);
    data.insert(data.end(), more.begin(), more.end());
  }
  size_t n = data.size();
  rx_.Start(now_, std::move(data), std::move(heard), bytesPerSecond, !opt_.Fast, silence);
  SendResult("CONNECT", "reception " + std::to_string(rxCount_) + ": " + says + ", " + std::to_string(n) + " bytes (" +
                            Fmt("%.1f", n / bytesPerSecond) + " s) of " + CodecName(m.Codec) + ", " +
                            (opt_.Fast ? "as fast as the line takes" : Fmt("%.0f bytes/s", bytesPerSecond)));
  if (caller_.HungUp) StopSpeaking(HangupInRx(), "the caller has hung up");
}

void Modem::Speak() {
  CallerEvents(Phase::Rx, rxCount_, now_ - rxStart_, static_cast<long>(rx_.Sent()));
  size_t due = rx_.Due(now_);
  while (mode_ == Mode::Rx && rx_.Sent() < due && out_.size() < kOutQueue) {
    rx_.Next(out_);
    CallerEvents(Phase::Rx, rxCount_, now_ - rxStart_, static_cast<long>(rx_.Sent()));
    if (char event = rx_.Detect(); event && mode_ == Mode::Rx)
      StopSpeaking(event, event == 's' ? "nobody has spoken" : "the caller has stopped speaking");
  }
  if (mode_ == Mode::Rx && rx_.Done()) {
    // A modem that ignores +VSD reports no silence: the line just goes quiet.
    char stop = caller_.Stop(rxCount_);
    if (profile_.VsdIgnored && (stop == 'q' || stop == 's')) stop = 0;
    StopSpeaking(stop, "the caller has finished speaking");
  }
}

void Modem::StopSpeaking(char event, const std::string& why) {
  if (event != 0) {
    out_ += static_cast<char>(kDle);
    out_ += event;
  }
  mode_ = Mode::RxStopped;
  Log("  " + why + ": " + (event != 0 ? EventName(event) : std::string("no event, only quiet")) + " after " +
      std::to_string(rx_.Sent()) + " data bytes; quiet follows until the program ends the reception");
  const VsmMode& m = ActiveVsm(profile_, set_);
  rxQuiet_ = Quiet(m.Codec, 1.0, ActiveRate(profile_, set_));
  rxQuietStart_ = now_;
  rxQuietSent_ = 0;
}

// Paced at the codec's rate even with --fast: a quiet line is not to flood
// a program that takes its time to end the reception.
void Modem::SpeakQuiet() {
  if (rxQuiet_.empty()) return;
  long due = static_cast<long>((now_ - rxQuietStart_) * rx_.Rate());
  while (rxQuietSent_ < due && out_.size() < kOutQueue) {
    uint8_t b = rxQuiet_[static_cast<size_t>(rxQuietSent_++) % rxQuiet_.size()];
    out_ += static_cast<char>(b);
    if (b == kDle) out_ += static_cast<char>(kDle);
  }
}

void Modem::RxByte(uint8_t b) {
  if (b == kXoff || b == kXon) {
    xoffIn_ = b == kXoff;
    ++rxFlow_;
    if (opt_.Verbose) Log(b == kXoff ? "  XOFF from the program" : "  XON from the program");
    return;
  }
  if (profile_.AnyByteEndsRx) {
    // Whatever the program sends ends the reception; the rest of an "AT" CR
    // that began with it is not a command.
    swallow_ = (b == 'A' || b == 'a') ? "T\r" : "";
    swallowPair_ = b == kDle;  // the rest of a DLE pair (DLE ! or DLE ETX) neither
    EndRx(Transcript::Printable(std::string(1, static_cast<char>(b))) + (swallow_.empty() ? "" : "T<CR>"));
    return;
  }
  if (b == kDle) {
    ++rxDles_;
    return;
  }
  if (rxDles_ > 0) {
    const int dles = rxDles_;
    rxDles_ = 0;
    if (std::strchr(profile_.RxEndDle, b)) {
      if (!profile_.TripledEnd || dles >= 3) {
        EndRx(std::string(profile_.TripledEnd ? "DLE DLE DLE " : "DLE ") + static_cast<char>(b));
        return;
      }
      Log("> DLE " + std::string(1, static_cast<char>(b)) + ": ignored, this modem stops a reception only on DLE DLE DLE " +
          static_cast<char>(b) + " (still in +VRX, off hook)");
    } else if (opt_.Verbose) {
      Log("  > DLE " + Transcript::Printable(std::string(1, static_cast<char>(b))) + " during reception " +
          std::to_string(rxCount_) + ": not this modem's end, ignored");
    }
  } else if (opt_.Verbose) {
    Log("  > " + Transcript::Printable(std::string(1, static_cast<char>(b))) + " during reception " +
        std::to_string(rxCount_) + ": ignored (this modem ends a reception with DLE " + profile_.RxEndDle[0] + ")");
  }
  ++rxIgnored_;
}

void Modem::EndRx(const std::string& how) {
  ++totals_.Receptions;
  totals_.RxBytes += static_cast<long>(rx_.Sent()) + rxQuietSent_;
  Log("> " + how + ": end of reception " + std::to_string(rxCount_) + " after " + std::to_string(rx_.Sent()) +
      " data bytes (" + Fmt("%.2f", rx_.Sent() / rx_.Rate()) + " s)" +
      (rxQuietSent_ ? " and " + std::to_string(rxQuietSent_) + " bytes of quiet" : "") +
      (rxFlow_ ? ", " + std::to_string(rxFlow_) + " XOFF/XON from the program" : "") +
      (rxIgnored_ ? ", " + std::to_string(rxIgnored_) + " other bytes ignored" : ""));
  if (mode_ == Mode::Rx) Log("  the caller's message was cut short");
  ReportUnfired(Phase::Rx, rxCount_);
  out_ += static_cast<char>(kDle);
  out_ += static_cast<char>(kEtx);
  // The confirmation goes out in verbose form whatever V and Q say: it ends
  // the data stream rather than answering a command.
  out_ += std::string("\r\n") + profile_.RxEndResult + "\r\n";
  Log(std::string("< DLE ETX, ") + profile_.RxEndResult);
  mode_ = Mode::Command;
}

// ---------------------------------------------------------------- caller

void Modem::CallerHangsUp(Phase phase) {
  caller_.HungUp = true;
  if (onlineHeld_) {
    // The far modem drops its carrier.
    onlineHeld_ = false;
    dial_ = Outgoing{};
    if (mode_ == Mode::Online) mode_ = Mode::Command;
    out_ += "\r\nNO CARRIER\r\n";
    return;
  }
  bool commandState = mode_ == Mode::Command || mode_ == Mode::Busy;
  bool voice = set_.Fclass == 8;
  if (phase == Phase::Call && commandState) {
    // In voice command state the modem hears the busy tone, then the dial
    // tone; in the data class it just loses the line.
    out_ += voice ? std::string("\x10" "b\x10" "d") : std::string("\r\nNO CARRIER\r\n");
  }
  // After a call that rang, or a hang-up timed from the answer, the line is
  // dead and the next command says so. The hang-ups of transmissions and
  // receptions in a call without rings leave the line as it was.
  if (!call_.Rings() && phase != Phase::Call) return;
  call_.CallerHangup();
  noCarrier_ = !(phase == Phase::Call && commandState && !voice);
  // In the data class the modem is back on hook after its NO CARRIER.
  if (phase == Phase::Call && commandState && !voice && call_.Rings()) {
    call_.Finish();
    hookHeld_ = false;
  }
}

void Modem::CallerEvents(Phase phase, int number, double since, long bytes) {
  for (CallerEvent& ev : caller_.Events) {
    if (ev.Fired || caller_.HungUp || ev.During != phase || (phase != Phase::Call && ev.Number != number)) continue;
    if (ev.ByBytes ? bytes < ev.Bytes : since < ev.Seconds) continue;
    ev.Fired = true;
    if (ev.BeforeRx > 0 && rxCount_ >= ev.BeforeRx) {
      Log("  caller script '" + ev.Text + "' not acted on: reception " + std::to_string(ev.BeforeRx) + " has begun");
      continue;
    }
    ++totals_.CallerEvents;
    Mode where = mode_ == Mode::Busy ? Mode::Command : mode_;
    std::string at = phase == Phase::Call ? Fmt("%.3f s after the answer", since)
                                          : Fmt("%.3f s", since) + ", " + std::to_string(bytes) + " bytes into " +
                                                (phase == Phase::Tx ? "transmission " : "reception ") +
                                                std::to_string(number);
    if (ev.Hangup) {
      Log("* caller hangs up: " + EventName('b') + ", " + at);
      CallerHangsUp(phase);
    } else {
      Log("* caller " + std::string(IsKey(ev.Key) ? "presses " : "line: ") + EventName(ev.Key) + ", " + at);
    }
    if (where == Mode::Rx && (ev.Hangup || std::strchr("bcqs", ev.Key))) {
      StopSpeaking(ev.Hangup ? HangupInRx() : ev.Key, ev.Hangup ? "the caller hangs up" : "the caller's message ends");
      return;
    }
    if (ev.Hangup && phase == Phase::Call && (where == Mode::Command || where == Mode::Online)) continue;  // reported above
    if (where == Mode::RxStopped) continue;  // the stream has ended; nothing more goes into it
    out_ += KeyBytes(ev.Hangup ? 'b' : ev.Key, ev.Held);
    // A sender held by XOFF looks for events only between the bytes it
    // sends, and its answer (DLE ETX) would wait behind the XOFF too: let it
    // go on for a while, so that it sees the event now rather than after the
    // buffer has played out.
    if (where == Mode::Tx) tx_.Release(out_);
  }
}

void Modem::ReportUnfired(Phase phase, int number) {
  for (CallerEvent& ev : caller_.Events) {
    if (ev.Fired || caller_.HungUp || ev.During != phase || ev.Number != number) continue;
    ev.Fired = true;  // reported once; it will not come due any more
    Log("  caller script '" + ev.Text + "' did not come due: " +
        (phase == Phase::Tx ? "the transmission" : "the reception") + " ended first");
  }
}

}  // namespace modemsim
