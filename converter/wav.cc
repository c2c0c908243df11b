/*
 * Builds the 44-byte header front to back, each helper returning the position after its bytes, and
 * recognises such a file by its two tags.
 */
#include "converter/wav.h"

namespace {

uint8_t* PutTag(uint8_t* P, const char* Tag) {
  for (int I = 0; I < 4; ++I) *P++ = uint8_t(Tag[I]);
  return P;
}

uint8_t* PutLe(uint8_t* P, uint32_t Value, uint32_t Len) {
  for (uint32_t I = 0; I < Len; ++I) *P++ = uint8_t(Value >> (8 * I));
  return P;
}

}  // namespace

void WavHeaderFill(uint8_t Head[WavHeadSize], uint32_t Samples, uint32_t Rate, uint8_t Bits) {
  const uint32_t Width = Bits / 8;
  uint64_t Size = uint64_t(Samples) * Width;
  // The limit is odd, so 16-bit data stops at 4294967250, a whole number of frames.
  if (Size > WavMaxSamples) Size = WavMaxSamples - WavMaxSamples % Width;
  const uint32_t Data = uint32_t(Size), Pad = Data & 1;
  uint8_t* P = PutTag(Head, "RIFF");
  // Counts the pad byte, which the data size below leaves out; at most 36 + 4294967251 + 1, so it
  // cannot wrap.
  P = PutLe(P, WavHeadSize - 8 + Data + Pad, 4);
  P = PutTag(P, "WAVE");
  P = PutTag(P, "fmt ");
  P = PutLe(P, 16, 4);
  P = PutLe(P, 1, 2);     // PCM
  P = PutLe(P, 1, 2);     // mono
  P = PutLe(P, Rate, 4);
  P = PutLe(P, Rate * Width, 4);  // bytes a second
  P = PutLe(P, Width, 2);         // bytes a frame
  P = PutLe(P, Bits, 2);          // bits a sample: 8-bit WAV is unsigned, 16-bit signed
  P = PutTag(P, "data");
  PutLe(P, Data, 4);
}

bool WavIsWav(const uint8_t* Head, uint32_t Len) {
  const char Riff[] = "RIFF", Wave[] = "WAVE";
  if (Len < 12) return false;
  // Bytes 4 to 7, the RIFF size, are not looked at.
  for (int I = 0; I < 4; ++I)
    if (Head[I] != uint8_t(Riff[I]) || Head[8 + I] != uint8_t(Wave[I])) return false;
  return true;
}
