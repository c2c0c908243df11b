/*
 * Answers driver calls by logging them in Calls, switching on the function number in AH and
 * writing the result to AX. All state sits in one static object, and FakeFossilInstall must run
 * first to reset it and to point PortDriver and DelayHooks here. Callbacks run inside the calls
 * and pauses, so a scripted peer can fill Rx before the caller looks again.
 */
#include "fake_fossil.h"

#include <cstdio>
#include <cstdlib>

#include "modem/port.h"
#include "platform/delay.h"

namespace {

FakeFossil TheFake;

// The driver's waits (1Ch, 1Dh) on the fake clock: pauses of 1, 2, 4 ... 32
// ms, each one through DelayMs (so OnPause runs), until ready() or BX ms.
template <class Ready>
uint16_t FakeWait(uint16_t ms, Ready ready) {
  uint32_t waited = 0;
  // Readiness is tested before the limit, so a limit of 0 still polls once and bytes that arrive
  // during the last pause count.
  for (uint16_t pause = 1;; pause = pause < 32 ? static_cast<uint16_t>(pause * 2) : pause) {
    if (ready()) return 1;
    if (waited >= ms) return 0;
    // The last pause is cut to what is left: a limit of 10 ms gives pauses of 1, 2, 4 and 3.
    const uint16_t step = static_cast<uint16_t>(ms - waited < pause ? ms - waited : pause);
    DelayMs(step);
    waited += step;
  }
}

void FakeEntry(FossilRegs* regs) {
  FakeFossil& f = TheFake;
  const uint8_t ah = regs->AX >> 8;
  const uint8_t al = regs->AX & 0xFF;
  f.Calls.push_back({ah, al, regs->BX, regs->DX});
  // Tested after the call is logged, so Calls keeps growing on the lost line while Tx and Rx stay
  // as they are.
  if (f.Starved) {
    regs->AX = FossilLineLost;
    return;
  }
  switch (ah) {
    case 0x01:  // transmit with wait
      f.Tx.push_back(al);
      if (f.OnTx) f.OnTx(al);
      regs->AX = 0x6000;  // line status: transmitter empty
      break;
    case 0x02:  // receive with wait
      if (f.Rx.empty() && f.OnStarve) f.OnStarve();
      if (f.Rx.empty()) {
        std::fprintf(stderr, "fake driver: receive with an empty queue would block forever\n");
        if (!f.OnStarved) std::abort();
        // Set before the callback, so a driver call made from inside OnStarved is already answered
        // as a lost line.
        f.Starved = true;
        f.OnStarved();
        regs->AX = FossilLineLost;
        break;
      }
      regs->AX = f.Rx.front();
      f.Rx.pop_front();
      break;
    case 0x04:  // activate port
      regs->AX = f.Present ? 0x1954 : 0x0000;
      break;
    case 0x0B:  // transmit no wait
      if (f.TxFull) {
        regs->AX = 0;
      } else {
        f.Tx.push_back(al);
        if (f.OnTx) f.OnTx(al);
        regs->AX = 1;
      }
      break;
    case 0x0C:  // peek
      // An empty queue gives 0xFFFF, which no data byte can: a waiting 0xFF reads as 0x00FF.
      regs->AX = f.Rx.empty() ? 0xFFFF : f.Rx.front();
      break;
    case 0x0A:  // purge input
      f.Rx.clear();
      regs->AX = 0;
      break;
    case 0x09:  // purge output: what is still queued never reaches the line
      // With TxOnLine 3 and 5 bytes in Tx, the last 2 are dropped. The default SIZE_MAX is never
      // below the size, so nothing is.
      if (f.TxOnLine < f.Tx.size()) f.Tx.resize(f.TxOnLine);
      regs->AX = 0;
      break;
    case 0x1C:  // wait for received bytes
      regs->AX = FakeWait(regs->BX, [] { return !TheFake.Rx.empty(); });
      break;
    case 0x1D:  // wait for room to transmit
      regs->AX = FakeWait(regs->BX, [] { return !TheFake.TxFull; });
      break;
    default:
      regs->AX = 0;
      break;
  }
}

}  // namespace

std::vector<uint8_t> FakeFossil::Functions() const {
  std::vector<uint8_t> out;
  for (const FakeCall& c : Calls) out.push_back(c.Ah);
  return out;
}

std::vector<std::string> FakeFossil::Trace() const {
  std::vector<std::string> out;
  bool inTx = false;  // the last step is a tx run that may grow
  for (const FakeCall& c : Calls) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%02X", c.Al);
    switch (c.Ah) {
      case 0x01:
      case 0x0B:
        // inTx is true only while the last element is a tx run, so back() exists and is the right
        // one. The functions skipped below leave inTx alone, so polling between two bytes does not
        // split a run.
        if (!inTx) out.push_back("tx ");
        out.back().push_back(static_cast<char>(c.Al));
        inTx = c.Al != '\r';
        break;
      case 0x02:
      case 0x03:
      case 0x0C:
      case 0x1C:
      case 0x1D:
        break;
      case 0x00: out.push_back(std::string("line ") + hex); inTx = false; break;
      case 0x1E: out.push_back("speed " + std::to_string(c.Bx * 100)); inTx = false; break;
      case 0x0F: out.push_back(std::string("flow ") + hex); inTx = false; break;
      case 0x09: out.push_back("purge-tx"); inTx = false; break;
      case 0x0A: out.push_back("purge-rx"); inTx = false; break;
      case 0x06: out.push_back("dtr " + std::to_string(c.Al)); inTx = false; break;
      case 0x04: out.push_back("init"); inTx = false; break;
      case 0x05: out.push_back("deinit"); inTx = false; break;
      default: out.push_back("fn " + std::to_string(c.Ah)); inTx = false; break;
    }
  }
  return out;
}

namespace {

void FakeDelay(uint16_t ms) {
  // The clock moves first, so OnPause sees the time at the end of the pause.
  TheFake.NowMs += ms;
  if (TheFake.OnPause) TheFake.OnPause(ms);
}

uint32_t FakeClock() { return TheFake.NowMs; }

}  // namespace

FakeFossil& FakeFossilInstall() {
  // Assigning keeps the object's address: references from an earlier install stay valid but now
  // see the cleared state, callbacks included.
  TheFake = FakeFossil{};
  PortDriver = FakeEntry;
  DelayHooks = {FakeDelay, FakeClock};
  return TheFake;
}

FakeFossil& Fake() { return TheFake; }
