// The subset of the Creative Voice File format (VOC) that tamro writes and
// reads: a 26-byte file header, typed data blocks with 24-bit little-endian
// lengths, 8-bit unsigned mono PCM at about 9615 Hz, and the terminator block 0.
// Of the other block types, silence is read as samples, and the extended and
// new-style sound blocks are read for their sample format.
#pragma once
#include "platform/api.h"
#include <stdint.h>

// The functions have C linkage, so that other languages find them by these
// names in the shared library.
KOVRA_BEGIN_DECLS

KOVRA_CONST(uint32_t, VocHeadSize, 26);      // file header up to the first block
KOVRA_CONST(uint32_t, VocCheckSize, 22);     // signature, 0x1A and the block offset
KOVRA_CONST(uint32_t, VocTemplateSize, 32);  // file header + first block header
KOVRA_CONST(uint32_t, VocContSize, 4);       // continuation block header
KOVRA_CONST(uint32_t, VocBlockSamples, 28800);

// VOC block types (Creative Voice File).
KOVRA_CONST(uint8_t, VocTerminator, 0);
KOVRA_CONST(uint8_t, VocSoundData, 1);
KOVRA_CONST(uint8_t, VocSoundCont, 2);
KOVRA_CONST(uint8_t, VocSilence, 3);    // 16-bit length - 1, time constant
KOVRA_CONST(uint8_t, VocExtended, 8);   // 16-bit time constant, pack, mode; for the next type 1
KOVRA_CONST(uint8_t, VocSoundNew, 9);   // 32-bit rate, bits, channels, 16-bit codec, 4 reserved

// Bytes of each block's own header after the block length; the samples follow.
KOVRA_CONST(uint32_t, VocSoundHead, 2);
KOVRA_CONST(uint32_t, VocSilenceHead, 3);
KOVRA_CONST(uint32_t, VocExtendedHead, 4);
KOVRA_CONST(uint32_t, VocSoundNewHead, 12);
KOVRA_CONST(uint8_t, VocSilenceValue, 128);  // the sample value of silence
KOVRA_CONST(uint8_t, VocFillValue, 0x7F);     // what fills the last block written

// Time constants accepted on input: 1000000 / (256 - tc) Hz, 9174..10101 Hz.
KOVRA_CONST(uint8_t, VocMinTimeConst, 147);
KOVRA_CONST(uint8_t, VocMaxTimeConst, 157);
KOVRA_CONST(uint8_t, VocPackPcm8, 0);  // pack byte of 8-bit unsigned PCM
KOVRA_CONST(uint32_t, VocMinRate, 9174);  // the same range in Hz, for blocks that give Hz
KOVRA_CONST(uint32_t, VocMaxRate, 10101);
KOVRA_CONST(uint16_t, VocCodecPcm8, 0);  // codec of a type 9 block: 8-bit unsigned PCM

// The header tamro writes: file header, then a type 1 block of 28800 samples
// with time constant 152 (about 9615 Hz).
extern const uint8_t VheadBuf1[VocTemplateSize];
// The header of every further block: type 2 with 28800 samples.
extern const uint8_t VheadBuf2[VocContSize];

// The block framing of the VOC file tamro writes: VheadBuf1, then the
// samples, a continuation header (VheadBuf2) after every VocBlockSamples of
// them, the last block filled up with the value 0x7F, and the terminator.
// The writer only counts and fills in bytes; the caller puts the samples
// into its own buffer and does the writing.
typedef struct VocWriter VocWriter;
struct VocWriter {
  uint32_t BlkCnt;  // samples still to go into the current block
  bool Ended;       // the terminator has been given out
};

// Starts a file: puts VheadBuf1 into Out (VocTemplateSize bytes) and returns
// its size.
uint32_t VocWriteStart(VocWriter* W, uint8_t* Out);

// How many samples the current block still takes, 1..VocBlockSamples.
inline uint32_t VocBlockRoom(const VocWriter* W) { return W->BlkCnt; }

// Counts Count samples (at most VocBlockRoom) just written. When they fill
// the block, the next block's header goes to Out (VocContSize bytes): a
// full block is always followed by one, also when no further sample comes.
// Returns the bytes put into Out, 0 or VocContSize.
uint32_t VocWriteCount(VocWriter* W, uint32_t Count, uint8_t* Out);

// The end of the file: the rest of the current block filled with 0x7F, then
// the terminator, at most Room bytes of them a call. Returns how many were
// put into Out; 0 once everything is out.
uint32_t VocWriteEnd(VocWriter* W, uint8_t* Out, uint32_t Room);

// Little-endian unsigned number of Len (1..4) bytes at P.
uint32_t VocLe(const uint8_t* P, uint32_t Len);

// True when the first 22 bytes of Head (signature, 0x1A, first block at
// offset 26) are those tamro writes; version and check word are not looked at.
bool VocHeaderCheck(const uint8_t Head[VocHeadSize]);

// True for the time constants taken as samples without resampling.
bool VocRateOk(uint8_t TimeConst);

// The sample rate in Hz, rounded, of a type 1 / type 3 time constant, and of
// a type 8 time constant for the given number of channels.
uint32_t VocRateOf(uint8_t TimeConst);
uint32_t VocRateOfExtended(uint16_t TimeConst, uint32_t Channels);

// The samples at about 9615 Hz (time constant 152) that a silence block of
// Count samples at time constant TimeConst lasts, rounded to nearest: a
// silence block keeps its own length in time.
uint64_t VocSilenceSamples(uint32_t Count, uint8_t TimeConst);

// Whether a sound block's samples can be taken as they are: VocFormatOk, or
// the first thing that is not 8-bit unsigned mono PCM at an accepted rate.
KOVRA_ENUM8(VocFormat) {
  VocFormatOk,
  VocFormatRate,      // Value: the rate in Hz
  VocFormatBits,      // Value: bits per sample
  VocFormatChannels,  // Value: channels
  VocFormatPacked,    // Value: the pack byte of a type 1 or type 8 block
  VocFormatCodec,     // Value: the codec of a type 9 block
};
typedef struct VocFormatCheck VocFormatCheck;
struct VocFormatCheck {
  VocFormat Format;
  uint32_t Value;
};

// The checks of a type 1 block's header (time constant, pack byte), a type 8
// block's header (for the type 1 block after it) and a type 9 block's header.
VocFormatCheck VocCheckSound(const uint8_t Head[VocSoundHead]);
VocFormatCheck VocCheckExtended(const uint8_t Head[VocExtendedHead]);
VocFormatCheck VocCheckSoundNew(const uint8_t Head[VocSoundNewHead]);

KOVRA_END_DECLS
