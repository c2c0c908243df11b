/*
 * Runs modemsim as a child process and plays the program at the other end of its line. Spawn
 * starts the child with its output on a pipe, the first line read from that pipe names the
 * terminal to open, and the Sim methods then exchange bytes over that descriptor. Closing the line
 * comes before waiting for the child, and the rest of its output is collected after that. The free
 * functions at the end build and convert the bytes that tests send, receive or store in files.
 */
#include "sim_harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "support/child_wait.h"
#include "support/scratch.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

long MsSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

std::string MakeDir() {
  char tmpl[] = "/tmp/modemsim-test-XXXXXX";
  if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
  return tmpl;
}

// Starts modemsim with its standard output on a pipe (returned in out) and
// its standard error on errFile.
int Spawn(const std::vector<std::string>& args, int& out, const std::string& errFile) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, pipeFds[1], 1);
  posix_spawn_file_actions_addclose(&fa, pipeFds[0]);
  posix_spawn_file_actions_addopen(&fa, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<std::string> all = {MODEMSIM_PATH};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers lead into the strings of all, so all must stay unchanged and alive until
  // posix_spawn returns.
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, MODEMSIM_PATH, &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // The parent has to drop its copy of the write end, or ReadPipe would never see the end of the
  // pipe after the child exits.
  close(pipeFds[1]);
  if (rc != 0) throw std::runtime_error("cannot start " MODEMSIM_PATH);
  out = pipeFds[0];
  return pid;
}

// Reads what the pipe has within ms milliseconds, up to its end.
std::string ReadPipe(int fd, int ms, bool untilLine) {
  std::string s;
  auto start = Clock::now();
  while (MsSince(start) < ms) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0) continue;
    char c[256];
    // Reading one byte at a time leaves whatever follows the newline in the pipe for a later
    // ReadPipe.
    ssize_t n = read(fd, c, untilLine ? 1 : sizeof c);
    if (n <= 0) break;
    s.append(c, static_cast<size_t>(n));
    if (untilLine && s.back() == '\n') break;
  }
  return s;
}

// A child that outlives the limit and one ended by a signal both give -1.
int WaitExit(int pid, int ms) {
  int status = 0;
  if (!WaitChildOrKill(pid, Clock::now() + std::chrono::milliseconds(ms), &status, std::chrono::milliseconds(10))) {
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

Sim::Sim(const std::vector<std::string>& args, bool withOut, bool openLine) : dir_(MakeDir()) {
  std::vector<std::string> all = {"--log", dir_ + "/sim.log"};
  if (withOut) all.insert(all.end(), {"--out", dir_});
  all.insert(all.end(), args.begin(), args.end());
  pid_ = Spawn(all, out_, dir_ + "/stderr");
  path_ = ReadPipe(out_, 5000, true);
  // A missing newline means the time ran out or the pipe ended early, so the child's standard
  // error goes into the message.
  if (path_.empty() || path_.back() != '\n') throw std::runtime_error("modemsim printed no line: " + Slurp(dir_ + "/stderr"));
  path_.pop_back();
  if (openLine) OpenLine();
}

void Sim::Reopen() {
  ::close(fd_);
  fd_ = -1;
  // modemsim ends the session; a line it could not free is replaced by a
  // new one, whose name it prints.
  std::string next = ReadPipe(out_, 500, true);
  // With no complete new line after 500 ms, the old path stays in use.
  if (!next.empty() && next.back() == '\n') path_ = next.substr(0, next.size() - 1);
  OpenLine();
}

void Sim::OpenLine() {
  // O_NONBLOCK makes write return when the line is full, which the time limit in Send and the
  // short count of TryWrite depend on. O_NOCTTY keeps the terminal from becoming the controlling
  // one of the test process.
  fd_ = open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd_ < 0) throw std::runtime_error("cannot open " + path_);
  ioctl(fd_, TIOCEXCL);
  termios t{};
  tcgetattr(fd_, &t);
  cfmakeraw(&t);
  tcsetattr(fd_, TCSANOW, &t);
}

Sim::~Sim() {
  // Close sets pid_ to -1, so a test that has already called it does not wait a second time here.
  if (pid_ > 0) Close();
  if (out_ >= 0) ::close(out_);
  std::system(("rm -rf '" + dir_ + "'").c_str());
}

void Sim::Send(const std::string& bytes, int maxMs) {
  size_t done = 0;
  auto start = Clock::now();
  while (done < bytes.size() && MsSince(start) < maxMs) {
    ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
    // A write may take only part of the bytes; done marks where the next one goes on.
    if (n > 0) done += static_cast<size_t>(n);
    else std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (done < bytes.size()) throw std::runtime_error("the line took no more bytes");
}

size_t Sim::TryWrite(const std::string& bytes) {
  ssize_t n = write(fd_, bytes.data(), bytes.size());
  return n > 0 ? static_cast<size_t>(n) : 0;
}

std::string Sim::ReadQuiet(int quietMs, int maxMs) {
  std::string s;
  auto start = Clock::now(), last = Clock::now();
  // Each chunk restarts the quiet time but not the total: with 150 and 4000, a chunk at 100 ms
  // moves the end to 250 ms.
  while (MsSince(last) < quietMs && MsSince(start) < maxMs) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 10) <= 0) continue;
    char buf[4096];
    ssize_t n = read(fd_, buf, sizeof buf);
    if (n > 0) {
      s.append(buf, static_cast<size_t>(n));
      last = Clock::now();
    }
  }
  return s;
}

std::string Sim::ReadUntil(const std::string& until, int maxMs) {
  std::string s;
  auto start = Clock::now();
  while (s.find(until) == std::string::npos && MsSince(start) < maxMs) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 10) <= 0) continue;
    char c;
    // Single bytes keep anything after the match unread for the next call. On a timeout the caller
    // gets what came so far.
    if (read(fd_, &c, 1) == 1) s += c;
  }
  return s;
}

// With both limits equal, a pause in the data cannot end the read early.
std::string Sim::ReadFor(int ms) { return ReadQuiet(ms, ms); }

std::string Sim::Command(const std::string& line) {
  Send(line + "\r");
  return ReadQuiet();
}

void Sim::UseIxon() {
  termios t{};
  tcgetattr(fd_, &t);
  // OpenLine clears IXON through cfmakeraw, so this has to be called again after Reopen.
  t.c_iflag |= IXON;
  tcsetattr(fd_, TCSANOW, &t);
}

int Sim::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  int status = WaitExit(pid_, 5000);
  pid_ = -1;
  // The pipe keeps what the child wrote before it exited, so it can still be read now.
  stdout_ += ReadPipe(out_, 200, false);
  std::istringstream lines(stdout_);
  for (std::string l; std::getline(lines, l);) summary_ = l;
  return status;
}

std::string Sim::Transcript() const { return Slurp(dir_ + "/sim.log"); }

std::string Sim::File(const std::string& name) const { return Slurp(dir_ + "/" + name); }

int RunSim(const std::vector<std::string>& args, std::string& err) {
  std::string dir = MakeDir();
  int out = -1;
  int pid = Spawn(args, out, dir + "/stderr");
  // Reading to the end of the pipe also waits for the child, up to 3 seconds; the text itself is
  // dropped.
  ReadPipe(out, 3000, false);
  int status = WaitExit(pid, 3000);
  ::close(out);
  err = Slurp(dir + "/stderr");
  std::system(("rm -rf '" + dir + "'").c_str());
  return status;
}

std::string Unshield(const std::string& data) {
  std::string s;
  for (size_t i = 0; i < data.size(); ++i) {
    // A pair of 0x10 bytes becomes one and a lone one stays: 10 10 10 gives 10 10.
    if (data[i] == 0x10 && i + 1 < data.size() && data[i + 1] == 0x10) ++i;
    s += data[i];
  }
  return s;
}

// Doubles each 0x10, so that Unshield gives back the original data.
std::string Shield(const std::string& data) {
  std::string s;
  for (char c : data) {
    s += c;
    if (c == 0x10) s += c;
  }
  return s;
}

std::string Le(uint32_t v, int n) {
  std::string s;
  // Le(0x1234, 2) gives the bytes 34 12. n may be at most 4, since a shift by 32 or more is
  // undefined.
  for (int i = 0; i < n; ++i) s += static_cast<char>(v >> (8 * i));
  return s;
}

std::string SpeechWav(double seconds, int rate, double quiet, double hz) {
  std::string data;
  for (int i = 0; i < static_cast<int>((seconds + quiet) * rate); ++i) {
    double t = static_cast<double>(i) / rate;
    // Even quarters sound and odd ones are silent: t = 0.3 gives 1, off; t = 0.6 gives 2, on.
    bool on = t < seconds && static_cast<int>(t * 4) % 2 == 0;
    auto v = static_cast<int16_t>(on ? 12000 * std::sin(2 * M_PI * hz * t) : 0);
    data += Le(static_cast<uint16_t>(v), 2);
  }
  // The 36 counts the header bytes after the RIFF size field: 4 for WAVE, 24 for the fmt chunk and
  // 8 for the data chunk's head. One second at 8000 has 16000 data bytes and a RIFF size of 16036.
  return "RIFF" + Le(36 + static_cast<uint32_t>(data.size()), 4) + "WAVEfmt " + Le(16, 4) + Le(1, 2) + Le(1, 2) +
         Le(static_cast<uint32_t>(rate), 4) + Le(static_cast<uint32_t>(rate * 2), 4) + Le(2, 2) + Le(16, 2) + "data" +
         Le(static_cast<uint32_t>(data.size()), 4) + data;
}

std::string TempFile(const std::string& name, const std::string& bytes) {
  // This is null outside a running test, so call TempFile only from within one.
  const testing::TestInfo* t = testing::UnitTest::GetInstance()->current_test_info();
  std::string safe = std::string(t->test_suite_name()) + "-" + t->name();
  // Names of parameterized tests contain slashes, which would otherwise act as folders in the
  // path.
  for (char& c : safe)
    if (c == '/') c = '-';
  std::string path = ScratchPath(safe + "-" + name);
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}
