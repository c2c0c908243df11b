// Waiting, with a deadline, for a program that a test has started.
#pragma once
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

// Waits for the child pid until deadline, looking every `step`: true once it
// has ended (its wait status in *status), false if the deadline came first
// (the child is left running).
inline bool WaitChildUntil(pid_t pid, std::chrono::steady_clock::time_point deadline, int* status,
                           std::chrono::milliseconds step = std::chrono::milliseconds(5)) {
  while (waitpid(pid, status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(step);
  }
  return true;
}

// As WaitChildUntil, but a child still running at the deadline is killed and
// reaped (*status is then that of the kill).
inline bool WaitChildOrKill(pid_t pid, std::chrono::steady_clock::time_point deadline, int* status,
                            std::chrono::milliseconds step = std::chrono::milliseconds(5)) {
  if (WaitChildUntil(pid, deadline, status, step)) return true;
  kill(pid, SIGKILL);
  waitpid(pid, status, 0);
  return false;
}

// A wait status as the end-to-end tests compare it: the exit code, or 1000 +
// the signal that ended the program.
inline int ExitOrSignal(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status); }
