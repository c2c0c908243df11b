#include "converter/codec.h"

#include "converter/voc.h"

int16_t Delta;
int16_t EstMax;
uint16_t Rdata;
uint8_t Rcnt;
uint8_t CompBit;
int16_t MaxTbl[4];
uint32_t BlkCnt;

namespace {

constexpr int16_t MaxTbl3[4] = {0x399A, 0x3A9F, 0x4D14, 0x6607};
constexpr int16_t MaxTbl2[2] = {0x3800, 0x5600};
constexpr int32_t Factors3[4] = {MaxTbl3[0], MaxTbl3[1], MaxTbl3[2], MaxTbl3[3]};

uint8_t CodecBuf[CodecBufSize];
uint32_t CodecLen;
CodecSink Sink;

// The leak EstMax * 3973/4096, rounded, the 32-bit division truncating
// toward zero: a shift with a bias of 4095 for negative values. For a 16-bit
// EstMax the sum is negative exactly when EstMax is, so the bias is taken
// from EstMax, beside the multiplication rather than after it.
inline int32_t Leak(int32_t E) { return (E * 3973 + 2048 + ((E >> 31) & 4095)) >> 12; }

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

inline void LoadTable(int32_t Tbl[4]) {
  for (int I = 0; I < 4; ++I) Tbl[I] = MaxTbl[I];
}

template <uint32_t Bits>
void DecodeSpan(const uint8_t* Codes, uint32_t Count, uint8_t* Out) {
  constexpr uint32_t S = Bits << 1;
  int32_t Tbl[4];
  LoadTable(Tbl);
  int32_t D = Delta, E = EstMax;
  for (uint32_t I = 0; I < Count; ++I) {
    const uint32_t Code = Codes[I];
    Adapt(D, E, Code & S, Code & (S - 1), Tbl);
    const int32_t W = E < -8192 ? -8192 : (E > 8191 ? 8191 : E);
    Out[I] = uint8_t((W >> 6) + 128);
  }
  Delta = int16_t(D);
  EstMax = int16_t(E);
}

// The code for difference Dif (16-bit) at any step size: the magnitude is the
// number of whole steps the difference exceeds, compared and subtracted in
// 16-bit arithmetic. Used where Delta has wrapped to zero or below.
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

// True when MaxTbl holds the standard table for the code width, which the
// fast encoder has built in.
bool StandardTable(uint32_t Bits) {
  const int16_t* Std = Bits == 1 ? MaxTbl2 : MaxTbl3;
  for (uint32_t M = 0; M < (Bits == 1 ? 2u : 4u); ++M)
    if (MaxTbl[M] != Std[M]) return false;
  return true;
}

// (D * Factor + 8192) >> 14 before the cut to 16 bits.
template <int32_t Factor>
inline int32_t Step(int32_t D) {
  return (D * Factor + 8192) >> 14;
}

// Encodes Count samples; returns the number of complete bytes written to Out
// (at most Count). Where Delta is positive the magnitude search, the sign,
// the odd-Delta correction and the add-or-subtract run without branches: each
// comparison "magnitude > k x Delta" is the sign of k x Delta - magnitude (no
// overflow: Delta is 1..32767). For 2-bit codes both candidate next Delta
// values are computed from Delta alone, off the chain through EstMax, and
// selected by that sign; for 3-bit codes the factor is picked by magnitude
// from the built-in table, which takes fewer instructions than four
// candidates. Elsewhere the exact 16-bit loop decides.
template <uint32_t Bits>
uint32_t EncodeSpan(const uint8_t* Samples, uint32_t Count, uint8_t* Out) {
  constexpr uint32_t S = Bits << 1;
  constexpr uint32_t Width = Bits + 1;
  constexpr int32_t F0 = MaxTbl2[0], F1 = MaxTbl2[1];
  int32_t Tbl[4];
  LoadTable(Tbl);
  int32_t D = Delta, E = EstMax;
  uint32_t Acc = Rdata >> 8, Pending = 8u - Rcnt, N = 0;
  for (uint32_t I = 0; I < Count; ++I) {
    const int32_t Dif = int16_t((int32_t(Samples[I]) - 128) * 64 + 32 - E);
    uint32_t Code;
    if (D > 0) [[likely]] {
      const int32_t Neg = Dif >> 31;
      const int32_t Mag = int16_t((Dif ^ Neg) - Neg);  // -32768 stays -32768
      const int32_t C1 = (D - Mag) >> 31;              // -1 when Mag > Delta
      int32_t TmpMax, NewD, M;
      if constexpr (Bits == 1) {
        const int32_t D0 = Step<F0>(D), D1 = Step<F1>(D);
        NewD = D0 ^ ((D0 ^ D1) & C1);
        TmpMax = (D >> 1) + (D & C1);
        M = -C1;
      } else {
        const int32_t C2 = (2 * D - Mag) >> 31;  // implies C1
        const int32_t C3 = (3 * D - Mag) >> 31;  // implies C2
        M = -(C1 + C2 + C3);
        TmpMax = (D >> 1) + M * D;
        NewD = (D * Factors3[M] + 8192) >> 14;
      }
      Code = uint32_t(M) | (S & uint32_t(Neg));
      E = int16_t(Leak(E) + (D & 1 & ~Neg) + ((TmpMax ^ Neg) - Neg));
      D = int16_t(NewD);
    } else {
      Code = ChooseExact(Dif, D, Bits);
      Adapt(D, E, Code & S, Code & (S - 1), Tbl);
    }
    Acc = (Acc << Width) | Code;
    Pending += Width;
    if (Pending >= 8) {
      Pending -= 8;
      Out[N++] = uint8_t(Acc >> Pending);
    }
  }
  Delta = int16_t(D);
  EstMax = int16_t(E);
  // Rdata's high byte holds the last eight bits moved in; its low byte is
  // empty between samples.
  Rdata = uint16_t((Acc & 0xFF) << 8);
  Rcnt = uint8_t(8 - Pending);
  return N;
}

// The same with any table in MaxTbl, one sample at a time.
uint32_t EncodeAnyTable(const uint8_t* Samples, uint32_t Count, uint8_t* Out) {
  int32_t Tbl[4];
  LoadTable(Tbl);
  const uint32_t S = uint32_t(CompBit) << 1;
  int32_t D = Delta, E = EstMax;
  uint32_t N = 0;
  for (uint32_t I = 0; I < Count; ++I) {
    const uint32_t Code = ChooseExact(int16_t((int32_t(Samples[I]) - 128) * 64 + 32 - E), D, CompBit);
    Rdata = uint16_t((Rdata & 0xFF00) | (Code << (7 - CompBit)));
    for (uint32_t B = 0; B <= CompBit; ++B) {
      Rdata = uint16_t(Rdata << 1);
      if (--Rcnt == 0) {
        Out[N++] = uint8_t(Rdata >> 8);
        Rcnt = 8;
      }
    }
    Adapt(D, E, Code & S, Code & (S - 1), Tbl);
  }
  Delta = int16_t(D);
  EstMax = int16_t(E);
  return N;
}

}  // namespace

void CodecInit(uint8_t Bits, CodecSink NewSink) {
  CompBit = Bits == 1 ? 1 : 2;
  for (int I = 0; I < 4; ++I) MaxTbl[I] = MaxTbl3[I];
  if (CompBit == 1) {
    MaxTbl[0] = MaxTbl2[0];
    MaxTbl[1] = MaxTbl2[1];
  }
  Rdata = 0;
  Rcnt = 8;
  Delta = 5;
  EstMax = 0;
  BlkCnt = VocBlockSamples;
  CodecLen = 0;
  Sink = NewSink;
}

void Adaptive(uint8_t DataBit) {
  int32_t Tbl[4];
  LoadTable(Tbl);
  const uint32_t S = uint32_t(CompBit) << 1;
  int32_t D = Delta, E = EstMax;
  Adapt(D, E, DataBit & S, DataBit & (S - 1), Tbl);
  Delta = int16_t(D);
  EstMax = int16_t(E);
}

void CodecFlush() {
  if (CodecLen > 0 && Sink != nullptr) Sink(CodecBuf, CodecLen);
  CodecLen = 0;
}

void CodecPut(const uint8_t* Buf, uint32_t Len) {
  while (Len > 0) {
    if (CodecLen == CodecBufSize) CodecFlush();
    uint32_t N = CodecBufSize - CodecLen;
    if (N > Len) N = Len;
    for (uint32_t I = 0; I < N; ++I) CodecBuf[CodecLen + I] = Buf[I];
    CodecLen += N;
    Buf += N;
    Len -= N;
  }
}

void ToVocRun(const uint8_t* Codes, uint32_t Count) {
  while (Count > 0) {
    if (CodecLen == CodecBufSize) CodecFlush();
    uint32_t N = CodecBufSize - CodecLen;
    if (N > Count) N = Count;
    if (N > BlkCnt) N = BlkCnt;
    if (CompBit == 1)
      DecodeSpan<1>(Codes, N, CodecBuf + CodecLen);
    else
      DecodeSpan<2>(Codes, N, CodecBuf + CodecLen);
    CodecLen += N;
    Codes += N;
    Count -= N;
    BlkCnt -= N;
    // A continuation header follows the last sample of every full block,
    // also when no further sample comes.
    if (BlkCnt == 0) {
      CodecPut(VheadBuf2, VocContSize);
      BlkCnt = VocBlockSamples;
    }
  }
}

void ToAdpcmRun(const uint8_t* Samples, uint32_t Count) {
  while (Count > 0) {
    if (CodecLen == CodecBufSize) CodecFlush();
    uint32_t N = CodecBufSize - CodecLen;  // a sample completes at most one byte
    if (N > Count) N = Count;
    uint8_t* Out = CodecBuf + CodecLen;
    if (!StandardTable(CompBit))
      CodecLen += EncodeAnyTable(Samples, N, Out);
    else
      CodecLen += CompBit == 1 ? EncodeSpan<1>(Samples, N, Out) : EncodeSpan<2>(Samples, N, Out);
    Samples += N;
    Count -= N;
  }
}

void ToVoc(int16_t Vdata) {
  const uint8_t Code = uint8_t(Vdata);
  ToVocRun(&Code, 1);
}

void ToAdpcm(int16_t Edata) {
  const uint8_t Sample = uint8_t(Edata);
  ToAdpcmRun(&Sample, 1);
}
