// Child processes and signals for programs that run others (answerd's
// notification commands) or serve until a signal (answerd web).
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

// Starts argv[0] (a full path) with the environment env, in a process group
// of its own, with the default signal dispositions and an empty signal mask,
// standard input from /dev/null. The pid, or -1 with *error.
pid_t ChildSpawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, std::string* error);

// Waits for the child at most timeoutMs. *status is its exit status (128 +
// signal for a signal). When the time runs out its whole process group is
// killed (SIGKILL), it is reaped, and *timedOut is set. False only when the
// wait itself failed.
bool ChildWait(pid_t pid, int timeoutMs, int* status, bool* timedOut);

// Blocks SIGTERM, SIGINT and SIGHUP in the calling thread (and in the threads
// it starts from then on) and returns a descriptor that reads them, or -1.
// SIGPIPE is ignored.
int SignalsOpen();
// Waits for one of them; its kind: 't' for SIGTERM or SIGINT, 'h' for
// SIGHUP, 0 when reading failed.
char SignalsNext(int fd);
