// The service manager: readiness, status, reloads and the watchdog through
// sd_notify (nothing happens outside systemd), and whether standard error is
// the journal (JOURNAL_STREAM names its device and inode).
#pragma once
#include <cstdint>
#include <string>

// Sends one or more "KEY=VALUE" lines; ignored without a manager.
void Notify(const std::string& state);

// How often to ping the watchdog (half of WatchdogSec), in ms; 0: off.
uint32_t WatchdogPingMs();

bool StderrIsJournal();
