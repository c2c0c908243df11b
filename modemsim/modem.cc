#include "modemsim/modem.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace modemsim {
namespace {

constexpr uint8_t kDle = 0x10, kEtx = 0x03, kXon = 0x11, kXoff = 0x13;
constexpr uint8_t kCr = 0x0D, kLf = 0x0A, kBs = 0x08, kDel = 0x7F;
constexpr size_t kMaxLine = 255;
constexpr size_t kOutQueue = 1024;  // voice bytes queued ahead of the line
constexpr double kQuietSeconds = 2.0;

const char* ResultText(int code) {
  switch (code) {
    case 0: return "OK";
    case 1: return "CONNECT";
    default: return "ERROR";
  }
}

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

std::string EventName(char key) {
  switch (key) {
    case 'b': return "busy tone (DLE 'b')";
    case 'c': return "fax calling tone (DLE 'c')";
    case 'q': return "quiet (DLE 'q')";
    case 's': return "silence (DLE 's')";
    default: return std::string("key ") + key + " (DLE '" + key + "')";
  }
}

// The caller's default message: alternating signs at magnitude 0, which
// decodes to a line at rest. 3-bit codes 0,4,0,4,... are the bytes 10 41 04
// repeated (0x10 on purpose: it has to be shielded); 2-bit codes 0,2,... 0x22.
std::vector<uint8_t> QuietSpeech(int vsm, double rate) {
  size_t n = static_cast<size_t>(kQuietSeconds * rate);
  std::vector<uint8_t> v(n);
  static const uint8_t k3[] = {0x10, 0x41, 0x04};
  for (size_t i = 0; i < n; ++i) v[i] = vsm == 1 ? 0x22 : k3[i % 3];
  return v;
}

bool ReadNumber(const std::string& s, size_t& pos, long& value) {
  size_t start = pos;
  value = 0;
  while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos])) && pos - start < 6)
    value = value * 10 + (s[pos++] - '0');
  return pos > start;
}

bool IsDtmf(char c) { return std::isdigit(static_cast<unsigned char>(c)) || c == '*' || c == '#' || (c >= 'A' && c <= 'D'); }

}  // namespace

Modem::Modem(const Options& options, Caller& caller, const Transcript& log)
    : opt_(options), caller_(caller), log_(log) {
  // Go on numbering after the transmissions already saved in the folder, so
  // that a second run never overwrites the first one's files.
  if (!opt_.OutDir.empty()) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(opt_.OutDir, ec)) {
      std::string name = entry.path().filename().string();
      int n = 0;
      char tail = 0;
      if (std::sscanf(name.c_str(), "tx%d.da%c", &n, &tail) == 2 && tail == 't') fileNo_ = std::max(fileNo_, n);
    }
  }
}

void Modem::Factory() {
  echo_ = true;
  quiet_ = false;
  verbose_ = true;
  fclass_ = 0;
  vsm_ = 2;
  vls_ = 0;
  flow_ = 3;
}

void Modem::StartSession(int number) {
  now_ = log_.Now();
  session_ = number;
  sessionStart_ = now_;
  ++totals_.Sessions;
  Factory();
  mode_ = Mode::Command;
  xoffIn_ = false;
  line_.clear();
  overflow_ = dlePending_ = false;
  pendingIn_.clear();
  out_.clear();
  txCount_ = rxCount_ = 0;
  caller_.NewCall();
  Log("session " + std::to_string(number) + ": the line was opened (call starts)");
}

void Modem::EndSession() {
  now_ = log_.Now();
  if (mode_ == Mode::Tx) {
    Log("the line was closed during transmission " + std::to_string(txCount_));
    EndTx(false);
  } else if (mode_ == Mode::Rx || mode_ == Mode::RxStopped) {
    Log("the line was closed during reception " + std::to_string(rxCount_) + " after " +
        std::to_string(rxPos_) + " data bytes");
  }
  for (const CallerEvent& ev : caller_.Events)
    if (!ev.Fired && !caller_.HungUp)
      Log("caller script '" + ev.Text + "' never came due in this call (" + std::to_string(txCount_) +
          " transmissions, " + std::to_string(rxCount_) + " receptions)");
  if (!line_.empty()) Log("unfinished command line dropped: " + Transcript::Printable(line_));
  Log("session " + std::to_string(session_) + ": the line was closed after " +
      Fmt("%.1f", now_ - sessionStart_) + " s");
  mode_ = Mode::Command;
  out_.clear();
}

void Modem::SendResult(int code, const std::string& note) {
  std::string text = ResultText(code);
  if (code == kError) ++totals_.Errors;
  std::string tail = note.empty() ? "" : "   (" + note + ")";
  if (quiet_) {
    Log("  no result sent (Q1): " + text + tail);
    return;
  }
  if (verbose_) {
    out_ += "\r\n" + text + "\r\n";
    Log("< " + text + tail);
  } else {
    // Numeric form, framed like a verbose line: CR LF, the number, CR LF. A
    // reader that skips everything up to the first LF then finds the digits.
    out_ += "\r\n" + std::to_string(code) + "\r\n";
    Log("< " + std::to_string(code) + " (" + text + ")" + tail);
  }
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
    }
  }
}

void Modem::Tick() {
  now_ = log_.Now();
  switch (mode_) {
    case Mode::Busy:
      if (now_ >= busyUntil_) {
        mode_ = Mode::Command;
        SendResult(kOk, busyNote_);
        std::string pending;
        pending.swap(pendingIn_);
        Receive(reinterpret_cast<const uint8_t*>(pending.data()), pending.size());
      }
      break;
    case Mode::Tx:
      PlayOut();
      CallerEvents(Phase::Tx, txCount_, now_ - txStart_, static_cast<long>(txData_.size()));
      CheckStall();
      break;
    case Mode::Rx:
      Speak();
      break;
    default:
      break;
  }
}

// ---------------------------------------------------------------- commands

void Modem::CommandByte(uint8_t b) {
  if (flow_ == 4 && (b == kXon || b == kXoff)) {
    xoffIn_ = b == kXoff;
    if (opt_.Verbose) Log(b == kXoff ? "  XOFF from the program" : "  XON from the program");
    return;
  }
  if (dlePending_) {
    dlePending_ = false;
    if (b == kEtx) {
      Log("> DLE ETX, but no transmission is running");
      SendResult(kError, "nothing to end");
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
  if (echo_) out_ += static_cast<char>(b);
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
  if (line.empty() && !overflow) return;  // a bare CR is no command
  ++totals_.Commands;
  if (overflow) {
    Log("> " + Transcript::Printable(line.substr(0, 40)) + "... (over 255 characters)");
    SendResult(kError, "line over 255 characters");
    return;
  }
  Log("> " + Transcript::Printable(line));
  std::string why;
  std::vector<std::string> notes;
  double tone = 0;
  int action = 0;
  if (!RunCommands(line, why, notes, tone, action)) {
    SendResult(kError, why);
    return;
  }
  if (action == 1) {
    StartTx();
  } else if (action == 2) {
    StartRx();
  } else if (tone > 0 && !opt_.Fast) {
    mode_ = Mode::Busy;
    busyUntil_ = now_ + tone;
    busyNote_ = Join(notes);
  } else {
    SendResult(kOk, Join(notes));
  }
}

bool Modem::RunCommands(const std::string& text, std::string& why, std::vector<std::string>& notes,
                        double& tone, int& action) {
  std::string s = text;
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (s.size() < 2 || s[0] != 'A' || s[1] != 'T') {
    why = "not an AT command";
    return false;
  }
  size_t pos = 2;
  auto fail = [&](const std::string& reason) {
    why = reason;
    return false;
  };
  while (pos < s.size()) {
    char c = s[pos++];
    if (c == ' ' || c == ';') continue;
    if (action != 0) return fail("+VTX and +VRX must end the line");
    long v = 0;
    switch (c) {
      case 'E':
      case 'Q':
      case 'V':
        ReadNumber(s, pos, v);
        if (v > 1) return fail(std::string(1, c) + std::to_string(v) + " is not 0 or 1");
        if (c == 'E') echo_ = v == 1;
        if (c == 'Q') quiet_ = v == 1;
        if (c == 'V') verbose_ = v == 1;
        break;
      case 'B':  // call standard, speaker loudness and mode, hook: nothing to do on a pty
      case 'L':
      case 'M':
      case 'H':
        ReadNumber(s, pos, v);
        break;
      case 'Z':
        ReadNumber(s, pos, v);
        Factory();
        notes.push_back("reset");
        pos = s.size();  // the rest of a line after Z is not looked at
        break;
      case '&': {
        if (pos >= s.size()) return fail("'&' without a command");
        char d = s[pos++];
        ReadNumber(s, pos, v);
        if (d == 'F' && v == 0) {
          Factory();
          notes.push_back("factory settings");
        } else if (d == 'H' && (v == 0 || v == 3 || v == 4)) {
          flow_ = static_cast<int>(v);
          notes.push_back(v == 0 ? "no flow control" : v == 3 ? "flow control CTS/RTS" : "flow control XON/XOFF");
        } else {
          return fail("unknown command &" + std::string(1, d) + std::to_string(v));
        }
        break;
      }
      case '+': {
        size_t start = pos;
        while (pos < s.size() && std::isalpha(static_cast<unsigned char>(s[pos]))) ++pos;
        std::string name = s.substr(start, pos - start);
        bool voice = name == "VSM" || name == "VLS" || name == "VTS" || name == "VBT" || name == "VTX" || name == "VRX";
        if (name != "FCLASS" && !voice) return fail("unknown command +" + name);
        if (voice && fclass_ != 8) return fail("+" + name + " needs the voice class (+FCLASS=8)");
        if (name == "VTX" || name == "VRX") {
          action = name == "VTX" ? 1 : 2;
          break;
        }
        if (pos >= s.size() || s[pos++] != '=') return fail("+" + name + " needs '='");
        if (name == "FCLASS") {
          if (!ReadNumber(s, pos, v) || (v != 0 && v != 8)) return fail("+FCLASS takes 0 or 8");
          fclass_ = static_cast<int>(v);
          if (v == 0) vls_ = 0;
          notes.push_back(v == 8 ? "voice class" : "data class");
        } else if (name == "VSM") {
          if (!ReadNumber(s, pos, v) || v < 1 || v > 3) return fail("+VSM takes 1, 2 or 3");
          vsm_ = static_cast<int>(v);
          while (pos < s.size() && (s[pos] == ',' || std::isdigit(static_cast<unsigned char>(s[pos])))) ++pos;
          notes.push_back(CodeName() + ", " + Fmt("%.0f", Rate()) + " bytes/s");
        } else if (name == "VLS") {
          if (!ReadNumber(s, pos, v) || (v != 0 && v != 2 && v != 8 && v != 16))
            return fail("+VLS takes 0, 2, 8 or 16");
          vls_ = static_cast<int>(v);
          notes.push_back(v == 0 ? "line released" : v == 2 ? "telephone line" : v == 8 ? "line to record" : "line to play");
        } else if (name == "VBT") {
          if (!ReadNumber(s, pos, v)) return fail("+VBT needs a number");
          if (pos < s.size() && s[pos] == ',') {
            ++pos;
            long v2 = 0;
            if (!ReadNumber(s, pos, v2)) return fail("+VBT needs a number after ','");
          }
          notes.push_back("beep tone timer " + std::to_string(v));
        } else {  // VTS: a list of DTMF keys and [f1,f2,d] tones
          while (true) {
            if (pos < s.size() && s[pos] == '[') {
              ++pos;
              long f[3] = {0, 0, 10};
              int k = 0;
              while (k < 3) {
                ReadNumber(s, pos, f[k++]);
                if (pos < s.size() && s[pos] == ',') ++pos;
                else break;
              }
              if (pos >= s.size() || s[pos++] != ']') return fail("+VTS: bad tone, say [f1,f2,d]");
              if (f[0] > 4000 || f[1] > 4000 || f[2] > 1000) return fail("+VTS: tone out of range");
              tone += f[2] / 100.0;
              notes.push_back("tone " + std::to_string(f[0]) + (f[1] ? "+" + std::to_string(f[1]) : "") + " Hz " +
                              std::to_string(f[2] * 10) + " ms");
            } else if (pos < s.size() && IsDtmf(s[pos])) {
              tone += 0.1;
              notes.push_back(std::string("DTMF ") + s[pos++]);
            } else {
              return fail("+VTS: expected a key 0-9 * # A-D or [f1,f2,d]");
            }
            if (pos < s.size() && s[pos] == ',') ++pos;
            else break;
          }
        }
        break;
      }
      default:
        return fail("unknown command '" + Transcript::Printable(std::string(1, c)) + "'");
    }
  }
  return true;
}

// ---------------------------------------------------------- voice transmit

void Modem::StartTx() {
  ++txCount_;
  mode_ = Mode::Tx;
  txData_.clear();
  txLevel_ = 0;
  txCredit_ = 0;
  txLastPlay_ = txStart_ = txLastRx_ = now_;
  txDle_ = txXoff_ = txStallChecked_ = txWarned_ = false;
  txXoffCount_ = 0;
  txStrayDle_ = 0;
  txNoXoffUntil_ = 0;
  SendResult(kConnect, "transmission " + std::to_string(txCount_) + ": " + CodeName() + ", " +
                           (opt_.Fast ? "taken as fast as they come" : Fmt("played at %.0f bytes/s", Rate())));
}

void Modem::TxByte(uint8_t b) {
  txLastRx_ = now_;
  txStallChecked_ = false;
  if (txDle_) {
    txDle_ = false;
    if (b == kDle) {
      TxData(kDle);
    } else if (b == kEtx) {
      EndTx(true);
    } else {
      ++txStrayDle_;
      if (opt_.Verbose) Log("  DLE " + Transcript::Printable(std::string(1, static_cast<char>(b))) + " in the voice data, ignored");
    }
    return;
  }
  if (b == kDle) {
    txDle_ = true;
    return;
  }
  TxData(b);
}

void Modem::TxData(uint8_t b) {
  txData_.push_back(b);
  if (!opt_.Fast) {
    ++txLevel_;
    if (!txXoff_ && txLevel_ >= kHighWater && txData_.size() >= txNoXoffUntil_) {
      out_ += static_cast<char>(kXoff);
      txXoff_ = true;
      ++txXoffCount_;
      if (opt_.Verbose) Log("  XOFF: " + std::to_string(txLevel_) + " bytes wait to be played");
    }
    if (!txWarned_ && txLevel_ > 16 * kHighWater) {
      txWarned_ = true;
      Log("  the program goes on sending after XOFF: " + std::to_string(txLevel_) + " bytes wait to be played");
    }
  }
  CallerEvents(Phase::Tx, txCount_, now_ - txStart_, static_cast<long>(txData_.size()));
}

void Modem::PlayOut() {
  if (opt_.Fast) return;
  txCredit_ += (now_ - txLastPlay_) * Rate();
  txLastPlay_ = now_;
  long take = std::min(txLevel_, static_cast<long>(txCredit_));
  txLevel_ -= take;
  txCredit_ -= static_cast<double>(take);
  if (txLevel_ == 0) txCredit_ = 0;  // the line was idle: no catching up later
  if (txXoff_ && txLevel_ <= kLowWater) {
    out_ += static_cast<char>(kXon);
    txXoff_ = false;
    if (opt_.Verbose) Log("  XON: " + std::to_string(txLevel_) + " bytes wait to be played");
  }
}

// A program that sends its next command without ending the transmission
// first (no DLE ETX) waits for an echo forever while a real modem plays the
// command as sound. When the data stops with the last bytes looking like the
// start of an AT command, the transcript says so; with --lenient the
// transmission ends there and those bytes are taken as typed.
void Modem::CheckStall() {
  if (txStallChecked_ || txDle_ || txLevel_ > 0 || txData_.empty() || now_ - txLastRx_ < kStallSeconds) return;
  txStallChecked_ = true;
  size_t n = txData_.size();
  for (size_t k = n; k-- > 0 && n - k <= kMaxLine;) {
    uint8_t c = txData_[k];
    bool printable = c >= 0x20 && c < 0x7F;
    if (!printable && !(c == kCr && k == n - 1)) return;
    if ((c == 'A' || c == 'a') && (k + 1 == n || txData_[k + 1] == 'T' || txData_[k + 1] == 't')) {
      std::string command(txData_.begin() + static_cast<long>(k), txData_.end());
      if (!opt_.Lenient) {
        Log("no DLE ETX: the program sent \"" + Transcript::Printable(command) +
            "\" inside the voice data of transmission " + std::to_string(txCount_) +
            "; a modem plays it as sound and the program waits for an echo that never comes"
            " (--lenient ends the transmission here)");
        return;
      }
      txData_.resize(k);
      Log("no DLE ETX: the program sent \"" + Transcript::Printable(command) +
          "\" inside the voice data; transmission " + std::to_string(txCount_) + " ends before it");
      EndTx(false);
      for (char b : command) CommandByte(static_cast<uint8_t>(b));
      return;
    }
  }
}

void Modem::EndTx(bool byDleEtx) {
  ++totals_.Transmissions;
  totals_.TxBytes += static_cast<long>(txData_.size());
  std::string what = byDleEtx ? "> DLE ETX: transmission " : "  transmission ";
  Log(what + std::to_string(txCount_) + " ended: " + std::to_string(txData_.size()) + " data bytes (" +
      Fmt("%.2f", txData_.size() / Rate()) + " s of voice" +
      (txXoffCount_ ? ", held with XOFF " + std::to_string(txXoffCount_) + " times" : "") +
      (txStrayDle_ ? ", " + std::to_string(txStrayDle_) + " unknown DLE pairs dropped" : "") + ")");
  SaveTx();
  ReportUnfired(Phase::Tx, txCount_);
  if (txXoff_) {
    out_ += static_cast<char>(kXon);  // never leave the program stopped
    txXoff_ = false;
  }
  mode_ = Mode::Command;
  if (!byDleEtx) return;
  if (!opt_.Fast && txLevel_ > 0) {
    mode_ = Mode::Busy;
    busyUntil_ = now_ + txLevel_ / Rate();
    busyNote_ = "after playing the last " + std::to_string(txLevel_) + " bytes";
    txLevel_ = 0;
  } else {
    SendResult(kOk);
  }
}

void Modem::SaveTx() {
  if (opt_.OutDir.empty()) return;
  char name[32];
  std::snprintf(name, sizeof name, "tx%03d.dat", ++fileNo_);
  std::string path = opt_.OutDir + "/" + name;
  // The voice file header: "Kovra", 0x02, four zero bytes, the compression
  // byte (1 = 2-bit codes, 2 = 3-bit codes), five zero bytes.
  uint8_t header[16] = {'K', 'o', 'v', 'r', 'a', 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  header[10] = vsm_ == 1 ? 1 : 2;
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(header), sizeof header);
  f.write(reinterpret_cast<const char*>(txData_.data()), static_cast<std::streamsize>(txData_.size()));
  f.close();
  if (f) Log("  saved " + path + " (" + std::to_string(16 + txData_.size()) + " bytes)");
  else Log("  could not save " + path + ": the transmission is lost");
}

// ----------------------------------------------------------- voice receive

void Modem::StartRx() {
  ++rxCount_;
  mode_ = Mode::Rx;
  rxPos_ = 0;
  rxStart_ = now_;
  atMatch_ = 0;
  rxIgnored_ = 0;
  rxFlow_ = 0;
  std::string says;
  if (caller_.HungUp) {
    rxSpeech_.clear();
    says = "nobody on the line";
  } else if (const std::vector<uint8_t>* speech = caller_.Speech(rxCount_)) {
    rxSpeech_ = *speech;
    says = "the caller says " + caller_.SpeechName(rxCount_);
  } else {
    rxSpeech_ = QuietSpeech(vsm_, Rate());
    says = "the caller keeps quiet";
  }
  SendResult(kConnect, "reception " + std::to_string(rxCount_) + ": " + says + ", " +
                           std::to_string(rxSpeech_.size()) + " bytes (" + Fmt("%.1f", rxSpeech_.size() / Rate()) +
                           " s), " + (opt_.Fast ? "as fast as the line takes" : Fmt("%.0f bytes/s", Rate())));
  if (caller_.HungUp) StopSpeaking('b', "the caller has hung up");
}

void Modem::Speak() {
  CallerEvents(Phase::Rx, rxCount_, now_ - rxStart_, static_cast<long>(rxPos_));
  size_t due = rxSpeech_.size();
  if (!opt_.Fast) {
    // The voice goes out in pieces of 20 ms, as a modem's serial interface
    // delivers it in bursts, rather than a few bytes at every tick.
    due = std::min(due, static_cast<size_t>((now_ - rxStart_) * Rate()));
    if (due < rxSpeech_.size() && due - std::min(due, rxPos_) < static_cast<size_t>(Rate() * kSpeakSeconds))
      due = rxPos_;
  }
  while (mode_ == Mode::Rx && rxPos_ < due && out_.size() < kOutQueue) {
    uint8_t b = rxSpeech_[rxPos_++];
    out_ += static_cast<char>(b);
    if (b == kDle) out_ += static_cast<char>(kDle);
    CallerEvents(Phase::Rx, rxCount_, now_ - rxStart_, static_cast<long>(rxPos_));
  }
  if (mode_ == Mode::Rx && rxPos_ == rxSpeech_.size())
    StopSpeaking(caller_.Stop(rxCount_), "the caller has finished speaking");
}

void Modem::StopSpeaking(char event, const std::string& why) {
  out_ += static_cast<char>(kDle);
  out_ += event;
  mode_ = Mode::RxStopped;
  Log("  " + why + ": " + EventName(event) + " after " + std::to_string(rxPos_) + " data bytes");
}

void Modem::RxByte(uint8_t b) {
  if (b == kXoff || b == kXon) {
    xoffIn_ = b == kXoff;
    ++rxFlow_;
    if (opt_.Verbose) Log(b == kXoff ? "  XOFF from the program" : "  XON from the program");
    return;
  }
  // "AT" CR ends the reception, also in the middle of the caller's message.
  if (atMatch_ == 2 && b == kCr) {
    EndRx();
    return;
  }
  if (atMatch_ == 1 && (b == 'T' || b == 't')) {
    atMatch_ = 2;
    return;
  }
  atMatch_ = (b == 'A' || b == 'a') ? 1 : 0;
  if (!atMatch_) ++rxIgnored_;
}

void Modem::EndRx() {
  ++totals_.Receptions;
  totals_.RxBytes += static_cast<long>(rxPos_);
  Log("> AT<CR>: end of reception " + std::to_string(rxCount_) + " after " + std::to_string(rxPos_) +
      " data bytes (" + Fmt("%.2f", rxPos_ / Rate()) + " s)" +
      (rxFlow_ ? ", " + std::to_string(rxFlow_) + " XOFF/XON from the program" : "") +
      (rxIgnored_ ? ", " + std::to_string(rxIgnored_) + " other bytes ignored" : ""));
  if (mode_ == Mode::Rx) Log("  the caller's message was cut short");
  ReportUnfired(Phase::Rx, rxCount_);
  out_ += static_cast<char>(kDle);
  out_ += static_cast<char>(kEtx);
  // The confirmation goes out in verbose form whatever V and Q say: it ends
  // the data stream rather than answering a command.
  out_ += "\r\nVCON\r\n";
  Log("< DLE ETX, VCON");
  mode_ = Mode::Command;
  atMatch_ = 0;
}

// ---------------------------------------------------------------- caller

void Modem::CallerEvents(Phase phase, int number, double since, long bytes) {
  for (CallerEvent& ev : caller_.Events) {
    if (ev.Fired || caller_.HungUp || ev.During != phase || ev.Number != number) continue;
    if (ev.ByBytes ? bytes < ev.Bytes : since < ev.Seconds) continue;
    ev.Fired = true;
    ++totals_.CallerEvents;
    std::string where = Fmt("%.3f s", since) + ", " + std::to_string(bytes) + " bytes into " +
                        (phase == Phase::Tx ? "transmission " : "reception ") + std::to_string(number);
    if (ev.Hangup) {
      caller_.HungUp = true;
      Log("* caller hangs up: " + EventName('b') + ", " + where);
    } else {
      Log("* caller " + std::string(std::isdigit(static_cast<unsigned char>(ev.Key)) || ev.Key == '*' || ev.Key == '#' ||
                                            (ev.Key >= 'A' && ev.Key <= 'D')
                                        ? "presses "
                                        : "line: ") +
          EventName(ev.Key) + ", " + where);
    }
    if (phase == Phase::Rx && (ev.Hangup || std::string("bcqs").find(ev.Key) != std::string::npos)) {
      StopSpeaking(ev.Key, "the caller's message ends");
      return;
    }
    out_ += static_cast<char>(kDle);
    out_ += ev.Key;
    if (phase == Phase::Tx) {
      // A sender held by XOFF looks for events only between the bytes it
      // sends, and its answer (DLE ETX) would wait behind the XOFF too: let
      // it go on for a while, so that it sees the event now rather than after
      // the buffer has played out.
      if (txXoff_) out_ += static_cast<char>(kXon);
      txXoff_ = false;
      txNoXoffUntil_ = txData_.size() + kHighWater;
    }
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
