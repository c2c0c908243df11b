/*
 * Wraps systemd's notification calls and tells from the environment whether standard error is the
 * journal.
 */
#include "answerd/sdnotify.h"

#include <sys/stat.h>
#include <systemd/sd-daemon.h>

#include <cstdio>
#include <cstdlib>

void Notify(const std::string& state) { sd_notify(0, state.c_str()); }

uint32_t WatchdogPingMs() {
  uint64_t usec = 0;
  if (sd_watchdog_enabled(0, &usec) <= 0 || usec == 0) return 0;
  const uint64_t ms = usec / 2000;
  // 30000000 us gives 15000 ms; under 2000 us gives 1, because 0 would mean off.
  return ms == 0 ? 1 : ms > 0x3fffffff ? 0x3fffffff : static_cast<uint32_t>(ms);
}

bool StderrIsJournal() {
  const char* e = std::getenv("JOURNAL_STREAM");
  if (e == nullptr) return false;
  unsigned long long dev = 0, ino = 0;
  if (std::sscanf(e, "%llu:%llu", &dev, &ino) != 2) return false;
  struct stat st{};
  // The variable is inherited even when standard error is redirected, so descriptor 2 itself must
  // match.
  return fstat(2, &st) == 0 && static_cast<unsigned long long>(st.st_dev) == dev &&
         static_cast<unsigned long long>(st.st_ino) == ino;
}
