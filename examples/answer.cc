// answer: a one-call answering machine on the Kovra voice-modem library, for
// every modem family the library knows. It waits for a call, shows the
// caller ID, answers after a number of rings, plays a greeting (a key from
// the caller cuts it short), beeps, records the caller's message until the
// modem reports its end (quiet, silence, the caller hanging up), # is
// pressed, two minutes have passed or Ctrl-C is pressed, and hangs up.
//
//   answer [--modem NAME|auto] [--rings N] GREETING MESSAGE
//   FOSSIL_PORT0=/dev/ttyACM0 answer --modem auto greeting.dat message.dat
//
// The modem is FOSSIL port 0: the device named by FOSSIL_PORT0, by default
// /dev/ttyS0. NAME is kovra (the default), usr5637 or cx930xx, or auto to
// ask the modem; KOVRA_MODEM does the same. --rings 0 takes the line at once
// (a call that is there already). GREETING is a voice file or a PCM WAV;
// MESSAGE is written as a voice file, or as a WAV when it ends in .wav.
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
#include <cstdlib>
#include <cstring>

#include "modem/call.h"
#include "modem/command.h"
#include "modem/port.h"
#include "modem/profile.h"
#include "modem/voice.h"
#include "platform/shutdown.h"

#ifndef KOVRAVOICE_VERSION
#define KOVRAVOICE_VERSION "unknown"
#endif

namespace {

constexpr int16_t Port = 0;
constexpr uint32_t MessageMs = 120000;   // the longest message
constexpr uint16_t SilenceTenths = 50;   // quiet that ends a message, found from the samples
constexpr uint32_t WaitStepMs = 60000;   // one wait for a ring

int Usage() {
  std::fprintf(stderr, "Usage: answer [--modem NAME|auto] [--rings N] GREETING MESSAGE\n"
                       "Waits for a call on FOSSIL port 0, answers after N rings (default 2;\n"
                       "0: at once), plays GREETING and records the caller's message into\n"
                       "MESSAGE (a WAV when it ends in .wav). NAME: kovra, usr5637, cx930xx, auto.\n");
  return 2;
}

constexpr int LostStatus = 3;

// Reports a failure, puts the modem back into its power-on state and gives
// the port up; the exit status. On a lost line nothing more can be said to
// the modem: the port is given up all the same (it can be opened again).
int Fail(const char* what) {
  if (PortStatus(Port) == PortLineLost) {
    std::fprintf(stderr, "answer: the line to the modem was lost (%s)\n", what);
    PortClose(Port);
    return LostStatus;
  }
  std::fprintf(stderr, "answer: %s\n", what);
  ModemHangUp(Port);
  ModemReset(Port);
  PortClose(Port);
  return 1;
}

int Refused(const char* what) {
  char text[160];
  std::snprintf(text, sizeof text, "%s: the modem refused %s", what, ModemRefused());
  return Fail(text);
}

void ShowCaller(const ModemCallInfo& call) {
  const char* number = call.Number[0] != '\0' ? call.Number
                       : call.NoNumber == 'P' ? "(private)"
                       : call.NoNumber == 'O' ? "(out of area)"
                                              : "(no number)";
  std::printf("answer: call from %s", number);
  if (call.Name[0] != '\0') std::printf(" %s", call.Name);
  if (call.Date[0] != '\0') std::printf(" on %s at %s", call.Date, call.Time);
  std::printf("\n");
  std::fflush(stdout);
}

// Waits for a call and its rings; false when the modem fails.
bool WaitForCall(int rings) {
  ModemCallInfo call;
  ModemCallClear(&call);
  bool shown = false;
  for (;;) {
    const int16_t r = ModemWaitCall(Port, WaitStepMs, &call);
    if (r == ModemNoCall && ShutdownPending()) return false;  // SIGTERM, SIGHUP
    if (r == ModemNoCall) continue;
    if (r == ModemCallGone) {
      std::printf("answer: the caller gave up after %s ring(s); waiting for the next call\n", shown ? "some" : "a");
      shown = false;
      continue;
    }
    if (r != 0) return false;
    std::printf("answer: ring %u\n", static_cast<unsigned>(call.Rings));
    if (!shown && (call.Number[0] != '\0' || call.NoNumber != 0 || call.Name[0] != '\0')) {
      ShowCaller(call);
      shown = true;
    }
    if (call.Rings >= rings) {
      if (!shown) std::printf("answer: no caller ID\n");
      return true;
    }
  }
}

long FileSize(const char* name) {
  FILE* f = std::fopen(name, "rb");
  if (f == nullptr) return -1;
  long size = std::fseek(f, 0, SEEK_END) == 0 ? std::ftell(f) : -1;
  std::fclose(f);
  return size;
}

const char* WhyText(int16_t why) {
  switch (why) {
    case VoiceStopSilence: return "the caller went quiet";
    case VoiceStopHangUp: return "the caller hung up";
    case VoiceStopKey: return "the caller pressed #";
    case VoiceStopTime: return "the time was up";
    case VoiceStopBreak: return "Ctrl-C";
    case VoiceStopPickedUp: return "a handset was picked up";
    default: return "the modem ended it";
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("answer (KovraVoice %s)\n", KOVRAVOICE_VERSION);
    return 0;
  }
  const char* modem = std::getenv("KOVRA_MODEM");
  int rings = 2;
  int i = 1;
  for (; i + 1 < argc && argv[i][0] == '-'; i += 2) {
    if (std::strcmp(argv[i], "--modem") == 0) {
      modem = argv[i + 1];
    } else if (std::strcmp(argv[i], "--rings") == 0) {
      char* end = nullptr;
      const long n = std::strtol(argv[i + 1], &end, 10);
      if (*end != '\0' || n < 0 || n > 100) return Usage();
      rings = static_cast<int>(n);
    } else {
      return Usage();
    }
  }
  if (argc - i != 2) return Usage();
  const char* greeting = argv[i];
  const char* message = argv[i + 1];
  const bool detect = modem != nullptr && std::strcmp(modem, "auto") == 0;
  if (modem != nullptr && modem[0] != '\0' && !detect && ModemProfileByName(modem) == nullptr) {
    std::fprintf(stderr, "answer: unknown modem %s (known: %s, or auto)\n", modem, ModemProfileNames());
    return 2;
  }

  int16_t status = PortOpen(Port, 19200, 'N', 8, 1);
  if (status < 0) {
    std::fprintf(stderr, "answer: cannot open FOSSIL port 0 (status %d)\n", status);
    return 1;
  }
  ModemInit(Port, ModemFlowRtsCts);
  if (detect) {
    const ModemProfile* found = nullptr;
    const int16_t r = ModemDetect(Port, &found);
    if (r == ModemUnknownModem) {
      std::fprintf(stderr, "answer: the modem is of no family known (%s); it answered %s\n", ModemProfileNames(),
                   LineBuf);
      return Fail("unknown modem");
    }
    if (r != 0) return Fail("the modem does not answer");
  } else if (modem != nullptr && modem[0] != '\0') {
    ModemUseProfile(Port, ModemProfileByName(modem));
  }
  std::printf("answer: modem %s\n", ModemProfileName(ModemCurrentProfile(Port)));

  if (ModemSetupAnswering(Port) != 0) return Refused("setting up");
  // Some modems never report silence: the library finds it in the voice.
  VoiceSetSilence(Port, SilenceTenths, 0);
  if (rings > 0) {
    std::printf("answer: waiting for a call\n");
    std::fflush(stdout);
    if (!WaitForCall(rings)) {
      return Fail(ShutdownPending() ? "stopped by a signal while waiting for a call"
                                    : "the modem failed while waiting for a call");
    }
    if (ModemAnswer(Port) != 0) return Refused("answering");
  } else if (ModemStep(Port, ModemCurrentProfile(Port)->LinePlay, ModemRefusedLine) != 0) {
    return Refused("taking the line");
  }

  char key = 0;
  const int16_t played = VoicePlayAny(Port, greeting, &key);
  if (played == VoiceLineLost) return Fail("during the greeting");
  // A call that ends during the greeting: the caller hung up, or someone
  // took it on a telephone of the line (it is theirs). On hook, status 0.
  if (played == VoiceHungUp || played == VoicePickedUp) {
    std::printf("answer: %s\n", played == VoiceHungUp
                                     ? "the caller hung up during the greeting"
                                     : "a handset was picked up during the greeting; the line is left to the person");
    ModemHangUp(Port);
    ModemReset(Port);
    PortClose(Port);
    return 0;
  }
  if (played == VoiceFailed) return Fail("the greeting is not a voice file or a PCM WAV that can be played");
  if (played != 0) return Refused("playing the greeting");
  if (key != 0) {
    std::printf("answer: the caller pressed %c\n", key);
  } else {
    std::printf("answer: played %s to its end\n", greeting);
  }

  if (VoiceBeep(Port) != 0) return Refused("beeping");
  int16_t why = 0;
  char stop = 0;
  const int16_t recorded = VoiceRecordTo(Port, message, MessageMs, "#", &why, &stop);
  if (recorded == VoiceLineLost) {
    // Every byte that had arrived is in the file.
    return Fail("during the message; what had arrived is in the message file");
  }
  if (recorded < VoiceFailed) return Refused("recording");
  const long size = FileSize(message);
  if (size < 0) return Fail("cannot create the message file");
  const bool wav = std::strlen(message) > 4 && std::strcmp(message + std::strlen(message) - 4, ".wav") == 0;
  const long data = wav ? size - 44 : size - 16;
  // A WAV of 8-bit samples at the modem's rate; a voice file of 3-bit codes,
  // 8 samples in 3 bytes, 9615 samples a second.
  const double seconds = wav ? static_cast<double>(data) / VoicePcmRate(Port) : static_cast<double>(data) * 8 / 3 / 9615;
  std::printf("answer: recorded %ld bytes (%.1f s) into %s: %s\n", data > 0 ? data : 0, seconds > 0 ? seconds : 0.0,
              message, WhyText(why));
  if (recorded != 0) std::fprintf(stderr, "answer: the modem did not confirm the end of the recording\n");
  const int16_t down = ModemHangUp(Port);
  ModemReset(Port);
  PortClose(Port);
  if (down != 0) {
    std::fprintf(stderr, "answer: the modem did not hang up (%s)\n", ModemRefused());
    return 1;
  }
  return 0;
}
