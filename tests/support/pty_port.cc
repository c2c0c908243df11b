/*
 * Opens a pseudo-terminal pair, applies the options and publishes the slave's name in the
 * environment until destruction. If openpty fails, both descriptors are -1 and Var stays empty, so
 * the destructor has nothing to undo.
 */
#include "pty_port.h"

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>

PtyPort::PtyPort(int port, unsigned options) {
  char name[256];
  termios raw{};
  cfmakeraw(&raw);
  if (openpty(&Master, &Slave, name, (options & RawSlave) != 0 ? &raw : nullptr, nullptr) != 0) {
    Master = Slave = -1;
    return;
  }
  Name = name;
  if ((options & RawMaster) != 0) {
    termios t{};
    tcgetattr(Master, &t);
    cfmakeraw(&t);
    tcsetattr(Master, TCSANOW, &t);
  }
  if ((options & NonBlockingMaster) != 0) fcntl(Master, F_SETFL, fcntl(Master, F_GETFL) | O_NONBLOCK);
  if ((options & CloseOnExec) != 0) {
    fcntl(Master, F_SETFD, FD_CLOEXEC);
    fcntl(Slave, F_SETFD, FD_CLOEXEC);
  }
  if (port > 0) {
    Var = "FOSSIL_PORT" + std::to_string(port);
    setenv(Var.c_str(), name, 1);
  }
}

PtyPort::~PtyPort() {
  CloseMaster();
  if (Slave >= 0) close(Slave);
  if (!Var.empty()) unsetenv(Var.c_str());
}

void PtyPort::CloseMaster() {
  if (Master >= 0) close(Master);
  // The -1 makes a second call do nothing, such as the destructor's after an early close, and
  // turns Ok() false.
  Master = -1;
}
