// The pseudo-terminal that stands for the modem's serial line. modemsim keeps
// the master side; the program under test opens the slave side like a serial
// device (it may use TIOCEXCL, raw mode and IXON/IXOFF on it).
#pragma once
#include <string>

namespace modemsim {

class Line {
 public:
  // Creates the pair, puts the slave side into raw mode until the program
  // sets its own modes, and makes the master non-blocking. Throws
  // std::runtime_error on failure.
  Line();
  ~Line();
  Line(const Line&) = delete;
  Line& operator=(const Line&) = delete;

  const std::string& Path() const { return path_; }
  int Fd() const { return fd_; }

  // Makes `link` a symbolic link to the slave device. An existing symbolic
  // link there is replaced; any other file is left alone (throws).
  void MakeLink(const std::string& link);

  // True while some program holds the slave side open, or has left bytes to
  // read. The master reports POLLHUP exactly while no slave fd is open, so
  // this needs no fd of our own on the slave (which would hide a close).
  bool ClientPresent() const;

  // Readies the line for the next program after one has closed it: drops
  // what is still queued and undoes an exclusive open (TIOCEXCL). If that is
  // not possible, moves to a fresh pseudo-terminal (and the link with it) and
  // returns true: Path() has changed.
  bool Recycle();

 private:
  void Open();

  int fd_ = -1;
  std::string path_;
  std::string link_;
};

}  // namespace modemsim
