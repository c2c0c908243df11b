#include "answerd/password.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

namespace {

bool SodiumReady() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Reads one line from a terminal without echo (getpass), or from standard
// input when it is no terminal. False at the end of input.
bool ReadSecret(const char* prompt, bool terminal, std::string* out) {
  if (terminal) {
    const char* p = getpass(prompt);
    if (p == nullptr) return false;
    *out = p;
    return true;
  }
  if (!std::getline(std::cin, *out)) return false;
  if (!out->empty() && out->back() == '\r') out->pop_back();
  return true;
}

}  // namespace

bool PasswordHash(const std::string& password, std::string* hash) {
  if (!SodiumReady()) return false;
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
    return false;
  *hash = out;
  return true;
}

bool PasswordMatches(const std::string& hash, const std::string& password) {
  if (!SodiumReady() || hash.empty() || hash.size() >= crypto_pwhash_STRBYTES) return false;
  return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

bool PasswordHashForm(const std::string& text) {
  return text.rfind("$argon2", 0) == 0 && text.size() < crypto_pwhash_STRBYTES &&
         text.find_first_of("\r\n") == std::string::npos;
}

bool PasswordFileRead(const std::string& path, std::string* hash, std::string* error) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    *error = path + ": cannot read the password's hash: " + std::strerror(errno);
    return false;
  }
  char buf[512];
  const ssize_t n = read(fd, buf, sizeof buf);
  close(fd);
  std::string t = n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
  if (!PasswordHashForm(t)) {
    *error = path + ": holds no password hash (make one with `answerd password`)";
    return false;
  }
  *hash = t;
  return true;
}

bool PasswordAcceptable(const std::string& password, std::string* why) {
  if (password.empty()) {
    *why = "the password is empty";
    return false;
  }
  if (password.size() > 1024) {
    *why = "the password is longer than 1024 bytes";
    return false;
  }
  for (unsigned char c : password)
    if (c < 0x20 || c == 0x7f) {
      *why = "the password holds a control character";
      return false;
    }
  return true;
}

int PasswordCommand(const std::string& path) {
  if (path.empty()) {
    std::fprintf(stderr, "answerd: set web_password_file in the settings first (the file the hash goes to)\n");
    return 2;
  }
  const bool terminal = isatty(0) != 0;
  std::string first, second, why;
  if (!ReadSecret("New password for the web page: ", terminal, &first)) {
    std::fprintf(stderr, "answerd: no password given\n");
    return 1;
  }
  if (terminal && (!ReadSecret("The same again: ", terminal, &second) || second != first)) {
    sodium_memzero(first.data(), first.size());
    std::fprintf(stderr, "answerd: the two passwords differ; nothing changed\n");
    return 1;
  }
  sodium_memzero(second.data(), second.size());
  if (!PasswordAcceptable(first, &why)) {
    std::fprintf(stderr, "answerd: %s; nothing changed\n", why.c_str());
    return 1;
  }
  std::string hash;
  const bool made = PasswordHash(first, &hash);
  sodium_memzero(first.data(), first.size());
  if (!made) {
    std::fprintf(stderr, "answerd: the password could not be hashed (out of memory?)\n");
    return 1;
  }
  // A temporary name beside the file, renamed over it once written whole.
  const std::string tmp = path + ".new";
  const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0640);
  const std::string line = hash + "\n";
  bool ok = fd >= 0 && write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) && fsync(fd) == 0;
  // Made by root in the service's spool: the file belongs to the folder's
  // owner, the user the page runs as, so that it can read it (0640).
  const size_t slash = path.rfind('/');
  struct stat dir{};
  if (ok && geteuid() == 0 && stat(slash == std::string::npos ? "." : path.substr(0, slash + 1).c_str(), &dir) == 0 &&
      dir.st_uid != 0)
    ok = fchown(fd, dir.st_uid, dir.st_gid) == 0;
  const int err = errno;
  if (fd >= 0 && close(fd) != 0) ok = false;
  if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
    std::fprintf(stderr, "answerd: %s: %s; nothing changed\n", path.c_str(), std::strerror(ok ? errno : err));
    unlink(tmp.c_str());
    return 1;
  }
  std::printf("the password's hash is in %s\n", path.c_str());
  return 0;
}
