#include "audio/wav.h"

namespace {

uint8_t* PutTag(uint8_t* P, const char* Tag) {
  for (int I = 0; I < 4; ++I) *P++ = uint8_t(Tag[I]);
  return P;
}

uint8_t* PutLe(uint8_t* P, uint32_t Value, uint32_t Len) {
  for (uint32_t I = 0; I < Len; ++I) *P++ = uint8_t(Value >> (8 * I));
  return P;
}

uint32_t Clamped(uint64_t DataBytes) { return DataBytes > WavMaxData ? WavMaxData : uint32_t(DataBytes); }

}  // namespace

void WavHeaderFill(uint8_t Head[WavHeadSize], const WavFormat& Format, uint64_t DataBytes) {
  const uint32_t Data = Clamped(DataBytes);
  const uint32_t Frame = Format.Bits / 8u;
  uint8_t* P = PutTag(Head, "RIFF");
  P = PutLe(P, WavHeadSize - 8 + Data + (Data & 1), 4);
  P = PutTag(P, "WAVE");
  P = PutTag(P, "fmt ");
  P = PutLe(P, 16, 4);
  P = PutLe(P, Format.Tag, 2);
  P = PutLe(P, 1, 2);  // mono
  P = PutLe(P, Format.Rate, 4);
  P = PutLe(P, Format.Rate * Frame, 4);  // bytes a second
  P = PutLe(P, Frame, 2);                // bytes a frame
  P = PutLe(P, Format.Bits, 2);
  P = PutTag(P, "data");
  PutLe(P, Data, 4);
}

bool WavWriteHeader(FILE* F, const WavFormat& Format, uint64_t DataBytes) {
  uint8_t Head[WavHeadSize];
  WavHeaderFill(Head, Format, DataBytes);
  return fwrite(Head, 1, WavHeadSize, F) == WavHeadSize;
}

bool WavWriteEnd(FILE* F, const WavFormat& Format, uint64_t DataBytes, uint64_t HeaderBytes) {
  if ((DataBytes & 1) != 0 && fputc(0, F) == EOF) return false;
  if (Clamped(DataBytes) == Clamped(HeaderBytes)) return true;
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
