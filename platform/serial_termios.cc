#include "platform/serial_termios.h"

void SerialMakeRaw(termios* t) {
  cfmakeraw(t);
  t->c_cflag |= CLOCAL | CREAD;
  t->c_cc[VMIN] = 1;
  t->c_cc[VTIME] = 0;
}

void SerialApplyFlow(termios* t, uint8_t mask) {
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
