// Random keyboard input with random pauses into the key reader, as a
// terminal would deliver it. Every read must yield exactly one key: a plain
// byte is that byte; ESC without a '[' or 'O' after it within the escape wait
// is ESC alone (which ends the keyboard part); ESC with one of those in time
// is one sequence key that takes at least that byte, only bytes that each came
// in time, and never a following ESC. The end of the input is ESC and takes
// nothing.
//
// Input: pairs of bytes, the pause before a key byte in milliseconds (0 to
// 255) and the key byte. Time is simulated: nothing sleeps.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/keyboard.h"

namespace {

struct Arrival {
  int GapMs;  // the pause before this byte
  uint8_t Byte;
};

std::vector<Arrival> Input;
size_t Pos = 0;
int WaitedMs = 0;  // how long the reader has waited for Input[Pos] so far

int16_t Peek(int16_t waitMs) {
  if (Pos >= Input.size()) return KeyEnd;
  const int left = Input[Pos].GapMs - WaitedMs;
  if (waitMs >= 0 && left > waitMs) {
    WaitedMs += waitMs;
    return KeyTimeout;
  }
  WaitedMs = Input[Pos].GapMs;
  return Input[Pos].Byte;
}

void Take() {
  if (Pos >= Input.size()) std::abort();  // took a byte that was never there
  ++Pos;
  WaitedMs = 0;
}

void Check(bool ok) {
  if (!ok) std::abort();
}

bool InTime(size_t i) { return i < Input.size() && Input[i].GapMs <= KeyEscWaitMs; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input.clear();
  for (size_t i = 0; i + 1 < size; i += 2) Input.push_back({data[i], data[i + 1]});
  Pos = 0;
  WaitedMs = 0;
  KeyboardSetSource(Peek, Take);
  for (;;) {
    const size_t start = Pos;
    const int16_t key = KeyboardGetKey();
    const size_t taken = Pos - start;
    if (start == Input.size()) {
      Check(key == KeyEsc && taken == 0);
      break;
    }
    const uint8_t first = Input[start].Byte;
    if (first != KeyEsc) {
      Check(key == first && taken == 1);
    } else if (!InTime(start + 1) || (Input[start + 1].Byte != '[' && Input[start + 1].Byte != 'O')) {
      Check(key == KeyEsc && taken == 1);
    } else {
      Check(key == KeySequence && taken >= 2 && taken <= static_cast<size_t>(KeySequenceMax));
      for (size_t i = start + 1; i < Pos; ++i) Check(InTime(i) && Input[i].Byte != KeyEsc);
    }
  }
  KeyboardSetSource(nullptr, nullptr);
  return 0;
}
