// The keyboard: one key code at a time, without echo and without waiting for
// Enter, standing in for the DOS console's direct key read.
#pragma once
#include <cstdint>

constexpr int16_t KeyEsc = 27;

// Waits for one key and returns its code (0..255). On a terminal the line
// discipline's canonical mode and echo are off only while the key is awaited;
// signal keys keep working, so Ctrl-C still reaches the break hook. When
// standard input is not a terminal its bytes are the keys, and the end of the
// input (or an input that cannot be read) counts as ESC.
int16_t KeyboardGetKey();

// Puts the terminal settings back if a key read has them changed. Runs by
// itself on every exit path; callable any time.
void KeyboardRestore();
