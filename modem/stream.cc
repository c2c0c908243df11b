// The voice stream layer: writer, event reader, receive loop, play loop.
#include "modem/stream.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "modem/command.h"
#include "modem/context.h"
#include "modem/port.h"
#include "modem/profile.h"
#include "modem/state.h"
#include "modem/transcode.h"
#include "modem/voice.h"
#include "platform/delay.h"
#include "platform/shutdown.h"

static_assert(VoiceLineLost == PortLineLost && VoiceLineLost == ModemLineLost, "one value at every layer");

namespace {

bool In(const char* set, int16_t byte) { return byte > 0 && byte < 256 && std::strchr(set, byte) != nullptr; }

// How long a reception waits at a time while the line is silent, so that a
// break is seen within this much even then.
constexpr uint16_t SilenceSliceMs = 200;

// How far the sending may run ahead of the modem's playing, where the modem
// does not pace it with XON/XOFF: the voice still to be played when a key
// or the break key stops the playback.
constexpr uint32_t LeadMs = 200;
constexpr uint16_t PacePauseMs = 20;

bool Before(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) < 0; }

// The next byte of a reception: the byte; PortNothing after VoiceGapMs of
// silence, at the policy's deadline (*timeUp), or once the reception is
// ending and every byte that had arrived is taken; PortLineLost. A break, a
// terminating signal or the cancel makes the reception end: from then on
// only what has already arrived (in the driver or the device) is taken,
// without waiting, and then the end handshake runs. A reception that is
// ending when a chunk fills goes on ending in the next.
int16_t NextByte(int16_t port, ModemContext& c, const StreamRxPolicy& policy, bool* timeUp) {
  if (c.RxEnding == 0 && StreamStopAsked(port)) c.RxEnding = 1;
  if (c.RxEnding != 0) {
    const int16_t b = PortPeekNow(port);
    return b < 0 ? b : PortGetc(port);
  }
  if (policy.HasDeadline && !Before(ClockMs(), policy.Deadline)) {
    *timeUp = true;
    return PortNothing;
  }
  uint32_t gapEnd = ClockMs() + VoiceGapMs;
  if (policy.HasDeadline && Before(policy.Deadline, gapEnd)) gapEnd = policy.Deadline;
  for (;;) {
    uint32_t end = ClockMs() + SilenceSliceMs;
    if (Before(gapEnd, end)) end = gapEnd;
    const int16_t b = PortGetcBy(port, end, PortGatherMs);
    if (b != PortNothing) return b;
    if (!Before(ClockMs(), gapEnd)) {
      *timeUp = policy.HasDeadline && !Before(ClockMs(), policy.Deadline);
      return PortNothing;
    }
    if (ModemState.BreakFlag.load() != 0 || ShutdownPending() || c.Cancel.load() != 0) {
      return NextByte(port, c, policy, timeUp);
    }
  }
}

// Whether the play has run ahead of the modem's playing.
bool Ahead(uint64_t sent, uint32_t start, uint32_t rate) {
  return sent * 1000 > uint64_t{ClockMs() - start} * rate + uint64_t{LeadMs} * rate;
}

StreamEvent Poll(int16_t port, const ModemProfile* p, bool* lost) {
  const int16_t r = StreamReadPair(port);
  *lost = r == VoiceLineLost;
  return r >= 0 ? StreamTake(port, p, r) : StreamEvent{StreamEventKind::None, 0};
}

bool Stops(StreamEvent e) {
  return e.Kind == StreamEventKind::Silence || e.Kind == StreamEventKind::HangUp ||
         e.Kind == StreamEventKind::PickedUp;
}

StreamStop StopOf(StreamEvent e) {
  if (e.Kind == StreamEventKind::Silence) return StreamStop::Silence;
  return e.Kind == StreamEventKind::PickedUp ? StreamStop::PickedUp : StreamStop::HangUp;
}

// Sends a recovery command and reads its answer in a short bound: whether
// the modem answered it as a modem in command state does.
constexpr uint16_t RecoverAnswerMs = 2000;
constexpr uint16_t GuardMs = 1000;

bool AnsweredOnHook(int16_t port, const char* command) {
  char text[40];
  const int n = std::snprintf(text, sizeof text, "%s\r", command);
  if (n <= 0 || n >= static_cast<int>(sizeof text)) return false;
  // What the modem sent before (voice still coming) is no answer.
  PortPurge(port, PurgeRx);
  if (ModemSendRaw(port, text, 0) != 0) return false;
  char line[40];
  const uint32_t deadline = ClockMs() + RecoverAnswerMs;
  while (ModemReadLine(port, line, sizeof line, deadline) == 0) {
    if (std::strcmp(line, "OK\r\n") == 0 || std::strcmp(line, "0\r\n") == 0 ||
        std::strcmp(line, "NO CARRIER\r\n") == 0 || std::strcmp(line, "3\r\n") == 0) {
      return true;
    }
  }
  return false;
}

}  // namespace

int16_t StreamRecover(int16_t port) {
  const ModemProfile* p = ModemCurrentProfile(port);
  static const char Can[] = {static_cast<char>(StreamDle), 0x18, '\0'};
  if (ModemSendRaw(port, Can, 0) == ModemLineLost) return ModemLineLost;
  DelayMs(GuardMs);
  if (ModemSendRaw(port, "+++", 0) == ModemLineLost) return ModemLineLost;
  DelayMs(GuardMs);
  for (const char* command : {p->OnHook, "ATH", "ATZ"}) {
    if (PortStatus(port) == PortLineLost) return ModemLineLost;
    if (AnsweredOnHook(port, command)) return 0;
  }
  // A modem set to hang up on DTR (&D2) leaves any state when it drops.
  if (PortDtr(port, 0) == 0) {
    DelayMs(GuardMs);
    PortDtr(port, 1);
    DelayMs(GuardMs / 2);
    if (AnsweredOnHook(port, "ATZ")) return 0;
  }
  return PortStatus(port) == PortLineLost ? ModemLineLost : ModemNoAnswer;
}

StreamEvent StreamClassify(const ModemProfile* p, int16_t byte) {
  const char ch = static_cast<char>(byte);
  if (In(p->Keys, byte)) return {StreamEventKind::Key, ch};
  if (In(p->SilenceEvents, byte)) return {StreamEventKind::Silence, ch};
  if (In(p->HangUpEvents, byte)) return {StreamEventKind::HangUp, ch};
  if (In(p->PickUpEvents, byte)) return {StreamEventKind::PickedUp, ch};
  if (In(p->KeyFrame, byte)) return {StreamEventKind::Frame, ch};
  return {StreamEventKind::None, ch};
}

void StreamNoteHandset(int16_t port, int16_t byte) {
  if (!ModemKnownPort(port)) return;
  bool& offHook = ModemContextOf(port).HandsetOffHook;
  if (byte == 'h') {
    offHook = false;
  } else if (StreamClassify(ModemCurrentProfile(port), byte).Kind == StreamEventKind::PickedUp) {
    offHook = true;
  }
}

char StreamEventChar(StreamEvent e) {
  if (e.Kind == StreamEventKind::HangUp && e.Ch != 'c') return 'b';
  return e.Ch;
}

StreamEvent StreamTake(int16_t port, const ModemProfile* p, int16_t byte) {
  ModemContext& c = ModemContextOf(port);
  const StreamEvent e = StreamClassify(p, byte);
  // A handset picked up during a greeting or a recording stays off hook
  // for the calls after it (call waiting) until the modem reports it back.
  if (e.Kind == StreamEventKind::PickedUp) c.HandsetOffHook = true;
  if (byte == 'h') c.HandsetOffHook = false;
  if (e.Kind == StreamEventKind::Frame) {
    c.InKeyFrame = e.Ch == p->KeyFrame[0];
    c.FrameKey = 0;
  } else if (e.Kind == StreamEventKind::Key && c.InKeyFrame) {
    if (c.FrameKey == e.Ch) return {StreamEventKind::None, e.Ch};
    c.FrameKey = e.Ch;
  }
  return e;
}

void StreamFrameReset(int16_t port) {
  ModemContextOf(port).InKeyFrame = false;
  ModemContextOf(port).FrameKey = 0;
}

int16_t StreamPut(int16_t port, uint8_t b, uint16_t room) {
  int16_t r = PortPutcWithin(port, b, VoiceHoldMs, room);
  if (r == 0 && b == StreamDle) {
    r = PortPutcWithin(port, StreamDle, VoiceHoldMs, 1);
    if (r == PortErrFail) PortPurge(port, PurgeTx);
  }
  if (r == 0) return 0;
  return r == PortLineLost ? VoiceLineLost : VoiceFailed;
}

int16_t StreamReadPair(int16_t port) {
  const int16_t peek = PortPeek(port);
  if (peek == PortNothing) return VoiceNothing;
  if (peek == PortLineLost) return VoiceLineLost;
  // Only the stray byte, or the pair, is taken: an event queued behind it is
  // read by the next look.
  PortGetc(port);
  if (peek != StreamDle) return VoiceDiscarded;
  const int16_t code = PortGetcBy(port, ClockMs() + VoicePairMs, 0);
  if (code == PortLineLost) return VoiceLineLost;
  return code == PortNothing ? VoiceDiscarded : code;
}

bool StreamStopAsked(int16_t port) {
  const bool cancel = ModemContextOf(port).Cancel.exchange(0) != 0;
  return PortBreakPoll() != 0 || cancel || ShutdownPending();
}

uint16_t StreamReceive(int16_t port, uint8_t* buf, uint16_t len, StreamRxPolicy* policy, StreamStop* stop) {
  ModemContext& c = ModemContextOf(port);
  const ModemProfile* p = ModemCurrentProfile(port);
  bool timeUp = false;
  auto ended = [&](int16_t b) {
    if (b == PortLineLost) return StreamStop::Lost;
    if (c.RxEnding != 0) return StreamStop::Break;
    return timeUp ? StreamStop::Time : StreamStop::Gap;
  };
  for (uint16_t i = 0; i < len;) {
    const int16_t b = NextByte(port, c, *policy, &timeUp);
    if (b < 0) {
      *stop = ended(b);
      return i;
    }
    if (b != StreamDle) {
      buf[i++] = static_cast<uint8_t>(b);
      c.RxStored = i;
      continue;
    }
    const int16_t e = NextByte(port, c, *policy, &timeUp);
    if (e < 0) {
      *stop = ended(e);
      return i;
    }
    if (e == StreamDle) {
      buf[i++] = StreamDle;
      c.RxStored = i;
      continue;
    }
    if (e == StreamEtx) {
      *stop = StreamStop::ModemEnded;
      return i;
    }
    // Any other pair is an event (a key, a tone): it is not voice data.
    const StreamEvent ev = StreamTake(port, p, e);
    if (Stops(ev)) {
      buf[i] = static_cast<uint8_t>(e);
      *stop = StopOf(ev);
      return i;
    }
    if (ev.Kind == StreamEventKind::Key && policy->StopKeys != nullptr && std::strchr(policy->StopKeys, e) != nullptr) {
      policy->Key = ev.Ch;
      *stop = StreamStop::Key;
      return i;
    }
  }
  *stop = StreamStop::Full;
  return len;
}

int16_t StreamEndAnswer(int16_t port, uint32_t deadline) {
  char answer[32];
  const int16_t read = ModemReadLine(port, answer, sizeof answer, deadline);
  if (read == ModemNoAnswer || read == ModemLineLost) return read;
  DelayMs(100);
  return read == 0 ? ModemResult(answer) : ModemNotInTable;
}

int16_t StreamEndReception(int16_t port, StreamStop stop) {
  int16_t answer = ModemLineLost;
  if (stop == StreamStop::ModemEnded) {
    answer = StreamEndAnswer(port, ClockMs() + ModemAnswerMs);
  } else if (stop != StreamStop::Lost) {
    answer = VoiceEnd(port);
  }
  ModemContextOf(port).RxEnding = 0;
  return answer;
}

bool StreamEndConfirmed(int16_t port, int16_t answer) {
  // VCON, or the result the family answers instead (OK on the USB families).
  return answer == ResultVcon || answer == ModemCurrentProfile(port)->EndResult;
}

int32_t StreamPlay(int16_t port, Transcoder* t, int16_t maxDigits, char* digits, uint32_t pollEvery) {
  const ModemProfile* p = ModemCurrentProfile(port);
  const bool pace = p->XonPacing == 0;
  const uint32_t rate = TxByteRate(p, t->TxInfo);
  const uint32_t start = ClockMs();
  uint64_t sent = 0;
  int32_t total = 0;
  int16_t count = 0;
  bool lost = false;
  StreamFrameReset(port);
  for (;;) {
    if (StreamStopAsked(port)) break;
    const uint8_t* data = nullptr;
    uint32_t fileBytes = 0;
    const uint32_t n = TxNext(t, &data, &fileBytes);
    if (n == 0) break;
    total += static_cast<int32_t>(fileBytes);
    for (uint32_t i = 0; i < n; ++i) {
      StreamEvent e{};
      if (pollEvery != 0 && sent % pollEvery == 0) e = Poll(port, p, &lost);
      while (!lost && e.Kind == StreamEventKind::None && pace && Ahead(sent, start, rate)) {
        if (StreamStopAsked(port)) return total;
        DelayMs(PacePauseMs);
        e = Poll(port, p, &lost);
      }
      if (lost) return VoiceLineLost;
      if (digits != nullptr && Stops(e)) {
        digits[count] = StreamEventChar(e);
        return total;
      }
      if (digits != nullptr && maxDigits > 0 && e.Kind == StreamEventKind::Key) {
        digits[count++] = e.Ch;
        if (count >= maxDigits) return total;
        break;  // the rest of the piece is dropped
      }
      const int16_t put = StreamPut(port, data[i], p->SendRoom);
      if (put == VoiceLineLost) return VoiceLineLost;
      if (put != 0) {
        // The modem takes no more; a file that goes as it is counts the
        // bytes that went.
        if (t->Pass) total -= static_cast<int32_t>(n - i);
        return total;
      }
      ++sent;
    }
  }
  return total;
}
