/*
 * Turns 8-bit samples into codes of CompBit + 1 bits, a sign above a magnitude, and back. Encode
 * picks the code from the distance between sample and EstMax; Decode reads the sample out of
 * EstMax. Both run Adaptive, so two objects that start alike stay in step when they see the same
 * codes in the same order.
 */
#include "reference_codec.h"

RefCodec::RefCodec(uint8_t Bits) : CompBit(Bits) {
  if (Bits == 1) {
    MaxTbl[0] = 0x3800;
    MaxTbl[1] = 0x5600;
  }
}

void RefCodec::Adaptive(uint8_t DataBit) {
  EstMax = int16_t((int32_t(EstMax) * 3973 + 2048) / 4096);
  const uint8_t S = uint8_t(CompBit << 1);
  const uint8_t SignBit = DataBit & S;
  const uint8_t M = DataBit & uint8_t(~S);
  if ((Delta & 1) != 0 && SignBit == 0) EstMax = int16_t(EstMax + 1);
  // Table factors are in 1/16384: Delta 5 with 0x399A gives (73730 + 8192) >> 14 = 5. The result
  // waits in TmpDelta because the step below needs the old Delta.
  const int32_t TmpDelta = (int32_t(Delta) * MaxTbl[M] + 8192) >> 14;
  int16_t TmpMax = int16_t(Delta >> 1);
  for (uint8_t I = 0; I < M; ++I) TmpMax = int16_t(TmpMax + Delta);
  EstMax = SignBit != 0 ? int16_t(EstMax - TmpMax) : int16_t(EstMax + TmpMax);
  Delta = int16_t(TmpDelta);
}

uint8_t RefCodec::Decode(uint8_t Code) {
  Adaptive(Code);
  int16_t W = EstMax;
  if (W > 8191) W = 8191;
  if (W < -8192) W = -8192;
  return uint8_t((W >> 6) + 128);
}

void RefCodec::Encode(uint8_t Sample) {
  Rdata &= 0xFF00;
  const int16_t E = int16_t((int32_t(Sample) - 128) * 64 + 32);
  int16_t D = int16_t(E - EstMax);
  uint8_t Code = 0;
  if (D != 0) {
    if (D < 0) {
      D = int16_t(-D);
      Code = uint8_t(CompBit << 1);
    }
    uint8_t Cnt = uint8_t(CompBit * 2);
    // Cnt caps the magnitude: with CompBit 2 and Delta 5, D = 32 goes to 27, 22, 17, 12 and stops
    // at Code 3.
    for (;;) {
      if (D <= Delta) break;
      D = int16_t(D - Delta);
      if (--Cnt == 0) break;
      ++Code;
    }
  }
  Rdata = uint16_t(Rdata | (Code << (7 - CompBit)));
  for (int I = 0; I <= CompBit; ++I) {
    Rdata = uint16_t(Rdata << 1);
    if (--Rcnt == 0) {
      Out.push_back(uint8_t(Rdata >> 8));
      Rcnt = 8;
    }
  }
  Codes.push_back(Code);
  Adaptive(Code);
}
