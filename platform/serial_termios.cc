/*
 * Translates line, flow and rate values into termios fields, and computes from such a struct how
 * long a byte takes. The functions edit only the struct they are given; handing it to a device is
 * left to the caller. SerialApplyLine starts from raw mode and ends with the flow mask, while
 * SerialApplySpeed can follow it for rates the line byte cannot express.
 */
#include "platform/serial_termios.h"

void SerialMakeRaw(termios* t) {
  cfmakeraw(t);
  t->c_cflag |= CLOCAL | CREAD;
  t->c_cc[VMIN] = 1;
  t->c_cc[VTIME] = 0;
}

void SerialApplyFlow(termios* t, uint8_t mask) {
  // Cleared first, so a mask replaces the former flow control.
  t->c_iflag &= ~(IXON | IXOFF | IXANY);
  t->c_cflag &= ~CRTSCTS;
  if (mask & 0x01) t->c_iflag |= IXON;
  if (mask & 0x02) t->c_cflag |= CRTSCTS;
  if (mask & 0x08) t->c_iflag |= IXOFF;
  t->c_cc[VSTART] = 0x11;
  t->c_cc[VSTOP] = 0x13;
}

void SerialApplyLine(termios* t, uint8_t line, uint8_t flow) {
  static constexpr speed_t kRates[8] = {B19200, B38400, B300, B600, B1200, B2400, B4800, B9600};
  static constexpr tcflag_t kSizes[4] = {CS5, CS6, CS7, CS8};
  SerialMakeRaw(t);
  // CSIZE spans several bits, so the CS8 from cfmakeraw must go before another size is ORed in.
  // Line byte 0xE3 gives index 7 (B9600), CS8, no parity, one stop bit.
  t->c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB);
  t->c_cflag |= kSizes[line & 0x03];
  if (line & 0x04) t->c_cflag |= CSTOPB;
  switch ((line >> 3) & 0x03) {
    case 1: t->c_cflag |= PARENB | PARODD; break;
    case 3: t->c_cflag |= PARENB; break;
    default: break;  // 00 and 10: none
  }
  cfsetispeed(t, kRates[line >> 5]);
  cfsetospeed(t, kRates[line >> 5]);
  SerialApplyFlow(t, flow);
}

namespace {

struct RateOf {
  speed_t Speed;
  int64_t Bits;
};
constexpr RateOf kSpeeds[] = {{B50, 50},       {B75, 75},       {B110, 110},     {B134, 134},
                              {B150, 150},     {B200, 200},     {B300, 300},     {B600, 600},
                              {B1200, 1200},   {B1800, 1800},   {B2400, 2400},   {B4800, 4800},
                              {B9600, 9600},   {B19200, 19200}, {B38400, 38400}, {B57600, 57600},
                              {B115200, 115200}, {B230400, 230400}};

}  // namespace

bool SerialApplySpeed(termios* t, uint32_t rate) {
  for (const RateOf& r : kSpeeds) {
    if (r.Bits != rate) continue;
    cfsetispeed(t, r.Speed);
    cfsetospeed(t, r.Speed);
    return true;
  }
  return false;
}

int64_t SerialByteNs(const termios* t) {
  const speed_t speed = cfgetospeed(t);
  int64_t rate = 38400;
  for (const RateOf& r : kSpeeds)
    if (r.Speed == speed) rate = r.Bits;
  int64_t bits = 1;  // the start bit
  switch (t->c_cflag & CSIZE) {
    case CS5: bits += 5; break;
    case CS6: bits += 6; break;
    case CS7: bits += 7; break;
    default: bits += 8; break;
  }
  if (t->c_cflag & PARENB) ++bits;
  bits += (t->c_cflag & CSTOPB) ? 2 : 1;
  // Rounds down: 10 bits at 9600 give 1041666 ns.
  return bits * 1000000000 / rate;
}
