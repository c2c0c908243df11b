// Sample-rate conversion of a mono stream, from any rate to any other, one
// piece at a time: voice files are 9615 Hz, telephone modems and most audio
// files are not.
//
// A polyphase windowed-sinc filter (Kaiser window, about 70 dB stopband). The
// cut-off sits just below half the lower of the two rates, so 8000 Hz
// telephone audio keeps its band up to about 3.4 kHz. Output sample n stands
// at input time n * InRate / OutRate exactly (integer arithmetic, no drift
// over hours of audio), and the filter is centred on it: the output is not
// delayed against the input. Everything lives in the struct (about 140 KB):
// nothing is allocated, so a resampler can sit on a voice path.
#pragma once
#include "platform/api.h"
#include <stdint.h>

// The functions have C linkage, so that other languages find them by these
// names in the shared library.
KOVRA_BEGIN_DECLS

KOVRA_CONST(uint32_t, ResampleMinRate, 1000);
KOVRA_CONST(uint32_t, ResampleMaxRate, 384000);
// Filter phases held in the table; between two of them the output is
// interpolated linearly.
KOVRA_CONST(uint32_t, ResamplePhases, 64);
// The longest filter: a conversion down by more than 16 times gets a filter
// of this length and a less steep cut-off.
KOVRA_CONST(uint32_t, ResampleMaxTaps, 512);

typedef struct Resampler Resampler;
struct Resampler {
  uint32_t InRate, OutRate;  // divided by their greatest common divisor
  uint32_t Taps;             // filter length, even, a multiple of 8
  bool Copy;                 // equal rates: samples pass unchanged
  uint64_t Taken;            // input samples taken so far
  uint64_t Made;             // output samples made so far
  uint64_t FlushTo;          // while flushing, the outputs still owed
  float Coef[ResamplePhases + 1][ResampleMaxTaps];
  float Hist[2 * ResampleMaxTaps];  // the last Taps inputs, written twice
};

// Sets up a conversion from InRate to OutRate (each ResampleMinRate ..
// ResampleMaxRate Hz). False, and R unusable, when a rate is out of range.
bool ResamplerInit(Resampler* R, uint32_t InRate, uint32_t OutRate);

// The output room that InCount more input samples may need; for a flush,
// ResamplerRoom(R, 0).
uint32_t ResamplerRoom(const Resampler* R, uint32_t InCount);

// Takes all InCount samples and writes the output samples that they complete;
// returns how many were written.
uint32_t ResamplerRun(Resampler* R, const int16_t* In, uint32_t InCount, int16_t* Out);

// Ends the stream: writes the output samples still owed for the input taken,
// as if silence followed it, and returns how many. The total number of output
// samples is then ceil(inputs * OutRate / InRate).
uint32_t ResamplerFlush(Resampler* R, int16_t* Out);

// The same for 8-bit unsigned samples (128 is zero), rounded to nearest.
uint32_t ResamplerRunU8(Resampler* R, const uint8_t* In, uint32_t InCount, uint8_t* Out);
uint32_t ResamplerFlushU8(Resampler* R, uint8_t* Out);

KOVRA_END_DECLS
