// The web page's password: a salted, slow hash (libsodium's crypto_pwhash,
// Argon2id) kept in the file that the setting web_password_file names.
#pragma once
#include <string>

// The hash of a password as one line of text ("$argon2id$..."). False when
// libsodium cannot work (no memory).
bool PasswordHash(const std::string& password, std::string* hash);
// Whether the password is the one the hash was made from.
bool PasswordMatches(const std::string& hash, const std::string& password);

// Whether text has the form of such a hash (one line, "$argon2...").
bool PasswordHashForm(const std::string& text);

// Reads the hash from the file; false with *error naming the file (never its
// contents).
bool PasswordFileRead(const std::string& path, std::string* hash, std::string* error);

// A password as typed: not empty, at most 1024 bytes, no control characters.
bool PasswordAcceptable(const std::string& password, std::string* why);

// `answerd password`: asks twice on a terminal (or reads one line from
// standard input), then writes the hash to path (0640, replaced at once;
// run by root, owned by the owner of its folder: in the spool, the page's user).
// Exit status.
int PasswordCommand(const std::string& path);
