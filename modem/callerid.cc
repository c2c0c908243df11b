// Caller ID lines and messages, read into ModemCallInfo.
#include "modem/callerid.h"

#include <cstddef>
#include <cstring>

namespace {

// Copies at most size - 1 bytes of text into out, NUL-terminated.
void CopyField(char* out, size_t size, const char* text, size_t len) {
  if (len > size - 1) len = size - 1;
  std::memcpy(out, text, len);
  out[len] = '\0';
}

bool Blank(char c) { return c == ' ' || c == '\t'; }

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
void DateTime(const char* v, size_t len, ModemCallInfo* call) {
  if (len < 8) return;
  CopyField(call->Date, sizeof call->Date, v, 4);
  CopyField(call->Time, sizeof call->Time, v + 4, 4);
}

void Number(const char* v, size_t len, ModemCallInfo* call) {
  if (const char r = Reason(v, len)) {
    call->NoNumber = r;
  } else {
    CopyField(call->Number, sizeof call->Number, v, len);
  }
}

void Name(const char* v, size_t len, ModemCallInfo* call) {
  if (const char r = Reason(v, len)) {
    call->NoName = r;
  } else {
    CopyField(call->Name, sizeof call->Name, v, len);
  }
}

bool Key(const char* key, size_t len, const char* name) {
  return std::strlen(name) == len && std::strncmp(key, name, len) == 0;
}

// The line without CR LF and the blanks around it: start and length.
size_t Trim(const char* line, const char** start) {
  const char* s = line + std::strspn(line, " \t");
  size_t len = std::strcspn(s, "\r\n");
  while (len > 0 && Blank(s[len - 1])) --len;
  *start = s;
  return len;
}

void StartIfOver(CallerIdReader* reader, ModemCallInfo* call) {
  if (!reader->Over) return;
  reader->Over = false;
  ModemCallClear(call);
}

}  // namespace

bool ModemCallFromLine(const char* line, ModemCallInfo* call) {
  if (line == nullptr || call == nullptr) return false;
  const char* eq = std::strchr(line, '=');
  if (eq == nullptr) return false;
  const char* key = line + std::strspn(line, " \t");
  if (key > eq) return false;
  size_t keyLen = static_cast<size_t>(eq - key);
  while (keyLen > 0 && Blank(key[keyLen - 1])) --keyLen;
  const char* value = eq + 1;
  value += std::strspn(value, " \t");
  size_t len = std::strcspn(value, "\r\n");
  while (len > 0 && Blank(value[len - 1])) --len;
  if (Key(key, keyLen, "DATE")) {
    CopyField(call->Date, sizeof call->Date, value, len);
  } else if (Key(key, keyLen, "TIME")) {
    CopyField(call->Time, sizeof call->Time, value, len);
  } else if (Key(key, keyLen, "NMBR") || Key(key, keyLen, "DDN_NMBR")) {
    Number(value, len, call);
  } else if (Key(key, keyLen, "NAME")) {
    Name(value, len, call);
  } else {
    return false;  // MESG (a hex blob) and other labels are passed over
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
  const char* body = reinterpret_cast<const char*>(msg + 2);
  if (msg[0] == 0x04) {  // single data message: MMDDHHMM, then the number or its reason
    if (len < 8) return false;
    DateTime(body, 8, call);
    Number(body + 8, len - 8, call);
    return true;
  }
  if (msg[0] != 0x80) return false;
  for (size_t i = 0; i + 2 <= len;) {
    const uint8_t type = static_cast<uint8_t>(body[i]);
    const size_t plen = static_cast<uint8_t>(body[i + 1]);
    if (i + 2 + plen > len) return false;
    const char* v = body + i + 2;
    switch (type) {
      case 0x01: DateTime(v, plen, call); break;
      case 0x02: Number(v, plen, call); break;
      case 0x04: if (plen >= 1) call->NoNumber = Reason(v, 1); break;
      case 0x07: Name(v, plen, call); break;
      case 0x08: if (plen >= 1) call->NoName = Reason(v, 1); break;
      default: break;  // other parameters are passed over
    }
    i += 2 + plen;
  }
  return true;
}

CallerIdLine CallerIdTakeLine(CallerIdReader* reader, const char* line, bool numeric, ModemCallInfo* call) {
  const char* s = nullptr;
  const size_t len = Trim(line, &s);
  if (len == 0) return CallerIdLine::Other;
  if ((len == 4 && std::strncmp(s, "RING", 4) == 0) || (numeric && len == 1 && s[0] == '2')) {
    CallerIdTakeRing(reader, call);
    return CallerIdLine::Ring;
  }
  // Parsed into a scratch copy first, so that a line that is no caller ID
  // never ends the call before it.
  char text[200];
  CopyField(text, sizeof text, s, len);
  ModemCallInfo field = {};
  if (!ModemCallFromLine(text, &field) && !ModemCallFromHex(text, &field)) return CallerIdLine::Other;
  StartIfOver(reader, call);
  ModemCallFromLine(text, call) || ModemCallFromHex(text, call);
  return CallerIdLine::Field;
}

void CallerIdTakeRing(CallerIdReader* reader, ModemCallInfo* call) {
  StartIfOver(reader, call);
  ++call->Rings;
}

void CallerIdCallOver(CallerIdReader* reader, ModemCallInfo* call) {
  reader->Over = true;
  call->Rings = 0;
}
