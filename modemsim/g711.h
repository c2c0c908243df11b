// ITU-T G.711 companding: mu-law and A-law, one byte a sample, as voice
// modems offer them for 8000 Hz telephone audio. The bytes are as they go
// on the line (A-law with its even bits inverted, mu-law inverted).
#pragma once
#include <cstdint>

namespace modemsim {

uint8_t MulawEncode(int16_t sample);
int16_t MulawDecode(uint8_t code);
uint8_t AlawEncode(int16_t sample);
int16_t AlawDecode(uint8_t code);

}  // namespace modemsim
