// Millisecond pauses, and the monotonic clock that bounds the library's waits.
#pragma once
#include "platform/api.h"
#include <stdint.h>

// The functions have C linkage, so that other languages find them by these
// names in the shared library.
KOVRA_BEGIN_DECLS

void DelayMs(uint16_t ms);
// Milliseconds since an arbitrary start; wraps around after about 49 days, so
// compare differences, not values.
uint32_t ClockMs();

// Test seam: when set, DelayMs and ClockMs call these instead of pausing and
// reading the system clock, so that tests and fuzzing can run the waits on a
// clock of their own that only their pauses advance.
typedef struct DelaySeam DelaySeam;
struct DelaySeam {
  void (*Delay)(uint16_t ms);
  uint32_t (*Clock)();
};
extern DelaySeam DelayHooks;

KOVRA_END_DECLS
