// The Kovra voice file: a 16-byte header ("Kovra", 0x02, reserved bytes, the
// compression byte at offset 10) followed by packed 2-bit or 3-bit ADPCM codes,
// one continuous bit stream, most significant bit first, one code a sample at
// about 9615 Hz.
#pragma once
#include "platform/api.h"
#include <stdint.h>

// The functions have C linkage, so that other languages find them by these
// names in the shared library.
KOVRA_BEGIN_DECLS

// The magic at the start of every voice file; with the byte 0x02 after it
// the six-byte signature that tamro checks. The modem library's players look
// for the magic alone.
#ifdef __cplusplus
constexpr char VoiceMagic[] = "Kovra";
#else
static const char VoiceMagic[] = "Kovra";
#endif
KOVRA_CONST(uint32_t, VoiceMagicSize, sizeof VoiceMagic - 1);

KOVRA_CONST(uint32_t, VoiceHeadSize, 16);
KOVRA_CONST(uint32_t, VoiceSigSize, 6);     // "Kovra" and 0x02
KOVRA_CONST(uint32_t, VoiceCompOffset, 10);
KOVRA_CONST(uint32_t, VoiceSampleRate, 9615);  // in Hz, as written to WAV files

// Compression byte values: 1 = 2-bit codes, 2 = 3-bit codes. Recordings of the
// voice modem demo carry 0 and hold 3-bit codes.
KOVRA_CONST(uint8_t, VoiceComp2Bit, 1);
KOVRA_CONST(uint8_t, VoiceComp3Bit, 2);
KOVRA_CONST(uint8_t, VoiceCompModem, 0);

// Results of VoiceHeaderCheck besides the code width.
KOVRA_CONST(int16_t, VoiceBadSignature, -1);
KOVRA_CONST(int16_t, VoiceBadCompression, -2);

// The header template: "Kovra", 0x02, ten zero bytes.
extern const uint8_t KheadBuf1[VoiceHeadSize];

// The players' check of a voice file: the magic somewhere in the Len bytes
// of Head (its header) before any zero byte.
bool VoiceMagicFound(const uint8_t* Head, uint32_t Len);

// Fills Head with the template and Compression in byte 10.
void VoiceHeaderFill(uint8_t Head[VoiceHeadSize], uint8_t Compression);

// Checks a header: the six signature bytes, then the compression byte. Returns
// the number of magnitude bits of its codes (1 for 2-bit, 2 for 3-bit codes),
// VoiceBadSignature or VoiceBadCompression. Bytes 6..9 and 11..15 are ignored.
int16_t VoiceHeaderCheck(const uint8_t Head[VoiceHeadSize]);

// Unpacks Len data bytes into codes (0..3 or 0..7) and returns their number.
// Only complete codes come out: a 3-bit group cut short after one byte gives
// two codes, after two bytes five. Codes must hold Len * 4 entries.
uint32_t UnpackCodes(const uint8_t* Src, uint32_t Len, uint8_t CompBit, uint8_t* Codes);

// Packs Count codes into bytes, most significant bit first, and returns the
// number of bytes written: only complete bytes, the bits of a last partial
// byte are dropped as the encoder drops them. Dst must hold Count bytes.
uint32_t PackCodes(const uint8_t* Codes, uint32_t Count, uint8_t CompBit, uint8_t* Dst);

KOVRA_END_DECLS
