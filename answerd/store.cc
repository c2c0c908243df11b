#include "answerd/store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "audio/wav.h"
#include "platform/shutdown.h"

std::string IsoNow() {
  const time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  char text[40];
  strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  const long off = local.tm_gmtoff / 60;
  const int mag = static_cast<int>((off < 0 ? -off : off) % (24 * 60));
  char zone[16];
  std::snprintf(zone, sizeof zone, "%c%02d:%02d", off < 0 ? '-' : '+', mag / 60, mag % 60);
  return std::string(text) + zone;
}

// ------------------------------------------------------------------ CallDb

namespace {

// Each step brings the schema from version i to i + 1; a step is one
// transaction with its user_version.
const char* const Migrations[] = {
    "CREATE TABLE calls ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " started TEXT NOT NULL,"
    " number TEXT NOT NULL DEFAULT '',"
    " name TEXT NOT NULL DEFAULT '',"
    " action TEXT NOT NULL CHECK (action IN ('allowed', 'blocked', 'missed', 'message')),"
    " seconds INTEGER NOT NULL DEFAULT 0,"
    " message TEXT);"
    "CREATE INDEX calls_message ON calls (message);",
};
static_assert(sizeof Migrations / sizeof Migrations[0] == CallDb::SchemaVersion);

std::string Text(sqlite3_stmt* st, int col) {
  const unsigned char* t = sqlite3_column_text(st, col);
  return t != nullptr ? reinterpret_cast<const char*>(t) : "";
}

CallRow RowOf(sqlite3_stmt* st) {
  CallRow r;
  r.Id = sqlite3_column_int64(st, 0);
  r.Started = Text(st, 1);
  r.Number = Text(st, 2);
  r.Name = Text(st, 3);
  r.Action = Text(st, 4);
  r.Seconds = sqlite3_column_int64(st, 5);
  r.Message = Text(st, 6);
  return r;
}

constexpr const char* Columns = "SELECT id, started, number, name, action, seconds, message FROM calls";

bool MakeDir(const std::string& d, std::string* error) {
  if (mkdir(d.c_str(), 0750) == 0 || errno == EEXIST) {
    struct stat st{};
    if (stat(d.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
    errno = ENOTDIR;
  }
  *error = d + ": cannot make the folder: " + std::strerror(errno);
  return false;
}

}  // namespace

CallDb::~CallDb() {
  if (db_ != nullptr) sqlite3_close(db_);
}

bool CallDb::Exec(const char* sql, std::string* error) {
  char* msg = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &msg) == SQLITE_OK) return true;
  *error = std::string("calls.db: ") + (msg != nullptr ? msg : sqlite3_errmsg(db_));
  sqlite3_free(msg);
  return false;
}

bool CallDb::Open(const std::string& spool, std::string* error) {
  if (!MakeDir(spool, error) || !MakeDir(spool + "/messages", error)) return false;
  const std::string path = spool + "/calls.db";
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    *error = path + ": " + (db_ != nullptr ? sqlite3_errmsg(db_) : "cannot open");
    return false;
  }
  // The owner's commands and the service share the file: each waits for the
  // other's transaction rather than failing.
  sqlite3_busy_timeout(db_, 10000);
  if (!Exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL;", error)) return false;
  sqlite3_stmt* st = nullptr;
  int version = 0;
  if (sqlite3_prepare_v2(db_, "PRAGMA user_version", -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
    version = sqlite3_column_int(st, 0);
  sqlite3_finalize(st);
  if (version > SchemaVersion) {
    *error = path + ": made by a newer answerd (schema " + std::to_string(version) + ", this one knows " +
             std::to_string(SchemaVersion) + ")";
    return false;
  }
  for (int v = version; v < SchemaVersion; ++v) {
    const std::string step = std::string("BEGIN IMMEDIATE; ") + Migrations[v] +
                             "PRAGMA user_version = " + std::to_string(v + 1) + "; COMMIT;";
    if (!Exec(step.c_str(), error)) {
      Exec("ROLLBACK", error);
      return false;
    }
  }
  return true;
}

bool CallDb::Insert(CallRow* row, std::string* error) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db_,
                         "INSERT INTO calls (started, number, name, action, seconds, message) VALUES (?, ?, ?, ?, ?, ?)",
                         -1, &st, nullptr) != SQLITE_OK) {
    *error = std::string("calls.db: ") + sqlite3_errmsg(db_);
    return false;
  }
  sqlite3_bind_text(st, 1, row->Started.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(st, 2, row->Number.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(st, 3, row->Name.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(st, 4, row->Action.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int64(st, 5, row->Seconds);
  if (row->Message.empty()) {
    sqlite3_bind_null(st, 6);
  } else {
    sqlite3_bind_text(st, 6, row->Message.c_str(), -1, SQLITE_TRANSIENT);
  }
  const bool ok = sqlite3_step(st) == SQLITE_DONE;
  if (ok) {
    row->Id = sqlite3_last_insert_rowid(db_);
  } else {
    *error = std::string("calls.db: ") + sqlite3_errmsg(db_);
  }
  sqlite3_finalize(st);
  return ok;
}

bool CallDb::List(std::vector<CallRow>* rows, std::string* error) {
  sqlite3_stmt* st = nullptr;
  const std::string sql = std::string(Columns) + " ORDER BY id";
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    *error = std::string("calls.db: ") + sqlite3_errmsg(db_);
    return false;
  }
  int r;
  while ((r = sqlite3_step(st)) == SQLITE_ROW) rows->push_back(RowOf(st));
  sqlite3_finalize(st);
  if (r != SQLITE_DONE) {
    *error = std::string("calls.db: ") + sqlite3_errmsg(db_);
    return false;
  }
  return true;
}

bool CallDb::Get(int64_t id, CallRow* row, bool* found, std::string* error) {
  sqlite3_stmt* st = nullptr;
  const std::string sql = std::string(Columns) + " WHERE id = ?";
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    *error = std::string("calls.db: ") + sqlite3_errmsg(db_);
    return false;
  }
  sqlite3_bind_int64(st, 1, id);
  const int r = sqlite3_step(st);
  *found = r == SQLITE_ROW;
  if (*found) *row = RowOf(st);
  sqlite3_finalize(st);
  if (r != SQLITE_ROW && r != SQLITE_DONE) {
    *error = std::string("calls.db: ") + sqlite3_errmsg(db_);
    return false;
  }
  return true;
}

bool CallDb::Delete(int64_t id, bool* found, std::string* error) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db_, "DELETE FROM calls WHERE id = ?", -1, &st, nullptr) != SQLITE_OK) {
    *error = std::string("calls.db: ") + sqlite3_errmsg(db_);
    return false;
  }
  sqlite3_bind_int64(st, 1, id);
  const bool ok = sqlite3_step(st) == SQLITE_DONE;
  *found = ok && sqlite3_changes(db_) > 0;
  if (!ok) *error = std::string("calls.db: ") + sqlite3_errmsg(db_);
  sqlite3_finalize(st);
  return ok;
}

bool CallDb::Referenced(const std::string& message) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db_, "SELECT 1 FROM calls WHERE message = ?", -1, &st, nullptr) != SQLITE_OK) return true;
  sqlite3_bind_text(st, 1, message.c_str(), -1, SQLITE_TRANSIENT);
  const int r = sqlite3_step(st);
  sqlite3_finalize(st);
  return r != SQLITE_DONE;  // when in doubt, keep the file
}

// ------------------------------------------------------------------- Spool

namespace {

bool WriteAll(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    const ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      if (w == 0) errno = EIO;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool SyncDir(const std::string& dir) {
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = fsync(fd) == 0;
  close(fd);
  return ok;
}

}  // namespace

Spool::~Spool() { Close(); }

bool Spool::Open(const std::string& spool, std::string* error) {
  spool_ = spool;
  if (!db_.Open(spool, error)) return false;
  // What a crash may have left: a temporary file, or a message renamed into
  // place whose row never went in. Neither is a message.
  const std::string dir = spool + "/messages";
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      const bool tmp = name.rfind(".tmp-", 0) == 0;
      if (tmp || (name.size() > 4 && name.compare(name.size() - 4, 4, ".wav") == 0 &&
                  !db_.Referenced("messages/" + name))) {
        unlink((dir + "/" + name).c_str());
        if (!tmp) log_("removed messages/" + name + ", which no call in the log names");
      }
    }
    closedir(d);
  }
  thread_ = std::thread([this] {
    ShutdownBlockInThisThread();
    Run();
  });
  return true;
}

void Spool::Close() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void Spool::Push(Job&& j) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (j.What == Job::Data) {
      // A disk that cannot keep up: the message is lost, not the call.
      if (dropping_ || queued_ + j.Bytes.size() > MaxQueued) {
        if (!dropping_) log_("the disk does not keep up: the rest of this message is dropped");
        dropping_ = true;
        return;
      }
      queued_ += j.Bytes.size();
    }
    if (j.What == Job::Begin) dropping_ = false;
    jobs_.push_back(std::move(j));
  }
  cv_.notify_one();
}

void Spool::BeginMessage(uint32_t rate) {
  Job j;
  j.What = Job::Begin;
  j.Rate = rate;
  Push(std::move(j));
}

void Spool::AddSamples(const uint8_t* samples, uint32_t count) {
  if (count == 0) return;
  Job j;
  j.What = Job::Data;
  j.Bytes.assign(samples, samples + count);
  Push(std::move(j));
}

void Spool::EndCall(const CallRow& row, bool keepMessage, const std::string& logPrefix, const std::string& logSuffix) {
  Job j;
  j.What = Job::End;
  j.Row = row;
  j.Keep = keepMessage;
  j.Prefix = logPrefix;
  j.Suffix = logSuffix;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (dropping_) j.Row.Action = "dropped";  // marks the lost message for DoEnd
  }
  Push(std::move(j));
}

void Spool::Drain() {
  std::unique_lock<std::mutex> lock(mu_);
  idle_.wait(lock, [this] { return jobs_.empty() && !busy_; });
}

void Spool::Run() {
  for (;;) {
    Job j;
    {
      std::unique_lock<std::mutex> lock(mu_);
      cv_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
      if (jobs_.empty()) break;  // stop_, with everything done
      j = std::move(jobs_.front());
      jobs_.pop_front();
      if (j.What == Job::Data) queued_ -= j.Bytes.size();
      busy_ = true;
    }
    switch (j.What) {
      case Job::Begin: DoBegin(j); break;
      case Job::Data: DoData(j); break;
      case Job::End: DoEnd(j); break;
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      busy_ = false;
    }
    idle_.notify_all();
  }
  if (fd_ >= 0) {  // a message begun and never ended
    close(fd_);
    unlink(tmp_.c_str());
    fd_ = -1;
  }
}

void Spool::DoBegin(const Job& j) {
  if (fd_ >= 0) {
    close(fd_);
    unlink(tmp_.c_str());
  }
  rate_ = j.Rate;
  samples_ = 0;
  error_.clear();
  char name[64];
  std::snprintf(name, sizeof name, "/messages/.tmp-%ld-%u.wav", static_cast<long>(getpid()), ++sequence_);
  tmp_ = spool_ + name;
  fd_ = open(tmp_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0640);
  if (fd_ < 0) {
    error_ = std::strerror(errno);
    return;
  }
  uint8_t head[WavHeadSize];
  WavHeaderFill(head, WavFormat{WavTagPcm, 8, rate_}, 0);
  if (!WriteAll(fd_, head, sizeof head)) error_ = std::strerror(errno);
}

void Spool::DoData(const Job& j) {
  if (fd_ < 0 || !error_.empty()) return;
  if (!WriteAll(fd_, j.Bytes.data(), j.Bytes.size())) {
    error_ = std::strerror(errno);
    return;
  }
  samples_ += j.Bytes.size();
}

void Spool::DoEnd(Job& j) {
  CallRow& row = j.Row;
  const bool dropped = row.Action == "dropped";
  if (dropped) row.Action = "message";
  std::string lost;  // why a message that was to be kept is not
  if (j.Keep && row.Action == "message") {
    if (fd_ < 0 && error_.empty()) error_ = "no message was begun";
    if (dropped && error_.empty()) error_ = "the disk did not keep up";
    if (error_.empty() && samples_ > WavMaxData) error_ = "too long for a WAV file";
    if (error_.empty()) {
      const auto n = static_cast<uint32_t>(samples_);
      uint8_t head[WavHeadSize];
      WavHeaderFill(head, WavFormat{WavTagPcm, 8, rate_}, n);
      const uint8_t pad = 0x80;
      bool ok = (n % 2 == 0 || WriteAll(fd_, &pad, 1)) && pwrite(fd_, head, sizeof head, 0) == sizeof head &&
                fsync(fd_) == 0;
      if (!ok) error_ = std::strerror(errno);
    }
    if (fd_ >= 0 && close(fd_) != 0 && error_.empty()) error_ = std::strerror(errno);
    fd_ = -1;
    if (error_.empty()) {
      // The final name: the call's start, and a number when two calls share
      // a second.
      std::string base = row.Started.substr(0, 19);
      for (char& c : base)
        if (c == ':') c = '-';
      std::string rel;
      for (int k = 0;; ++k) {
        rel = "messages/";
        rel += base;
        if (k > 0) {
          rel += '-';
          rel += std::to_string(k);
        }
        rel += ".wav";
        if (access((spool_ + "/" + rel).c_str(), F_OK) != 0) break;
      }
      if (rename(tmp_.c_str(), (spool_ + "/" + rel).c_str()) != 0 || !SyncDir(spool_ + "/messages")) {
        error_ = std::strerror(errno);
      } else {
        row.Message = rel;
        row.Seconds = static_cast<int64_t>((samples_ + rate_ / 2) / (rate_ > 0 ? rate_ : 1));
      }
    }
    if (!error_.empty()) {
      unlink(tmp_.c_str());
      lost = error_;
      // The caller left a message, but it could not be kept: in the log as
      // a missed call, and the reason in the journal.
      row.Action = "missed";
      row.Message.clear();
    }
  } else if (fd_ >= 0) {
    close(fd_);
    unlink(tmp_.c_str());
    fd_ = -1;
  }
  std::string error;
  if (!db_.Insert(&row, &error)) {
    if (!row.Message.empty()) unlink((spool_ + "/" + row.Message).c_str());
    log_(j.Prefix + (lost.empty() ? "" : " (message lost: " + lost + ")") + "; not in the call log: " + error);
    return;
  }
  if (!lost.empty()) {
    log_(j.Prefix + ": message lost: " + lost);
  } else if (row.Action == "message") {
    log_(j.Prefix + ": message " + std::to_string(row.Seconds) + " s" + j.Suffix);
  } else {
    log_(j.Prefix);
  }
}
