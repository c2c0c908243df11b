// Register-level entry point of the serial driver, shaped after the FOSSIL
// interface (software interrupt 14h on DOS): the function number in AH, its
// byte argument in AL, BX and the port number in DX going in, the result in AX.
#pragma once
#include <cstdint>

// The functions have C linkage, so that other languages find them by these
// names in the shared library.
extern "C" {

struct FossilRegs {
  uint16_t AX;  // in: AH = function, AL = byte argument; out: result
  uint16_t BX;
  uint16_t DX;  // port number, 0 = first port
};

using FossilEntry = void (*)(FossilRegs* regs);

// The POSIX driver: FOSSIL port n is served on the device named by the
// environment variable FOSSIL_PORT<n>, by default /dev/ttyS<n>.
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

// How many bytes wait in a device's output queue, or -1 if the device cannot
// tell. The driver asks at function 04h and keeps the queue bounded on a
// device that tells; tests replace it to stand in for such a device.
using FossilQueueProbe = int (*)(int fd);
void FossilSetQueueProbe(FossilQueueProbe probe);  // nullptr: the real one

}  // extern "C"
