// POSIX stand-in for a resident FOSSIL driver: each FOSSIL port is a serial
// device (or a pseudo-terminal) driven through termios. The driver keeps a
// small read-ahead buffer per port, which serves function 0Ch (peek) and 02h
// (receive) without a system call while it holds bytes.
#include "platform/fossil.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/shutdown.h"

namespace {

constexpr int kMaxPorts = 16;
constexpr uint16_t kFossilSignature = 0x1954;
constexpr uint16_t kLineStatusIdle = 0x6000;  // transmitter holding and shift registers empty
constexpr uint16_t kNothing = 0xFFFF;
constexpr int kReadAhead = 256;

struct SerialPort {
  int Fd = -1;
  termios Saved{};       // the device's settings before 04h
  uint8_t Flow = 0;      // last flow mask of 0Fh
  uint8_t Buf[kReadAhead];
  int Head = 0;          // next byte in Buf
  int Len = 0;           // bytes left in Buf from Head
  char Device[256] = {};
};

SerialPort Ports[kMaxPorts];
bool HookAdded = false;

[[noreturn]] void Lost(SerialPort& p, const char* reason) {
  std::fprintf(stderr, "serial port lost: %s: %s\n", p.Device, reason);
  std::exit(1);
}

[[noreturn]] void NotActive(unsigned port) {
  std::fprintf(stderr, "FOSSIL port %u is not active\n", port);
  std::exit(1);
}

void ApplyFlow(termios& t, uint8_t mask) {
  t.c_iflag &= ~(IXON | IXOFF | IXANY);
  t.c_cflag &= ~CRTSCTS;
  if (mask & 0x01) t.c_iflag |= IXON;
  if (mask & 0x02) t.c_cflag |= CRTSCTS;
  if (mask & 0x08) t.c_iflag |= IXOFF;
  t.c_cc[VSTART] = 0x11;
  t.c_cc[VSTOP] = 0x13;
}

// Raw bytes both ways, the receiver on, modem lines ignored.
void MakeRaw(termios& t) {
  cfmakeraw(&t);
  t.c_cflag |= CLOCAL | CREAD;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
}

void SetTermios(SerialPort& p, const termios& t) {
  while (tcsetattr(p.Fd, TCSANOW, &t) != 0 && errno == EINTR) ShutdownCheck();
}

void SetDtr(SerialPort& p, bool on) {
  int bits = TIOCM_DTR;
  ioctl(p.Fd, on ? TIOCMBIS : TIOCMBIC, &bits);  // a pseudo-terminal refuses; that is fine
}

void Release(SerialPort& p) {
  SetTermios(p, p.Saved);
  close(p.Fd);
  p.Fd = -1;
  p.Head = p.Len = 0;
}

// On every exit path: DTR down, the device's own settings back, closed.
void RestoreAll() {
  for (SerialPort& p : Ports) {
    if (p.Fd < 0) continue;
    SetDtr(p, false);
    Release(p);
  }
}

// Fills the read-ahead buffer, which must be empty. Without wait it makes one
// read() and returns false if nothing was there.
bool Fill(SerialPort& p, bool wait) {
  for (;;) {
    const ssize_t n = read(p.Fd, p.Buf, sizeof p.Buf);
    if (n > 0) {
      p.Head = 0;
      p.Len = static_cast<int>(n);
      return true;
    }
    if (n == 0) Lost(p, "end of file");
    if (errno == EINTR) {
      ShutdownCheck();
      continue;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK) Lost(p, std::strerror(errno));
    if (!wait) return false;
    const short ev = ShutdownPoll(p.Fd, POLLIN, -1);
    if ((ev & (POLLHUP | POLLERR | POLLNVAL)) && !(ev & POLLIN)) Lost(p, "hang-up");
  }
}

// Writes one byte. Without wait it returns false if the device takes nothing.
bool Put(SerialPort& p, uint8_t ch, bool wait) {
  for (;;) {
    const ssize_t n = write(p.Fd, &ch, 1);
    if (n == 1) return true;
    if (n < 0 && errno == EINTR) {
      ShutdownCheck();
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) Lost(p, std::strerror(errno));
    if (!wait) return false;
    const short ev = ShutdownPoll(p.Fd, POLLOUT, -1);
    if ((ev & (POLLHUP | POLLERR | POLLNVAL)) && !(ev & POLLOUT)) Lost(p, "hang-up");
  }
}

// 04h: opens the device, keeps its settings for 05h and the exit path.
uint16_t Activate(unsigned port) {
  if (port >= kMaxPorts) {
    std::fprintf(stderr, "FOSSIL port %u: no such port (0 to %d)\n", port, kMaxPorts - 1);
    return 0;
  }
  SerialPort& p = Ports[port];
  if (p.Fd >= 0) return kFossilSignature;  // already ours: stays as it is
  char var[32];
  std::snprintf(var, sizeof var, "FOSSIL_PORT%u", port);
  const char* dev = std::getenv(var);
  if (dev != nullptr && dev[0] != '\0') {
    std::snprintf(p.Device, sizeof p.Device, "%s", dev);
  } else {
    std::snprintf(p.Device, sizeof p.Device, "/dev/ttyS%u", port);
  }
  const int fd = open(p.Device, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    std::fprintf(stderr, "cannot open serial port %s: %s\n", p.Device, std::strerror(errno));
    return 0;
  }
  const char* why = nullptr;
  if (tcgetattr(fd, &p.Saved) != 0) {
    why = std::strerror(errno);
  } else if (ioctl(fd, TIOCEXCL) != 0) {
    why = std::strerror(errno);
  } else if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // TIOCEXCL does not hold against a privileged second program; the lock does.
    why = errno == EWOULDBLOCK ? "in use by another program" : std::strerror(errno);
  }
  if (why != nullptr) {
    std::fprintf(stderr, "cannot open serial port %s: %s\n", p.Device, why);
    close(fd);
    return 0;
  }
  p.Fd = fd;
  p.Head = p.Len = 0;
  p.Flow = 0;
  termios t = p.Saved;
  MakeRaw(t);
  ApplyFlow(t, 0);
  SetTermios(p, t);
  ShutdownInstall();
  if (!HookAdded) {
    HookAdded = true;
    ShutdownAddHook(RestoreAll);
  }
  return kFossilSignature;
}

// 00h: bits 7-5 rate code, 4-3 parity, 2 stop bits, 1-0 data bits.
void SetLine(SerialPort& p, uint8_t line) {
  static constexpr speed_t kRates[8] = {B19200, B38400, B300, B600, B1200, B2400, B4800, B9600};
  static constexpr tcflag_t kSizes[4] = {CS5, CS6, CS7, CS8};
  termios t{};
  if (tcgetattr(p.Fd, &t) != 0) return;
  MakeRaw(t);
  t.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB);
  t.c_cflag |= kSizes[line & 0x03];
  if (line & 0x04) t.c_cflag |= CSTOPB;
  switch ((line >> 3) & 0x03) {
    case 1: t.c_cflag |= PARENB | PARODD; break;
    case 3: t.c_cflag |= PARENB; break;
    default: break;  // 00 and 10: none
  }
  cfsetispeed(&t, kRates[line >> 5]);
  cfsetospeed(&t, kRates[line >> 5]);
  ApplyFlow(t, p.Flow);
  SetTermios(p, t);
}

void SetFlow(SerialPort& p, uint8_t mask) {
  termios t{};
  if (tcgetattr(p.Fd, &t) != 0) return;
  p.Flow = mask;
  ApplyFlow(t, mask);
  SetTermios(p, t);
}

}  // namespace

void FossilInt14(FossilRegs* regs) {
  const uint8_t ah = regs->AX >> 8;
  const uint8_t al = regs->AX & 0xFF;
  const unsigned port = regs->DX;
  if (ah == 0x04) {
    regs->AX = Activate(port);
    regs->BX = 0x051B;  // revision 5, highest function 1Bh
    return;
  }
  SerialPort* sp = port < kMaxPorts && Ports[port].Fd >= 0 ? &Ports[port] : nullptr;
  switch (ah) {
    case 0x00:  // set line parameters
      if (sp) SetLine(*sp, al);
      regs->AX = kLineStatusIdle;
      break;
    case 0x01:  // transmit, waiting for room
      if (!sp) NotActive(port);
      ShutdownCheck();
      Put(*sp, al, true);
      regs->AX = kLineStatusIdle;
      break;
    case 0x02:  // receive, waiting for a byte
      if (!sp) NotActive(port);
      ShutdownCheck();
      if (sp->Len == 0) Fill(*sp, true);
      regs->AX = sp->Buf[sp->Head++];
      --sp->Len;
      break;
    case 0x05:  // deactivate
      if (sp) Release(*sp);
      regs->AX = 0;
      break;
    case 0x06:  // DTR
      if (sp) SetDtr(*sp, al != 0);
      regs->AX = 0;
      break;
    case 0x09:  // purge output
      if (sp) tcflush(sp->Fd, TCOFLUSH);
      regs->AX = 0;
      break;
    case 0x0A:  // purge input, the read-ahead included
      if (sp) {
        sp->Head = sp->Len = 0;
        tcflush(sp->Fd, TCIFLUSH);
      }
      regs->AX = 0;
      break;
    case 0x0B:  // transmit without waiting
      ShutdownCheck();
      regs->AX = sp && Put(*sp, al, false) ? 1 : 0;
      break;
    case 0x0C:  // peek
      ShutdownCheck();
      if (sp && (sp->Len > 0 || Fill(*sp, false))) {
        regs->AX = sp->Buf[sp->Head];
      } else {
        regs->AX = kNothing;
      }
      break;
    case 0x0F:  // flow control
      if (sp) SetFlow(*sp, al);
      regs->AX = 0;
      break;
    default:
      break;
  }
}
