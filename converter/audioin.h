// Sound files of other formats as a source of voice: whatever libsndfile
// reads (WAV, AIFF, FLAC, Ogg, ...; 8 to 32-bit or float; any number of
// channels, any rate), mixed to mono, resampled to the voice file's 9615 Hz
// and turned into 8-bit unsigned samples, ready for the encoder.
//
// One source at a time. The source stream need not seek: a pipe is copied
// into a temporary file first.
#pragma once
#include "platform/api.h"
#include <stdint.h>
#include <stdio.h>

// The functions have C linkage, so that other languages find them by these
// names in the shared library.
KOVRA_BEGIN_DECLS

// Opens SourFh with libsndfile. Head holds the HeadLen bytes already read
// from the start of the stream (its header, read as something else), which
// a stream that cannot seek back gets again from here. False when
// libsndfile cannot read it, its rate is outside 1000..384000 Hz or it has
// no channels; AudioError then says why.
bool AudioOpen(FILE* SourFh, const uint8_t* Head, uint32_t HeadLen);

// Reads up to Max samples (at least AudioMinRead) of 8-bit unsigned mono at
// 9615 Hz: their number, 0 at the end, -1 when reading the stream failed, or
// -2 when libsndfile finds the file damaged.
KOVRA_CONST(uint32_t, AudioMinRead, 4096);
int32_t AudioRead(uint8_t* Buf, uint32_t Max);

// Why AudioOpen or AudioRead failed, one line.
const char* AudioError();
// After a failed AudioOpen: whether libsndfile took the source for a sound
// file at all (it failed in its header, or its format is refused), rather
// than not recognising it.
bool AudioRecognised();

void AudioClose();

KOVRA_END_DECLS
