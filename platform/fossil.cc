// POSIX stand-in for a resident FOSSIL driver: each FOSSIL port is a serial
// device (or a pseudo-terminal) driven through termios.
//
// Like a DOS driver, it keeps a transmit buffer (256 bytes) and a receive
// buffer (64 KB) per port, so that the byte-at-a-time calls (01h, 0Bh, 02h,
// 0Ch) cost no system call while the buffers can serve them. Each look at the
// device reads everything it has: reception has no cap but the device's. The transmit buffer drains as a UART
// would drain it: no faster than the line rate, or, on a device that reports
// its output queue, no further than a short queue; so the peer's XOFF takes
// effect within a few bytes and the program never runs far ahead of the line.
//
// The device is serviced (due bytes handed over, waiting bytes read ahead)
// when a buffer runs full or empty, on every other function, at least once a
// millisecond from the byte calls, and from every wait of the platform layer
// (the before-wait hook), which also wakes up whenever the next bytes are due.
// No wait spins: each one sleeps in ppoll() until the next bytes are due, the
// device can take more, a byte arrives, a line hangs up or a signal comes.
// A wait for input (1Ch) may let bytes gather a few milliseconds first, so a
// steady stream wakes the program some 35 times a second, not once a byte.
//
// A device that hangs up, goes away or fails is a lost line: reported once
// on standard error, then FossilLineLost from every function on that port
// (what had arrived before is still handed out). The driver never ends the
// program.
#include "platform/fossil.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/serial_termios.h"
#include "platform/shutdown.h"
#include "platform/wait.h"

namespace {

constexpr int kMaxPorts = FossilPorts;
constexpr uint16_t kFossilSignature = 0x1954;
constexpr uint16_t kLineStatusIdle = 0x6000;  // transmitter holding and shift registers empty
constexpr uint16_t kNothing = 0xFFFF;
constexpr int kBufSize = 256;        // transmit
constexpr int kRxSize = 64 * 1024;    // receive
// A look at the device that found fewer bytes than this lets the next ones
// gather (1Ch's AL); a bigger one means a burst: its rest is read at once.
constexpr int kGatherBelow = 1024;
constexpr int64_t kServiceNs = 1000000;  // the byte calls look at the device at least this often
// Paced output goes to the device in steps of about this much line time: few
// enough wake-ups to cost next to no CPU, small enough that a step is a few
// bytes (77 at 38400 bit/s, as a modem's serial interface moves 20 ms pieces).
constexpr int64_t kStepNs = 20000000;
// A device that reports its output queue is kept below this many bytes and
// refilled once it has drained to the low mark.
constexpr int kQueueBound = 256;
constexpr int kQueueLow = 64;
// A line change or a close waits at most this long for such a queue to drain.
constexpr int64_t kCloseDrainNs = 2000000000;

enum class Pacing : uint8_t {
  None,         // as fast as the device takes the bytes
  LineRate,     // by the clock, at the line rate
  DeviceQueue,  // by the device's own output queue
};

struct SerialPort {
  int Fd = -1;
  unsigned Number = 0;
  termios Saved{};       // the device's settings before 04h
  uint8_t Flow = 0;      // last flow mask of 0Fh
  uint8_t Rx[kRxSize];   // read from the device, not yet taken
  int RxHead = 0;
  int RxLen = 0;
  int64_t LastRead = 0;  // when a look at the device last found bytes
  int LastCount = 0;     // and how many
  bool LineLost = false; // hung up, gone or failed: until 05h
  int OpenError = 0;     // why the last 04h failed (an errno; EBUSY: held), or 0
  uint8_t Tx[kBufSize];  // not yet handed to the device
  int TxHead = 0;
  int TxLen = 0;
  int64_t LastService = 0;
  uint32_t Calls = 0;    // byte calls, for ServiceIfDue
  Pacing Mode = Pacing::LineRate;
  int64_t ByteNs = 0;    // line time of one byte
  int Step = 1;          // bytes per pacing step
  int64_t NextDue = 0;   // LineRate: when the next byte may go
  int Queued = 0;        // DeviceQueue: the device's queue at the last look
  bool Blocked = false;  // the device took less than it was offered
  char Device[256] = {};
  char Chosen[256] = {};  // FossilSetDevice's, before FOSSIL_PORT<n>
};

SerialPort Ports[kMaxPorts];
bool HookAdded = false;
bool Exiting = false;  // in the exit hook: a failing device is just dropped

int RealQueueProbe(int fd) {
  // A pseudo-terminal takes whatever it is given and reports an empty queue.
  struct stat st{};
  if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return -1;
  const unsigned maj = major(st.st_rdev);
  if ((maj >= 136 && maj <= 143) || maj == 3) return -1;
  int queued = 0;
  if (ioctl(fd, TIOCOUTQ, &queued) != 0) return -1;
  return queued;
}

FossilQueueProbe QueueProbe = RealQueueProbe;

const char* ProgramName() { return program_invocation_short_name; }

// The driver's messages name the program, the device and the FOSSIL port,
// and how to choose another device.
// A device the program chose itself (FossilSetDevice) is named alone; one
// from the environment or the default with the variable that sets it.
void Report(const SerialPort& p, const char* what, const char* reason) {
  if (p.Chosen[0] != '\0') {
    std::fprintf(stderr, "%s: %s serial port %s: %s\n", ProgramName(), what, p.Device, reason);
    return;
  }
  std::fprintf(stderr, "%s: %s serial port %s for FOSSIL port %u (set FOSSIL_PORT%u to the modem's device): %s\n",
               ProgramName(), what, p.Device, p.Number, p.Number, reason);
}

// The line is lost: said once, and what waits to be sent is dropped.
void Lost(SerialPort& p, const char* reason) {
  if (p.LineLost) return;
  p.LineLost = true;
  p.TxHead = p.TxLen = 0;
  if (!Exiting) Report(p, "lost", reason);
}

uint16_t NotActive(unsigned port) {
  std::fprintf(stderr, "%s: FOSSIL port %u is not active\n", ProgramName(), port);
  return FossilLineLost;
}

bool Broken(short revents) { return revents != WaitEnded && (revents & (POLLHUP | POLLERR | POLLNVAL)) != 0; }

void SetTermios(SerialPort& p, const termios& t) {
  while (tcsetattr(p.Fd, TCSANOW, &t) != 0 && errno == EINTR) {
  }
}

void SetDtr(SerialPort& p, bool on) {
  int bits = TIOCM_DTR;
  ioctl(p.Fd, on ? TIOCMBIS : TIOCMBIC, &bits);  // a pseudo-terminal refuses; that is fine
}

// The pacing of the frame that t asks for.
void SetByteTime(SerialPort& p, const termios& t) {
  p.ByteNs = SerialByteNs(&t);
  p.Step = static_cast<int>(kStepNs / p.ByteNs);
  if (p.Step < 1) p.Step = 1;
}

// Writes up to n bytes from the front of the transmit buffer; returns how
// many the device took. Blocked is set when it took fewer.
int Write(SerialPort& p, int n) {
  int done = 0;
  while (done < n) {
    const ssize_t w = write(p.Fd, p.Tx + p.TxHead, static_cast<size_t>(n - done));
    if (w > 0) {
      p.TxHead += static_cast<int>(w);
      p.TxLen -= static_cast<int>(w);
      done += static_cast<int>(w);
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      Lost(p, std::strerror(errno));
      break;
    }
    p.Blocked = true;  // the device takes nothing more now
    break;
  }
  if (p.TxLen == 0) p.TxHead = 0;
  return done;
}

// Hands over the transmit bytes that are due now.
void Pace(SerialPort& p) {
  p.Blocked = false;
  if (p.TxLen == 0) return;
  switch (p.Mode) {
    case Pacing::None:
      Write(p, p.TxLen);
      return;
    case Pacing::DeviceQueue: {
      const int queued = QueueProbe(p.Fd);
      if (queued >= 0) {
        p.Queued = queued;
        if (queued < kQueueBound) p.Queued += Write(p, p.TxLen < kQueueBound - queued ? p.TxLen : kQueueBound - queued);
        return;
      }
      p.Mode = Pacing::LineRate;  // the device stopped telling: pace by the clock
      p.NextDue = 0;
      [[fallthrough]];
    }
    case Pacing::LineRate: {
      const int64_t now = WaitNowNs();
      // A wake-up that came late sends what fell due meanwhile, up to one
      // step more; no more credit than that builds up.
      const int64_t maxLate = p.Step * p.ByteNs;
      if (now - p.NextDue > maxLate) p.NextDue = now - maxLate;
      if (now < p.NextDue) return;
      int64_t due = (now - p.NextDue) / p.ByteNs + 1;
      if (due > p.TxLen) due = p.TxLen;
      // A step at a time (or what is left): each write is a wake-up of the
      // program and of the peer.
      if (due < (p.TxLen < p.Step ? p.TxLen : p.Step)) return;
      p.NextDue += Write(p, static_cast<int>(due)) * p.ByteNs;
      return;
    }
  }
}

// After Pace: what the next hand-over of p waits for. Sets *wakeNs to the
// time the next bytes are due (or leaves it), *watchOut if the device must
// first become writable again. Returns false if nothing waits.
bool NextHandOver(const SerialPort& p, int64_t* wakeNs, bool* watchOut) {
  *watchOut = false;
  if (p.TxLen == 0) return false;
  int64_t at = -1;
  switch (p.Mode) {
    case Pacing::None:
      *watchOut = true;
      break;
    case Pacing::LineRate:
      if (p.Blocked) {
        *watchOut = true;
      } else {
        const int first = p.TxLen < p.Step ? p.TxLen : p.Step;
        at = p.NextDue + (first - 1) * p.ByteNs;
      }
      break;
    case Pacing::DeviceQueue: {
      // The queue drains at the line rate at best; look again once it should
      // be down to the low mark (and when the device can take more).
      const int ahead = p.Queued > kQueueLow ? p.Queued - kQueueLow : 1;
      at = WaitNowNs() + ahead * p.ByteNs;
      *watchOut = p.Blocked;
      break;
    }
  }
  if (at >= 0 && (*wakeNs < 0 || at < *wakeNs)) *wakeNs = at;
  return true;
}

// Reads everything the device has into the receive buffer, without waiting,
// until the device has no more or the buffer is full. The end of the input or
// a read error is a lost line; the bytes read before it stay to be taken.
void ReadAll(SerialPort& p) {
  p.LastService = WaitNowNs();
  if (p.LineLost) return;
  if (p.RxLen == 0) p.RxHead = 0;
  int took = 0;
  for (;;) {
    if (p.RxHead + p.RxLen == kRxSize) {
      if (p.RxHead == 0) break;  // full: the rest waits in the device
      std::memmove(p.Rx, p.Rx + p.RxHead, static_cast<size_t>(p.RxLen));
      p.RxHead = 0;
    }
    const ssize_t n = read(p.Fd, p.Rx + p.RxHead + p.RxLen, static_cast<size_t>(kRxSize - p.RxHead - p.RxLen));
    if (n > 0) {
      p.RxLen += static_cast<int>(n);
      took += static_cast<int>(n);
      continue;
    }
    if (n == 0) {
      Lost(p, "end of file");
    } else if (errno == EINTR) {
      continue;
    } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
      Lost(p, std::strerror(errno));
    }
    break;
  }
  if (took > 0) {
    p.LastRead = p.LastService;
    p.LastCount = took;
  }
}

// A wait saw the device hang up: what it still has is read, then the line
// is lost.
void HungUp(SerialPort& p) {
  ReadAll(p);
  Lost(p, "hang-up");
}

// Sleeps until p can hand over more, a signal comes or endNs passes (-1: no
// limit). False when p's line is lost or a terminating signal ended the wait.
bool WaitHandOver(SerialPort& p, int64_t endNs) {
  int64_t wake = endNs;
  bool watch = false;
  if (!NextHandOver(p, &wake, &watch)) return !p.LineLost;
  const int64_t left = wake < 0 ? -1 : (wake > WaitNowNs() ? wake - WaitNowNs() : 0);
  const short r = WaitPollNs(watch ? p.Fd : -1, watch ? POLLOUT : 0, left);
  if (Broken(r)) HungUp(p);
  return !p.LineLost && !(r == WaitEnded && ShutdownWaitsEnd());
}

// Hands over everything buffered, paced, before the line changes. A lost
// line or a terminating signal leaves the rest unsent.
void SendAll(SerialPort& p) {
  for (;;) {
    Pace(p);
    if (p.TxLen == 0 || !WaitHandOver(p, -1)) return;
  }
}

// The before-wait hook: a port that hung up is lost and ends the wait (every
// wait watches every port for that); every port's due bytes go out, and the
// wait wakes up again when the next ones are due.
void BeforeWait(WaitExtra* extra) {
  for (int i = 0; i < extra->Count; ++i) {
    if (!Broken(extra->Revents[i])) continue;
    for (SerialPort& p : Ports) {
      if (p.Fd < 0 || p.Fd != extra->Fd[i] || p.LineLost) continue;
      HungUp(p);
      extra->Stop = true;
    }
  }
  extra->Count = 0;
  for (SerialPort& p : Ports) {
    if (p.Fd < 0 || p.LineLost) continue;
    Pace(p);
    bool watch = false;
    if (!NextHandOver(p, &extra->WakeNs, &watch)) watch = false;
    if (extra->Count < WaitExtra::kMaxFds) {
      extra->Fd[extra->Count] = p.Fd;
      extra->Events[extra->Count] = watch ? POLLOUT : 0;  // POLLHUP and POLLERR come anyway
      extra->Revents[extra->Count] = 0;
      ++extra->Count;
    }
  }
}

void Service(SerialPort& p) {
  Pace(p);
  ReadAll(p);
}

// The byte calls service the device once the last service is old enough.
// A peek looks at the clock every time, so that what arrives is seen within
// a millisecond; the transmit calls look every 16th call, which keeps them
// cheap (a full buffer and every wait hand the bytes over anyway).
void ServiceIfDue(SerialPort& p, bool everyCall) {
  if (!everyCall && (++p.Calls & 15) != 0) return;
  if (WaitNowNs() - p.LastService >= kServiceNs) Service(p);
}

// 02h: the next byte, waiting for one; the wait's hook goes on handing over
// the output meanwhile. FossilLineLost once the line is lost and what came
// before is taken; kNothing when a terminating signal ended the wait.
uint16_t Receive(SerialPort& p) {
  for (;;) {
    if (p.RxLen > 0) {
      --p.RxLen;
      return p.Rx[p.RxHead++];
    }
    Pace(p);
    ReadAll(p);
    if (p.RxLen > 0) continue;
    if (p.LineLost) return FossilLineLost;
    const short r = WaitPollNs(p.Fd, POLLIN, -1);
    if (r == WaitEnded && ShutdownWaitsEnd()) {
      ReadAll(p);
      if (p.RxLen == 0) return kNothing;
    }
    if (Broken(r)) HungUp(p);
  }
}

// 1Ch: waits at most ms for received bytes; see fossil.h.
uint16_t WaitInput(SerialPort& p, uint8_t gatherMs, uint16_t ms) {
  if (p.RxLen == 0) ReadAll(p);
  if (p.RxLen > 0) return 1;
  if (p.LineLost) return FossilLineLost;
  const int64_t end = WaitNowNs() + static_cast<int64_t>(ms) * 1000000;
  if (gatherMs > 0 && p.LastCount < kGatherBelow) {
    // The last look found only a few bytes: the next ones gather meanwhile.
    // A hang-up still ends this pause (events 0 reports it).
    int64_t until = p.LastRead + static_cast<int64_t>(gatherMs) * 1000000;
    if (until > end) until = end;
    const int64_t now = WaitNowNs();
    if (until > now) WaitPollNs(p.Fd, 0, until - now);
  }
  for (;;) {
    ReadAll(p);
    if (p.RxLen > 0) return 1;
    if (p.LineLost) return FossilLineLost;
    const int64_t left = end - WaitNowNs();
    if (left <= 0) return 0;
    const short r = WaitPollNs(p.Fd, POLLIN, left);
    if (r == WaitEnded && ShutdownWaitsEnd()) {
      ReadAll(p);
      return p.RxLen > 0 ? 1 : FossilWaitEnded;
    }
    if (Broken(r)) HungUp(p);
    if (r == 0 && WaitNowNs() < end) {
      ReadAll(p);  // a signal: the break key; the caller looks
      return p.RxLen > 0 ? 1 : 0;
    }
  }
}

// Puts a byte into the transmit buffer, which has room. On a paced line a
// byte to an idle line starts at once, with no credit from the idle time;
// unpaced, the bytes gather until the buffer is full, the next service or a
// wait.
void Store(SerialPort& p, uint8_t b) {
  p.Tx[p.TxHead + p.TxLen++] = b;
  if (p.TxLen == 1 && p.Mode != Pacing::None) {
    const int64_t now = WaitNowNs();
    if (p.NextDue < now) p.NextDue = now;
    Pace(p);
  }
  ServiceIfDue(p, false);
}

// Makes room for want bytes in the transmit buffer, without waiting; false
// if there is not that much room.
bool Room(SerialPort& p, int want) {
  if (p.TxHead + p.TxLen + want <= kBufSize) return true;
  Pace(p);
  if (p.TxLen + want > kBufSize) return false;
  std::memmove(p.Tx, p.Tx + p.TxHead, static_cast<size_t>(p.TxLen));
  p.TxHead = 0;
  return true;
}

// Waits for room for want bytes until endNs (-1: no limit): 1 when there is
// room, 0 when the time ran out, FossilLineLost, FossilWaitEnded.
uint16_t WaitRoom(SerialPort& p, int want, int64_t endNs) {
  for (;;) {
    if (p.LineLost) return FossilLineLost;
    if (Room(p, want)) return 1;
    if (endNs >= 0 && WaitNowNs() >= endNs) return 0;
    if (!WaitHandOver(p, endNs)) return p.LineLost ? FossilLineLost : FossilWaitEnded;
  }
}

// Before the line settings change: what is buffered goes out first, paced,
// and a device with its own queue gets a while to send that too.
void SendAllAndDrain(SerialPort& p) {
  SendAll(p);
  if (p.Mode != Pacing::DeviceQueue || Exiting) return;
  const int64_t end = WaitNowNs() + kCloseDrainNs;
  for (int q = QueueProbe(p.Fd); q > 0 && WaitNowNs() < end; q = QueueProbe(p.Fd))
    if (WaitPollNs(-1, 0, q * p.ByteNs) == WaitEnded) return;
}

// 05h: the device gets its own settings back once the output has gone.
void Release(SerialPort& p) {
  SendAllAndDrain(p);
  SetTermios(p, p.Saved);
  close(p.Fd);
  p.Fd = -1;
  p.RxHead = p.RxLen = p.TxHead = p.TxLen = 0;
  p.LineLost = false;
}

// On every exit path: DTR down, the device's own settings back, closed. What
// is still buffered is dropped: the program is ending now.
void RestoreAll() {
  Exiting = true;
  for (SerialPort& p : Ports) {
    if (p.Fd < 0) continue;
    p.TxHead = p.TxLen = 0;
    SetDtr(p, false);
    Release(p);
  }
}

bool UnpacedByEnvironment() {
  const char* v = std::getenv("FOSSIL_UNPACED");
  return v != nullptr && std::strcmp(v, "1") == 0;
}

// 04h: opens the device, keeps its settings for 05h and the exit path.
uint16_t Activate(unsigned port) {
  if (port >= kMaxPorts) {
    std::fprintf(stderr, "%s: no FOSSIL port %u (ports 0 to %d)\n", ProgramName(), port, kMaxPorts - 1);
    return 0;
  }
  SerialPort& p = Ports[port];
  if (p.Fd >= 0) return kFossilSignature;  // already ours: stays as it is
  p.Number = port;
  char var[32];
  std::snprintf(var, sizeof var, "FOSSIL_PORT%u", port);
  const char* dev = std::getenv(var);
  if (p.Chosen[0] != '\0') {
    std::memcpy(p.Device, p.Chosen, sizeof p.Device);  // the same size, NUL-terminated
  } else if (dev != nullptr && dev[0] != '\0') {
    std::snprintf(p.Device, sizeof p.Device, "%s", dev);
  } else {
    std::snprintf(p.Device, sizeof p.Device, "/dev/ttyS%u", port);
  }
  // A device another program holds is refused in one of two ways: the open
  // itself fails with EBUSY when that program set TIOCEXCL (an unprivileged
  // caller), or the lock below fails (a privileged one, whom TIOCEXCL does
  // not stop). Both are named the same, with the usual holders.
  static const char kHeld[] = "in use: held by another program (ModemManager? a terminal program?)";
  const int fd = open(p.Device, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // The reason, and the usual fix for the common ones.
    char why[160];
    const int err = errno;
    const char* fix = err == EACCES ? " (add yourself to the dialout group: sudo usermod -aG dialout $USER, then log in again)"
                      : err == ENOENT ? " (is the modem plugged in? (ls /dev/ttyACM* /dev/ttyUSB*))"
                                      : "";
    std::snprintf(why, sizeof why, "%s%s", err == EBUSY ? kHeld : std::strerror(err), fix);
    p.OpenError = err;
    Report(p, "cannot open", why);
    return 0;
  }
  const char* why = nullptr;
  int err = 0;
  if (tcgetattr(fd, &p.Saved) != 0) {
    err = errno;
  } else if (ioctl(fd, TIOCEXCL) != 0) {
    err = errno;
  } else if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    err = errno == EWOULDBLOCK ? EBUSY : errno;
  }
  if (err != 0) {
    why = err == EBUSY ? kHeld : std::strerror(err);
    p.OpenError = err;
    Report(p, "cannot open", why);
    close(fd);
    return 0;
  }
  p.OpenError = 0;
  p.Fd = fd;
  p.RxHead = p.RxLen = p.TxHead = p.TxLen = 0;
  p.LastRead = 0;
  p.LastCount = 0;
  p.LineLost = false;
  p.Flow = 0;
  p.LastService = 0;
  p.NextDue = 0;
  p.Queued = 0;
  p.Blocked = false;
  if (UnpacedByEnvironment()) {
    p.Mode = Pacing::None;
  } else {
    p.Mode = QueueProbe(fd) >= 0 ? Pacing::DeviceQueue : Pacing::LineRate;
  }
  termios t = p.Saved;
  SerialMakeRaw(&t);
  SerialApplyFlow(&t, 0);
  SetTermios(p, t);
  SetByteTime(p, t);
  ShutdownInstall();
  if (!HookAdded) {
    HookAdded = true;
    ShutdownAddHook(RestoreAll);
    WaitSetHook(BeforeWait);
  }
  return kFossilSignature;
}

void SetLine(SerialPort& p, uint8_t line) {
  termios t{};
  if (tcgetattr(p.Fd, &t) != 0) return;
  SerialApplyLine(&t, line, p.Flow);
  SetTermios(p, t);
  SetByteTime(p, t);
}

// The speed alone, for rates the line parameter byte cannot hold; false for a
// rate the device does not have.
bool SetSpeed(SerialPort& p, uint32_t rate) {
  termios t{};
  if (tcgetattr(p.Fd, &t) != 0) return false;
  if (!SerialApplySpeed(&t, rate)) return false;
  SetTermios(p, t);
  SetByteTime(p, t);
  return true;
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
    if (p.Fd >= 0) Pace(p);
}

bool FossilSetDevice(unsigned port, const char* device) {
  if (port >= kMaxPorts || (device != nullptr && std::strlen(device) >= sizeof Ports[port].Chosen)) return false;
  std::snprintf(Ports[port].Chosen, sizeof Ports[port].Chosen, "%s", device != nullptr ? device : "");
  return true;
}

int FossilOpenError(unsigned port) { return port < kMaxPorts ? Ports[port].OpenError : EINVAL; }

void FossilSetQueueProbe(FossilQueueProbe probe) { QueueProbe = probe != nullptr ? probe : RealQueueProbe; }

void FossilInt14(FossilRegs* regs) {
  const uint8_t ah = regs->AX >> 8;
  const uint8_t al = regs->AX & 0xFF;
  const unsigned port = regs->DX;
  if (ah == 0x04) {
    regs->AX = Activate(port);
    regs->BX = 0x051E;  // revision 5, highest function 1Eh
    return;
  }
  ShutdownCheck();
  SerialPort* sp = port < kMaxPorts && Ports[port].Fd >= 0 ? &Ports[port] : nullptr;
  // What had arrived before a line was lost is still handed out.
  const bool lost = sp != nullptr && sp->LineLost && !((ah == 0x02 || ah == 0x0C) && sp->RxLen > 0);
  if (lost && ah != 0x05) {
    regs->AX = FossilLineLost;
    return;
  }
  switch (ah) {
    case 0x01:  // transmit, waiting for room
      if (!sp) {
        regs->AX = NotActive(port);
        return;
      }
      regs->AX = WaitRoom(*sp, 1, -1);
      if (regs->AX == 1) {
        Store(*sp, al);
        regs->AX = kLineStatusIdle;
      } else if (regs->AX == FossilWaitEnded) {
        regs->AX = 0;  // not sent: a terminating signal ended the wait
      }
      return;
    case 0x02:  // receive, waiting for a byte
      regs->AX = sp ? Receive(*sp) : NotActive(port);
      return;
    case 0x03: {  // status
      if (!sp) {
        regs->AX = FossilLineLost;
        return;
      }
      uint16_t st = 0;
      if (sp->RxLen > 0) st |= FossilStatusData;
      if (Room(*sp, 1)) st |= FossilStatusRoom;
      if (sp->TxLen == 0) st |= FossilStatusEmpty;
      regs->AX = st;
      return;
    }
    case 0x0B:  // transmit without waiting: refused while the buffer is full
      if (sp && Room(*sp, 1)) {
        Store(*sp, al);
        regs->AX = 1;
      } else {
        regs->AX = 0;
      }
      return;
    case 0x0C:  // peek
      if (sp) ServiceIfDue(*sp, true);
      if (sp && sp->RxLen == 0 && sp->LineLost) {
        regs->AX = FossilLineLost;
      } else {
        regs->AX = sp && sp->RxLen > 0 ? sp->Rx[sp->RxHead] : kNothing;
      }
      return;
    case 0x1C:  // wait for received bytes
      regs->AX = sp ? WaitInput(*sp, al, regs->BX) : FossilLineLost;
      return;
    case 0x1D:  // wait for room to transmit
      regs->AX = sp ? WaitRoom(*sp, al > 0 ? al : 1, WaitNowNs() + static_cast<int64_t>(regs->BX) * 1000000)
                    : FossilLineLost;
      return;
    default:
      break;
  }
  switch (ah) {
    case 0x00:  // set line parameters: what is buffered goes at the old rate
      if (sp) {
        SendAllAndDrain(*sp);
        SetLine(*sp, al);
      }
      regs->AX = kLineStatusIdle;
      break;
    case 0x1E:  // speed alone, BX in units of 100 bit/s (57600, 115200, ...)
      if (sp) SendAllAndDrain(*sp);
      regs->AX = sp && SetSpeed(*sp, uint32_t{regs->BX} * 100) ? 0 : 0xFFFF;
      break;
    case 0x05:  // deactivate, once what is buffered has gone out
      regs->AX = lost ? FossilLineLost : 0;
      if (sp) Release(*sp);
      break;
    case 0x06:  // DTR: lowering it hangs up, so what is buffered goes first
      if (sp) {
        SendAll(*sp);
        SetDtr(*sp, al != 0);
      }
      regs->AX = 0;
      break;
    case 0x09:  // purge output: what the driver still holds is dropped
      if (sp) {
        sp->TxHead = sp->TxLen = 0;
        tcflush(sp->Fd, TCOFLUSH);
      }
      regs->AX = 0;
      break;
    case 0x0A:  // purge input, the read-ahead included
      if (sp) {
        Pace(*sp);
        sp->RxHead = sp->RxLen = 0;
        tcflush(sp->Fd, TCIFLUSH);
      }
      regs->AX = 0;
      break;
    case 0x0F:  // flow control
      if (sp) {
        Pace(*sp);
        SetFlow(*sp, al);
      }
      regs->AX = 0;
      break;
    default:
      break;
  }
}
