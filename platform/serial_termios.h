// How the serial driver turns FOSSIL line parameter bytes (function 00h) and
// flow masks (function 0Fh) into termios settings. Platform-internal.
#pragma once
#include <termios.h>

#include <cstdint>

// Raw bytes both ways, the receiver on, modem status lines ignored.
void SerialMakeRaw(termios* t);
// The flow mask: bit 0 XON/XOFF on transmit (IXON), bit 1 CTS/RTS (CRTSCTS),
// bit 3 XON/XOFF on receive (IXOFF).
void SerialApplyFlow(termios* t, uint8_t mask);
// The line parameter byte: bits 7-5 rate code (010 300 ... 111 9600, 000 19200,
// 001 38400), bits 4-3 parity (01 odd, 11 even, else none), bit 2 two stop
// bits, bits 1-0 data bits (5 + value). The result is raw, with flow mask flow.
void SerialApplyLine(termios* t, uint8_t line, uint8_t flow);
// Sets the speed alone, any of the termios rates from 50 to 230400 bit/s;
// false (t unchanged) for another rate.
bool SerialApplySpeed(termios* t, uint32_t rate);
// The line time of one byte in nanoseconds for the speed and frame in t:
// start bit, data bits, parity bit, stop bits. An unknown speed counts as
// 38400 bit/s.
int64_t SerialByteNs(const termios* t);
