// The adaptive differential (ADPCM) codec of the voice file: 2-bit or 3-bit
// codes to 8-bit unsigned PCM samples and back. All arithmetic is fixed-width
// integer arithmetic; Delta and EstMax are 16-bit values that wrap, without
// any clamp or floor.
//
// The codec works on its module state and hands its output bytes to a sink in
// blocks of up to CodecBufSize bytes, so it runs without any file.
#pragma once
#include <cstdint>

constexpr uint32_t CodecBufSize = 16384;

// Codec state, one instance per run.
extern int16_t Delta;      // step size
extern int16_t EstMax;     // signal estimate, 64 units per sample step
extern uint16_t Rdata;     // encoder bit accumulator, high byte = output byte
extern uint8_t Rcnt;       // bits still missing from the output byte
extern uint8_t CompBit;    // magnitude bits of a code: 1 (2-bit) or 2 (3-bit)
// Step multipliers, units of 1/16384, by magnitude; set by CodecInit. The
// encoder's fast path has the same two tables built in.
extern int16_t MaxTbl[4];
// Decoder: samples still to go into the current VOC block; the decoder writes
// a continuation block header after every VocBlockSamples samples.
extern uint32_t BlkCnt;

// Receives every full output block, and the rest at CodecFlush.
using CodecSink = void (*)(const uint8_t* Buf, uint32_t Len);

// Sets the initial state for codes of Bits magnitude bits (1 selects the
// 2-bit step table; anything else means 3-bit codes) and the output sink.
void CodecInit(uint8_t Bits, CodecSink Sink);

// One adaptation step for a code: updates EstMax and Delta. Only the code's
// low CompBit + 1 bits are used.
void Adaptive(uint8_t DataBit);

// The codec's operations one code or one sample at a time, the unit its
// arithmetic is defined in; the driver uses the runs below.
//
// Decodes one code (low byte of Vdata) into one sample and counts it.
void ToVoc(int16_t Vdata);

// Encodes one sample (low byte of Edata, 0..255); every completed byte of
// codes goes to the output.
void ToAdpcm(int16_t Edata);

// The same as ToVoc / ToAdpcm for each element in turn, fast.
void ToVocRun(const uint8_t* Codes, uint32_t Count);
void ToAdpcmRun(const uint8_t* Samples, uint32_t Count);

// Appends Len bytes of the driver's own (VOC structure) to the output.
void CodecPut(const uint8_t* Buf, uint32_t Len);

// Hands the buffered output to the sink.
void CodecFlush();
