#include "answerd/numbers.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>

#include "answerd/fdio.h"

namespace {

std::string Clean(std::string line) {
  const size_t hash = line.find('#');
  if (hash != std::string::npos) line.erase(hash);
  // The carriage return is trimmed as well, so files with CRLF line ends work.
  const size_t a = line.find_first_not_of(" \t\r");
  if (a == std::string::npos) return "";
  const size_t b = line.find_last_not_of(" \t\r");
  return line.substr(a, b - a + 1);
}

// The number as a North American number with its country code: ten digits
// get the 1 in front, so that both forms compare equal.
std::string Canonical(const std::string& digits) { return digits.size() == 10 ? "1" + digits : digits; }

// Needs a checked entry: back() on an empty string is undefined. 1900* is stored as the prefix
// 1900.
void Add(NumberList* list, const std::string& e) {
  if (e == "private") {
    list->Private = true;
  } else if (e == "unknown") {
    list->Unknown = true;
  } else if (e.back() == '*') {
    list->Prefixes.push_back(e.substr(0, e.size() - 1));
  } else {
    list->Exact.push_back(e);
  }
}

std::string DigitsOf(const std::string& number) {
  std::string d;
  for (char c : number)
    if (c >= '0' && c <= '9') d += c;
  return d;
}

std::string OpenError(int err) {
  return err == ELOOP ? "a symbolic link, which is not followed" : std::strerror(err);
}

// Opens the list file (never through a symbolic link, a regular file only)
// and locks it; after the lock, makes sure that the
// path still names the file locked (a removal renames a new file over it).
int OpenLocked(const std::string& path, int flags, std::string* error) {
  for (;;) {
    const int fd = open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0640);
    if (fd < 0) {
      if (errno == ENOENT && (flags & O_CREAT) == 0) return -1;
      *error = path + ": cannot open: " + OpenError(errno);
      return -2;
    }
    struct stat a{}, b{};
    if (fstat(fd, &a) != 0 || !S_ISREG(a.st_mode)) {
      *error = path + ": not a regular file";
      close(fd);
      return -2;
    }
    if (flock(fd, LOCK_EX) != 0 || fstat(fd, &a) != 0) {
      *error = path + ": cannot lock: " + std::strerror(errno);
      close(fd);
      return -2;
    }
    if (lstat(path.c_str(), &b) == 0 && a.st_ino == b.st_ino && a.st_dev == b.st_dev) return fd;
    close(fd);
  }
}

// The stored form of a line's entry, or "" for a blank, comment or bad line.
std::string EntryOf(const std::string& line) {
  std::string stored, why;
  return NormaliseNumber(Clean(line), &stored, &why) ? stored : "";
}

}  // namespace

bool NormaliseNumber(const std::string& entry, std::string* stored, std::string* why) {
  if (entry == "private" || entry == "unknown") {
    *stored = entry;
    return true;
  }
  std::string d;
  bool prefix = false, bad = entry.empty();
  for (size_t i = 0; i < entry.size() && !bad; ++i) {
    const char c = entry[i];
    if (c >= '0' && c <= '9') {
      d += c;
    } else if (c == '*' && i + 1 == entry.size()) {
      prefix = true;
    } else if (c == '+') {
      bad = !d.empty() || entry.find_first_not_of(" \t(") < i;
    } else if (std::strchr(" \t-.()/", c) == nullptr) {
      bad = true;
    }
  }
  if (bad || d.empty() || d.size() > 32) {
    *why = "'" + entry + "' is not a number, a prefix (digits and *), private or unknown";
    return false;
  }
  *stored = d + (prefix ? "*" : "");
  return true;
}

bool NumberEntryValid(const std::string& e, std::string* why) {
  std::string stored;
  return NormaliseNumber(e, &stored, why);
}

bool SameNumber(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return false;
  if (a.back() == '*' || b.back() == '*') return a == b;
  return Canonical(a) == Canonical(b);
}

bool NumberList::Matches(const std::string& number, char noNumber) const {
  const std::string digits = DigitsOf(number);
  if (digits.empty()) return noNumber == 'P' ? Private : Unknown;
  const std::string full = Canonical(digits);
  // Both forms of a North American number: with and without its 1.
  const std::string bare = full.size() == 11 && full[0] == '1' ? full.substr(1) : digits;
  for (const std::string& e : Exact)
    if (Canonical(e) == full) return true;
  for (const std::string& p : Prefixes)
    if (full.compare(0, p.size(), p) == 0 || bare.compare(0, p.size(), p) == 0) return true;
  return false;
}

bool LoadNumberList(const std::string& path, NumberList* list, std::string* error) {
  *list = NumberList{};
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  std::string text;
  if (fd < 0 && errno == ENOENT) return true;
  if (fd < 0 || !ReadAll(fd, &text)) {
    *error = path + ": cannot read: " + OpenError(errno);
    if (fd >= 0) close(fd);
    return false;
  }
  close(fd);
  std::istringstream lines(text);
  std::string line;
  int n = 0;
  std::vector<std::pair<std::string, int>> seen;
  while (std::getline(lines, line)) {
    ++n;
    const std::string e = Clean(line);
    if (e.empty()) continue;
    std::string stored, why;
    if (!NormaliseNumber(e, &stored, &why)) {
      *error = path + ":" + std::to_string(n) + ": " + why;
      return false;
    }
    for (const auto& [other, at] : seen) {
      if (other == stored || SameNumber(other, stored)) {
        list->Duplicates.push_back(path + ":" + std::to_string(n) + ": " + stored + " is on line " +
                                   std::to_string(at) + " already");
        break;
      }
    }
    seen.emplace_back(stored, n);
    Add(list, stored);
  }
  return true;
}

bool AppendNumber(const std::string& path, const std::string& entry, bool* already, std::string* error) {
  *already = false;
  const int fd = OpenLocked(path, O_RDWR | O_CREAT | O_APPEND, error);
  if (fd < 0) return false;
  std::string text;
  bool ok = ReadAll(fd, &text);
  std::istringstream lines(text);
  std::string line;
  while (ok && std::getline(lines, line)) {
    const std::string e = EntryOf(line);
    if (e == entry || SameNumber(e, entry)) *already = true;
  }
  if (ok && !*already) {
    // A file whose last line has no line end gets one first.
    const std::string add = (!text.empty() && text.back() != '\n' ? "\n" : "") + entry + "\n";
    ok = WriteAll(fd, add) && fsync(fd) == 0;
  }
  if (!ok) *error = path + ": cannot write: " + std::strerror(errno);
  close(fd);
  return ok;
}

bool RemoveNumber(const std::string& path, const std::string& entry, int* removed, std::string* error) {
  *removed = 0;
  const int fd = OpenLocked(path, O_RDONLY, error);
  if (fd == -1) return true;  // no list: nothing to take out
  if (fd < 0) return false;
  std::string text, kept;
  bool ok = ReadAll(fd, &text);
  std::istringstream lines(text);
  std::string line;
  while (ok && std::getline(lines, line)) {
    const std::string e = EntryOf(line);
    if (!e.empty() && (e == entry || SameNumber(e, entry))) {
      ++*removed;
      continue;
    }
    kept += line + "\n";
  }
  if (ok && *removed > 0) {
    struct stat st{};
    fstat(fd, &st);
    const std::string tmp = path + ".new";
    unlink(tmp.c_str());  // a link left there is not written through
    const int out = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 07777);
    ok = out >= 0 && WriteAll(out, kept) && fsync(out) == 0;
    if (out >= 0 && close(out) != 0) ok = false;
    if (ok) ok = rename(tmp.c_str(), path.c_str()) == 0;
    if (!ok) unlink(tmp.c_str());
  }
  if (!ok) *error = path + ": cannot write: " + std::strerror(errno);
  close(fd);
  return ok;
}

size_t Utf8SequenceAt(const std::string& t, size_t at) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(t[i]); };
  const unsigned char c = b(at);
  if (c < 0x80) return 1;
  size_t n;
  uint32_t cp;
  if (c >= 0xc2 && c <= 0xdf) {
    n = 2, cp = c & 0x1fu;
  } else if (c >= 0xe0 && c <= 0xef) {
    n = 3, cp = c & 0x0fu;
  } else if (c >= 0xf0 && c <= 0xf4) {
    n = 4, cp = c & 0x07u;
  } else {
    return 0;
  }
  if (at + n > t.size()) return 0;
  for (size_t i = 1; i < n; ++i) {
    if ((b(at + i) & 0xc0) != 0x80) return 0;
    cp = cp << 6 | (b(at + i) & 0x3fu);
  }
  static const uint32_t Least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < Least[n] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
  return n;
}

std::string LineText(const std::string& raw) {
  std::string out;
  for (size_t i = 0; i < raw.size();) {
    const size_t n = Utf8SequenceAt(raw, i);
    const auto c = static_cast<unsigned char>(raw[i]);
    // C1 controls are U+0080..U+009F: C2 80..C2 9F.
    const bool control = n == 0 || (n == 1 && (c < 0x20 || c == 0x7f)) ||
                         (n == 2 && c == 0xc2 && static_cast<unsigned char>(raw[i + 1]) < 0xa0);
    if (!control) {
      out.append(raw, i, n);
      i += n;
      continue;
    }
    for (size_t k = 0; k < (n == 0 ? 1 : n); ++k) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\x%02x", static_cast<unsigned char>(raw[i + k]));
      out += esc;
    }
    i += n == 0 ? 1 : n;
  }
  return out;
}

std::string LineNumber(const std::string& raw) {
  return raw.find_first_not_of("0123456789+*#") == std::string::npos ? raw : std::string();
}
