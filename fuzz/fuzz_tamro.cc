// The whole conversion of the tamro command line, in-process: Convert on an
// in-memory source and destination, with a random type, streams that can or
// cannot seek, and a read or write that fails at a random call.
//
// Input: byte 0 picks the type (bits 0-1: '0', '1', '2', 'w'), whether the
// source (bit 2) and the destination (bit 3) can seek; byte 1 is the read
// call that fails and byte 2 the write call that fails (0: none); the rest is
// the source file.
//
// A plain model of the block rules (voice file header and packing; the VOC
// header, sound, continuation, silence, type 8 and type 9 blocks) gives the
// samples or codes the conversion must take and whether it ends in a format
// error; the codec, run on them, gives the exact bytes of the destination. A
// run with a failing stream must end in that error, keep a prefix of those
// bytes, and write nothing after a failed write; a failed read that the C
// library recovers from (fseek reads ahead, then seeks instead when the read
// fails) must leave the result and the bytes whole. A source of types 1 and 2
// that is no VOC but a sound file libsndfile reads is outside the model:
// it must convert, or stop with a format or read error, after a voice file
// header.
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "audio/audioin.h"
#include "audio/codec.h"
#include "audio/convert.h"
#include "audio/voc.h"
#include "audio/voicefile.h"
#include "audio/wav.h"

namespace {

using Bytes = std::vector<uint8_t>;

void Check(bool Ok, const char* What) {
  if (!Ok) {
    fprintf(stderr, "fuzz_tamro: %s\n", What);
    abort();
  }
}

// A memory stream whose FailAt-th read or write call fails.
struct Stream {
  Bytes Data;
  size_t Pos = 0;
  int FailAt = 0;
  int Calls = 0, CallsAfterFailure = 0;
  bool Failed = false;

  static ssize_t Read(void* C, char* Buf, size_t Len) {
    Stream& S = *static_cast<Stream*>(C);
    if (++S.Calls == S.FailAt) return S.Failed = true, errno = EIO, -1;
    const size_t N = S.Pos < S.Data.size() ? std::min(Len, S.Data.size() - S.Pos) : 0;
    if (N > 0) memcpy(Buf, S.Data.data() + S.Pos, N);
    S.Pos += N;
    return ssize_t(N);
  }
  static ssize_t Write(void* C, const char* Buf, size_t Len) {
    Stream& S = *static_cast<Stream*>(C);
    if (S.Failed) ++S.CallsAfterFailure;
    if (++S.Calls == S.FailAt || S.Failed) return S.Failed = true, errno = ENOSPC, 0;
    if (S.Data.size() < S.Pos + Len) S.Data.resize(S.Pos + Len);
    memcpy(S.Data.data() + S.Pos, Buf, Len);
    S.Pos += Len;
    return ssize_t(Len);
  }
  static int Seek(void* C, off64_t* Off, int Whence) {
    Stream& S = *static_cast<Stream*>(C);
    const off64_t Base = Whence == SEEK_SET ? 0 : Whence == SEEK_CUR ? off64_t(S.Pos) : off64_t(S.Data.size());
    if (Base + *Off < 0) return errno = EINVAL, -1;
    S.Pos = size_t(Base + *Off);
    *Off = off64_t(S.Pos);
    return 0;
  }
  FILE* Open(const char* Mode, bool Seekable) {
    return fopencookie(this, Mode, {Read, Write, Seekable ? Seek : nullptr, nullptr});
  }
};

uint32_t Le(const uint8_t* P, int N) {
  uint32_t V = 0;
  for (int I = N - 1; I >= 0; --I) V = V << 8 | P[I];
  return V;
}

bool RateOk(double Hz) {
  const long R = std::lround(Hz);
  return R >= 9174 && R <= 10101;
}

// The samples a VOC source stands for; false when it ends in a format error.
bool ModelVoc(const uint8_t* P, size_t N, Bytes& Samples) {
  if (N < 26 || memcmp(P, "Creative Voice File\x1A\x1A\x00", 22) != 0) return false;
  size_t At = 26;
  bool ExtendedBad = false;
  for (;;) {
    if (At >= N || P[At] == 0) return true;
    const uint8_t Type = P[At++];
    if (At + 3 > N) return false;
    uint32_t Len = Le(P + At, 3);
    At += 3;
    const uint32_t Own = Type == 1 ? 2 : Type == 3 ? 3 : Type == 8 ? 4 : Type == 9 ? 12 : 0;
    if (Len < Own || At + Own > N) return false;
    const uint8_t* H = P + At;
    At += Own;
    Len -= Own;
    bool Sound = Type == 2;
    if (Type == 1) {
      if (ExtendedBad || H[1] != 0 || H[0] < 147 || H[0] > 157) return false;
      Sound = true;
    } else if (Type == 9) {
      if (H[4] != 8 || H[5] != 1 || Le(H + 6, 2) != 0 || !RateOk(Le(H, 4))) return false;
      Sound = true;
    } else if (Type == 8) {
      ExtendedBad = H[2] != 0 || H[3] != 0 || !RateOk(256000000.0 / (65536 - Le(H, 2)));
    } else if (Type == 3) {
      // Silence lasts its own length in time: samples of (256 - tc) us each.
      Samples.insert(Samples.end(), (uint64_t(Le(H, 2) + 1) * (256 - H[2]) + 52) / 104, 128);
    }
    const size_t Avail = std::min<size_t>(Len, N - At);
    if (Sound) Samples.insert(Samples.end(), P + At, P + At + Avail);
    At += Avail;
    if (Avail < Len) return false;
  }
}

// The codes of a voice file and their magnitude bits; false when refused.
bool ModelVoice(const uint8_t* P, size_t N, Bytes& Codes, uint8_t& Bits) {
  if (N < 16 || memcmp(P, "Kovra\x02", 6) != 0) return false;
  if (P[10] > 2) return false;
  Bits = P[10] == 1 ? 1 : 2;
  const size_t Count = (N - 16) * 8 / (Bits + 1u);
  for (size_t I = 0, Bit = 16 * 8; I < Count; ++I) {
    uint8_t Code = 0;
    for (int B = 0; B <= Bits; ++B, ++Bit) Code = uint8_t(Code << 1 | ((P[Bit / 8] >> (7 - Bit % 8)) & 1));
    Codes.push_back(Code);
  }
  return true;
}

// The destination that Convert must write on streams that never fail.
Bytes Expected(char Type, const uint8_t* P, size_t N, bool SizesKnown, int16_t& Result) {
  Codec C;
  if (Type == '1' || Type == '2') {
    Bytes Samples;
    Result = ModelVoc(P, N, Samples) ? ConvOk : ConvFormatError;
    if (N < 26 || memcmp(P, VheadBuf1, VocCheckSize) != 0) return {};
    const uint8_t Bits = Type == '1' ? 1 : 2;
    Bytes Out(VoiceHeadSize);
    VoiceHeaderFill(Out.data(), Bits);
    CodecInit(&C, Bits);
    Out.resize(VoiceHeadSize + CodecEncodeRoom(uint32_t(Samples.size()), Bits));
    Out.resize(VoiceHeadSize + CodecEncode(&C, Samples.data(), uint32_t(Samples.size()), Out.data() + VoiceHeadSize));
    return Out;
  }
  Bytes Codes;
  uint8_t Bits = 0;
  if (!ModelVoice(P, N, Codes, Bits)) return Result = ConvFormatError, Bytes{};
  Result = ConvOk;
  CodecInit(&C, Bits);
  Bytes Samples(Codes.size());
  CodecDecode(&C, Codes.data(), uint32_t(Codes.size()), Samples.data());
  Bytes Out;
  if (Type == 'w') {
    Out.resize(WavHeadSize);
    WavHeaderFill(Out.data(), {WavTagPcm, 8, VoiceSampleRate}, SizesKnown ? Samples.size() : WavUnknownSize);
    Out.insert(Out.end(), Samples.begin(), Samples.end());
    if (Samples.size() % 2 != 0) Out.push_back(0);
    return Out;
  }
  Out.assign(VheadBuf1, VheadBuf1 + VocTemplateSize);
  size_t InBlock = 0;
  for (uint8_t S : Samples) {
    Out.push_back(S);
    if (++InBlock == VocBlockSamples) {
      Out.insert(Out.end(), VheadBuf2, VheadBuf2 + VocContSize);
      InBlock = 0;
    }
  }
  Out.insert(Out.end(), VocBlockSamples - InBlock, 0x7F);
  Out.push_back(0);
  return Out;
}

struct Outcome {
  int16_t Result;
  Bytes Out;
  bool ReadFailed, WriteFailed;
  int WritesAfterFailure;
};

Outcome Run(char Type, const uint8_t* P, size_t N, bool SourSeek, bool DestSeek, int ReadFailAt,
            int WriteFailAt) {
  Stream Sour, Dest;
  Sour.Data.assign(P, P + N);
  Sour.FailAt = ReadFailAt;
  Dest.FailAt = WriteFailAt;
  FILE* S = Sour.Open("rb", SourSeek);
  FILE* D = Dest.Open("wb", DestSeek);
  Check(S != nullptr && D != nullptr, "cannot open the memory streams");
  setvbuf(D, nullptr, _IONBF, 0);
  const int16_t Result = Convert(Type, S, D);
  // Every way a conversion stops has a reason, and any buffer holds it.
  char Reason[300];
  const uint32_t Size = 1 + uint32_t(N % sizeof Reason);
  ConvReason(Reason, Size, "some name");
  Check(strlen(Reason) < Size, "the reason overruns its buffer");
  if (Result != ConvOk && Size > 1) Check(Reason[0] != '\0', "no reason for a refusal");
  fclose(S);
  fclose(D);
  return {Result, Dest.Data, Sour.Failed, Dest.Failed, Dest.CallsAfterFailure};
}

// True when libsndfile reads the source as a sound file of another format,
// which types 1 and 2 then convert; the model leaves those to libsndfile.
bool SoundFile(char Type, const uint8_t* P, size_t N) {
  if ((Type != '1' && Type != '2') || N == 0 || (N >= 14 && memcmp(P, "Creative Voice", 14) == 0)) return false;
  // A real file, as the conversion sees one (a memory stream cannot seek
  // past its end, which libsndfile does in some headers).
  FILE* F = tmpfile();
  Check(F != nullptr && fwrite(P, 1, N, F) == N && fseek(F, 0, SEEK_SET) == 0, "cannot make a temporary file");
  const bool Opened = AudioOpen(F, nullptr, 0);
  AudioClose();
  fclose(F);
  return Opened;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 3) return 0;
  const char Type = "012w"[Data[0] & 3];
  const bool SourSeek = (Data[0] & 4) != 0, DestSeek = (Data[0] & 8) != 0;
  const uint8_t* P = Data + 3;
  const size_t N = Size - 3;

  if (SoundFile(Type, P, N)) {
    // Converted, or refused in the middle: a voice file header comes first.
    const Outcome Sound = Run(Type, P, N, SourSeek, DestSeek, 0, 0);
    Check(Sound.Result == ConvOk || Sound.Result == ConvFormatError || Sound.Result == ConvReadError,
          "a sound file gives an unknown result");
    Check(Sound.Out.size() >= VoiceHeadSize && memcmp(Sound.Out.data(), "Kovra\x02", 6) == 0,
          "a sound file's voice file has no header");
    return 0;
  }
  int16_t Result = ConvOk;
  const Bytes Want = Expected(Type, P, N, SourSeek || DestSeek, Result);
  const Outcome Clean = Run(Type, P, N, SourSeek, DestSeek, 0, 0);
  Check(Clean.Result == Result, "the result is not the model's");
  Check(Clean.Out == Want, "the destination is not the model's");

  if (Data[1] == 0 && Data[2] == 0) return 0;
  const Outcome F = Run(Type, P, N, SourSeek, DestSeek, Data[1], Data[2]);
  Check(F.Result == ConvOk || F.Result == ConvFormatError || F.Result == ConvReadError ||
            F.Result == ConvWriteError,
        "an unknown result");
  Check((F.Result == ConvWriteError) == F.WriteFailed, "a failed write is not reported, or one is made up");
  // A failed read is reported, unless the C library recovered from it (a
  // read that fseek makes to fill its buffer, which then seeks instead): the
  // conversion then saw every byte, and its result and output are the whole.
  if (!F.WriteFailed && F.ReadFailed && F.Result != ConvReadError)
    Check(F.Result == Result && F.Out == Want, "a failed read is not reported");
  if (!F.WriteFailed && !F.ReadFailed) Check(F.Result != ConvReadError, "a failed read is made up");
  if (!F.ReadFailed && !F.WriteFailed) Check(F.Result == Result && F.Out == Want, "no failure, other output");
  Check(F.WritesAfterFailure == 0, "a write after a failed one");
  // What was written before the failure is the start of the whole; a WAV
  // header may be filled in later.
  const size_t From = Type == 'w' ? std::min<size_t>(WavHeadSize, F.Out.size()) : 0;
  Check(F.Out.size() <= Want.size() && std::equal(F.Out.begin() + long(From), F.Out.end(), Want.begin() + long(From)),
        "the output before a failure is not a prefix of the whole");
  return 0;
}
