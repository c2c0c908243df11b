// Voice in the modem's own format: the conversions between the files the
// library plays and records (voice files of 2-bit or 3-bit codes at 9615 Hz,
// PCM mono WAV files at any rate) and what the port's modem takes and gives
// (the voice file's codes on kovra, 8-bit unsigned PCM at 8000 Hz on the USB
// families). The state of the conversions is a value, a Transcoder (each
// port's context holds one): fixed buffers and one resampler, nothing is
// allocated. One playback or one recording at a time on a Transcoder.
// A voice file on kovra is the pass-through case: its bytes go as they are.
#pragma once
#include <cstdint>
#include <cstdio>

#include "audio/codec.h"
#include "audio/resample.h"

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

namespace transcode {

// A voice file is read in whole 3-byte groups, so that UnpackCodes never
// meets a group cut short in the middle of the file; a file that goes as it
// is moves in the voice streams' 256-byte chunks.
constexpr uint32_t FileChunk = 255;
constexpr uint32_t PassChunk = 256;
constexpr uint32_t MaxCodes = FileChunk * 4;
constexpr uint32_t WavChunk = 512;  // samples
constexpr uint32_t OutCap = 8192;   // samples after the resampler
constexpr uint32_t DecodeIn = 256 + 3;

}  // namespace transcode

// A stream of the modem's 3-bit codes being decoded.
struct CodeStream {
  Codec Dec;
  uint8_t Carry[3];
  uint32_t Carried;
};

struct Transcoder {
  // Playback.
  FILE* TxF;
  VoiceFileInfo TxInfo;
  bool Pass;        // the file's bytes go as they are
  bool Encode;      // the modem takes 3-bit codes (kovra)
  bool Flushed;
  uint32_t Left;    // WAV data bytes still to read
  Codec Dec, Enc;
  // Recording into a file.
  FILE* RxF;
  bool Wav;
  bool Resample;
  bool Ok;
  uint32_t Rate;
  uint64_t Bytes;   // data bytes written
  Codec RxEnc;
  // The modem's codes decoded on the way to a PCM sink, and for the silence
  // meter; a 3-byte group cut by a piece's end waits for the next piece.
  CodeStream ToSink;
  CodeStream ToMeter;
  // The one resampler and the buffers of the conversions.
  Resampler Rs;
  uint8_t FileBuf[transcode::WavChunk * 2];
  uint8_t Codes[transcode::MaxCodes];
  uint8_t Samples8[transcode::MaxCodes];
  int16_t In16[transcode::MaxCodes];
  int16_t Out16[transcode::OutCap];
  uint8_t Out8[transcode::OutCap];
  uint8_t Packed[CodecEncodeRoom(transcode::OutCap, 2)];
  uint8_t DecIn[transcode::DecodeIn];
  uint8_t DecCodes[transcode::DecodeIn / 3 * 8];
  uint8_t DecSamples[transcode::DecodeIn / 3 * 8];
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
bool TxOpen(Transcoder* t, FILE* f, const VoiceFileInfo& info, const ModemProfile* p);
uint32_t TxNext(Transcoder* t, const uint8_t** data, uint32_t* fileBytes);
// The byte rate of the modem's format on a profile (3606 for 3-bit codes).
uint32_t TxByteRate(const ModemProfile* p, const VoiceFileInfo& info);

// Recording into a file: a voice file (3-bit codes, compression byte 0, as
// the demo's recordings are) or a WAV of 8-bit unsigned PCM. RxFileOpen
// writes the header; RxFilePcm takes 8-bit unsigned samples at the rate
// given to RxFileOpen; RxFileCodes takes a voice file's packed 3-bit codes
// as they are (kovra into a voice file); RxFileClose finishes (the filter's
// tail, the WAV sizes). False once a write failed.
bool RxFileOpen(Transcoder* t, FILE* f, bool wav, uint32_t rate);
bool RxFilePcm(Transcoder* t, const uint8_t* samples, uint32_t count);
bool RxFileCodes(Transcoder* t, const uint8_t* codes, uint32_t count);
bool RxFileClose(Transcoder* t);

// The modem's 3-bit codes (kovra) decoded to 8-bit unsigned PCM at 9615 Hz,
// piece by piece (at most 256 bytes a piece), handed to sink.
using TranscodeSink = void (*)(void* ctx, const uint8_t* samples, uint32_t count);
void RxDecodeStart(CodeStream* s);
void RxDecode(Transcoder* t, CodeStream* s, const uint8_t* codes, uint32_t count, TranscodeSink sink, void* ctx);

// Whether a file name asks for a WAV file (ends in ".wav", any case).
bool VoiceNameIsWav(const char* name);
