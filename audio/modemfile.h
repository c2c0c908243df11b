// ConvertToModemFile: any audio file that tamro reads (WAV at any rate and
// any number of channels, AIFF, FLAC, Ogg, MP3 where libsndfile reads it, a
// VOC, a Kovra voice file) into one of the formats the modem plays: a voice
// file of 2-bit or 3-bit codes, or 8-bit unsigned PCM WAV at a given rate.
//
// The destination appears whole or not at all: it is written under a
// temporary name in its folder and renamed over the destination only once
// the conversion has succeeded (and the file is on the disk); a failure
// leaves an existing file as it was. A call is a conversion of its own: several run at once on threads.
#pragma once
#include "platform/api.h"
#include <stdint.h>

#include "audio/convert.h"

#ifdef __cplusplus
KOVRA_BEGIN_DECLS
#endif

// The formats of the destination.
#define ModemFileVoice2 1u  // a voice file of 2-bit codes
#define ModemFileVoice3 2u  // a voice file of 3-bit codes
#define ModemFileWav8 3u    // 8-bit unsigned mono PCM WAV at WavRate Hz

// Converts SourPath into DestPath in Format (WavRate, ConvMinRate ..
// ConvMaxRate, is read for ModemFileWav8 only). Returns ConvOk, or
// ConvFormatError (the source is not a sound file this build reads, or is
// damaged or cut short), ConvReadError (the source cannot be opened or
// read) or ConvWriteError (the destination cannot be written); then Reason
// (Size bytes, always terminated) says why in one line, such as
// "greeting.m4a: not a VOC file (it is an MPEG-4 audio file, which this
// build cannot read: convert it with ffmpeg first)". Reason may be null.
int16_t ConvertToModemFile(const char* SourPath, const char* DestPath, uint32_t Format, uint32_t WavRate,
                           char* Reason, uint32_t Size);

#ifdef __cplusplus
KOVRA_END_DECLS
#endif
