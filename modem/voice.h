// Voice data streams: DLE-shielded sending and receiving of voice file data,
// the modem's DLE events, playing and recording voice files.
#pragma once
#include <cstdint>

// The functions have C linkage, so that other languages find them by these
// names in the shared library.
extern "C" {

constexpr uint8_t Dle = 0x10;
constexpr uint8_t Etx = 0x03;

// Results of VoicePoll besides the event codes (-55 .. -40).
constexpr int16_t VoiceNothing = -8;
constexpr int16_t VoiceDiscarded = -1;
constexpr int16_t VoiceEventMax = -40;     // every event code is at most this
constexpr int16_t VoiceKeyEventMax = -44;  // -55 .. -44 are key events

// Files move in chunks of at most this many bytes.
constexpr uint16_t VoiceChunk = 256;
constexpr int16_t VoiceFailed = -1;  // file operations: cannot open, not a voice file
// The line is lost (PortLineLost and ModemLineLost, the same value): returned
// by every operation here once it happens, the play and record operations
// included (VoiceReceived() still tells what a reception stored before). From
// then on every call on the port returns it at once.
constexpr int16_t VoiceLineLost = -30;

// Bounds of the waits for the modem's bytes: the second byte of a DLE pair
// while sending, and the next byte of a reception (the modem sends voice all
// the time it receives, silence included). The answers to the end of a
// reception are bounded by ModemAnswerMs.
constexpr uint16_t VoicePairMs = 1000;
constexpr uint16_t VoiceGapMs = 5000;
// The longest the modem may hold the sending of voice back (XOFF) before the
// send gives up; VoiceSend and VoiceSendPoll then return the bytes sent.
constexpr uint16_t VoiceHoldMs = 10000;

// The header written at the start of every recording.
extern const uint8_t VoiceHeader[16];

int16_t VoicePoll(int16_t port);
int16_t VoiceSend(int16_t port, const uint8_t* data, uint16_t len);
int16_t VoiceSendPoll(int16_t port, const uint8_t* data, uint16_t len);
int32_t VoicePlayFile(int16_t port, const char* name);
int32_t VoicePlayDtmf(int16_t port, const char* name, int16_t maxDigits, char* digits);
int16_t VoicePlay(int16_t port, const char* name, int16_t compression, int16_t line);
// Receives up to len voice data bytes into buf: len when the chunk is full;
// when the reception ends (a stop event, the modem's DLE ETX, VoiceGapMs of
// silence, the break key or a terminating signal) the bytes stored before
// the end, or -1 when the modem did not confirm the end; VoiceLineLost. On a
// break or a terminating signal every byte that had arrived by then is stored
// first, over as many calls (full chunks) as it takes, and only then does the
// end handshake run; a terminating signal ends the handshake's waits at once.
int16_t VoiceReceive(int16_t port, uint8_t* buf, uint16_t len);
int16_t VoiceEnd(int16_t port);
// Ends a transmission: DLE ETX, then the modem's result. The modem first
// plays out the voice it still holds, and a key the caller presses meanwhile
// comes as a DLE pair before the result: the first such event is stored in
// *event (its character, as VoicePlayDtmf stores one) when *event is still
// '\0'. Returns the result as ModemSendRaw does.
int16_t VoiceSendEnd(int16_t port, char* event);
// The data bytes that the latest VoiceReceive stored in its buffer and has not
// reported in a result: while it runs (a program ended from within one of its
// waits can still save them), and after it returned -1. 0 after it returned a
// count.
uint16_t VoiceReceived();
int16_t VoiceRecord(int16_t port, const char* name, int16_t compression, int16_t line);

}  // extern "C"
