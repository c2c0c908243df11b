// AT command channel. Each command is built in LineBuf, sent byte by byte with
// the modem's echo consumed after each byte, and answered by one result line
// that is read back into LineBuf and decoded.
#include "modem/command.h"

#include <cstdio>
#include <cstring>

#include "modem/context.h"
#include "modem/port.h"
#include "modem/profile.h"
#include "modem/state.h"
#include "modem/stream.h"
#include "platform/delay.h"

char LineBuf[LineBufSize];

static_assert(ModemLineLost == PortLineLost, "one value at every layer");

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
constexpr int16_t DleByte = 0x10;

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

// A line that a modem sends on its own, not as the answer to a command: an
// empty line, RING (verbose, or its number 2), or one of the caller ID lines
// (DATE=, TIME=, NMBR=, NAME=, MESG=, some modems with blanks around the '=';
// or the whole message in hex).
bool Unsolicited(const char* line) {
  if (line[std::strspn(line, "\r\n")] == '\0') return true;
  if (std::strcmp(line, "RING\r\n") == 0) return true;
  if (ModemState.Verbose == 0 && std::strcmp(line, "2\r\n") == 0) return true;
  static const char* const CallerId[] = {"DATE", "TIME", "NMBR", "NAME", "MESG"};
  for (const char* key : CallerId) {
    if (std::strncmp(line, key, 4) != 0) continue;
    const char* at = line + 4;
    while (*at == ' ') ++at;
    if (*at == '=') return true;
  }
  // Caller ID in the +VCID=2 form: the message as hex pairs, at least the
  // type, the length and a parameter.
  const size_t hex = std::strspn(line, "0123456789ABCDEFabcdef");
  return hex >= 10 && hex % 2 == 0 && std::strcmp(line + hex, "\r\n") == 0;
}

// Reads one line, up to and including its LF, into buf with a NUL after it.
// Bytes that do not fit are read and dropped. Returns 0, ModemNotInTable for
// a line that did not fit, or ModemNoAnswer when the deadline passed first.
int16_t ReadLine(int16_t port, char* buf, int size, uint32_t deadline) {
  int i = 0;
  bool fits = true;
  for (;;) {
    const int16_t c = PortGetcBy(port, deadline, 0);
    if (c < 0) {
      buf[i] = '\0';
      return c == PortLineLost ? ModemLineLost : ModemNoAnswer;
    }
    if (i < size - 1) {
      buf[i++] = static_cast<char>(c);
    } else {
      fits = false;
    }
    if (c == Lf) break;
  }
  buf[i] = '\0';
  return fits ? 0 : ModemNotInTable;
}

// Reads one result line into LineBuf and decodes it.
int16_t ReadResult(int16_t port, uint32_t deadline) {
  const int16_t read = ModemReadLine(port, LineBuf, LineBufSize, deadline);
  if (read == ModemNoAnswer || read == ModemLineLost) return read;
  DelayMs(10);
  if (read != 0) return ModemNotInTable;
  if (ModemState.Verbose != 0) return ModemResult(LineBuf);
  const auto first = static_cast<int16_t>(static_cast<uint8_t>(LineBuf[0]) - '0');
  if (LineBuf[1] == Cr) return first;
  const auto second = static_cast<int16_t>(static_cast<uint8_t>(LineBuf[1]) - '0');
  return static_cast<int16_t>(first * 10 + second);
}

// In command state nothing is owed to the program before it sends a command:
// bytes already waiting are lines the modem sent on its own (a RING after the
// last answer, say). Left there, they would be taken for the echo and push
// the real answer into whatever is read next.
// A DLE pair among them, in voice command state, is an event: a handset on
// the line off or on hook is noted for the port.
void DropWaiting(int16_t port, uint32_t deadline) {
  while (PortPeek(port) >= 0 && static_cast<int32_t>(deadline - ClockMs()) > 0) {
    if (PortGetc(port) == DleByte && PortPeek(port) >= 0) StreamNoteHandset(port, PortGetc(port));
  }
}

// The port the latest command went to: ModemBoundMs and ModemRefused,
// which name no port, tell of it.
int16_t LatestPort = 0;

// S7, the seconds the modem waits for the line, as the latest command to the
// port that set it said.
void TrackS7(int16_t port, const char* text) {
  const char* at = ModemFind(text, "S7=");
  if (at == nullptr) return;
  unsigned v = 0;
  int digits = 0;
  for (at += 3; *at >= '0' && *at <= '9' && digits < 3; ++at, ++digits) v = v * 10 + static_cast<unsigned>(*at - '0');
  if (digits > 0 && v <= 255) {
    ModemContextOf(port).S7Seconds = static_cast<uint16_t>(v);
    ModemContextOf(port).S7Set = true;
  }
}

uint32_t BoundOn(int16_t port, const char* text) {
  if (text == nullptr) return ModemAnswerMs;
  // ATA and ATD as the first command of the line; +VLS=1 anywhere, but not
  // +VLS=16 and the like.
  const bool dials = std::strncmp(text, "ATA", 3) == 0 || std::strncmp(text, "ATD", 3) == 0;
  const char* vls = ModemFind(text, "+VLS=1");
  const bool offHook = vls != nullptr && (vls[6] < '0' || vls[6] > '9');
  if (!dials && !offHook) return ModemAnswerMs;
  const ModemContext& c = ModemContextOf(port);
  const uint16_t s7 = c.S7Set ? c.S7Seconds : ModemS7Default;
  return uint32_t{s7} * 1000 + ModemAnswerMs;
}

// The line is lost (the port says so at once, without waiting).
bool Lost(int16_t port) { return PortStatus(port) == PortLineLost; }

int16_t FinishCommand(int16_t port, int16_t wantResult, uint32_t deadline) {
  if (ModemState.ResultsOn == 0 || wantResult == 0) return 0;
  const int16_t r = ReadResult(port, deadline);
  // A result ends a dial or an answer; no answer leaves it going.
  if (r != ModemNoAnswer) ModemContextOf(port).Dialling = false;
  return r;
}

// V.250: the modem ignores what comes in the first 125 ms after the CR of a
// dial or an answer, and takes anything later as the order to abort it. The
// library sends nothing into those 125 ms, so that what it sends next (the
// order to abort, or a command once the dial returned OK unseen) is not
// lost.
constexpr uint32_t IgnoredAfterCrMs = 125;

void KeepClearOfTheCr(int16_t port) {
  ModemContext& c = ModemContextOf(port);
  if (!c.Dialling) return;
  const uint32_t since = ClockMs() - c.DialCrMs;
  if (since < IgnoredAfterCrMs) DelayMs(static_cast<uint16_t>(IgnoredAfterCrMs - since));
  c.Dialling = false;
}

void NoteCr(int16_t port, uint32_t boundMs) {
  ModemContext& c = ModemContextOf(port);
  c.Dialling = boundMs > ModemAnswerMs;
  c.DialCrMs = ClockMs();
}

}  // namespace

int16_t ModemCommand(int16_t port, const char* text, int16_t wantResult) {
  const int16_t n = CopyCommand(text, true);
  if (n < 0) return ModemTooLong;
  LatestPort = port;
  KeepClearOfTheCr(port);
  const uint32_t bound = BoundOn(port, LineBuf);
  const uint32_t deadline = ClockMs() + bound;
  TrackS7(port, LineBuf);
  if (ModemState.EchoOn != 0 || (ModemState.ResultsOn != 0 && wantResult != 0)) DropWaiting(port, deadline);
  // Once an echo byte fails to come, the rest of the command still goes out
  // whole, so that the modem's next command is not glued to a piece of it.
  bool echoed = true;
  for (int16_t i = 0; i < n; ++i) {
    // A port that takes nothing for this long: the command has not gone out.
    const int16_t put = PortPutcWithin(port, static_cast<uint8_t>(LineBuf[i]), ModemAnswerMs, 1);
    if (put != 0) return put == PortLineLost ? ModemLineLost : ModemNoAnswer;
    if (ModemState.EchoOn != 0 && echoed) {
      const int16_t echo = PortGetcBy(port, deadline, 0);
      if (echo == PortLineLost) return ModemLineLost;
      echoed = echo != PortNothing;
    }
  }
  NoteCr(port, bound);
  // Plain substring tests in this order, so that a later setting overrides an
  // earlier one ("&F" then "E0" leaves echo off).
  if (ModemFind(LineBuf, "&F") != nullptr) {
    ModemState.EchoOn = 1;
    ModemState.ResultsOn = 1;
  }
  if (ModemFind(LineBuf, "Q1") != nullptr) ModemState.ResultsOn = 0;
  if (ModemFind(LineBuf, "E0") != nullptr) ModemState.EchoOn = 0;
  if (!echoed) return ModemNoAnswer;
  return FinishCommand(port, wantResult, deadline);
}

uint32_t ModemBoundMs(const char* text) { return BoundOn(LatestPort, text); }

int16_t ModemSendRaw(int16_t port, const char* text, int16_t wantResult) {
  const int16_t n = CopyCommand(text, false);
  if (n < 0) return ModemTooLong;
  KeepClearOfTheCr(port);
  for (int16_t i = 0; i < n; ++i) {
    const int16_t put = PortPutcWithin(port, static_cast<uint8_t>(LineBuf[i]), ModemAnswerMs, 1);
    if (put != 0) return put == PortLineLost ? ModemLineLost : ModemNoAnswer;
  }
  return FinishCommand(port, wantResult, ClockMs() + ModemAnswerMs);
}

int16_t ModemWaitResult(int16_t port) { return FinishCommand(port, 1, ClockMs() + ModemAnswerMs); }

int16_t ModemWaitResultBy(int16_t port, uint32_t deadline) { return FinishCommand(port, 1, deadline); }

int16_t ModemReadLine(int16_t port, char* buf, int size, uint32_t deadline) {
  for (;;) {
    const int16_t c = PortGetcBy(port, deadline, 0);
    if (c < 0) {
      buf[0] = '\0';
      return c == PortLineLost ? ModemLineLost : ModemNoAnswer;
    }
    if (c == Lf) break;
  }
  for (;;) {
    const int16_t read = ReadLine(port, buf, size, deadline);
    if (read != 0 || !Unsolicited(buf)) return read;
  }
}

int16_t ModemQuery(int16_t port, const char* text, char* buf, int size) {
  if (buf == nullptr || size < 1) return ModemTooLong;
  buf[0] = '\0';
  const int16_t sent = ModemCommand(port, text, 0);
  if (sent != 0) return sent;
  if (ModemState.ResultsOn == 0) return ResultOk;
  const uint32_t deadline = ClockMs() + ModemAnswerMs;
  char line[128];
  int used = 0;
  for (;;) {
    const int16_t read = ReadLine(port, line, sizeof line, deadline);
    if (read == ModemNoAnswer) return read;
    line[std::strcspn(line, "\r\n")] = '\0';
    if (line[0] == '\0') continue;
    // The final result: a verbose one, or in numeric form a lone number.
    char withEnd[sizeof line + 2];
    std::snprintf(withEnd, sizeof withEnd, "%s\r\n", line);
    const int16_t code = ModemResult(withEnd);
    if (ModemState.Verbose != 0 && code >= 0 && code != ResultRing) return code;
    if (ModemState.Verbose == 0 && (std::strcmp(line, "0") == 0 || std::strcmp(line, "4") == 0)) {
      return static_cast<int16_t>(line[0] - '0');
    }
    if (Unsolicited(withEnd)) continue;
    const int len = static_cast<int>(std::strlen(line));
    const int sep = used == 0 ? 0 : 2;
    if (used + sep + len < size) {
      if (sep != 0) std::memcpy(buf + used, "; ", 2);
      std::memcpy(buf + used + sep, line, static_cast<size_t>(len) + 1);
      used += sep + len;
    }
  }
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
  if (ModemKnownPort(port)) ModemContextOf(port).HandsetOffHook = false;
  ModemState.EchoOn = 1;
  ModemState.Verbose = 1;
  ModemState.ResultsOn = 1;
  if (ModemCommand(port, "AT&FB0E1L4M1Q0V1", 1) == ModemLineLost) return ModemLineLost;
  if (ModemHandshake(port, handshake) == ModemLineLost) return ModemLineLost;
  return 1;
}

int16_t ModemReset(int16_t port) {
  if (ModemKnownPort(port)) ModemContextOf(port).HandsetOffHook = false;
  return ModemCommand(port, "ATZ", 1);
}

int16_t ModemHandshake(int16_t port, int16_t mode) {
  switch (mode) {
    case 1:  // XON/XOFF: tell the modem first, then the port follows
      ModemCommand(port, "AT&H4", 1);
      PortHwFlow(port, 0);
      PortSwFlow(port, 1);
      break;
    case 2:  // CTS/RTS
      PortSwFlow(port, 0);
      PortHwFlow(port, 1);
      ModemCommand(port, "AT&H3", 1);
      break;
    case 3:  // none
      PortSwFlow(port, 0);
      PortHwFlow(port, 0);
      ModemCommand(port, "AT&H0", 1);
      break;
    default:
      return ModemBadMode;
  }
  return Lost(port) ? ModemLineLost : 0;
}

namespace {

const char* const CompressionCommand[] = {"AT+VSM=1", "AT+VSM=2", "AT+VSM=3"};

// Whether a set-up command's answer is a refusal; its text and answer are
// kept for ModemRefused().
bool Refused(int16_t port, const char* command, int16_t result) {
  if (result != ResultError && result != ResultNoCarrier && result != ModemNoAnswer && result != ModemTooLong) {
    return false;
  }
  ModemNoteRefusal(port, command, result);
  return true;
}

}  // namespace

void ModemSetPortRate(int16_t port) {
  const ModemProfile* p = ModemCurrentProfile(port);
  // The line parameter byte holds rates up to 38400; faster ones go on top.
  PortSetParams(port, p->PortRate > 38400 ? 38400 : p->PortRate, 'N', 8, 1);
  if (p->PortRate > 38400) PortSetSpeed(port, p->PortRate);
}

namespace {

// Steps shared by both voice mode entries: the profile's port rate 8N1, voice
// class, the flow mask of the direction, the voice format. 0, ModemBadCompression
// or the refusal of a step.
int16_t EnterVoiceClass(int16_t port, int16_t compression, bool play) {
  if (compression < 1 || compression > 3) return ModemBadCompression;
  const ModemProfile* p = ModemCurrentProfile(port);
  ModemSetPortRate(port);
  if (ModemStep(port, p->VoiceClass, ModemRefusedClass) != 0) return ModemRefusedClass;
  PortHwFlow(port, 0);
  PortFlow(port, play ? p->FlowTx : p->FlowRx);
  const char* format = p->Format == ModemFormatPcmU8 ? p->PcmFormat : CompressionCommand[compression - 1];
  return ModemStep(port, format, ModemRefusedFormat);
}

}  // namespace

const char* ModemRefused() { return ModemContextOf(LatestPort).RefusedText; }

const char* ModemRefusedOn(int16_t port) { return ModemContextOf(port).RefusedText; }

int16_t ModemRefusedResult(int16_t port) { return ModemContextOf(port).Refusal; }

void ModemClearRefusal(int16_t port) {
  ModemContext& c = ModemContextOf(port);
  c.Refusal = 0;
  c.RefusedText[0] = '\0';
}

void ModemNoteRefusal(int16_t port, const char* command, int16_t result) {
  char answer[24];
  if (result >= 0 && result < ResultCount) {
    const char* text = ResultTable[result];
    std::snprintf(answer, sizeof answer, "%.*s", static_cast<int>(std::strcspn(text, "\r")), text);
  } else if (result == ModemNoAnswer) {
    std::snprintf(answer, sizeof answer, "no answer");
  } else if (result == ModemTooLong) {
    std::snprintf(answer, sizeof answer, "not sent");
  } else {
    std::snprintf(answer, sizeof answer, "an answer not known");
  }
  ModemContext& c = ModemContextOf(port);
  LatestPort = port;
  c.Refusal = result;
  std::snprintf(c.RefusedText, sizeof c.RefusedText, "%s: %s", command == nullptr ? "" : command, answer);
}

int16_t ModemStep(int16_t port, const char* command, int16_t refusal) {
  const int16_t r = ModemCommand(port, command, 1);
  if (r == ModemLineLost) return r;
  return Refused(port, command, r) ? refusal : 0;
}

namespace {

// The voice class entered for playing or recording, then the line chosen (1:
// the telephone line, 2: the handset or speaker alone): 0, or why not. A
// wrong line number returns the modem to the data class (after a record
// mode's flow control too).
int16_t EnterVoiceLine(int16_t port, int16_t compression, int16_t line, bool play) {
  const int16_t entered = EnterVoiceClass(port, compression, play);
  if (entered != 0) return entered;
  const ModemProfile* p = ModemCurrentProfile(port);
  if (line != 1 && line != 2) {
    ModemCommand(port, "AT+FCLASS=0", 1);
    if (!play) {
      PortFlow(port, FlowXonBothRtsCts);
      PortHwFlow(port, 1);
    }
    return ModemBadMode;
  }
  const char* command = play ? (line == 1 ? p->LinePlay : p->LinePlayOnly) : (line == 1 ? p->LineRecord : p->LineRecordOnly);
  const int16_t lineStep = ModemStep(port, command, ModemRefusedLine);
  return Lost(port) ? ModemLineLost : lineStep;
}

}  // namespace

int16_t ModemPlayMode(int16_t port, int16_t compression, int16_t line) {
  const int16_t lineStep = EnterVoiceLine(port, compression, line, true);
  if (lineStep != 0) return lineStep;
  const int16_t vtx = ModemStep(port, "AT+VTX", ModemRefusedVoice);
  return Lost(port) ? ModemLineLost : vtx;
}

int16_t ModemRecordMode(int16_t port, int16_t compression, int16_t line) {
  return EnterVoiceLine(port, compression, line, false);
}

void ModemDataMode(int16_t port) {
  ModemCommand(port, ModemCurrentProfile(port)->LineOff, 1);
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

void ModemCancel(int16_t port) { ModemContextOf(port).Cancel.store(1); }

void ModemCancelClear(int16_t port) { ModemContextOf(port).Cancel.store(0); }
