#include "converter/convert.h"

#include "converter/codec.h"
#include "converter/voc.h"
#include "converter/voicefile.h"

namespace {

constexpr uint32_t InSize = 3 * 4096;  // a whole number of 3-bit groups

FILE* DestOut;
uint8_t InBuf[InSize];
uint8_t CodeBuf[InSize * 4];

void DestSink(const uint8_t* Buf, uint32_t Len) { fwrite(Buf, 1, Len, DestOut); }

// Voice file to VOC.
int16_t VoiceToVoc(FILE* SourFh) {
  uint8_t KheadBuf0[VoiceHeadSize] = {};
  (void)!fread(KheadBuf0, 1, VoiceHeadSize, SourFh);  // a short file leaves zeros
  const int16_t Bits = VoiceHeaderCheck(KheadBuf0);
  if (Bits < 0) return ConvFormatError;
  CodecInit(uint8_t(Bits), DestSink);
  CodecPut(VheadBuf1, VocTemplateSize);
  for (;;) {
    const uint32_t Got = uint32_t(fread(InBuf, 1, InSize, SourFh));
    ToVocRun(CodeBuf, UnpackCodes(InBuf, Got, CompBit, CodeBuf));
    if (Got < InSize) break;
  }
  // Fill the current block with the value 127, then the terminator block.
  for (uint32_t I = 0; I < InSize; ++I) InBuf[I] = 0x7F;
  while (BlkCnt > 0) {
    const uint32_t N = BlkCnt < InSize ? BlkCnt : InSize;
    CodecPut(InBuf, N);
    BlkCnt -= N;
  }
  const uint8_t Terminator = VocTerminator;
  CodecPut(&Terminator, 1);
  CodecFlush();
  return ConvOk;
}

// Reads Len bytes that must be there; false at a premature end of file.
bool ReadAll(FILE* SourFh, uint8_t* Buf, uint32_t Len) {
  return fread(Buf, 1, Len, SourFh) == Len;
}

// The VOC block loop; ConvFormatError for a refused block or a file that
// ends inside a block. The samples read before are encoded.
int16_t VocBlocks(FILE* SourFh) {
  for (;;) {
    const int Pack = getc(SourFh);
    if (Pack == EOF || Pack == VocTerminator) return ConvOk;
    uint8_t Head[3];
    if (!ReadAll(SourFh, Head, 3)) return ConvFormatError;
    BlkCnt = VocLe(Head, 3);
    if (Pack == VocSoundData) {
      if (BlkCnt < 2 || !ReadAll(SourFh, Head, 2)) return ConvFormatError;
      if (!VocRateOk(Head[0]) || Head[1] != VocPackPcm8) return ConvFormatError;
      BlkCnt -= 2;
    }
    const bool Sound = Pack == VocSoundData || Pack == VocSoundCont;
    while (BlkCnt > 0) {
      const uint32_t Want = BlkCnt < InSize ? BlkCnt : InSize;
      const uint32_t Got = uint32_t(fread(InBuf, 1, Want, SourFh));
      if (Sound) ToAdpcmRun(InBuf, Got);
      BlkCnt -= Got;
      if (Got < Want) return ConvFormatError;
    }
  }
}

// VOC to voice file with codes of Bits magnitude bits.
int16_t VocToVoice(FILE* SourFh, uint8_t Bits) {
  uint8_t VheadBuf0[VocTemplateSize] = {};
  (void)!fread(VheadBuf0, 1, VocHeadSize, SourFh);
  if (!VocHeaderCheck(VheadBuf0)) return ConvFormatError;
  uint8_t Khead[VoiceHeadSize];
  VoiceHeaderFill(Khead, Bits);
  CodecInit(Bits, DestSink);
  CodecPut(Khead, VoiceHeadSize);
  const int16_t Result = VocBlocks(SourFh);
  CodecFlush();
  return Result;
}

}  // namespace

int16_t Convert(char Type, FILE* SourFh, FILE* DestFh) {
  DestOut = DestFh;
  if (Type == '0') return VoiceToVoc(SourFh);
  return VocToVoice(SourFh, Type == '1' ? 1 : 2);
}
