// A program on the modem library whose modem goes away: the pseudo-terminal
// that stands for the modem is closed before the first command. The library
// must report the lost line as a result, at every layer and at once on later
// calls, and the program must go on to its own end.
//
// Built against the toolkit's targets as a test, and against the installed
// library by the CI script. Prints "went on" and exits 0 when all is right.
#include <pty.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "modem/command.h"
#include "modem/port.h"
#include "modem/voice.h"

namespace {

int failures = 0;

void Expect(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "lost_line: %s\n", what);
  ++failures;
}

}  // namespace

int main() {
  int master = -1, slave = -1;
  char name[128];
  if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
    std::perror("lost_line: openpty");
    return 2;
  }
  setenv("FOSSIL_PORT1", name, 1);
  if (PortOpen(1, 19200, 'N', 8, 1) != 1) {
    std::fprintf(stderr, "lost_line: cannot open %s as port 1\n", name);
    return 2;
  }
  close(master);  // the modem goes away
  Expect(ModemCommand(1, "ATI0", 1) == ModemLineLost, "ModemCommand did not return ModemLineLost");
  Expect(PortPutc(1, 'x') == PortLineLost, "PortPutc did not return PortLineLost");
  uint8_t buf[16];
  Expect(VoiceReceive(1, buf, sizeof buf) == VoiceLineLost, "VoiceReceive did not return VoiceLineLost");
  Expect(PortClose(1) == PortLineLost, "PortClose did not return PortLineLost");
  close(slave);
  if (failures != 0) return 1;
  std::puts("went on");
  return 0;
}
