// voicedemo: the voice modem library at work on one telephone line. Opens the
// second serial port, initialises the modem, plays a greeting until the caller
// presses a touch-tone key, then records a message, plays a prepared one or
// goes on; afterwards the PC keyboard generates DTMF tones until ESC, and the
// recorded message is played back.
#include <getopt.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "modem/command.h"
#include "modem/port.h"
#include "modem/profile.h"
#include "modem/voice.h"
#include "platform/keyboard.h"
#include "platform/shutdown.h"
#include "version.h"

namespace {

constexpr int16_t DemoPort = 1;  // FOSSIL numbering: the second serial port

const char DleEtxInit[3] = {0x10, 0x03, 0x00};
const char RecName[] = "test.dat";

const char Beep[] = "AT+VTS=[933,0,10]";

struct ToneKey {
  char Key;
  const char* Text;
};
const ToneKey ToneKeys[12] = {
    {'1', "DTMF 1 is generating\n\r"}, {'2', "DTMF 2 is generating\n\r"},
    {'3', "DTMF 3 is generating\n\r"}, {'4', "DTMF 4 is generating\n\r"},
    {'5', "DTMF 5 is generating\n\r"}, {'6', "DTMF 6 is generating\n\r"},
    {'7', "DTMF 7 is generating\n\r"}, {'8', "DTMF 8 is generating\n\r"},
    {'9', "DTMF 9 is generating\n\r"}, {'0', "DTMF 0 is generating\n\r"},
    {'*', "DTMF * is generating\n\r"}, {'#', "DTMF # is generating\n\r"},
};

const char Usage[] =
    "Usage: voicedemo [--modem NAME] [--device PATH] | -h | --help | --version\n"
    "Shows the Kovra voice-modem library at work on one telephone line: plays\n"
    "greet1.dat to the line until the caller presses a touch-tone key; 1 records\n"
    "the caller's message into test.dat, 2 plays greet.dat, 3 goes on. Then the\n"
    "keys 0-9, * and # send DTMF tones and ESC ends; test.dat is played back.\n"
    "Files, in the current folder: greet1.dat and greet.dat are read, test.dat\n"
    "is written and read.\n"
    "The modem is FOSSIL port 1, the serial device named by --device or\n"
    "FOSSIL_PORT1 (default /dev/ttyS1). --modem names its family: kovra (the\n"
    "default), usr5637, cx930xx, or auto to ask the modem (also KOVRA_MODEM).\n"
    "Ctrl-C stops a playback or the recording; Ctrl-\\ quits.\n";

// A lost line ends the program with status 1: the driver has named the device
// and the reason on standard error. exit() runs the exit hooks, which save the
// chunk of a recording under way and put the terminal and the port back.
void CheckLine() {
  if (PortStatus(DemoPort) == PortLineLost) std::exit(1);
}

// Each message reaches a terminal or a pipe when it happens.
void Say(const char* text) {
  std::printf("%s", text);
  std::fflush(stdout);
}

void SayDetected(const char* digits) {
  std::printf("%s DTMF code had been detected\n\r", digits);
  std::fflush(stdout);
}

// Whether a voice file holds any voice data after its header. A play that
// sent nothing may have met an empty file or a break before its first chunk;
// only the first is a greeting that can never be heard.
bool HasVoiceData(const char* name) {
  FILE* f = std::fopen(name, "rb");
  if (f == nullptr) return false;
  uint8_t head[sizeof VoiceHeader + 1];
  const size_t n = std::fread(head, 1, sizeof head, f);
  std::fclose(f);
  return n > sizeof VoiceHeader;
}

// Leaves voice mode, resets the modem and closes the port: the way out after
// an error while the modem is in voice mode.
int16_t GiveUp(const char* message) {
  Say(message);
  CheckLine();
  ModemDataMode(DemoPort);
  ModemReset(DemoPort);
  PortClose(DemoPort);
  return 1;
}

// Says on standard error why voice mode could not start, and what may help.
void SayRefused(int16_t code) {
  std::fprintf(stderr, "voicedemo: the modem refused %s\n", ModemRefused());
  if (code == ModemRefusedFormat && std::strcmp(ModemProfileName(ModemCurrentProfile(DemoPort)), "kovra") == 0) {
    std::fprintf(stderr, "voicedemo: the modem may be of another family (%s): try --modem auto\n",
                 ModemProfileNames());
  }
}

FILE* RecFh = nullptr;

// Receives the caller's message into test.dat until the modem reports a stop
// event or the break key ends it. After a failed write the reception still
// runs to its end, so that the modem stays in step; the file keeps what was
// written before the failure. A terminating signal or a lost line that ends
// the program from within the reception still has the chunk under way
// stored. Returns false if anything was not stored.
bool Record() {
  FILE* fh = RecFh;
  RecFh = nullptr;
  if (ModemCurrentProfile(DemoPort)->Format == ModemFormatPcmU8) {
    // The modem's 8-bit PCM, turned into the voice file's codes on the way.
    int16_t why = 0;
    VoiceReceiveFile(DemoPort, fh, &why);
    const bool stored = !std::ferror(fh);
    return std::fclose(fh) == 0 && stored;
  }
  const bool written = VoiceReceiveChunks(DemoPort, fh) != VoiceFailed;
  const bool closed = std::fclose(fh) == 0;
  return written && closed;
}

// The options: --modem NAME (or KOVRA_MODEM), --device PATH, anywhere
// before "--" (GNU getopt_long); -h/--help and --version end the program
// here with status 0. False after a wrong argument or an operand.
struct Options {
  const char* Modem = nullptr;
  const char* Device = nullptr;
};

bool ParseOptions(int argc, char** argv, Options* o) {
  enum { OptModem = 256, OptDevice, OptVersion };
  static const option Long[] = {{"modem", required_argument, nullptr, OptModem},
                                {"device", required_argument, nullptr, OptDevice},
                                {"help", no_argument, nullptr, 'h'},
                                {"version", no_argument, nullptr, OptVersion},
                                {nullptr, 0, nullptr, 0}};
  opterr = 0;  // the usage text says what is wrong
  for (int c; (c = getopt_long(argc, argv, "h", Long, nullptr)) != -1;) {
    switch (c) {
      case 'h':
        std::fputs(Usage, stdout);
        std::exit(0);
      case OptVersion:
        std::puts("voicedemo " KOVRA_VERSION);
        std::exit(0);
      case OptModem:
      case OptDevice:
        if (optarg[0] == '\0') return false;
        (c == OptModem ? o->Modem : o->Device) = optarg;
        break;
      default:
        return false;
    }
  }
  if (optind < argc) return false;  // voicedemo takes no operands
  if (o->Modem == nullptr) {
    const char* env = std::getenv("KOVRA_MODEM");
    if (env != nullptr && env[0] != '\0') o->Modem = env;
  }
  if (o->Modem != nullptr && std::strcmp(o->Modem, "auto") != 0 && ModemProfileByName(o->Modem) == nullptr) {
    std::fprintf(stderr, "voicedemo: unknown modem %s (known: %s, or auto)\n", o->Modem, ModemProfileNames());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, &options)) {
    std::fputs(Usage, stderr);
    return 2;
  }
  // The device stands for FOSSIL port 1, as FOSSIL_PORT1 would name it.
  if (options.Device != nullptr) setenv("FOSSIL_PORT1", options.Device, 1);
  const bool detect = options.Modem != nullptr && std::strcmp(options.Modem, "auto") == 0;
  if (options.Modem != nullptr && !detect) ModemUseProfile(DemoPort, ModemProfileByName(options.Modem));

  char DigitBuf[5];
  char DleEtx[3];
  std::memcpy(DleEtx, DleEtxInit, sizeof DleEtx);

  // A terminating signal ends the program from within the library's waits,
  // through exit() and its hooks (a reception first stores what has arrived).
  ShutdownInstall();
  ShutdownSetAction(ShutdownExit);
  // Keys typed from now on wait as keys for the keyboard part, unechoed.
  KeyboardHold();

  Say("\r\nKovra Voice DEMO sample . \r\n");
  Say("You must install FOSSIL driver before run this sample. \r\n");
  Say("Use the another phone to call the modem. \r\n");

  int16_t status = PortOpen(DemoPort, 19200, 'N', 8, 1);
  if (status < 0) {
    std::printf("Failed to open the port.  Status = %d\n", status);
    std::fflush(stdout);
    return 1;
  }
  std::printf("open the port successful. Status = %d\n", status);
  std::fflush(stdout);

  ModemInit(DemoPort, ModemFlowRtsCts);
  if (detect) {
    const ModemProfile* found = nullptr;
    const int16_t r = ModemDetect(DemoPort, &found);
    if (r != 0) {
      if (r == ModemUnknownModem) {
        std::fprintf(stderr, "voicedemo: the modem is not of a family known (%s); it answered %s\n",
                     ModemProfileNames(), LineBuf);
      } else {
        std::fprintf(stderr, "voicedemo: the modem did not answer ATI0 (result %d)\n", r);
      }
      ModemReset(DemoPort);
      PortClose(DemoPort);
      return 1;
    }
    std::fprintf(stderr, "voicedemo: the modem is a %s\n", ModemProfileName(found));
  }
  CheckLine();
  Say("Initialize modem successfully\r\n");
  Say("Start to DEMO \r\n");
  Say("Press the '1' phone key to record voice \n\r");
  Say("Press the '2' phone key to listen voice \n\r");
  Say("Press the '3' phone key to test DTMF generate \n\r");

  const int16_t mode = ModemPlayMode(DemoPort, 2, 1);  // the modem is now transmitting voice
  CheckLine();
  if (mode != 0) {
    SayRefused(mode);
    return GiveUp("Can't start voice mode\n\r");
  }

  bool recording = false;
  for (bool firstPass = true;; firstPass = false) {
    // A key acts in the pass that heard it only.
    std::memset(DigitBuf, 0, sizeof DigitBuf);
    int32_t played = VoicePlayDtmf(DemoPort, "greet1.dat", 1, DigitBuf);
    // The modem still plays what it holds when the whole greeting has gone
    // out; a key pressed meanwhile comes before the answer to DLE ETX.
    VoiceSendEnd(DemoPort, DigitBuf);
    CheckLine();
    if (firstPass && (played < 0 || (played == 0 && !HasVoiceData("greet1.dat")))) {
      // Without a greeting the menu could never be left: give up cleanly.
      return GiveUp("Can't play greet1.dat\n\r");
    }
    const char key = DigitBuf[0];
    if (key == '1') {
      SayDetected(DigitBuf);
      ModemCommand(DemoPort, Beep, 1);
      // The transmit setting of the play mode (XON/XOFF on transmit) would
      // take the caller's 0x11 and 0x13 voice bytes as flow control: switch
      // to the receive setting of the record mode.
      PortFlow(DemoPort, ModemCurrentProfile(DemoPort)->FlowRx);
      ModemCommand(DemoPort, "AT+VRX", 1);
      CheckLine();
      recording = true;
      break;
    }
    if (key == '2') {
      SayDetected(DigitBuf);
      ModemCommand(DemoPort, Beep, 1);
      ModemCommand(DemoPort, "AT+VTX", 1);
      VoicePlayDtmf(DemoPort, "greet.dat", 1, DigitBuf);
      ModemSendRaw(DemoPort, DleEtx, 1);
      CheckLine();
      if (DigitBuf[0] == 'c') break;
    } else if (key == '3' || key == 'b' || key == 'c' || key == 'q' || key == 's') {
      SayDetected(DigitBuf);
      ModemCommand(DemoPort, Beep, 1);
      break;
    }
    ModemCommand(DemoPort, "AT+VTX", 1);
    CheckLine();
  }

  bool saved = true;
  if (recording) {
    RecFh = std::fopen(RecName, "w+b");
    if (RecFh == nullptr) {
      // The modem is receiving: end that as a recording ends, then put it back.
      VoiceEnd(DemoPort);
      return GiveUp("Can't create test.dat\n\r");
    }
    saved = Record();
    CheckLine();
    if (!saved) Say("Can't write test.dat\n\r");
  }

  ModemCommand(DemoPort, "AT+VBT=2", 1);
  CheckLine();
  Say("Generate DTMF DEMO, Press the 0-9 and * # on keyboard \n\r");
  Say("to generate the DTMF code \n\r");
  for (;;) {
    int16_t key = KeyboardGetKey();
    if (key == KeyWaitEnded) {
      // The line was lost, or a terminating signal came, while waiting.
      CheckLine();
      ShutdownCheck();
      continue;
    }
    if (key == KeyEsc) break;
    const ToneKey* tone = nullptr;
    for (const ToneKey& t : ToneKeys)
      if (key == static_cast<uint8_t>(t.Key)) tone = &t;
    if (tone == nullptr) {
      Say("NONE DTMF generat\n\r");
      continue;
    }
    ModemDtmf(DemoPort, tone->Key);
    CheckLine();
    Say(tone->Text);
  }

  int16_t r = VoicePlay(DemoPort, RecName, 2, 2);
  CheckLine();
  if (r < VoiceFailed) SayRefused(r);
  Say(r == 0 ? "Play voice file successfully !\n\r" : "Play voice file error !\n\r");
  ModemReset(DemoPort);
  PortClose(DemoPort);
  return saved && r >= VoiceFailed ? 0 : 1;
}
