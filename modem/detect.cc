// Identifying the modem's family from its answers to ATI0, ATI3 and +GMM.
#include <initializer_list>
#include <cstring>

#include "modem/command.h"
#include "modem/profile.h"

namespace {

// The answer text without the blanks around it.
void Trim(char* s) {
  size_t start = std::strspn(s, " \t");
  size_t len = std::strlen(s + start);
  while (len > 0 && (s[start + len - 1] == ' ' || s[start + len - 1] == '\t')) --len;
  // The two ranges can overlap, hence memmove; len leaves out the NUL, which is written
  // afterwards. An all-blank text ends up empty.
  std::memmove(s, s + start, len);
  s[len] = '\0';
}

// The whole trimmed answer must equal an Ident entry; the first matching row in table order wins.
const ModemProfile* ByIdent(const char* answer) {
  for (const ModemProfile* const* p = ModemProfiles; *p != nullptr; ++p) {
    for (const char* const* id = (*p)->Ident; *id != nullptr; ++id) {
      if (std::strcmp(answer, *id) == 0) return *p;
    }
  }
  return nullptr;
}

// Looser than ByIdent: a word found anywhere in the answer is enough, so row order decides between
// profiles that both match.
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
    // Keeps room for the NUL: with size 512 and n 500, a part of 11 characters fits and one of 12
    // ends the entry there, leaving the parts already copied.
    if (n + len >= size) return;
    std::memcpy(out + n, part, len + 1);
    n += len;
  }
}

}  // namespace

int16_t ModemDetect(int16_t port, const ModemProfile** found) {
  if (found != nullptr) *found = nullptr;
  char ati0[96], more[160];
  int16_t r = ModemQuery(port, "ATI0", ati0, sizeof ati0);
  // A timeout or lost line ends detection, with the port's profile unchanged; ModemNotInTable
  // counts as an unhelpful answer, and the next query is tried.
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
    // Copied only after the last query, because commands may overwrite LineBuf; all has the same
    // size, so it fits.
    std::memcpy(LineBuf, all, std::strlen(all) + 1);
    return ModemUnknownModem;
  }
  ModemUseProfile(port, p);
  if (found != nullptr) *found = p;
  return 0;
}
