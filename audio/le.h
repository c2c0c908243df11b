// Little-endian numbers in files (RIFF, VOC): read and written a byte at a
// time, whatever the machine's own order.
#pragma once
#include <stdint.h>

// The unsigned number of Len (1..4) bytes at P.
static inline uint32_t LeGet(const uint8_t* P, uint32_t Len) {
  uint32_t Value = 0;
  for (uint32_t I = Len; I > 0; --I) Value = (Value << 8) | P[I - 1];
  return Value;
}
static inline uint16_t Le16(const uint8_t* P) { return (uint16_t)LeGet(P, 2); }
static inline uint32_t Le32(const uint8_t* P) { return LeGet(P, 4); }

// Writes the low Len (1..4) bytes of Value at P; returns the byte after them.
static inline uint8_t* LePut(uint8_t* P, uint32_t Value, uint32_t Len) {
  for (uint32_t I = 0; I < Len; ++I) *P++ = (uint8_t)(Value >> (8 * I));
  return P;
}
