// The modem-backed line: the library's profiles (the modem identified, or
// named), its set-up for answering with caller ID, the silence detection
// asked for, the rings, off hook and on hook, and voice in the profile's
// format (greetings converted as they play, the caller's voice handed over as
// PCM).
#include "answerd/modem_line.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "modem/call.h"
#include "modem/command.h"
#include "modem/port.h"
#include "modem/profile.h"
#include "modem/voice.h"
#include "platform/shutdown.h"

namespace {

constexpr int16_t Port = 0;

// Hands the recording on until it holds max samples, then asks the
// reception to end (the library's cancel).
struct Capped {
  SampleSink Sink;
  void* Ctx;
  uint64_t Left;
  bool Full;
};

void CappedSink(void* ctx, const uint8_t* samples, uint32_t count) {
  auto* c = static_cast<Capped*>(ctx);
  const uint32_t n = count < c->Left ? count : static_cast<uint32_t>(c->Left);
  if (n > 0) c->Sink(c->Ctx, samples, n);
  c->Left -= n;
  if (c->Left == 0 && !c->Full) {
    c->Full = true;
    ModemCancel(Port);
  }
}

class ModemLine : public Line {
 public:
  explicit ModemLine(const ModemLineOptions& o) : o_(o) {}
  ~ModemLine() override { Close(); }

  LineResult Open() override {
    // A lost port answers nothing any more: it is given up and opened anew.
    if (lost_) Close();
    lost_ = false;
    if (!open_) {
      if (PortOpenDevice(Port, o_.Device.c_str(), 19200) < 0) {
        return FossilOpenError(Port) == EBUSY ? LineResult::Busy : LineResult::Lost;
      }
      open_ = true;
      // The break key is not ours: SIGINT stays a signal that stops answerd.
      PortBreakRemove();
    }
    // From the factory settings each time, so that a modem that has stopped
    // answering as it should starts over.
    ModemInit(Port, ModemFlowXonXoff);
    const ModemProfile* p = nullptr;
    int16_t r = 0;
    if (o_.Modem == "auto") {
      r = ModemDetect(Port, &p);
      if (r == ModemUnknownModem) Say(std::string("not a modem answerd knows: ") + LineBuf);
    } else {
      p = ModemProfileByName(o_.Modem.c_str());
      r = ModemUseProfile(Port, p);
    }
    if (r != 0 || p == nullptr) return r == 0 ? LineResult::Failed : Fail(r);
    profile_ = p;
    r = ModemSetupAnswering(Port);
    if (r != 0) {
      Say(std::string("set-up refused: ") + ModemRefusedOn(Port));
      return Fail(r);
    }
    // Silence detection for the time asked, in the profile's form.
    std::string vsd = o_.SilenceTenths > 0 ? p->SilenceOn : p->SilenceOff;
    if (o_.SilenceTenths > 0) vsd = vsd.substr(0, vsd.find(',') + 1) + std::to_string(o_.SilenceTenths);
    r = Cmd(vsd);
    if (r == ModemNoAnswer || r == ModemLineLost) return Fail(r);
    // And found by the library from the caller's voice, for the modems that
    // take the command and never report silence.
    VoiceSetSilence(Port, static_cast<uint16_t>(o_.SilenceTenths > 0 ? o_.SilenceTenths : 0), 0);
    PortFlow(Port, p->FlowTx);
    ModemCallClear(&info_);
    return LineResult::Ok;
  }

  void Close() override {
    if (!open_) return;
    open_ = false;
    lost_ = false;
    PortClose(Port);
  }

  LineResult WaitRing(uint32_t ms, CallerId* call) override {
    // Each wait reports only the caller ID that came during it, so that the
    // caller can tell a new call's caller ID from the one before.
    const uint16_t rings = info_.Rings;
    ModemCallClear(&info_);
    info_.Rings = rings;
    // The wait sleeps until bytes arrive (or ms pass): an idle line costs
    // nothing but that.
    const int16_t r = ModemWaitCall(Port, ms, &info_);
    Copy(call);
    if (r == 0) {
      if (o_.Verbose) o_.Verbose("< ring " + std::to_string(info_.Rings) + (call->Known() ? " from " + Caller(*call) : ""));
      return LineResult::Ok;
    }
    if (r == ModemCallGone) return LineResult::Gone;
    if (r == ModemNoCall) return LineResult::Timeout;
    return Fail(r);
  }

  LineResult Answer() override {
    ModemClearRefusal(Port);
    const int16_t r = ModemAnswer(Port);
    if (o_.Verbose) o_.Verbose(std::string("> ") + profile_->OffHook + (r == 0 ? "  (off hook)" : std::string("  ") + ModemRefusedOn(Port)));
    if (r == 0) return LineResult::Ok;
    if (ModemRefusedResult(Port) == ResultNoCarrier) return LineResult::HungUp;
    return Fail(r);
  }

  LineResult Play(const std::string& file, char* key) override {
    *key = '\0';
    const int16_t r = VoicePlayAny(Port, file.c_str(), key);
    if (o_.Verbose) o_.Verbose("played " + file + (*key != '\0' ? std::string(", key ") + *key : std::string()) +
                               (r == 0 ? "" : " (" + std::to_string(r) + ")"));
    if (r == 0) return *key != '\0' ? LineResult::Key : LineResult::Ok;
    if (r == VoiceHungUp) return LineResult::HungUp;
    if (r == VoicePickedUp) return LineResult::PickedUp;
    if (r == VoiceFailed) Say(file + ": not a voice file or WAV that plays");
    return Fail(r);
  }

  LineResult Beep() override {
    ModemClearRefusal(Port);
    const int16_t r = VoiceBeep(Port);
    if (r == 0) return LineResult::Ok;
    if (ModemRefusedResult(Port) == ResultNoCarrier) return LineResult::HungUp;
    return Fail(r);
  }

  LineResult Record(SampleSink sink, void* ctx, uint32_t maxMs, const char* stopKeys, StopWhy* why) override {
    char key = '\0';
    return Receive(sink, ctx, maxMs, stopKeys, why, &key);
  }

  LineResult WaitKey(uint32_t ms, char* key) override {
    StopWhy why = StopWhy::Other;
    const LineResult r = Receive([](void*, const uint8_t*, uint32_t) {}, nullptr, ms, "0123456789*#ABCD", &why, key);
    if (r != LineResult::Ok) return r;
    if (why == StopWhy::Key) return LineResult::Key;
    *key = '\0';
    return why == StopWhy::Signal ? LineResult::Failed : LineResult::Timeout;
  }

  LineResult Receive(SampleSink sink, void* ctx, uint32_t maxMs, const char* stopKeys, StopWhy* why, char* keyOut) {
    int16_t stop = 0;
    char& key = *keyOut;
    key = '\0';
    // The length counts in samples, as the caller is heard; the clock only
    // bounds a modem that sends slower than it should.
    Capped cap{sink, ctx, static_cast<uint64_t>(maxMs) * VoicePcmRate(Port) / 1000, false};
    const int16_t r = VoiceRecordPcm(Port, CappedSink, &cap, maxMs + VoiceGapMs, stopKeys, &stop, &key);
    if (cap.Full) stop = VoiceStopTime;
    if (!Interrupted()) ModemCancelClear(Port);  // the cap's request, if the end came first
    switch (stop) {
      case VoiceStopSilence: *why = StopWhy::Silence; break;
      case VoiceStopHangUp: *why = StopWhy::HungUp; break;
      case VoiceStopKey: *why = StopWhy::Key; break;
      case VoiceStopTime: *why = StopWhy::Time; break;
      case VoiceStopBreak: *why = StopWhy::Signal; break;
      case VoiceStopPickedUp: *why = StopWhy::PickedUp; break;
      default: *why = Interrupted() ? StopWhy::Signal : StopWhy::Other; break;
    }
    if (Interrupted()) *why = StopWhy::Signal;
    if (o_.Verbose) o_.Verbose("recorded, stop " + std::to_string(stop) + ", result " + std::to_string(r));
    if (r == 0 || r == VoiceFailed) {
      if (*why == StopWhy::PickedUp) return LineResult::PickedUp;
      return *why == StopWhy::HungUp ? LineResult::HungUp : LineResult::Ok;
    }
    return Fail(r);
  }

  uint32_t PcmRate() override { return VoicePcmRate(Port); }

  // The modem's own word: a handset it reported off hook between calls.
  bool InUse() override { return open_ && ModemHandsetOffHook(Port) != 0; }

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
    if (r == ModemLineLost) {
      lost_ = true;
      return LineResult::Lost;
    }
    if (r == ModemNoAnswer) return LineResult::NoAnswer;
    if (r == ResultNoCarrier || r == VoiceHungUp) return LineResult::HungUp;
    return LineResult::Failed;
  }

  void Copy(CallerId* call) const {
    call->Rings = info_.Rings;
    call->Number = info_.Number;
    call->Name = info_.Name;
    call->NoNumber = info_.NoNumber;
  }

  static std::string Caller(const CallerId& c) { return c.Number.empty() ? std::string(1, c.NoNumber) : c.Number; }

  ModemLineOptions o_;
  bool open_ = false;
  bool lost_ = false;
  const ModemProfile* profile_ = nullptr;
  ModemCallInfo info_{};
};

std::atomic<bool> StopAsked{false};

// Asked to stop, or a terminating signal that the service's action has not
// taken yet (a reception holds it off, and its waits end at once).
bool ModemLine::Interrupted() {
  const int sig = ShutdownSignal();
  return StopAsked.load() || (sig != 0 && sig != ShutdownSigPipe);
}

}  // namespace

void ModemLineInterrupt() {
  StopAsked.store(true);
  ModemCancel(Port);
}

std::unique_ptr<Line> MakeModemLine(const ModemLineOptions& options) { return std::make_unique<ModemLine>(options); }

const char* LineResultText(LineResult r) {
  switch (r) {
    case LineResult::Ok: return "ok";
    case LineResult::Timeout: return "no ring";
    case LineResult::Gone: return "the caller gave up";
    case LineResult::HungUp: return "the caller hung up";
    case LineResult::Key: return "a key";
    case LineResult::PickedUp: return "picked up";
    case LineResult::Lost: return "the line is lost";
    case LineResult::NoAnswer: return "the modem does not answer";
    case LineResult::Failed: return "refused";
    case LineResult::Busy: return "held by another program (ModemManager? a terminal program?)";
  }
  return "?";
}
