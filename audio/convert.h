// Conversions between the voice file, VOC, WAV and other sound files on two
// open streams: each checks the source's header, writes the destination's
// header, and converts the rest in fixed blocks. A conversion never ends
// the program, so it runs in-process on memory streams too.
//
// A conversion is a value (a Conversion, made by ConversionNew): as many run
// at once as the program likes, one a Conversion.
#pragma once
#include "platform/api.h"
#include <stdint.h>
#include <stdio.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
KOVRA_BEGIN_DECLS
#endif

// Results; ConvFormatError is the number of the message "File format error".
#define ConvOk ((int16_t)0)
#define ConvFormatError ((int16_t)2)
#define ConvReadError ((int16_t)3)   // reading the source failed
#define ConvWriteError ((int16_t)4)  // a write to the destination failed

// Types of conversion. tamro's: '0' voice file to VOC; '1' / '2' VOC (or
// another sound file) to voice file with 2-bit / 3-bit codes; 'w' voice
// file to WAV. And from any source (a voice file, a VOC or another sound
// file): 'A' / 'B' to a voice file with 2-bit / 3-bit codes; 'P' to 8-bit
// unsigned PCM WAV at the rate of ConversionSetWav.
#define ConvAnyToVoice2 'A'
#define ConvAnyToVoice3 'B'
#define ConvAnyToWav 'P'

typedef struct Conversion Conversion;

// A new conversion (about 400 KB), WAV format 9615 Hz 8 bits; null when
// memory runs out. ConversionFree closes what it holds open and frees it.
Conversion* ConversionNew(void);
void ConversionFree(Conversion* C);

// The WAV that types 'w' and 'P' write: Rate Hz (ConvMinRate..ConvMaxRate;
// the samples are resampled unless it is ConvVoiceRate) and Bits 8
// (unsigned) or 16 (signed; type 'w' only). The default, 9615 Hz and 8
// bits, is exactly the decoded samples. Holds for the conversions that
// follow; false, and nothing changed, for a format outside these.
typedef struct ConvWavFormat {
  uint32_t Rate;
  uint8_t Bits;
} ConvWavFormat;
#define ConvVoiceRate 9615u
#define ConvMinRate 1000u
#define ConvMaxRate 384000u
bool ConversionSetWav(Conversion* C, ConvWavFormat Format);

// A conversion in two steps, so that the destination is opened only once
// the source's header is accepted: ConversionBegin reads and checks the
// header (ConvOk, or the refusal, with nothing written anywhere);
// ConversionRun then converts the rest into DestFh. Run without an accepted
// Begin is a format error. Everything converted before an error is in
// DestFh when Run returns; after a failed write nothing more is written.
// DestFh is best unbuffered (the conversion buffers its output itself), so
// that a failed write is seen at once.
int16_t ConversionBegin(Conversion* C, char Type, FILE* SourFh);
int16_t ConversionRun(Conversion* C, FILE* DestFh);

// Why the last Begin or Run did not return ConvOk, in plain words, one line
// without its line end, in Buf (always terminated). SourName is the source
// as typed: where a sox command would make an acceptable file, the reason
// ends with it.
void ConversionReason(const Conversion* C, char* Buf, uint32_t Size, const char* SourName);

// After a Run that stopped with a format error inside a VOC's blocks (a
// sound block in another format, a block cut short): the codes written
// before the error are the destination's to keep, as the VOC rules have
// it. False after any other failure, whose output is not to be kept.
bool ConversionKeepsPartial(const Conversion* C);

// The same on one conversion of the calling thread, for programs written
// against the first form of this interface (examples/tamro.py).
int16_t Convert(char Type, FILE* SourFh, FILE* DestFh);
int16_t ConvBegin(char Type, FILE* SourFh);
int16_t ConvRun(FILE* DestFh);
bool ConvSetWavFormat(ConvWavFormat Format);
void ConvReason(char* Buf, uint32_t Size, const char* SourName);

#ifdef __cplusplus
KOVRA_END_DECLS
#endif
