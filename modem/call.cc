// Incoming calls: rings, caller ID, off hook and on hook.
#include "modem/call.h"

#include <cstdio>
#include <cstring>

#include "modem/command.h"
#include "modem/context.h"
#include "modem/port.h"
#include "modem/profile.h"
#include "modem/state.h"
#include "platform/delay.h"
#include "platform/shutdown.h"

namespace {

constexpr uint8_t DleByte = 0x10;
constexpr uint16_t PairMs = 1000;

// When the latest ring of a port came: its context's LastRingMs and HaveRing.
bool KnownPort(int16_t port) { return ModemKnownPort(port); }
uint32_t& LastRingMs(int16_t port) { return ModemContextOf(port).LastRingMs; }
bool& HaveRing(int16_t port) { return ModemContextOf(port).HaveRing; }

// Copies at most size - 1 bytes of text into out, NUL-terminated.
void CopyField(char* out, size_t size, const char* text, size_t len) {
  if (len > size - 1) len = size - 1;
  std::memcpy(out, text, len);
  out[len] = '\0';
}

// 'O' or 'P' for a value that stands for a reason, else 0.
char Reason(const char* value, size_t len) {
  if (len == 1 && (value[0] == 'O' || value[0] == 'P')) return value[0];
  return 0;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Date and time as MMDDHHMM.
void DateTime(const uint8_t* v, size_t len, ModemCallInfo* call) {
  if (len < 8) return;
  CopyField(call->Date, sizeof call->Date, reinterpret_cast<const char*>(v), 4);
  CopyField(call->Time, sizeof call->Time, reinterpret_cast<const char*>(v) + 4, 4);
}

void Number(const uint8_t* v, size_t len, ModemCallInfo* call) {
  const char* text = reinterpret_cast<const char*>(v);
  if (const char r = Reason(text, len)) {
    call->NoNumber = r;
  } else {
    CopyField(call->Number, sizeof call->Number, text, len);
  }
}

int16_t Ring(int16_t port, ModemCallInfo* call) {
  ++call->Rings;
  if (KnownPort(port)) {
    LastRingMs(port) = ClockMs();
    HaveRing(port) = true;
  }
  return 0;
}

// The line without CR LF and the blanks around it.
void TrimLine(char* s) {
  s[std::strcspn(s, "\r\n")] = '\0';
  size_t start = std::strspn(s, " \t");
  size_t len = std::strlen(s + start);
  while (len > 0 && (s[start + len - 1] == ' ' || s[start + len - 1] == '\t')) --len;
  std::memmove(s, s + start, len);
  s[len] = '\0';
}

}  // namespace

void ModemCallClear(ModemCallInfo* call) {
  if (call != nullptr) *call = ModemCallInfo{};
}

bool ModemCallFromLine(const char* line, ModemCallInfo* call) {
  if (line == nullptr || call == nullptr) return false;
  const char* eq = std::strchr(line, '=');
  if (eq == nullptr) return false;
  const char* key = line + std::strspn(line, " \t");
  size_t keyLen = static_cast<size_t>(eq - key);
  while (keyLen > 0 && (key[keyLen - 1] == ' ' || key[keyLen - 1] == '\t')) --keyLen;
  const char* value = eq + 1;
  value += std::strspn(value, " \t");
  size_t len = std::strcspn(value, "\r\n");
  while (len > 0 && (value[len - 1] == ' ' || value[len - 1] == '\t')) --len;
  if (keyLen != 4) return false;
  if (std::strncmp(key, "DATE", 4) == 0) {
    CopyField(call->Date, sizeof call->Date, value, len);
  } else if (std::strncmp(key, "TIME", 4) == 0) {
    CopyField(call->Time, sizeof call->Time, value, len);
  } else if (std::strncmp(key, "NMBR", 4) == 0) {
    Number(reinterpret_cast<const uint8_t*>(value), len, call);
  } else if (std::strncmp(key, "NAME", 4) == 0) {
    if (const char r = Reason(value, len)) {
      call->NoName = r;
    } else {
      CopyField(call->Name, sizeof call->Name, value, len);
    }
  } else {
    return false;
  }
  return true;
}

bool ModemCallFromHex(const char* hex, ModemCallInfo* call) {
  if (hex == nullptr || call == nullptr) return false;
  uint8_t msg[260];
  size_t n = 0;
  for (const char* at = hex; at[0] != '\0' && at[0] != '\r' && at[0] != '\n'; at += 2) {
    const int hi = HexDigit(at[0]);
    const int lo = at[1] == '\0' ? -1 : HexDigit(at[1]);
    if (hi < 0 || lo < 0 || n == sizeof msg) return false;
    msg[n++] = static_cast<uint8_t>(hi * 16 + lo);
  }
  if (n < 2) return false;
  const size_t len = msg[1];
  // The message, then its checksum (the sum of all bytes is 0 modulo 256);
  // some modems leave the checksum out.
  if (n == len + 3) {
    uint8_t sum = 0;
    for (size_t i = 0; i < n; ++i) sum = static_cast<uint8_t>(sum + msg[i]);
    if (sum != 0) return false;
  } else if (n != len + 2) {
    return false;
  }
  const uint8_t* body = msg + 2;
  if (msg[0] == 0x04) {  // single data message: MMDDHHMM, then the number or its reason
    if (len < 8) return false;
    DateTime(body, 8, call);
    Number(body + 8, len - 8, call);
    return true;
  }
  if (msg[0] != 0x80) return false;
  for (size_t i = 0; i + 2 <= len;) {
    const uint8_t type = body[i];
    const size_t plen = body[i + 1];
    if (i + 2 + plen > len) return false;
    const uint8_t* v = body + i + 2;
    const char* text = reinterpret_cast<const char*>(v);
    switch (type) {
      case 0x01: DateTime(v, plen, call); break;
      case 0x02: Number(v, plen, call); break;
      case 0x04: if (plen >= 1) call->NoNumber = Reason(text, 1); break;
      case 0x07:
        if (const char r = Reason(text, plen)) {
          call->NoName = r;
        } else {
          CopyField(call->Name, sizeof call->Name, text, plen);
        }
        break;
      case 0x08: if (plen >= 1) call->NoName = Reason(text, 1); break;
      default: break;  // other parameters are passed over
    }
    i += 2 + plen;
  }
  return true;
}

int16_t ModemSetupAnswering(int16_t port) {
  const ModemProfile* p = ModemCurrentProfile(port);
  ModemSetPortRate(port);
  for (const ModemSetupStep* step = p->Answering; step->Command != nullptr; ++step) {
    int16_t r = ModemStep(port, step->Command, step->Refusal);
    if (r != 0 && step->Otherwise != nullptr) r = ModemStep(port, step->Otherwise, step->Refusal);
    if (r != 0 && step->Optional == 0) return r;
  }
  return 0;
}

int16_t ModemWaitCall(int16_t port, uint32_t timeoutMs, ModemCallInfo* call) {
  if (call == nullptr) return ModemNullLine;
  const uint32_t start = ClockMs();
  const uint32_t deadline = start + timeoutMs;
  if (call->Rings == 0 && KnownPort(port)) HaveRing(port) = false;
  char line[200];
  size_t n = 0;
  for (;;) {
    uint32_t until = deadline;
    bool gapFirst = false;
    if (call->Rings > 0) {
      const uint32_t last = KnownPort(port) && HaveRing(port) ? LastRingMs(port) : start;
      const uint32_t gapEnd = last + ModemRingGapMs;
      if (static_cast<int32_t>(gapEnd - deadline) < 0) {
        until = gapEnd;
        gapFirst = true;
      }
    }
    const int16_t c = PortGetcBy(port, until, 1);
    if (c == PortNothing) {
      // A terminating signal ends the wait as the time running out does.
      if (!gapFirst || ShutdownPending()) return ModemNoCall;
      ModemCallClear(call);
      if (KnownPort(port)) HaveRing(port) = false;
      return ModemCallGone;
    }
    if (c < 0) return c;
    if (c == DleByte) {
      // In the voice class the modem reports events: DLE R is the ring.
      const int16_t e = PortGetcBy(port, ClockMs() + PairMs, 1);
      if (e == 'R') return Ring(port, call);
      continue;
    }
    if (c != '\n') {
      if (c != '\r' && n < sizeof line - 1) line[n++] = static_cast<char>(c);
      continue;
    }
    line[n] = '\0';
    n = 0;
    TrimLine(line);
    if (std::strcmp(line, "RING") == 0 || (ModemState.Verbose == 0 && std::strcmp(line, "2") == 0)) {
      return Ring(port, call);
    }
    if (!ModemCallFromLine(line, call) && line[0] != '\0') ModemCallFromHex(line, call);
  }
}

int16_t ModemAnswer(int16_t port) {
  const ModemProfile* p = ModemCurrentProfile(port);
  if (KnownPort(port)) HaveRing(port) = false;
  const int16_t r = ModemCommand(port, p->OffHook, 1);
  if (r == ResultOk || r == ResultVcon || r == ResultConnect) return 0;
  if (r == ModemLineLost) return r;
  ModemNoteRefusal(port, p->OffHook, r);
  return ModemNotAnswered;
}

int16_t ModemHangUp(int16_t port) {
  const ModemProfile* p = ModemCurrentProfile(port);
  const int16_t r = ModemCommand(port, p->OnHook, 1);
  if (r == ResultOk || r == ResultNoCarrier) return 0;
  return r == ModemNoAnswer || r == ModemLineLost ? r : ModemRefusedLine;
}
