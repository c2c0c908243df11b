// VOC to voice file, in-process on memory streams. The first input byte picks
// 2-bit or 3-bit codes, the rest is the VOC file. Checks that the voice file
// header is written exactly when the VOC header is accepted and that no more
// codes come out than there are input bytes. For a file made only of sound
// blocks of 8-bit samples at an accepted rate (a type 1 block, then type 1 or
// 2 blocks, then the terminator), the conversion must succeed with exactly
// the codes the plain reference codec gives for those samples.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "audio/audioin.h"
#include "audio/convert.h"
#include "audio/voc.h"
#include "reference_codec.h"

namespace {

// The samples of Voc when it is such a plain file; false otherwise.
bool PlainSamples(const uint8_t* Voc, size_t Len, std::vector<uint8_t>& Samples) {
  if (Len < VocHeadSize || memcmp(Voc, VheadBuf1, VocCheckSize) != 0) return false;
  size_t Pos = VocHeadSize;
  bool First = true;
  for (;;) {
    if (Pos == Len) return false;  // no terminator
    const uint8_t Type = Voc[Pos];
    if (Type == VocTerminator) return true;
    if (Len - Pos < 4) return false;
    size_t Body = VocLe(Voc + Pos + 1, 3);
    Pos += 4;
    if (Len - Pos < Body) return false;
    if (Type == VocSoundData) {
      if (Body < 2 || !VocRateOk(Voc[Pos]) || Voc[Pos + 1] != VocPackPcm8) return false;
      Pos += 2;
      Body -= 2;
    } else if (Type != VocSoundCont || First) {
      return false;
    }
    First = false;
    Samples.insert(Samples.end(), Voc + Pos, Voc + Pos + Body);
    Pos += Body;
  }
}

}  // namespace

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
  // A short header reads as zeros after its end for the signature test; a
  // header cut short is refused before anything is written.
  uint8_t Head[VocHeadSize] = {};
  memcpy(Head, Voc, VocLen < VocHeadSize ? VocLen : VocHeadSize);
  const bool SignatureOk = memcmp(Head, VheadBuf1, VocCheckSize) == 0;
  const bool HeaderOk = SignatureOk && VocLen >= VocHeadSize;
  if (Result != ConvOk && Result != ConvFormatError) abort();
  // A file that is no VOC at all may be a sound file that libsndfile reads:
  // then a voice file is written of it.
  bool Sound = false;
  if (!HeaderOk && memcmp(Head, "Creative Voice", 14) != 0 && VocLen > 0) {
    FILE* F = fmemopen(const_cast<uint8_t*>(Voc), VocLen, "rb");
    if (F == nullptr) abort();
    Sound = AudioOpen(F, nullptr, 0);
    AudioClose();
    fclose(F);
  }
  if (Sound) {
    if (Len < 16 || memcmp(Out, "Kovra\x02", 6) != 0) abort();
    free(Out);
    return 0;
  }
  if (!HeaderOk && (Result != ConvFormatError || Len != 0)) abort();
  if (HeaderOk) {
    const size_t Bits = Type == '1' ? 2 : 3;
    if (Len < 16 || memcmp(Out, "Kovra\x02", 6) != 0) abort();
    // Each input byte is at most one sample, but a 7-byte silence block
    // stands for up to 65536 of them.
    if (Len - 16 > (VocLen + 65536 * (VocLen / 7 + 1)) * Bits / 8 + 1) abort();
  }
  std::vector<uint8_t> Samples;
  if (PlainSamples(Voc, VocLen, Samples)) {
    RefCodec Ref(Type == '1' ? 1 : 2);
    for (uint8_t S : Samples) Ref.Encode(S);
    if (Result != ConvOk || Len != 16 + Ref.Out.size()) abort();
    if (!Ref.Out.empty() && memcmp(Out + 16, Ref.Out.data(), Ref.Out.size()) != 0) abort();
  }
  free(Out);
  return 0;
}
