// The subset of the Creative Voice File format (VOC) that tamro writes and
// reads: a 26-byte file header, typed data blocks with 24-bit little-endian
// lengths, 8-bit unsigned PCM at about 9615 Hz, and the terminator block 0.
#pragma once
#include <cstdint>

constexpr uint32_t VocHeadSize = 26;      // file header up to the first block
constexpr uint32_t VocCheckSize = 22;     // signature, 0x1A and the block offset
constexpr uint32_t VocTemplateSize = 32;  // file header + first block header
constexpr uint32_t VocContSize = 4;       // continuation block header
constexpr uint32_t VocBlockSamples = 28800;

// VOC block types (Creative Voice File).
constexpr uint8_t VocTerminator = 0;
constexpr uint8_t VocSoundData = 1;
constexpr uint8_t VocSoundCont = 2;

// Time constants accepted on input: 1000000 / (256 - tc) Hz, 9174..10101 Hz.
constexpr uint8_t VocMinTimeConst = 147;
constexpr uint8_t VocMaxTimeConst = 157;
constexpr uint8_t VocPackPcm8 = 0;  // pack byte of 8-bit unsigned PCM

// The header tamro writes: file header, then a type 1 block of 28800 samples
// with time constant 152 (about 9615 Hz).
extern const uint8_t VheadBuf1[VocTemplateSize];
// The header of every further block: type 2 with 28800 samples.
extern const uint8_t VheadBuf2[VocContSize];

// Little-endian unsigned number of Len (1..4) bytes at P.
uint32_t VocLe(const uint8_t* P, uint32_t Len);

// True when the first 22 bytes of Head (signature, 0x1A, first block at
// offset 26) are those tamro writes; version and check word are not looked at.
bool VocHeaderCheck(const uint8_t Head[VocHeadSize]);

// True for the time constants taken as samples without resampling.
bool VocRateOk(uint8_t TimeConst);
