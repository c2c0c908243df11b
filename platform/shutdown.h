// Terminating signals (SIGTERM, SIGHUP, SIGQUIT). They are caught and recorded;
// every blocking wait of the platform layer wakes on them and calls
// ShutdownCheck(), which ends the program through exit() with status
// 128 + the signal number, so that the exit hooks (serial device, terminal)
// run and open files are flushed.
#pragma once

// Installs the handlers (without SA_RESTART); calling it again does nothing.
void ShutdownInstall();
// Ends the program if a terminating signal has arrived; otherwise returns.
void ShutdownCheck();
// Registers a cleanup to run on every exit() path (at most 8; like atexit but
// run once even if exit happens from within another hook).
void ShutdownAddHook(void (*hook)());

// Waits until fd is ready for the poll() events given (fd < 0: no descriptor,
// a plain pause), until timeoutMs has passed (< 0: no limit) or until a signal
// arrives. A terminating signal ends the program, also one that arrived just
// before the wait began (the check and the wait are one step). Bytes waiting in
// the serial driver's transmit buffers are handed to their devices first.
// Returns the poll() revents, 0 on time-out or after any other signal.
short ShutdownPoll(int fd, short events, int timeoutMs);
