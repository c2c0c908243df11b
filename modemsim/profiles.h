// Modem profiles: what distinguishes one voice modem from another, as data.
// The interpreter reads a profile; adding a modem means adding a table to
// profiles.cc, not a code path.
#pragma once
#include <cstddef>
#include <string>

namespace modemsim {

// The codecs a +VSM mode can select.
enum class CodecKind { Adpcm2, Adpcm3, PcmU8, PcmS8, Mulaw, Alaw, Ima };

struct VsmMode {
  int Cml;            // the first +VSM value
  const char* Name;   // as AT+VSM=? lists it
  CodecKind Codec;
  int Bits;           // bits a sample, as AT+VSM=? lists it
  int Rates[3];       // sample rates it takes, 0 = unused; the first is the default
};

struct VlsMode {
  int Value;
  const char* Name;
  bool OffHook;         // connects the modem to the telephone line (answers a ringing call)
  const char* Devices;  // the V.253 device letters of the label ("T" telephone line)
};

// How AT+VSM=? lists a compression method: the sample rates, silence
// settings in parentheses as V.253 has them, or bare single values.
enum class VsmList { Ranges, Bare };

struct Profile {
  const char* Name;
  const char* Description;
  const char* Ati[10];  // ATI0..ATI9 answers (lines split at '\n'); nullptr: ERROR
  const char* Gmi;      // +GMI, +GMM, +GMR
  const char* Gmm;
  const char* Gmr;
  const VsmMode* Vsm;
  size_t VsmCount;
  int DefaultVsm;       // Cml of the mode after reset
  VsmList VsmTest;
  bool VsmReadPrefix;   // AT+VSM? answers "+VSM: 1,8000,0,0" (else bare)
  const VlsMode* Vls;
  size_t VlsCount;
  const int* Fclasses;  // the classes +FCLASS takes, as AT+FCLASS=? lists them
  size_t FclassCount;
  const char* VsdTest;  // what AT+VSD=? answers after "+VSD: "
  const int* VsdLevels; // the sensitivities +VSD takes; nullptr: 0-255
  size_t VsdLevelCount;
  int VsdDefault[2];    // sensitivity, time in 0.1 s (0: off)
  const char* GciList;  // AT+GCI=? after "+GCI: "; nullptr: no +GCI
  const char* Gcap;     // AT+GCAP's answer; nullptr: no +GCAP
  bool HashCid;         // #CID, the older caller-ID command, as +VCID
  // A key during voice is DLE k (false), or DLE / DLE k DLE ~ (true:
  // the start of the tone, the key, the end of the tone).
  bool FramedKeys;
  // What the program sends to end a reception: any byte but XON/XOFF
  // (AnyByteEndsRx), or DLE and one of RxEndDle.
  bool AnyByteEndsRx;
  const char* RxEndDle;
  const char* RxEndResult;  // the line after DLE ETX: "VCON" or "OK"
  const char* const* Vendor;  // extended commands of its own, accepted and stored
  size_t VendorCount;
  // Sends XOFF/XON during a transmission whatever flow control was chosen
  // (false: only with XON/XOFF flow control).
  bool XoffAlways;
  // Commands may be joined with ';' on one line.
  bool Semicolon;
  // The formatted caller ID: "NMBR=..." without blanks (else "NMBR = ..."),
  // and a blank line after it.
  bool CidCompact;
  bool CidBlankLine;
  // Voice data ends only on the tripled forms: DLE DLE DLE ETX after a
  // transmission, DLE DLE DLE and the end byte to stop a reception; the
  // single forms are ignored (the modem stays in +VTX/+VRX, off hook).
  bool TripledEnd;
  // +VSD is answered OK but changes nothing: the modem keeps its default
  // and never reports silence.
  bool VsdIgnored;
  // The event when the caller hangs up during a reception: 'b' (busy),
  // 'd' (dial tone), or 0 (nothing but a quiet line).
  char HangupInRx;
  // The event a handset on the line taken off hook sends in voice command
  // state ('H', 'P' on CX sticks; 0: the modem does not report it); put
  // back, it sends 'h'.
  char HandsetOff;
};

// The profile called `name`, or nullptr.
const Profile* FindProfile(const std::string& name);
const Profile& DefaultProfile();
// Every profile's name, comma-separated, for messages.
std::string ProfileNames();

// The +VSM mode with this Cml in the profile, or nullptr.
const VsmMode* FindVsm(const Profile& p, int cml);
const VlsMode* FindVls(const Profile& p, int value);
bool HasFclass(const Profile& p, int fclass);

// Bytes a second of the codec at the sample rate: ADPCM always runs at 9615
// codes a second, 8-bit PCM at one byte a sample.
double ByteRate(CodecKind codec, int rate);
bool IsAdpcm(CodecKind codec);  // the Kovra voice file's 2- and 3-bit codes
bool IsTelephony(CodecKind codec);  // G.711 mu-law and A-law, IMA ADPCM
std::string CodecName(CodecKind codec);

}  // namespace modemsim
