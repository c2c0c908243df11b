/*
 * Keeps the call log in SQLite and the recorded messages as WAV files beside it. The Spool's
 * callers only queue jobs; one worker thread takes them in order, writes the sound to a temporary
 * file and, when the call ends, completes, syncs and renames it before the row goes to CallDb.
 * Rows that cannot be entered wait in order and are tried again. Each message also carries its
 * call's fields, from which Recover, run under the spool's lock before the worker starts, can
 * rebuild a lost row.
 */
#include "answerd/store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "answerd/fdio.h"
#include "answerd/numbers.h"
#include "audio/wav.h"
#include "platform/shutdown.h"

std::string IsoNow() {
  const time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  char text[40];
  strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  // The offset is worked in minutes with the sign apart, so that the division and remainder see no
  // negative number: 19800 seconds give 330 and "+05:30", -12600 give -210 and "-03:30".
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
    // Screened callers, calls while the line was in use and the owner's
    // remote access are calls of their own kind. SQLite cannot widen a
    // CHECK in place: the table is made anew with its rows and its counter.
    "CREATE TABLE calls_new ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " started TEXT NOT NULL,"
    " number TEXT NOT NULL DEFAULT '',"
    " name TEXT NOT NULL DEFAULT '',"
    " action TEXT NOT NULL CHECK (action IN ('allowed', 'blocked', 'missed', 'message', 'screened', 'in use',"
    " 'remote')),"
    " seconds INTEGER NOT NULL DEFAULT 0,"
    " message TEXT);"
    "INSERT INTO calls_new SELECT id, started, number, name, action, seconds, message FROM calls;"
    "INSERT INTO sqlite_sequence (name, seq) SELECT 'calls_new', seq FROM sqlite_sequence WHERE name = 'calls'"
    " AND NOT EXISTS (SELECT 1 FROM sqlite_sequence WHERE name = 'calls_new');"
    "UPDATE sqlite_sequence SET seq = (SELECT MAX(seq) FROM sqlite_sequence WHERE name IN ('calls', 'calls_new'))"
    " WHERE name = 'calls_new';"
    "DROP TABLE calls;"
    "ALTER TABLE calls_new RENAME TO calls;"
    "CREATE INDEX calls_message ON calls (message);",
};
// A new migration needs SchemaVersion raised with it; Open indexes the array by version up to that
// number.
static_assert(sizeof Migrations / sizeof Migrations[0] == CallDb::SchemaVersion);

// A NULL column reads as an empty string; that is how a call without a message comes back from the
// table.
std::string Text(sqlite3_stmt* st, int col) {
  const unsigned char* t = sqlite3_column_text(st, col);
  return t != nullptr ? reinterpret_cast<const char*>(t) : "";
}

// The column numbers follow the order of the SELECT in Columns; change both together. The strings
// are copied, so the row outlives the statement.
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

// Makes one level only, so the parent must be there: Open makes the spool before its messages
// folder. A folder that exists is accepted, also through a link, since stat follows it; anything
// else of that name is reported as not a folder.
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

// Runs one or more statements and stops at the first that fails. *error is written only on
// failure.
bool CallDb::Exec(const char* sql, std::string* error) {
  char* msg = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &msg) == SQLITE_OK) return true;
  *error = std::string("calls.db: ") + (msg != nullptr ? msg : sqlite3_errmsg(db_));
  sqlite3_free(msg);
  return false;
}

bool CallDb::Fail(const std::string& what, std::string* error) {
  *error = what + ": " + (db_ != nullptr ? sqlite3_errmsg(db_) : "cannot open");
  return false;
}

bool CallDb::Open(const std::string& spool, std::string* error) {
  if (!MakeDir(spool, error) || !MakeDir(spool + "/messages", error)) return false;
  const std::string path = spool + "/calls.db";
  // SQLite would make the file with 0644; every local user need not read
  // who called.
  const int made = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0640);
  if (made < 0) {
    *error = path + ": cannot open: " + std::strerror(errno);
    return false;
  }
  // Closed before SQLite opens the file: closing any descriptor of a file drops the POSIX locks
  // the process has on it, and a later close could take SQLite's own. The file may still be empty,
  // which SQLite takes as an empty database.
  close(made);
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_NOFOLLOW,
                      nullptr) != SQLITE_OK)
    return Fail(path, error);
  // The owner's commands and the service share the file: each waits for the
  // other's transaction rather than failing.
  sqlite3_busy_timeout(db_, 10000);
  // Two programs turning a fresh file to WAL at once can dead-lock, and
  // SQLite then answers one of them "busy" at once, without waiting: that
  // one tries again.
  const auto retry = [&](const char* sql) {
    // Counts only the sleeps here, up to ten seconds in steps of 20 ms; a wait inside SQLite's
    // busy time-out comes on top. A failed try leaves its text in *error even when a later one
    // succeeds, so go by the result and not by the text.
    for (int waited = 0;; waited += 20) {
      if (Exec(sql, error)) return true;
      if (sqlite3_errcode(db_) != SQLITE_BUSY || waited >= 10000) return false;
      sqlite3_sleep(20);
    }
  };
  // The journal mode cannot be changed to WAL inside a transaction, so this comes before BEGIN.
  // FULL makes SQLite sync the WAL at each commit, so that a row reported as entered outlasts a
  // power cut.
  if (!retry("PRAGMA journal_mode = WAL") || !Exec("PRAGMA synchronous = FULL", error)) return false;
  // The version is read inside the transaction that makes the schema, or a
  // second program on a fresh spool would make it again.
  if (!retry("BEGIN IMMEDIATE")) return false;
  sqlite3_stmt* st = nullptr;
  // -1 stays when the version could not be read; a fresh file answers 0.
  int version = -1;
  if (sqlite3_prepare_v2(db_, "PRAGMA user_version", -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
    version = sqlite3_column_int(st, 0);
  sqlite3_finalize(st);
  std::string why;
  if (version < 0) {
    why = path + ": " + sqlite3_errmsg(db_);
  } else if (version > SchemaVersion) {
    why = path + ": made by a newer answerd (schema " + std::to_string(version) + ", this one knows " +
          std::to_string(SchemaVersion) + ")";
  }
  // A fresh file runs both steps and ends at version 2; one at version 1 runs only the second. All
  // of it is inside the transaction begun above, so a step that fails takes the earlier ones back
  // with it.
  for (int v = version; why.empty() && v < SchemaVersion; ++v) {
    const std::string step = std::string(Migrations[v]) + "PRAGMA user_version = " + std::to_string(v + 1) + ";";
    Exec(step.c_str(), &why);
  }
  if (why.empty() && Exec("COMMIT", &why)) return true;
  *error = why;
  // The reason is already in *error; a ROLLBACK that fails too must not overwrite it.
  std::string ignored;
  Exec("ROLLBACK", &ignored);
  return false;
}

namespace {

// A path as the body of a file: URI (RFC 3986 unreserved characters and /
// kept, the rest %-escaped).
std::string FileUri(const std::string& path, const char* query) {
  // Without escaping, a '?' or '#' in the folder's name would end the path early, and a '%' would
  // be read as an escape. "/a b?" with "mode=ro" becomes "file:/a%20b%3F?mode=ro". The bytes are
  // unsigned because isalnum takes no negative values.
  std::string uri = "file:";
  for (unsigned char c : path) {
    if (std::isalnum(c) || std::strchr("/-._~", c) != nullptr) {
      uri += static_cast<char>(c);
    } else {
      char esc[4];
      std::snprintf(esc, sizeof esc, "%%%02X", c);
      uri += esc;
    }
  }
  return uri + "?" + query;
}

}  // namespace

bool CallDb::OpenReadOnly(const std::string& spool, std::string* error) {
  const std::string path = spool + "/calls.db";
  struct stat st{};
  // No log yet is not an error: the object opens as empty, with no database behind it, and List,
  // Get and Backup look at empty_ before they use db_.
  if (lstat(path.c_str(), &st) != 0 && errno == ENOENT) {
    empty_ = true;
    return true;
  }
  // A log in WAL mode is read through its -shm file; where that cannot be
  // made or written (a read-only mount, a reader without write access to the
  // folder) the file is read as it stands, with no lock: nobody can be
  // writing it then, or the -shm file would be there to share.
  for (const char* query : {"mode=ro", "mode=ro&immutable=1"}) {
    // The first round may have left a handle, also when its open failed; it is closed before the
    // next. The last handle is kept, so that Fail can take the message from it.
    if (db_ != nullptr) sqlite3_close(db_);
    db_ = nullptr;
    if (sqlite3_open_v2(FileUri(path, query).c_str(), &db_,
                        SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_NOFOLLOW,
                        nullptr) != SQLITE_OK)
      continue;
    sqlite3_busy_timeout(db_, 10000);
    sqlite3_stmt* q = nullptr;
    int version = -1;
    if (sqlite3_prepare_v2(db_, "PRAGMA user_version", -1, &q, nullptr) == SQLITE_OK && sqlite3_step(q) == SQLITE_ROW)
      version = sqlite3_column_int(q, 0);
    sqlite3_finalize(q);
    // Busy is no reason to read without a lock: the log is in use.
    if (version < 0 && (sqlite3_errcode(db_) & 0xff) == SQLITE_BUSY) break;
    if (version < 0) continue;
    if (version > SchemaVersion) {
      *error = path + ": made by a newer answerd (schema " + std::to_string(version) + ", this one knows " +
               std::to_string(SchemaVersion) + ")";
      return false;
    }
    // Version 0 is a file whose tables are not committed yet, for instance while another program
    // is just making it. It counts as empty, as a query would find no table.
    empty_ = version == 0;
    return true;
  }
  return Fail(path, error);
}

bool CallDb::Backup(const std::string& path, std::string* error) {
  sqlite3* to = nullptr;
  if (sqlite3_open_v2(path.c_str(), &to, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW, nullptr) !=
      SQLITE_OK) {
    *error = path + ": " + (to != nullptr ? sqlite3_errmsg(to) : "cannot open");
    sqlite3_close(to);
    return false;
  }
  // With an empty log there is nothing to copy and the result is success. If the backup cannot be
  // started, SQLite puts the reason on the destination handle, which is why the message below is
  // read from `to`.
  sqlite3_backup* b = empty_ ? nullptr : sqlite3_backup_init(to, "main", db_, "main");
  bool ok = empty_;
  if (b != nullptr) {
    // All pages in one step: the copy is of one moment; the daemon's writes
    // wait for it (the busy time-out) instead of restarting it.
    int r;
    while ((r = sqlite3_backup_step(b, -1)) == SQLITE_BUSY || r == SQLITE_LOCKED) sqlite3_sleep(50);
    ok = r == SQLITE_DONE;
    // Must come before the close: a connection with an unfinished backup refuses to close. It also
    // leaves the copy's error on `to`.
    sqlite3_backup_finish(b);
  }
  if (!ok) *error = path + ": " + sqlite3_errmsg(to);
  // Closing can be what fails last, and then the copy is not reported as made.
  if (sqlite3_close(to) != SQLITE_OK && ok) {
    ok = false;
    *error = path + ": cannot close";
  }
  return ok;
}

// On success row->Id is the id the row really got. With id 12 already taken, the first pass fails
// on the primary key, the second binds NULL and SQLite picks the next number. *error may then hold
// the first pass's text although the result is true.
bool CallDb::Insert(CallRow* row, std::string* error) {
  // A row that has its id takes it when free; one taken gets a new id.
  for (const bool withId : {row->Id > 0, false}) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(
            db_, "INSERT INTO calls (id, started, number, name, action, seconds, message) VALUES (?, ?, ?, ?, ?, ?, ?)",
            -1, &st, nullptr) != SQLITE_OK) {
      *error = std::string("calls.db: ") + sqlite3_errmsg(db_);
      return false;
    }
    if (withId) {
      sqlite3_bind_int64(st, 1, row->Id);
    } else {
      sqlite3_bind_null(st, 1);
    }
    sqlite3_bind_text(st, 2, row->Started.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 3, row->Number.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 4, row->Name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 5, row->Action.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(st, 6, row->Seconds);
    // Stored as NULL and not as an empty string, as the schema has it for a call without a
    // message; Text turns it back.
    if (row->Message.empty()) {
      sqlite3_bind_null(st, 7);
    } else {
      sqlite3_bind_text(st, 7, row->Message.c_str(), -1, SQLITE_TRANSIENT);
    }
    const int r = sqlite3_step(st);
    // Read before sqlite3_finalize and any other call on db_ can replace it. The extended code is
    // what tells a taken id from other failures.
    const int ext = sqlite3_extended_errcode(db_);
    if (r == SQLITE_DONE) {
      row->Id = sqlite3_last_insert_rowid(db_);
    } else {
      *error = std::string("calls.db: ") + sqlite3_errmsg(db_);
    }
    sqlite3_finalize(st);
    if (r == SQLITE_DONE) return true;
    // Only a taken id is worth the second pass. A busy log or a value the CHECK refuses would fail
    // again, so the caller hears of it at once.
    if (!withId || ext != SQLITE_CONSTRAINT_PRIMARYKEY) return false;
  }
  return false;
}

// sqlite_sequence remembers the highest id ever given, also after its row is deleted: with rows up
// to 8 and a deleted 9 the answer is 10, so that no id names two calls. If the query fails the
// answer is 1, and Insert then finds a free id when that one is taken.
int64_t CallDb::NextId() {
  sqlite3_stmt* st = nullptr;
  int64_t next = 1;
  if (sqlite3_prepare_v2(db_,
                         "SELECT max(coalesce((SELECT max(id) FROM calls), 0),"
                         " coalesce((SELECT seq FROM sqlite_sequence WHERE name = 'calls'), 0))",
                         -1, &st, nullptr) == SQLITE_OK &&
      sqlite3_step(st) == SQLITE_ROW)
    next = sqlite3_column_int64(st, 0) + 1;
  sqlite3_finalize(st);
  return next;
}

// Replaces the ten seconds set on opening, for this connection only.
void CallDb::SetBusyWait(int ms) { sqlite3_busy_timeout(db_, ms); }

// Appends to *rows in order of id, without clearing it first. After an error the rows read until
// then are still in it.
bool CallDb::List(std::vector<CallRow>* rows, std::string* error) {
  if (empty_) return true;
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

// Newest first, for going back through the log page by page: the caller passes the last id it got.
// With ids 1 to 5 and a limit of 2, beforeId 0 gives 5 and 4, then beforeId 4 gives 3 and 2. Going
// by id instead of by offset keeps pages steady when new calls come in between.
bool CallDb::Page(int64_t beforeId, int limit, std::vector<CallRow>* rows, std::string* error) {
  sqlite3_stmt* st = nullptr;
  const std::string sql = std::string(Columns) + " WHERE id < ? ORDER BY id DESC LIMIT ?";
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    *error = std::string("calls.db: ") + sqlite3_errmsg(db_);
    return false;
  }
  sqlite3_bind_int64(st, 1, beforeId > 0 ? beforeId : INT64_MAX);
  sqlite3_bind_int(st, 2, limit);
  int r;
  while ((r = sqlite3_step(st)) == SQLITE_ROW) rows->push_back(RowOf(st));
  sqlite3_finalize(st);
  if (r != SQLITE_DONE) {
    *error = std::string("calls.db: ") + sqlite3_errmsg(db_);
    return false;
  }
  return true;
}

// An id that is not there is a success with *found false; a false result means that the log could
// not be read.
bool CallDb::Get(int64_t id, CallRow* row, bool* found, std::string* error) {
  *found = false;
  if (empty_) return true;
  sqlite3_stmt* st = nullptr;
  const std::string sql = std::string(Columns) + " WHERE id = ?";
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    *error = std::string("calls.db: ") + sqlite3_errmsg(db_);
    return false;
  }
  sqlite3_bind_int64(st, 1, id);
  const int r = sqlite3_step(st);
  *found = r == SQLITE_ROW;
  // Before the finalize, which frees the text the columns point to.
  if (*found) *row = RowOf(st);
  sqlite3_finalize(st);
  if (r != SQLITE_ROW && r != SQLITE_DONE) {
    *error = std::string("calls.db: ") + sqlite3_errmsg(db_);
    return false;
  }
  return true;
}

// Takes out the row only; the message's file stays on disk. An id that is not there gives true
// with *found false.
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

// Matches the path as DoEnd stores it, relative to the spool ("messages/..."). Recover relies on
// this to tell whether a file already has its row.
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

}  // namespace


namespace {

// A rename lasts through a power cut only once the folder itself is synced; syncing the file does
// not cover its name.
bool SyncDir(const std::string& dir) {
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = fsync(fd) == 0;
  close(fd);
  return ok;
}

}  // namespace

// ------------------------------------------------- a message's own fields

namespace {

// The INFO entries of a message: the call's start (ICRD, the creation date
// field players show) and answerd's own.
constexpr char InfoId[] = "ANID", InfoStarted[] = "ICRD", InfoNumber[] = "ANNU", InfoName[] = "ANNA",
               InfoEnded[] = "ANEN";

void PutLe32(std::string* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) *out += static_cast<char>(v >> (8 * i) & 0xff);
}

// Builds the LIST chunk that goes behind the sound. Each entry is a four-letter id, a size and the
// text with its NUL. RIFF chunks start on even offsets, so an odd one gets a pad byte that its
// size does not count: id 42 takes 4 + 4 + 3 = 11 bytes and one more. The info starts with four
// letters, so its own length tells odd from even.
std::string InfoChunk(const CallRow& row, const std::string& ended) {
  std::string info = "INFO";
  const std::pair<const char*, std::string> fields[] = {{InfoId, std::to_string(row.Id)},
                                                        {InfoStarted, row.Started},
                                                        {InfoNumber, row.Number},
                                                        {InfoName, row.Name},
                                                        {InfoEnded, ended}};
  for (const auto& [id, text] : fields) {
    info += id;
    PutLe32(&info, static_cast<uint32_t>(text.size() + 1));
    info += text;
    info += '\0';
    if (info.size() % 2 != 0) info += '\0';
  }
  std::string chunk = "LIST";
  // Counts "INFO" and the entries, but not the chunk's own eight bytes of id and size.
  PutLe32(&chunk, static_cast<uint32_t>(info.size()));
  return chunk + info;
}

}  // namespace

// The counterpart of InfoChunk. True only when the file has a usable id and a start time; number,
// name and ending may be missing. After a false result *m may be partly filled, so it is not to be
// used.
bool ReadMessageInfo(const std::string& wav, MessageInfo* m) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(wav.data());
  const uint64_t len = wav.size();
  WavInfo format;
  if (WavReadHeader(bytes, static_cast<uint32_t>(std::min<uint64_t>(len, UINT32_MAX)), &format) != WavHeadOk) return false;
  *m = MessageInfo{};
  const auto text = [&](const RiffChunk& c) {
    // The text ends at its first NUL, which also drops the one InfoChunk counts in the size.
    const std::string t = wav.substr(c.Body, c.Held);
    return t.substr(0, t.find('\0'));
  };
  uint64_t data = 0;
  bool haveInfo = false;
  RiffChunk c;
  // Starts behind the twelve bytes of "RIFF", the size and "WAVE". The fields may stand before or
  // after the sound.
  for (uint64_t at = 12; RiffNextChunk(bytes, len, len, &at, &c);) {
    if (std::memcmp(c.Id, "data", 4) == 0) data = c.Held;
    if (std::memcmp(c.Id, "LIST", 4) != 0 || c.Held < 4 || wav.compare(c.Body, 4, "INFO") != 0) continue;
    RiffChunk f;
    for (uint64_t sub = c.Body + 4; RiffNextChunk(bytes, len, c.Body + c.Held, &sub, &f);) {
      const std::string value = text(f);
      if (std::memcmp(f.Id, InfoId, 4) == 0) {
        // At most 18 digits, so that stoll cannot overflow an int64_t and throw. A number with a
        // sign or other characters counts as no id.
        haveInfo = !value.empty() && value.size() < 19 && value.find_first_not_of("0123456789") == std::string::npos;
        if (haveInfo) m->Row.Id = std::stoll(value);
      }
      if (std::memcmp(f.Id, InfoStarted, 4) == 0) m->Row.Started = value;
      if (std::memcmp(f.Id, InfoNumber, 4) == 0) m->Row.Number = value;
      if (std::memcmp(f.Id, InfoName, 4) == 0) m->Row.Name = value;
      if (std::memcmp(f.Id, InfoEnded, 4) == 0) m->Ended = value;
    }
  }
  const uint32_t rate = format.Rate;
  if (!haveInfo || rate == 0 || m->Row.Started.empty()) return false;
  m->Row.Action = "message";
  // Rounds to the nearest second with one byte to a sample, the format DoBegin writes, and so
  // matches what DoEnd put in the row: at a rate of 8000, 11999 bytes give 1 and 12000 give 2.
  m->Row.Seconds = static_cast<int64_t>((data + rate / 2) / rate);
  return true;
}

Spool::~Spool() { Close(); }

// The lock belongs to the open descriptor, not to the file's presence: it goes when lock_ is
// closed or the process ends, so a lock file left by a crash does no harm. Close-on-exec keeps
// programs started from here from holding it on.
bool Spool::Lock(std::string* error) {
  if (!MakeDir(spool_, error)) return false;
  const std::string path = spool_ + "/lock";
  lock_ = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0640);
  if (lock_ < 0) {
    *error = path + ": cannot open: " + std::strerror(errno);
    return false;
  }
  if (flock(lock_, LOCK_EX | LOCK_NB) != 0) {
    // Kept at once, since the read and the close below may change errno.
    const int err = errno;
    char text[32] = {};
    const ssize_t n = pread(lock_, text, sizeof text - 1, 0);
    close(lock_);
    lock_ = -1;
    if (err != EWOULDBLOCK) {
      *error = path + ": cannot lock: " + std::strerror(err);
      return false;
    }
    // The file may be empty or hold something else while its owner is still writing it; only
    // digits and line ends are shown as a pid.
    const std::string pid = n > 0 ? std::string(text, static_cast<size_t>(n)) : "";
    *error = spool_ + " is served by another answerd (pid " +
             (pid.find_first_not_of("0123456789\n") == std::string::npos && !pid.empty()
                  ? pid.substr(0, pid.find('\n'))
                  : std::string("unknown")) +
             "); one answerd a spool";
    return false;
  }
  const std::string pid = std::to_string(getpid()) + "\n";
  // Emptied first, or a shorter pid would leave digits of an older, longer one behind it.
  if (ftruncate(lock_, 0) != 0 || pwrite(lock_, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
    *error = path + ": cannot write: " + std::strerror(errno);
    close(lock_);
    lock_ = -1;
    return false;
  }
  return true;
}

void Spool::Recover() {
  // With the lock held no other answerd writes here: a temporary file is a
  // message that was never renamed into place, and goes. A message that no
  // row names (its row was lost: a crash, a locked or a lost log) is entered
  // again from the fields it carries.
  const std::string dir = spool_ + "/messages";
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return;
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) names.push_back(e->d_name);
  closedir(d);
  // Names begin with the call's start, so sorting them enters the lost calls in the order they
  // came in.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (name == "." || name == "..") continue;
    const std::string path = dir + "/" + name;
    struct stat st{};
    // Links, folders and files that have just gone are passed over.
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (name.rfind(".tmp-", 0) == 0) {
      unlink(path.c_str());
      continue;
    }
    if (name[0] == '.' || name.size() <= 4 || name.compare(name.size() - 4, 4, ".wav") != 0) continue;
    const std::string rel = "messages/" + name;
    if (db_.Referenced(rel)) continue;
    MessageInfo m;
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    std::string bytes;
    if (fd >= 0) {
      // Takes the size from lstat, then cuts to what was really read. A file that cannot be opened
      // or read leaves this empty, which ReadMessageInfo refuses, and the file stays where it is.
      bytes.resize(static_cast<size_t>(st.st_size));
      const ssize_t n = pread(fd, bytes.data(), bytes.size(), 0);
      bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
      close(fd);
    }
    if (!ReadMessageInfo(bytes, &m)) {
      log_(rel + ": no call in the log names it, and it carries no call's fields; left as it is");
      continue;
    }
    m.Row.Number = LineNumber(m.Row.Number);
    m.Row.Name = LineText(m.Row.Name);
    m.Row.Started = LineText(m.Row.Started);
    m.Row.Message = rel;
    // The id the file carries, for the log line. Insert may give the row another if this one is
    // taken meanwhile; file and row are tied by the path, not by the id.
    const int64_t was = m.Row.Id;
    std::string line = "recovered " + rel + " (call " + std::to_string(was) + " from " +
                       (m.Row.Number.empty() ? "an unknown number" : m.Row.Number) +
                       (m.Row.Name.empty() ? "" : " (" + m.Row.Name + ")") + ", " + std::to_string(m.Row.Seconds) +
                       " s" + (m.Ended.empty() ? "" : ", ended by " + LineText(m.Ended)) + ")";
    waiting_.push_back(Waiting{m.Row, line, false});
  }
  // One try only, so that a busy log does not hold up the start. What does not go in stays in
  // waiting_ and is tried with the next call.
  EnterWaiting(1);
}

// The order matters. The lock comes first, as Recover deletes temporary files that would otherwise
// belong to a running service. The worker comes last, so that until then this thread alone uses
// the database and waiting_, and no lock is needed for them.
bool Spool::Open(const std::string& spool, std::string* error) {
  spool_ = spool;
  if (!Lock(error)) return false;
  if (!db_.Open(spool, error)) {
    close(lock_);
    lock_ = -1;
    return false;
  }
  // Only now, so that opening and migrating still had the longer wait set in CallDb::Open.
  db_.SetBusyWait(rowWaitMs_);
  Recover();
  nextId_ = db_.NextId();
  // A recovered row that is still waiting holds an id the database does not know of. With 7 the
  // highest in the log and 12 waiting, the next call gets 13.
  for (const Waiting& w : waiting_) nextId_ = std::max(nextId_, w.Row.Id + 1);
  thread_ = std::thread([this] {
    ShutdownBlockInThisThread();
    Run();
  });
  return true;
}

// Takes mu_, which is not recursive: not to be called with it held.
bool Spool::Stopping() {
  std::lock_guard<std::mutex> lock(mu_);
  return stop_;
}

// Enters the waiting rows from the front, up to `tries` times each with 100 ms between, and gives
// up at the first that will not go in. A negative count is the final round: it passes the check
// for stopping and makes one try. Runs on the worker, or in Open before there is one, so waiting_
// and failed_ need no lock.
void Spool::EnterWaiting(int tries) {
  // Stopping with a log that failed: no more waits for it until the last
  // try at the end, so that the stop is not held up once a call.
  if (failed_ && Stopping() && tries > 0) return;
  while (!waiting_.empty()) {
    Waiting& w = waiting_.front();
    std::string error;
    bool in = false;
    for (int t = 0; t < std::max(tries, 1) && !in; ++t) {
      if (t > 0) {
        if (Stopping()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      in = db_.Insert(&w.Row, &error);
    }
    failed_ = !in;
    if (!in) {
      // Every row behind it waits too, so that the log keeps the calls'
      // order; each is said once.
      for (Waiting& v : waiting_) {
        if (v.Said) continue;
        v.Said = true;
        log_(v.Line + "; not in the call log yet (" + error + (v.Row.Message.empty() ? "" : "; the message is kept") +
             "), tried again with the next call");
      }
      return;
    }
    // A row announced before as not entered gets a short notice now instead of its whole line a
    // second time.
    log_(w.Said ? "call " + std::to_string(w.Row.Id) + " (" + w.Row.Started + ") is in the call log now" : w.Line);
    // Called only once the row is in the database, with the id it got there, and on the thread
    // that entered it.
    if (Logged) Logged(w.Row);
    waiting_.pop_front();
  }
}

// Lets the worker finish all queued jobs before it returns. Does nothing when no worker was
// started or it has already been joined.
void Spool::Close() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  thread_.join();
  // After the join: another service that got the lock earlier would run Recover and delete files
  // the worker is still writing.
  if (lock_ >= 0) close(lock_);
  lock_ = -1;
}

// Does no disk work, so the caller taking the sound from the line is not held up by the disk. Only
// sound is ever dropped; Begin and End are queued whatever the load, so that the call still
// reaches the log.
void Spool::Push(Job&& j) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (j.What == Job::Data) {
      // A disk that cannot keep up: the message is lost, not the call.
      if (dropping_ || queued_ + j.Bytes.size() > MaxQueued) {
        // Said once per message, at the first drop. It runs with mu_ held, so log_ must not call
        // back into the Spool.
        if (!dropping_) log_("the disk does not keep up: the rest of this message is dropped");
        dropping_ = true;
        return;
      }
      queued_ += j.Bytes.size();
    }
    // The drop lasts until the next message begins. Sound that fits again after a gap would join
    // two parts that do not belong together.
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
  // An empty block would only wake the worker for nothing. Other blocks are copied, so the caller
  // can reuse its buffer at once.
  if (count == 0) return;
  Job j;
  j.What = Job::Data;
  j.Bytes.assign(samples, samples + count);
  Push(std::move(j));
}

// Returns before anything is written: the row's id, its message path and its seconds are set by
// the worker, and Logged is what tells of the finished row.
void Spool::EndCall(const CallRow& row, bool keepMessage, const std::string& logPrefix, const std::string& logSuffix,
                    const std::string& ended) {
  Job j;
  j.Ended = ended;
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

// Waits until the queue is empty and the last job is also done; an empty queue alone could mean
// that the worker is still busy with the job it took. Calls queued meanwhile lengthen the wait.
void Spool::Drain() {
  std::unique_lock<std::mutex> lock(mu_);
  idle_.wait(lock, [this] { return jobs_.empty() && !busy_; });
}

// The only thread that handles jobs, so the fields of the message in hand (fd_, tmp_, samples_,
// error_) need no lock. mu_ is held for taking a job, not for doing it.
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
      // Set under the same lock as the removal, or Drain could find the queue empty and nobody
      // busy in between.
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
  // The database has one more chance here even if it failed before, as the waiting rows exist
  // nowhere but in memory.
  EnterWaiting(-1);  // the last try
  size_t kept = 0;
  // Rows with a message can be rebuilt from the file by Recover. The others have no file to be
  // read back from.
  for (const Waiting& w : waiting_) kept += w.Row.Message.empty() ? 0 : 1;
  if (!waiting_.empty())
    log_(std::to_string(waiting_.size()) + " calls are not in the call log; " + std::to_string(kept) +
         " messages among them are kept and entered at the next start");
  waiting_.clear();
}

// Starts a temporary file and throws away one that was begun and not ended. A failure is only
// noted in error_: the call goes on, and DoEnd reports the loss.
void Spool::DoBegin(const Job& j) {
  if (fd_ >= 0) {
    close(fd_);
    unlink(tmp_.c_str());
  }
  rate_ = j.Rate;
  samples_ = 0;
  error_.clear();
  char name[64];
  // The ".tmp-" in front is what Recover goes by to delete leftovers. The file is in the folder of
  // the final one, so that the rename stays within one file system and is atomic.
  std::snprintf(name, sizeof name, "/messages/.tmp-%ld-%u.wav", static_cast<long>(getpid()), ++sequence_);
  tmp_ = spool_ + name;
  fd_ = open(tmp_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0640);
  if (fd_ < 0) {
    error_ = std::strerror(errno);
    return;
  }
  uint8_t head[WavHeadSize];
  // The length is not known yet; this header holds the place, and DoEnd writes the real one over
  // it.
  WavHeaderFill(head, WavFormat{WavTagPcm, 8, rate_}, 0);
  if (!WriteAll(fd_, head, sizeof head)) error_ = std::strerror(errno);
}

void Spool::DoData(const Job& j) {
  // After the first failed write the rest is ignored, so no sound lands behind a gap.
  if (fd_ < 0 || !error_.empty()) return;
  if (!WriteAll(fd_, j.Bytes.data(), j.Bytes.size())) {
    error_ = std::strerror(errno);
    return;
  }
  // Counts only what was written in full, as the header's length and the seconds come from it.
  samples_ += j.Bytes.size();
}

// Turns the temporary file into a message, or drops it, and then enters the row. Up to the rename
// any failure makes the call a missed one without a file; after it the message stays, whatever
// happens to its row.
void Spool::DoEnd(Job& j) {
  CallRow& row = j.Row;
  // Given now and not by the database, because the id is written into the file before the row goes
  // in.
  row.Id = nextId_++;
  const bool dropped = row.Action == "dropped";
  // The mark is taken off before the row can reach the table, whose CHECK would refuse it.
  if (dropped) row.Action = "message";
  std::string lost;  // why a message that was to be kept is not
  if (j.Keep && row.Action == "message") {
    if (fd_ < 0 && error_.empty()) error_ = "no message was begun";
    if (dropped && error_.empty()) error_ = "the disk did not keep up";
    if (error_.empty() && samples_ > WavMaxData) error_ = "too long for a WAV file";
    const std::string info = InfoChunk(row, j.Ended);
    // Counts a possible pad byte and the fields too; the checks come before the count is narrowed
    // to 32 bits below.
    if (error_.empty() && samples_ + 1 + info.size() > WavMaxData) error_ = "too long for a WAV file";
    if (error_.empty()) {
      // The sound, its pad byte, then the call's fields; the RIFF size
      // counts them all.
      const auto n = static_cast<uint32_t>(samples_);
      uint8_t head[WavHeadSize];
      WavHeaderFill(head, WavFormat{WavTagPcm, 8, rate_}, n);
      // The RIFF size leaves out the first eight bytes of the file. WavHeaderFill was told of the
      // sound only, so the size at offset 4 is written again here, low byte first.
      const uint32_t riff = WavHeadSize - 8 + n + n % 2 + static_cast<uint32_t>(info.size());
      for (int i = 0; i < 4; ++i) head[4 + i] = static_cast<uint8_t>(riff >> (8 * i));
      // Silence in unsigned 8-bit sound, so a player that runs over the end by one byte makes no
      // click.
      const uint8_t pad = 0x80;
      // Pad and fields go to the end, where the last write left off; pwrite then replaces the
      // header without moving there. The fsync comes before the rename, or a crash could leave the
      // final name on a file whose content never reached the disk.
      bool ok = (n % 2 == 0 || WriteAll(fd_, &pad, 1)) && WriteAll(fd_, info.data(), info.size()) &&
                pwrite(fd_, head, sizeof head, 0) == sizeof head && fsync(fd_) == 0;
      if (!ok) error_ = std::strerror(errno);
    }
    // Closed after an error as well; an error that was there first is the one reported.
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
        // rename would replace a file of that name without a word, so a free one is looked for
        // first. The lock on the spool keeps another service from taking it in between.
        if (access((spool_ + "/" + rel).c_str(), F_OK) != 0) break;
      }
      if (rename(tmp_.c_str(), (spool_ + "/" + rel).c_str()) != 0) {
        error_ = std::strerror(errno);
      } else {
        row.Message = rel;
        // To the nearest second, half a second upwards; a rate of 0 divides by 1 instead.
        row.Seconds = static_cast<int64_t>((samples_ + rate_ / 2) / (rate_ > 0 ? rate_ : 1));
        // No reason to give the message up: it is in place and complete, and only its name might
        // not outlast a power cut.
        if (!SyncDir(spool_ + "/messages")) log_(rel + ": the folder could not be synced: " + std::strerror(errno));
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
    // A message was begun but is not wanted, or the call ended as something else: the recording
    // goes.
    close(fd_);
    unlink(tmp_.c_str());
    fd_ = -1;
  }
  std::string line;
  if (!lost.empty()) {
    line = j.Prefix + ": message lost: " + lost;
  } else if (row.Action == "message") {
    line = j.Prefix + ": message " + std::to_string(row.Seconds) + " s" + j.Suffix;
  } else {
    line = j.Prefix;
  }
  // The file is in place and synced: from here on it is never removed. The
  // row waits behind any that could not go in yet.
  waiting_.push_back(Waiting{row, line, false});
  // The rows from earlier calls go first. A row that fails even now stays in memory, and its
  // message is on disk with the fields to rebuild it.
  EnterWaiting(RowTries);
}
