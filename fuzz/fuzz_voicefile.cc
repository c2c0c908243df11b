// Voice file to VOC, in-process on memory streams. Checks that a file either
// is refused before anything is written or gives exactly the VOC size its
// number of complete codes makes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "converter/convert.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  FILE* Sour = Size > 0 ? fmemopen(const_cast<uint8_t*>(Data), Size, "rb") : fopen("/dev/null", "rb");
  char* Out = nullptr;
  size_t Len = 0;
  FILE* Dest = open_memstream(&Out, &Len);
  if (Sour == nullptr || Dest == nullptr) abort();
  const int16_t Result = Convert('0', Sour, Dest);
  fclose(Sour);
  fclose(Dest);
  if (Result == ConvOk) {
    const size_t DataBytes = Size > 16 ? Size - 16 : 0;
    const bool TwoBit = Size > 10 && Data[10] == 1;
    const size_t Samples = TwoBit ? DataBytes * 4 : DataBytes * 8 / 3;
    const size_t Blocks = Samples / 28800 + 1;
    if (Len != 32 + 28800 * Blocks + 4 * (Blocks - 1) + 1) abort();
  } else if (Result != ConvFormatError || Len != 0) {
    abort();
  }
  free(Out);
  return 0;
}
