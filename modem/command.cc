// AT command channel. Each command is built in LineBuf, sent byte by byte with
// the modem's echo consumed after each byte, and answered by one result line
// that is read back into LineBuf and decoded.
#include "modem/command.h"

#include <cstring>

#include "modem/port.h"
#include "modem/state.h"
#include "platform/delay.h"

char LineBuf[LineBufSize];

const char* const ResultTable[ResultCount] = {
    "OK\r\n",            "CONNECT\r\n",       "RING\r\n",          "NO CARRIER\r\n",
    "ERROR\r\n",         "CONNECT 1200\r\n",  "NO DIAL TONE\r\n",  "BUSY\r\n",
    "NO ANSWER\r\n",     "RINGING\r\n",       "CONNECT 2400\r\n",  "CONNECT 4800\r\n",
    "CONNECT 9600\r\n",  "CONNECT 19200\r\n", "CONNECT 7200\r\n",  "CONNECT 12000\r\n",
    "CONNECT 14400\r\n", "CONNECT 16800\r\n", "CONNECT 38400\r\n", "CONNECT 57600\r\n",
    "CONNECT 76800\r\n", "VCON\r\n",
};

namespace {

constexpr int16_t Cr = 0x0D;
constexpr int16_t Lf = 0x0A;

// Copies text into LineBuf, with a CR after it if addCr; returns the number of
// bytes to send, or -1 if text is null or longer than ModemMaxText.
int16_t CopyCommand(const char* text, bool addCr) {
  if (text == nullptr) return -1;
  const size_t len = strnlen(text, ModemMaxText + 1);
  if (len > static_cast<size_t>(ModemMaxText)) return -1;
  std::memcpy(LineBuf, text, len);
  int16_t n = static_cast<int16_t>(len);
  if (addCr) LineBuf[n++] = Cr;
  LineBuf[n] = '\0';
  return n;
}

// Reads one result line: everything up to the first LF is dropped, then the
// line up to and including the next LF goes into LineBuf with a NUL after it.
// Bytes that do not fit are read and dropped, and such a line decodes as -1.
int16_t ReadResult(int16_t port) {
  while (PortGetcWait(port) != Lf) {
  }
  int i = 0;
  bool overflow = false;
  for (;;) {
    const int16_t c = PortGetcWait(port);
    if (i < LineBufSize - 1) {
      LineBuf[i++] = static_cast<char>(c);
    } else {
      overflow = true;
    }
    if (c == Lf) break;
  }
  LineBuf[i] = '\0';
  DelayMs(10);
  if (overflow) return ModemNotInTable;
  if (ModemState.Verbose != 0) return ModemResult(LineBuf);
  const auto first = static_cast<int16_t>(static_cast<uint8_t>(LineBuf[0]) - '0');
  if (LineBuf[1] == Cr) return first;
  const auto second = static_cast<int16_t>(static_cast<uint8_t>(LineBuf[1]) - '0');
  return static_cast<int16_t>(first * 10 + second);
}

int16_t FinishCommand(int16_t port, int16_t wantResult) {
  if (ModemState.ResultsOn == 0 || wantResult == 0) return 0;
  return ReadResult(port);
}

}  // namespace

int16_t ModemCommand(int16_t port, const char* text, int16_t wantResult) {
  const int16_t n = CopyCommand(text, true);
  if (n < 0) return ModemTooLong;
  for (int16_t i = 0; i < n; ++i) {
    PortPutc(port, LineBuf[i]);
    if (ModemState.EchoOn != 0) PortGetcWait(port);
  }
  // Plain substring tests in this order, so that a later setting overrides an
  // earlier one ("&F" then "E0" leaves echo off).
  if (ModemFind(LineBuf, "&F") != nullptr) {
    ModemState.EchoOn = 1;
    ModemState.ResultsOn = 1;
  }
  if (ModemFind(LineBuf, "Q1") != nullptr) ModemState.ResultsOn = 0;
  if (ModemFind(LineBuf, "E0") != nullptr) ModemState.EchoOn = 0;
  return FinishCommand(port, wantResult);
}

int16_t ModemSendRaw(int16_t port, const char* text, int16_t wantResult) {
  const int16_t n = CopyCommand(text, false);
  if (n < 0) return ModemTooLong;
  for (int16_t i = 0; i < n; ++i) PortPutc(port, LineBuf[i]);
  return FinishCommand(port, wantResult);
}

int16_t ModemResult(const char* line) {
  if (line == nullptr) return ModemNullLine;
  for (int16_t i = 0; i < ResultCount; ++i) {
    if (std::strcmp(line, ResultTable[i]) == 0) return i;
  }
  return ModemNotInTable;
}

const char* ModemFind(const char* text, const char* pattern) {
  if (text == nullptr || pattern == nullptr) return nullptr;
  const size_t n = std::strlen(pattern);
  if (std::strlen(text) < n) return nullptr;
  // strchr also finds the terminating NUL, so an empty pattern is found there.
  for (const char* at = std::strchr(text, pattern[0]); at != nullptr;
       at = std::strchr(at + 1, pattern[0])) {
    if (std::strncmp(at, pattern, n) == 0) return at;
    if (*at == '\0') break;
  }
  return nullptr;
}

int16_t ModemInit(int16_t port, int16_t handshake) {
  ModemState.EchoOn = 1;
  ModemState.Verbose = 1;
  ModemState.ResultsOn = 1;
  ModemCommand(port, "AT&FB0E1L4M1Q0V1", 1);
  ModemHandshake(port, handshake);
  return 1;
}

int16_t ModemReset(int16_t port) { return ModemCommand(port, "ATZ", 1); }

int16_t ModemHandshake(int16_t port, int16_t mode) {
  switch (mode) {
    case 1:  // XON/XOFF: tell the modem first, then the port follows
      ModemCommand(port, "AT&H4", 1);
      PortHwFlow(port, 0);
      PortSwFlow(port, 1);
      return 0;
    case 2:  // CTS/RTS
      PortSwFlow(port, 0);
      PortHwFlow(port, 1);
      ModemCommand(port, "AT&H3", 1);
      return 0;
    case 3:  // none
      PortSwFlow(port, 0);
      PortHwFlow(port, 0);
      ModemCommand(port, "AT&H0", 1);
      return 0;
    default:
      return ModemBadMode;
  }
}

namespace {

const char* const CompressionCommand[] = {"AT+VSM=1", "AT+VSM=2", "AT+VSM=3"};

// Steps shared by both voice mode entries: 38400 bit/s 8N1, voice class, the
// one-direction XON/XOFF mask, the compression.
bool EnterVoiceClass(int16_t port, int16_t compression, int16_t flowMask) {
  if (compression < 1 || compression > 3) return false;
  PortSetParams(port, 38400, 'N', 8, 1);
  ModemCommand(port, "AT&F+FCLASS=8", 1);
  PortHwFlow(port, 0);
  PortFlow(port, flowMask);
  ModemCommand(port, CompressionCommand[compression - 1], 1);
  return true;
}

}  // namespace

int16_t ModemPlayMode(int16_t port, int16_t compression, int16_t line) {
  if (!EnterVoiceClass(port, compression, FlowXonTx)) return ModemBadCompression;
  if (line == 1) {
    ModemCommand(port, "AT+VLS=2", 1);
  } else if (line == 2) {
    ModemCommand(port, "AT+VLS=16", 1);
  } else {
    ModemCommand(port, "AT+FCLASS=0", 1);
    return ModemBadMode;
  }
  ModemCommand(port, "AT+VTX", 1);
  return 0;
}

int16_t ModemRecordMode(int16_t port, int16_t compression, int16_t line) {
  if (!EnterVoiceClass(port, compression, FlowXonRx)) return ModemBadCompression;
  if (line == 1) {
    ModemCommand(port, "AT+VLS=2", 1);
  } else if (line == 2) {
    ModemCommand(port, "AT+VLS=8", 1);
  } else {
    ModemCommand(port, "AT+FCLASS=0", 1);
    PortFlow(port, FlowXonBothRtsCts);
    PortHwFlow(port, 1);
    return ModemBadMode;
  }
  return 0;
}

void ModemDataMode(int16_t port) {
  ModemCommand(port, "AT+VLS=0", 1);
  ModemCommand(port, "AT&F+FCLASS=0", 1);
  PortFlow(port, FlowXonBothRtsCts);
  PortHwFlow(port, 1);
}

void ModemDtmf(int16_t port, char key) {
  char cmd[80] = "AT+VTS=";
  const size_t n = std::strlen(cmd);
  cmd[n] = key;
  cmd[n + 1] = '\0';
  ModemCommand(port, cmd, 1);
}
