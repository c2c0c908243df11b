// modemsim: a virtual voice modem on a pseudo-terminal, with a scripted
// caller on the far end of the telephone line.
#include <getopt.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "modemsim/caller.h"
#include "modemsim/line.h"
#include "modemsim/modem.h"
#include "modemsim/transcript.h"
#include "version.h"

namespace {

// Set once by the handler and never cleared, so one signal ends the wait for a program, the
// running session and the loop over sessions. sig_atomic_t and volatile let a handler write it
// while main polls it.
volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

// Printed with fputs, so a percent sign in here would come out as it stands. Defaults named in the
// text are set elsewhere (one session, for example, in main) and have to be changed in both
// places.
const char kHelp[] =
    "Usage: modemsim [OPTION]...\n"
    "A virtual voice modem on a pseudo-terminal. It prints the device of the\n"
    "line (one line on standard output), serves the program that opens it\n"
    "until that program closes it, then prints a one-line summary and ends.\n"
    "A transcript of every command, result, event and byte count, with the\n"
    "seconds since the start, goes to standard error (or --log FILE).\n"
    "\n"
    "Options:\n"
    "  --profile NAME   the modem: kovra (default), usr5637, cx930xx or zoom3095\n"
    "  --ring N         an incoming call: once the program has set the modem\n"
    "                   up, the telephone rings up to N times (RING, or DLE R\n"
    "                   in the voice class) until it answers (ATA, AT+VLS=1)\n"
    "  --cid NUMBER[,NAME]  the caller ID, sent after the first ring as\n"
    "                   +VCID asks (1: DATE/TIME/NMBR/NAME lines, 2: hex)\n"
    "  --cid-form WORD[,WORD]  how the caller ID looks: ddn (the number as\n"
    "                   DDN_NMBR after NAME), before (before the first RING, as\n"
    "                   on UK lines), mesg (a MESG line among them), compact or\n"
    "                   spaced (NMBR=... or NMBR = ...; default: the modem's)\n"
    "  --link PATH      also make PATH a symbolic link to the line\n"
    "  --out DIR        save each transmission (+VTX) as DIR/txNNN.dat, a voice\n"
    "                   file (compression byte 1 or 2), or DIR/txNNN.wav for\n"
    "                   PCM, numbered after the ones already there (DIR is\n"
    "                   made if missing); without --out nothing is saved\n"
    "  --log FILE       write the transcript to FILE\n"
    "  --fast           take and give voice data as fast as the line allows,\n"
    "                   instead of at the codec's rate (2404 or 3606 bytes/s\n"
    "                   for ADPCM, 8000 for 8-bit PCM at 8000 Hz); tones take\n"
    "                   no time, rings come 40 times faster\n"
    "  --sessions N     serve N programs one after another (default 1; 0: until\n"
    "                   interrupted); every session is a new call\n"
    "  --script FILE    caller script, lines as below\n"
    "  --caller LINE    one caller script line (may be repeated)\n"
    "  --press K:N:WHEN the caller presses K during transmission N\n"
    "                   (the same as --caller 'press K tx N after WHEN')\n"
    "  --speak FILE     what the caller says when recorded: a voice file or a\n"
    "                   PCM mono WAV, converted to the codec and rate in use\n"
    "  --stop C         the event that ends the caller's message (default q)\n"
    "  --lenient        when a program sends its next command inside the voice\n"
    "                   data (no DLE ETX first), end the transmission there and\n"
    "                   answer the command; by default it is voice data, as on a\n"
    "                   real modem, and the transcript warns\n"
    "  -v, --verbose    also log every XOFF/XON and stray byte\n"
    "  -h, --help       show this text\n"
    "      --version    show the version\n"
    "\n"
    "Caller script (one per line, '#' starts a comment):\n"
    "  ring N           the same as --ring N\n"
    "  cid NUMBER [NAME...]  the same as --cid\n"
    "  cid-form WORD[,WORD]  the same as --cid-form\n"
    "  hangup-event b|d|none  what a hang-up during a reception shows as\n"
    "                   (default: the modem's: d on CX sticks, else b)\n"
    "  press K after WHEN   key K, WHEN after the call was answered, in any\n"
    "                   state (voice command state, +VTX, +VRX)\n"
    "  hangup after WHEN    the caller hangs up WHEN after the answer\n"
    "  press K [in] tx|rx N after WHEN  press key K (0-9 * # A-D), or report\n"
    "                   an event K (b c d q s; H P p h: a handset on the line off\n"
    "                   or on hook), during the N-th transmission (+VTX) or\n"
    "                   reception (+VRX) of the call; sent as DLE K\n"
    "  press K held ... a key held long: repeated inside one frame\n"
    "  hangup [in] tx|rx N after WHEN   the caller hangs up: DLE 'b', and the\n"
    "                   caller does nothing more in this call\n"
    "  speak FILE [in rx N]  what the caller says when recorded (a voice file\n"
    "                   or a PCM mono WAV); without it, 2 s of a quiet line\n"
    "  stop C [in rx N]  event after the message: b busy, c fax tone, q quiet,\n"
    "                   s silence (default q)\n"
    "  press ... | hangup ... before rx M   only while reception M has not begun\n"
    "  handset off|on  a handset on the line off or on hook while it is idle,\n"
    "                   just before the call rings: DLE H (DLE P on CX sticks)\n"
    "                   or DLE h in voice command state\n"
    "  dial NUMBER busy|no-answer|no-carrier|no-dialtone|answer [after WHEN]\n"
    "                   what happens when the program dials NUMBER (* any); the\n"
    "                   lines after it are the called party's (from the answer)\n"
    "  call after WHEN [from NUMBER [NAME...]]  a day of calls in one session:\n"
    "                   a call ringing WHEN after the previous one ended; the\n"
    "                   lines after it (to the next call line) are its own, the\n"
    "                   lines before the first call line every call's\n"
    "  WHEN is a time from the CONNECT (2s, 1.5s, 300ms) or a count of voice\n"
    "  data bytes (4000b): received from the program during a transmission,\n"
    "  sent to it during a reception.\n"
    "\n"
    "The modem (kovra): V.250 basic commands (A E H I L M Q S V X Z &C &D &F\n"
    "&H &K &V &W), +FCLASS, +GMI/+GMM/+GMR, +IFC, +IPR, +VCID, and in class 8\n"
    "+VSM=1 (2-bit codes) 2 or 3 (3-bit codes), +VLS, +VTS, +VBT, +VSD, +VTX,\n"
    "+VRX and the stored voice settings; '?' and '=?' for every extended\n"
    "command. Results are verbose (CR LF text CR LF) or, with V0, the number\n"
    "framed the same way. +VTX paces the sender with XOFF/XON and answers OK\n"
    "after DLE ETX; +VRX sends the caller's voice, then DLE and the stop\n"
    "event; any byte (\"AT\" CR) ends it with DLE ETX and CR LF VCON CR LF.\n"
    "The other profiles are described in modemsim(1).\n"
    "More in modemsim(1).\n"
    "\n"
    "Example: one whole call of voicedemo (in a folder with greet1.dat etc.)\n"
    "  modemsim --link /tmp/modem --out /tmp/calls --press 1:2:1.5s \\\n"
    "           --speak greet.dat &\n"
    "  FOSSIL_PORT1=/tmp/modem voicedemo\n"
    "The greeting plays through once (transmission 1); 1.5 s into the second\n"
    "one the caller presses 1, and voicedemo records the caller (+VRX), who\n"
    "says greet.dat and goes quiet (DLE q). Then type digits in voicedemo:\n"
    "each one arrives as AT+VTS=<key>. ESC makes voicedemo play test.dat in\n"
    "a last +VTX, reset the modem and close the line; modemsim prints its\n"
    "summary and ends. Every greeting played is in /tmp/calls/txNNN.dat.\n";

// Ends with status 2, the mark of a bad command line; failures once the line is being set up or
// served return 1 from main. Callers rely on it not returning: they go on as if the value had
// passed the check. std::exit does not unwind main, which does no harm as long as this is called
// before the Line exists.
[[noreturn]] void Usage(const std::string& message) {
  std::fprintf(stderr, "modemsim: %s\nTry 'modemsim --help'.\n", message.c_str());
  std::exit(2);
}

// Rewrites the option as a caller script line: "1:2:1.5s" becomes "press 1 tx 2 after 1.5s". Only
// the two colons are checked here; the three parts go on as they are.
std::string PressLine(const std::string& arg) {
  size_t a = arg.find(':');
  // Without a first colon b takes over npos from a, so the one test below covers both missing
  // colons.
  size_t b = a == std::string::npos ? a : arg.find(':', a + 1);
  if (b == std::string::npos) Usage("--press wants K:N:WHEN, e.g. 1:2:1.5s, not " + modemsim::Quoted(arg));
  return "press " + arg.substr(0, a) + " tx " + arg.substr(a + 1, b - a - 1) + " after " + arg.substr(b + 1);
}

// Writes as much of the queue as the line takes now; false when the line is gone.
bool Flush(int fd, std::string& out) {
  while (!out.empty()) {
    // The master side is non-blocking, so a write may take only part of the queue. Just the bytes
    // taken are erased, and the rest keeps its order for the next round.
    ssize_t n = write(fd, out.data(), out.size());
    if (n > 0) {
      out.erase(0, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      // A full line is no failure: the result is true with bytes still queued. Any other error, or
      // a write of 0 bytes, counts as the line being gone.
      return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace modemsim;
  Options opt;
  std::string linkPath, logPath;
  long sessions = 1;
  // Gets its script lines in the order of the options. That order matters, because lines after a
  // "call" line belong to that call: a --press given after --caller 'call after 5s' is part of it.
  Caller caller;
  // These are the values getopt_long returns for the long options. They run from 1 to 16, below
  // the character codes of 'v', 'h', ':' and '?', so the one switch can tell them all apart.
  enum { kLink = 1, kOut, kLog, kFast, kSessions, kScript, kCaller, kPress, kSpeak, kStop, kLenient, kProfile,
         kRing, kCid, kCidForm, kVersion };
  static const option longOptions[] = {
      {"link", required_argument, nullptr, kLink},       {"out", required_argument, nullptr, kOut},
      {"log", required_argument, nullptr, kLog},         {"fast", no_argument, nullptr, kFast},
      {"sessions", required_argument, nullptr, kSessions}, {"script", required_argument, nullptr, kScript},
      {"caller", required_argument, nullptr, kCaller},   {"press", required_argument, nullptr, kPress},
      {"speak", required_argument, nullptr, kSpeak},     {"stop", required_argument, nullptr, kStop},
      {"lenient", no_argument, nullptr, kLenient},       {"profile", required_argument, nullptr, kProfile},
      {"ring", required_argument, nullptr, kRing},       {"cid", required_argument, nullptr, kCid},
      {"cid-form", required_argument, nullptr, kCidForm},
      {"version", no_argument, nullptr, kVersion},
      {"verbose", no_argument, nullptr, 'v'},            {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0}};
  opterr = 0;  // one message of our own for a bad option
  // A runtime_error thrown while the options are taken, such as for a script line that is refused,
  // becomes a usage error with status 2. The later try block returns 1 instead.
  try {
    // The leading ':' in the option string makes getopt_long return ':' for a missing value and
    // '?' for an unknown option, so that each gets its own message.
    for (int c; (c = getopt_long(argc, argv, ":vh", longOptions, nullptr)) != -1;) {
      std::string arg = optarg ? optarg : "";
      switch (c) {
        case kLink: linkPath = arg; break;
        case kOut: opt.OutDir = arg; break;
        case kLog: logPath = arg; break;
        case kFast: opt.Fast = true; break;
        case kLenient: opt.Lenient = true; break;
        case kSessions: {
          char* end = nullptr;
          // strtol sets errno on overflow but does not clear it, so an old value has to go first.
          errno = 0;
          sessions = std::strtol(arg.c_str(), &end, 10);
          // The test for an empty value is needed because strtol reads it as 0, which here means
          // no limit. *end catches text after the number, as in "3x". The upper bound keeps a
          // session number within int for StartSession.
          if (arg.empty() || *end || sessions < 0 || errno == ERANGE || sessions > 1000000)
            Usage("--sessions wants a number up to 1000000, 0 for no limit");
          break;
        }
        case kProfile:
          opt.Modem = FindProfile(arg);
          if (!opt.Modem) Usage("--profile: no modem " + Quoted(arg) + " (" + ProfileNames() + ")");
          break;
        case kRing: caller.AddLine("ring " + arg, "--ring"); break;
        case kCid: {
          std::string line = "cid " + arg;
          // Only the first comma separates number and name: "5551234,Smith, J" becomes "cid
          // 5551234 Smith, J".
          size_t comma = line.find(',');
          if (comma != std::string::npos) line[comma] = ' ';
          caller.AddLine(line, "--cid");
          break;
        }
        case kCidForm: caller.AddLine("cid-form " + arg, "--cid-form"); break;
        case kScript: caller.AddFile(arg); break;
        case kCaller: caller.AddLine(arg, "--caller " + Quoted(arg)); break;
        case kPress: caller.AddLine(PressLine(arg), "--press " + arg); break;
        case kSpeak: caller.AddLine("speak " + arg, "--speak"); break;
        case kStop: caller.AddLine("stop " + arg, "--stop"); break;
        // Like --help, this acts as soon as it is reached: a bad option before it still ends with
        // status 2, one after it is not looked at, and no folder or line has been made yet.
        case kVersion: std::printf("modemsim %s\n", KOVRA_VERSION); return 0;
        case 'v': opt.Verbose = true; break;
        case 'h': std::fputs(kHelp, stdout); return 0;
        // With its value missing the option was the last argument, and optind is already past it.
        // Usage does not return, so this case does not run on into the default.
        case ':': Usage(std::string("option '") + argv[optind - 1] + "' needs a value");
        default:
          // An unknown short option leaves its letter in optopt, so "-vx" is reported as "-x". For
          // an unknown long option optopt is 0 and the whole argument is shown.
          Usage(std::string("unknown option '") +
                (optopt ? std::string("-") + static_cast<char>(optopt) : std::string(argv[optind - 1])) + "'");
      }
    }
  } catch (const std::runtime_error& e) {
    Usage(e.what());
  }
  if (optind < argc) Usage("unexpected argument " + modemsim::Quoted(argv[optind]));
  if (!opt.OutDir.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(opt.OutDir, ec);
    // The result of create_directories is no test, since it is also false for a folder that was
    // already there. What counts is whether a folder exists now.
    if (!std::filesystem::is_directory(opt.OutDir, ec)) Usage("--out: cannot make the folder " + opt.OutDir);
    // Find out now, not at the first transmission, whether files can be made there.
    std::string probe = opt.OutDir + "/.modemsim-" + std::to_string(getpid());
    // The temporary stream creates the file and closes it again within this statement, so the
    // probe can be removed right after. The process ID in its name keeps two instances started
    // together apart.
    bool writable = static_cast<bool>(std::ofstream(probe));
    std::filesystem::remove(probe, ec);
    if (!writable) Usage("--out: cannot write in the folder " + opt.OutDir);
  }

  std::FILE* logFile = stderr;
  if (!logPath.empty()) {
    // Empties a transcript left by an earlier run. Opening it before the line is created means a
    // bad path ends the program before any device or link appears.
    logFile = std::fopen(logPath.c_str(), "w");
    if (!logFile) Usage("cannot write the transcript " + logPath + ": " + std::strerror(errno));
  }
  Transcript log(logFile);

  struct sigaction sa {};
  sa.sa_handler = OnSignal;  // no SA_RESTART: poll() returns at once
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  // Without this, a reader that takes the device name from standard output and closes the pipe
  // would kill modemsim at its next print, and the Line destructor would not remove the link.
  std::signal(SIGPIPE, SIG_IGN);

  try {
    // Lives inside the try block, so its destructor removes the link and closes the line on each
    // way out of the block, an exception or the early return included.
    Line line;
    if (!linkPath.empty()) line.MakeLink(linkPath);
    // Printed after the link is made, so whoever reads this name can use the link at once. The
    // flush is needed because standard output into a pipe is buffered, and a waiting script would
    // see nothing.
    std::printf("%s\n", line.Path().c_str());
    std::fflush(stdout);
    log.Line("modemsim: line " + line.Path() + (linkPath.empty() ? "" : " (link " + linkPath + ")") +
             (opt.Fast ? ", fast" : ", real-time voice") +
             (opt.OutDir.empty() ? ", transmissions not saved" : ", transmissions saved in " + opt.OutDir));

    Modem modem(opt, caller, log);
    for (long s = 1; !g_stop && (sessions == 0 || s <= sessions); ++s) {
      // The wait asks every 10 ms. A program that opened the line, wrote and closed again in
      // between is still served, because ClientPresent is also true while unread bytes are left.
      log.Line("waiting for a program to open the line");
      while (!g_stop && !line.ClientPresent()) usleep(10000);
      // Leaves before StartSession, so that each EndSession has its StartSession.
      if (g_stop) break;
      modem.StartSession(static_cast<int>(s));
      bool open = true;
      while (open && !g_stop) {
        std::string& out = modem.Output();
        // While its buffers are full the modem does not read the line, so
        // that a program that writes without looking waits in write().
        bool accepting = modem.Accepting();
        // With no events asked for, poll still reports POLLHUP and POLLERR, so a program that
        // closes the line is noticed even while the modem accepts nothing.
        pollfd p{line.Fd(), static_cast<short>(accepting ? POLLIN : 0), 0};
        // Asked for only when something can be sent. A writable line would otherwise end each poll
        // at once and the loop would spin.
        if (!out.empty() && !modem.Held()) p.events |= POLLOUT;
        // The timeout sets how often Tick runs on a quiet line: every 5 ms while the modem is
        // active, else every 100 ms. It also bounds the delay when a signal arrives just before
        // poll.
        int r = poll(&p, 1, modem.Active() ? 5 : 100);
        if (r < 0 && errno != EINTR) throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
        if (r > 0 && (p.revents & (POLLHUP | POLLERR) || (accepting && (p.revents & POLLIN)))) {
          // Small reads, each followed by the modem's answer, so that an XOFF
          // goes out as soon as its buffer is full rather than after all the
          // program has written meanwhile. After the program closes its side,
          // what it wrote last can still be read; then the read fails (EIO).
          uint8_t buf[256];
          // Decides how much is read: one block of up to 256 bytes while the program is there,
          // everything that is left once it has closed its side.
          bool hangup = p.revents & POLLHUP;
          do {
            ssize_t n = read(line.Fd(), buf, sizeof buf);
            if (n > 0) {
              modem.Receive(buf, static_cast<size_t>(n));
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
              // End of file or a real error, such as EIO from a closed slave side. EINTR comes to
              // neither branch: the read is repeated after a hang-up, else the next poll sees the
              // bytes again.
              open = false;
            } else if (errno == EAGAIN) {
              // Nothing left to read after a hang-up ends the session; without one it only means
              // that the program has not written more.
              if (hangup) open = false;
              break;
            }
          } while (open && hangup);
        }
        // Runs each round, with or without new bytes, and before the flush, so that whatever it
        // queues can leave in the same round.
        modem.Tick();
        // While the modem is held its output stays queued for a later round.
        if (open && !modem.Held() && !Flush(line.Fd(), modem.Output())) open = false;
      }
      // Reached after a close and after a signal alike, and before Recycle, which throws away what
      // is still queued on the line.
      modem.EndSession();
      // Only done when another session follows: with --sessions 2 after the first, not after the
      // second. True means the device has changed, so its new name is printed as the first one
      // was.
      if ((sessions == 0 || s < sessions) && !g_stop && line.Recycle()) {
        // The old line stays locked by the last program's exclusive open.
        std::printf("%s\n", line.Path().c_str());
        std::fflush(stdout);
        log.Line("the old line stays exclusive; new line " + line.Path());
      }
    }
    if (g_stop) log.Line("interrupted");
    const Totals& t = modem.Summary();
    // Shown only if the script has calls of its own, for example ", 2 of 3 calls".
    std::string calls =
        caller.Calls() ? ", " + std::to_string(t.Calls) + " of " + std::to_string(caller.Calls()) + " calls" : "";
    char summary[512];
    // snprintf cuts the text at the buffer's size. The same line goes to the transcript and to
    // standard output.
    std::snprintf(summary, sizeof summary,
                  "modemsim: %d session%s, %d commands (%d ERROR), %d transmissions (%ld bytes), "
                  "%d receptions (%ld bytes), %d caller events%s; %s",
                  t.Sessions, t.Sessions == 1 ? "" : "s", t.Commands, t.Errors, t.Transmissions, t.TxBytes,
                  t.Receptions, t.RxBytes, t.CallerEvents,
                  calls.c_str(), t.LeftOffHook ? "the line was left OFF HOOK" : "the line is on hook");
    log.Line(summary);
    std::printf("%s\n", summary);
    std::fflush(stdout);
    // With --log the transcript is in a file, so standard error is told as well. Status 1 reports
    // the loss to a script although the sessions themselves ran to their end.
    if (t.SaveFailures > 0) {
      log.Line("modemsim: " + std::to_string(t.SaveFailures) + " transmission(s) could not be saved");
      std::fprintf(stderr, "modemsim: %d transmission(s) could not be saved in %s\n", t.SaveFailures,
                   opt.OutDir.c_str());
      return 1;
    }
  } catch (const std::runtime_error& e) {
    std::fprintf(stderr, "modemsim: %s\n", e.what());
    return 1;
  }
  // Standard error is not ours to close; only a file opened for --log is.
  if (logFile != stderr) std::fclose(logFile);
  return 0;
}
