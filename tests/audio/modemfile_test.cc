// ConvertToModemFile, the call that answerd and its web page use for
// greetings: every source kind into each of the modem's formats, the
// refusals with their reasons, and a destination that appears whole or not
// at all.
#include "audio/modemfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <thread>

#include "audio/voicefile.h"
#include "test_util.h"

namespace {

void PutLe(Bytes& B, uint32_t V, int Len) {
  for (int I = 0; I < Len; ++I) B.push_back(uint8_t(V >> (8 * I)));
}

// A 16-bit PCM WAV of Frames frames of a 440 Hz tone on every channel; its
// data size says DataFrames frames (more than it holds: a file cut short).
Bytes ToneWav(uint32_t Rate, uint16_t Channels, uint32_t Frames, uint32_t DataFrames = 0) {
  if (DataFrames == 0) DataFrames = Frames;
  const uint32_t Data = DataFrames * Channels * 2;
  Bytes B = {'R', 'I', 'F', 'F'};
  PutLe(B, 36 + Data, 4);
  for (char C : std::string("WAVEfmt ")) B.push_back(uint8_t(C));
  PutLe(B, 16, 4);
  PutLe(B, 1, 2);
  PutLe(B, Channels, 2);
  PutLe(B, Rate, 4);
  PutLe(B, Rate * Channels * 2, 4);
  PutLe(B, Channels * 2u, 2);
  PutLe(B, 16, 2);
  for (char C : std::string("data")) B.push_back(uint8_t(C));
  PutLe(B, Data, 4);
  for (uint32_t F = 0; F < Frames; ++F) {
    const int16_t V = int16_t(8000 * std::sin(2 * M_PI * 440.0 * F / Rate));
    for (uint16_t Ch = 0; Ch < Channels; ++Ch) PutLe(B, uint16_t(V), 2);
  }
  return B;
}

// The sample rate and data size of the 8-bit mono WAV at Path.
struct WavSeen {
  uint32_t Rate, Data;
  uint16_t Channels, Bits;
};
WavSeen SeeWav(const Bytes& B) {
  if (B.size() < 44) return {0, 0, 0, 0};
  auto Le = [&](size_t At, int Len) {
    uint32_t V = 0;
    for (int I = Len - 1; I >= 0; --I) V = V << 8 | B[At + I];
    return V;
  };
  return {Le(24, 4), Le(40, 4), uint16_t(Le(22, 2)), uint16_t(Le(34, 2))};
}

struct Case {
  const char* Name;
  Bytes Source;
  uint32_t Format, WavRate;
  int16_t Result;
  const char* Reason;  // part of the reason, for a failure
  uint8_t Compression;  // a voice file destination: its compression byte
  uint32_t MinData;     // at least this much data (voice data bytes or WAV data bytes)
};

class ModemFile : public testing::TestWithParam<Case> {
 protected:
  TempDir Dir;
};

TEST_P(ModemFile, ConvertsOrRefusesAndKeepsTheOldFile) {
  const Case& C = GetParam();
  const std::string Sour = Dir / "source", Dest = Dir / "greeting";
  WriteFile(Sour, C.Source);
  const Bytes Old = {'o', 'l', 'd'};
  WriteFile(Dest, Old);
  char Reason[512];
  EXPECT_EQ(ConvertToModemFile(Sour.c_str(), Dest.c_str(), C.Format, C.WavRate, Reason, sizeof Reason), C.Result)
      << Reason;
  const Bytes Got = ReadFile(Dest);
  if (C.Result != ConvOk) {
    EXPECT_NE(strstr(Reason, C.Reason), nullptr) << Reason;
    EXPECT_EQ(Got, Old) << "a failure replaced the destination";
  } else if (C.Format == ModemFileWav8) {
    const WavSeen W = SeeWav(Got);
    EXPECT_EQ(W.Rate, C.WavRate);
    EXPECT_EQ(W.Channels, 1);
    EXPECT_EQ(W.Bits, 8);
    EXPECT_GE(W.Data, C.MinData);
    EXPECT_EQ(Got.size(), 44 + W.Data + (W.Data & 1));
  } else {
    ASSERT_GE(Got.size(), VoiceHeadSize);
    EXPECT_EQ(VoiceHeaderCheck(Got.data()), C.Format == ModemFileVoice2 ? 1 : 2);
    EXPECT_EQ(Got[VoiceCompOffset], C.Compression);
    EXPECT_GE(Got.size() - VoiceHeadSize, C.MinData);
  }
  // Nothing else is left in the folder: no temporary file.
  size_t Files = 0;
  for (const auto& E : std::filesystem::directory_iterator(Dir.Path)) Files += E.is_regular_file();
  EXPECT_EQ(Files, 2u);
}

const Bytes Samples = SpeechLike(9615, 7);
const Bytes Mp4 = {0, 0, 0, 0x20, 'f', 't', 'y', 'p', 'M', '4', 'A', ' ', 0, 0, 0, 0, 'M', '4', 'A', ' '};

INSTANTIATE_TEST_SUITE_P(
    Kinds, ModemFile,
    testing::Values(
        // One second of 44.1 kHz stereo: 9615 samples, 3 bits each.
        Case{"StereoWavToVoice3", ToneWav(44100, 2, 44100), ModemFileVoice3, 0, ConvOk, "", 2, 9615 * 3 / 8},
        Case{"StereoWavToVoice2", ToneWav(44100, 2, 44100), ModemFileVoice2, 0, ConvOk, "", 1, 9615 / 4},
        Case{"StereoWavToWav8000", ToneWav(44100, 2, 44100), ModemFileWav8, 8000, ConvOk, "", 0, 8000},
        Case{"VocToWav8000", VocFile(Samples), ModemFileWav8, 8000, ConvOk, "", 0, 8000},
        Case{"VocToVoice2", VocFile(Samples), ModemFileVoice2, 0, ConvOk, "", 1, 9615 / 4},
        Case{"VoiceFileRecoded", VoiceFile(2, EncodeAll(2, Samples)), ModemFileVoice2, 0, ConvOk, "", 1, 9615 / 4},
        Case{"VoiceFileCopied", VoiceFile(0, EncodeAll(2, Samples)), ModemFileVoice3, 0, ConvOk, "", 2,
             9615 * 3 / 8},
        Case{"VoiceFileToWav", VoiceFile(1, EncodeAll(1, Samples)), ModemFileWav8, 11025, ConvOk, "", 0, 11000},
        Case{"CutShortWav", ToneWav(8000, 1, 4000, 8000), ModemFileVoice3, 0, ConvFormatError, "ends early", 0, 0},
        Case{"Mpeg4", Mp4, ModemFileVoice3, 0, ConvFormatError,
             "an MPEG-4 audio file, which this build cannot read: convert it with ffmpeg first", 0, 0},
        Case{"Text", Bytes(100, 'x'), ModemFileWav8, 8000, ConvFormatError, "not a VOC file", 0, 0},
        Case{"Empty", Bytes(), ModemFileVoice2, 0, ConvFormatError, "empty", 0, 0},
        Case{"BadRate", VocFile(Samples), ModemFileWav8, 999, ConvFormatError, "rate", 0, 0},
        Case{"BadFormat", VocFile(Samples), 9, 0, ConvFormatError, "format", 0, 0}));

TEST(ModemFileErrors, NamesAMissingSourceAndAMissingFolder) {
  TempDir Dir;
  char Reason[512];
  EXPECT_EQ(ConvertToModemFile((Dir / "none").c_str(), (Dir / "out").c_str(), ModemFileVoice3, 0, Reason,
                               sizeof Reason),
            ConvReadError);
  EXPECT_NE(strstr(Reason, "No such file"), nullptr) << Reason;
  WriteFile(Dir / "in.voc", VocFile(SpeechLike(100, 7)));
  EXPECT_EQ(ConvertToModemFile((Dir / "in.voc").c_str(), (Dir / "no/out").c_str(), ModemFileVoice3, 0, Reason,
                               sizeof Reason),
            ConvWriteError);
  EXPECT_NE(strstr(Reason, "no/out: No such file"), nullptr) << Reason;
  EXPECT_EQ(ConvertToModemFile((Dir / "in.voc").c_str(), (Dir / "in.voc").c_str(), ModemFileVoice3, 0, Reason,
                               sizeof Reason),
            ConvWriteError);
  EXPECT_NE(strstr(Reason, "same file"), nullptr) << Reason;
}

// Conversions are values: two threads converting at once each get their own
// file, the same as one alone makes.
TEST(ModemFileErrors, TwoConversionsAtOnce) {
  TempDir Dir;
  WriteFile(Dir / "a.wav", ToneWav(22050, 2, 22050 * 3));
  WriteFile(Dir / "b.voc", VocFile(SpeechLike(9615 * 3, 7)));
  char Ra[256], Rb[256];
  ASSERT_EQ(ConvertToModemFile((Dir / "a.wav").c_str(), (Dir / "a1").c_str(), ModemFileVoice3, 0, Ra, sizeof Ra), 0);
  ASSERT_EQ(ConvertToModemFile((Dir / "b.voc").c_str(), (Dir / "b1").c_str(), ModemFileWav8, 8000, Rb, sizeof Rb), 0);
  int16_t A = -1, B = -1;
  std::thread Ta([&] {
    A = ConvertToModemFile((Dir / "a.wav").c_str(), (Dir / "a2").c_str(), ModemFileVoice3, 0, Ra, sizeof Ra);
  });
  std::thread Tb([&] {
    B = ConvertToModemFile((Dir / "b.voc").c_str(), (Dir / "b2").c_str(), ModemFileWav8, 8000, Rb, sizeof Rb);
  });
  Ta.join();
  Tb.join();
  EXPECT_EQ(A, ConvOk) << Ra;
  EXPECT_EQ(B, ConvOk) << Rb;
  EXPECT_EQ(ReadFile(Dir / "a1"), ReadFile(Dir / "a2"));
  EXPECT_EQ(ReadFile(Dir / "b1"), ReadFile(Dir / "b2"));
}

}  // namespace
