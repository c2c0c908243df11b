/*
 * Starts programs as child processes with their output sent to files, waits for them with a time
 * limit, and turns what they leave on disk into strings and rows the tests can check. A Bench owns
 * one temporary folder, and device link, spool, settings, logs and scripts are all found through
 * it. A test writes its files and settings first, then starts modemsim, then answerd, and reads
 * results once the processes have ended. The process id in sim_ is the shared state: -1 means
 * there is no modemsim to stop.
 */
#include "harness.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/child_wait.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// argv[0] has to be a path, since posix_spawn does not search PATH. The entries of env are added
// after the inherited environment.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& outFile, const std::string& errFile,
            const std::vector<std::string>& env) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<std::string> all = argv;
  std::vector<char*> args;
  for (std::string& a : all) args.push_back(a.data());
  args.push_back(nullptr);
  std::vector<std::string> envs;
  for (char** e = environ; *e != nullptr; ++e) envs.push_back(*e);
  for (const std::string& e : env) envs.push_back(e);
  // Pointers are taken only once envs is complete: a push_back that reallocates would move the
  // strings and leave earlier pointers dangling.
  std::vector<char*> envp;
  for (std::string& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, all[0].c_str(), &fa, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) throw std::runtime_error("cannot start " + all[0]);
  return pid;
}

// A child ended by SIGTERM (15) gives 143; -1 is kept for one that did not end in time.
int Wait(pid_t pid, int maxMs) {
  int st = 0;
  if (!WaitChildOrKill(pid, Clock::now() + std::chrono::milliseconds(maxMs), &st, std::chrono::milliseconds(20))) {
    return -1;
  }
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

}  // namespace

// A file that cannot be opened reads as "", which lets WaitForText poll for a file that does not
// exist yet.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

Result RunProgram(const std::vector<std::string>& argv, int maxMs, const std::vector<std::string>& env) {
  char tmpl[] = "/tmp/answerd-run-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp");
  const std::string d = tmpl;
  const pid_t pid = Spawn(argv, d + "/out", d + "/err", env);
  // Braced initialisers are evaluated left to right, so the child has ended before its output
  // files are read.
  Result r{Wait(pid, maxMs), ReadFile(d + "/out"), ReadFile(d + "/err")};
  std::system(("rm -rf '" + d + "'").c_str());
  return r;
}

double SoxSeconds(const std::string& path) {
  const Result r = RunProgram({"/usr/bin/soxi", "-D", path}, 10000);
  if (r.Status != 0) return -1;
  return std::atof(r.Out.c_str());
}

bool WaitForText(const std::string& path, const std::string& text, int maxMs) {
  const auto end = Clock::now() + std::chrono::milliseconds(maxMs);
  while (Clock::now() < end) {
    if (ReadFile(path).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::string CutVoiceFile(const std::string& path, double seconds) {
  const std::string all = ReadFile(path);
  // 16 header bytes, then 3-bit codes at 9615 a second, cut to whole groups of 3 bytes (8 codes)
  // so that no code is split. For 0.5 s: 1802.8 becomes 1802, then 1800, so 1816 bytes in all.
  const size_t bytes = 16 + static_cast<size_t>(seconds * 9615 * 3 / 8) / 3 * 3;
  return all.substr(0, std::min(bytes, all.size()));
}

Bench::Bench() {
  char tmpl[] = "/tmp/answerd-test-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp");
  dir_ = tmpl;
}

Bench::~Bench() {
  // The test matters because kill with -1 would signal every process the user may signal.
  if (sim_ > 0) {
    kill(sim_, SIGTERM);
    Wait(sim_, 5000);
  }
  // Setting ANSWERD_TEST_KEEP leaves the folder for inspection. A file system still mounted on the
  // spool would keep rm from removing the folder, so it is unmounted first; the error when nothing
  // is mounted is dropped.
  if (std::getenv("ANSWERD_TEST_KEEP") == nullptr) std::system(("umount -q '" + Spool() + "' 2>/dev/null; rm -rf '" + dir_ + "'").c_str());
}

void Bench::StartSim(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {MODEMSIM_PATH, "--link", Device(), "--log", Path("sim.log")};
  argv.insert(argv.end(), args.begin(), args.end());
  sim_ = Spawn(argv, Path("sim.out"), Path("sim.err"), {});
  const auto end = Clock::now() + std::chrono::seconds(5);
  struct stat st{};
  // lstat looks at the link itself, so the wait ends when the link appears, whatever it points to.
  while (lstat(Device().c_str(), &st) != 0) {
    if (Clock::now() > end) throw std::runtime_error("modemsim made no link: " + ReadFile(Path("sim.err")));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

int Bench::WaitSim(int maxMs) {
  const int r = Wait(sim_, maxMs);
  sim_ = -1;
  return r;
}

// Call only while modemsim is held in sim_; resetting it to -1 keeps the destructor from
// signalling a process id that is already reaped.
void Bench::KillSim() {
  kill(sim_, SIGTERM);
  Wait(sim_, 5000);
  sim_ = -1;
}

std::string Bench::Transcript() const { return ReadFile(Path("sim.log")); }

std::string Bench::Config(const std::string& greeting, const std::vector<std::string>& extra) {
  std::istringstream in(ReadFile(ANSWERD_CONF_EXAMPLE));
  std::string text, line;
  while (std::getline(in, line)) {
    // rfind with position 0 matches only at the start of the line, so commented-out or indented
    // settings stay as they are.
    if (line.rfind("device =", 0) == 0) line = "device = " + Device();
    if (line.rfind("spool =", 0) == 0) line = "spool = " + Spool();
    if (line.rfind("greeting =", 0) == 0) line = greeting.empty() ? "# no greeting" : "greeting = " + greeting;
    text += line + "\n";
  }
  for (const std::string& e : extra) text += e + "\n";
  Write("answerd.conf", text);
  return Path("answerd.conf");
}

Result Bench::Answerd(const std::vector<std::string>& args, int maxMs) {
  return WaitAnswerd(StartAnswerd(args), maxMs);
}

pid_t Bench::StartAnswerd(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  std::vector<std::string> argv = {ANSWERD_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  // Unpaced, the serial driver hands voice over as fast as modemsim --fast
  // takes it; the real-rate tests pace on modemsim's side anyway.
  std::vector<std::string> all = {"FOSSIL_UNPACED=1"};
  all.insert(all.end(), env.begin(), env.end());
  // Opening with O_TRUNC empties an existing answerd.err but keeps its inode, so a JOURNAL_STREAM
  // value computed from the file beforehand still matches. A second start in the same Bench
  // overwrites the first one's output.
  return Spawn(argv, Path("answerd.out"), Path("answerd.err"), all);
}

Result Bench::WaitAnswerd(pid_t pid, int maxMs) {
  const int st = Wait(pid, maxMs);
  return Result{st, ReadFile(Path("answerd.out")), ReadFile(Path("answerd.err"))};
}

std::vector<Row> Bench::Rows() const {
  std::vector<Row> rows;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2((Spool() + "/calls.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    // sqlite3 usually hands back a handle even when opening fails, so it is closed here too.
    // Without a readable call log the result is empty.
    sqlite3_close(db);
    return rows;
  }
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT id, started, number, name, action, seconds, message FROM calls ORDER BY id", -1, &st,
                     nullptr);
  auto text = [&](int c) {
    const unsigned char* t = sqlite3_column_text(st, c);
    return t ? std::string(reinterpret_cast<const char*>(t)) : std::string();
  };
  // st stays null when the query cannot be prepared, for instance when there is no calls table;
  // the loop is then skipped and finalizing null does nothing.
  while (st != nullptr && sqlite3_step(st) == SQLITE_ROW)
    rows.push_back(Row{sqlite3_column_int64(st, 0), text(1), text(2), text(3), text(4), sqlite3_column_int64(st, 5),
                       text(6)});
  sqlite3_finalize(st);
  sqlite3_close(db);
  return rows;
}

std::vector<std::string> Bench::Messages() const {
  std::vector<std::string> names;
  if (DIR* d = opendir((Spool() + "/messages").c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
  }
  // readdir gives no fixed order; sorting makes the result repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

void Bench::Write(const std::string& name, const std::string& bytes) const {
  // The temporary stream closes at the end of the statement, so the bytes are in the file before a
  // program started next reads it.
  std::ofstream(Path(name), std::ios::binary) << bytes;
}

// A script line with each {S} made the data bytes of S seconds of voice in
// the profile's format: 3-bit codes on kovra, 8-bit PCM at 8000 Hz elsewhere.
std::string InBytes(std::string line, const std::string& profile) {
  const double rate = profile == "kovra" ? 9615.0 * 3 / 8 : 8000;
  for (size_t at; (at = line.find('{')) != std::string::npos;) {
    const size_t end = line.find('}', at);
    const long bytes = std::lround(std::atof(line.substr(at + 1, end - at - 1).c_str()) * rate);
    line.replace(at, end - at + 1, std::to_string(bytes) + "b");
  }
  return line;
}

