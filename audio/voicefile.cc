/*
 * Builds and checks the 16-byte header and converts between packed codes and one code a byte.
 * CompBit is the code width less one, the same number that VoiceHeaderCheck returns for a good
 * header. Neither packing nor unpacking keeps state between calls, so it matters where a stream is
 * split.
 */
#include "audio/voicefile.h"

#include <cstring>

const uint8_t KheadBuf1[VoiceHeadSize] = {VoiceMagic[0], VoiceMagic[1], VoiceMagic[2], VoiceMagic[3], VoiceMagic[4],
                                          0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
// The template spells out five magic characters; another length would move 0x02 out of its place.
static_assert(VoiceMagicSize == 5 && VoiceSigSize == VoiceMagicSize + 1);

void VoiceHeaderFill(uint8_t Head[VoiceHeadSize], uint8_t Compression) {
  for (uint32_t I = 0; I < VoiceHeadSize; ++I) Head[I] = KheadBuf1[I];
  Head[VoiceCompOffset] = Compression;
}

int16_t VoiceHeaderCheck(const uint8_t Head[VoiceHeadSize]) {
  for (uint32_t I = 0; I < VoiceSigSize; ++I)
    if (Head[I] != KheadBuf1[I]) return VoiceBadSignature;
  switch (Head[VoiceCompOffset]) {
    case VoiceComp2Bit:
      return 1;
    case VoiceComp3Bit:
    case VoiceCompModem:
      return 2;
    default:
      return VoiceBadCompression;
  }
}

uint32_t UnpackCodes(const uint8_t* Src, uint32_t Len, uint8_t CompBit, uint8_t* Codes) {
  uint8_t* Out = Codes;
  if (CompBit == 1) {
    for (uint32_t I = 0; I < Len; ++I) {
      const uint8_t F = Src[I];
      Out[0] = uint8_t(F >> 6);
      Out[1] = uint8_t((F >> 4) & 3);
      Out[2] = uint8_t((F >> 2) & 3);
      Out[3] = uint8_t(F & 3);
      Out += 4;
    }
    return uint32_t(Out - Codes);
  }
  // Groups count from Src, so a 3-bit stream unpacked in pieces needs lengths that are multiples
  // of 3, except for the last. Bytes 05 39 77 give the codes 0 to 7 in order.
  uint32_t I = 0;
  for (; I + 3 <= Len; I += 3) {
    const uint32_t G = (uint32_t(Src[I]) << 16) | (uint32_t(Src[I + 1]) << 8) | Src[I + 2];
    for (int Shift = 21; Shift >= 0; Shift -= 3) *Out++ = uint8_t((G >> Shift) & 7);
  }
  // A group cut short: one byte holds codes 1 and 2, two bytes codes 1 to 5.
  if (Len - I >= 1) {
    const uint8_t F = Src[I];
    *Out++ = uint8_t(F >> 5);
    *Out++ = uint8_t((F >> 2) & 7);
    if (Len - I == 2) {
      const uint8_t S = Src[I + 1];
      *Out++ = uint8_t(((F & 3) << 1) | (S >> 7));
      *Out++ = uint8_t((S >> 4) & 7);
      *Out++ = uint8_t((S >> 1) & 7);
    }
  }
  return uint32_t(Out - Codes);
}

uint32_t PackCodes(const uint8_t* Codes, uint32_t Count, uint8_t CompBit, uint8_t* Dst) {
  const uint32_t Bits = CompBit + 1u;
  const uint32_t Mask = (1u << Bits) - 1;
  uint32_t Acc = 0, Pending = 0, N = 0;
  for (uint32_t I = 0; I < Count; ++I) {
    // Bits already written stay in Acc until the cast to a byte cuts them off. The 3-bit codes 1,
    // 2, 3 make 001010011: byte 0x29 goes out and one bit stays pending.
    Acc = (Acc << Bits) | (Codes[I] & Mask);
    Pending += Bits;
    if (Pending >= 8) {
      Pending -= 8;
      Dst[N++] = uint8_t(Acc >> Pending);
    }
  }
  return N;
}

bool VoiceMagicFound(const uint8_t* Head, uint32_t Len) {
  // The magic must lie wholly within Len, so fewer than 5 bytes never match.
  for (uint32_t At = 0; At + VoiceMagicSize <= Len; ++At) {
    if (memcmp(Head + At, VoiceMagic, VoiceMagicSize) == 0) return true;
    if (Head[At] == 0) return false;
  }
  return false;
}
