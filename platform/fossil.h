// Register-level entry point of the serial driver, shaped after the FOSSIL
// interface (software interrupt 14h on DOS): the function number in AH, its
// byte argument in AL, BX and the port number in DX going in, the result in AX.
#pragma once
#include "platform/api.h"
#include <stdint.h>

// The functions have C linkage, so that other languages find them by these
// names in the shared library.
KOVRA_BEGIN_DECLS

typedef struct FossilRegs FossilRegs;
struct FossilRegs {
  uint16_t AX;  // in: AH = function, AL = byte argument; out: result
  uint16_t BX;
  uint16_t DX;  // port number, 0 = first port
};

typedef void (*FossilEntry)(FossilRegs* regs);

// The driver serves ports 0 .. FossilPorts - 1.
KOVRA_CONST(int, FossilPorts, 16);

// AX after any function on a port whose line is lost (the device hung up, went
// away or failed): the time-out bit of the line status, a value no function
// returns otherwise. Once lost, a port stays lost until 05h releases it; the
// receive functions (02h, 0Ch) still hand out what had arrived before.
KOVRA_CONST(uint16_t, FossilLineLost, 0x8000);

// Functions beyond the FOSSIL set, for callers that wait without polling:
// 1Ch waits until received bytes are waiting (AL: once bytes come, let them
//     gather this many milliseconds if the last look found only a few), at
//     most BX milliseconds; AX = 1 when bytes are waiting, 0 when the time
//     ran out or a signal (the break key) came, FossilWaitEnded when the wait
//     was ended (a terminating signal). BX = 0 takes what the device has
//     without waiting.
// 1Dh waits until the transmit buffer has room for AL bytes (0 counts as 1),
//     at most BX milliseconds; AX as for 1Ch.
KOVRA_CONST(uint16_t, FossilWaitEnded, 2);
// Line status of 03h (AH): data waiting, transmit buffer has room, empty.
KOVRA_CONST(uint16_t, FossilStatusData, 0x0100);
KOVRA_CONST(uint16_t, FossilStatusRoom, 0x2000);
KOVRA_CONST(uint16_t, FossilStatusEmpty, 0x4000);

// The POSIX driver: FOSSIL port n is served on the device named by the
// environment variable FOSSIL_PORT<n>, by default /dev/ttyS<n>.
//
// Input: each time the driver services a device it reads everything the
// device has into a 64 KB receive buffer per port. The driver never ends the
// program: a lost line is reported once on standard error and then as
// FossilLineLost by every function on that port.
//
// Output is paced as a UART would send it: the driver holds a 256-byte
// transmit buffer and hands its bytes to the device no faster than the line
// rate set with function 00h (start bit, data bits, parity bit and stop bits
// per byte). A device that reports its output queue (TIOCOUTQ: UARTs, USB
// serial adapters, USB modems) is instead kept below 256 queued bytes; a
// pseudo-terminal, which reports nothing useful, is paced by the line rate.
// FOSSIL_UNPACED=1 in the environment at function 04h turns pacing off for
// that port: bytes go to the device as fast as it takes them.
void FossilInt14(FossilRegs* regs);

// Hands over what is due now from every port's transmit buffer, without
// waiting. Every wait of the platform layer does this by itself, before it
// sleeps and whenever the next bytes are due.
void FossilFlush();

// Names the device that the next activation (04h) of the port opens, in
// place of FOSSIL_PORT<n> (nullptr or "": the variable again). False for a
// port out of range or a name over 255 bytes.
bool FossilSetDevice(unsigned port, const char* device);

// Why the last activation (04h) of the port failed, as an errno value (EBUSY:
// another program holds the device, ModemManager or a terminal program), or
// 0 after one that succeeded. A program that should not wait for such a
// device to be let go gives up on EBUSY.
int FossilOpenError(unsigned port);

// How many bytes wait in a device's output queue, or -1 if the device cannot
// tell. The driver asks at function 04h and keeps the queue bounded on a
// device that tells; tests replace it to stand in for such a device.
typedef int (*FossilQueueProbe)(int fd);
void FossilSetQueueProbe(FossilQueueProbe probe);  // nullptr: the real one

KOVRA_END_DECLS
