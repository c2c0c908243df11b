// Runs answerd and modemsim as whole programs for the tests: a fresh folder
// a test, modemsim on a link in it, answerd with the example settings (paths
// changed), and readers for what they leave: the log, the call log rows, the
// WAV files and modemsim's transcript.
#pragma once
#include <sys/types.h>

#include <ostream>
#include <string>
#include <vector>

struct Row {
  long long Id;
  std::string Started, Number, Name, Action;
  long long Seconds;
  std::string Message;  // "" for NULL
};

struct Result {
  int Status;  // exit status, 128 + signal, or -1 when it had to be killed
  std::string Out, Err;
};

class Bench {
 public:
  Bench();
  ~Bench();
  Bench(const Bench&) = delete;
  Bench& operator=(const Bench&) = delete;

  const std::string& Dir() const { return dir_; }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  std::string Device() const { return Path("modem"); }
  std::string Spool() const { return Path("spool"); }

  // Starts modemsim on Device() with these options (its transcript in
  // sim.log); waits until the link is there.
  void StartSim(const std::vector<std::string>& args);
  // Waits for modemsim to end (it ends when answerd closes the line).
  int WaitSim(int maxMs = 20000);
  // Ends modemsim as the line's going away would: the device disappears.
  void KillSim();
  std::string Transcript() const;

  // Writes the example answerd.conf with device, spool and greeting set for
  // this test, plus the extra lines; returns its path.
  std::string Config(const std::string& greeting, const std::vector<std::string>& extra = {});

  // Runs answerd to its end (killed after maxMs) with these arguments.
  Result Answerd(const std::vector<std::string>& args, int maxMs = 60000);
  // Starts answerd in the background; its standard error goes to answerd.err.
  // env: more NAME=VALUE for its environment.
  pid_t StartAnswerd(const std::vector<std::string>& args, const std::vector<std::string>& env = {});
  Result WaitAnswerd(pid_t pid, int maxMs = 60000);

  std::vector<Row> Rows() const;
  std::vector<std::string> Messages() const;  // names in SPOOL/messages
  void Write(const std::string& name, const std::string& bytes) const;

 private:
  std::string dir_;
  pid_t sim_ = -1;
};

// A modem profile of modemsim, with --fast or at the real rate: the runs
// every whole-call test makes.
struct Run {
  const char* Profile;
  bool Fast;
};
inline const Run EveryRun[] = {{"kovra", true},    {"kovra", false},   {"usr5637", true},
                               {"usr5637", false}, {"cx930xx", true}, {"cx930xx", false}};
inline std::string RunName(const Run& r) { return std::string(r.Profile) + (r.Fast ? "Fast" : "RealRate"); }
inline void PrintTo(const Run& r, std::ostream* os) { *os << RunName(r); }

// A modemsim script line with each {S} made the data bytes of S seconds of
// voice in the profile's format (times that hold with --fast too).
std::string InBytes(std::string line, const std::string& profile);

// Runs a program to its end; standard output and error captured.
Result RunProgram(const std::vector<std::string>& argv, int maxMs = 60000,
                  const std::vector<std::string>& env = {});
std::string ReadFile(const std::string& path);
// The length of a sound file in seconds as sox reads it, or -1.
double SoxSeconds(const std::string& path);
// Waits until the file holds `text` (at most maxMs); true when it came.
bool WaitForText(const std::string& path, const std::string& text, int maxMs);
// A voice file: the header and the first `seconds` of a 3-bit voice file.
std::string CutVoiceFile(const std::string& path, double seconds);
