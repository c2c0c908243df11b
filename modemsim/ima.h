// IMA ADPCM (the IMA/DVI 4-bit ADPCM): 4 bits a sample, a step size that
// adapts through an 89-entry table. As a voice modem streams it there are
// no block headers: the predictor and the step index start at 0 with each
// transmission and reception, and a byte holds two samples, the first in
// its low nibble.
#pragma once
#include <cstdint>

namespace modemsim {

struct ImaState {
  int Predictor = 0;  // the last sample, -32768..32767
  int Index = 0;      // into the step table, 0..88
};

// The 4-bit code for the sample; updates the state as the decoder will.
uint8_t ImaEncode(ImaState& s, int16_t sample);
int16_t ImaDecode(ImaState& s, uint8_t code);

}  // namespace modemsim
