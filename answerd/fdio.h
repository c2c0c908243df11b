// Whole reads and writes on a file descriptor: interrupted calls resumed,
// short writes continued.
#pragma once
#include <cstddef>
#include <string>

// Appends everything up to the end of the file to *out; false with errno.
bool ReadAll(int fd, std::string* out);
// Writes all n bytes (or all of text); false with errno (EIO for a write
// that took nothing).
bool WriteAll(int fd, const void* bytes, size_t n);
bool WriteAll(int fd, const std::string& text);
