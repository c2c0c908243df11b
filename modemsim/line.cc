#include "modemsim/line.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace modemsim {
namespace {

std::runtime_error SysError(const std::string& what) { return std::runtime_error(what + ": " + std::strerror(errno)); }

}  // namespace

Line::Line() { Open(); }

void Line::Open() {
  fd_ = posix_openpt(O_RDWR | O_NOCTTY);
  if (fd_ < 0) throw SysError("cannot create a pseudo-terminal");
  if (grantpt(fd_) != 0 || unlockpt(fd_) != 0) throw SysError("cannot unlock the pseudo-terminal");
  const char* name = ptsname(fd_);
  if (!name) throw SysError("cannot name the pseudo-terminal");
  path_ = name;
  // Terminal modes set through the master apply to the slave side: start it
  // raw, so that nothing is echoed or translated before the program sets up
  // the line itself.
  termios t{};
  if (tcgetattr(fd_, &t) == 0) {
    cfmakeraw(&t);
    tcsetattr(fd_, TCSANOW, &t);
  }
  int flags = fcntl(fd_, F_GETFL);
  fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
  // A master whose slave side was never opened reports no hang-up, and a
  // program would seem to be there from the start. Opening and closing the
  // slave once puts the line into the state "nobody has it open".
  int s = open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (s >= 0) close(s);
}

Line::~Line() {
  if (!link_.empty()) {
    char target[4096];
    ssize_t n = readlink(link_.c_str(), target, sizeof target - 1);
    if (n >= 0 && path_ == std::string(target, static_cast<size_t>(n))) unlink(link_.c_str());
  }
  if (fd_ >= 0) close(fd_);
}

void Line::MakeLink(const std::string& link) {
  struct stat st {};
  if (lstat(link.c_str(), &st) == 0) {
    if (!S_ISLNK(st.st_mode)) throw std::runtime_error(link + " exists and is not a symbolic link; not replaced");
    if (unlink(link.c_str()) != 0) throw SysError("cannot replace " + link);
  }
  if (symlink(path_.c_str(), link.c_str()) != 0) throw SysError("cannot make the link " + link);
  link_ = link;
}

bool Line::Recycle() {
  tcflush(fd_, TCIOFLUSH);
  // A program that opened the line with TIOCEXCL leaves it exclusive after
  // closing it, and a later open by anyone without CAP_SYS_ADMIN fails with
  // EBUSY. Clear that through a slave fd of our own if we may open one...
  int s = open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (s >= 0) {
    ioctl(s, TIOCNXCL);
    close(s);
    return false;
  }
  // ...else start over on a fresh pseudo-terminal.
  close(fd_);
  Open();
  if (!link_.empty()) {
    std::string tmp = link_ + ".new";
    unlink(tmp.c_str());
    if (symlink(path_.c_str(), tmp.c_str()) != 0 || rename(tmp.c_str(), link_.c_str()) != 0)
      throw SysError("cannot move the link " + link_);
  }
  return true;
}

bool Line::ClientPresent() const {
  pollfd p{fd_, POLLIN, 0};
  if (poll(&p, 1, 0) < 0) return false;
  return !(p.revents & POLLHUP) || (p.revents & POLLIN);
}



}  // namespace modemsim
