// Incoming calls: rings, caller ID, off hook and on hook.
#include "modem/call.h"


#include "modem/callerid.h"
#include "modem/command.h"
#include "modem/context.h"
#include "modem/port.h"
#include "modem/profile.h"
#include "modem/state.h"
#include "modem/stream.h"
#include "platform/delay.h"
#include "platform/shutdown.h"

namespace {

constexpr uint8_t DleByte = 0x10;
constexpr uint16_t PairMs = 1000;

// When the latest ring of a port came: its context's LastRingMs and HaveRing.
bool KnownPort(int16_t port) { return ModemKnownPort(port); }
uint32_t& LastRingMs(int16_t port) { return ModemContextOf(port).LastRingMs; }
bool& HaveRing(int16_t port) { return ModemContextOf(port).HaveRing; }

int16_t Ring(int16_t port) {
  if (KnownPort(port)) {
    LastRingMs(port) = ClockMs();
    HaveRing(port) = true;
  }
  return 0;
}

// Where the caller ID lines of a port's calls go (see callerid.h).
CallerIdReader* Reader(int16_t port) { return &ModemContextOf(port).CallerId; }

}  // namespace

void ModemCallClear(ModemCallInfo* call) {
  if (call != nullptr) *call = ModemCallInfo{};
}

int16_t ModemSetupAnswering(int16_t port) {
  const ModemProfile* p = ModemCurrentProfile(port);
  ModemSetPortRate(port);
  for (const ModemSetupStep* step = p->Answering; step->Command != nullptr; ++step) {
    int16_t r = ModemStep(port, step->Command, step->Refusal);
    if (r != 0 && step->Otherwise != nullptr) r = ModemStep(port, step->Otherwise, step->Refusal);
    if (r != 0 && step->Optional == 0) return r;
  }
  return 0;
}

int16_t ModemWaitCall(int16_t port, uint32_t timeoutMs, ModemCallInfo* call) {
  if (call == nullptr) return ModemNullLine;
  const uint32_t start = ClockMs();
  const uint32_t deadline = start + timeoutMs;
  if (call->Rings == 0 && KnownPort(port)) HaveRing(port) = false;
  char line[200];
  size_t n = 0;
  for (;;) {
    uint32_t until = deadline;
    bool gapFirst = false;
    if (call->Rings > 0) {
      const uint32_t last = KnownPort(port) && HaveRing(port) ? LastRingMs(port) : start;
      const uint32_t gapEnd = last + ModemRingGapMs;
      if (static_cast<int32_t>(gapEnd - deadline) < 0) {
        until = gapEnd;
        gapFirst = true;
      }
    }
    const int16_t c = PortGetcBy(port, until, 1);
    if (c == PortNothing) {
      // A terminating signal ends the wait as the time running out does.
      if (!gapFirst || ShutdownPending()) return ModemNoCall;
      // The caller gave up: the call keeps its caller ID for the report.
      CallerIdCallOver(Reader(port), call);
      if (KnownPort(port)) HaveRing(port) = false;
      return ModemCallGone;
    }
    if (c < 0) return c;
    if (c == DleByte) {
      // In the voice class the modem reports events: DLE R is the ring.
      const int16_t e = PortGetcBy(port, ClockMs() + PairMs, 1);
      if (e == 'R') {
        CallerIdTakeRing(Reader(port), call);
        return Ring(port);
      }
      if (e >= 0) StreamNoteHandset(port, e);
      continue;
    }
    if (c != '\n') {
      if (c != '\r' && n < sizeof line - 1) line[n++] = static_cast<char>(c);
      continue;
    }
    line[n] = '\0';
    n = 0;
    if (CallerIdTakeLine(Reader(port), line, ModemState.Verbose == 0, call) == CallerIdLine::Ring) return Ring(port);
  }
}

int16_t ModemHandsetOffHook(int16_t port) { return KnownPort(port) && ModemContextOf(port).HandsetOffHook ? 1 : 0; }

int16_t ModemAnswer(int16_t port) {
  const ModemProfile* p = ModemCurrentProfile(port);
  if (KnownPort(port)) HaveRing(port) = false;
  Reader(port)->Over = true;  // the next caller ID is the next call's
  const int16_t r = ModemCommand(port, p->OffHook, 1);
  if (r == ResultOk || r == ResultVcon || r == ResultConnect) return 0;
  if (r == ModemLineLost) return r;
  ModemNoteRefusal(port, p->OffHook, r);
  return ModemNotAnswered;
}

int16_t ModemHangUp(int16_t port) {
  const ModemProfile* p = ModemCurrentProfile(port);
  const int16_t r = ModemCommand(port, p->OnHook, 1);
  // NO CARRIER means the line is already down, which is what was wanted.
  if (r == ResultOk || r == ResultNoCarrier) return 0;
  return r == ModemNoAnswer || r == ModemLineLost ? r : ModemRefusedLine;
}
