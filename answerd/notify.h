// The owner's notification commands (settings on_call and on_message): run
// once a call is in the log, with the call in the environment only
// (ANSWERD_ID, _NUMBER, _NAME, _ACTION, _SECONDS, _MESSAGE as a full path or
// empty), never in the command's text, so a caller's name cannot become
// part of a command. Each runs through /bin/sh -c in a process group of its
// own on a thread of its own (the next call never waits for it), and is
// killed with its group after NotifyLimitMs.
#pragma once
#include <string>
#include <vector>

#include "answerd/store.h"

constexpr int NotifyLimitMs = 30000;

// The variables a command gets for a row (spool: to make the message's path full).
std::vector<std::string> NotifyEnvironment(const CallRow& row, const std::string& spool);

// Starts the commands that apply to the row (on_call always, on_message for
// a stored message) and returns at once; what they end with is logged
// through log when it is not success.
void NotifyCall(const std::string& onCall, const std::string& onMessage, const CallRow& row, const std::string& spool,
                void (*log)(const std::string& line));
