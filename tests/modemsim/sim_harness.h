// Runs the real modemsim binary and talks to it through its pseudo-terminal
// the way a program on a serial port would: opens the printed slave device
// with TIOCEXCL, sets raw mode, writes commands and reads answers. Every read
// has a time limit, so a modem that does not answer fails a test instead of
// hanging it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

class Sim {
 public:
  // Starts modemsim with `args` (plus --log and, with withOut, --out into a
  // fresh folder) and, with openLine, opens its line (else another program
  // is to open Path()).
  explicit Sim(const std::vector<std::string>& args, bool withOut = true, bool openLine = true);
  ~Sim();
  Sim(const Sim&) = delete;
  Sim& operator=(const Sim&) = delete;

  // Writes all of `bytes`, waiting while the line takes no more (at most
  // maxMs), as a writer without flow control waits in write().
  void Send(const std::string& bytes, int maxMs = 5000);
  // Reads until nothing has come for quietMs (or maxMs in all).
  std::string ReadQuiet(int quietMs = 150, int maxMs = 4000);
  // Reads until the bytes read contain `until`, or maxMs pass.
  std::string ReadUntil(const std::string& until, int maxMs = 4000);
  // Reads for ms milliseconds.
  std::string ReadFor(int ms);
  // Sends a command line (CR added) and returns the answer (echo included).
  std::string Command(const std::string& line);

  // Switches the line to IXON: XOFF/XON from the modem stop and restart our
  // writes in the kernel, as a serial driver with software flow control does.
  void UseIxon();
  // Writes as much of `bytes` as the line takes now; returns the count.
  size_t TryWrite(const std::string& bytes);

  // Closes the line and opens it again, as a program that restarts: a new
  // session of the same modemsim.
  void Reopen();
  // Closes the line and waits for modemsim to end; returns its exit status
  // (-1 if it had to be killed). Summary() is its last line of output.
  int Close();
  const std::string& Summary() const { return summary_; }
  std::string Transcript() const;
  std::string Dir() const { return dir_; }
  std::string File(const std::string& name) const;
  const std::string& Path() const { return path_; }
  int Pid() const { return pid_; }

 private:
  void OpenLine();

  std::string dir_, path_, summary_, stdout_;
  int pid_ = -1, out_ = -1, fd_ = -1;
};

// Runs modemsim with `args` to its end without opening the line; returns the
// exit status and puts standard error into err.
int RunSim(const std::vector<std::string>& args, std::string& err);

std::string Unshield(const std::string& data);
std::string Shield(const std::string& data);

// v as n bytes, least significant first.
std::string Le(uint32_t v, int n);
// A PCM mono 16-bit WAV at `rate`: `seconds` of a tone (440 Hz) that comes
// and goes every quarter second, as speech does, then `quiet` seconds of
// silence.
std::string SpeechWav(double seconds, int rate, double quiet = 0, double hz = 440);
// Writes a file for modemsim to read, named after the running test.
std::string TempFile(const std::string& name, const std::string& bytes);
