// The adaptive differential (ADPCM) codec of the voice file: 2-bit or 3-bit
// codes to 8-bit unsigned PCM samples and back. All arithmetic is fixed-width
// integer arithmetic; Delta and EstMax are 16-bit values that wrap, without
// any clamp or floor.
//
// The codec is a value: all of its state is in one Codec, so that a program
// runs as many at once as it likes (one a direction of a line, say). The
// operations write into the caller's buffer and return a count; they allocate
// nothing and do no input or output.
#pragma once
#include "platform/api.h"
#include <stdint.h>

// The functions have C linkage, so that other languages find them by these
// names in the shared library.
KOVRA_BEGIN_DECLS

typedef struct Codec Codec;
struct Codec {
  int16_t Delta;     // step size
  int16_t EstMax;    // signal estimate, 64 units per sample step
  uint16_t Rdata;    // encoder bit accumulator, high byte = output byte
  uint8_t Rcnt;      // bits still missing from the output byte
  uint8_t CompBit;   // magnitude bits of a code: 1 (2-bit) or 2 (3-bit)
  // Step multipliers, units of 1/16384, by magnitude; set by CodecInit. The
  // encoder's fast path has the two standard tables built in, and takes the
  // step by step path for a Codec whose table has been changed.
  int16_t MaxTbl[4];
};

// Sets the initial state for codes of Bits magnitude bits: 1 selects the
// 2-bit step table; anything else means 3-bit codes.
void CodecInit(Codec* C, uint8_t Bits);

// One adaptation step for a code: updates EstMax and Delta. Only the code's
// low CompBit + 1 bits are used.
void Adaptive(Codec* C, uint8_t DataBit);

// Decodes Count codes (one a byte, as UnpackCodes gives them; only their low
// CompBit + 1 bits are used) into Count 8-bit unsigned samples. Returns Count.
uint32_t CodecDecode(Codec* C, const uint8_t* Codes, uint32_t Count, uint8_t* Samples);

// The room Out needs for CodecEncode of Count samples.
KOVRA_INLINE uint32_t CodecEncodeRoom(uint32_t Count, uint8_t CompBit) {
  return (uint32_t)((uint64_t)Count * (CompBit == 1 ? 2 : 3) / 8 + 1);
}

// Encodes Count samples (0..255). Writes the completed bytes of packed codes
// (most significant bit first, as the voice file holds them) to Out, which
// has room for CodecEncodeRoom(Count, CompBit) bytes, and returns how many.
// The bits of a byte not yet complete stay in the Codec for the next call;
// at the end of the input they are dropped, as the voice file has no place
// for them.
uint32_t CodecEncode(Codec* C, const uint8_t* Samples, uint32_t Count, uint8_t* Out);

KOVRA_END_DECLS
