// The owner's PIN for remote access, kept as a salted, slow hash (the same
// Argon2id hash as the web page's password), never in the clear: the
// settings file is readable by others.
#pragma once
#include <string>

// True when text is such a hash; *why otherwise.
bool PinHashValid(const std::string& text, std::string* why);
// Whether the keys given are the PIN of the hash.
bool PinMatches(const std::string& keys, const std::string& hash);
// The hash of a PIN (4 to 16 digits); "" with *why when it is none.
std::string PinHash(const std::string& pin, std::string* why);
