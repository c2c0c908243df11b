// One tamro conversion on two open streams: checks the source's header,
// writes the destination's header, and converts the rest in fixed blocks.
// It never ends the program, so it runs in-process on memory streams too.
#pragma once
#include <cstdint>
#include <cstdio>

// Results; ConvFormatError is the number of the message "File format error".
constexpr int16_t ConvOk = 0;
constexpr int16_t ConvFormatError = 2;

// Type '0': voice file to VOC; '1' / '2': VOC to voice file with 2-bit / 3-bit
// codes. Everything converted before a format error is in DestFh when this
// returns. Write errors are left in DestFh's error indicator.
int16_t Convert(char Type, FILE* SourFh, FILE* DestFh);
