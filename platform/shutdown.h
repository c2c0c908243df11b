// Terminating signals (SIGTERM, SIGHUP, SIGQUIT, and SIGPIPE: a closed
// standard output). They are caught and recorded; from then on every blocking
// wait of the platform layer (WaitPoll) returns at once, so the library's
// calls end soon with what they have. Whether the program ends is its own
// choice: ShutdownCheck(), which every wait and driver call runs, calls the
// action the program set with ShutdownSetAction (none by default). A program
// that wants to end at once sets ShutdownExit, which leaves through exit()
// with status 128 + the signal number, so that the exit hooks (serial device,
// terminal) run and open files are flushed.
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
// The signal that arrived first, or 0.
int ShutdownSignal();

// What ShutdownCheck does once a terminating signal has arrived; nullptr:
// nothing (the default). The action gets the signal number.
using ShutdownAction = void (*)(int sig);
void ShutdownSetAction(ShutdownAction action);
// The action that ends the program: exit(128 + sig).
[[noreturn]] void ShutdownExit(int sig);
// Runs the action if a terminating signal has arrived and no hold is on;
// otherwise returns.
void ShutdownCheck();
// While held (the calls nest), ShutdownCheck runs no action: a reception holds
// it until every byte that had arrived is stored in its caller's buffer.
void ShutdownHold();
void ShutdownRelease();

// Registers a cleanup to run on every exit() path (at most 8; like atexit but
// run once even if exit happens from within another hook).
void ShutdownAddHook(void (*hook)());

}  // extern "C"
