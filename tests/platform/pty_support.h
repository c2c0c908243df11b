// A pseudo-terminal pair for the driver tests: the slave becomes FOSSIL port n
// through FOSSIL_PORT<n>; the test plays the modem on the master side.
#pragma once
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/fossil.h"
#include "support/pty_port.h"

struct PtyPair : PtyPort {
  // The master side sees the bytes as they are written, and its own writes
  // reach the slave unaltered; the slave is as a new terminal until the
  // driver sets it up.
  explicit PtyPair(int port) : PtyPort(port, RawMaster) {}

  void Send(const std::string& bytes) const {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = write(Master, bytes.data() + done, bytes.size() - done);
      if (n > 0) done += static_cast<size_t>(n);
    }
  }
  // Reads what the driver sends until `want` bytes have come or nothing more
  // comes for quietMs. The driver hands its buffered output over when it is
  // next called; FossilFlush() stands in for that here (only from the thread
  // that makes the driver calls: with flush false in a helper thread).
  std::string Receive(size_t want, int quietMs = 200, bool flush = true) const {
    std::string got;
    char buf[4096];
    while (got.size() < want) {
      if (flush) FossilFlush();
      pollfd p{Master, POLLIN, 0};
      if (poll(&p, 1, quietMs) <= 0) break;
      const ssize_t n = read(Master, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    return got;
  }
  termios Settings() const {
    termios t{};
    tcgetattr(Slave, &t);
    return t;
  }
};

// In the thread that makes the driver calls: hands the driver's buffered
// output over until the helper thread that receives it says it is done.
template <class Flag>
void FlushUntil(const Flag& done) {
  while (!done) {
    FossilFlush();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// While it lives, ports opened (function 04h) hand their bytes to the device
// as fast as it takes them.
struct Unpaced {
  Unpaced() { setenv("FOSSIL_UNPACED", "1", 1); }
  ~Unpaced() { unsetenv("FOSSIL_UNPACED"); }
  Unpaced(const Unpaced&) = delete;
  Unpaced& operator=(const Unpaced&) = delete;
};

inline void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
