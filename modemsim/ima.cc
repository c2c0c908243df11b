/*
 * Codes each 16-bit sample as a 4-bit difference from a running prediction, in units of a step
 * that grows after large differences and shrinks after small ones. ImaEncode ends by calling
 * ImaDecode, so both directions move an ImaState by the same arithmetic and rounding errors do not
 * pile up.
 */
#include "modemsim/ima.h"

#include <algorithm>

namespace modemsim {
namespace {

constexpr int kStep[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
constexpr int kIndexShift[8] = {-1, -1, -1, -1, 2, 4, 6, 8};

}  // namespace

int16_t ImaDecode(ImaState& s, uint8_t code) {
  int step = kStep[s.Index];
  // The extra eighth of a step puts the result near the middle of the interval a code stands for.
  // At index 0 the step is 7, so code 7 gives 0 + 7 + 3 + 1 = 11, and the index moves to 8.
  int diff = step >> 3;
  if (code & 4) diff += step;
  if (code & 2) diff += step >> 1;
  if (code & 1) diff += step >> 2;
  s.Predictor = std::clamp(code & 8 ? s.Predictor - diff : s.Predictor + diff, -32768, 32767);
  s.Index = std::clamp(s.Index + kIndexShift[code & 7], 0, 88);
  return static_cast<int16_t>(s.Predictor);
}

uint8_t ImaEncode(ImaState& s, int16_t sample) {
  int step = kStep[s.Index];
  int diff = sample - s.Predictor;
  uint8_t code = 0;
  if (diff < 0) {
    code = 8;
    diff = -diff;
  }
  // Successive approximation of diff / step in three bits.
  for (uint8_t bit = 4; bit; bit >>= 1) {
    if (diff >= step) {
      code |= bit;
      diff -= step;
    }
    step >>= 1;
  }
  ImaDecode(s, code);  // the encoder tracks what the decoder will make of it
  return code;
}

}  // namespace modemsim
