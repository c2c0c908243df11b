/*
 * Writes time-stamped lines to the run's output stream and renders raw bytes as text.
 */
#include "modemsim/transcript.h"

namespace modemsim {

void Transcript::Line(const std::string& text) const {
  std::fprintf(out_, "[%8.3f] %s\n", Now(), text.c_str());
  std::fflush(out_);
}

std::string Transcript::Printable(const std::string& bytes) {
  std::string s;
  // Unsigned, so that 0xFF fails the printable test and shows as <FF> instead of a sign-extended
  // value.
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F) {
      s += static_cast<char>(c);
    } else if (c == '\r') {
      s += "<CR>";
    } else if (c == '\n') {
      s += "<LF>";
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "<%02X>", c);
      s += hex;
    }
  }
  return s;
}

}  // namespace modemsim
