/*
 * Reads, matches and extends the lists of numbers. Each line is stripped of its comment and
 * blanks, checked for form, and sorted into exact numbers, prefixes or the two flags for calls
 * without a number. Matching then compares plain text, so +1900 and 1900 are different numbers.
 * Appending uses the same stripping to find an entry that is there already.
 */
#include "answerd/numbers.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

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

}  // namespace

bool NumberList::Matches(const std::string& number, char noNumber) const {
  // A missing number counts as unknown unless it was withheld.
  if (number.empty()) return noNumber == 'P' ? Private : Unknown;
  for (const std::string& e : Exact)
    if (e == number) return true;
  // A number shorter than the prefix does not match: 190 against 1900 compares unequal.
  for (const std::string& p : Prefixes)
    if (number.compare(0, p.size(), p) == 0) return true;
  return false;
}

bool NumberEntryValid(const std::string& e, std::string* why) {
  if (e == "private" || e == "unknown") return true;
  std::string digits = e;
  // Only one star and one plus are taken off, so "**" fails on what remains and a bare "*", which
  // would match every number, is refused as empty.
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
  std::ifstream in(path);
  if (!in) {
    if (errno == ENOENT) return true;
    *error = path + ": cannot read: " + std::strerror(errno);
    return false;
  }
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
  // Reading starts at the beginning, while O_APPEND puts each write at the end.
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) {
    *error = path + ": cannot open: " + std::strerror(errno);
    return false;
  }
  // Held from the search to the write, so that two writers cannot both miss the same entry and add
  // it twice; close releases it.
  bool ok = flock(fd, LOCK_EX) == 0;
  std::string text;
  char buf[4096];
  ssize_t r;
  while (ok && (r = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(r));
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
