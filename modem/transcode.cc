// Conversions between voice files, WAV files and the modem's voice format.
#include "modem/transcode.h"

#include <cstring>

#include "audio/codec.h"
#include "audio/le.h"
#include "audio/resample.h"
#include "audio/voicefile.h"
#include "audio/wav.h"
#include "modem/command.h"
#include "modem/profile.h"

namespace {

// A voice file is read in whole 3-byte groups, so that UnpackCodes never
// meets a group cut short in the middle of the file.
constexpr uint32_t FileChunk = 255;
constexpr uint32_t MaxCodes = FileChunk * 4;
constexpr uint32_t WavChunk = 512;  // samples
constexpr uint32_t OutCap = 8192;   // samples after the resampler

// The one resampler (about 140 KB) and the buffers of the conversions.
Resampler Rs;
uint8_t FileBuf[WavChunk * 2];
uint8_t Codes[MaxCodes];
uint8_t Samples8[MaxCodes];
int16_t In16[MaxCodes];
int16_t Out16[OutCap];
uint8_t Out8[OutCap];
uint8_t Packed[CodecEncodeRoom(OutCap, 2)];

int16_t ToS16(uint8_t u) { return static_cast<int16_t>((u - 128) * 256); }
uint8_t ToU8(int16_t s) { return static_cast<uint8_t>((s >> 8) + 128); }

// Playback state.
struct Tx {
  FILE* F;
  VoiceFileInfo Info;
  bool Pass;        // the file's bytes go as they are
  bool Encode;      // the modem takes 3-bit codes (kovra)
  bool Flushed;
  uint32_t Left;    // WAV data bytes still to read
  Codec Dec, Enc;
} T;

// Recording state.
struct Rx {
  FILE* F;
  bool Wav;
  bool Resample;
  bool Ok;
  uint32_t Rate;
  uint64_t Bytes;   // data bytes written
  Codec Enc;
} R;

bool Write(const void* data, size_t n) {
  if (n == 0 || !R.Ok) return R.Ok;
  if (std::fwrite(data, 1, n, R.F) != n) R.Ok = false;
  R.Bytes += n;
  return R.Ok;
}

// Resampled 16-bit samples to what the file or the modem takes.
uint32_t Finish(uint32_t n, bool encode, Codec* enc, const uint8_t** data) {
  for (uint32_t i = 0; i < n; ++i) Out8[i] = ToU8(Out16[i]);
  if (!encode) {
    *data = Out8;
    return n;
  }
  *data = Packed;
  return CodecEncode(enc, Out8, n, Packed);
}

// Input count whose output fits Out16.
uint32_t Fit(uint32_t n) {
  while (n > 1 && ResamplerRoom(&Rs, n) > OutCap) n /= 2;
  return n;
}

}  // namespace

bool VoiceNameIsWav(const char* name) {
  if (name == nullptr) return false;
  const size_t n = std::strlen(name);
  if (n < 4) return false;
  const char* e = name + n - 4;
  return e[0] == '.' && (e[1] | 0x20) == 'w' && (e[2] | 0x20) == 'a' && (e[3] | 0x20) == 'v';
}

VoiceFileInfo VoiceFileProbe(FILE* f) {
  VoiceFileInfo info{};
  uint8_t head[VoiceHeadSize + 1] = {};
  const size_t n = std::fread(head, 1, VoiceHeadSize, f);
  if (n >= 12 && WavIsWav(head, static_cast<uint32_t>(n))) {
    // The chunks up to "data", a format chunk before it; the stream is left
    // at the first sound byte.
    WavInfo w;
    if (std::fseek(f, 0, SEEK_SET) != 0 || WavReadHeaderFile(f, &w) != WavHeadOk) return {};
    info.Rate = w.Rate;
    info.WavBits = static_cast<uint8_t>(w.Bits);
    if (w.Tag != WavTagPcm || w.Channels != 1 || (w.Bits != 8 && w.Bits != 16)) return {};
    if (info.Rate < ResampleMinRate || info.Rate > ResampleMaxRate) return {};
    info.Kind = VoiceFileKind::Wav;
    info.DataBytes = w.DataBytes;
    return info;
  }
  if (!VoiceMagicFound(head, static_cast<uint32_t>(n))) return {};
  const int16_t bits = n == VoiceHeadSize ? VoiceHeaderCheck(head) : 2;
  info.Kind = VoiceFileKind::Voice;
  info.CompBit = bits == 1 ? 1 : 2;
  info.Rate = VoiceSampleRate;
  return info;
}

uint32_t TxByteRate(const ModemProfile* p, const VoiceFileInfo& info) {
  if (p->Pcm != 0) return p->PcmRate;
  const uint32_t bits = info.Kind == VoiceFileKind::Voice ? info.CompBit + 1u : 3u;
  return VoiceSampleRate * bits / 8;
}

bool TxOpen(FILE* f, const VoiceFileInfo& info, const ModemProfile* p) {
  T = Tx{};
  T.F = f;
  T.Info = info;
  T.Left = info.DataBytes;
  if (info.Kind == VoiceFileKind::None) return false;
  T.Pass = info.Kind == VoiceFileKind::Voice && p->Pcm == 0;
  if (T.Pass) return true;
  T.Encode = p->Pcm == 0;
  if (T.Encode) CodecInit(&T.Enc, 2);
  if (info.Kind == VoiceFileKind::Voice) CodecInit(&T.Dec, info.CompBit);
  return ResamplerInit(&Rs, info.Rate, p->Pcm != 0 ? p->PcmRate : VoiceSampleRate);
}

uint32_t TxNext(const uint8_t** data, uint32_t* fileBytes) {
  *fileBytes = 0;
  if (T.F == nullptr) return 0;
  for (;;) {
    if (T.Pass) {
      const auto n = static_cast<uint32_t>(std::fread(FileBuf, 1, FileChunk, T.F));
      *fileBytes = n;
      *data = FileBuf;
      return n;
    }
    uint32_t in = 0;
    if (T.Info.Kind == VoiceFileKind::Voice) {
      const auto n = static_cast<uint32_t>(std::fread(FileBuf, 1, FileChunk, T.F));
      *fileBytes += n;
      const uint32_t codes = UnpackCodes(FileBuf, n, T.Info.CompBit, Codes);
      CodecDecode(&T.Dec, Codes, codes, Samples8);
      for (uint32_t i = 0; i < codes; ++i) In16[i] = ToS16(Samples8[i]);
      in = codes;
    } else {
      const uint32_t size = T.Info.WavBits / 8u;
      uint32_t want = Fit(WavChunk) * size;
      if (want > T.Left) want = T.Left - T.Left % size;
      const auto n = static_cast<uint32_t>(std::fread(FileBuf, 1, want, T.F));
      *fileBytes += n;
      T.Left -= n;
      in = n / size;
      if (n < want) T.Left = 0;  // a file cut short ends there
      for (uint32_t i = 0; i < in; ++i) {
        In16[i] = size == 1 ? ToS16(FileBuf[i]) : static_cast<int16_t>(Le16(FileBuf + 2 * i));
      }
    }
    uint32_t out = 0;
    if (in > 0) {
      out = ResamplerRun(&Rs, In16, in, Out16);
    } else if (!T.Flushed) {
      T.Flushed = true;
      out = ResamplerFlush(&Rs, Out16);
    } else {
      return 0;
    }
    const uint32_t n = Finish(out, T.Encode, &T.Enc, data);
    if (n > 0) return n;
  }
}

bool RxFileOpen(FILE* f, bool wav, uint32_t rate) {
  R = Rx{};
  R.F = f;
  R.Wav = wav;
  R.Rate = rate;
  R.Ok = f != nullptr;
  if (!R.Ok) return false;
  if (wav) {
    R.Ok = WavWriteHeader(f, WavFormat{WavTagPcm, 8, rate}, WavUnknownSize);
    return R.Ok;
  }
  uint8_t head[VoiceHeadSize];
  VoiceHeaderFill(head, VoiceCompModem);
  if (std::fwrite(head, 1, sizeof head, f) != sizeof head) R.Ok = false;
  CodecInit(&R.Enc, 2);
  R.Resample = rate != VoiceSampleRate;
  if (R.Resample && !ResamplerInit(&Rs, rate, VoiceSampleRate)) R.Ok = false;
  return R.Ok;
}

bool RxFileCodes(const uint8_t* codes, uint32_t count) { return Write(codes, count); }

bool RxFilePcm(const uint8_t* samples, uint32_t count) {
  if (R.Wav) return Write(samples, count);
  while (count > 0) {
    const uint32_t n = R.Resample ? Fit(count < MaxCodes ? count : MaxCodes) : (count < OutCap ? count : OutCap);
    const uint8_t* data = nullptr;
    uint32_t bytes = 0;
    if (R.Resample) {
      for (uint32_t i = 0; i < n; ++i) In16[i] = ToS16(samples[i]);
      bytes = Finish(ResamplerRun(&Rs, In16, n, Out16), true, &R.Enc, &data);
    } else {
      data = Packed;
      bytes = CodecEncode(&R.Enc, samples, n, Packed);
    }
    Write(data, bytes);
    samples += n;
    count -= n;
  }
  return R.Ok;
}

bool RxFileClose() {
  if (R.F == nullptr) return false;
  if (!R.Wav && R.Resample) {
    const uint8_t* data = nullptr;
    const uint32_t bytes = Finish(ResamplerFlush(&Rs, Out16), true, &R.Enc, &data);
    Write(data, bytes);
  }
  if (R.Wav && R.Ok) R.Ok = WavWriteEnd(R.F, WavFormat{WavTagPcm, 8, R.Rate}, R.Bytes, WavUnknownSize);
  R.F = nullptr;
  return R.Ok;
}
