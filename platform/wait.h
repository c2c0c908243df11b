// The one blocking wait of the platform layer: the delay, the keyboard and the
// serial driver all sleep here, in ppoll(), so that every wait wakes on the
// terminating signals and on the break key.
#pragma once
#include "platform/api.h"
#include <stdint.h>

// The functions have C linkage, so that other languages find them by these
// names in the shared library.
KOVRA_BEGIN_DECLS

// What a before-wait hook asks of the wait it runs in: descriptors to watch
// as well (with the events that came for them in the last round), and a time
// to wake up. The hook runs again after each such wake-up, and the wait goes
// on until its own descriptor, its own time limit or a signal ends it.
KOVRA_CONST(int, WaitMaxFds, 16);
typedef struct WaitExtra WaitExtra;
struct WaitExtra {
#ifdef __cplusplus
  static constexpr int kMaxFds = WaitMaxFds;
#endif
  int Fd[WaitMaxFds];
  short Events[WaitMaxFds];
  short Revents[WaitMaxFds];  // from the last round, for the hook to look at
  int Count;               // 0 on the first round
  int64_t WakeNs;          // WaitNowNs() time to wake up at, or -1
  bool Stop;               // set by the hook: the wait ends now (a line was lost)
};

typedef void (*WaitHook)(WaitExtra* extra);

// Sets the hook that runs before every sleep (one hook; nullptr: none). The
// serial driver registers one that hands its paced output to the devices.
void WaitSetHook(WaitHook hook);

// Monotonic clock in nanoseconds: the one clock of the platform layer.
int64_t WaitNowNs();

// What a wait returns when it was ended, not by its descriptor or its time:
// a terminating signal has arrived (also one that arrived just before the
// wait began: the check and the wait are one step), or the hook stopped it.
KOVRA_CONST(short, WaitEnded, -1);

// Waits until fd is ready for the poll() events given (fd < 0: no descriptor,
// a plain pause), until timeoutMs has passed (< 0: no limit) or until a signal
// arrives. Runs ShutdownCheck() first, so the program's action for a
// terminating signal runs here. Returns the poll() revents; 0 on time-out or
// after any other signal (the break key); WaitEnded as said above.
short WaitPoll(int fd, short events, int timeoutMs);
// The same with the time limit in nanoseconds.
short WaitPollNs(int fd, short events, int64_t timeoutNs);

KOVRA_END_DECLS
