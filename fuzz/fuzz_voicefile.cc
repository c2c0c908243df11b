// Voice file to VOC, in-process on memory streams. Checks that a file either
// is refused before anything is written or gives exactly the VOC file that its
// complete codes make: the header, the samples the plain reference codec
// decodes from them in blocks of 28800 with a continuation header after each
// full block, the last block filled with 127, and the terminator. (Whether a
// header cut short is refused is left to the whole-command target.)
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "audio/codec.h"
#include "audio/convert.h"
#include "audio/voc.h"
#include "audio/voicefile.h"
#include "reference_codec.h"

namespace {

// The VOC file for the codes in Data (after the voice file header).
std::vector<uint8_t> ExpectedVoc(const uint8_t* Data, size_t Size, uint8_t Bits) {
  std::vector<uint8_t> Voc(VheadBuf1, VheadBuf1 + VocTemplateSize);
  RefCodec Ref(Bits);
  const size_t Width = Bits + 1u;
  const size_t DataBits = (Size - VoiceHeadSize) * 8;
  size_t Samples = 0;
  for (size_t Bit = 0; Bit + Width <= DataBits; Bit += Width) {
    uint8_t Code = 0;
    for (size_t I = Bit; I < Bit + Width; ++I)
      Code = uint8_t(Code << 1 | ((Data[VoiceHeadSize + I / 8] >> (7 - I % 8)) & 1));
    Voc.push_back(Ref.Decode(Code));
    if (++Samples % VocBlockSamples == 0) Voc.insert(Voc.end(), VheadBuf2, VheadBuf2 + VocContSize);
  }
  Voc.insert(Voc.end(), VocBlockSamples - Samples % VocBlockSamples, 0x7F);
  Voc.push_back(VocTerminator);
  return Voc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  FILE* Sour = Size > 0 ? fmemopen(const_cast<uint8_t*>(Data), Size, "rb") : fopen("/dev/null", "rb");
  char* Out = nullptr;
  size_t Len = 0;
  FILE* Dest = open_memstream(&Out, &Len);
  if (Sour == nullptr || Dest == nullptr) abort();
  const int16_t Result = Convert('0', Sour, Dest);
  fclose(Sour);
  fclose(Dest);
  // A header cut short is refused, never taken for 3 s of silence.
  if (Size < VoiceHeadSize && Result == ConvOk) abort();
  if (Result == ConvOk) {
    // The codec was set up for the code width the header gives.
    const std::vector<uint8_t> Voc = ExpectedVoc(Data, Size, uint8_t(VoiceHeaderCheck(Data)));
    if (Len != Voc.size() || memcmp(Out, Voc.data(), Len) != 0) abort();
  } else if (Result != ConvOk && (Result != ConvFormatError || Len != 0)) {
    abort();
  }
  free(Out);
  return 0;
}
