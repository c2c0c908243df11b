#include "platform/keyboard.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "platform/shutdown.h"
#include "platform/wait.h"

namespace {

termios SavedTty;          // the terminal's settings before the program took it
volatile bool TtyHeld;     // SavedTty must be put back
bool HookAdded;

int16_t (*SourcePeek)(int16_t waitMs) = nullptr;
void (*SourceTake)() = nullptr;

int64_t NowMs() { return WaitNowNs() / 1000000; }

// ---------------------------------------------------------------------------
// Standard input as the byte source, with one byte read ahead.

int16_t Held = -1;  // read but not yet taken

int16_t StdinPeek(int16_t waitMs) {
  if (Held >= 0) return Held;
  const int64_t end = NowMs() + waitMs;
  for (;;) {
    // Signals wake the wait: the break key only leaves its flag set; a
    // terminating signal, or a serial line that is lost meanwhile, ends it.
    int timeout = -1;
    if (waitMs >= 0) {
      const int64_t left = end - NowMs();
      if (left <= 0) return KeyTimeout;
      timeout = static_cast<int>(left);
    }
    const short ready = WaitPoll(STDIN_FILENO, POLLIN, timeout);
    if (ready == WaitEnded) return KeyStopped;
    if (ready == 0) continue;
    unsigned char c;
    const ssize_t n = read(STDIN_FILENO, &c, 1);
    if (n == 1) return Held = c;
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    return KeyEnd;  // end of input, or input gone
  }
}

void StdinTake() { Held = -1; }

// ---------------------------------------------------------------------------

void AddHook() {
  if (HookAdded) return;
  HookAdded = true;
  ShutdownInstall();
  ShutdownAddHook(KeyboardRestore);
}

// Takes the next byte, or KeyEnd.
int16_t Next(int16_t waitMs) {
  const int16_t b = SourcePeek(waitMs);
  if (b >= 0) SourceTake();
  return b;
}

// The rest of an escape sequence after ESC [ or ESC O: CSI (ESC [) runs
// through parameter and intermediate bytes to a final byte, SS3 (ESC O) and
// ESC [ [ have one more byte. A byte that cannot belong to the sequence, or
// that is late, is left for the next key.
constexpr int MaxSequence = KeySequenceMax - 2;  // after ESC [

void SkipSequence() {
  const int16_t first = SourcePeek(KeyEscWaitMs);
  SourceTake();
  if (first == 'O') {
    const int16_t b = SourcePeek(KeyEscWaitMs);
    if (b >= 0x20 && b <= 0x7E) SourceTake();
    return;
  }
  // Each byte is waited for once: a byte that missed its wait is the next key.
  int16_t b = SourcePeek(KeyEscWaitMs);
  if (b == '[') {
    // The Linux console's F1 to F5: ESC [ [ and one letter.
    SourceTake();
    b = SourcePeek(KeyEscWaitMs);
    if (b >= 0x40 && b <= 0x7E) SourceTake();
    return;
  }
  for (int i = 0;; ++i) {
    if (b < 0x20 || b > 0x7E) return;  // late, ended, or a control byte
    SourceTake();
    if (b >= 0x40 || i + 1 == MaxSequence) return;  // the final byte, or too long
    b = SourcePeek(KeyEscWaitMs);
  }
}

// One key from a terminal's bytes.
int16_t TerminalKey() {
  const int16_t b = Next(-1);
  if (b == KeyStopped) return KeyWaitEnded;
  if (b == KeyEnd) return KeyEsc;
  if (b != KeyEsc) return b;
  // Only the introducers of the keys' sequences make ESC part of one: ESC
  // and any other byte, typed ahead, are two keys.
  const int16_t after = SourcePeek(KeyEscWaitMs);
  if (after != '[' && after != 'O') return KeyEsc;
  SkipSequence();
  return KeySequence;
}

}  // namespace

void KeyboardHold() {
  if (TtyHeld || isatty(STDIN_FILENO) == 0) return;
  AddHook();
  if (tcgetattr(STDIN_FILENO, &SavedTty) != 0) return;
  // No line editing, no echo, no literal-next or output flush keys, and no
  // output stop: Ctrl-S would block the program's next message while the
  // modem runs. The signal keys stay, but the suspend key is a plain key.
  termios raw = SavedTty;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
  raw.c_lflag |= ISIG;
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  raw.c_cc[VSUSP] = _POSIX_VDISABLE;
  // TCSANOW: keys typed ahead stay in the input queue.
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) TtyHeld = true;
}

void KeyboardRestore() {
  if (!TtyHeld) return;
  tcsetattr(STDIN_FILENO, TCSANOW, &SavedTty);
  TtyHeld = false;
}

void KeyboardSetSource(int16_t (*peek)(int16_t waitMs), void (*take)()) {
  SourcePeek = peek;
  SourceTake = take;
}

int16_t KeyboardGetKey() {
  if (SourcePeek != nullptr && SourceTake != nullptr) return TerminalKey();
  SourcePeek = StdinPeek;
  SourceTake = StdinTake;
  int16_t key;
  if (isatty(STDIN_FILENO) != 0) {
    KeyboardHold();
    key = TerminalKey();
  } else {
    const int16_t b = Next(-1);
    key = b == KeyStopped ? KeyWaitEnded : b < 0 ? KeyEsc : b;
  }
  SourcePeek = nullptr;
  SourceTake = nullptr;
  return key;
}
