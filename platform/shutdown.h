// Terminating signals (SIGTERM, SIGHUP, SIGQUIT, and SIGPIPE: a closed
// standard output). They are caught and recorded; every blocking wait of the
// platform layer (WaitPoll) wakes on them, and every wait and driver call
// calls ShutdownCheck(), which ends the program through exit() with status
// 128 + the signal number, so that the exit hooks (serial device, terminal)
// run and open files are flushed.
#pragma once

// The signals that end the program this way.
extern const int ShutdownSignals[];
extern const int ShutdownSignalCount;

// Installs the handlers (without SA_RESTART); calling it again does nothing.
void ShutdownInstall();
// True once a terminating signal has arrived.
bool ShutdownPending();
// Ends the program if a terminating signal has arrived; otherwise returns.
void ShutdownCheck();
// For a program that ends on its own terms (a service that finishes the call
// in progress first): the catcher is given each terminating signal when a
// wait or a driver call checks for it, in normal context, not in the signal
// handler. Returning true takes the signal: the program goes on, and the wait
// that saw it returns as it does after any other signal. Returning false
// ends the program as before. nullptr: no catcher.
using ShutdownCatcher = bool (*)(int sig);
void ShutdownSetCatcher(ShutdownCatcher catcher);
// Makes SIGINT a terminating signal as well (for a program without a break
// key); it then reaches the catcher like the others.
void ShutdownCatchInterrupt();
// True once ShutdownCatchInterrupt has run.
bool ShutdownInterruptCaught();
// The signal numbers a catcher tells apart.
extern const int ShutdownSigHup;
extern const int ShutdownSigInt;
extern const int ShutdownSigPipe;
// Keeps the terminating signals (and SIGINT) away from the calling thread, a
// helper thread of the program, so that they reach the thread whose waits
// look for them. Call it first thing in the helper thread.
void ShutdownBlockInThisThread();
// Registers a cleanup to run on every exit() path (at most 8; like atexit but
// run once even if exit happens from within another hook).
void ShutdownAddHook(void (*hook)());
