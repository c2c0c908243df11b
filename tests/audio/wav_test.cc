// The WAV writer: the header's fields for each format, the pad byte of an
// odd data size counted in the RIFF size, and the end of a file on a
// seekable stream, on a pipe and on a full device.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "audio/wav.h"
#include "test_util.h"

namespace {

uint32_t Le(const uint8_t* P, int N) {
  uint32_t V = 0;
  for (int I = N - 1; I >= 0; --I) V = V << 8 | P[I];
  return V;
}

struct HeaderCase {
  const char* Name;
  WavFormat Format;
  uint64_t DataBytes;
  uint32_t RiffSize, ByteRate, Frame, DataSize;
};

class WavHeader : public testing::TestWithParam<HeaderCase> {};

TEST_P(WavHeader, HoldsTheFormatAndTheSizes) {
  const HeaderCase& C = GetParam();
  uint8_t H[WavHeadSize];
  WavHeaderFill(H, C.Format, C.DataBytes);
  EXPECT_EQ(std::string(H, H + 4) + std::string(H + 8, H + 16) + std::string(H + 36, H + 40), "RIFFWAVEfmt data");
  EXPECT_EQ(Le(H + 4, 4), C.RiffSize);
  EXPECT_EQ(Le(H + 16, 4), 16u);
  EXPECT_EQ(Le(H + 20, 2), C.Format.Tag);
  EXPECT_EQ(Le(H + 22, 2), 1u);  // mono
  EXPECT_EQ(Le(H + 24, 4), C.Format.Rate);
  EXPECT_EQ(Le(H + 28, 4), C.ByteRate);
  EXPECT_EQ(Le(H + 32, 2), C.Frame);
  EXPECT_EQ(Le(H + 34, 2), C.Format.Bits);
  EXPECT_EQ(Le(H + 40, 4), C.DataSize);
  EXPECT_TRUE(WavIsWav(H, WavHeadSize));
}

INSTANTIATE_TEST_SUITE_P(
    Formats, WavHeader,
    testing::Values(HeaderCase{"Pcm8Even", {WavTagPcm, 8, 9615}, 4, 40, 9615, 1, 4},
                    // The pad byte after an odd data size is part of the RIFF chunk.
                    HeaderCase{"Pcm8Odd", {WavTagPcm, 8, 9615}, 3, 40, 9615, 1, 3},
                    HeaderCase{"Pcm16", {WavTagPcm, 16, 8000}, 1000, 1036, 16000, 2, 1000},
                    HeaderCase{"Alaw", {WavTagAlaw, 8, 8000}, 8, 44, 8000, 1, 8},
                    HeaderCase{"MulawOdd", {WavTagMulaw, 8, 7200}, 7, 44, 7200, 1, 7},
                    // Beyond what 32-bit sizes hold: the largest, without wrapping.
                    HeaderCase{"TooLong", {WavTagPcm, 8, 8000}, uint64_t(1) << 33, 0xFFFFFFF8u, 8000, 1, WavMaxData}),
    [](const auto& Info) { return std::string(Info.param.Name); });

const WavFormat Pcm8 = {WavTagPcm, 8, 8000};

// Writes a WAV of Data to F the way a recorder does: a header for an
// unknown size, the data, the end.
bool WriteWav(FILE* F, const Bytes& Data) {
  return WavWriteHeader(F, Pcm8, WavUnknownSize) && fwrite(Data.data(), 1, Data.size(), F) == Data.size() &&
         WavWriteEnd(F, Pcm8, Data.size(), WavUnknownSize);
}

Bytes Header(uint64_t DataBytes) {
  Bytes H(WavHeadSize);
  WavHeaderFill(H.data(), Pcm8, DataBytes);
  return H;
}

// An odd number of samples on a seekable file: the true sizes replace the
// unknown ones, the pad byte follows the data, and the stream is left at
// its end.
TEST(WavWriter, SeekableFileGetsTheTrueSizesAndThePadByte) {
  TempDir Dir;
  FILE* F = fopen((Dir / "a.wav").c_str(), "w+b");
  ASSERT_NE(F, nullptr);
  ASSERT_TRUE(WriteWav(F, {1, 2, 3}));
  EXPECT_EQ(ftell(F), long(WavHeadSize + 4));
  ASSERT_EQ(fclose(F), 0);
  Bytes Want = Header(3);
  Want.insert(Want.end(), {1, 2, 3, 0});
  EXPECT_EQ(ReadFile(Dir / "a.wav"), Want);
  EXPECT_EQ(Le(Want.data() + 4, 4), 40u);  // 36 + 3 + the pad byte
}

// A pipe keeps the header for an unknown size; the pad byte still comes.
TEST(WavWriter, PipeKeepsTheUnknownSize) {
  int P[2];
  ASSERT_EQ(pipe(P), 0);
  FILE* W = fdopen(P[1], "wb");
  ASSERT_NE(W, nullptr);
  ASSERT_TRUE(WriteWav(W, {9, 8, 7}));
  ASSERT_EQ(fclose(W), 0);
  Bytes Got(100);
  Got.resize(size_t(read(P[0], Got.data(), Got.size())));
  close(P[0]);
  Bytes Want = Header(WavUnknownSize);
  Want.insert(Want.end(), {9, 8, 7, 0});
  EXPECT_EQ(Got, Want);
}

// A full device: the failure is reported, not taken for success.
TEST(WavWriter, AFailedWriteIsReported) {
  FILE* F = fopen("/dev/full", "wb");
  if (F == nullptr) GTEST_SKIP() << "no /dev/full";
  EXPECT_FALSE(WriteWav(F, Bytes(5, 128)));
  fclose(F);
}

}  // namespace

namespace {

// The one RIFF walker that the library, tamro, modemsim and the modem
// library read WAV headers with.
struct ChunkCase {
  const char* Name;
  std::string Head;  // the bytes, as text with escapes
  WavHead Result;
  uint16_t Tag, Channels;
  uint32_t Rate, DataAt, DataBytes;
};

class WavChunks : public testing::TestWithParam<ChunkCase> {};

TEST_P(WavChunks, WalksTheChunks) {
  const ChunkCase& C = GetParam();
  WavInfo W;
  EXPECT_EQ(WavReadHeader(reinterpret_cast<const uint8_t*>(C.Head.data()), uint32_t(C.Head.size()), &W), C.Result);
  if (C.Result != WavHeadOk) return;
  EXPECT_EQ(W.Tag, C.Tag);
  EXPECT_EQ(W.Channels, C.Channels);
  EXPECT_EQ(W.Rate, C.Rate);
  EXPECT_EQ(W.DataAt, C.DataAt);
  EXPECT_EQ(W.DataBytes, C.DataBytes);
}

const std::string Riff = std::string("RIFF\0\0\0\0WAVE", 12);
const std::string Fmt = std::string("fmt \x10\0\0\0\x01\0\x01\0\x40\x1f\0\0\x40\x1f\0\0\x01\0\x08\0", 24);
const std::string Data = std::string("data\x05\0\0\0", 8);

INSTANTIATE_TEST_SUITE_P(
    Cases, WavChunks,
    testing::Values(
        ChunkCase{"Plain", Riff + Fmt + Data, WavHeadOk, 1, 1, 8000, 44, 5},
        // An odd chunk before the format is followed by its pad byte.
        ChunkCase{"OddChunkFirst", Riff + std::string("LIST\x03\0\0\0abc\0", 12) + Fmt + Data, WavHeadOk, 1, 1,
                   8000, 56, 5},
        ChunkCase{"Extensible",
                   Riff + std::string("fmt \x28\0\0\0\xfe\xff\x02\0\x44\xac\0\0\0\0\0\0\x04\0\x10\0\x16\0\x10\0\0\0\0\0"
                                      "\x01\0\0\0\0\0\x10\0\x80\0\0\xaa\0\x38\x9b\x71",
                                      48) +
                       Data,
                   WavHeadOk, 1, 2, 44100, 68, 5},
        ChunkCase{"DataBeforeFormat", Riff + Data + Fmt, WavHeadNoFormat, 0, 0, 0, 0, 0},
        ChunkCase{"FormatTooShort", Riff + std::string("fmt \x0e\0\0\0", 8) + std::string(14, '\0') + Data,
                   WavHeadNoFormat, 0, 0, 0, 0, 0},
        ChunkCase{"NoData", Riff + Fmt, WavHeadNoData, 0, 0, 0, 0, 0},
        ChunkCase{"ChunkPastTheEnd", Riff + Fmt + std::string("junk\xff\xff\xff\x7f", 8) + Data, WavHeadNoData, 0, 0,
                   0, 0, 0},
        ChunkCase{"NotWav", std::string("RIFF\0\0\0\0AVI ", 12) + Fmt + Data, WavHeadNotWav, 0, 0, 0, 0, 0}));

}  // namespace
