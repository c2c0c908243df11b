// The resampler: lengths and chunking, the pass band and the stop band, and
// agreement with sox's rate conversion of the same samples.
#include "audio/resample.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "test_util.h"

namespace {

using Samples = std::vector<int16_t>;

// Runs In through a new resampler in pieces of Piece samples, then flushes.
Samples Convert(uint32_t From, uint32_t To, const Samples& In, size_t Piece = 1000) {
  auto R = std::make_unique<Resampler>();
  EXPECT_TRUE(ResamplerInit(R.get(), From, To));
  Samples Out;
  for (size_t At = 0; At < In.size(); At += Piece) {
    const uint32_t N = uint32_t(std::min(Piece, In.size() - At));
    const size_t Was = Out.size();
    Out.resize(Was + ResamplerRoom(R.get(), N));
    Out.resize(Was + ResamplerRun(R.get(), In.data() + At, N, Out.data() + Was));
  }
  const size_t Was = Out.size();
  Out.resize(Was + ResamplerRoom(R.get(), 0));
  Out.resize(Was + ResamplerFlush(R.get(), Out.data() + Was));
  return Out;
}

Samples Tone(uint32_t Rate, double Hz, size_t Count, double Amp = 20000) {
  Samples S(Count);
  for (size_t I = 0; I < Count; ++I) S[I] = int16_t(std::lround(Amp * std::sin(2 * M_PI * Hz * I / Rate)));
  return S;
}

// The RMS of S between From and To.
double Rms(const Samples& S, size_t From, size_t To) {
  double Sum = 0;
  for (size_t I = From; I < To; ++I) Sum += double(S[I]) * S[I];
  return std::sqrt(Sum / double(To - From));
}

struct RatePair {
  const char* Name;
  uint32_t From, To;
};
const RatePair Pairs[] = {
    {"VoiceToPhone", 9615, 8000}, {"PhoneToVoice", 8000, 9615}, {"CdToVoice", 44100, 9615},
    {"VoiceToCd", 9615, 44100},   {"Down48To8", 48000, 8000},   {"Down96To8", 96000, 8000},
    {"Up8To16", 8000, 16000},
};

class Rates : public testing::TestWithParam<RatePair> {};

// ceil(n * To / From) samples come out, the same however the input is cut.
TEST_P(Rates, LengthDoesNotDependOnThePieces) {
  const RatePair& P = GetParam();
  const Samples In = Tone(P.From, 440, 12345);
  const Samples Whole = Convert(P.From, P.To, In, In.size());
  EXPECT_EQ(Whole.size(), (uint64_t(In.size()) * P.To + P.From - 1) / P.From);
  for (size_t Piece : {size_t(1), size_t(7), size_t(256)}) EXPECT_EQ(Convert(P.From, P.To, In, Piece), Whole) << Piece;
}

// At the far ends of the range the filter is shortened, but lengths hold.
TEST(Resampler, LengthsAtTheExtremeRatios) {
  const Samples In = Tone(48000, 440, 5000);
  EXPECT_EQ(Convert(384000, 1000, In).size(), (5000u * 1000 + 383999) / 384000);
  EXPECT_EQ(Convert(1000, 384000, In, 333).size(), 5000u * 384);
}

// A tone well inside both bands keeps its level; a constant stays constant.
TEST_P(Rates, PassBandKeepsLevel) {
  const RatePair& P = GetParam();
  const double Hz = 0.2 * std::min(P.From, P.To);
  const size_t N = P.From;  // one second
  const Samples Out = Convert(P.From, P.To, Tone(P.From, Hz, N));
  const size_t Edge = Out.size() / 8;
  EXPECT_NEAR(Rms(Out, Edge, Out.size() - Edge), 20000 / std::sqrt(2.0), 20000 * 0.01);
  const Samples Dc = Convert(P.From, P.To, Samples(N, 12345));
  for (size_t I = Edge; I < Dc.size() - Edge; ++I) ASSERT_NEAR(Dc[I], 12345, 1) << I;
}

INSTANTIATE_TEST_SUITE_P(Resampler, Rates, testing::ValuesIn(Pairs),
                         [](const auto& I) { return std::string(I.param.Name); });

// Going down, what lies above the new band is taken out: a 6 kHz tone in a
// 44.1 kHz source is at least 60 dB down at 8 kHz, and 3.4 kHz still passes.
TEST(Resampler, StopBandBelowSixtyDecibels) {
  const Samples High = Convert(44100, 8000, Tone(44100, 6000, 44100));
  EXPECT_LT(Rms(High, 1000, High.size() - 1000), 20000 / std::sqrt(2.0) * 1e-3);
  const Samples Edge = Convert(44100, 8000, Tone(44100, 3400, 44100));
  EXPECT_NEAR(Rms(Edge, 1000, Edge.size() - 1000), 20000 / std::sqrt(2.0), 20000 * 0.02);
}

TEST(Resampler, EqualRatesCopyExactly) {
  const std::vector<uint8_t> U8 = SpeechLike(5000, 3);
  Resampler R;
  ASSERT_TRUE(ResamplerInit(&R, 9615, 9615));
  std::vector<uint8_t> Out(ResamplerRoom(&R, 5000));
  EXPECT_EQ(ResamplerRunU8(&R, U8.data(), 5000, Out.data()), 5000u);
  Out.resize(5000);
  EXPECT_EQ(Out, U8);
  EXPECT_EQ(ResamplerFlushU8(&R, Out.data()), 0u);
}

TEST(Resampler, RefusesRatesOutOfRange) {
  Resampler R;
  EXPECT_FALSE(ResamplerInit(&R, 0, 8000));
  EXPECT_FALSE(ResamplerInit(&R, 8000, 999));
  EXPECT_FALSE(ResamplerInit(&R, 384001, 8000));
  EXPECT_TRUE(ResamplerInit(&R, 1000, 384000));
}

// The 8-bit forms round to nearest and keep silence silent.
TEST(Resampler, EightBitSilenceStaysSilent) {
  Resampler R;
  ASSERT_TRUE(ResamplerInit(&R, 9615, 8000));
  const std::vector<uint8_t> In(9615, 128);
  std::vector<uint8_t> Out(ResamplerRoom(&R, 9615) + ResamplerRoom(&R, 0));
  uint32_t N = ResamplerRunU8(&R, In.data(), 9615, Out.data());
  N += ResamplerFlushU8(&R, Out.data() + N);
  EXPECT_EQ(N, 8000u);
  for (uint32_t I = 0; I < N; ++I) ASSERT_EQ(Out[I], 128) << I;
}

// The same speech-like samples converted by sox: the two agree within one
// 8-bit step nearly everywhere (filters differ slightly near the band edge).
class AgainstSox : public testing::TestWithParam<RatePair> {};

TEST_P(AgainstSox, EightBitSamplesAgree) {
  if (!HaveTool("sox")) GTEST_SKIP() << "sox is not installed";
  const RatePair& P = GetParam();
  TempDir Dir;
  // Speech-like samples band-limited to the lower rate's telephone band, as
  // a recording would be: the sox conversion of a tone mix at each rate.
  const std::vector<uint8_t> Src = SpeechLike(3 * P.From, 11);
  WriteFile(Dir / "in.raw", Bytes(Src.begin(), Src.end()));
  const std::string Raw = " -t raw -e unsigned-integer -b 8 -c 1 -r ";
  const std::string Lowpass = std::to_string(int(0.4 * std::min(P.From, P.To)));
  ASSERT_EQ(RunProgram("sh", {"-c", "sox" + Raw + std::to_string(P.From) + " " + Dir / "in.raw" + Raw +
                                        std::to_string(P.From) + " " + Dir / "band.raw" + " sinc -" +
                                        Lowpass + " && sox" + Raw + std::to_string(P.From) + " " +
                                        Dir / "band.raw" + Raw + std::to_string(P.To) + " " + Dir / "sox.raw"})
                .Status,
            0);
  const Bytes Band = ReadFile(Dir / "band.raw"), Sox = ReadFile(Dir / "sox.raw");
  Resampler R;
  ASSERT_TRUE(ResamplerInit(&R, P.From, P.To));
  Bytes Ours(ResamplerRoom(&R, uint32_t(Band.size())) + ResamplerRoom(&R, 0));
  uint32_t N = ResamplerRunU8(&R, Band.data(), uint32_t(Band.size()), Ours.data());
  N += ResamplerFlushU8(&R, Ours.data() + N);
  Ours.resize(N);
  ASSERT_NEAR(double(Ours.size()), double(Sox.size()), 1.0);
  const size_t Count = std::min(Ours.size(), Sox.size());
  size_t Off = 0;  // samples more than one step apart, away from the ends
  for (size_t I = 100; I + 100 < Count; ++I) Off += std::abs(int(Ours[I]) - int(Sox[I])) > 1;
  EXPECT_LT(double(Off), 0.001 * double(Count)) << Off << " of " << Count;
}

INSTANTIATE_TEST_SUITE_P(Resampler, AgainstSox,
                         testing::Values(RatePair{"VoiceToPhone", 9615, 8000}, RatePair{"PhoneToVoice", 8000, 9615},
                                         RatePair{"CdToVoice", 44100, 9615}, RatePair{"VoiceToCd", 9615, 44100}),
                         [](const auto& I) { return std::string(I.param.Name); });

}  // namespace
