// The WAV (RIFF WAVE) files the toolkit writes: mono sound in a 44-byte
// header (the RIFF chunk, a 16-byte "fmt " chunk, the "data" chunk header),
// the data, and a pad byte after an odd number of data bytes, as RIFF keeps
// every chunk at an even length; the RIFF size counts that pad byte.
//
// A stream that cannot seek (a pipe) gets a header for an unknown size,
// which readers take as "the data runs to the end of the file"; a seekable
// one gets the true sizes written over it at the end.
#pragma once
#include "platform/api.h"
#include <stdint.h>
#include <stdio.h>

// The functions have C linkage, so that other languages find them by these
// names in the shared library.
KOVRA_BEGIN_DECLS

KOVRA_CONST(uint32_t, WavHeadSize, 44);
// The most data bytes a WAV file can hold: its sizes are 32-bit.
// The data size written when the length is not known beforehand
// (WavUnknownSize): as much as the file can hold. (In C macros: the values
// do not fit an enumeration constant.)
#ifdef __cplusplus
KOVRA_CONST(uint32_t, WavMaxData, 0xFFFFFFFFu - WavHeadSize);
KOVRA_CONST(uint32_t, WavUnknownSize, WavMaxData);
#else
#define WavMaxData ((uint32_t)(0xFFFFFFFFu - WavHeadSize))
#define WavUnknownSize WavMaxData
#endif

// Format tags (WAVE_FORMAT_PCM, _ALAW, _MULAW).
KOVRA_CONST(uint16_t, WavTagPcm, 1);
KOVRA_CONST(uint16_t, WavTagAlaw, 6);
KOVRA_CONST(uint16_t, WavTagMulaw, 7);

// Mono sound: Tag, Bits a sample (8 or 16; 8 for A-law and mu-law; 8-bit
// PCM is unsigned, 16-bit PCM signed little-endian, as WAV has them), Rate
// in Hz.
typedef struct WavFormat WavFormat;
struct WavFormat {
  uint16_t Tag;
  uint16_t Bits;
  uint32_t Rate;
};

// Fills Head for DataBytes bytes of sound (without the pad byte); a size
// above WavMaxData is written as WavMaxData.
#ifdef __cplusplus  // C++ only: the format by reference
void WavHeaderFill(uint8_t Head[WavHeadSize], const WavFormat& Format, uint64_t DataBytes);
#endif

// Writes the header for DataBytes (WavUnknownSize when not known yet) at
// the stream's position; false when the write fails (errno tells why).
#ifdef __cplusplus  // C++ only: the format by reference
bool WavWriteHeader(FILE* F, const WavFormat& Format, uint64_t DataBytes);
#endif

// Ends a WAV file whose DataBytes bytes of sound have been written after a
// header for HeaderBytes: writes the pad byte after an odd DataBytes, then,
// when the sizes differ and the stream can seek, writes the header again
// with the true sizes and goes back to the end. A stream that cannot seek
// keeps its header. False when a write fails (errno tells why); nothing is
// written after a failed write.
#ifdef __cplusplus  // C++ only: the format by reference
bool WavWriteEnd(FILE* F, const WavFormat& Format, uint64_t DataBytes, uint64_t HeaderBytes);
#endif

// True when Head (at least 12 bytes) starts a RIFF WAVE file.
bool WavIsWav(const uint8_t* Head, uint32_t Len);

// What the header of a WAV file says: its format (of WAVE_FORMAT_EXTENSIBLE,
// the tag of its sub-format), where its sound begins and how many bytes of
// it the data chunk announces.
typedef struct WavInfo WavInfo;
struct WavInfo {
  uint16_t Tag;
  uint16_t Channels;
  uint32_t Rate;
  uint16_t Bits;
  uint16_t BlockAlign;
  uint32_t DataAt;     // offset of the first sound byte in the file
  uint32_t DataBytes;  // the data chunk's size as written
};

// Results of WavReadHeader.
KOVRA_ENUM8(WavHead) {
  WavHeadOk,
  WavHeadNotWav,    // no RIFF WAVE header
  WavHeadNoFormat,  // a data chunk before any format chunk, or a format chunk too short
  WavHeadNoData,    // Head ends before a data chunk was found
};

// One chunk of a RIFF file, as RiffNextChunk finds it: its four-byte id,
// where its body begins and its size (as written, and as much of it as the
// bytes given hold).
typedef struct RiffChunk {
  uint8_t Id[4];
  uint64_t Body;
  uint32_t Size;
  uint32_t Held;
} RiffChunk;

// The chunk that starts at *At in the Len bytes at Buf (a file's chunks
// start at 12, a LIST chunk's sub-chunks 4 bytes into its body, and so to
// End, the end of the list): fills *Chunk and moves *At past it and its pad
// byte. False when fewer than 8 bytes are left before End.
bool RiffNextChunk(const uint8_t* Buf, uint64_t Len, uint64_t End, uint64_t* At, RiffChunk* Chunk);

// Walks the RIFF chunks of the first Len bytes of a file (the whole file,
// or as much of its start as the caller has read) up to the data chunk.
// Other chunks are skipped; a chunk of odd size is followed by a pad byte.
WavHead WavReadHeader(const uint8_t* Head, uint32_t Len, WavInfo* Info);

// The data size that writers put in a file whose length they did not know
// (a pipe; sox, ffmpeg and tamro write sizes near 2 or 4 GiB): from this
// size on, the data runs to the end of the file.
KOVRA_CONST(uint32_t, WavStreamSize, 0x7E000000u);

// The same from a stream: reads up to WavHeadMax bytes from its position
// (the start of the file) and leaves the stream at the first sound byte.
// A stream that cannot seek loses the bytes read past it.
KOVRA_CONST(uint32_t, WavHeadMax, 65536);
WavHead WavReadHeaderFile(FILE* F, WavInfo* Info);


KOVRA_END_DECLS
