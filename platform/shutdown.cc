/*
 * Records the first terminating signal in an atomic and leaves the reaction to ordinary code. The
 * handlers only set atomics; waits ask ShutdownWaitsEnd whether to stop, and ShutdownCheck runs
 * the action outside the handler. A signal stays pending until ShutdownTake clears it, so the
 * action can run again at each check. Cleanup hooks hang on a single atexit registration, so they
 * run on exit().
 */
#include "platform/shutdown.h"

#include <signal.h>

#include <atomic>
#include <cstdlib>

const int ShutdownSignals[] = {SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};
const int ShutdownSignalCount = sizeof ShutdownSignals / sizeof ShutdownSignals[0];
const int ShutdownSigHup = SIGHUP;
const int ShutdownSigInt = SIGINT;
const int ShutdownSigPipe = SIGPIPE;

namespace {

constexpr int kMaxHooks = 8;

std::atomic<int> PendingSignal{0};
bool Installed = false;
ShutdownAction Action = nullptr;
int Holds = 0;
std::atomic<bool> InterruptCaught{false};
std::atomic<bool> HangUpReloads{false};
std::atomic<bool> ReloadAsked{false};
std::atomic<bool> ReloadEndsWaits{false};

void (*Hooks[kMaxHooks])();
int HookCount = 0;
bool HooksRegistered = false;

void OnTermSignal(int sig) {
  // Only the first signal counts; the program is on its way out anyway.
  int none = 0;
  // The exchange succeeds only from 0: SIGTERM followed by SIGHUP leaves SIGTERM pending.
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

void OnReload(int) { ReloadAsked.store(true); }

void InstallOne(int sig) {
  struct sigaction sa{};
  // The handler is chosen at install time, so ShutdownHangUpReloads has to install SIGHUP again if
  // the handlers are already in place.
  sa.sa_handler = sig == SIGHUP && HangUpReloads.load() ? OnReload : OnTermSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: waits must wake up and look
  sigaction(sig, &sa, nullptr);
}

}  // namespace

void ShutdownInstall() {
  if (Installed) return;
  Installed = true;
  for (int i = 0; i < ShutdownSignalCount; ++i) InstallOne(ShutdownSignals[i]);
  if (InterruptCaught.load()) InstallOne(SIGINT);
}

bool ShutdownTake(int sig) {
  int seen = sig;
  // Taking SIGTERM while SIGHUP is pending returns false and leaves SIGHUP. Zero is refused
  // because it would match the empty state.
  return sig != 0 && PendingSignal.compare_exchange_strong(seen, 0);
}

void ShutdownCatchInterrupt() {
  InterruptCaught.store(true);
  if (Installed) InstallOne(SIGINT);
}

bool ShutdownInterruptCaught() { return InterruptCaught.load(); }

void ShutdownHangUpReloads() {
  HangUpReloads.store(true);
  if (Installed) InstallOne(SIGHUP);
}

// Reading and clearing in one step keeps a SIGHUP that arrives in between from being lost.
bool ShutdownReloadAsked() { return ReloadAsked.exchange(false); }

void ShutdownReloadEndsWaits(bool on) { ReloadEndsWaits.store(on); }

// The reload request is only read here, so waits keep ending until ShutdownReloadAsked clears it.
bool ShutdownWaitsEnd() { return PendingSignal.load() != 0 || (ReloadEndsWaits.load() && ReloadAsked.load()); }

void ShutdownBlockInThisThread() {
  sigset_t set;
  sigemptyset(&set);
  for (int i = 0; i < ShutdownSignalCount; ++i) sigaddset(&set, ShutdownSignals[i]);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

bool ShutdownPending() { return PendingSignal.load() != 0; }

int ShutdownSignal() { return PendingSignal.load(); }

void ShutdownSetAction(ShutdownAction action) { Action = action; }

void ShutdownExit(int sig) { std::exit(128 + sig); }

void ShutdownCheck() {
  const int sig = PendingSignal.load();
  if (sig != 0 && Holds == 0 && Action != nullptr) Action(sig);
}

void ShutdownHold() { ++Holds; }

void ShutdownRelease() {
  // A surplus release is ignored, so the count cannot go negative and defeat a later hold.
  if (Holds > 0) --Holds;
}

void ShutdownAddHook(void (*hook)()) {
  if (!HooksRegistered) {
    HooksRegistered = true;
    std::atexit(RunHooks);
  }
  // A hook added twice keeps its first place in the order.
  for (int i = 0; i < HookCount; ++i)
    if (Hooks[i] == hook) return;
  if (HookCount < kMaxHooks) Hooks[HookCount++] = hook;
}
