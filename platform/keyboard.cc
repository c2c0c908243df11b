#include "platform/keyboard.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "platform/shutdown.h"
#include "platform/wait.h"

namespace {

termios SavedTty;          // the terminal's settings before the key read changed them
volatile bool TtyRaw;      // SavedTty must be put back
bool HookAdded;

// The settings for one key: no canonical line editing and no echo, one byte
// suffices; ISIG stays on so that Ctrl-C, Ctrl-\ and the like still signal.
void EnterKeyMode() {
  if (!HookAdded) {
    ShutdownInstall();
    ShutdownAddHook(KeyboardRestore);
    HookAdded = true;
  }
  if (tcgetattr(STDIN_FILENO, &SavedTty) != 0) return;
  termios raw = SavedTty;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  // TCSANOW: keys typed ahead stay in the input queue.
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) TtyRaw = true;
}

// Sleeps until standard input has a byte, an end or an error. Signals wake
// the wait: a terminating one ends the program at once (also one that came
// just before the wait), the break key only leaves its flag set.
void WaitForInput() {
  while (WaitPoll(STDIN_FILENO, POLLIN, -1) == 0) {
  }
}

int16_t ReadOneByte() {
  for (;;) {
    WaitForInput();
    unsigned char c;
    ssize_t n = read(STDIN_FILENO, &c, 1);
    if (n == 1) return c;
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    return KeyEsc;  // end of input, or input gone
  }
}

}  // namespace

void KeyboardRestore() {
  if (!TtyRaw) return;
  tcsetattr(STDIN_FILENO, TCSANOW, &SavedTty);
  TtyRaw = false;
}

int16_t KeyboardGetKey() {
  const bool tty = isatty(STDIN_FILENO) != 0;
  if (tty) EnterKeyMode();
  int16_t key = ReadOneByte();
  if (tty) KeyboardRestore();
  return key;
}
