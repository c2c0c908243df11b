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
#include "platform/api.h"

// The functions have C linkage, so that other languages find them by these
// names in the shared library.
KOVRA_BEGIN_DECLS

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
typedef void (*ShutdownAction)(int sig);
void ShutdownSetAction(ShutdownAction action);
// The action that ends the program: exit(128 + sig).
KOVRA_NORETURN void ShutdownExit(int sig);
// Runs the action if a terminating signal has arrived and no hold is on;
// otherwise returns.
void ShutdownCheck();
// While held (the calls nest), ShutdownCheck runs no action: a reception holds
// it until every byte that had arrived is stored in its caller's buffer.
void ShutdownHold();
void ShutdownRelease();

// For a program that handles a signal and goes on (a service that reloads its
// settings, or finishes the call in progress before it ends): its action
// takes the signal, and the waits go on as before it came. True when sig was
// the pending signal (a newer one stays pending).
bool ShutdownTake(int sig);
// Makes SIGINT a terminating signal as well, for a program without a break
// key; its action then gets SIGINT like the others.
void ShutdownCatchInterrupt();
bool ShutdownInterruptCaught();
// For a service: SIGHUP asks for its settings to be read again and is no
// longer a terminating signal, so it ends no wait and no reception.
// ShutdownReloadAsked() tells whether it came since the last look (and
// clears the request).
void ShutdownHangUpReloads();
bool ShutdownReloadAsked();
// For a service's idle wait with no time limit: while on, a reload request
// ends the platform's waits as a terminating signal does (until
// ShutdownReloadAsked() takes it), so that the service answers it at once
// without waking up now and then to look.
void ShutdownReloadEndsWaits(bool on);
// Whether a wait must end now: a terminating signal, or a reload as above.
bool ShutdownWaitsEnd();
// The signal numbers an action tells apart.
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

KOVRA_END_DECLS
