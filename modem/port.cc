// The serial port layer: one operation per FOSSIL function that the library
// needs, each one driver call with the registers the FOSSIL interface defines,
// and the port and break-hook operations built on them.
#include "modem/port.h"

#include "platform/delay.h"
#include "platform/shutdown.h"

FossilEntry PortDriver = FossilInt14;

namespace {

// One driver call: AH = function, AL = byte argument, DX = port; returns AX.
uint16_t Call(uint8_t fn, int16_t port, uint8_t al = 0, uint16_t bx = 0) {
  FossilRegs regs{static_cast<uint16_t>(fn << 8 | al), bx, static_cast<uint16_t>(port)};
  PortDriver(&regs);
  return regs.AX;
}

uint8_t Low(int16_t v) { return static_cast<uint8_t>(v & 0xFF); }

// The result of a driver call that returns nothing else: 0, or PortLineLost.
int16_t Done(uint16_t ax) { return ax == FossilLineLost ? PortLineLost : 0; }

// The one wait loop of the port layer. Runs attempt() until it gives
// something other than PortNothing; between tries it sleeps in the driver's
// wait function fn (1Ch for received bytes, 1Dh for room to transmit, with
// al), which wakes as soon as the attempt can succeed, until ClockMs()
// reaches deadline. A terminating signal ends the wait after one more try.
// Returns what the last attempt gave, PortNothing, or PortLineLost.
template <class Attempt>
int16_t Until(int16_t port, uint8_t fn, uint8_t al, uint32_t deadline, Attempt attempt) {
  for (;;) {
    const int16_t r = attempt();
    if (r != PortNothing) return r;
    const auto left = static_cast<int32_t>(deadline - ClockMs());
    if (left <= 0) return PortNothing;
    const uint16_t w = Call(fn, port, al, static_cast<uint16_t>(left > 0xFFFF ? 0xFFFF : left));
    if (w == FossilLineLost) return PortLineLost;
    if (w == FossilWaitEnded) return attempt();
  }
}

// Runs on the break key in signal context: touches nothing but BreakFlag.
void PortBreakHandler() { ModemState.BreakFlag.store(1); }

}  // namespace

int16_t PortSetLine(int16_t port, int32_t rate, int16_t parity, int16_t stopBits, int16_t dataBits) {
  uint8_t line = 0;
  switch (stopBits) {
    case 1: break;
    case 2: line |= 0x04; break;
    default: return PortErrStopBits;
  }
  switch (dataBits) {
    case 5: break;
    case 6: line |= 0x01; break;
    case 7: line |= 0x02; break;
    case 8: line |= 0x03; break;
    default: return PortErrDataBits;
  }
  switch (parity) {
    case 'N': case 'n': break;
    case 'O': case 'o': line |= 0x08; break;
    case 'E': case 'e': line |= 0x18; break;
    default: return PortErrParity;
  }
  switch (static_cast<uint16_t>(rate & 0xFFFF)) {
    case 0x012C: line |= 0x40; break;  // 300
    case 0x0258: line |= 0x60; break;  // 600
    case 0x04B0: line |= 0x80; break;  // 1200
    case 0x0960: line |= 0xA0; break;  // 2400
    case 0x12C0: line |= 0xC0; break;  // 4800
    case 0x2580: line |= 0xE0; break;  // 9600
    case 0x4B00: break;                // 19200
    case 0x9600:                       // 38400
    case 0xE100:                       // 57600, asked for as 38400
    case 0xC200: line |= 0x20; break;  // 115200, asked for as 38400
    default: return PortErrRate;
  }
  return Done(Call(0x00, port, line));
}

int16_t PortPutc(int16_t port, int16_t ch) {
  const uint16_t ax = Call(0x01, port, Low(ch));
  if (ax == FossilLineLost) return PortLineLost;
  return ax == 0 ? PortErrFail : 0;
}

int16_t PortGetc(int16_t port) {
  const uint16_t ax = Call(0x02, port);
  if (ax == FossilLineLost) return PortLineLost;
  return ax == 0xFFFF ? PortNothing : static_cast<int16_t>(ax & 0xFF);
}

int16_t PortInit(int16_t port, int32_t rate, int16_t parity, int16_t stopBits, int16_t dataBits) {
  if (Call(0x04, port, 0, 0) != 0x1954) return PortErrNoDriver;
  if (PortSetLine(port, rate, parity, stopBits, dataBits) != 0) {
    PortDeinit(port);
    return PortErrFail;
  }
  if (PortDtr(port, 1) == PortLineLost || PortHwFlow(port, 1) == PortLineLost) return PortLineLost;
  return port;
}

int16_t PortDeinit(int16_t port) { return Done(Call(0x05, port)); }

int16_t PortDtr(int16_t port, int16_t on) { return Done(Call(0x06, port, Low(on))); }

int16_t PortPurge(int16_t port, int16_t which) {
  switch (which) {
    case PurgeTx: return Done(Call(0x09, port));
    case PurgeRx: return Done(Call(0x0A, port));
    case PurgeBoth: {
      const int16_t tx = Done(Call(0x09, port));
      const int16_t rx = Done(Call(0x0A, port));
      return tx != 0 ? tx : rx;
    }
    default: return 0;
  }
}

int16_t PortPutcNoWait(int16_t port, int16_t ch) {
  const uint16_t ax = Call(0x0B, port, Low(ch));
  if (ax == FossilLineLost) return PortLineLost;
  return ax == 1 ? ch : PortErrFail;
}

int16_t PortPeek(int16_t port) {
  const uint16_t ax = Call(0x0C, port);
  if (ax == FossilLineLost) return PortLineLost;
  return ax == 0xFFFF ? PortNothing : static_cast<int16_t>(ax);
}

int16_t PortPeekNow(int16_t port) {
  if (Call(0x1C, port, 0, 0) == FossilLineLost) return PortLineLost;
  return PortPeek(port);
}

int16_t PortStatus(int16_t port) {
  const uint16_t ax = Call(0x03, port);
  return ax == FossilLineLost ? PortLineLost : static_cast<int16_t>(ax & 0x7FFF);
}

int16_t PortHwFlow(int16_t port, int16_t on) { return Done(Call(0x0F, port, on == 1 ? FlowRtsCts : FlowNone)); }

int16_t PortFlow(int16_t port, int16_t mask) { return Done(Call(0x0F, port, Low(mask))); }

int16_t PortOpen(int16_t port, int32_t rate, char parity, int16_t dataBits, int16_t stopBits) {
  const int16_t init = PortInit(port, rate, static_cast<int16_t>(static_cast<signed char>(parity)), stopBits, dataBits);
  if (init == PortLineLost) return PortLineLost;
  if (init < 0) return PortErrFail;
  if (PortHwFlow(port, 1) == PortLineLost || PortPurge(port, PurgeBoth) == PortLineLost) return PortLineLost;
  PortBreakInstall();
  PortBreakClear();
  return port;
}

int16_t PortOpenDevice(int16_t port, const char* path, int32_t rate) {
  if (port < 0 || path == nullptr || !FossilSetDevice(static_cast<unsigned>(port), path)) return PortErrFail;
  return PortOpen(port, rate, 'N', 8, 1);
}

int16_t PortSetParams(int16_t port, int32_t rate, char parity, int16_t dataBits, int16_t stopBits) {
  const int16_t r = PortSetLine(port, rate, static_cast<int16_t>(static_cast<signed char>(parity)), stopBits, dataBits);
  return r == PortLineLost ? r : 0;
}

int16_t PortSetSpeed(int16_t port, int32_t rate) {
  if (rate < 100 || rate > 6553500 || rate % 100 != 0) return PortErrRate;
  return Call(0x1E, port, 0, static_cast<uint16_t>(rate / 100)) == 0 ? 0 : PortErrRate;
}

int16_t PortClose(int16_t port) {
  PortDtr(port, 0);
  const int16_t result = PortDeinit(port);
  PortBreakRemove();
  return result;
}

int16_t PortGetcWait(int16_t port) { return PortGetc(port); }

int16_t PortGetcBy(int16_t port, uint32_t deadline, uint16_t gatherMs) {
  const int16_t peek = PortPeekBy(port, deadline, gatherMs);
  return peek < 0 ? peek : PortGetc(port);
}

int16_t PortPeekBy(int16_t port, uint32_t deadline, uint16_t gatherMs) {
  const auto gather = static_cast<uint8_t>(gatherMs > 255 ? 255 : gatherMs);
  return Until(port, 0x1C, gather, deadline, [port] { return PortPeek(port); });
}

int16_t PortPutcWithin(int16_t port, uint8_t ch, uint16_t boundMs, uint16_t roomBytes) {
  const auto room = static_cast<uint8_t>(roomBytes > 255 ? 255 : roomBytes);
  const int16_t r = Until(port, 0x1D, room, ClockMs() + boundMs, [port, ch] {
    const int16_t put = PortPutcNoWait(port, ch);
    return put == PortErrFail ? PortNothing : put;
  });
  if (r == PortLineLost) return r;
  return r == PortNothing ? PortErrFail : 0;
}

int16_t PortSwFlow(int16_t port, int16_t mode) { return PortFlow(port, mode == 1 ? FlowXonBoth : FlowXonBothRtsCts); }

void PortBreakInstall() {
  if (ModemState.BreakHooked == 1) return;
  ModemState.BreakFlag.store(0);
  BreakVectorGet(&ModemState.SavedBreakVector);
  BreakVectorSetHandler(PortBreakHandler);
  ModemState.BreakHooked = 1;
  // Every way out of the program puts the previous break action back.
  ShutdownAddHook(PortBreakRemove);
}

void PortBreakRemove() {
  if (ModemState.BreakHooked != 1) return;
  BreakVectorSet(&ModemState.SavedBreakVector);
  ModemState.BreakHooked = 0;
}

void PortBreakClear() { ModemState.BreakFlag.store(0); }

int16_t PortBreakPoll() { return ModemState.BreakFlag.exchange(0); }
