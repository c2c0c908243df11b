#include "answerd/owner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "answerd/fdio.h"
#include "answerd/numbers.h"

namespace {

OwnerResult Fail(OwnerStatus status, const std::string& error) { return OwnerResult{status, error}; }

std::string NoSuchCall(int64_t id) { return "there is no call " + std::to_string(id); }

// The file name of a row's message when it is a plain name under messages/
// (no folder, no dot file, nothing to climb out with), else "".
std::string PlainMessageName(const std::string& message) {
  static const std::string Folder = "messages/";
  if (message.compare(0, Folder.size(), Folder) != 0) return "";
  const std::string name = message.substr(Folder.size());
  if (name.empty() || name[0] == '.' || name.find('/') != std::string::npos) return "";
  return name;
}

// The spool's messages folder, not followed if it is a link; -1 with *error.
int OpenMessages(const std::string& spool, std::string* error) {
  const std::string dir = spool + "/messages";
  const int d = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (d >= 0) return d;
  const int err = errno;
  struct stat st{};
  const bool link = lstat(dir.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  *error = dir + ": " + (link ? "a symbolic link, which is not followed" : std::strerror(err));
  return -1;
}

// Copies in to out; false with errno (*readSide tells which end failed).
bool Copy(int in, int out, bool* readSide) {
  char buf[65536];
  for (;;) {
    const ssize_t n = read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *readSide = true;
      return false;
    }
    if (n == 0) return true;
    if (!WriteAll(out, buf, static_cast<size_t>(n))) {
      *readSide = false;
      return false;
    }
  }
}

// The real path of the folder that holds `path` plus its last name, so that
// a link or .. on the way is seen for where it leads; "" when unknown.
std::string RealParent(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  char* real = realpath(dir.c_str(), nullptr);
  if (real == nullptr) return "";
  std::string out = real;
  std::free(real);
  return out;
}

// True when `folder` (a real path) is `root` or under it.
bool Within(const std::string& folder, const std::string& root) {
  return !root.empty() && (folder == root || (folder.compare(0, root.size(), root) == 0 &&
                                              (root == "/" || folder[root.size()] == '/')));
}

std::string RealSpool(const std::string& spool) {
  char* real = realpath(spool.c_str(), nullptr);
  if (real == nullptr) return "";
  std::string out = real;
  std::free(real);
  return out;
}

void JsonString(std::string* out, const std::string& t) {
  *out += '"';
  for (size_t i = 0; i < t.size();) {
    const auto c = static_cast<unsigned char>(t[i]);
    const size_t n = Utf8SequenceAt(t, i);
    if (n == 0) {
      *out += "\\ufffd";  // not UTF-8
      ++i;
      continue;
    }
    if (c == '"' || c == '\\') {
      *out += '\\';
      *out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      *out += esc;
    } else {
      out->append(t, i, n);
    }
    i += n;
  }
  *out += '"';
}

}  // namespace

OwnerSpool::OwnerSpool(const Settings& s) : spool_(s.Spool), blocked_(s.BlockedFile()), allowed_(s.AllowedFile()) {}

const std::string& OwnerSpool::ListFile(OwnerList which) const {
  return which == OwnerList::Blocked ? blocked_ : allowed_;
}

OwnerResult OwnerSpool::List(std::vector<CallRow>* rows) const {
  CallDb db;
  std::string error;
  if (!db.OpenReadOnly(spool_, &error) || !db.List(rows, &error)) return Fail(OwnerStatus::Failed, error);
  return {};
}

OwnerResult OwnerSpool::Page(int64_t beforeId, int limit, std::vector<CallRow>* rows) const {
  CallDb db;
  std::string error;
  if (!db.OpenReadOnly(spool_, &error) || !db.Page(beforeId, limit, rows, &error))
    return Fail(OwnerStatus::Failed, error);
  return {};
}

OwnerResult OwnerSpool::Get(int64_t id, CallRow* row) const {
  CallDb db;
  std::string error;
  bool found = false;
  if (!db.OpenReadOnly(spool_, &error) || !db.Get(id, row, &found, &error)) return Fail(OwnerStatus::Failed, error);
  if (!found) return Fail(OwnerStatus::NoCall, NoSuchCall(id));
  return {};
}

OwnerResult OwnerSpool::MessageOf(int64_t id, CallRow* row) const {
  OwnerResult r = Get(id, row);
  if (!r) return r;
  if (row->Message.empty())
    return Fail(OwnerStatus::NoMessage, "there is no message with call " + std::to_string(id));
  if (PlainMessageName(row->Message).empty())
    return Fail(OwnerStatus::Refused, "call " + std::to_string(id) + " names '" + LineText(row->Message) +
                                          "', which is not a file under messages/; not touched");
  return {};
}

OwnerResult OwnerSpool::OpenMessage(int64_t id, int* fd, CallRow* rowOut) const {
  CallRow row;
  OwnerResult r = MessageOf(id, &row);
  if (!r) return r;
  std::string error;
  const int d = OpenMessages(spool_, &error);
  if (d < 0) return Fail(OwnerStatus::Refused, error);
  const std::string name = PlainMessageName(row.Message);
  const int f = openat(d, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  const int err = errno;
  close(d);
  const std::string path = spool_ + "/" + row.Message;
  if (f < 0)
    return Fail(err == ELOOP ? OwnerStatus::Refused : OwnerStatus::Failed,
                path + ": " + (err == ELOOP ? "a symbolic link, which is not followed" : std::strerror(err)));
  struct stat st{};
  if (fstat(f, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(f);
    return Fail(OwnerStatus::Refused, path + ": not a regular file");
  }
  *fd = f;
  if (rowOut != nullptr) *rowOut = row;
  return {};
}

OwnerResult OwnerSpool::CopyMessage(int64_t id, int outFd) const {
  int in = -1;
  CallRow row;
  OwnerResult r = OpenMessage(id, &in, &row);
  if (!r) return r;
  // `play 1 >> the message` would read what it writes, without end.
  struct stat src{}, dst{};
  if (fstat(in, &src) == 0 && fstat(outFd, &dst) == 0 && src.st_dev == dst.st_dev && src.st_ino == dst.st_ino) {
    close(in);
    return Fail(OwnerStatus::Refused, "the output is the message itself; not written");
  }
  bool readSide = false;
  const bool ok = Copy(in, outFd, &readSide);
  const int err = errno;
  close(in);
  if (!ok)
    return Fail(OwnerStatus::Failed, (readSide ? spool_ + "/" + row.Message : "the output") + ": " + std::strerror(err));
  return {};
}

OwnerResult OwnerSpool::SaveMessage(int64_t id, const std::string& path) const {
  int in = -1;
  CallRow row;
  OwnerResult r = OpenMessage(id, &in, &row);
  if (!r) return r;
  // Made anew when it is not there (so only the owner reads it); else opened
  // without truncating, for the checks to come first.
  bool made = true;
  int out = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0600);
  if (out < 0 && errno == EEXIST) {
    made = false;
    out = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  }
  if (out < 0) {
    const int err = errno;
    close(in);
    return Fail(OwnerStatus::Failed, path + ": " + std::strerror(err));
  }
  struct stat src{}, dst{};
  fstat(in, &src);
  fstat(out, &dst);
  const std::string spool = RealSpool(spool_);
  std::string refused;
  if (src.st_dev == dst.st_dev && src.st_ino == dst.st_ino) {
    refused = path + ": is the message itself; not written";
  } else if (Within(RealParent(path), spool)) {
    refused = path + ": a file of the spool; not written";
  }
  if (!refused.empty()) {
    close(in);
    close(out);
    if (made) unlink(path.c_str());
    return Fail(OwnerStatus::Refused, refused);
  }
  bool readSide = false;
  bool ok = (!S_ISREG(dst.st_mode) || ftruncate(out, 0) == 0) && Copy(in, out, &readSide);
  int err = errno;
  close(in);
  if (close(out) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok) return Fail(OwnerStatus::Failed, (readSide ? spool_ + "/" + row.Message : path) + ": " + std::strerror(err));
  return {};
}

OwnerResult OwnerSpool::Delete(int64_t id, bool* hadMessage) const {
  *hadMessage = false;
  CallDb db;
  std::string error;
  CallRow row;
  bool found = false;
  if (!db.Open(spool_, &error) || !db.Get(id, &row, &found, &error)) return Fail(OwnerStatus::Failed, error);
  if (!found) return Fail(OwnerStatus::NoCall, NoSuchCall(id));
  const std::string name = PlainMessageName(row.Message);
  if (!row.Message.empty() && name.empty())
    return Fail(OwnerStatus::Refused, "call " + std::to_string(id) + " names '" + LineText(row.Message) +
                                          "', which is not a file under messages/; nothing deleted");
  const int d = name.empty() ? -1 : OpenMessages(spool_, &error);
  if (!name.empty() && d < 0) return Fail(OwnerStatus::Refused, error + "; nothing deleted");
  const bool deleted = db.Delete(id, &found, &error);
  if (!deleted || !found) {
    if (d >= 0) close(d);
    return deleted ? Fail(OwnerStatus::NoCall, NoSuchCall(id)) : Fail(OwnerStatus::Failed, error);
  }
  if (name.empty()) return {};
  *hadMessage = true;
  // The row goes first: a file without a row is entered again at the next
  // start, a row without its file would be a lie. unlinkat removes a link
  // itself, never its target.
  if (unlinkat(d, name.c_str(), 0) != 0 && errno != ENOENT) {
    const int err = errno;
    close(d);
    return Fail(OwnerStatus::Failed, spool_ + "/" + row.Message + ": " + std::strerror(err));
  }
  close(d);
  return {};
}

OwnerResult OwnerSpool::AddNumber(OwnerList which, const std::string& entry, bool* already,
                                  std::string* stored) const {
  *already = false;
  std::string why;
  if (!NormaliseNumber(entry, stored, &why)) return Fail(OwnerStatus::Refused, why);
  if (!AppendNumber(ListFile(which), *stored, already, &why)) return Fail(OwnerStatus::Failed, why);
  return {};
}

OwnerResult OwnerSpool::RemoveNumber(OwnerList which, const std::string& entry, int* removed,
                                     std::string* stored) const {
  *removed = 0;
  std::string why;
  if (!NormaliseNumber(entry, stored, &why)) return Fail(OwnerStatus::Refused, why);
  if (!::RemoveNumber(ListFile(which), *stored, removed, &why)) return Fail(OwnerStatus::Failed, why);
  return {};
}

OwnerResult OwnerSpool::Backup(const std::string& path) const {
  const std::string spool = RealSpool(spool_);
  const std::string parent = RealParent(path);
  if (parent.empty()) return Fail(OwnerStatus::Failed, path + ": " + std::strerror(errno));
  if (Within(parent, spool)) return Fail(OwnerStatus::Refused, path + ": a file of the spool; not written");
  CallDb db;
  std::string error;
  if (!db.OpenReadOnly(spool_, &error)) return Fail(OwnerStatus::Failed, error);
  const std::string tmp = path + ".tmp-" + std::to_string(getpid());
  const int made = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (made < 0) return Fail(OwnerStatus::Failed, tmp + ": " + std::strerror(errno));
  close(made);
  if (!db.Backup(tmp, &error)) {
    unlink(tmp.c_str());
    return Fail(OwnerStatus::Failed, error);
  }
  if (rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    unlink(tmp.c_str());
    return Fail(OwnerStatus::Failed, path + ": " + std::strerror(err));
  }
  return {};
}

std::string CallsJson(const std::vector<CallRow>& rows) {
  std::string out = "[";
  for (size_t i = 0; i < rows.size(); ++i) {
    const CallRow& r = rows[i];
    out += i == 0 ? "\n  {\"id\": " : ",\n  {\"id\": ";
    out += std::to_string(r.Id);
    const std::pair<const char*, const std::string*> texts[] = {
        {"started", &r.Started}, {"number", &r.Number}, {"name", &r.Name}, {"action", &r.Action}};
    for (const auto& [key, value] : texts) {
      out += ", \"";
      out += key;
      out += "\": ";
      JsonString(&out, *value);
    }
    out += ", \"seconds\": " + std::to_string(r.Seconds) + ", \"message\": ";
    if (r.Message.empty()) {
      out += "null";
    } else {
      JsonString(&out, r.Message);
    }
    out += '}';
  }
  return out + (rows.empty() ? "]\n" : "\n]\n");
}
