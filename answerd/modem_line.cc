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
#include "modem/call.h"
#include "modem/command.h"
#include "modem/port.h"
#include "modem/profile.h"
#include "modem/state.h"
#include "modem/voice.h"
#include "platform/delay.h"

namespace {

constexpr int16_t Port = 0;
// Between looks at an idle line. Rings and caller ID wait in the driver's
// buffer meanwhile, so a long pause loses nothing and keeps the idle cost low.
constexpr uint16_t IdlePauseMs = 200;

class ModemLine : public Line {
 public:
  explicit ModemLine(const ModemLineOptions& o) : o_(o) {}
  ~ModemLine() override { Close(); }

  LineResult Open() override {
    if (!open_) {
      setenv("FOSSIL_PORT0", o_.Device.c_str(), 1);
      if (PortOpen(Port, 19200, 'N', 8, 1) < 0) return LineResult::Lost;
      open_ = true;
      // The break key is not ours: SIGINT stays a signal that stops answerd.
      PortBreakRemove();
    }
    // From the factory settings each time, so that a modem that has stopped
    // answering as it should starts over.
    ModemInit(Port, 1);
    const ModemProfile* p = nullptr;
    int16_t r = 0;
    if (o_.Modem == "auto") {
      r = ModemDetect(Port, &p);
      if (r == ModemUnknownModem) Say(std::string("not a modem answerd knows: ") + LineBuf);
    } else {
      p = ModemProfileByName(o_.Modem.c_str());
      r = ModemUseProfile(Port, p);
    }
    if (r == ModemNoAnswer) return LineResult::NoAnswer;
    if (r != 0 || p == nullptr) return LineResult::Failed;
    profile_ = p;
    r = ModemSetupAnswering(Port);
    if (r != 0) {
      Say(std::string("set-up refused: ") + ModemRefused());
      return r == ModemNoAnswer ? LineResult::NoAnswer : LineResult::Failed;
    }
    // Silence detection for the time asked, in the profile's form.
    std::string vsd = o_.SilenceTenths > 0 ? p->SilenceOn : p->SilenceOff;
    if (o_.SilenceTenths > 0) vsd = vsd.substr(0, vsd.find(',') + 1) + std::to_string(o_.SilenceTenths);
    r = Cmd(vsd);
    if (r == ModemNoAnswer) return LineResult::NoAnswer;
    PortFlow(Port, p->FlowTx);
    ModemCallClear(&info_);
    return LineResult::Ok;
  }

  void Close() override {
    if (!open_) return;
    open_ = false;
    PortClose(Port);
  }

  LineResult WaitRing(uint32_t ms, CallerId* call) override {
    if (call->Rings == 0) ModemCallClear(&info_);
    const uint32_t deadline = ClockMs() + ms;
    for (;;) {
      // Bytes waiting: a ring or caller ID is coming, read it. Otherwise a
      // look without waiting (it tells a caller who gave up) and a pause.
      const bool waiting = PortPeek(Port) != PortNothing;
      const int16_t r = ModemWaitCall(Port, waiting ? 1000 : 0, &info_);
      Copy(call);
      if (r == 0) {
        if (o_.Verbose) o_.Verbose("< ring " + std::to_string(info_.Rings) + (call->Known() ? " from " + Caller(*call) : ""));
        return LineResult::Ok;
      }
      if (r == ModemCallGone) return LineResult::Gone;
      if (r != ModemNoCall) return Fail(r);
      if (waiting) continue;
      const auto left = static_cast<int32_t>(deadline - ClockMs());
      if (left <= 0 || Interrupted()) return LineResult::Timeout;
      DelayMs(static_cast<uint16_t>(left < IdlePauseMs ? left : IdlePauseMs));
    }
  }

  LineResult Answer() override {
    const int16_t r = ModemAnswer(Port);
    if (o_.Verbose) o_.Verbose(std::string("> ") + profile_->OffHook + (r == 0 ? "  (off hook)" : std::string("  ") + ModemRefused()));
    if (r == 0) return LineResult::Ok;
    if (std::string(ModemRefused()).find("NO CARRIER") != std::string::npos) return LineResult::HungUp;
    return Fail(r);
  }

  LineResult Play(const std::string& file, char* key) override {
    *key = '\0';
    if (!Kovra()) return NoVoice();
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
    if (!Kovra()) return NoVoice();
    PortFlow(Port, FlowXonRx);  // the caller's voice may hold XON and XOFF bytes
    const int16_t r = Cmd("AT+VRX");
    if (r != ResultConnect) {
      PortFlow(Port, FlowXonTx);
      return Fail(r);
    }
    Codec codec;
    CodecInit(&codec, 2);
    uint8_t pcm[(VoiceChunk + 3) * 4];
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
      sink(ctx, pcm, CodecDecode(&codec, codes, n, pcm));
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
    PortFlow(Port, FlowXonTx);
    return result;
  }

  uint32_t PcmRate() override { return VoiceSampleRate; }

  LineResult HangUp() override {
    const int16_t r = ModemHangUp(Port);
    if (o_.Verbose) o_.Verbose(std::string("> ") + profile_->OnHook + (r == 0 ? "  (on hook)" : "  (no answer)"));
    return r == 0 ? LineResult::Ok : Fail(r);
  }

  std::string ModemName() override { return profile_ != nullptr ? ModemProfileName(profile_) : "?"; }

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

  LineResult NoVoice() {
    Say(std::string("voice on ") + ModemProfileName(profile_) + " is not in this build");
    return LineResult::Failed;
  }

  void Copy(CallerId* call) const {
    call->Rings = info_.Rings;
    call->Number = info_.Number;
    call->Name = info_.Name;
    call->NoNumber = info_.NoNumber;
  }

  static std::string Caller(const CallerId& c) { return c.Number.empty() ? std::string(1, c.NoNumber) : c.Number; }

  bool Kovra() const { return profile_ != nullptr && std::strcmp(ModemProfileName(profile_), "kovra") == 0; }

  ModemLineOptions o_;
  bool open_ = false;
  const ModemProfile* profile_ = nullptr;
  ModemCallInfo info_{};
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
