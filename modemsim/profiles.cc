#include "modemsim/profiles.h"

#include <iterator>

namespace modemsim {
namespace {

constexpr double kAdpcmCodesPerSecond = 9615.0;

// Where the answers come from: the kovra profile is this toolkit's own
// modem (V.253 forms throughout). The usr5637 and cx930xx rows follow what
// the makers' AT command references and the programs written for these
// modems show (identification, +VSM lists, +VSD, caller-ID set-up, key
// framing, the end of a reception); where those are silent, V.250/V.253.

// Today's modem: the 2- and 3-bit ADPCM of its voice files, keys as DLE k, a
// reception ended by whatever the program sends.
constexpr VsmMode kKovraVsm[] = {
    {1, "2-BIT ADPCM", CodecKind::Adpcm2, 8, {9615, 0, 0}},
    {2, "3-BIT ADPCM", CodecKind::Adpcm3, 8, {9615, 0, 0}},
    {3, "3-BIT ADPCM", CodecKind::Adpcm3, 8, {9615, 0, 0}},
};
constexpr VlsMode kKovraVls[] = {
    {0, "on hook", false, ""},
    {1, "telephone line", true, "T"},
    {2, "telephone line, play and record", true, "T"},
    {8, "telephone line, record", true, "T"},
    {16, "telephone line, play", true, "T"},
};
constexpr int kKovraFclass[] = {0, 8};

// A USR 5637-class USB voice modem: the soft-modem reference's methods 1 and
// 128-131 at 7200 or 8000 Hz (8-bit linear; ADPCM, taken as IMA ADPCM; mu-law;
// A-law), the compressed ones at 8000 Hz. Its 16-bit forms are not offered.
constexpr VsmMode kUsrVsm[] = {
    {1, "8-BIT LINEAR", CodecKind::PcmU8, 8, {8000, 7200, 0}},
    {128, "8-BIT LINEAR", CodecKind::PcmU8, 8, {8000, 7200, 0}},
    {129, "ADPCM", CodecKind::Ima, 4, {8000, 0, 0}},
    {130, "ULAW", CodecKind::Mulaw, 8, {8000, 0, 0}},
    {131, "ALAW", CodecKind::Alaw, 8, {8000, 0, 0}},
};
constexpr VlsMode kV253Vls[] = {
    {0, "on hook", false, ""},
    {1, "telephone line", true, "T"},
};
constexpr int kFaxFclass[] = {0, 1, 8};
constexpr int kUsrVsdLevels[] = {0, 127, 128, 129};

// A Conexant CX930xx-class modem: the chipset family's list (one method a
// line, no prefix, 8000 Hz), with the V.253 signed PCM and G.711 methods.
// Its own 2- and 4-bit ADPCM (140, 141) are not offered.
constexpr VsmMode kCxVsm[] = {
    {0, "SIGNED PCM", CodecKind::PcmS8, 8, {8000, 0, 0}},
    {1, "UNSIGNED PCM", CodecKind::PcmU8, 8, {8000, 0, 0}},
    {4, "ULAW", CodecKind::Mulaw, 8, {8000, 0, 0}},
    {5, "ALAW", CodecKind::Alaw, 8, {8000, 0, 0}},
    {129, "IMA ADPCM", CodecKind::Ima, 4, {8000, 0, 0}},
    {130, "UNSIGNED PCM", CodecKind::PcmU8, 8, {8000, 0, 0}},
};
constexpr const char* kCxVendor[] = {"-SCID", "-STE", "-PV", "-SMS", "-SSE"};

// T.35 country codes: Japan, Germany, France, the UK, the USA.
constexpr const char kGciList[] = "(00,04,3D,B4,B5)";
constexpr const char kGcap[] = "+GCAP: +FCLASS,+MS,+ES,+DS";

constexpr Profile kProfiles[] = {
    {.Name = "kovra",
     .Description = "Kovra voice modem (2- and 3-bit ADPCM, XON/XOFF)",
     .Ati = {"Kovra", "0", "0", "Kovra Voice Modem 1.1", "0", "0", "0", "0", "0", "0"},
     .Gmi = "Kovra", .Gmm = "Kovra Voice Modem", .Gmr = "1.1",
     .Vsm = kKovraVsm, .VsmCount = std::size(kKovraVsm), .DefaultVsm = 2,
     .VsmTest = VsmList::Ranges, .VsmReadPrefix = true,
     .Vls = kKovraVls, .VlsCount = std::size(kKovraVls),
     .Fclasses = kKovraFclass, .FclassCount = std::size(kKovraFclass),
     .VsdTest = "(0-255),(0-255)", .VsdLevels = nullptr, .VsdLevelCount = 0, .VsdDefault = {128, 0},
     .GciList = nullptr, .Gcap = nullptr, .HashCid = false,
     .FramedKeys = false, .AnyByteEndsRx = true, .RxEndDle = "", .RxEndResult = "VCON",
     .Vendor = nullptr, .VendorCount = 0, .XoffAlways = true, .Semicolon = true,
     .CidCompact = false, .CidBlankLine = false, .TripledEnd = false, .VsdIgnored = false, .HangupInRx = 'b',
     .HandsetOff = 0},
    {.Name = "usr5637",
     .Description = "USR 5637-class USB voice modem",
     .Ati = {"5601", "000", "OK", "U.S. Robotics 56K FAX USB V1.2.23", "USRobotics 56K FAX USB Settings...",
             nullptr, nullptr, "USRobotics 56K FAX USB", nullptr, nullptr},
     .Gmi = "U.S. Robotics", .Gmm = "USR5637", .Gmr = "1.2.23",
     .Vsm = kUsrVsm, .VsmCount = std::size(kUsrVsm), .DefaultVsm = 128,
     .VsmTest = VsmList::Ranges, .VsmReadPrefix = true,
     .Vls = kV253Vls, .VlsCount = std::size(kV253Vls),
     .Fclasses = kFaxFclass, .FclassCount = std::size(kFaxFclass),
     .VsdTest = "(0,127,128,129),(0-255)", .VsdLevels = kUsrVsdLevels, .VsdLevelCount = std::size(kUsrVsdLevels),
     .VsdDefault = {128, 50},
     .GciList = kGciList, .Gcap = kGcap, .HashCid = true,
     .FramedKeys = true, .AnyByteEndsRx = false, .RxEndDle = "!", .RxEndResult = "OK",
     .Vendor = nullptr, .VendorCount = 0, .XoffAlways = false, .Semicolon = true,
     .CidCompact = true, .CidBlankLine = false, .TripledEnd = false, .VsdIgnored = false, .HangupInRx = 'b',
     .HandsetOff = 'H'},
    {.Name = "cx930xx",
     .Description = "Conexant CX930xx-class modem",
     .Ati = {"56000", "219", "OK", "CX93001-EIS_V0.2002-V92", "", "", "", "", "", ""},
     .Gmi = "CONEXANT", .Gmm = "CX93001-EIS_V0.2002-V92", .Gmr = "CX93001-EIS_V0.2002-V92",
     .Vsm = kCxVsm, .VsmCount = std::size(kCxVsm), .DefaultVsm = 1,
     .VsmTest = VsmList::Bare, .VsmReadPrefix = false,
     .Vls = kV253Vls, .VlsCount = std::size(kV253Vls),
     .Fclasses = kFaxFclass, .FclassCount = std::size(kFaxFclass),
     .VsdTest = "(0-255),(0-255)", .VsdLevels = nullptr, .VsdLevelCount = 0, .VsdDefault = {128, 0},
     .GciList = kGciList, .Gcap = kGcap, .HashCid = true,
     .FramedKeys = true, .AnyByteEndsRx = false, .RxEndDle = "!^", .RxEndResult = "OK",
     .Vendor = kCxVendor, .VendorCount = std::size(kCxVendor), .XoffAlways = false, .Semicolon = true,
     .CidCompact = false, .CidBlankLine = true, .TripledEnd = false, .VsdIgnored = false, .HangupInRx = 'd',
     .HandsetOff = 'P'},
    // A Zoom 3095 on a CX chip as users' logs show it: the CX930xx answers,
    // but voice data ends only on the tripled DLE forms, and +VSD is taken
    // and ignored (128,0 kept, no silence reported).
    {.Name = "zoom3095",
     .Description = "Zoom 3095 (CX chip; tripled DLE ends, +VSD ignored)",
     .Ati = {"56000", "219", "OK", "CX93001-EIS_V0.2002-V92", "", "", "", "", "", ""},
     .Gmi = "CONEXANT", .Gmm = "CX93001-EIS_V0.2002-V92", .Gmr = "CX93001-EIS_V0.2002-V92",
     .Vsm = kCxVsm, .VsmCount = std::size(kCxVsm), .DefaultVsm = 1,
     .VsmTest = VsmList::Bare, .VsmReadPrefix = false,
     .Vls = kV253Vls, .VlsCount = std::size(kV253Vls),
     .Fclasses = kFaxFclass, .FclassCount = std::size(kFaxFclass),
     .VsdTest = "(0-255),(0-255)", .VsdLevels = nullptr, .VsdLevelCount = 0, .VsdDefault = {128, 0},
     .GciList = kGciList, .Gcap = kGcap, .HashCid = true,
     .FramedKeys = true, .AnyByteEndsRx = false, .RxEndDle = "!^", .RxEndResult = "OK",
     .Vendor = kCxVendor, .VendorCount = std::size(kCxVendor), .XoffAlways = false, .Semicolon = true,
     .CidCompact = false, .CidBlankLine = true, .TripledEnd = true, .VsdIgnored = true, .HangupInRx = 'd',
     .HandsetOff = 'P'},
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

bool HasFclass(const Profile& p, int fclass) {
  for (size_t i = 0; i < p.FclassCount; ++i)
    if (p.Fclasses[i] == fclass) return true;
  return false;
}

const VlsMode* FindVls(const Profile& p, int value) {
  for (size_t i = 0; i < p.VlsCount; ++i)
    if (p.Vls[i].Value == value) return &p.Vls[i];
  return nullptr;
}

bool IsAdpcm(CodecKind codec) { return codec == CodecKind::Adpcm2 || codec == CodecKind::Adpcm3; }
bool IsTelephony(CodecKind codec) {
  return codec == CodecKind::Mulaw || codec == CodecKind::Alaw || codec == CodecKind::Ima;
}

double ByteRate(CodecKind codec, int rate) {
  switch (codec) {
    case CodecKind::Adpcm2: return kAdpcmCodesPerSecond * 2 / 8;
    case CodecKind::Adpcm3: return kAdpcmCodesPerSecond * 3 / 8;
    case CodecKind::Ima: return rate / 2.0;
    default: return rate;
  }
}

std::string CodecName(CodecKind codec) {
  switch (codec) {
    case CodecKind::Adpcm2: return "2-bit codes";
    case CodecKind::Adpcm3: return "3-bit codes";
    case CodecKind::PcmU8: return "8-bit unsigned PCM";
    case CodecKind::Mulaw: return "G.711 mu-law";
    case CodecKind::Alaw: return "G.711 A-law";
    case CodecKind::Ima: return "IMA ADPCM";
    default: return "8-bit signed PCM";
  }
}

}  // namespace modemsim
