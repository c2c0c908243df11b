// Serial port layer: one operation per FOSSIL driver function, and the port
// open/close, wait and flow operations built on them, plus the break hook.
// Every driver call goes through PortDriver.
#pragma once
#include "platform/api.h"
#include <stdint.h>

#include "modem/state.h"
#include "platform/fossil.h"

// The functions have C linkage, so that other languages find them by these
// names in the shared library.
KOVRA_BEGIN_DECLS

// The driver entry point; tests replace it with a fake.
extern FossilEntry PortDriver;

// Result codes.
KOVRA_CONST(int16_t, PortErrFail, -1);
// The line is lost: the device hung up, went away or failed. Once lost, every
// call on the port returns this at once (after the bytes that had arrived
// before are received) until PortClose; PortOpen may then try again. The
// command channel and the voice streams pass it up as ModemLineLost and
// VoiceLineLost, the same value. The library never ends the program.
KOVRA_CONST(int16_t, PortLineLost, -30);
KOVRA_CONST(int16_t, PortErrNoDriver, -3);
KOVRA_CONST(int16_t, PortNothing, -8);
KOVRA_CONST(int16_t, PortErrRate, -25);
KOVRA_CONST(int16_t, PortErrParity, -26);
KOVRA_CONST(int16_t, PortErrDataBits, -27);
KOVRA_CONST(int16_t, PortErrStopBits, -28);

// Flow masks (FOSSIL function 0Fh) and purge selectors.
KOVRA_CONST(int16_t, FlowNone, 0xF0);
KOVRA_CONST(int16_t, FlowXonTx, 0xF1);
KOVRA_CONST(int16_t, FlowRtsCts, 0xF2);
KOVRA_CONST(int16_t, FlowXonRx, 0xF8);
KOVRA_CONST(int16_t, FlowXonBoth, 0xF9);
KOVRA_CONST(int16_t, FlowXonBothRtsCts, 0xFB);
KOVRA_CONST(int16_t, PurgeTx, 0xF1);
KOVRA_CONST(int16_t, PurgeRx, 0xF8);
KOVRA_CONST(int16_t, PurgeBoth, 0xF9);

// Driver calls.
int16_t PortSetLine(int16_t port, int32_t rate, int16_t parity, int16_t stopBits, int16_t dataBits);
int16_t PortPutc(int16_t port, int16_t ch);
int16_t PortGetc(int16_t port);
int16_t PortInit(int16_t port, int32_t rate, int16_t parity, int16_t stopBits, int16_t dataBits);
int16_t PortDeinit(int16_t port);
int16_t PortDtr(int16_t port, int16_t on);
int16_t PortPurge(int16_t port, int16_t which);
int16_t PortPutcNoWait(int16_t port, int16_t ch);
int16_t PortPeek(int16_t port);
// Peeks after taking everything the device has, without waiting.
int16_t PortPeekNow(int16_t port);
// FOSSIL function 03h: the line status (FossilStatusData: bytes waiting,
// FossilStatusRoom, FossilStatusEmpty: the transmit buffer), or PortLineLost.
int16_t PortStatus(int16_t port);
int16_t PortHwFlow(int16_t port, int16_t on);
int16_t PortFlow(int16_t port, int16_t mask);

// Port operations.
int16_t PortOpen(int16_t port, int32_t rate, char parity, int16_t dataBits, int16_t stopBits);
int16_t PortSetParams(int16_t port, int32_t rate, char parity, int16_t dataBits, int16_t stopBits);
// Opens the device at path (for example "/dev/ttyACM0") as the port (0 .. 7)
// at rate bit/s, 8 data bits, no parity, 1 stop bit, as PortOpen does: no
// FOSSIL_PORT<n> variable is needed. The port, or PortErrFail (the reason is
// on standard error) or PortLineLost.
int16_t PortOpenDevice(int16_t port, const char* path, int32_t rate);
int16_t PortClose(int16_t port);
// Sets the line speed alone to rate bit/s (57600, 115200, 230400: the rates
// that the line parameter byte of PortSetLine cannot hold), the frame and
// flow staying as they are. 0, or PortErrRate.
int16_t PortSetSpeed(int16_t port, int32_t rate);
// Receives one byte, waiting as long as it takes: the byte, PortLineLost, or
// PortNothing when a terminating signal ended the wait.
int16_t PortGetcWait(int16_t port);
// Receives one byte, waiting at most until ClockMs() reaches deadline: the
// byte, PortNothing when none came in time (or a terminating signal ended the
// wait), or PortLineLost. The wait wakes when bytes arrive, so the driver is
// never asked for a byte it does not have; with gatherMs > 0 a wait that
// follows a small arrival lets the next bytes gather that long first, so that
// a steady stream wakes the program once per gatherMs, not once a byte.
// PortGatherMs gives about 35 wake-ups a second.
KOVRA_CONST(uint16_t, PortGatherMs, 28);
KOVRA_CONST(uint16_t, PortMaxPauseMs, PortGatherMs);  // the earlier name
int16_t PortGetcBy(int16_t port, uint32_t deadline, uint16_t gatherMs);
// Waits as PortGetcBy does, but leaves the byte waiting: the byte that will
// be received next, PortNothing, or PortLineLost.
int16_t PortPeekBy(int16_t port, uint32_t deadline, uint16_t gatherMs);
// Transmits one byte; while the port has no room (the modem holds it back
// with flow control) it waits, for at most boundMs, until the transmit buffer
// has room for roomBytes (1..255; more than 1 lets the buffer drain first, so
// a stream refills it in one go). 0; PortErrFail when the byte could not go
// (or a terminating signal ended the wait); PortLineLost.
int16_t PortPutcWithin(int16_t port, uint8_t ch, uint16_t boundMs, uint16_t roomBytes);
int16_t PortSwFlow(int16_t port, int16_t mode);

// Break hook.
void PortBreakInstall();
void PortBreakRemove();
void PortBreakClear();
int16_t PortBreakPoll();

KOVRA_END_DECLS
