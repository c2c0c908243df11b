// Sound files of other formats as a source of voice: whatever libsndfile
// reads (WAV, AIFF, FLAC, Ogg, MP3, ...; 8 to 32-bit or float; any number
// of channels, any rate), mixed to mono, resampled to one rate (the voice
// file's 9615 Hz unless asked otherwise) and turned into 8-bit unsigned
// samples, ready for the encoder or a WAV file.
//
// A reader is a value (an AudioIn); as many run at once as the program
// likes. The source stream need not seek: a pipe is copied into a temporary
// file first.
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

// The reader's state; made by AudioInNew, ended by AudioInFree.
typedef struct AudioIn AudioIn;

// A reader whose samples come out at OutRate Hz (1000..384000); null when
// the rate is out of range or memory runs out.
AudioIn* AudioInNew(uint32_t OutRate);
// Closes what the reader has open and frees it; null is allowed.
void AudioInFree(AudioIn* A);

// Opens SourFh with libsndfile. Head holds the HeadLen bytes already read
// from the start of the stream (its header, read as something else), which
// a stream that cannot seek back gets again from here. False when
// libsndfile cannot read it, its rate is outside 1000..384000 Hz or it has
// no channels; AudioInError then says why.
bool AudioInOpen(AudioIn* A, FILE* SourFh, const uint8_t* Head, uint32_t HeadLen);

// Reads up to Max samples (at least AudioMinRead) of 8-bit unsigned mono:
// their number, 0 at the end, -1 when reading the stream failed, or -2 when
// the file is damaged or ends before the length its header gives.
#define AudioMinRead 4096u
int32_t AudioInRead(AudioIn* A, uint8_t* Buf, uint32_t Max);

// Why AudioInOpen or AudioInRead failed, one line.
const char* AudioInError(const AudioIn* A);
// After a failed AudioInOpen: whether libsndfile took the source for a sound
// file at all (it failed in its header, or its format is refused), rather
// than not recognising it.
bool AudioInRecognised(const AudioIn* A);

// After a failed AudioInOpen or AudioInRead: whether reading the stream
// failed (AudioInError then holds the system's reason).
bool AudioInReadFailed(const AudioIn* A);

void AudioInClose(AudioIn* A);

// The same on one reader of the calling thread at 9615 Hz, for programs
// written against the first form of this interface.
bool AudioOpen(FILE* SourFh, const uint8_t* Head, uint32_t HeadLen);
int32_t AudioRead(uint8_t* Buf, uint32_t Max);
const char* AudioError(void);
bool AudioRecognised(void);
void AudioClose(void);

#ifdef __cplusplus
KOVRA_END_DECLS
#endif
