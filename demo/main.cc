// voicedemo: the voice modem library at work on one telephone line. Opens the
// second serial port, initialises the modem, plays a greeting until the caller
// presses a touch-tone key, then records a message, plays a prepared one or
// goes on; afterwards the PC keyboard generates DTMF tones until ESC, and the
// recorded message is played back.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "modem/command.h"
#include "modem/port.h"
#include "modem/voice.h"
#include "platform/keyboard.h"

namespace {

constexpr int16_t DemoPort = 1;  // FOSSIL numbering: the second serial port

const char DigitInit[5] = {0, 0, 0, 0, 0};
const uint8_t HeadInit[16] = {'K', 'o', 'v', 'r', 'a', 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
const char DleEtxInit[3] = {0x10, 0x03, 0x00};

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

// Each message reaches a terminal or a pipe when it happens.
void Say(const char* text) {
  std::printf("%s", text);
  std::fflush(stdout);
}

void SayDetected(const char* digits) {
  std::printf("%s DTMF code had been detected\n\r", digits);
  std::fflush(stdout);
}

}  // namespace

int main() {
  char DigitBuf[5];
  uint8_t HeadBuf[16];
  uint8_t RecBuf[512];
  char DleEtx[3];
  std::memcpy(DigitBuf, DigitInit, sizeof DigitBuf);
  std::memcpy(HeadBuf, HeadInit, sizeof HeadBuf);
  std::memcpy(DleEtx, DleEtxInit, sizeof DleEtx);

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

  ModemInit(DemoPort, 2);
  Say("Initialize modem successfully\r\n");
  Say("Start to DEMO \r\n");
  Say("Press the '1' phone key to record voice \n\r");
  Say("Press the '2' phone key to listen voice \n\r");
  Say("Press the '3' phone key to test DTMF generate \n\r");

  ModemPlayMode(DemoPort, 2, 1);  // the modem is now transmitting voice

  bool recording = false;
  for (bool firstPass = true;; firstPass = false) {
    int32_t played = VoicePlayDtmf(DemoPort, "greet1.dat", 1, DigitBuf);
    if (played < 0 && firstPass) {
      // Without a greeting the menu could never be left: give up cleanly.
      Say("Can't play greet1.dat\n\r");
      ModemSendRaw(DemoPort, DleEtx, 1);
      ModemDataMode(DemoPort);
      ModemReset(DemoPort);
      PortClose(DemoPort);
      return 1;
    }

    const char key = DigitBuf[0];
    if (key == '1') {
      ModemSendRaw(DemoPort, DleEtx, 1);
      SayDetected(DigitBuf);
      ModemCommand(DemoPort, Beep, 1);
      // The transmit setting of the play mode (XON/XOFF on transmit) would
      // take the caller's 0x11 and 0x13 voice bytes as flow control: switch
      // to the receive setting of the record mode.
      PortFlow(DemoPort, FlowXonRx);
      ModemCommand(DemoPort, "AT+VRX", 1);
      recording = true;
      break;
    }
    if (key == '2') {
      ModemSendRaw(DemoPort, DleEtx, 1);
      SayDetected(DigitBuf);
      ModemCommand(DemoPort, Beep, 1);
      ModemCommand(DemoPort, "AT+VTX", 1);
      VoicePlayDtmf(DemoPort, "greet.dat", 1, DigitBuf);
      ModemSendRaw(DemoPort, DleEtx, 1);
      if (DigitBuf[0] == 'c') break;
    } else if (key == '3' || key == 'b' || key == 'c' || key == 'q' || key == 's') {
      ModemSendRaw(DemoPort, DleEtx, 1);
      SayDetected(DigitBuf);
      ModemCommand(DemoPort, Beep, 1);
      break;
    } else {
      // The greeting's transmission is still running: the modem would take
      // the next command as voice data until DLE ETX.
      ModemSendRaw(DemoPort, DleEtx, 1);
    }
    ModemCommand(DemoPort, "AT+VTX", 1);
  }

  if (recording) {
    FILE* fh = std::fopen("test.dat", "w+b");
    if (fh == nullptr) {
      PortClose(DemoPort);
      return 1;
    }
    std::fwrite(HeadBuf, 1, sizeof HeadBuf, fh);
    for (;;) {
      int16_t d = VoiceReceive(DemoPort, RecBuf, 256);
      if (d <= 0) break;
      std::fwrite(RecBuf, 1, static_cast<size_t>(d), fh);
      if (d < 256) break;
    }
    std::fclose(fh);
  }

  ModemCommand(DemoPort, "AT+VBT=2", 1);
  Say("Generate DTMF DEMO, Press the 0-9 and * # on keyboard \n\r");
  Say("to generate the DTMF code \n\r");
  for (;;) {
    int16_t key = KeyboardGetKey();
    if (key == KeyEsc) break;
    const ToneKey* tone = nullptr;
    for (const ToneKey& t : ToneKeys)
      if (key == static_cast<uint8_t>(t.Key)) tone = &t;
    if (tone == nullptr) {
      Say("NONE DTMF generat\n\r");
      continue;
    }
    ModemDtmf(DemoPort, tone->Key);
    Say(tone->Text);
  }

  int16_t r = VoicePlay(DemoPort, "test.dat", 2, 2);
  Say(r == 0 ? "Play voice file successfully !\n\r" : "Play voice file error !\n\r");
  ModemReset(DemoPort);
  PortClose(DemoPort);
  return 0;
}
