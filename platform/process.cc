/*
 * Starts child programs, waits for them under a time limit, and turns three signals into reads
 * from a descriptor. ChildWait reaps the pid that ChildSpawn returned, so that pid must not be
 * used again once it has returned true. Its group kill relies on ChildSpawn having made the child
 * leader of its own group. SignalsNext reads the descriptor from SignalsOpen.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Exit code 3 gives 3; death by SIGKILL (9) gives 137.
int StatusOf(int raw) { return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw); }

// A descriptor that becomes readable when the child ends, or -1 where the
// kernel has none (then the wait polls).
int PidFd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

}  // namespace

pid_t ChildSpawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, std::string* error) {
  std::vector<char*> a, e;
  for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
  a.push_back(nullptr);
  for (const auto& s : env) e.push_back(const_cast<char*>(s.c_str()));
  e.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t fa;
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_init(&fa);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // Blocked and ignored signals, such as SignalsOpen leaves behind, would otherwise pass through
  // exec into the child.
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  const int r = posix_spawn(&pid, a[0], &fa, &attr, a.data(), e.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (r != 0) {
    *error = argv[0] + ": " + std::strerror(r);
    return -1;
  }
  return pid;
}

bool ChildWait(pid_t pid, int timeoutMs, int* status, bool* timedOut) {
  *timedOut = false;
  const int pfd = PidFd(pid);
  int left = timeoutMs;
  for (;;) {
    int raw = 0;
    // Looked at before the time check, so a child that has already ended is reported even with
    // timeoutMs 0.
    const pid_t w = waitpid(pid, &raw, WNOHANG);
    if (w == pid) {
      if (pfd >= 0) close(pfd);
      *status = StatusOf(raw);
      return true;
    }
    if (w < 0 && errno != EINTR) {
      if (pfd >= 0) close(pfd);
      return false;
    }
    if (left <= 0) break;
    // Without a descriptor the wait goes in slices: 120 ms becomes 50, 50 and 20.
    const int step = pfd >= 0 ? left : (left < 50 ? left : 50);
    struct pollfd p = {pfd, POLLIN, 0};
    if (pfd >= 0) {
      const int n = poll(&p, 1, step);
      if (n < 0 && errno == EINTR) continue;
      // Time is up, but the loop looks once more with waitpid before it kills.
      if (n == 0) left = 0;
    } else {
      poll(nullptr, 0, step);
      left -= step;
    }
  }
  *timedOut = true;
  // The child is not yet reaped, so its pid cannot have been reused.
  kill(-pid, SIGKILL);
  kill(pid, SIGKILL);
  int raw = 0;
  while (waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
  }
  if (pfd >= 0) close(pfd);
  *status = StatusOf(raw);
  return true;
}

int SignalsOpen() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  signal(SIGPIPE, SIG_IGN);
  // Blocked signals stay pending for signalfd to read; unblocked, they would take their normal
  // action instead.
  if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return -1;
  return signalfd(-1, &set, SFD_CLOEXEC);
}

char SignalsNext(int fd) {
  for (;;) {
    signalfd_siginfo info{};
    const ssize_t n = read(fd, &info, sizeof info);
    if (n < 0 && errno == EINTR) continue;
    if (n != static_cast<ssize_t>(sizeof info)) return 0;
    return info.ssi_signo == SIGHUP ? 'h' : 't';
  }
}
