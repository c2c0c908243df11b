// A pseudo-terminal pair whose slave becomes FOSSIL port n while it lives:
// the environment variable FOSSIL_PORT<n> names the slave, and the test or
// benchmark plays the modem on the master side. Tests and benchmarks both
// link it (no test framework in it).
#pragma once
#include <string>

class PtyPort {
 public:
  // What the pair is opened with, or-ed together.
  enum Option : unsigned {
    RawSlave = 1,           // the slave starts raw (else as a new terminal: cooked)
    RawMaster = 2,          // the master side sees the bytes as written
    NonBlockingMaster = 4,  // reads and writes on the master never block
    CloseOnExec = 8,        // a child program inherits neither side
  };
  // port <= 0: no environment variable, the caller names the slave itself.
  PtyPort(int port, unsigned options);
  ~PtyPort();
  PtyPort(const PtyPort&) = delete;
  PtyPort& operator=(const PtyPort&) = delete;

  bool Ok() const { return Master >= 0; }
  void CloseMaster();

  int Master = -1;
  int Slave = -1;
  std::string Name;  // the slave's device
  std::string Var;   // FOSSIL_PORT<n>, or empty
};
