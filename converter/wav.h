// The WAV (RIFF WAVE) file that tamro writes: a 44-byte header (the RIFF
// chunk, a 16-byte "fmt " chunk of 8-bit unsigned mono PCM, the "data" chunk
// header), the samples, and a pad byte after an odd number of them, as RIFF
// keeps every chunk at an even length.
#pragma once
#include <cstdint>

constexpr uint32_t WavHeadSize = 44;
// The most samples a WAV file can hold: its sizes are 32-bit.
constexpr uint32_t WavMaxSamples = 0xFFFFFFFFu - WavHeadSize;
// The sample count written when the length is not known beforehand and
// cannot be filled in afterwards: the data runs to the end of the file.
constexpr uint32_t WavUnknownSamples = WavMaxSamples;

// Fills Head for Samples samples at Rate Hz of Bits (8: unsigned, or 16:
// signed little-endian) bits. A data size beyond what 32 bits hold (as
// WavUnknownSamples gives for 16 bits) is written as the largest that fits.
void WavHeaderFill(uint8_t Head[WavHeadSize], uint32_t Samples, uint32_t Rate, uint8_t Bits = 8);

// True when Head (at least 12 bytes) starts a RIFF WAVE file.
bool WavIsWav(const uint8_t* Head, uint32_t Len);
