// The modem profiles as data, the port's current row, and identification.
#include "modem/profile.h"

#include <cstring>

#include "modem/command.h"
#include "modem/port.h"

namespace {

// Ports with a row of their own; others always use the default.
constexpr int16_t ProfilePorts = 8;

const char* const KovraIdent[] = {"Kovra", nullptr};
const char* const KovraWords[] = {"Kovra", nullptr};
const char* const KovraAnswering[] = {"AT+FCLASS=8", "AT+VSM=2", "AT+VCID=1", nullptr};

// A USB modem of the 56K soft-modem line: ATI0 5601, ATI3 a firmware line
// naming the maker.
const char* const UsrIdent[] = {"5601", nullptr};
const char* const UsrWords[] = {"U.S. Robotics", "USRobotics", "USR", nullptr};
const char* const UsrAnswering[] = {"AT+FCLASS=8", "AT+VCID=1", "AT+VSM=128,8000", nullptr};

// CX93010-class sticks (and the Zoom and MultiTech models on related chips):
// ATI0 56000, the chipset named by +GMM or ATI3. Some sticks show caller ID
// only with their own -SCID and -STE; "|" gives the form tried after an
// ERROR (see ModemSetupAnswering).
const char* const CxIdent[] = {"56000", nullptr};
const char* const CxWords[] = {"CX93", "Conexant", nullptr};
const char* const CxAnswering[] = {"AT+FCLASS=8", "AT+VSM=1,8000,0,0", "AT-SCID=1;+VCID=1;-STE=3|AT+VCID=1",
                                   nullptr};

const char DleBang[] = {static_cast<char>(0x10), '!', '\0'};
const char DleCaret[] = {static_cast<char>(0x10), '^', '\0'};

const ModemProfile Kovra = {
    "kovra", KovraIdent, KovraWords, 38400, "AT&F+FCLASS=8", 0, 9615, nullptr,
    "AT+VLS=2", "AT+VLS=2", "AT+VLS=16", "AT+VLS=8", "AT+VLS=0",
    FlowXonTx, FlowXonRx, 1,
    "AT\r", nullptr, 0, "VCON",
    0, "b", "qs",
    KovraAnswering, "ATA", "ATH",
    "AT+VSD=128,0", "AT+VSD=128,50",
};

// 8000 bytes/s of voice need more than 64000 bit/s: 115200 on the port.
// The PCM data holds every byte value, 0x11 and 0x13 too, so the voice
// directions run without XON/XOFF; over USB the device itself paces.
const ModemProfile Usr5637 = {
    "usr5637", UsrIdent, UsrWords, 115200, "AT+FCLASS=8", 1, 8000, "AT+VSM=128,8000",
    "AT+VLS=1", "AT+VLS=1", "AT+VLS=1", "AT+VLS=1", "AT+VLS=0",
    FlowNone, FlowNone, 0,
    DleBang, nullptr, 0, "OK",
    1, "bdh", "qs",
    UsrAnswering, "AT+VLS=1", "AT+VLS=0",
    "AT+VSD=128,0", "AT+VSD=128,50",
};

const ModemProfile Cx930xx = {
    "cx930xx", CxIdent, CxWords, 115200, "AT+FCLASS=8", 1, 8000, "AT+VSM=1,8000,0,0",
    "AT+VLS=1", "AT+VLS=1", "AT+VLS=1", "AT+VLS=1", "AT+VLS=0",
    FlowNone, FlowNone, 0,
    DleBang, DleCaret, 1000, "OK",
    1, "bdh", "qs",
    CxAnswering, "AT+VLS=1", "AT+VLS=0",
    "AT+VSD=0,0", "AT+VSD=0,50",
};

const ModemProfile* Current[ProfilePorts] = {};

// The answer text without the blanks around it.
void Trim(char* s) {
  size_t start = std::strspn(s, " \t");
  size_t len = std::strlen(s + start);
  while (len > 0 && (s[start + len - 1] == ' ' || s[start + len - 1] == '\t')) --len;
  std::memmove(s, s + start, len);
  s[len] = '\0';
}

const ModemProfile* ByIdent(const char* answer) {
  for (const ModemProfile* const* p = ModemProfiles; *p != nullptr; ++p) {
    for (const char* const* id = (*p)->Ident; *id != nullptr; ++id) {
      if (std::strcmp(answer, *id) == 0) return *p;
    }
  }
  return nullptr;
}

const ModemProfile* ByWords(const char* answer) {
  for (const ModemProfile* const* p = ModemProfiles; *p != nullptr; ++p) {
    for (const char* const* w = (*p)->IdentWords; *w != nullptr; ++w) {
      if (ModemFind(answer, *w) != nullptr) return *p;
    }
  }
  return nullptr;
}

// Appends "label: text" to out (size bytes), "; " between entries.
void Append(char* out, size_t size, const char* label, const char* text) {
  size_t n = std::strlen(out);
  for (const char* part : {n == 0 ? "" : "; ", label, ": ", text[0] == '\0' ? "(nothing)" : text}) {
    const size_t len = std::strlen(part);
    if (n + len >= size) return;
    std::memcpy(out + n, part, len + 1);
    n += len;
  }
}

}  // namespace

const ModemProfile* const ModemProfiles[] = {&Kovra, &Usr5637, &Cx930xx, nullptr};

const ModemProfile* ModemProfileByName(const char* name) {
  if (name == nullptr) return nullptr;
  for (const ModemProfile* const* p = ModemProfiles; *p != nullptr; ++p) {
    if (std::strcmp((*p)->Name, name) == 0) return *p;
  }
  return nullptr;
}

const char* ModemProfileName(const ModemProfile* p) { return p == nullptr ? "" : p->Name; }

const char* ModemProfileNames() { return "kovra, usr5637, cx930xx"; }

int16_t ModemUseProfile(int16_t port, const ModemProfile* p) {
  if (port < 0 || port >= ProfilePorts || p == nullptr) return ModemBadPort;
  Current[port] = p;
  return 0;
}

const ModemProfile* ModemCurrentProfile(int16_t port) {
  if (port < 0 || port >= ProfilePorts || Current[port] == nullptr) return &Kovra;
  return Current[port];
}

int16_t ModemDetect(int16_t port, const ModemProfile** found) {
  if (found != nullptr) *found = nullptr;
  char ati0[96], more[160];
  int16_t r = ModemQuery(port, "ATI0", ati0, sizeof ati0);
  if (r < 0 && r != ModemNotInTable) return r;
  Trim(ati0);
  const ModemProfile* p = r == ResultOk ? ByIdent(ati0) : nullptr;
  char all[LineBufSize] = "";
  Append(all, sizeof all, "ATI0", r == ResultOk ? ati0 : "ERROR");
  // ATI0 leaves it open: the firmware line and the model name.
  for (const char* cmd : {"ATI3", "AT+GMM"}) {
    if (p != nullptr) break;
    r = ModemQuery(port, cmd, more, sizeof more);
    if (r < 0 && r != ModemNotInTable) return r;
    Trim(more);
    if (r == ResultOk) p = ByWords(more);
    Append(all, sizeof all, cmd + 2, r == ResultOk ? more : "ERROR");
  }
  if (p == nullptr) {
    std::memcpy(LineBuf, all, std::strlen(all) + 1);
    return ModemUnknownModem;
  }
  ModemUseProfile(port, p);
  if (found != nullptr) *found = p;
  return 0;
}
