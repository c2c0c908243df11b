// tamro with the real clients of its formats: VOC files written by sox, ffmpeg
// and libsndfile from espeak-ng speech, the ones tamro takes and the ones it
// refuses, and tamro's VOC and WAV read back by sox, ffprobe and libsndfile.
// Each test is skipped, never passed, when a tool it needs is missing.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "test_util.h"

namespace {

class Interop : public testing::Test {
 protected:
  TempDir Dir;

  void Sh(const std::string& Command) {
    ASSERT_EQ(RunProgram("sh", {"-c", Command + " 2>/dev/null"}).Status, 0) << Command;
  }
  // About eight seconds of speech: more than 65535 samples at 9615 Hz.
  std::string Speech() {
    const std::string Wav = Dir / "speech.wav";
    Sh("espeak-ng -w " + Wav +
       " 'The quick brown fox jumps over the lazy dog. Please leave your message after the tone, "
       "and we will call you back as soon as we can. Thank you for calling.'");
    return Wav;
  }
  // The samples of a VOC file, as sox or ffmpeg decodes them.
  Bytes SoxSamples(const std::string& Voc) {
    Sh("sox " + Voc + " -t raw -e unsigned-integer -b 8 " + Dir / "samples.raw");
    return ReadFile(Dir / "samples.raw");
  }
  Bytes FfmpegSamples(const std::string& Voc) {
    Sh("ffmpeg -v error -y -i " + Voc + " -f u8 " + Dir / "samples.u8");
    return ReadFile(Dir / "samples.u8");
  }
  void ExpectEncodes(const std::string& Voc, const Bytes& Samples) {
    for (uint8_t Bits : {1, 2}) {
      const RunResult R = RunTamro({std::to_string(Bits), Voc, Dir / "out.dat"});
      EXPECT_EQ(R.Status, 0) << R.Out;
      EXPECT_EQ(ReadFile(Dir / "out.dat"), VoiceFile(Bits, RefEncode(Bits, Samples))) << int(Bits);
    }
  }
};

TEST_F(Interop, SoxVocConverts) {
  if (const char* T = MissingTool({"espeak-ng", "sox"})) GTEST_SKIP() << T << " is not installed";
  const std::string Voc = Dir / "sox.voc";
  Sh("sox " + Speech() + " -r 9615 -c 1 -b 8 -e unsigned-integer " + Voc);
  const Bytes Samples = SoxSamples(Voc);
  ASSERT_GT(Samples.size(), 65535u);
  ExpectEncodes(Voc, Samples);
}

TEST_F(Interop, FfmpegVocConverts) {
  if (const char* T = MissingTool({"espeak-ng", "ffmpeg"})) GTEST_SKIP() << T << " is not installed";
  const std::string Voc = Dir / "ffmpeg.voc";
  Sh("ffmpeg -v error -y -i " + Speech() + " -ar 9615 -ac 1 -c:a pcm_u8 " + Voc);
  const Bytes File = ReadFile(Voc);
  ASSERT_GE(File.size(), 26u);
  EXPECT_EQ(File[22] | File[23] << 8, 0x0114) << "ffmpeg writes version 1.20";
  const Bytes Samples = FfmpegSamples(Voc);
  ASSERT_GT(Samples.size(), 65535u);
  ExpectEncodes(Voc, Samples);
}

TEST_F(Interop, SndfileVocConverts) {
  if (const char* T = MissingTool({"espeak-ng", "sox", "sndfile-convert"})) GTEST_SKIP() << T << " is not installed";
  const std::string Wav = Dir / "mid.wav", Voc = Dir / "sndfile.voc";
  Sh("sox " + Speech() + " -r 9615 -c 1 -b 8 -e unsigned-integer " + Wav);
  Sh("sndfile-convert -pcmu8 " + Wav + " " + Voc);
  Sh("sndfile-convert -pcmu8 " + Voc + " " + Dir / "samples.raw");
  const Bytes Samples = ReadFile(Dir / "samples.raw");
  ASSERT_GT(Samples.size(), 65535u);
  ExpectEncodes(Voc, Samples);
}

struct RefusedCase {
  const char* Name;
  std::vector<const char*> Tools;
  std::string Make;  // a shell command from $IN (speech) to $OUT (the VOC)
  std::string Reason;
};

class InteropRefused : public Interop, public testing::WithParamInterface<RefusedCase> {};

// What the common writers make of 16-bit or stereo sound, or at another
// rate, is refused with the reason and the sox command that mends it; the
// voice file keeps just its header.
TEST_P(InteropRefused, WithTheReason) {
  const RefusedCase& C = GetParam();
  if (const char* T = MissingTool(C.Tools)) GTEST_SKIP() << T << " is not installed";
  const std::string Voc = Dir / "in.voc";
  Sh("IN=" + Speech() + " OUT=" + Voc + " MID=" + Dir / "mid.wav" + "; " + C.Make);
  const RunResult R = RunTamro({"2", Voc, Dir / "out.dat"});
  EXPECT_EQ(R.Status, 1);
  EXPECT_EQ(R.Out, "File format error on " + Voc + "\n");
  EXPECT_EQ(R.Err, "tamro: " + Voc + ": " + C.Reason + "; tamro takes 8-bit mono sound at 9174 to 10101 Hz (sox " +
                       Voc + " -r 9615 -c 1 -b 8 -e unsigned-integer fixed.voc)\n");
  EXPECT_EQ(ReadFile(Dir / "out.dat"), VoiceFile(2, {}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InteropRefused,
    testing::Values(
        RefusedCase{"Sox16Bit", {"espeak-ng", "sox"}, "sox $IN -r 9615 -c 1 -b 16 $OUT", "16-bit samples"},
        RefusedCase{"SoxStereo", {"espeak-ng", "sox"}, "sox $IN -r 9615 -c 2 -b 8 -e unsigned-integer $OUT", "stereo"},
        RefusedCase{"Sox8000Hz", {"espeak-ng", "sox"}, "sox $IN -r 8000 -c 1 -b 8 -e unsigned-integer $OUT",
                    "8000 Hz sound"},
        RefusedCase{"Ffmpeg16Bit", {"espeak-ng", "ffmpeg"}, "ffmpeg -v error -y -i $IN $OUT", "16-bit samples"},
        RefusedCase{"FfmpegStereo", {"espeak-ng", "ffmpeg"}, "ffmpeg -v error -y -i $IN -ar 9615 -ac 2 -c:a pcm_u8 $OUT",
                    "stereo"},
        RefusedCase{"Sndfile16Bit", {"espeak-ng", "sox", "sndfile-convert"},
                    "sox $IN -r 9615 $MID && sndfile-convert -pcm16 $MID $OUT", "16-bit samples"},
        RefusedCase{"SndfileStereo", {"espeak-ng", "sox", "sndfile-convert"},
                    "sox $IN -r 9615 -c 2 $MID && sndfile-convert -pcmu8 $MID $OUT", "stereo"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// tamro's WAV, and its VOC where libsndfile can read it (one sound block: it
// refuses a VOC of more than one section), as sox, ffprobe and sndfile-info
// see them: the sample counts agree, and sox's samples are the codec's.
TEST_F(Interop, TamroWavAndVocAreReadByAllThree) {
  if (const char* T = MissingTool({"sox", "ffprobe", "ffmpeg", "sndfile-info"})) GTEST_SKIP() << T << " is not installed";
  for (const size_t DataBytes : {3001u, 40000u}) {
    SCOPED_TRACE(DataBytes);
    const Bytes Data = SpeechLike(DataBytes, 31);
    WriteFile(Dir / "in.dat", VoiceFile(2, Data));
    ASSERT_EQ(RunTamro({"w", Dir / "in.dat", Dir / "out.wav"}).Status, 0);
    ASSERT_EQ(RunTamro({"0", Dir / "in.dat", Dir / "out.voc"}).Status, 0);
    const size_t N = DataBytes * 8 / 3;
    Bytes Codes(N);
    for (size_t I = 0, Bit = 0; I < N; ++I)
      for (int B = 0; B < 3; ++B, ++Bit) Codes[I] = uint8_t(Codes[I] << 1 | ((Data[Bit / 8] >> (7 - Bit % 8)) & 1));
    const Bytes Samples = RefDecode(2, Codes);

    const std::string Wav = Dir / "out.wav";
    EXPECT_EQ(ShellOut("sox --i -s " + Wav), std::to_string(N) + "\n");
    EXPECT_EQ(ShellOut("ffprobe -v error -show_entries stream=duration_ts,sample_rate -of csv=p=0 " + Wav),
              "9615," + std::to_string(N) + "\n");
    EXPECT_EQ(ShellOut("sndfile-info " + Wav + " | sed -n 's/^Frames *: //p'"), std::to_string(N) + "\n");
    EXPECT_EQ(SoxSamples(Wav), Samples);

    const std::string Voc = Dir / "out.voc";
    const size_t Filled = (N / 28800 + 1) * 28800;
    EXPECT_EQ(SoxSamples(Voc).size(), Filled);
    EXPECT_EQ(FfmpegSamples(Voc).size(), Filled);
    if (Filled == 28800) {
      EXPECT_EQ(ShellOut("sndfile-info " + Voc + " | sed -n 's/^Frames *: //p'"), std::to_string(Filled) + "\n");
    }
  }
}

// tamro's VOC as sox and ffprobe read it: 9615 Hz, every block of 28800
// samples, the samples those of the codec.
TEST_F(Interop, TamroVocIsReadBySoxAndFfprobe) {
  if (const char* T = MissingTool({"espeak-ng", "sox", "ffprobe", "ffmpeg"})) GTEST_SKIP() << T << " is not installed";
  Sh("sox " + Speech() + " -r 9615 -c 1 -b 8 -e unsigned-integer " + Dir / "in.voc");
  ASSERT_EQ(RunTamro({"2", Dir / "in.voc", Dir / "in.dat"}).Status, 0);
  const Bytes Voice = ReadFile(Dir / "in.dat");
  ASSERT_EQ(RunTamro({"0", Dir / "in.dat", Dir / "out.voc"}).Status, 0);

  Bytes Data(Voice.begin() + 16, Voice.end()), Codes(Data.size() * 4);
  Codes.resize(Data.size() * 8 / 3);
  for (size_t I = 0, Bit = 0; I < Codes.size(); ++I)
    for (int B = 0; B < 3; ++B, ++Bit) Codes[I] = uint8_t(Codes[I] << 1 | ((Data[Bit / 8] >> (7 - Bit % 8)) & 1));
  Bytes Expected = RefDecode(2, Codes);
  Expected.resize((Expected.size() / 28800 + 1) * 28800, 0x7F);

  const std::string Out = Dir / "out.voc";
  const std::string SoxRate = ShellOut("sox --i -r " + Out);  // sox says 9615.38
  ASSERT_FALSE(SoxRate.empty());
  EXPECT_EQ(std::lround(std::stod(SoxRate)), 9615);
  EXPECT_EQ(SoxSamples(Out), Expected);
  EXPECT_EQ(ShellOut("ffprobe -v error -show_entries stream=sample_rate -of csv=p=0 " + Out), "9615\n");
  EXPECT_EQ(FfmpegSamples(Out), Expected);
}

// Voice file to VOC, through sox, and back: the codes are those the codec
// gives for the decoded samples.
TEST_F(Interop, RoundTripThroughSoxAgreesWithCodec) {
  if (const char* T = MissingTool({"sox"})) GTEST_SKIP() << T << " is not installed";
  for (uint8_t Compression : {1, 2}) {
    const Bytes Data = SpeechLike(40000, Compression);
    WriteFile(Dir / "a.dat", VoiceFile(Compression, Data));
    ASSERT_EQ(RunTamro({"0", Dir / "a.dat", Dir / "a.voc"}).Status, 0);
    Sh("sox " + Dir / "a.voc" + " -t voc " + Dir / "b.voc");
    ASSERT_EQ(RunTamro({std::to_string(Compression), Dir / "b.voc", Dir / "b.dat"}).Status, 0);
    const Bytes Voc = ReadFile(Dir / "a.voc");
    Bytes Samples;
    for (size_t At = 32; At + 1 < Voc.size(); At += 28804)
      Samples.insert(Samples.end(), Voc.begin() + long(At), Voc.begin() + long(At + 28800));
    EXPECT_EQ(ReadFile(Dir / "b.dat"), VoiceFile(Compression, RefEncode(Compression, Samples)));
  }
}

}  // namespace
