/*
 * Writes mono WAV headers, corrects their sizes once the sound is out, and finds the format and
 * the sound in existing files. For writing, WavWriteHeader comes first, then the caller's data,
 * then WavWriteEnd with the size the header was given. For reading, WavReadHeaderFile loads the
 * start of the stream and WavReadHeader walks it with RiffNextChunk.
 */
#include "audio/wav.h"

#include <cstdlib>
#include <cstring>

#include "audio/le.h"

namespace {

uint8_t* PutTag(uint8_t* P, const char* Tag) {
  for (int I = 0; I < 4; ++I) *P++ = uint8_t(Tag[I]);
  return P;
}

uint32_t Clamped(uint64_t DataBytes) { return DataBytes > WavMaxData ? WavMaxData : uint32_t(DataBytes); }

}  // namespace

void WavHeaderFill(uint8_t Head[WavHeadSize], const WavFormat& Format, uint64_t DataBytes) {
  const uint32_t Data = Clamped(DataBytes);
  const uint32_t Frame = Format.Bits / 8u;
  uint8_t* P = PutTag(Head, "RIFF");
  // The size leaves out the 8 bytes of the RIFF chunk's own header. For 5 data bytes it is 36 + 5
  // + 1 = 42, while the data chunk still says 5. Even WavMaxData plus its pad byte fits in 32
  // bits.
  P = LePut(P, WavHeadSize - 8 + Data + (Data & 1), 4);
  P = PutTag(P, "WAVE");
  P = PutTag(P, "fmt ");
  P = LePut(P, 16, 4);
  P = LePut(P, Format.Tag, 2);
  P = LePut(P, 1, 2);  // mono
  P = LePut(P, Format.Rate, 4);
  P = LePut(P, Format.Rate * Frame, 4);  // bytes a second
  P = LePut(P, Frame, 2);                // bytes a frame
  P = LePut(P, Format.Bits, 2);
  P = PutTag(P, "data");
  LePut(P, Data, 4);
}

bool WavWriteHeader(FILE* F, const WavFormat& Format, uint64_t DataBytes) {
  uint8_t Head[WavHeadSize];
  WavHeaderFill(Head, Format, DataBytes);
  return fwrite(Head, 1, WavHeadSize, F) == WavHeadSize;
}

bool WavWriteEnd(FILE* F, const WavFormat& Format, uint64_t DataBytes, uint64_t HeaderBytes) {
  if ((DataBytes & 1) != 0 && fputc(0, F) == EOF) return false;
  if (Clamped(DataBytes) == Clamped(HeaderBytes)) return true;
  // Flushing first makes a failed write of buffered data return false; otherwise it could show up
  // as a failed seek, which counts as success below.
  if (fflush(F) != 0) return false;
  if (fseek(F, 0, SEEK_SET) != 0) return true;  // a pipe: the header says "to the end"
  return WavWriteHeader(F, Format, DataBytes) && fseek(F, 0, SEEK_END) == 0;
}

bool WavIsWav(const uint8_t* Head, uint32_t Len) {
  const char Riff[] = "RIFF", Wave[] = "WAVE";
  if (Len < 12) return false;
  for (int I = 0; I < 4; ++I)
    if (Head[I] != uint8_t(Riff[I]) || Head[8 + I] != uint8_t(Wave[I])) return false;
  return true;
}

WavHead WavReadHeader(const uint8_t* Head, uint32_t Len, WavInfo* Info) {
  *Info = {};
  if (!WavIsWav(Head, Len)) return WavHeadNotWav;
  constexpr uint16_t Extensible = 0xFFFE;
  bool Format = false;
  uint64_t At = 12;
  RiffChunk C;
  while (RiffNextChunk(Head, Len, Len, &At, &C)) {
    if (memcmp(C.Id, "data", 4) == 0) {
      if (!Format) return WavHeadNoFormat;
      Info->DataAt = uint32_t(C.Body);
      Info->DataBytes = C.Size;
      return WavHeadOk;
    }
    if (memcmp(C.Id, "fmt ", 4) == 0) {
      if (C.Size < 16) return WavHeadNoFormat;
      // The chunk itself is long enough here, but the bytes given end inside it, so the result is
      // the one for a header cut short.
      if (C.Held < 16) return WavHeadNoData;
      const uint8_t* F = Head + C.Body;
      Info->Tag = Le16(F);
      Info->Channels = Le16(F + 2);
      Info->Rate = Le32(F + 4);
      Info->BlockAlign = Le16(F + 12);
      Info->Bits = Le16(F + 14);
      // The sub-format's tag is the first two bytes of its GUID.
      if (Info->Tag == Extensible && C.Size >= 40 && C.Held >= 26) Info->Tag = Le16(F + 24);
      Format = true;
    }
  }
  return WavHeadNoData;
}

// Body plus Size is added in 64 bits, so a huge size moves *At past End instead of wrapping, and
// the next call returns false. A chunk at 12 with Size 5 has its body at 20 and leaves *At at 26.
bool RiffNextChunk(const uint8_t* Buf, uint64_t Len, uint64_t End, uint64_t* At, RiffChunk* Chunk) {
  if (End > Len) End = Len;
  if (*At + 8 > End) return false;
  const uint8_t* P = Buf + *At;
  memcpy(Chunk->Id, P, 4);
  Chunk->Size = Le32(P + 4);
  Chunk->Body = *At + 8;
  const uint64_t Left = End - Chunk->Body;
  Chunk->Held = uint32_t(Chunk->Size < Left ? Chunk->Size : Left);
  *At = Chunk->Body + uint64_t(Chunk->Size) + (Chunk->Size & 1);
  return true;
}

WavHead WavReadHeaderFile(FILE* F, WavInfo* Info) {
  uint8_t* Buf = static_cast<uint8_t*>(malloc(WavHeadMax));
  if (Buf == nullptr) return *Info = {}, WavHeadNoData;
  const long Start = ftell(F);
  const uint32_t Got = uint32_t(fread(Buf, 1, WavHeadMax, F));
  const WavHead R = WavReadHeader(Buf, Got, Info);
  free(Buf);
  // DataAt counts from where reading began, so Start is added. Where ftell failed, or no data
  // chunk was found, the stream stays behind the bytes read.
  if (R == WavHeadOk && Start >= 0) fseek(F, Start + long(Info->DataAt), SEEK_SET);
  return R;
}
