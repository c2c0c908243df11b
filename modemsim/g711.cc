#include "modemsim/g711.h"

namespace modemsim {
// mu-law works on 14-bit magnitudes biased by 33 (132 at 16 bits), so that
// every segment is a power of two wide.
uint8_t MulawEncode(int16_t sample) {
  constexpr int kBias = 0x84, kClip = 32635;
  int s = sample;
  int sign = s < 0 ? 0x80 : 0;
  int m = s < 0 ? -s : s;
  if (m > kClip) m = kClip;
  m += kBias;
  int seg = 7;
  for (int mask = 0x4000; seg > 0 && !(m & mask); mask >>= 1) --seg;
  int mantissa = (m >> (seg + 3)) & 0x0F;
  return static_cast<uint8_t>(~(sign | seg << 4 | mantissa));
}

int16_t MulawDecode(uint8_t code) {
  int c = ~code & 0xFF;
  int seg = (c >> 4) & 7;
  int m = (((c & 0x0F) << 3) + 0x84) << seg;
  m -= 0x84;
  return static_cast<int16_t>(c & 0x80 ? -m : m);
}

// A-law on 13-bit magnitudes: segment 0 and 1 are linear, the others double.
uint8_t AlawEncode(int16_t sample) {
  int s = sample >> 3;  // 13 bits
  int sign = s >= 0 ? 0x80 : 0;
  int m = s >= 0 ? s : -s - 1;
  if (m > 0xFFF) m = 0xFFF;
  int seg = 0;
  for (int v = m >> 5; v > 0; v >>= 1) ++seg;
  int mantissa = seg == 0 ? (m >> 1) & 0x0F : (m >> seg) & 0x0F;
  return static_cast<uint8_t>((sign | seg << 4 | mantissa) ^ 0x55);
}

int16_t AlawDecode(uint8_t code) {
  int c = code ^ 0x55;
  int seg = (c >> 4) & 7;
  int m = ((c & 0x0F) << 1) | 1;
  if (seg > 0) m = (m | 0x20) << (seg - 1);
  m <<= 3;
  return static_cast<int16_t>(c & 0x80 ? m : -m);
}

}  // namespace modemsim
