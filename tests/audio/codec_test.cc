// The codec against the published decoding and encoding vectors, and the fast
// codec against the plain reference on random and speech-like input.
#include <gtest/gtest.h>

#include <random>

#include "audio/codec.h"
#include "reference_codec.h"
#include "test_util.h"

namespace {

struct DecodeStep {
  uint8_t Code;
  int16_t EstMax, Delta;
  uint8_t Sample;
};

TEST(CodecDecode, StepByStepFromInitialState) {
  const DecodeStep Steps[] = {{3, 18, 8, 128},  {3, 45, 13, 128}, {3, 90, 21, 129},
                              {7, 14, 33, 128}, {0, 31, 30, 128}, {4, 15, 27, 128}};
  Bytes Codes;
  for (const DecodeStep& S : Steps) {
    Codes.push_back(S.Code);
    Codec State;
    const Bytes Samples = DecodeAll(2, Codes, &State);
    SCOPED_TRACE(Codes.size());
    EXPECT_EQ(State.EstMax, S.EstMax);
    EXPECT_EQ(State.Delta, S.Delta);
    EXPECT_EQ(Samples.back(), S.Sample);
  }
}

struct DecodeRun {
  const char* Name;
  uint8_t Bits, Code;
  Bytes Samples;
};

class CodecDecodeRun : public testing::TestWithParam<DecodeRun> {};

TEST_P(CodecDecodeRun, GivesTheSamples) {
  const DecodeRun& R = GetParam();
  EXPECT_EQ(DecodeAll(R.Bits, Bytes(R.Samples.size(), R.Code)), R.Samples);
}

INSTANTIATE_TEST_SUITE_P(
    Vectors, CodecDecodeRun,
    testing::Values(
        DecodeRun{"ThreeBit3", 2, 3, {128, 128, 129, 130, 132, 135, 139, 146, 157, 175, 203, 248}},
        DecodeRun{"ThreeBit7", 2, 7, {127, 127, 126, 125, 123, 121, 116, 109, 98, 80, 52, 7}},
        DecodeRun{"TwoBit1", 1, 1, {128, 128, 128, 128, 129, 129, 130, 131, 132, 133, 136, 138}},
        DecodeRun{"TwoBit3", 1, 3, {127, 127, 127, 127, 126, 126, 125, 125, 123, 122, 120, 117}}),
    [](const auto& Info) { return std::string(Info.param.Name); });

struct SettleCase {
  const char* Name;
  uint8_t Bits, Code;
  size_t Run128;     // samples 128 before the settled value (or all)
  uint8_t Settled;   // the sample from then on
  int16_t EstMax, Delta;
};

class CodecSettle : public testing::TestWithParam<SettleCase> {};

TEST_P(CodecSettle, LongRunsSettle) {
  const SettleCase& C = GetParam();
  Codec State;
  const Bytes Samples = DecodeAll(C.Bits, Bytes(300, C.Code), &State);
  for (size_t I = 0; I < Samples.size(); ++I)
    ASSERT_EQ(Samples[I], I < C.Run128 ? 128 : C.Settled) << "sample " << I;
  EXPECT_EQ(State.EstMax, C.EstMax);
  EXPECT_EQ(State.Delta, C.Delta);
}

INSTANTIATE_TEST_SUITE_P(Vectors, CodecSettle,
                         testing::Values(SettleCase{"ThreeBitZeros", 2, 0, 35, 129, 84, 5},
                                         SettleCase{"TwoBitZeros", 1, 0, 300, 128, 50, 4},
                                         SettleCase{"ThreeBitSignOnly", 2, 4, 0, 127, -17, 5},
                                         SettleCase{"TwoBitSignOnly", 1, 2, 0, 127, -17, 4}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// Magnitude 0 shrinks a large step down to the table's floor and no further.
TEST(CodecDecode, MagnitudeZeroShrinksDeltaToItsFloor) {
  for (const auto& [Bits, Floor] : {std::pair<uint8_t, int16_t>{2, 5}, {1, 4}}) {
    Codec State;
    CodecInit(&State, Bits);
    State.Delta = 3000;
    for (int I = 0; I < 400; ++I) Adaptive(&State, 0);
    EXPECT_EQ(State.Delta, Floor) << int(Bits);
  }
}

struct EncodeCase {
  const char* Name;
  uint8_t Bits;
  Bytes Samples, Codes, Out;
  int16_t EstMax, Delta;  // after the run; 0, 0 when not given
};

class CodecEncodeVector : public testing::TestWithParam<EncodeCase> {};

TEST_P(CodecEncodeVector, GivesCodesBytesAndState) {
  const EncodeCase& C = GetParam();
  Bytes Codes;
  Codec One;
  CodecInit(&One, C.Bits);
  for (uint8_t S : C.Samples) {
    uint8_t Out[2];
    CodecEncode(&One, &S, 1, Out);
    // The last code is in the lowest bits of Rdata's high byte.
    Codes.push_back(uint8_t((One.Rdata >> 8) & ((1u << (One.CompBit + 1)) - 1)));
  }
  EXPECT_EQ(Codes, C.Codes);
  Codec State;
  EXPECT_EQ(EncodeAll(C.Bits, C.Samples, &State), C.Out);
  if (C.Delta != 0) {
    EXPECT_EQ(State.EstMax, C.EstMax);
    EXPECT_EQ(State.Delta, C.Delta);
  }
}

const Bytes Twelve128(12, 128);
const Bytes Swing = {200, 200, 200, 60, 60, 128, 128, 128};

INSTANTIATE_TEST_SUITE_P(
    Vectors, CodecEncodeVector,
    testing::Values(
        EncodeCase{"Silence3", 2, Twelve128, {3, 1, 0, 0, 4, 0, 4, 0, 0, 4, 0, 4}, {0x64, 0x08, 0x20, 0x10}, 0, 0},
        EncodeCase{"Silence2", 1, Twelve128, {1, 1, 1, 0, 2, 0, 2, 0, 2, 0, 0, 2}, {0x54, 0x88, 0x82}, 0, 0},
        EncodeCase{"Swing3", 2, Swing, {3, 3, 3, 7, 7, 2, 4, 0}, {0x6D, 0xFE, 0xA0}, 32, 52},
        EncodeCase{"Swing2", 1, Swing, {1, 1, 1, 3, 3, 1, 0, 2}, {0x57, 0xD2}, 23, 23}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// Alternating extremes drive Delta past 32767; it wraps and the codec goes on.
TEST(CodecEncode, AlternatingExtremesWrapDelta) {
  Bytes Samples;
  for (int I = 0; I < 400; ++I) Samples.insert(Samples.end(), {0, 255});
  for (const auto& [Bits, D, E] : {std::tuple<uint8_t, int16_t, int16_t>{1, -32157, 20709}, {2, 10326, 4479}}) {
    Codec State;
    const Bytes Out = EncodeAll(Bits, Samples, &State);
    EXPECT_EQ(State.Delta, D) << int(Bits);
    EXPECT_EQ(State.EstMax, E) << int(Bits);
    EXPECT_EQ(Out, RefEncode(Bits, Samples));
  }
}

// Inputs for the fast-against-reference comparison.
Bytes RandomBytes(size_t Count, uint32_t Seed, int Max) {
  std::mt19937 Rng(Seed);
  std::uniform_int_distribution<int> U(0, Max);
  Bytes B(Count);
  for (uint8_t& X : B) X = uint8_t(U(Rng));
  return B;
}

Bytes Extremes(size_t Count, uint32_t Seed) {  // long swings that wrap Delta often
  std::mt19937 Rng(Seed);
  Bytes B(Count);
  for (size_t I = 0; I < Count; ++I) B[I] = (Rng() % 7 == 0) ? uint8_t(Rng()) : ((I & 1) ? 255 : 0);
  return B;
}

struct CompareCase {
  const char* Name;
  Bytes (*Make)(size_t, uint32_t);
};

class CodecAgainstReference : public testing::TestWithParam<CompareCase> {};

TEST_P(CodecAgainstReference, EncodesAndDecodesBitExact) {
  for (uint8_t Bits : {1, 2}) {
    SCOPED_TRACE(int(Bits));
    const Bytes Samples = GetParam().Make(1500000, 17 + Bits);
    RefCodec Ref(Bits);
    bool Wrapped = false;
    for (uint8_t S : Samples) {
      const int16_t Before = Ref.Delta;
      Ref.Encode(S);
      // A growing step that comes out smaller has wrapped past 32767.
      const uint8_t M = Ref.Codes.back() & ((1u << Bits) - 1);
      const bool Grows = Bits == 1 ? M == 1 : M >= 2;
      Wrapped |= Before > 0 && Grows && Ref.Delta < Before;
    }
    Codec State;
    EXPECT_EQ(EncodeAll(Bits, Samples, &State), Ref.Out);
    EXPECT_EQ(State.Delta, Ref.Delta);
    EXPECT_EQ(State.EstMax, Ref.EstMax);
    EXPECT_EQ(State.Rdata, Ref.Rdata);
    EXPECT_EQ(State.Rcnt, Ref.Rcnt);
    EXPECT_EQ(DecodeAll(Bits, Ref.Codes), RefDecode(Bits, Ref.Codes));
    // The 3-bit encoder cannot grow Delta past about 19727: only 2-bit wraps.
    if (GetParam().Make == Extremes && Bits == 1) {
      EXPECT_TRUE(Wrapped) << "the input must wrap Delta";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Inputs, CodecAgainstReference,
                         testing::Values(CompareCase{"Speech", SpeechLike},
                                         CompareCase{"Random", [](size_t N, uint32_t S) { return RandomBytes(N, S, 255); }},
                                         CompareCase{"Extremes", Extremes}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// Random codes with long runs of the largest magnitudes wrap Delta in both
// widths; the decoder follows the reference through it.
TEST(CodecAgainstReference, DecodesRandomCodesBitExact) {
  std::mt19937 Rng(23);
  for (uint8_t Bits : {1, 2}) {
    const uint32_t Mask = (1u << (Bits + 1)) - 1;
    Bytes Codes;
    while (Codes.size() < 2000000) {
      const uint8_t Code = uint8_t(Rng() & Mask);
      Codes.insert(Codes.end(), Rng() % 8 == 0 ? 1 + Rng() % 40 : 1, Code);
    }
    RefCodec Ref(Bits);
    Bytes Expected;
    bool Negative = false;
    for (uint8_t C : Codes) {
      Expected.push_back(Ref.Decode(C));
      Negative |= Ref.Delta <= 0;
    }
    EXPECT_TRUE(Negative) << int(Bits);
    Codec State;
    EXPECT_EQ(DecodeAll(Bits, Codes, &State), Expected) << int(Bits);
    EXPECT_EQ(State.Delta, Ref.Delta);
    EXPECT_EQ(State.EstMax, Ref.EstMax);
  }
}

// One step from arbitrary states: wrapped and negative Delta, the difference
// -32768, and EstMax on either side of the largest value whose difference
// with a sample cannot wrap (24607).
TEST(CodecAgainstReference, OneStepFromAnyState) {
  std::mt19937 Rng(5);
  struct State {
    int16_t D, E;
    uint8_t X;
  };
  std::vector<State> States = {{5, 24608, 0}, {-5, 24608, 0}, {0, 24608, 0}, {-32768, 24608, 0},
                               {32767, -32768, 255}, {1, 8160, 255}, {0, 0, 128}, {-1, 32767, 0},
                               {5, 24607, 0}, {5, 24608, 0}, {5, -24607, 255}, {5, -24608, 255},
                               {32767, 24607, 255}, {32767, -24607, 0}};
  for (int I = 0; I < 1000000; ++I) States.push_back({int16_t(Rng()), int16_t(Rng()), uint8_t(Rng())});
  for (uint8_t Bits : {1, 2}) {
    Codec K;
    CodecInit(&K, Bits);
    for (const State& S : States) {
      RefCodec Ref(Bits);
      Ref.Delta = K.Delta = S.D;
      Ref.EstMax = K.EstMax = S.E;
      Ref.Encode(S.X);
      uint8_t Out[2];
      CodecEncode(&K, &S.X, 1, Out);
      ASSERT_EQ(K.Delta, Ref.Delta) << S.D << " " << S.E << " " << int(S.X);
      ASSERT_EQ(K.EstMax, Ref.EstMax) << S.D << " " << S.E << " " << int(S.X);
      ASSERT_EQ((K.Rdata >> 8) & 7, Ref.Rdata >> 8 & 7) << S.D << " " << S.E << " " << int(S.X);
      K.Rdata = 0;
      K.Rcnt = 8;
    }
  }
}

// Runs of random samples from random states: EstMax leaves and re-enters the
// range where the fast steps apply, and wraps, within one run.
TEST(CodecAgainstReference, RunsFromAnyState) {
  std::mt19937 Rng(9);
  for (uint8_t Bits : {1, 2}) {
    for (int I = 0; I < 20000; ++I) {
      Codec K;
      CodecInit(&K, Bits);
      RefCodec Ref(Bits);
      Ref.Delta = K.Delta = int16_t(Rng());
      Ref.EstMax = K.EstMax = int16_t(Rng());
      Bytes Samples(40);
      for (uint8_t& X : Samples) X = uint8_t(Rng());
      for (uint8_t X : Samples) Ref.Encode(X);
      Bytes RunOut(CodecEncodeRoom(uint32_t(Samples.size()), K.CompBit));
      RunOut.resize(CodecEncode(&K, Samples.data(), uint32_t(Samples.size()), RunOut.data()));
      ASSERT_EQ(RunOut, Ref.Out) << "state " << I;
      ASSERT_EQ(K.Delta, Ref.Delta) << "state " << I;
      ASSERT_EQ(K.EstMax, Ref.EstMax) << "state " << I;
    }
  }
}

// The codec state runs on across calls: a run in pieces equals one run. Each
// piece's output goes into a buffer of exactly the room the header gives.
TEST(CodecEncode, PiecesEqualOneRun) {
  const Bytes Samples = SpeechLike(100000, 3);
  const Bytes Whole = EncodeAll(2, Samples);
  Bytes PieceOut;
  Codec K;
  CodecInit(&K, 2);
  const auto Piece = [&](const uint8_t* P, size_t N) {
    Bytes Out(CodecEncodeRoom(uint32_t(N), K.CompBit));
    Out.resize(CodecEncode(&K, P, uint32_t(N), Out.data()));
    PieceOut.insert(PieceOut.end(), Out.begin(), Out.end());
  };
  size_t Done = 0;
  for (size_t Len = 1; Done < Samples.size(); Len = Len * 3 + 1) {
    const size_t N = std::min(Len, Samples.size() - Done);
    Piece(Samples.data() + Done, N);
    Piece(&Samples[Done + N - 1], 1);  // and single calls in between
    Done += N;
  }
  Bytes Expected;
  {
    Bytes Mixed;
    Done = 0;
    for (size_t Len = 1; Done < Samples.size(); Len = Len * 3 + 1) {
      const size_t N = std::min(Len, Samples.size() - Done);
      Mixed.insert(Mixed.end(), Samples.begin() + long(Done), Samples.begin() + long(Done + N));
      Mixed.push_back(Samples[Done + N - 1]);
      Done += N;
    }
    Expected = RefEncode(2, Mixed);
  }
  EXPECT_EQ(PieceOut, Expected);
  EXPECT_EQ(Whole, RefEncode(2, Samples));
}

// Codecs are values: an encoder and a decoder of each width, run by turns
// in small pieces, each give what they give alone (nothing is shared, as
// one line of a modem encodes while the other decodes).
TEST(CodecAsValue, InterleavedCodecsEqualEachAlone) {
  const Bytes Samples = SpeechLike(30000, 11);
  RefCodec Ref2(1), Ref3(2);
  for (uint8_t X : Samples) Ref2.Encode(X), Ref3.Encode(X);
  const Bytes& Codes2 = Ref2.Codes;
  const Bytes& Codes3 = Ref3.Codes;
  Codec Enc[2], Dec[2];
  Bytes EncOut[2], DecOut[2];
  for (uint8_t Bits : {1, 2}) {
    CodecInit(&Enc[Bits - 1], Bits);
    CodecInit(&Dec[Bits - 1], Bits);
  }
  for (size_t At = 0; At < Samples.size(); At += 7) {
    for (uint8_t Bits : {1, 2}) {
      const size_t N = std::min<size_t>(7, Samples.size() - At);
      uint8_t Out[8];
      const uint32_t Got = CodecEncode(&Enc[Bits - 1], &Samples[At], uint32_t(N), Out);
      EncOut[Bits - 1].insert(EncOut[Bits - 1].end(), Out, Out + Got);
      const Bytes& Codes = Bits == 1 ? Codes2 : Codes3;
      if (At < Codes.size()) {
        const size_t M = std::min<size_t>(7, Codes.size() - At);
        CodecDecode(&Dec[Bits - 1], &Codes[At], uint32_t(M), Out);
        DecOut[Bits - 1].insert(DecOut[Bits - 1].end(), Out, Out + M);
      }
    }
  }
  EXPECT_EQ(EncOut[0], Ref2.Out);
  EXPECT_EQ(EncOut[1], Ref3.Out);
  EXPECT_EQ(DecOut[0], RefDecode(1, Codes2));
  EXPECT_EQ(DecOut[1], RefDecode(2, Codes3));
}

// The step table is the Codec's own: a changed one is used by the encoder
// too (the fast encoder has the standard tables built in), and both widths
// keep the reference's codes.
TEST(CodecAsValue, AChangedTableIsUsed) {
  const Bytes Samples = SpeechLike(20000, 5);
  for (uint8_t Bits : {1, 2}) {
    RefCodec Ref(Bits);
    Codec K;
    CodecInit(&K, Bits);
    for (int I = 0; I < 4; ++I) Ref.MaxTbl[I] = K.MaxTbl[I] = int16_t(K.MaxTbl[I] + 700 * (I + 1));
    for (uint8_t X : Samples) Ref.Encode(X);
    Bytes Out(CodecEncodeRoom(uint32_t(Samples.size()), K.CompBit));
    Out.resize(CodecEncode(&K, Samples.data(), uint32_t(Samples.size()), Out.data()));
    EXPECT_EQ(Out, Ref.Out) << int(Bits);
    EXPECT_NE(Out, EncodeAll(Bits, Samples)) << int(Bits);
    EXPECT_EQ(K.Delta, Ref.Delta) << int(Bits);
  }
}

// Out-of-range codes use only their low bits, so the step table is never
// indexed beyond its four entries.
TEST(CodecDecode, ForeignCodeBitsAreMasked) {
  EXPECT_EQ(DecodeAll(1, {0xFD, 0x07}), DecodeAll(1, {0x01, 0x03}));
  EXPECT_EQ(DecodeAll(2, {0xFB, 0x0F}), DecodeAll(2, {0x03, 0x07}));
}

}  // namespace
