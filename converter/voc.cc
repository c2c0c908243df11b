#include "converter/voc.h"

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

uint32_t VocLe(const uint8_t* P, uint32_t Len) {
  uint32_t Value = 0;
  for (uint32_t I = Len; I > 0; --I) Value = (Value << 8) | P[I - 1];
  return Value;
}

bool VocHeaderCheck(const uint8_t Head[VocHeadSize]) {
  for (uint32_t I = 0; I < VocCheckSize; ++I)
    if (Head[I] != VheadBuf1[I]) return false;
  return true;
}

bool VocRateOk(uint8_t TimeConst) {
  return TimeConst >= VocMinTimeConst && TimeConst <= VocMaxTimeConst;
}
