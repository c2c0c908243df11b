// The owner's operations on a spool: what `answerd list`, `play`, `delete`,
// `block`, `allow` and `backup` do, as data and errors, so that the command
// line and a web page share one implementation. Nothing here prints.
//
// The spool is written by the service's user and read by the owner, often
// as root, so nothing read from it is trusted: a row's message must be a
// plain file name under messages/, files there are opened without following
// a symbolic link, the lists are not followed through links, and a message
// is never written onto a file of the spool. The read operations open the
// call log read-only (they work on a read-only mount and with read access
// alone); the writing ones wait for the daemon's transaction rather than fail.
//
//   OwnerSpool o(settings);
//   std::vector<CallRow> rows;
//   OwnerResult r = o.List(&rows);
//   if (!r) fprintf(stderr, "answerd: %s\n", r.Error.c_str());
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "answerd/settings.h"
#include "answerd/store.h"

enum class OwnerStatus {
  Ok,
  NoCall,     // no call with this ID
  NoMessage,  // the call has no message
  Refused,    // the request would leave the spool or harm a file of it
  Failed,     // the disk or the call log failed
};

struct OwnerResult {
  OwnerStatus Status = OwnerStatus::Ok;
  std::string Error;  // one line saying what is wrong, when not Ok
  explicit operator bool() const { return Status == OwnerStatus::Ok; }
};

enum class OwnerList { Blocked, Allowed };

class OwnerSpool {
 public:
  // The spool and the list files as the settings name them.
  explicit OwnerSpool(const Settings& s);

  const std::string& Spool() const { return spool_; }
  const std::string& ListFile(OwnerList which) const;

  // Every call in the log, oldest first. A spool with no log yet is empty.
  OwnerResult List(std::vector<CallRow>* rows) const;
  // A page of the log: at most `limit` calls with ids below beforeId (0:
  // from the newest), newest first, read through the primary key.
  OwnerResult Page(int64_t beforeId, int limit, std::vector<CallRow>* rows) const;
  // One call; NoCall when there is none.
  OwnerResult Get(int64_t id, CallRow* row) const;

  // Opens the message of call `id` for reading (a regular file, checked as
  // above); the caller closes *fd. NoMessage for a call without one.
  OwnerResult OpenMessage(int64_t id, int* fd, CallRow* row = nullptr) const;
  // Copies the message of call `id` to an open descriptor (a pipe, a socket);
  // refused when the descriptor is the message's own file.
  OwnerResult CopyMessage(int64_t id, int outFd) const;
  // Writes the message of call `id` to the file `path`: made with mode 0600
  // when new, truncated (its mode kept) when there; refused when it is a file
  // of the spool (the message itself, or a link to it, or anything under the
  // spool's folder). A refused file that this call made is removed again.
  OwnerResult SaveMessage(int64_t id, const std::string& path) const;

  // Deletes call `id`: its row first, then its file. *hadMessage says
  // whether it had one. A row whose message is not a plain name under
  // messages/ is refused and nothing is deleted.
  OwnerResult Delete(int64_t id, bool* hadMessage) const;

  // Adds a number, prefix, `private` or `unknown` to a list. Refused when the
  // entry is not one of those forms (Error says why); *already when it is on
  // the list (nothing written then).
  OwnerResult AddNumber(OwnerList which, const std::string& entry, bool* already) const;

  // A consistent copy of the call log, taken while the daemon runs (SQLite's
  // online backup), written to a temporary name beside `path` and renamed
  // over it when complete. Refused inside the spool.
  OwnerResult Backup(const std::string& path) const;

 private:
  OwnerResult MessageOf(int64_t id, CallRow* row) const;
  std::string spool_, blocked_, allowed_;
};

// The call log as JSON: an array of objects with the keys id, started,
// number, name, action, seconds and message (null when there is none), one
// a line. Always valid UTF-8: a byte that is not is shown as U+FFFD, control
// characters as \u escapes.
std::string CallsJson(const std::vector<CallRow>& rows);
