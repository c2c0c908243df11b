// Voice in the modem's own format: the conversions between the files the
// library plays and records (voice files of 2-bit or 3-bit codes at 9615 Hz,
// PCM mono WAV files at any rate) and what the port's modem takes and gives
// (the voice file's codes on kovra, 8-bit unsigned PCM at 8000 Hz on the USB
// families). Fixed module buffers and one resampler: nothing is allocated.
// Not reentrant: one playback or one recording at a time.
#pragma once
#include <cstdint>
#include <cstdio>

struct ModemProfile;

// What a playable file is.
enum class VoiceFileKind { None, Voice, Wav };

struct VoiceFileInfo {
  VoiceFileKind Kind;
  uint8_t CompBit;      // voice file: 1 (2-bit codes) or 2 (3-bit)
  uint8_t WavBits;      // WAV: 8 or 16
  uint32_t Rate;        // samples a second
  uint32_t DataBytes;   // WAV: the size of its data chunk
};

// Reads the start of an open file and tells what it is: a voice file (the
// magic "Kovra" in its header, as the library's players check it), or a PCM
// mono WAV of 8 or 16 bits at 1000 to 384000 Hz. The file is left at its
// first data byte. Kind None for anything else.
VoiceFileInfo VoiceFileProbe(FILE* f);

// Playback: the file's data in the modem's format. TxOpen prepares the
// conversion for the profile (a voice file on kovra goes as it is); TxNext
// gives the next piece (*data, its length; 0 at the end) and counts the file
// bytes it read in *fileBytes.
bool TxOpen(FILE* f, const VoiceFileInfo& info, const ModemProfile* p);
uint32_t TxNext(const uint8_t** data, uint32_t* fileBytes);
// The byte rate of the modem's format on a profile (3606 for 3-bit codes).
uint32_t TxByteRate(const ModemProfile* p, const VoiceFileInfo& info);

// Recording into a file: a voice file (3-bit codes, compression byte 0, as
// the demo's recordings are) or a WAV of 8-bit unsigned PCM. RxFileOpen
// writes the header; RxFilePcm takes 8-bit unsigned samples at the rate
// given to RxFileOpen; RxFileCodes takes a voice file's packed 3-bit codes
// as they are (kovra into a voice file); RxFileClose finishes (the filter's
// tail, the WAV sizes). False once a write failed.
bool RxFileOpen(FILE* f, bool wav, uint32_t rate);
bool RxFilePcm(const uint8_t* samples, uint32_t count);
bool RxFileCodes(const uint8_t* codes, uint32_t count);
bool RxFileClose();

// Whether a file name asks for a WAV file (ends in ".wav", any case).
bool VoiceNameIsWav(const char* name);

// The converting forms of VoicePlayDtmf (and VoicePlayFile, with maxDigits 0:
// no key ends it) and VoiceRecord, used where the profile or the file needs
// a conversion; same arguments and results. A hang-up event is stored as 'b'.
int32_t VoicePlayConverted(int16_t port, const char* name, int16_t maxDigits, char* digits);
int16_t VoiceRecordConverted(int16_t port, const char* name, int16_t compression, int16_t line);
