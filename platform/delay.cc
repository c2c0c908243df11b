#include "platform/delay.h"

#include "platform/wait.h"

DelaySeam DelayHooks = {nullptr, nullptr};

// Sleeps the whole time even when signals (the break key) interrupt it; a
// terminating signal or a lost line ends the pause early.
void DelayMs(uint16_t ms) {
  if (DelayHooks.Delay != nullptr) {
    DelayHooks.Delay(ms);
    return;
  }
  const int64_t end = WaitNowNs() + static_cast<int64_t>(ms) * 1000000;
  for (int64_t left = end - WaitNowNs(); left > 0; left = end - WaitNowNs())
    if (WaitPollNs(-1, 0, left) == WaitEnded) return;
}

uint32_t ClockMs() {
  if (DelayHooks.Clock != nullptr) return DelayHooks.Clock();
  return static_cast<uint32_t>(WaitNowNs() / 1000000);
}
