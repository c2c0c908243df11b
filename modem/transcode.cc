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

using namespace transcode;

// Moves the midpoint 128 to 0 and scales to 16 bits: 0 becomes -32768 and 255 becomes 32512.
int16_t ToS16(uint8_t u) { return static_cast<int16_t>((u - 128) * 256); }
uint8_t ToU8(int16_t s) { return static_cast<uint8_t>((s >> 8) + 128); }

bool Write(Transcoder* t, const void* data, size_t n) {
  if (n == 0 || !t->Ok) return t->Ok;
  if (std::fwrite(data, 1, n, t->RxF) != n) t->Ok = false;
  t->Bytes += n;
  return t->Ok;
}

// Resampled 16-bit samples to what the file or the modem takes.
uint32_t Finish(Transcoder* t, uint32_t n, bool encode, Codec* enc, const uint8_t** data) {
  for (uint32_t i = 0; i < n; ++i) t->Out8[i] = ToU8(t->Out16[i]);
  if (!encode) {
    *data = t->Out8;
    return n;
  }
  *data = t->Packed;
  return CodecEncode(enc, t->Out8, n, t->Packed);
}

// Input count whose output fits Out16.
uint32_t Fit(Transcoder* t, uint32_t n) {
  while (n > 1 && ResamplerRoom(&t->Rs, n) > OutCap) n /= 2;
  return n;
}

}  // namespace

bool VoiceNameIsWav(const char* name) {
  if (name == nullptr) return false;
  const size_t n = std::strlen(name);
  if (n < 4) return false;
  const char* e = name + n - 4;
  // OR with 0x20 folds ASCII capitals to small letters: 'W' (0x57) becomes 'w' (0x77).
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
  if (p->Format == ModemFormatPcmU8) return p->PcmRate;
  const uint32_t bits = info.Kind == VoiceFileKind::Voice ? info.CompBit + 1u : 3u;
  return VoiceSampleRate * bits / 8;
}

bool TxOpen(Transcoder* t, FILE* f, const VoiceFileInfo& info, const ModemProfile* p) {
  t->TxF = f;
  t->TxInfo = info;
  t->Left = info.DataBytes;
  t->Pass = t->Encode = t->Flushed = false;
  if (info.Kind == VoiceFileKind::None) return false;
  const bool pcm = p->Format == ModemFormatPcmU8;
  t->Pass = info.Kind == VoiceFileKind::Voice && !pcm;
  if (t->Pass) return true;
  t->Encode = !pcm;
  if (t->Encode) CodecInit(&t->Enc, 2);
  if (info.Kind == VoiceFileKind::Voice) CodecInit(&t->Dec, info.CompBit);
  return ResamplerInit(&t->Rs, info.Rate, pcm ? p->PcmRate : VoiceSampleRate);
}

uint32_t TxNext(Transcoder* t, const uint8_t** data, uint32_t* fileBytes) {
  *fileBytes = 0;
  if (t->TxF == nullptr) return 0;
  for (;;) {
    if (t->Pass) {
      const auto n = static_cast<uint32_t>(std::fread(t->FileBuf, 1, PassChunk, t->TxF));
      *fileBytes = n;
      *data = t->FileBuf;
      return n;
    }
    uint32_t in = 0;
    if (t->TxInfo.Kind == VoiceFileKind::Voice) {
      const auto n = static_cast<uint32_t>(std::fread(t->FileBuf, 1, FileChunk, t->TxF));
      *fileBytes += n;
      const uint32_t codes = UnpackCodes(t->FileBuf, n, t->TxInfo.CompBit, t->Codes);
      CodecDecode(&t->Dec, t->Codes, codes, t->Samples8);
      for (uint32_t i = 0; i < codes; ++i) t->In16[i] = ToS16(t->Samples8[i]);
      in = codes;
    } else {
      const uint32_t size = t->TxInfo.WavBits / 8u;
      uint32_t want = Fit(t, WavChunk) * size;
      if (want > t->Left) want = t->Left - t->Left % size;
      const auto n = static_cast<uint32_t>(std::fread(t->FileBuf, 1, want, t->TxF));
      *fileBytes += n;
      t->Left -= n;
      in = n / size;
      if (n < want) t->Left = 0;  // a file cut short ends there
      for (uint32_t i = 0; i < in; ++i) {
        t->In16[i] = size == 1 ? ToS16(t->FileBuf[i]) : static_cast<int16_t>(Le16(t->FileBuf + 2 * i));
      }
    }
    uint32_t out = 0;
    if (in > 0) {
      out = ResamplerRun(&t->Rs, t->In16, in, t->Out16);
    } else if (!t->Flushed) {
      t->Flushed = true;
      out = ResamplerFlush(&t->Rs, t->Out16);
    } else {
      return 0;
    }
    const uint32_t n = Finish(t, out, t->Encode, &t->Enc, data);
    if (n > 0) return n;
  }
}

bool RxFileOpen(Transcoder* t, FILE* f, bool wav, uint32_t rate) {
  t->RxF = f;
  t->Wav = wav;
  t->Rate = rate;
  t->Bytes = 0;
  t->Resample = false;
  t->Ok = f != nullptr;
  if (!t->Ok) return false;
  if (wav) {
    t->Ok = WavWriteHeader(f, WavFormat{WavTagPcm, 8, rate}, WavUnknownSize);
    return t->Ok;
  }
  uint8_t head[VoiceHeadSize];
  VoiceHeaderFill(head, VoiceCompModem);
  if (std::fwrite(head, 1, sizeof head, f) != sizeof head) t->Ok = false;
  CodecInit(&t->RxEnc, 2);
  t->Resample = rate != VoiceSampleRate;
  if (t->Resample && !ResamplerInit(&t->Rs, rate, VoiceSampleRate)) t->Ok = false;
  return t->Ok;
}

bool RxFileCodes(Transcoder* t, const uint8_t* codes, uint32_t count) { return Write(t, codes, count); }

bool RxFilePcm(Transcoder* t, const uint8_t* samples, uint32_t count) {
  if (t->Wav) return Write(t, samples, count);
  while (count > 0) {
    const uint32_t n = t->Resample ? Fit(t, count < MaxCodes ? count : MaxCodes) : (count < OutCap ? count : OutCap);
    const uint8_t* data = nullptr;
    uint32_t bytes = 0;
    if (t->Resample) {
      for (uint32_t i = 0; i < n; ++i) t->In16[i] = ToS16(samples[i]);
      bytes = Finish(t, ResamplerRun(&t->Rs, t->In16, n, t->Out16), true, &t->RxEnc, &data);
    } else {
      data = t->Packed;
      bytes = CodecEncode(&t->RxEnc, samples, n, t->Packed);
    }
    Write(t, data, bytes);
    samples += n;
    count -= n;
  }
  return t->Ok;
}

bool RxFileClose(Transcoder* t) {
  if (t->RxF == nullptr) return false;
  if (!t->Wav && t->Resample) {
    const uint8_t* data = nullptr;
    const uint32_t bytes = Finish(t, ResamplerFlush(&t->Rs, t->Out16), true, &t->RxEnc, &data);
    Write(t, data, bytes);
  }
  if (t->Wav && t->Ok) t->Ok = WavWriteEnd(t->RxF, WavFormat{WavTagPcm, 8, t->Rate}, t->Bytes, WavUnknownSize);
  t->RxF = nullptr;
  return t->Ok;
}

void RxDecodeStart(CodeStream* s) {
  CodecInit(&s->Dec, 2);
  s->Carried = 0;
}

void RxDecode(Transcoder* t, CodeStream* s, const uint8_t* data, uint32_t count, TranscodeSink sink, void* ctx) {
  while (count > 0) {
    const uint32_t take = count < DecodeIn - 3 ? count : DecodeIn - 3;
    std::memcpy(t->DecIn, s->Carry, s->Carried);
    std::memcpy(t->DecIn + s->Carried, data, take);
    const uint32_t all = s->Carried + take;
    const uint32_t whole = all - all % 3;
    s->Carried = all - whole;
    std::memcpy(s->Carry, t->DecIn + whole, s->Carried);
    const uint32_t codes = UnpackCodes(t->DecIn, whole, 2, t->DecCodes);
    CodecDecode(&s->Dec, t->DecCodes, codes, t->DecSamples);
    if (codes > 0) sink(ctx, t->DecSamples, codes);
    data += take;
    count -= take;
  }
}
