#include "audio/codec.h"

namespace {

constexpr int16_t MaxTbl3[4] = {0x399A, 0x3A9F, 0x4D14, 0x6607};
constexpr int16_t MaxTbl2[2] = {0x3800, 0x5600};

// The leak EstMax * 3973/4096, rounded, the 32-bit division truncating
// toward zero: a shift with a bias of 4095 for negative values. For a 16-bit
// EstMax the sum is negative exactly when EstMax is, so the bias is taken
// from EstMax, beside the multiplication rather than after it.
inline int32_t Leak(int32_t E) { return (E * 3973 + 2048 + ((E >> 31) & 4095)) >> 12; }
// The same for an EstMax held in 64 bits: the top 12 bits of a negative
// value of that size are all ones, so the bias is one shift.
inline int64_t Leak(int64_t E) { return (E * 3973 + 2048 + int64_t(uint64_t(E) >> 52)) >> 12; }

// Delta * MaxTbl[m], rounded, as a 16-bit value.
inline int32_t NextDelta(int32_t D, int32_t Factor) { return int16_t((D * Factor + 8192) >> 14); }

// One adaptation step on D and E for a code of the given sign mask and
// magnitude. The sums are formed in 32 bits and cut to 16 bits once, which is
// the same as wrapping after every 16-bit step.
inline void Adapt(int32_t& D, int32_t& E, uint32_t Sign, uint32_t M, const int32_t* Tbl) {
  const int32_t Neg = -int32_t(Sign != 0);
  const int32_t Odd = D & 1 & ~Neg;
  const int32_t TmpMax = (D >> 1) + int32_t(M) * D;
  E = int16_t(Leak(E) + Odd + ((TmpMax ^ Neg) - Neg));
  D = NextDelta(D, Tbl[M]);
}

inline void LoadTable(const Codec* C, int32_t Tbl[4]) {
  for (int I = 0; I < 4; ++I) Tbl[I] = C->MaxTbl[I];
}

// True when C's table is the one CodecInit set for its code width, the one
// the encoder's fast path has built in.
bool StandardTable(const Codec* C) {
  if (C->CompBit == 1) return C->MaxTbl[0] == MaxTbl2[0] && C->MaxTbl[1] == MaxTbl2[1];
  for (int I = 0; I < 4; ++I)
    if (C->MaxTbl[I] != MaxTbl3[I]) return false;
  return true;
}

template <uint32_t Bits>
void DecodeSpan(Codec* C, const uint8_t* Codes, uint32_t Count, uint8_t* Out) {
  constexpr uint32_t S = Bits << 1;
  int32_t Tbl[4];
  LoadTable(C, Tbl);
  int32_t D = C->Delta, E = C->EstMax;
  for (uint32_t I = 0; I < Count; ++I) {
    const uint32_t Code = Codes[I];
    Adapt(D, E, Code & S, Code & (S - 1), Tbl);
    const int32_t W = E < -8192 ? -8192 : (E > 8191 ? 8191 : E);
    Out[I] = uint8_t((W >> 6) + 128);
  }
  C->Delta = int16_t(D);
  C->EstMax = int16_t(E);
}

// The code for difference Dif (16-bit) at any step size: the magnitude is the
// number of whole steps the difference exceeds, compared and subtracted in
// 16-bit arithmetic. Used for the steps the fast encoder leaves out.
uint32_t ChooseExact(int32_t Dif, int32_t D, uint32_t Bits) {
  if (Dif == 0) return 0;
  uint32_t Code = 0;
  if (Dif < 0) {
    Dif = int16_t(-Dif);
    Code = Bits << 1;
  }
  for (uint32_t Cnt = Bits * 2;;) {
    if (Dif <= D) break;
    Dif = int16_t(Dif - D);
    if (--Cnt == 0) break;
    ++Code;
  }
  return Code;
}

// For every Delta from 0 to 32767, the next Delta for each magnitude, cut to
// 16 bits, highest magnitude first: Next[4 x Delta + 3 - m] for 3-bit codes
// and Next[2 x Delta + 1 - m] for 2-bit codes. The encoder indexes them with
// the sum of its threshold masks (-m). Built at compile time: constant data,
// shared by every Codec.
template <uint32_t Bits>
struct NextDeltaTable {
  static constexpr uint32_t Ways = 2 * Bits;
  int16_t Next[Ways * 32768];
};

template <uint32_t Bits>
constexpr NextDeltaTable<Bits> MakeNextDelta() {
  NextDeltaTable<Bits> T{};
  constexpr uint32_t Ways = NextDeltaTable<Bits>::Ways;
  for (int32_t D = 0; D < 32768; ++D)
    for (uint32_t M = 0; M < Ways; ++M)
      T.Next[Ways * uint32_t(D) + Ways - 1 - M] = int16_t(((Bits == 1 ? MaxTbl2[M] : MaxTbl3[M]) * D + 8192) >> 14);
  return T;
}

constexpr NextDeltaTable<1> NextDelta2 = MakeNextDelta<1>();
constexpr NextDeltaTable<2> NextDelta3 = MakeNextDelta<2>();

template <uint32_t Bits>
constexpr const int16_t* NextDeltas() {
  return Bits == 1 ? NextDelta2.Next : NextDelta3.Next;
}

// Every sample x as (x - 128) * 64 + 32, the encoder's scale.
struct ScaledTable {
  int64_t V[256];  // the width the encoder computes in
};
constexpr ScaledTable MakeScaled() {
  ScaledTable T{};
  for (int32_t X = 0; X < 256; ++X) T.V[X] = (X - 128) * 64 + 32;
  return T;
}
constexpr ScaledTable Scaled = MakeScaled();

// Encodes Count samples; returns the number of complete bytes written to Out
// (at most Count).
//
// Where Delta is positive and |EstMax| is at most 24607, so that the
// difference of a sample and EstMax cannot wrap, the code is chosen and
// applied without branches, and what depends on Delta alone is kept off the
// chain through EstMax: the thresholds k x Delta and the half step are formed
// beside it, and the next Delta for every magnitude comes from a table, so
// that the magnitude only indexes it. The masks of the thresholds exceeded
// (-1 each) select the multiples of Delta in the step to add or subtract,
// and add up to minus the magnitude, the table index. EstMax is kept
// unwrapped between such steps (it is right modulo 2^16); a value outside
// that range, wrapped or not, and a Delta that has wrapped to zero or below
// take the exact 16-bit step, which starts by cutting EstMax to 16 bits.
// Exact: every step the exact one, for a Codec whose table is not the
// standard one the Delta tables are built from.
template <uint32_t Bits, bool Exact>
uint32_t EncodeSpan(Codec* C, const uint8_t* Samples, uint32_t Count, uint8_t* Out) {
  constexpr uint32_t S = Bits << 1;
  constexpr uint32_t Width = Bits + 1;
  int32_t Tbl[4];
  LoadTable(C, Tbl);
  const int16_t* const Next = Exact ? nullptr : NextDeltas<Bits>();
  // 64-bit locals, so that the table index needs no widening.
  int64_t D = C->Delta, E = C->EstMax;
  // One step: the code for Sample, with D and E moved on.
  const auto Step1 = [&D, &E, &Tbl, Next](uint8_t Sample) {
    if (Exact || D <= 0 || uint64_t(E + 24607) > 2 * 24607) [[unlikely]] {
      int32_t D32 = int32_t(D), E32 = int16_t(E);
      const uint32_t Code = ChooseExact(int16_t(Scaled.V[Sample] - E32), D32, Bits);
      Adapt(D32, E32, Code & S, Code & (S - 1), Tbl);
      D = D32;
      E = E32;
      return Code;
    }
    const int64_t Dif = Scaled.V[Sample] - E;
    const int64_t Neg = Dif >> 63;
    const uint64_t Mag = uint64_t((Dif ^ Neg) - Neg);
    // -1 when Mag > KD.
    const auto Over = [Mag](int64_t KD) { return (KD - int64_t(Mag)) >> 63; };
    // The step (D >> 1) + m x D, added for a positive code, plus 1 for an
    // odd Delta; subtracted for a negative one, as its complement plus 1.
    const int64_t Plus = (D | Neg) & 1;
    const int64_t C1 = Over(D);
    int64_t TmpMax, NewD, Sum;
    if constexpr (Bits == 1) {
      Sum = C1;
      TmpMax = (D >> 1) + (D & C1);
      NewD = Next[2 * D + 1 + Sum];
    } else {
      const int64_t C2 = Over(2 * D), C3 = Over(3 * D);
      Sum = C1 + C2 + C3;
      TmpMax = ((D >> 1) + (D & C1)) + ((D & C2) + (D & C3));
      NewD = Next[4 * D + 3 + Sum];
    }
    E = (TmpMax ^ Neg) + (Leak(E) + Plus);
    D = NewD;
    // The magnitude -Sum, and the sign bit.
    return uint32_t((int64_t(S) & Neg) - Sum);
  };
  uint32_t Acc = C->Rdata >> 8, Pending = 8u - C->Rcnt, N = 0, I = 0;
  // One code, with the byte it completes.
  const auto One = [&](uint8_t Sample) {
    Acc = (Acc << Width) | Step1(Sample);
    Pending += Width;
    if (Pending >= 8) {
      Pending -= 8;
      Out[N++] = uint8_t(Acc >> Pending);
    }
  };
  // Single codes up to a byte boundary, then whole groups of codes that
  // fill whole bytes (eight 3-bit or four 2-bit codes) without a test per
  // code, then the rest.
  constexpr uint32_t Group = Width == 3 ? 8 : 4;
  constexpr uint32_t GroupBytes = Group * Width / 8;
  for (; I < Count && Pending != 0; ++I) One(Samples[I]);
  for (; I + Group <= Count; I += Group) {
    const uint8_t* P = Samples + I;
#pragma GCC unroll 8
    for (uint32_t J = 0; J < Group; ++J) Acc = (Acc << Width) + Step1(P[J]);
    if constexpr (GroupBytes == 3) {
      Out[N] = uint8_t(Acc >> 16);
      Out[N + 1] = uint8_t(Acc >> 8);
    }
    Out[N + GroupBytes - 1] = uint8_t(Acc);
    N += GroupBytes;
  }
  for (; I < Count; ++I) One(Samples[I]);
  C->Delta = int16_t(D);
  C->EstMax = int16_t(E);
  // Rdata's high byte holds the last eight bits moved in; its low byte is
  // empty between samples.
  C->Rdata = uint16_t((Acc & 0xFF) << 8);
  C->Rcnt = uint8_t(8 - Pending);
  return N;
}

}  // namespace

void CodecInit(Codec* C, uint8_t Bits) {
  C->CompBit = Bits == 1 ? 1 : 2;
  for (int I = 0; I < 4; ++I) C->MaxTbl[I] = MaxTbl3[I];
  if (C->CompBit == 1) {
    C->MaxTbl[0] = MaxTbl2[0];
    C->MaxTbl[1] = MaxTbl2[1];
  }
  C->Rdata = 0;
  C->Rcnt = 8;
  C->Delta = 5;
  C->EstMax = 0;
}

void Adaptive(Codec* C, uint8_t DataBit) {
  int32_t Tbl[4];
  LoadTable(C, Tbl);
  // A CompBit other than 1 means 3-bit codes everywhere, so the magnitude
  // never indexes beyond the table.
  const uint32_t S = C->CompBit == 1 ? 2 : 4;
  int32_t D = C->Delta, E = C->EstMax;
  Adapt(D, E, DataBit & S, DataBit & (S - 1), Tbl);
  C->Delta = int16_t(D);
  C->EstMax = int16_t(E);
}

uint32_t CodecDecode(Codec* C, const uint8_t* Codes, uint32_t Count, uint8_t* Samples) {
  if (C->CompBit == 1)
    DecodeSpan<1>(C, Codes, Count, Samples);
  else
    DecodeSpan<2>(C, Codes, Count, Samples);
  return Count;
}

uint32_t CodecEncode(Codec* C, const uint8_t* Samples, uint32_t Count, uint8_t* Out) {
  const bool Exact = !StandardTable(C);
  if (C->CompBit == 1)
    return Exact ? EncodeSpan<1, true>(C, Samples, Count, Out) : EncodeSpan<1, false>(C, Samples, Count, Out);
  return Exact ? EncodeSpan<2, true>(C, Samples, Count, Out) : EncodeSpan<2, false>(C, Samples, Count, Out);
}
