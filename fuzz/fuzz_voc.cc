// VOC to voice file, in-process on memory streams. The first input byte picks
// 2-bit or 3-bit codes, the rest is the VOC file. Checks that the voice file
// header is written exactly when the VOC header is accepted and that no more
// codes come out than there are input bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "converter/convert.h"
#include "converter/voc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size == 0) return 0;
  const char Type = (Data[0] & 1) != 0 ? '1' : '2';
  const uint8_t* Voc = Data + 1;
  const size_t VocLen = Size - 1;
  FILE* Sour = VocLen > 0 ? fmemopen(const_cast<uint8_t*>(Voc), VocLen, "rb") : fopen("/dev/null", "rb");
  char* Out = nullptr;
  size_t Len = 0;
  FILE* Dest = open_memstream(&Out, &Len);
  if (Sour == nullptr || Dest == nullptr) abort();
  const int16_t Result = Convert(Type, Sour, Dest);
  fclose(Sour);
  fclose(Dest);
  // A short header reads as zeros after its end.
  uint8_t Head[VocHeadSize] = {};
  memcpy(Head, Voc, VocLen < VocHeadSize ? VocLen : VocHeadSize);
  const bool HeaderOk = memcmp(Head, VheadBuf1, VocCheckSize) == 0;
  if (Result != ConvOk && Result != ConvFormatError) abort();
  if (!HeaderOk && (Result != ConvFormatError || Len != 0)) abort();
  if (HeaderOk) {
    const size_t Bits = Type == '1' ? 2 : 3;
    if (Len < 16 || memcmp(Out, "Kovra\x02", 6) != 0) abort();
    if (Len - 16 > VocLen * Bits / 8) abort();
  }
  free(Out);
  return 0;
}
