#include "answerd/notify.h"

#include <unistd.h>

#include <thread>

#include "platform/process.h"

extern char** environ;

namespace {

void RunOne(std::string what, std::string command, std::vector<std::string> env, void (*log)(const std::string&)) {
  std::string error;
  const pid_t pid = ChildSpawn({"/bin/sh", "-c", command}, env, &error);
  if (pid < 0) {
    log(what + ": could not start: " + error);
    return;
  }
  int status = 0;
  bool timedOut = false;
  if (!ChildWait(pid, NotifyLimitMs, &status, &timedOut)) {
    log(what + ": could not wait for it");
  } else if (timedOut) {
    log(what + ": still running after " + std::to_string(NotifyLimitMs / 1000) + " s; killed");
  } else if (status != 0) {
    log(what + ": ended with status " + std::to_string(status));
  }
}

}  // namespace

std::vector<std::string> NotifyEnvironment(const CallRow& row, const std::string& spool) {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e)
    if (std::string(*e).rfind("ANSWERD_", 0) != 0) env.emplace_back(*e);
  env.push_back("ANSWERD_ID=" + std::to_string(row.Id));
  env.push_back("ANSWERD_NUMBER=" + row.Number);
  env.push_back("ANSWERD_NAME=" + row.Name);
  env.push_back("ANSWERD_ACTION=" + row.Action);
  env.push_back("ANSWERD_SECONDS=" + std::to_string(row.Seconds));
  env.push_back("ANSWERD_MESSAGE=" + (row.Message.empty() ? std::string() : spool + "/" + row.Message));
  return env;
}

void NotifyCall(const std::string& onCall, const std::string& onMessage, const CallRow& row, const std::string& spool,
                void (*log)(const std::string& line)) {
  const std::string id = "call " + std::to_string(row.Id);
  if (!onCall.empty())
    std::thread(RunOne, "on_call for " + id, onCall, NotifyEnvironment(row, spool), log).detach();
  if (!onMessage.empty() && !row.Message.empty())
    std::thread(RunOne, "on_message for " + id, onMessage, NotifyEnvironment(row, spool), log).detach();
}
