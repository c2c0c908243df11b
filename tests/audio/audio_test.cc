// Sound files of other formats into tamro, and its WAV at other rates and in
// 16 bits, next to sox, ffmpeg and libsndfile as writers and readers: the
// samples before encoding against sox's conversion of the same file, the
// codes tamro writes of them, what sounds like the source after the codec,
// and tamro's WAV as the three read it. Each test is skipped, never passed,
// when a tool it needs is missing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "audio/audioin.h"
#include "audio/wav.h"
#include "test_util.h"

namespace {

class Audio : public testing::Test {
 protected:
  TempDir Dir;

  void Sh(const std::string& Command) {
    const RunResult R = RunProgram("sh", {"-c", Command});
    ASSERT_EQ(R.Status, 0) << Command << "\n" << R.Err;
  }
  // About three seconds of speech in the left channel and a quieter tone in
  // the right, 16-bit at 22050 Hz: stereo whose mix differs from either side.
  std::string Stereo() {
    const std::string Speech = Dir / "speech.wav", Tone = Dir / "tone.wav", Out = Dir / "stereo.wav";
    Sh("espeak-ng -w " + Speech + " 'Please leave your message after the tone. Thank you for calling.'");
    Sh("sox " + Speech + " " + Tone + " synth sine 700 vol 0.2");
    Sh("sox -M " + Speech + " " + Tone + " -b 16 " + Out);
    return Out;
  }
  // The samples that AudioRead gives of a file.
  static Bytes TamroSamples(const std::string& Path) {
    FILE* F = fopen(Path.c_str(), "rb");
    EXPECT_NE(F, nullptr) << Path;
    if (F == nullptr) return {};
    Bytes Out;
    if (AudioOpen(F, nullptr, 0)) {
      uint8_t Buf[AudioMinRead];
      for (int32_t N; (N = AudioRead(Buf, sizeof Buf)) > 0;) Out.insert(Out.end(), Buf, Buf + N);
    } else {
      ADD_FAILURE() << Path << ": " << AudioError();
    }
    AudioClose();
    fclose(F);
    return Out;
  }
  // sox's own conversion to what tamro encodes, without dither.
  Bytes SoxSamples(const std::string& Path) {
    Sh("sox -D " + Path + " -r 9615 -c 1 -b 8 -e unsigned-integer -t raw " + Dir / "sox.raw");
    return ReadFile(Dir / "sox.raw");
  }
};

// Normalised cross-correlation of two 8-bit sample runs over their common
// length.
double Correlation(const Bytes& A, const Bytes& B) {
  const size_t N = std::min(A.size(), B.size());
  double Ma = 0, Mb = 0;
  for (size_t I = 0; I < N; ++I) Ma += A[I], Mb += B[I];
  Ma /= double(N), Mb /= double(N);
  double Ab = 0, Aa = 0, Bb = 0;
  for (size_t I = 0; I < N; ++I) {
    const double X = A[I] - Ma, Y = B[I] - Mb;
    Ab += X * Y, Aa += X * X, Bb += Y * Y;
  }
  return Ab / std::sqrt(Aa * Bb);
}

struct SourceCase {
  const char* Name;
  std::vector<const char*> Tools;
  std::string Make;  // a shell command from $IN (the stereo file) to $OUT
  bool Exact;        // no resampling and no mixing: sox's samples exactly
};

class AudioSource : public Audio, public testing::WithParamInterface<SourceCase> {};

// The samples before encoding agree with sox's conversion of the same file:
// resampled by two different filters they may differ by a step here and
// there, and where nothing is resampled they are the same. tamro's voice
// file holds exactly the codes of those samples.
TEST_P(AudioSource, AgreesWithSox) {
  const SourceCase& C = GetParam();
  if (const char* T = MissingTool(C.Tools)) GTEST_SKIP() << T << " is not installed";
  const std::string In = Stereo(), Out = Dir / "in";
  Sh("IN=" + In + " OUT=" + Out + "; " + C.Make);
  const Bytes Ours = TamroSamples(Out), Sox = SoxSamples(Out);
  ASSERT_GT(Sox.size(), 20000u);
  if (C.Exact) {
    EXPECT_EQ(Ours, Sox);
  } else {
    EXPECT_LE(std::max(Ours.size(), Sox.size()) - std::min(Ours.size(), Sox.size()), 1u);
    size_t Within1 = 0, Worst = 0;
    for (size_t I = 0; I < std::min(Ours.size(), Sox.size()); ++I) {
      const size_t D = size_t(std::abs(int(Ours[I]) - int(Sox[I])));
      Within1 += D <= 1;
      Worst = std::max(Worst, D);
    }
    EXPECT_GE(double(Within1), 0.99 * double(Sox.size()));
    EXPECT_LE(Worst, 2u);
  }
  for (uint8_t Bits : {1, 2}) {
    const RunResult R = RunTamro({std::to_string(Bits), Out, Dir / "out.dat"});
    ASSERT_EQ(R.Status, 0) << R.Err;
    EXPECT_EQ(ReadFile(Dir / "out.dat"), VoiceFile(Bits, RefEncode(Bits, Ours))) << int(Bits);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AudioSource,
    testing::Values(
        SourceCase{"SoxWav8000", {"espeak-ng", "sox"}, "sox $IN -r 8000 -t wav $OUT", false},
        SourceCase{"SoxWav22050", {"espeak-ng", "sox"}, "sox $IN -t wav $OUT", false},
        SourceCase{"SoxWav44100", {"espeak-ng", "sox"}, "sox $IN -r 44100 -t wav $OUT", false},
        SourceCase{"SoxMono9615IsExact", {"espeak-ng", "sox"}, "sox $IN -r 9615 -c 1 -t wav $OUT", true},
        SourceCase{"SoxFlac24Bit", {"espeak-ng", "sox"}, "sox $IN -b 24 -r 44100 -t flac $OUT", false},
        SourceCase{"SoxAiff", {"espeak-ng", "sox"}, "sox $IN -r 16000 -t aiff $OUT", false},
        SourceCase{"SoxFloat", {"espeak-ng", "sox"}, "sox $IN -e floating-point -b 32 -t wav $OUT", false},
        SourceCase{"SoxEightBitMono", {"espeak-ng", "sox"}, "sox $IN -c 1 -b 8 -e unsigned-integer -t wav $OUT", false},
        SourceCase{"FfmpegWav44100", {"espeak-ng", "sox", "ffmpeg"}, "ffmpeg -v error -i $IN -ar 44100 -f wav $OUT",
                   false},
        SourceCase{"FfmpegOggVorbis", {"espeak-ng", "sox", "ffmpeg"},
                   "ffmpeg -v error -i $IN -ar 22050 -c:a libvorbis -f ogg $OUT", false},
        SourceCase{"SndfileWav", {"espeak-ng", "sox", "sndfile-convert"}, "sndfile-convert -pcm16 $IN $OUT.wav && mv $OUT.wav $OUT",
                   false},
        SourceCase{"SndfileFlac", {"espeak-ng", "sox", "sndfile-convert"}, "sndfile-convert $IN $OUT.flac && mv $OUT.flac $OUT",
                   false}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// A source read through libsndfile from a pipe gives what it gives from
// the file (it is copied into a temporary file first).
TEST_F(Audio, FromAPipeAsFromTheFile) {
  if (const char* T = MissingTool({"espeak-ng", "sox"})) GTEST_SKIP() << T << " is not installed";
  const std::string In = Stereo();
  ASSERT_EQ(RunTamro({"2", In, Dir / "file.dat"}).Status, 0);
  for (const char* Type : {"wav", "flac", "aiff"}) {
    Sh("sox " + In + " -t " + Type + " - | " + TAMRO_PATH + " 2 - " + Dir / "pipe.dat");
    EXPECT_EQ(ReadFile(Dir / "pipe.dat"), ReadFile(Dir / "file.dat")) << Type;
  }
}

// Through libsndfile and the codec, a voice file made of 16-bit stereo at
// 44100 Hz still sounds like the source: its decoded samples correlate with
// sox's mono 9615 Hz version of it.
TEST_F(Audio, VoiceFileSoundsLikeTheSource) {
  if (const char* T = MissingTool({"espeak-ng", "sox"})) GTEST_SKIP() << T << " is not installed";
  const std::string In = Dir / "in44.wav";
  Sh("sox " + Stereo() + " -r 44100 " + In);
  const Bytes Reference = SoxSamples(In);
  for (const auto& [Type, Least] : {std::pair<const char*, double>{"2", 0.95}, {"1", 0.9}}) {
    ASSERT_EQ(RunTamro({Type, In, Dir / "out.dat"}).Status, 0);
    ASSERT_EQ(RunTamro({"w", Dir / "out.dat", Dir / "out.wav"}).Status, 0);
    const Bytes Decoded = SoxSamples(Dir / "out.wav");
    EXPECT_NEAR(double(Decoded.size()), double(Reference.size()), 1.0);
    EXPECT_GT(Correlation(Decoded, Reference), Least) << "type " << Type;
  }
}

struct RateCase {
  const char* Name;
  std::vector<std::string> Options;
  uint32_t Rate;
  uint32_t Bits;
};

class AudioWavOut : public Audio, public testing::WithParamInterface<RateCase> {};

// tamro's WAV at another rate or in 16 bits, as sox, ffprobe and
// sndfile-info read it: the rate, the size and the count of samples,
// ceil(N * rate / 9615) of N decoded ones; its samples agree with sox's own
// resampling of the decoded samples within a step (half a step at 16 bits,
// scaled).
TEST_P(AudioWavOut, ReadByAllThree) {
  const RateCase& C = GetParam();
  if (const char* T = MissingTool({"sox", "ffprobe", "sndfile-info"})) GTEST_SKIP() << T << " is not installed";
  // Codes of speech-like sound, which decode to speech-like sound again.
  const Bytes Codes = RefEncode(2, SpeechLike(80000, 50));
  const size_t Decoded = Codes.size() * 8 / 3;
  WriteFile(Dir / "in.dat", VoiceFile(2, Codes));
  ASSERT_EQ(RunTamro({"w", Dir / "in.dat", Dir / "plain.wav"}).Status, 0);
  std::vector<std::string> Args = C.Options;
  for (const std::string& A : {std::string("w"), Dir / "in.dat", Dir / "out.wav"}) Args.push_back(A);
  ASSERT_EQ(RunTamro(Args).Status, 0);
  const std::string Out = Dir / "out.wav";
  const uint64_t N = (uint64_t(Decoded) * C.Rate + 9614) / 9615;
  EXPECT_EQ(ReadFile(Out).size(), 44 + N * C.Bits / 8 + (N * C.Bits / 8) % 2);
  EXPECT_EQ(ShellOut("sox --i -r " + Out), std::to_string(C.Rate) + "\n");
  EXPECT_EQ(ShellOut("sox --i -b " + Out), std::to_string(C.Bits) + "\n");
  EXPECT_EQ(ShellOut("sox --i -s " + Out), std::to_string(N) + "\n");
  EXPECT_EQ(ShellOut("ffprobe -v error -show_entries stream=duration_ts,sample_rate -of csv=p=0 " + Out),
            std::to_string(C.Rate) + "," + std::to_string(N) + "\n");
  EXPECT_EQ(ShellOut("sndfile-info " + Out + " | sed -n 's/^Frames *: //p'"), std::to_string(N) + "\n");
  // Both as 8-bit at the rate asked, by sox: ours, and sox's of the plain WAV.
  Sh("sox -D " + Out + " -b 8 -e unsigned-integer -t raw " + Dir / "ours.raw");
  Sh("sox -D " + Dir / "plain.wav" + " -r " + std::to_string(C.Rate) + " -b 8 -e unsigned-integer -t raw " +
     Dir / "sox.raw");
  const Bytes Ours = ReadFile(Dir / "ours.raw"), Sox = ReadFile(Dir / "sox.raw");
  size_t Within1 = 0;
  for (size_t I = 0; I < std::min(Ours.size(), Sox.size()); ++I) Within1 += std::abs(int(Ours[I]) - int(Sox[I])) <= 1;
  EXPECT_GE(double(Within1), 0.99 * double(Sox.size()));
}

INSTANTIATE_TEST_SUITE_P(Cases, AudioWavOut,
                         testing::Values(RateCase{"At8000", {"-r", "8000"}, 8000, 8},
                                         RateCase{"At8000In16Bits", {"-r8000", "-b16"}, 8000, 16},
                                         RateCase{"At44100In16Bits", {"--rate=44100", "--bits", "16"}, 44100, 16},
                                         RateCase{"At9615In16Bits", {"-b", "16"}, 9615, 16}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// At the voice file's own rate nothing is resampled: 16 bits are exactly the
// decoded samples scaled, and -r 9615 -b 8 is the default byte for byte;
// written to a pipe, the sizes are those of the file.
TEST_F(Audio, WavAtTheVoiceRateIsExact) {
  WriteFile(Dir / "in.dat", VoiceFile(1, SpeechLike(5001, 51)));
  ASSERT_EQ(RunTamro({"w", Dir / "in.dat", Dir / "plain.wav"}).Status, 0);
  ASSERT_EQ(RunTamro({"-r", "9615", "-b", "8", "w", Dir / "in.dat", Dir / "same.wav"}).Status, 0);
  EXPECT_EQ(ReadFile(Dir / "same.wav"), ReadFile(Dir / "plain.wav"));
  ASSERT_EQ(RunTamro({"-b", "16", "w", Dir / "in.dat", Dir / "w16.wav"}).Status, 0);
  const Bytes Plain = ReadFile(Dir / "plain.wav"), W16 = ReadFile(Dir / "w16.wav");
  const size_t N = 5001 * 4;
  ASSERT_EQ(W16.size(), 44 + 2 * N);
  uint8_t Head[WavHeadSize];
  WavHeaderFill(Head, {WavTagPcm, 16, 9615}, 2 * N);
  EXPECT_TRUE(std::equal(Head, Head + WavHeadSize, W16.begin()));
  for (size_t I = 0; I < N; ++I) {
    const int16_t S = int16_t(W16[44 + 2 * I] | W16[45 + 2 * I] << 8);
    ASSERT_EQ(S, (int(Plain[44 + I]) - 128) * 256) << I;
  }
  const RunResult R = RunProgram("sh", {"-c", std::string(TAMRO_PATH) + " -r 8000 w " + Dir / "in.dat" + " - | cat > " +
                                                  Dir / "pipe.wav"});
  ASSERT_EQ(R.Status, 0) << R.Err;
  ASSERT_EQ(RunTamro({"-r", "8000", "w", Dir / "in.dat", Dir / "file.wav"}).Status, 0);
  EXPECT_EQ(ReadFile(Dir / "pipe.wav"), ReadFile(Dir / "file.wav"));
}

}  // namespace
