// The modem-backed line: the set-up for answering (voice class, caller ID,
// silence detection), the ring and caller ID lines, answering, the greeting
// through the voice streams, the beep (V.253 +VTS) and the recording, whose
// ADPCM codes are decoded to PCM as they come.
#include "answerd/modem_line.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "converter/codec.h"
#include "converter/voicefile.h"
#include "modem/command.h"
#include "modem/port.h"
#include "modem/state.h"
#include "modem/voice.h"
#include "platform/delay.h"

namespace {

constexpr int16_t Port = 0;
constexpr int16_t ResultNoCarrier = 3;
constexpr int16_t ResultConnect = 1;
// A gap this long between rings: the caller has given up (rings come every 6 s).
constexpr uint32_t RingGapMs = 10000;
// Between looks at an idle line. Rings and caller ID wait in the driver's
// buffer meanwhile, so a long pause loses nothing and keeps the idle cost low.
constexpr uint16_t IdlePauseMs = 200;

// The codec's sink is a plain function: it hands the decoded samples to the
// recording's sink.
SampleSink CurrentSink = nullptr;
void* CurrentCtx = nullptr;
void ToSink(const uint8_t* buf, uint32_t len) {
  if (CurrentSink != nullptr) CurrentSink(CurrentCtx, buf, len);
}

class ModemLine : public Line {
 public:
  explicit ModemLine(const ModemLineOptions& o) : o_(o) {}
  ~ModemLine() override { Close(); }

  LineResult Open() override {
    if (!open_) {
      setenv("FOSSIL_PORT0", o_.Device.c_str(), 1);
      if (PortOpen(Port, 38400, 'N', 8, 1) < 0) return LineResult::Lost;
      open_ = true;
      // The break key is not ours: SIGINT stays a signal that stops answerd.
      PortBreakRemove();
    }
    // From the factory settings each time, so that a modem that has stopped
    // answering as it should starts over.
    ModemInit(Port, 1);
    int16_t r = Cmd("ATI0");
    if (r == ModemNoAnswer) return LineResult::NoAnswer;
    const std::string ident = LineBuf;
    if (r != ResultOk) r = ModemWaitResult(Port);  // the identification came first
    if (r == ModemNoAnswer) return LineResult::NoAnswer;
    if (ident.rfind("Kovra", 0) != 0 && o_.Modem == "auto") {
      Say("not a kovra modem: " + ident);
      return LineResult::Failed;
    }
    if (o_.Modem != "auto" && o_.Modem != "kovra") {
      Say("modem " + o_.Modem + ": this build drives the kovra profile only");
      return LineResult::Failed;
    }
    const std::string vsd = "AT+VSD=128," + std::to_string(o_.SilenceTenths);
    for (const std::string& c : {std::string("AT+FCLASS=8"), std::string("AT+VSM=2"), std::string("AT+VCID=1"), vsd}) {
      r = Cmd(c);
      if (r == ModemNoAnswer) return LineResult::NoAnswer;
      if (r != ResultOk) return LineResult::Failed;
    }
    PortFlow(Port, FlowXonTx);
    lastRing_ = 0;
    return LineResult::Ok;
  }

  void Close() override {
    if (!open_) return;
    open_ = false;
    PortClose(Port);
  }

  LineResult WaitRing(uint32_t ms, CallerId* call) override {
    const uint32_t deadline = ClockMs() + ms;
    for (;;) {
      if (call->Rings > 0 && static_cast<int32_t>(ClockMs() - lastRing_) > static_cast<int32_t>(RingGapMs)) {
        *call = CallerId{};
        return LineResult::Gone;
      }
      const int16_t c = PortPeek(Port);
      if (c == PortNothing) {
        const auto left = static_cast<int32_t>(deadline - ClockMs());
        if (left <= 0 || Interrupted()) return LineResult::Timeout;
        DelayMs(static_cast<uint16_t>(left < IdlePauseMs ? left : IdlePauseMs));
        continue;
      }
      PortGetc(Port);
      if (c == Dle) {
        if (PortGetcBy(Port, ClockMs() + VoicePairMs, 1) == 'R') return Ring(call);
        continue;
      }
      if (c == '\r' || c == '\n') {
        if (!line_.empty() && TakeLine(call)) return Ring(call);
        line_.clear();
        continue;
      }
      if (line_.size() < 200) line_ += static_cast<char>(c);
    }
  }

  LineResult Answer() override {
    const int16_t r = Cmd("ATA");
    if (r == ResultVcon || r == ResultOk) return LineResult::Ok;
    return Fail(r);
  }

  LineResult Play(const std::string& file, char* key) override {
    *key = '\0';
    FILE* f = std::fopen(file.c_str(), "rb");
    if (f == nullptr) return LineResult::Failed;
    uint8_t head[VoiceHeadSize] = {};
    const size_t n = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    const int16_t bits = n == sizeof head ? VoiceHeaderCheck(head) : VoiceBadSignature;
    // Recordings of the modem itself carry 0 and hold 3-bit codes.
    const bool twoBit = bits == 1;
    if (bits < 0 && !(bits == VoiceBadCompression && head[10] == 0)) {
      Say(file + ": not a voice file this modem plays");
      return LineResult::Failed;
    }
    int16_t r = Cmd(twoBit ? "AT+VSM=1" : "AT+VSM=2");
    if (r != ResultOk) return Fail(r);
    PortFlow(Port, FlowXonTx);
    r = Cmd("AT+VTX");
    if (r != ResultConnect) return Fail(r);
    char event = '\0';
    VoicePlayDtmf(Port, file.c_str(), 1, &event);
    r = VoiceSendEnd(Port, &event);
    if (twoBit) Cmd("AT+VSM=2");
    if (event == 'b') return LineResult::HungUp;
    if (event != '\0' && std::strchr("0123456789*#ABCD", event) != nullptr) {
      *key = event;
      return LineResult::Key;
    }
    if (r == ModemNoAnswer) return LineResult::NoAnswer;
    return r == ResultNoCarrier ? LineResult::HungUp : LineResult::Ok;
  }

  LineResult Beep() override {
    const int16_t r = Cmd("AT+VTS=[933,0,10]");
    return r == ResultOk ? LineResult::Ok : Fail(r);
  }

  LineResult Record(SampleSink sink, void* ctx, uint32_t maxMs, const char* stopKeys, StopWhy* why) override {
    (void)stopKeys;  // the voice stream drops keys during a reception
    *why = StopWhy::Other;
    PortFlow(Port, FlowXonRx);  // the caller's voice may hold XON and XOFF bytes
    const int16_t r = Cmd("AT+VRX");
    if (r != ResultConnect) {
      PortFlow(Port, FlowXonTx);
      return Fail(r);
    }
    CurrentSink = sink;
    CurrentCtx = ctx;
    CodecInit(2, ToSink);
    BlkCnt = 0xFFFFFFFFu;  // plain samples, never a VOC block header
    const uint32_t start = ClockMs();
    uint8_t buf[VoiceChunk + 1];
    uint8_t carry[VoiceChunk + 3];
    uint32_t carried = 0;
    uint8_t codes[(VoiceChunk + 3) * 4];
    LineResult result = LineResult::Ok;
    // The length counts in samples, as the caller hears it; the clock bounds
    // a modem that sends voice slower than it should.
    const uint64_t maxCodes = static_cast<uint64_t>(maxMs) * VoiceSampleRate / 1000;
    uint64_t got = 0;
    for (;;) {
      if (got >= maxCodes || ClockMs() - start >= maxMs + VoiceGapMs) {
        VoiceEnd(Port);
        *why = StopWhy::Time;
        break;
      }
      std::memset(buf, 0, sizeof buf);
      int16_t d = VoiceReceive(Port, buf, VoiceChunk);
      if (d < 0) d = static_cast<int16_t>(VoiceReceived());
      // 3-bit codes come in groups of three bytes: the rest waits for the next chunk.
      std::memcpy(carry + carried, buf, static_cast<size_t>(d));
      carried += static_cast<uint32_t>(d);
      const uint32_t whole = carried - carried % 3;
      uint32_t n = UnpackCodes(carry, whole, 2, codes);
      if (got + n > maxCodes) n = static_cast<uint32_t>(maxCodes - got);  // exactly max_message
      ToVocRun(codes, n);
      got += n;
      std::memmove(carry, carry + whole, carried - whole);
      carried -= whole;
      if (d == static_cast<int16_t>(VoiceChunk)) continue;
      const uint8_t stop = buf[d];
      if (Interrupted()) {
        *why = StopWhy::Signal;
      } else if (stop == 'b') {
        *why = StopWhy::HungUp;
        result = LineResult::HungUp;
      } else if (stop == 'q' || stop == 's') {
        *why = StopWhy::Silence;
      }
      break;
    }
    CodecFlush();
    CurrentSink = nullptr;
    PortFlow(Port, FlowXonTx);
    return result;
  }

  uint32_t PcmRate() override { return VoiceSampleRate; }

  LineResult HangUp() override {
    const int16_t r = Cmd("ATH");
    if (r == ModemNoAnswer) return LineResult::NoAnswer;
    return LineResult::Ok;  // NO CARRIER: the caller had hung up first
  }

  std::string ModemName() override { return "kovra"; }

 private:
  static bool Interrupted();

  void Say(const std::string& s) {
    if (o_.Verbose) o_.Verbose(s);
  }

  int16_t Cmd(const std::string& text) {
    const int16_t r = ModemCommand(Port, text.c_str(), 1);
    if (o_.Verbose) {
      std::string answer = r == ModemNoAnswer ? "(no answer)" : LineBuf;
      while (!answer.empty() && (answer.back() == '\r' || answer.back() == '\n')) answer.pop_back();
      o_.Verbose("> " + text + "  < " + answer);
    }
    return r;
  }

  LineResult Fail(int16_t r) {
    if (r == ModemNoAnswer) return LineResult::NoAnswer;
    if (r == ResultNoCarrier) return LineResult::HungUp;
    return LineResult::Failed;
  }

  LineResult Ring(CallerId* call) {
    ++call->Rings;
    lastRing_ = ClockMs();
    line_.clear();
    if (o_.Verbose) o_.Verbose("< RING " + std::to_string(call->Rings));
    return LineResult::Ok;
  }

  // One line from the modem in command state: true for RING; caller ID
  // lines (KEY = value, blanks around '=' optional) go into *call.
  bool TakeLine(CallerId* call) {
    if (o_.Verbose) o_.Verbose("< " + line_);
    if (line_ == "RING" || line_ == "2") return true;
    const size_t eq = line_.find('=');
    if (eq == std::string::npos) return false;
    std::string key = line_.substr(0, eq), value = line_.substr(eq + 1);
    while (!key.empty() && key.back() == ' ') key.pop_back();
    while (!value.empty() && value[0] == ' ') value.erase(0, 1);
    if (key == "NMBR") {
      if (value == "P" || value == "O") {
        call->NoNumber = value[0];
      } else {
        call->Number = value;
      }
    } else if (key == "NAME") {
      call->Name = value;
    }
    return false;
  }

  ModemLineOptions o_;
  bool open_ = false;
  uint32_t lastRing_ = 0;
  std::string line_;
};

std::atomic<bool> StopAsked{false};

bool ModemLine::Interrupted() { return StopAsked.load(); }

}  // namespace

void ModemLineInterrupt() {
  StopAsked.store(true);
  ModemState.BreakFlag.store(1);
}

std::unique_ptr<Line> MakeModemLine(const ModemLineOptions& options) { return std::make_unique<ModemLine>(options); }

const char* LineResultText(LineResult r) {
  switch (r) {
    case LineResult::Ok: return "ok";
    case LineResult::Timeout: return "no ring";
    case LineResult::Gone: return "the caller gave up";
    case LineResult::HungUp: return "the caller hung up";
    case LineResult::Key: return "a key";
    case LineResult::Lost: return "the line is lost";
    case LineResult::NoAnswer: return "the modem does not answer";
    case LineResult::Failed: return "refused";
  }
  return "?";
}
