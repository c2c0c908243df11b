// The voice file header and the packing of 2-bit and 3-bit codes.
#include <gtest/gtest.h>

#include <random>

#include "audio/voicefile.h"
#include "test_util.h"

namespace {

// Bits is one less than the width of a code: 1 stands for 2-bit codes, 2 for 3-bit codes. Unpacked
// is shorter than Codes where packing drops an incomplete last byte.
struct PackCase {
  const char* Name;
  uint8_t Bits;
  Bytes Codes, Packed;
  Bytes Unpacked;  // what reading the packed bytes gives back
};

class VoicePacking : public testing::TestWithParam<PackCase> {};

TEST_P(VoicePacking, PacksAndUnpacks) {
  const PackCase& C = GetParam();
  Bytes Out(C.Codes.size());
  Out.resize(PackCodes(C.Codes.data(), uint32_t(C.Codes.size()), C.Bits, Out.data()));
  EXPECT_EQ(Out, C.Packed);
  // Four codes a byte is the most there can be, reached with 2-bit codes.
  Bytes Codes(C.Packed.size() * 4);
  Codes.resize(UnpackCodes(C.Packed.data(), uint32_t(C.Packed.size()), C.Bits, Codes.data()));
  EXPECT_EQ(Codes, C.Unpacked);
}

// The first code takes the highest bits: 1, 2, 3, 0 is 01 10 11 00, or 0x6C. Three-bit codes run
// across bytes: 001 010 01 is 0x29, and the last bit of code 3 opens the next byte. Six 3-bit
// codes are 18 bits, so two bytes are kept, and their 16 bits hold five whole codes.
INSTANTIATE_TEST_SUITE_P(
    Cases, VoicePacking,
    testing::Values(PackCase{"FourTwoBit", 1, {1, 2, 3, 0}, {0x6C}, {1, 2, 3, 0}},
                    PackCase{"EightThreeBit", 2, {1, 2, 3, 4, 5, 6, 7, 0}, {0x29, 0xCB, 0xB8}, {1, 2, 3, 4, 5, 6, 7, 0}},
                    // 15 bits: one byte; its two codes come back.
                    PackCase{"FiveThreeBit", 2, {1, 2, 3, 4, 5}, {0x29}, {1, 2}},
                    // Two bytes of a group give codes 1 to 5, never a code of missing bits.
                    PackCase{"SixThreeBit", 2, {7, 7, 7, 7, 7, 7}, {0xFF, 0xFF}, {7, 7, 7, 7, 7}},
                    PackCase{"ThreeTwoBit", 1, {3, 3, 3}, {}, {}}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST(VoicePacking, RandomRoundTrip) {
  std::mt19937 Rng(9);
  for (uint8_t Bits : {1, 2}) {
    // 24000 codes fill whole bytes at both widths, 6000 and 9000, so no tail is dropped and the
    // round trip must be exact.
    Bytes Codes(24000);
    // The mask is 3 for 2-bit codes and 7 for 3-bit codes.
    for (uint8_t& C : Codes) C = uint8_t(Rng() & ((1u << (Bits + 1)) - 1));
    Bytes Packed(Codes.size());
    Packed.resize(PackCodes(Codes.data(), uint32_t(Codes.size()), Bits, Packed.data()));
    ASSERT_EQ(Packed.size(), Codes.size() * (Bits + 1u) / 8);
    Bytes Back(Packed.size() * 4);
    Back.resize(UnpackCodes(Packed.data(), uint32_t(Packed.size()), Bits, Back.data()));
    EXPECT_EQ(Back, Codes);
  }
}

// Result is the Bits value for the codec, or an error code. Compression 0 and 2 both give 2.
struct HeaderCase {
  const char* Name;
  Bytes Head;
  int16_t Result;
};

// H is a copy, so Good3 stays unchanged for the other cases.
Bytes WithByte(Bytes H, size_t At, uint8_t V) {
  H[At] = V;
  return H;
}

const Bytes Good3 = VoiceFile(2, {});

class VoiceHeader : public testing::TestWithParam<HeaderCase> {};

// The check gets no length, so each Head must hold a full header.
TEST_P(VoiceHeader, Check) { EXPECT_EQ(VoiceHeaderCheck(GetParam().Head.data()), GetParam().Result); }

INSTANTIATE_TEST_SUITE_P(
    Cases, VoiceHeader,
    testing::Values(HeaderCase{"ThreeBit", Good3, 2}, HeaderCase{"TwoBit", VoiceFile(1, {}), 1},
                    HeaderCase{"ModemRecording", VoiceFile(0, {}), 2},
                    HeaderCase{"ReservedBytesIgnored", {'K', 'o', 'v', 'r', 'a', 2, 9, 8, 7, 6, 2, 1, 2, 3, 4, 5}, 2},
                    HeaderCase{"ByteFiveNotTwo", WithByte(Good3, 5, 0), VoiceBadSignature},
                    HeaderCase{"FirstByteZero", WithByte(Good3, 0, 0), VoiceBadSignature},
                    HeaderCase{"LowerCaseMagic", WithByte(Good3, 0, 'k'), VoiceBadSignature},
                    HeaderCase{"CompressionThree", VoiceFile(3, {}), VoiceBadCompression},
                    HeaderCase{"CompressionFF", VoiceFile(0xFF, {}), VoiceBadCompression}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST(VoiceHeader, FillWritesTemplateAndCompression) {
  // Left uninitialised, so the comparison also covers the zero bytes that VoiceHeaderFill has to
  // write.
  uint8_t Head[VoiceHeadSize];
  VoiceHeaderFill(Head, 1);
  EXPECT_EQ(Bytes(Head, Head + VoiceHeadSize), VoiceFile(1, {}));
}

}  // namespace
