// A plain transcription of the codec, step by step in 16-bit arithmetic with
// explicit casts, to hold the fast codec against.
#pragma once
#include <cstdint>
#include <vector>

struct RefCodec {
  int16_t Delta = 5;
  int16_t EstMax = 0;
  uint16_t Rdata = 0;
  uint8_t Rcnt = 8;
  uint8_t CompBit;
  int16_t MaxTbl[4] = {0x399A, 0x3A9F, 0x4D14, 0x6607};
  std::vector<uint8_t> Out;    // bytes written
  std::vector<uint8_t> Codes;  // every code chosen by Encode

  explicit RefCodec(uint8_t Bits);
  void Adaptive(uint8_t DataBit);
  uint8_t Decode(uint8_t Code);  // returns the sample
  void Encode(uint8_t Sample);
};
