#include "modemsim/profiles.h"

#include <iterator>

namespace modemsim {
namespace {

constexpr double kAdpcmCodesPerSecond = 9615.0;

// Today's modem: the 2- and 3-bit ADPCM of its voice files, keys as DLE k, a
// reception ended by whatever the program sends.
constexpr VsmMode kKovraVsm[] = {
    {1, "2-BIT ADPCM", CodecKind::Adpcm2, {9615, 0, 0}},
    {2, "3-BIT ADPCM", CodecKind::Adpcm3, {9615, 0, 0}},
    {3, "3-BIT ADPCM", CodecKind::Adpcm3, {9615, 0, 0}},
};
constexpr VlsMode kKovraVls[] = {
    {0, "on hook", false},
    {1, "telephone line", true},
    {2, "telephone line, play and record", true},
    {8, "telephone line, record", true},
    {16, "telephone line, play", true},
};

// A USR 5637-class USB voice modem.
// Its compressed forms (129, 130) are not this toolkit's ADPCM and are not
// offered: they are answered ERROR.
constexpr VsmMode kUsrVsm[] = {
    {128, "8-BIT LINEAR", CodecKind::PcmU8, {8000, 7200, 11025}},
};
constexpr VlsMode kV253Vls[] = {
    {0, "on hook", false},
    {1, "telephone line", true},
};

// A Conexant CX930xx-class modem.
constexpr VsmMode kCxVsm[] = {
    {0, "SIGNED PCM", CodecKind::PcmS8, {8000, 7200, 11025}},
    {1, "UNSIGNED PCM", CodecKind::PcmU8, {8000, 7200, 11025}},
};
constexpr const char* kCxVendor[] = {"-SCID", "-STE", "-PV", "-SMS", "-SSE"};

constexpr Profile kProfiles[] = {
    {"kovra", "Kovra voice modem (2- and 3-bit ADPCM, XON/XOFF)",
     {"Kovra", "0", "0", "Kovra Voice Modem 1.1", "0", "0", "0", "0", "0", "0"},
     "Kovra", "Kovra Voice Modem", "1.1",
     kKovraVsm, std::size(kKovraVsm), 2, kKovraVls, std::size(kKovraVls),
     false, true, "", "VCON", nullptr, 0, true, true},
    {"usr5637", "USR 5637-class USB voice modem",
     {"5601", "000", "OK", "U.S. Robotics 56K FAX USB V1.2.23", "USRobotics 56K FAX USB Settings...",
      nullptr, nullptr, "USRobotics 56K FAX USB", nullptr, nullptr},
     "U.S. Robotics", "USR5637", "1.2.23",
     kUsrVsm, std::size(kUsrVsm), 128, kV253Vls, std::size(kV253Vls),
     true, false, "!", "OK", nullptr, 0, false, true},
    {"cx930xx", "Conexant CX930xx-class modem",
     {"56000", "", "CX93001-EIS_V0.2002-V92", "", "", "", "", "", "", ""},
     "CONEXANT", "CX93001-EIS_V0.2002-V92", "CX93001-EIS_V0.2002-V92",
     kCxVsm, std::size(kCxVsm), 1, kV253Vls, std::size(kV253Vls),
     true, false, "!^", "OK", kCxVendor, std::size(kCxVendor), false, true},
};

}  // namespace

const Profile* FindProfile(const std::string& name) {
  for (const Profile& p : kProfiles)
    if (name == p.Name) return &p;
  return nullptr;
}

const Profile& DefaultProfile() { return kProfiles[0]; }

std::string ProfileNames() {
  std::string s;
  for (const Profile& p : kProfiles) s += (s.empty() ? "" : ", ") + std::string(p.Name);
  return s;
}

const VsmMode* FindVsm(const Profile& p, int cml) {
  for (size_t i = 0; i < p.VsmCount; ++i)
    if (p.Vsm[i].Cml == cml) return &p.Vsm[i];
  return nullptr;
}

const VlsMode* FindVls(const Profile& p, int value) {
  for (size_t i = 0; i < p.VlsCount; ++i)
    if (p.Vls[i].Value == value) return &p.Vls[i];
  return nullptr;
}

bool IsAdpcm(CodecKind codec) { return codec == CodecKind::Adpcm2 || codec == CodecKind::Adpcm3; }

double ByteRate(CodecKind codec, int rate) {
  switch (codec) {
    case CodecKind::Adpcm2: return kAdpcmCodesPerSecond * 2 / 8;
    case CodecKind::Adpcm3: return kAdpcmCodesPerSecond * 3 / 8;
    default: return rate;
  }
}

std::string CodecName(CodecKind codec) {
  switch (codec) {
    case CodecKind::Adpcm2: return "2-bit codes";
    case CodecKind::Adpcm3: return "3-bit codes";
    case CodecKind::PcmU8: return "8-bit unsigned PCM";
    default: return "8-bit signed PCM";
  }
}

}  // namespace modemsim
