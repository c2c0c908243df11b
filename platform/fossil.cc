// POSIX stand-in for a resident FOSSIL driver: each FOSSIL port is a serial
// device (or a pseudo-terminal) driven through termios.
//
// Like a DOS driver, it keeps a transmit and a receive buffer per port, so that
// the byte-at-a-time calls (01h, 0Bh, 02h, 0Ch) cost no system call while the
// buffers can serve them. The device is serviced (pending bytes written,
// waiting bytes read ahead) when a buffer runs full or empty, before the driver
// blocks, on every other function, and at least once a millisecond from the
// byte calls. A wait always lets pending output drain, so the program and the
// modem never both wait on each other.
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
#include <ctime>

#include "platform/serial_termios.h"
#include "platform/shutdown.h"

namespace {

constexpr int kMaxPorts = 16;
constexpr uint16_t kFossilSignature = 0x1954;
constexpr uint16_t kLineStatusIdle = 0x6000;  // transmitter holding and shift registers empty
constexpr uint16_t kNothing = 0xFFFF;
constexpr int kBufSize = 256;
constexpr int64_t kServiceNs = 1000000;  // the byte calls look at the device at least this often

struct SerialPort {
  int Fd = -1;
  termios Saved{};       // the device's settings before 04h
  uint8_t Flow = 0;      // last flow mask of 0Fh
  uint8_t Rx[kBufSize];  // read ahead from the device
  int RxHead = 0;
  int RxLen = 0;
  uint8_t Tx[kBufSize];  // not yet handed to the device
  int TxHead = 0;
  int TxLen = 0;
  int64_t LastService = 0;
  char Device[256] = {};
};

SerialPort Ports[kMaxPorts];
bool HookAdded = false;
bool Exiting = false;  // in the exit hook: a failing device is just dropped

int64_t NowNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

[[noreturn]] void Lost(SerialPort& p, const char* reason) {
  std::fprintf(stderr, "serial port lost: %s: %s\n", p.Device, reason);
  std::exit(1);
}

[[noreturn]] void NotActive(unsigned port) {
  std::fprintf(stderr, "FOSSIL port %u is not active\n", port);
  std::exit(1);
}

bool Broken(short revents) { return (revents & (POLLHUP | POLLERR | POLLNVAL)) != 0; }

void SetTermios(SerialPort& p, const termios& t) {
  while (tcsetattr(p.Fd, TCSANOW, &t) != 0 && errno == EINTR) ShutdownCheck();
}

void SetDtr(SerialPort& p, bool on) {
  int bits = TIOCM_DTR;
  ioctl(p.Fd, on ? TIOCMBIS : TIOCMBIC, &bits);  // a pseudo-terminal refuses; that is fine
}

// Hands pending transmit bytes to the device as far as it takes them now.
void Drain(SerialPort& p) {
  while (p.TxLen > 0) {
    const ssize_t n = write(p.Fd, p.Tx + p.TxHead, p.TxLen);
    if (n > 0) {
      p.TxHead += static_cast<int>(n);
      p.TxLen -= static_cast<int>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) {
      ShutdownCheck();
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      if (Exiting) {
        p.TxLen = 0;
        break;
      }
      Lost(p, std::strerror(errno));
    }
    break;  // the device takes nothing more now
  }
  if (p.TxLen == 0) p.TxHead = 0;
}

// Reads what is waiting into the empty receive buffer, without waiting.
// Returns false if nothing was there.
bool ReadAhead(SerialPort& p) {
  for (;;) {
    const ssize_t n = read(p.Fd, p.Rx, sizeof p.Rx);
    if (n > 0) {
      p.RxHead = 0;
      p.RxLen = static_cast<int>(n);
      return true;
    }
    if (n == 0) Lost(p, "end of file");
    if (errno == EINTR) {
      ShutdownCheck();
      continue;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK) Lost(p, std::strerror(errno));
    return false;
  }
}

void Service(SerialPort& p) {
  Drain(p);
  if (p.RxLen == 0) ReadAhead(p);
  p.LastService = NowNs();
}

// The byte calls service the device once the last service is old enough.
void ServiceIfDue(SerialPort& p) {
  if (NowNs() - p.LastService >= kServiceNs) Service(p);
}

// 02h with an empty receive buffer: waits for bytes, letting output drain.
void WaitRx(SerialPort& p) {
  for (bool hangup = false;;) {
    Drain(p);
    if (ReadAhead(p)) break;
    if (hangup) Lost(p, "hang-up");
    const short ev = ShutdownPoll(p.Fd, static_cast<short>(POLLIN | (p.TxLen > 0 ? POLLOUT : 0)), -1);
    hangup = Broken(ev);
  }
  p.LastService = NowNs();
}

// Makes room for one byte in the transmit buffer. Without wait it returns
// false if the buffer stays full.
bool Room(SerialPort& p, bool wait) {
  for (bool hangup = false;;) {
    if (p.TxHead + p.TxLen < kBufSize) return true;
    Drain(p);
    if (p.TxLen < kBufSize) {
      std::memmove(p.Tx, p.Tx + p.TxHead, p.TxLen);
      p.TxHead = 0;
      return true;
    }
    if (!wait) return false;
    if (hangup) Lost(p, "hang-up");
    hangup = Broken(ShutdownPoll(p.Fd, POLLOUT, -1));
  }
}

void Release(SerialPort& p) {
  Drain(p);  // what the device still takes goes out; the rest is dropped
  SetTermios(p, p.Saved);
  close(p.Fd);
  p.Fd = -1;
  p.RxHead = p.RxLen = p.TxHead = p.TxLen = 0;
}

// On every exit path: DTR down, the device's own settings back, closed.
void RestoreAll() {
  Exiting = true;
  for (SerialPort& p : Ports) {
    if (p.Fd < 0) continue;
    SetDtr(p, false);
    Release(p);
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
  p.RxHead = p.RxLen = p.TxHead = p.TxLen = 0;
  p.Flow = 0;
  p.LastService = 0;
  termios t = p.Saved;
  SerialMakeRaw(&t);
  SerialApplyFlow(&t, 0);
  SetTermios(p, t);
  ShutdownInstall();
  if (!HookAdded) {
    HookAdded = true;
    ShutdownAddHook(RestoreAll);
  }
  return kFossilSignature;
}

void SetLine(SerialPort& p, uint8_t line) {
  termios t{};
  if (tcgetattr(p.Fd, &t) != 0) return;
  SerialApplyLine(&t, line, p.Flow);
  SetTermios(p, t);
}

void SetFlow(SerialPort& p, uint8_t mask) {
  termios t{};
  if (tcgetattr(p.Fd, &t) != 0) return;
  p.Flow = mask;
  SerialApplyFlow(&t, mask);
  SetTermios(p, t);
}

}  // namespace

void FossilFlush() {
  for (SerialPort& p : Ports)
    if (p.Fd >= 0) Drain(p);
}

void FossilInt14(FossilRegs* regs) {
  const uint8_t ah = regs->AX >> 8;
  const uint8_t al = regs->AX & 0xFF;
  const unsigned port = regs->DX;
  if (ah == 0x04) {
    regs->AX = Activate(port);
    regs->BX = 0x051B;  // revision 5, highest function 1Bh
    return;
  }
  ShutdownCheck();
  SerialPort* sp = port < kMaxPorts && Ports[port].Fd >= 0 ? &Ports[port] : nullptr;
  switch (ah) {
    case 0x01:  // transmit, waiting for room
      if (!sp) NotActive(port);
      Room(*sp, true);
      sp->Tx[sp->TxHead + sp->TxLen++] = al;
      ServiceIfDue(*sp);
      regs->AX = kLineStatusIdle;
      return;
    case 0x02:  // receive, waiting for a byte
      if (!sp) NotActive(port);
      if (sp->RxLen == 0) WaitRx(*sp);
      regs->AX = sp->Rx[sp->RxHead++];
      --sp->RxLen;
      return;
    case 0x0B:  // transmit without waiting
      if (sp && Room(*sp, false)) {
        sp->Tx[sp->TxHead + sp->TxLen++] = al;
        ServiceIfDue(*sp);
        regs->AX = 1;
      } else {
        regs->AX = 0;
      }
      return;
    case 0x0C:  // peek
      if (sp) ServiceIfDue(*sp);
      regs->AX = sp && sp->RxLen > 0 ? sp->Rx[sp->RxHead] : kNothing;
      return;
    default:
      break;
  }
  // The other functions act on the device at once; pending output goes first.
  if (sp) Drain(*sp);
  switch (ah) {
    case 0x00:  // set line parameters
      if (sp) SetLine(*sp, al);
      regs->AX = kLineStatusIdle;
      break;
    case 0x05:  // deactivate
      if (sp) Release(*sp);
      regs->AX = 0;
      break;
    case 0x06:  // DTR
      if (sp) SetDtr(*sp, al != 0);
      regs->AX = 0;
      break;
    case 0x09:  // purge output, the driver's own buffer included
      if (sp) {
        sp->TxHead = sp->TxLen = 0;
        tcflush(sp->Fd, TCOFLUSH);
      }
      regs->AX = 0;
      break;
    case 0x0A:  // purge input, the read-ahead included
      if (sp) {
        sp->RxHead = sp->RxLen = 0;
        tcflush(sp->Fd, TCIFLUSH);
      }
      regs->AX = 0;
      break;
    case 0x0F:  // flow control
      if (sp) SetFlow(*sp, al);
      regs->AX = 0;
      break;
    default:
      break;
  }
}
