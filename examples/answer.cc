// answer: a one-call answering machine on the Kovra voice-modem library.
// It takes the line, plays a greeting (a key from the caller cuts it short),
// records the caller's message until the modem reports the end of it (quiet,
// silence, busy tone or fax tone) or Ctrl-C is pressed, and hangs up.
//
//   FOSSIL_PORT0=/dev/ttyUSB0 answer greeting.dat message.dat
//
// The modem is FOSSIL port 0: the device named by FOSSIL_PORT0, by default
// /dev/ttyS0. Voice files hold 3-bit codes; make one with tamro 2.
//
// A modem that goes away (unplugged, switched off) is a lost line: every call
// on the port returns ModemLineLost / VoiceLineLost from then on, and the
// program goes on. Here it keeps what was recorded, says so and ends with
// status 3; a longer-running program could close the port and open it again.
// A terminating signal (SIGTERM, SIGHUP) does not end the program from within
// the library either: the library's waits end at once, the recording keeps
// what had arrived, and the program goes on to hang up and end by itself.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "modem/command.h"
#include "modem/port.h"
#include "modem/voice.h"

#ifndef KOVRAVOICE_VERSION
#define KOVRAVOICE_VERSION "unknown"
#endif

namespace {

constexpr int16_t Port = 0;
constexpr int16_t Codes3Bit = 2;  // compression for ModemPlayMode/ModemRecordMode
constexpr int16_t Line = 1;       // the telephone line (AT+VLS=2)
constexpr int16_t CtsRts = 2;     // handshake for ModemInit
const char DleEtx[3] = {static_cast<char>(Dle), static_cast<char>(Etx), 0};

int Usage() {
  std::fprintf(stderr, "Usage: answer GREETING.dat MESSAGE.dat\n"
                       "Plays GREETING to the caller on FOSSIL port 0 and records\n"
                       "the caller's message into MESSAGE.\n");
  return 2;
}

constexpr int LostStatus = 3;

// Puts the modem back into its power-on state and gives the port up.
void HangUp() {
  ModemReset(Port);
  PortClose(Port);
}

// The line is lost: nothing more can be said to the modem. The port is given
// up all the same (it can be opened again later).
int LineLost(const char* when) {
  std::fprintf(stderr, "answer: the line to the modem was lost %s\n", when);
  PortClose(Port);
  return LostStatus;
}

// Size of a file in bytes, -1 if it cannot be read.
long FileSize(const char* name) {
  FILE* f = std::fopen(name, "rb");
  if (f == nullptr) return -1;
  long size = std::fseek(f, 0, SEEK_END) == 0 ? std::ftell(f) : -1;
  std::fclose(f);
  return size;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("answer (KovraVoice %s)\n", KOVRAVOICE_VERSION);
    return 0;
  }
  if (argc != 3) return Usage();
  const char* greeting = argv[1];
  const char* message = argv[2];

  // 19200 bit/s, no parity, 8 data bits, 1 stop bit for commands; the voice
  // modes switch the port to 38400 bit/s themselves.
  int16_t status = PortOpen(Port, 19200, 'N', 8, 1);
  if (status < 0) {
    std::fprintf(stderr, "answer: cannot open FOSSIL port 0 (status %d)\n", status);
    return 1;
  }
  if (ModemInit(Port, CtsRts) == ModemLineLost) return LineLost("while setting it up");

  // Going off hook into a voice transmission answers the call. The play stops
  // at the first key or stop event the modem reports; DLE ETX ends the
  // transmission in every case.
  if (ModemPlayMode(Port, Codes3Bit, Line) == ModemLineLost) return LineLost("while answering");
  char event = 0;
  int32_t played = VoicePlayDtmf(Port, greeting, 1, &event);
  if (played == VoiceLineLost || ModemSendRaw(Port, DleEtx, 1) == ModemLineLost)
    return LineLost("during the greeting");
  ModemDataMode(Port);
  if (played < 0) {
    std::fprintf(stderr, "answer: %s is not a voice file that can be played\n", greeting);
    HangUp();
    return 1;
  }
  std::printf("answer: played %ld bytes of %s\n", static_cast<long>(played), greeting);

  // 'b' is the busy tone: the caller has hung up, nothing to record.
  if (event == 'b') {
    std::printf("answer: the caller hung up during the greeting\n");
    HangUp();
    return 0;
  }
  if (event != 0) std::printf("answer: the caller pressed %c\n", event);

  // A beep, then the caller's voice into the file until a stop event or
  // Ctrl-C. What was received before any failure stays in the file.
  const int16_t recorded = VoiceRecord(Port, message, Codes3Bit, Line);
  if (recorded == VoiceLineLost) {
    // Every byte that had arrived is in the file.
    const long size = FileSize(message);
    std::fprintf(stderr, "answer: %ld bytes of the message are in %s\n", size > 16 ? size - 16 : 0, message);
    return LineLost("during the message");
  }
  if (recorded < 0) {
    std::fprintf(stderr, "answer: cannot create %s\n", message);
    HangUp();
    return 1;
  }
  const long size = FileSize(message);
  const long data = size > 16 ? size - 16 : 0;  // after the 16-byte header
  // 3-bit codes: 8 samples in 3 bytes, 9615 samples a second.
  std::printf("answer: recorded %ld bytes (%.1f s) into %s\n", data,
              static_cast<double>(data) * 8 / 3 / 9615, message);
  HangUp();
  return 0;
}
