// The sound the caller says and the sound the program plays: loading a voice
// file or a WAV file, turning it into a modem codec at its rate (the ADPCM
// codec is the converter's, the modem's own), and saving a transmission in
// its own format (a voice file for ADPCM, a WAV file for PCM).
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "audio/wav.h"
#include "modemsim/ima.h"
#include "modemsim/profiles.h"

namespace modemsim {

// Files read whole are refused above these sizes, so that a device such as
// /dev/zero gives a clear error instead of filling the memory.
constexpr size_t kMaxSpeechBytes = 8u << 20;  // over half an hour of 3-bit codes
constexpr size_t kMaxScriptBytes = 1u << 20;

// Reads a regular file (or anything that ends) of at most `limit` bytes.
// False with a message in `error` for a folder, a read error or a file over
// the limit.
bool ReadBounded(const std::string& path, size_t limit, std::vector<uint8_t>& data, std::string& error);

struct Speech {
  std::string Path;
  bool VoiceFile = false;        // a voice file: Raw holds its codes as they are
  CodecKind VoiceCodec = CodecKind::Adpcm3;
  std::vector<uint8_t> Raw;
  std::vector<float> Pcm;        // the sound, -1..1
  int Rate = 9615;               // of Pcm
};

// Loads a voice file ("Kovra" header) or a PCM mono WAV (8 or 16 bits).
bool LoadSpeech(const std::string& path, Speech& speech, std::string& error);

// The speech in the codec at the rate: a voice file in its own code width
// passes as it is; everything else is resampled and encoded.
std::vector<uint8_t> Encode(const Speech& speech, CodecKind codec, int rate);

// Resamples with the audio library's resampler (a windowed-sinc low-pass
// filter cut off below the lower of the two Nyquist frequencies).
std::vector<float> Resample(const std::vector<float>& in, int from, int to);

// `seconds` of a line at rest in the codec. For ADPCM: alternating signs at
// magnitude 0 (3-bit codes 0,4,0,4,... are the bytes 10 41 04 repeated, 0x10
// on purpose, as it has to be shielded; 2-bit 0x22).
std::vector<uint8_t> Quiet(CodecKind codec, double seconds, int rate);

// For silence detection: true for every 10 ms frame of the speech in which
// the caller is heard.
std::vector<bool> Activity(const Speech& speech);

// A transmission being saved as it arrives, so that nothing of it is kept in
// memory: a voice file (compression byte 1 or 2) or an 8-bit unsigned WAV.
class Recording {
 public:
  Recording() = default;
  ~Recording();
  Recording(const Recording&) = delete;
  Recording& operator=(const Recording&) = delete;

  bool Open(const std::string& path, CodecKind codec, int rate);
  void Write(const uint8_t* data, size_t n);
  // Completes the header; false if anything could not be written.
  bool Close();
  bool IsOpen() const { return f_ != nullptr; }

 private:
  std::FILE* f_ = nullptr;
  bool wav_ = false, ok_ = true, flip_ = false, ima_ = false;
  ImaState imaState_;
  WavFormat format_{};
  uint64_t bytes_ = 0;
};

}  // namespace modemsim
