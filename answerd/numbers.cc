#include "answerd/numbers.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace {

std::string Clean(std::string line) {
  const size_t hash = line.find('#');
  if (hash != std::string::npos) line.erase(hash);
  const size_t a = line.find_first_not_of(" \t\r");
  if (a == std::string::npos) return "";
  const size_t b = line.find_last_not_of(" \t\r");
  return line.substr(a, b - a + 1);
}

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

std::string OpenError(int err) {
  return err == ELOOP ? "a symbolic link, which is not followed" : std::strerror(err);
}

bool ReadAll(int fd, std::string* text) {
  char buf[4096];
  for (;;) {
    const ssize_t r = read(fd, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return false;
    if (r == 0) return true;
    text->append(buf, static_cast<size_t>(r));
  }
}

}  // namespace

bool NumberList::Matches(const std::string& number, char noNumber) const {
  if (number.empty()) return noNumber == 'P' ? Private : Unknown;
  for (const std::string& e : Exact)
    if (e == number) return true;
  for (const std::string& p : Prefixes)
    if (number.compare(0, p.size(), p) == 0) return true;
  return false;
}

bool NumberEntryValid(const std::string& e, std::string* why) {
  if (e == "private" || e == "unknown") return true;
  std::string digits = e;
  if (!digits.empty() && digits.back() == '*') digits.pop_back();
  if (!digits.empty() && digits[0] == '+') digits.erase(0, 1);
  if (digits.empty() || digits.size() > 32 || digits.find_first_not_of("0123456789") != std::string::npos) {
    *why = "'" + e + "' is not a number, a prefix (digits and *), private or unknown";
    return false;
  }
  return true;
}

bool LoadNumberList(const std::string& path, NumberList* list, std::string* error) {
  *list = NumberList{};
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return true;
    *error = path + ": cannot read: " + OpenError(errno);
    return false;
  }
  std::string text;
  const bool read = ReadAll(fd, &text);
  const int err = errno;
  close(fd);
  if (!read) {
    *error = path + ": cannot read: " + std::strerror(err);
    return false;
  }
  std::istringstream in(text);
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    ++n;
    const std::string e = Clean(line);
    if (e.empty()) continue;
    std::string why;
    if (!NumberEntryValid(e, &why)) {
      *error = path + ":" + std::to_string(n) + ": " + why;
      return false;
    }
    Add(list, e);
  }
  return true;
}

bool AppendNumber(const std::string& path, const std::string& entry, bool* already, std::string* error) {
  *already = false;
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0640);
  if (fd < 0) {
    *error = path + ": cannot open: " + OpenError(errno);
    return false;
  }
  struct stat st{};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    *error = path + ": not a regular file";
    return false;
  }
  bool ok = flock(fd, LOCK_EX) == 0;
  std::string text;
  ok = ok && ReadAll(fd, &text);
  std::istringstream lines(text);
  std::string line;
  while (ok && std::getline(lines, line))
    if (Clean(line) == entry) *already = true;
  if (ok && !*already) {
    // A file whose last line has no line end gets one first.
    const std::string add = (!text.empty() && text.back() != '\n' ? "\n" : "") + entry + "\n";
    ok = write(fd, add.data(), add.size()) == static_cast<ssize_t>(add.size()) && fsync(fd) == 0;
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
