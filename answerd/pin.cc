/*
 * Turns a digit-only PIN into a hash through the password functions, and checks keyed digits
 * against it later.
 */
#include "answerd/pin.h"

#include "answerd/password.h"

bool PinHashValid(const std::string& text, std::string* why) {
  if (!PasswordHashForm(text)) {
    *why = "not a PIN's hash (make one with `answerd pin-hash`; a PIN is never kept in the clear)";
    return false;
  }
  return true;
}

bool PinMatches(const std::string& keys, const std::string& hash) {
  // With no keys or no hash set nothing matches, and the slow hash is not run.
  return !keys.empty() && !hash.empty() && PasswordMatches(hash, keys);
}

std::string PinHash(const std::string& pin, std::string* why) {
  // "0042" passes; "123" and "12a4" do not.
  if (pin.size() < 4 || pin.size() > 16 || pin.find_first_not_of("0123456789") != std::string::npos) {
    *why = "a PIN is 4 to 16 digits";
    return "";
  }
  std::string hash;
  if (!PasswordHash(pin, &hash)) {
    *why = "no hash could be made (out of memory)";
    return "";
  }
  return hash;
}
