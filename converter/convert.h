// One tamro conversion on two open streams: checks the source's header,
// writes the destination's header, and converts the rest in fixed blocks.
// It never ends the program, so it runs in-process on memory streams too.
#pragma once
#include "platform/api.h"
#include <stdint.h>
#include <stdio.h>

// The functions have C linkage, so that other languages find them by these
// names in the shared library.
KOVRA_BEGIN_DECLS

// Results; ConvFormatError is the number of the message "File format error".
KOVRA_CONST(int16_t, ConvOk, 0);
KOVRA_CONST(int16_t, ConvFormatError, 2);
KOVRA_CONST(int16_t, ConvReadError, 3);   // reading the source failed
KOVRA_CONST(int16_t, ConvWriteError, 4);  // a write to the destination failed

// Type '0': voice file to VOC; '1' / '2': VOC to voice file with 2-bit / 3-bit
// codes; 'w': voice file to WAV. Everything converted before an error is in
// DestFh when this returns; after a failed write nothing more is written.
// DestFh is best unbuffered (the conversion buffers its output itself), so
// that a failed write is seen at once.
int16_t Convert(char Type, FILE* SourFh, FILE* DestFh);

// Convert in two steps, so that the destination is opened only once the
// source's header is accepted: ConvBegin reads and checks the header (ConvOk,
// or the refusal, with nothing written anywhere); ConvRun then converts the
// rest into DestFh. ConvRun without an accepted ConvBegin is a format error.
int16_t ConvBegin(char Type, FILE* SourFh);
int16_t ConvRun(FILE* DestFh);

// The WAV that type 'w' writes: Rate Hz (ConvMinRate..ConvMaxRate; the
// decoded samples are resampled unless it is ConvVoiceRate) and Bits 8
// (unsigned) or 16 (signed). The default, 9615 Hz and 8 bits, is exactly the
// decoded samples. Holds for the conversions that follow; false, and nothing
// changed, for a format outside these.
typedef struct ConvWavFormat ConvWavFormat;
struct ConvWavFormat {
  uint32_t Rate;
  uint8_t Bits;
};
KOVRA_CONST(uint32_t, ConvVoiceRate, 9615);
KOVRA_CONST(uint32_t, ConvMinRate, 1000);
KOVRA_CONST(uint32_t, ConvMaxRate, 384000);
bool ConvSetWavFormat(ConvWavFormat Format);

// Why the last Convert did not return ConvOk, in plain words, one line
// without its line end, in Buf (always terminated). SourName is the source
// as typed: where a sox command would make an acceptable file, the reason
// ends with it.
void ConvReason(char* Buf, uint32_t Size, const char* SourName);

KOVRA_END_DECLS
