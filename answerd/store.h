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

// Writes all n bytes (through EINTR and short writes); false with errno.
bool WriteAll(int fd, const void* bytes, size_t n);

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
  bool Insert(CallRow* row, std::string* error);  // sets row->Id
  bool List(std::vector<CallRow>* rows, std::string* error);
  // At most `limit` rows, newest first, with ids below beforeId (0: from the
  // newest): a page of the log, read through the primary key.
  bool Page(int64_t beforeId, int limit, std::vector<CallRow>* rows, std::string* error);
  // found is false when there is no such row.
  bool Get(int64_t id, CallRow* row, bool* found, std::string* error);
  bool Delete(int64_t id, bool* found, std::string* error);
  bool Referenced(const std::string& message);  // a row names this file

  static constexpr int SchemaVersion = 1;

 private:
  bool Exec(const char* sql, std::string* error);
  bool Fail(const std::string& what, std::string* error);
  sqlite3* db_ = nullptr;
  bool empty_ = false;  // read-only on a spool with no log yet
};

// Takes the call side's writes and does them on a thread of its own, so that
// a slow or full disk never holds up a call: the call hands over samples and
// the call's record; failures are logged, and the call goes on. A message is
// written to a temporary name, fsynced, renamed into SPOOL/messages/ and then
// entered in the log; when any step fails it is in neither.
class Spool {
 public:
  using Logger = void (*)(const std::string& line);

  explicit Spool(Logger log) : log_(log) {}
  ~Spool();
  // Opens the database (in the writer thread's hands from then on), removes
  // temporary files and messages that no row names (left by a crash), starts
  // the writer.
  bool Open(const std::string& spool, std::string* error);
  // Waits for every write handed over so far, and ends the writer.
  void Close();

  // The call side. None of these waits for the disk.
  void BeginMessage(uint32_t rate);
  void AddSamples(const uint8_t* samples, uint32_t count);
  // Ends the call: its row, with the message begun (if any) kept when
  // keepMessage, else thrown away. row.Seconds is filled in for a message.
  // The log line is written once the row is in (or failed).
  // A message's line is logPrefix, ": message N s", logSuffix.
  void EndCall(const CallRow& row, bool keepMessage, const std::string& logPrefix, const std::string& logSuffix = "");
  // Waits until the writer has done everything handed over (tests, the soak).
  void Drain();

  // Called on the writer's thread once a call's row is in the log (the row
  // with its id and message); set before Open.
  std::function<void(const CallRow&)> Logged;

  // The most queued bytes before further samples are dropped.
  static constexpr size_t MaxQueued = 64u << 20;

 private:
  struct Job {
    enum Kind { Begin, Data, End } What = Begin;
    uint32_t Rate = 0;
    std::vector<uint8_t> Bytes;
    CallRow Row;
    bool Keep = false;
    std::string Prefix, Suffix;
  };
  void Run();
  void DoBegin(const Job& j);
  void DoData(const Job& j);
  void DoEnd(Job& j);
  void Push(Job&& j);

  Logger log_;
  std::string spool_;
  CallDb db_;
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
