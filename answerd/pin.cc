#include "answerd/pin.h"

#include <crypt.h>

#include <cstring>

namespace {

// Compares without stopping at the first difference.
bool SameBytes(const char* a, const char* b, size_t n) {
  unsigned char d = 0;
  for (size_t i = 0; i < n; ++i) d |= static_cast<unsigned char>(a[i] ^ b[i]);
  return d == 0;
}

}  // namespace

bool PinHashValid(const std::string& text, std::string* why) {
  crypt_data data{};
  const char* out = text.empty() || text[0] != '$' ? nullptr : crypt_r("0000", text.c_str(), &data);
  if (out == nullptr || out[0] != '$') {
    *why = "not a PIN's hash (make one with `answerd pin-hash`; a PIN is never kept in the clear)";
    return false;
  }
  return true;
}

bool PinMatches(const std::string& keys, const std::string& hash) {
  if (keys.empty() || hash.empty()) return false;
  crypt_data data{};
  const char* out = crypt_r(keys.c_str(), hash.c_str(), &data);
  return out != nullptr && out[0] == '$' && std::strlen(out) == hash.size() && SameBytes(out, hash.c_str(), hash.size());
}

std::string PinHash(const std::string& pin, std::string* why) {
  if (pin.size() < 4 || pin.size() > 16 || pin.find_first_not_of("0123456789") != std::string::npos) {
    *why = "a PIN is 4 to 16 digits";
    return "";
  }
  char salt[CRYPT_GENSALT_OUTPUT_SIZE];
  const char* s = crypt_gensalt_rn("$y$", 0, nullptr, 0, salt, sizeof salt);
  if (s == nullptr) s = crypt_gensalt_rn("$6$", 0, nullptr, 0, salt, sizeof salt);
  crypt_data data{};
  const char* out = s == nullptr ? nullptr : crypt_r(pin.c_str(), s, &data);
  if (out == nullptr || out[0] != '$') {
    *why = "the system's crypt(3) made no hash";
    return "";
  }
  return out;
}
