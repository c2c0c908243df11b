// The keyboard: one key code at a time, without echo and without waiting for
// Enter, standing in for the DOS console's direct key read.
#pragma once
#include "platform/api.h"
#include <stdint.h>

// The functions have C linkage, so that other languages find them by these
// names in the shared library.
KOVRA_BEGIN_DECLS

KOVRA_CONST(int16_t, KeyEsc, 27);
// A terminal's escape sequence (an arrow or a function key: ESC [ A, ESC O P,
// ESC [ 1 5 ~): one key that is no character.
KOVRA_CONST(int16_t, KeySequence, 0x100);
// The longest escape sequence read as one key, ESC included; the bytes after
// it are keys of their own.
KOVRA_CONST(int, KeySequenceMax, 34);
// How long a byte after ESC may take to count as part of a sequence.
KOVRA_CONST(int16_t, KeyEscWaitMs, 50);

// What KeyboardGetKey returns when its wait was ended before a key came: a
// terminating signal arrived (and the program's action did not end it), or a
// serial port of the driver was lost meanwhile (the driver says which).
KOVRA_CONST(int16_t, KeyWaitEnded, 0x101);

// Waits for one key and returns its code (0..255, KeySequence or
// KeyWaitEnded). On a
// terminal, an ESC that is not followed within KeyEscWaitMs by the '[' or 'O'
// of a sequence is ESC, and the byte after it is the next key. When
// standard input is not a terminal its bytes are the keys, each one a key,
// and the end of the input (or an input that cannot be read) counts as ESC.
int16_t KeyboardGetKey();

// Takes the terminal for the program, from now to its end: no echo and no
// line editing, so that keys typed ahead stay keys; the suspend key (Ctrl-Z)
// does nothing, since a stopped program would leave the modem running.
// Ctrl-C and Ctrl-\ still signal. The first key read does the same by
// itself. Nothing happens when standard input is not a terminal.
void KeyboardHold();

// Puts the terminal settings back if they were changed. Runs by itself on
// every exit path; callable any time.
void KeyboardRestore();

// Where the key reader takes its bytes, for tests and fuzzing: Peek returns
// the next byte (0..255) without taking it, KeyTimeout once waitMs have passed
// without one (waitMs < 0: no limit), KeyEnd at the end of the input, or
// KeyStopped when the wait was ended (see KeyWaitEnded); Take
// takes the byte Peek returned. The bytes are read as a terminal's. Null
// functions put standard input back.
KOVRA_CONST(int16_t, KeyTimeout, -1);
KOVRA_CONST(int16_t, KeyEnd, -2);
KOVRA_CONST(int16_t, KeyStopped, -3);
void KeyboardSetSource(int16_t (*peek)(int16_t waitMs), void (*take)());

KOVRA_END_DECLS
