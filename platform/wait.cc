#include "platform/wait.h"

#include <poll.h>
#include <signal.h>

#include <cerrno>
#include <ctime>

#include "platform/shutdown.h"

namespace {

WaitHook Hook = nullptr;

sigset_t TermSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int i = 0; i < ShutdownSignalCount; ++i) sigaddset(&set, ShutdownSignals[i]);
  if (ShutdownInterruptCaught()) sigaddset(&set, SIGINT);
  return set;
}

}  // namespace

void WaitSetHook(WaitHook hook) { Hook = hook; }

int64_t WaitNowNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

short WaitPoll(int fd, short events, int timeoutMs) {
  return WaitPollNs(fd, events, timeoutMs < 0 ? -1 : static_cast<int64_t>(timeoutMs) * 1000000);
}

short WaitPollNs(int fd, short events, int64_t timeoutNs) {
  const int64_t end = timeoutNs < 0 ? -1 : WaitNowNs() + timeoutNs;
  const sigset_t term = TermSet();
  WaitExtra extra{};
  pollfd fds[1 + WaitExtra::kMaxFds];
  for (;;) {
    ShutdownCheck();
    if (ShutdownWaitsEnd()) return WaitEnded;
    extra.WakeNs = -1;
    extra.Stop = false;
    if (Hook != nullptr) {
      Hook(&extra);
    } else {
      extra.Count = 0;
    }
    if (extra.Stop) return WaitEnded;
    int n = 0;
    if (fd >= 0) fds[n++] = pollfd{fd, events, 0};
    for (int i = 0; i < extra.Count; ++i) fds[n++] = pollfd{extra.Fd[i], extra.Events[i], 0};
    int64_t wake = end;
    if (extra.WakeNs >= 0 && (wake < 0 || extra.WakeNs < wake)) wake = extra.WakeNs;

    // The terminating signals are held off from the check until ppoll() lets
    // them in atomically, so one that arrives in between still wakes the wait.
    sigset_t old;
    sigprocmask(SIG_BLOCK, &term, &old);
    if (ShutdownWaitsEnd()) {
      sigprocmask(SIG_SETMASK, &old, nullptr);
      continue;
    }
    timespec limit{};
    if (wake >= 0) {
      int64_t left = wake - WaitNowNs();
      if (left < 0) left = 0;
      limit.tv_sec = static_cast<time_t>(left / 1000000000);
      limit.tv_nsec = static_cast<long>(left % 1000000000);
    }
    const int r = ppoll(n > 0 ? fds : nullptr, static_cast<nfds_t>(n), wake < 0 ? nullptr : &limit, &old);
    const int err = errno;
    sigprocmask(SIG_SETMASK, &old, nullptr);
    errno = err;
    if (r < 0) {
      if (ShutdownWaitsEnd()) continue;  // the check above runs the action
      return 0;  // a signal (the break key, a timer): the caller looks
    }
    const int first = fd >= 0 ? 1 : 0;
    for (int i = 0; i < extra.Count; ++i) extra.Revents[i] = fds[first + i].revents;
    if (fd >= 0 && fds[0].revents != 0) return fds[0].revents;
    if (end >= 0 && WaitNowNs() >= end) return 0;
    // Woken for the hook: it runs again, and the wait goes on.
  }
}
