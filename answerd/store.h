// What answerd keeps: the call log in SQLite (SPOOL/calls.db, table calls)
// and the messages as WAV files under SPOOL/messages/.
#pragma once
#include <sqlite3.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct CallRow {
  int64_t Id = 0;
  std::string Started;  // ISO 8601, local time with its offset
  std::string Number, Name;
  std::string Action;   // allowed, blocked, missed or message
  int64_t Seconds = 0;
  std::string Message;  // relative to SPOOL; empty: NULL
};

// The local time now as ISO 8601 with the offset (2026-12-25T09:15:00+01:00).
std::string IsoNow();

// One connection to SPOOL/calls.db. Opening makes the spool folders (0750)
// and the file (0640), sets WAL mode and a busy time-out, and brings the
// schema up to date inside one IMMEDIATE transaction, so that two programs
// opening a fresh spool at once never both make it (versions in PRAGMA
// user_version; a newer schema than this program knows is refused).
class CallDb {
 public:
  CallDb() = default;
  ~CallDb();
  CallDb(const CallDb&) = delete;
  CallDb& operator=(const CallDb&) = delete;

  bool Open(const std::string& spool, std::string* error);
  // Opens the log for reading only and makes nothing: it works on a
  // read-only mount and with read access alone. A spool without a log (or
  // with one whose schema is not made yet) reads as empty.
  bool OpenReadOnly(const std::string& spool, std::string* error);
  // A consistent copy of the whole log into the database file `path`
  // (SQLite's online backup; the daemon goes on writing meanwhile).
  bool Backup(const std::string& path, std::string* error);
  // Sets row->Id, or keeps it when it is set and free.
  bool Insert(CallRow* row, std::string* error);
  // The id the next row gets: above every id the log ever gave.
  int64_t NextId();
  void SetBusyWait(int ms);
  bool List(std::vector<CallRow>* rows, std::string* error);
  // At most `limit` rows, newest first, with ids below beforeId (0: from the
  // newest): a page of the log, read through the primary key.
  bool Page(int64_t beforeId, int limit, std::vector<CallRow>* rows, std::string* error);
  // found is false when there is no such row.
  bool Get(int64_t id, CallRow* row, bool* found, std::string* error);
  bool Delete(int64_t id, bool* found, std::string* error);
  bool Referenced(const std::string& message);  // a row names this file

  static constexpr int SchemaVersion = 2;

 private:
  bool Exec(const char* sql, std::string* error);
  bool Fail(const std::string& what, std::string* error);
  sqlite3* db_ = nullptr;
  bool empty_ = false;  // read-only on a spool with no log yet
};

// The fields of a call that its message file carries along (in a RIFF
// LIST/INFO chunk after the sound), so that a message whose row is lost can
// be entered in the log again from the file alone.
struct MessageInfo {
  CallRow Row;        // Id, Started, Number, Name; Action is "message"
  std::string Ended;  // why the recording ended ("silence")
};
// Reads them from a WAV file's bytes; Seconds from its sound. False for a
// file that is no WAV answerd wrote.
bool ReadMessageInfo(const std::string& wav, MessageInfo* info);

// Takes the call side's writes and does them on a thread of its own, so that
// a slow or full disk never holds up a call: the call hands over samples and
// the call's record; failures are logged, and the call goes on. A message is
// written to a temporary name, fsynced, renamed into SPOOL/messages/ and then
// entered in the log. Once renamed, a message is never removed by answerd: a
// row that cannot go in (a locked or failing log) is tried again, and what
// is still not in at the end is entered from the file at the next start.
//
// One Spool a spool folder: Open takes an exclusive lock (SPOOL/lock, with
// the holder's pid in it) for as long as it is open, and a second is
// refused.
class Spool {
 public:
  using Logger = void (*)(const std::string& line);

  // rowWaitMs: how long one try at a row waits for a locked log.
  explicit Spool(Logger log, int rowWaitMs = 2000) : log_(log), rowWaitMs_(rowWaitMs) {}
  ~Spool();
  // Takes the lock, opens the database (in the writer thread's hands from
  // then on), removes temporary files (never renamed, so no message), enters
  // in the log every message that no row names (logged as recovered), starts
  // the writer.
  bool Open(const std::string& spool, std::string* error);
  // Waits for every write handed over so far, tries waiting rows once more,
  // and ends the writer; the lock goes with it.
  void Close();

  // The call side. None of these waits for the disk.
  void BeginMessage(uint32_t rate);
  void AddSamples(const uint8_t* samples, uint32_t count);
  // Ends the call: its row, with the message begun (if any) kept when
  // keepMessage, else thrown away. row.Seconds is filled in for a message.
  // The log line is written once the row is in (or failed).
  // A message's line is logPrefix, ": message N s", logSuffix; ended is why
  // the recording ended, for the message's file.
  void EndCall(const CallRow& row, bool keepMessage, const std::string& logPrefix, const std::string& logSuffix = "",
               const std::string& ended = "");
  // Waits until the writer has done everything handed over (tests, the soak).
  void Drain();

  // Called on the writer's thread once a call's row is in the log (the row
  // with its id and message); set before Open.
  std::function<void(const CallRow&)> Logged;

  // The most queued bytes before further samples are dropped.
  static constexpr size_t MaxQueued = 64u << 20;
  // Tries at a row before it waits for the next call (or the next start).
  static constexpr int RowTries = 3;

 private:
  struct Job {
    enum Kind { Begin, Data, End } What = Begin;
    uint32_t Rate = 0;
    std::vector<uint8_t> Bytes;
    CallRow Row;
    bool Keep = false;
    std::string Prefix, Suffix, Ended;
  };
  struct Waiting {
    CallRow Row;
    std::string Line;   // logged once it is in
    bool Said = false;  // logged as not in yet
  };
  void Run();
  void DoBegin(const Job& j);
  void DoData(const Job& j);
  void DoEnd(Job& j);
  void Push(Job&& j);
  bool Lock(std::string* error);
  void Recover();
  // Enters the waiting rows, oldest first, `tries` tries each; stops at the
  // first that will not go in. -1: one try, even when stopping.
  void EnterWaiting(int tries);
  bool Stopping();

  Logger log_;
  int rowWaitMs_;
  std::string spool_;
  CallDb db_;
  int lock_ = -1;
  int64_t nextId_ = 1;
  std::deque<Waiting> waiting_;
  bool failed_ = false;  // the last try at a row failed
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_, idle_;
  std::deque<Job> jobs_;
  size_t queued_ = 0;
  bool stop_ = false, busy_ = false, dropping_ = false;
  // The writer's message in progress.
  int fd_ = -1;
  std::string tmp_, error_;
  uint32_t rate_ = 0;
  uint64_t samples_ = 0;
  uint32_t sequence_ = 0;
};
