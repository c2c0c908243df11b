/*
 * Replaces, saves and restores the process's SIGINT action; one fixed signal function calls
 * whichever handler the atomic pointer holds.
 */
#include "platform/breakkey.h"

#include <signal.h>

#include <atomic>
#include <cstring>

namespace {

static_assert(sizeof(struct sigaction) <= sizeof(BreakVector::Raw), "BreakVector too small");
static_assert(std::atomic<BreakHandlerFn>::is_always_lock_free, "handler pointer must be signal safe");

std::atomic<BreakHandlerFn> Handler{nullptr};

void OnSigint(int) {
  // Loaded once, so the pointer tested is the pointer called even if it is replaced in between.
  BreakHandlerFn fn = Handler.load();
  if (fn != nullptr) fn();
}

}  // namespace

void BreakVectorGet(BreakVector* saved) {
  struct sigaction sa{};
  sigaction(SIGINT, nullptr, &sa);
  std::memset(saved->Raw, 0, sizeof saved->Raw);
  std::memcpy(saved->Raw, &sa, sizeof sa);
}

void BreakVectorSetHandler(BreakHandlerFn handler) {
  // Stored before sigaction installs OnSigint, so the first signal to reach it finds the new
  // handler.
  Handler.store(handler);
  struct sigaction sa{};
  sa.sa_handler = OnSigint;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a blocked wait wakes, looks and goes on
  sigaction(SIGINT, &sa, nullptr);
}

void BreakVectorSet(const BreakVector* saved) {
  struct sigaction sa;
  std::memcpy(&sa, saved->Raw, sizeof sa);
  sigaction(SIGINT, &sa, nullptr);
}
