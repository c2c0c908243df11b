/*
 * Frames 8-bit samples into blocks of a fixed length for writing, and decides from a block's
 * header whether its samples can be read without conversion. Writing runs through one VocWriter:
 * VocWriteStart sets it up, VocWriteCount follows each batch of samples, and VocWriteEnd is called
 * until the terminator is out. The reading helpers keep no state.
 */
#include "audio/voc.h"

#include "audio/le.h"

// VocHeaderCheck compares against the first 22 bytes, so changing them also changes which files
// are accepted.
const uint8_t VheadBuf1[VocTemplateSize] = {
    'C', 'r', 'e', 'a', 't', 'i', 'v', 'e', ' ', 'V', 'o', 'i', 'c', 'e', ' ', 'F', 'i', 'l', 'e',
    0x1A,
    0x1A, 0x00,        // offset of the first data block
    0x0A, 0x01,        // version 1.10
    0x29, 0x11,        // check word: ~0x010A + 0x1234
    VocSoundData,
    0x82, 0x70, 0x00,  // 28800 samples + time constant + pack byte
    0x98,              // time constant 152: 1000000 / 104 Hz
    VocPackPcm8,
};

const uint8_t VheadBuf2[VocContSize] = {VocSoundCont, 0x80, 0x70, 0x00};

uint32_t VocWriteStart(VocWriter* W, uint8_t* Out) {
  W->BlkCnt = VocBlockSamples;
  W->Ended = false;
  for (uint32_t I = 0; I < VocTemplateSize; ++I) Out[I] = VheadBuf1[I];
  return VocTemplateSize;
}

uint32_t VocWriteCount(VocWriter* W, uint32_t Count, uint8_t* Out) {
  // A Count beyond the room stops at 0 instead of wrapping, and the excess is not carried into the
  // next block.
  W->BlkCnt -= Count < W->BlkCnt ? Count : W->BlkCnt;
  if (W->BlkCnt > 0) return 0;
  for (uint32_t I = 0; I < VocContSize; ++I) Out[I] = VheadBuf2[I];
  W->BlkCnt = VocBlockSamples;
  return VocContSize;
}

// BlkCnt carries the progress between calls. With 10 samples open and a Room of 10, the first call
// gives 10 fill bytes, the second the terminator alone, the third 0. A Room of 0 also returns 0.
uint32_t VocWriteEnd(VocWriter* W, uint8_t* Out, uint32_t Room) {
  if (W->Ended || Room == 0) return 0;
  uint32_t N = W->BlkCnt < Room ? W->BlkCnt : Room;
  for (uint32_t I = 0; I < N; ++I) Out[I] = VocFillValue;
  W->BlkCnt -= N;
  if (W->BlkCnt == 0 && N < Room) {
    Out[N++] = VocTerminator;
    W->Ended = true;
  }
  return N;
}

uint32_t VocLe(const uint8_t* P, uint32_t Len) { return LeGet(P, Len); }

bool VocHeaderCheck(const uint8_t Head[VocHeadSize]) {
  for (uint32_t I = 0; I < VocCheckSize; ++I)
    if (Head[I] != VheadBuf1[I]) return false;
  return true;
}

bool VocRateOk(uint8_t TimeConst) {
  return TimeConst >= VocMinTimeConst && TimeConst <= VocMaxTimeConst;
}

uint32_t VocRateOf(uint8_t TimeConst) {
  const uint32_t Period = 256u - TimeConst;
  return (1000000u + Period / 2) / Period;
}

uint32_t VocRateOfExtended(uint16_t TimeConst, uint32_t Channels) {
  // Zero channels count as one, which keeps the divisor above 0. Mono with time constant 38912
  // gives 26624, hence 9615 Hz.
  const uint32_t Period = (65536u - TimeConst) * (Channels == 0 ? 1 : Channels);
  return (256000000u + Period / 2) / Period;
}

namespace {
bool RateOk(uint32_t Hz) { return Hz >= VocMinRate && Hz <= VocMaxRate; }
}  // namespace

VocFormatCheck VocCheckSound(const uint8_t Head[VocSoundHead]) {
  if (Head[1] != VocPackPcm8) return {VocFormatPacked, Head[1]};
  if (!VocRateOk(Head[0])) return {VocFormatRate, VocRateOf(Head[0])};
  return {VocFormatOk, 0};
}

VocFormatCheck VocCheckExtended(const uint8_t Head[VocExtendedHead]) {
  const uint32_t Channels = Head[3] == 0 ? 1 : 2;
  if (Head[2] != VocPackPcm8) return {VocFormatPacked, Head[2]};
  if (Channels != 1) return {VocFormatChannels, Channels};
  const uint32_t Hz = VocRateOfExtended(uint16_t(VocLe(Head, 2)), Channels);
  if (!RateOk(Hz)) return {VocFormatRate, Hz};
  return {VocFormatOk, 0};
}

VocFormatCheck VocCheckSoundNew(const uint8_t Head[VocSoundNewHead]) {
  const uint32_t Hz = VocLe(Head, 4);
  const uint16_t Codec = uint16_t(VocLe(Head + 6, 2));
  if (Head[4] != 8) return {VocFormatBits, Head[4]};
  if (Head[5] != 1) return {VocFormatChannels, Head[5]};
  if (Codec != VocCodecPcm8) return {VocFormatCodec, Codec};
  if (!RateOk(Hz)) return {VocFormatRate, Hz};
  return {VocFormatOk, 0};
}

uint64_t VocSilenceSamples(uint32_t Count, uint8_t TimeConst) {
  // Sample periods are (256 - time constant) microseconds.
  constexpr uint32_t Period = 256 - 152;
  // The product is 64-bit because a large Count would overflow 32 bits. 1000 samples at time
  // constant 56 last 200000 microseconds, which gives 1923.
  return (uint64_t(Count) * (256 - TimeConst) + Period / 2) / Period;
}
