#include "platform/delay.h"

#include <ctime>

#include "platform/wait.h"

namespace {

int64_t NowUs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

}  // namespace

DelaySeam DelayHooks = {nullptr, nullptr};

// Sleeps the whole time even when signals (the break key) interrupt it; a
// terminating signal ends the program from within the wait.
void DelayMs(uint16_t ms) {
  if (DelayHooks.Delay != nullptr) {
    DelayHooks.Delay(ms);
    return;
  }
  const int64_t end = NowUs() + static_cast<int64_t>(ms) * 1000;
  for (int64_t left = end - NowUs(); left > 0; left = end - NowUs())
    WaitPoll(-1, 0, static_cast<int>((left + 999) / 1000));
}

uint32_t ClockMs() {
  if (DelayHooks.Clock != nullptr) return DelayHooks.Clock();
  return static_cast<uint32_t>(NowUs() / 1000);
}
