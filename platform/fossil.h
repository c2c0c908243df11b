// Register-level entry point of the serial driver, shaped after the FOSSIL
// interface (software interrupt 14h on DOS): the function number in AH, its
// byte argument in AL, BX and the port number in DX going in, the result in AX.
#pragma once
#include <cstdint>

struct FossilRegs {
  uint16_t AX;  // in: AH = function, AL = byte argument; out: result
  uint16_t BX;
  uint16_t DX;  // port number, 0 = first port
};

using FossilEntry = void (*)(FossilRegs* regs);

// The POSIX driver: FOSSIL port n is served on the device named by the
// environment variable FOSSIL_PORT<n>, by default /dev/ttyS<n>.
void FossilInt14(FossilRegs* regs);

// Hands every byte that the driver holds in its transmit buffers to the
// devices, without waiting. The driver does this by itself before it blocks
// and every millisecond or so while it is called; every other wait of the
// platform layer (ShutdownPoll: the delay, the keyboard) calls it, so that
// nothing sent sits in a buffer while the program waits.
void FossilFlush();
