// Terminating signals (SIGTERM, SIGHUP, SIGQUIT, and SIGPIPE: a closed
// standard output). They are caught and recorded; every blocking wait of the
// platform layer (WaitPoll) wakes on them, and every wait and driver call
// calls ShutdownCheck(), which ends the program through exit() with status
// 128 + the signal number, so that the exit hooks (serial device, terminal)
// run and open files are flushed.
#pragma once

// The functions have C linkage, so that other languages find them by these
// names in the shared library.
extern "C" {

// The signals that end the program this way.
extern const int ShutdownSignals[];
extern const int ShutdownSignalCount;

// Installs the handlers (without SA_RESTART); calling it again does nothing.
void ShutdownInstall();
// True once a terminating signal has arrived.
bool ShutdownPending();
// Ends the program if a terminating signal has arrived; otherwise returns.
void ShutdownCheck();
// Registers a cleanup to run on every exit() path (at most 8; like atexit but
// run once even if exit happens from within another hook).
void ShutdownAddHook(void (*hook)());

}  // extern "C"
