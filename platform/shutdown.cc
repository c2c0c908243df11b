#include "platform/shutdown.h"

#include <poll.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "platform/fossil.h"

namespace {

constexpr int kTermSignals[] = {SIGTERM, SIGHUP, SIGQUIT};
constexpr int kMaxHooks = 8;

std::atomic<int> PendingSignal{0};
bool Installed = false;

void (*Hooks[kMaxHooks])();
int HookCount = 0;
bool HooksRegistered = false;

void OnTermSignal(int sig) {
  // Only the first signal counts; the program is on its way out anyway.
  int none = 0;
  PendingSignal.compare_exchange_strong(none, sig);
}

// Runs the hooks newest first. Each one is taken off the list before it runs,
// so a hook that ends up in exit() again never runs a second time.
void RunHooks() {
  while (HookCount > 0) {
    void (*hook)() = Hooks[--HookCount];
    hook();
  }
}

sigset_t TermSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kTermSignals) sigaddset(&set, sig);
  return set;
}

}  // namespace

void ShutdownInstall() {
  if (Installed) return;
  Installed = true;
  struct sigaction sa{};
  sa.sa_handler = OnTermSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: waits must wake up and look
  for (int sig : kTermSignals) sigaction(sig, &sa, nullptr);
}

void ShutdownCheck() {
  const int sig = PendingSignal.load();
  if (sig != 0) std::exit(128 + sig);
}

void ShutdownAddHook(void (*hook)()) {
  if (!HooksRegistered) {
    HooksRegistered = true;
    std::atexit(RunHooks);
  }
  for (int i = 0; i < HookCount; ++i)
    if (Hooks[i] == hook) return;
  if (HookCount < kMaxHooks) Hooks[HookCount++] = hook;
}

short ShutdownPoll(int fd, short events, int timeoutMs) {
  // Nothing the program has sent may sit in the serial driver's buffers
  // while it waits (for a key, a pause, or the modem).
  FossilFlush();
  // The terminating signals are held off from the check until ppoll() lets
  // them in atomically, so one that arrives in between still wakes the wait.
  const sigset_t term = TermSet();
  sigset_t old;
  sigprocmask(SIG_BLOCK, &term, &old);
  if (PendingSignal.load() != 0) {
    sigprocmask(SIG_SETMASK, &old, nullptr);
    ShutdownCheck();
  }
  pollfd pfd{fd, events, 0};
  timespec limit{timeoutMs / 1000, static_cast<long>(timeoutMs % 1000) * 1000000L};
  const int n = ppoll(fd >= 0 ? &pfd : nullptr, fd >= 0 ? 1 : 0, timeoutMs < 0 ? nullptr : &limit, &old);
  const int err = errno;
  sigprocmask(SIG_SETMASK, &old, nullptr);
  ShutdownCheck();
  errno = err;
  return n > 0 ? pfd.revents : 0;
}
