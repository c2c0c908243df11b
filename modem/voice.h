// Voice data streams: DLE-shielded sending and receiving of voice file data,
// the modem's DLE events, playing and recording voice files.
#pragma once
#include "platform/api.h"
#include <stdint.h>
#include <stdio.h>

// The functions have C linkage, so that other languages find them by these
// names in the shared library.
KOVRA_BEGIN_DECLS

KOVRA_CONST(uint8_t, Dle, 0x10);
KOVRA_CONST(uint8_t, Etx, 0x03);

// Results of VoicePoll besides the event codes (-55 .. -40).
KOVRA_CONST(int16_t, VoiceNothing, -8);
KOVRA_CONST(int16_t, VoiceDiscarded, -1);
KOVRA_CONST(int16_t, VoiceEventMax, -40);     // every event code is at most this
KOVRA_CONST(int16_t, VoiceKeyEventMax, -44);  // -55 .. -44 are key events

// Files move in chunks of at most this many bytes.
KOVRA_CONST(uint16_t, VoiceChunk, 256);
KOVRA_CONST(int16_t, VoiceFailed, -1);  // file operations: cannot open, not a voice file
// The line is lost (PortLineLost and ModemLineLost, the same value): returned
// by every operation here once it happens, the play and record operations
// included (VoiceReceived() still tells what a reception stored before). From
// then on every call on the port returns it at once.
KOVRA_CONST(int16_t, VoiceLineLost, -30);

// Bounds of the waits for the modem's bytes: the second byte of a DLE pair
// while sending, and the next byte of a reception (the modem sends voice all
// the time it receives, silence included). The answers to the end of a
// reception are bounded by ModemAnswerMs.
KOVRA_CONST(uint16_t, VoicePairMs, 1000);
KOVRA_CONST(uint16_t, VoiceGapMs, 5000);
// The longest the modem may hold the sending of voice back (XOFF) before the
// send gives up; VoiceSend and VoiceSendPoll then return the bytes sent.
KOVRA_CONST(uint16_t, VoiceHoldMs, 10000);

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

// ---------------------------------------------------------------------------
// Voice on every modem profile: files are converted on the fly to and from
// the modem's own format (a voice file's codes on kovra, 8-bit unsigned PCM
// at 8000 Hz on the USB families). The voice files and WAV files (PCM mono,
// 8 or 16 bits, 1000 to 384000 Hz) play on every profile. VoicePlayFile,
// VoicePlayDtmf and VoiceRecord convert too where the profile or the file
// asks for it; a voice file on kovra goes as it is (the pass-through case).

// The caller hung up (DLE b, c, d or h, or NO CARRIER).
KOVRA_CONST(int16_t, VoiceHungUp, -60);
// What ended a recording.
KOVRA_CONST(int16_t, VoiceStopSilence, 1);  // DLE s or q
KOVRA_CONST(int16_t, VoiceStopHangUp, 2);   // DLE b, c, d, h, NO CARRIER, or a modem that fell silent
KOVRA_CONST(int16_t, VoiceStopKey, 3);      // a key in stopKeys
KOVRA_CONST(int16_t, VoiceStopTime, 4);     // maxMs elapsed
KOVRA_CONST(int16_t, VoiceStopBreak, 5);    // the break key (Ctrl-C), or ModemCancel
KOVRA_CONST(int16_t, VoiceStopPickedUp, 6); // a handset on the line picked up (DLE H, P or p)
// A playback that a handset picked up on the line stopped (DLE H, P or p):
// the person is on the line; the library leaves it to the program.
KOVRA_CONST(int16_t, VoicePickedUp, -61);

// Plays a voice file or a WAV in the modem's format, from voice command state
// (off hook: after ModemAnswer, or a voice mode entry that has ended its
// transmission): the voice format, AT+VTX, the data, DLE ETX and its answer.
// A key from the caller ends it early (its character in *key, else '\0'),
// and so does the break key. 0; VoiceHungUp; VoicePickedUp; VoiceFailed for a file that is
// not one of these; or the refusal of a command (ModemRefused() names it).
int16_t VoicePlayAny(int16_t port, const char* name, char* key);

// Records from voice command state until a stop event, a key in stopKeys
// (nullptr: none), maxMs elapsed (0: no limit) or the break key, handing the
// caller's voice to sink as 8-bit unsigned PCM at VoicePcmRate(port) Hz.
// *why says what ended it, *key the key for VoiceStopKey. 0; VoiceFailed
// when the modem did not confirm the end (the voice has reached sink all
// the same); or the refusal of a command.
typedef void (*VoicePcmSink)(void* ctx, const uint8_t* samples, uint32_t count);
int16_t VoiceRecordPcm(int16_t port, VoicePcmSink sink, void* ctx, uint32_t maxMs, const char* stopKeys,
                       int16_t* why, char* key);
// 8000 on the PCM profiles, 9615 (the voice file's codes decoded) on kovra.
uint32_t VoicePcmRate(int16_t port);
// Silence found by the library from the caller's voice itself: a recording
// (VoiceRecordPcm, VoiceRecordTo, VoiceReceiveFile) on the port ends with
// VoiceStopSilence after tenths/10 seconds in which the decoded samples stay
// quiet, whether or not the modem reports silence; the quiet that ended it
// is left out of the recording but for its first half second (and so when
// the modem's own silence event ends it). Quiet: the RMS of the 8-bit
// unsigned samples about their mean below level (0: VoiceSilenceLevel, about
// -32 dB of full scale). tenths 0 (the default) turns it off.
KOVRA_CONST(uint16_t, VoiceSilenceLevel, 3);
void VoiceSetSilence(int16_t port, uint16_t tenths, uint16_t level);

// A short beep to the line (+VTS=[933,0,10]): 0 or the refusal.
int16_t VoiceBeep(int16_t port);

// VoiceRecordPcm into a file: a WAV (8-bit unsigned PCM at VoicePcmRate)
// when name ends in ".wav", else a voice file of 3-bit codes at 9615 Hz (on
// kovra the modem's codes as they come). Results as VoiceRecordPcm; also
// VoiceFailed when the file cannot be created or written.
int16_t VoiceRecordTo(int16_t port, const char* name, uint32_t maxMs, const char* stopKeys, int16_t* why,
                      char* key);
// Receives a reception the caller has started (AT+VRX answered) on the
// modem's own codes (the default family) into f as a voice file, header
// included, VoiceChunk bytes at a time through LineBuf, until the modem ends
// it (a stop event, DLE ETX), the break key or a lost line. After a failed
// write the reception still runs to its end, so that the modem stays in
// step; the file keeps what was written before the failure. A program that
// ends from within the reception (a terminating signal) still has the chunk
// under way written to f. The reception is not ended here. 0, VoiceFailed
// when a write failed, or VoiceLineLost.
int16_t VoiceReceiveChunks(int16_t port, FILE* f);
// Receives a reception the caller has started (AT+VRX answered) into f as a
// voice file, header included, until a stop event or the break key; the
// reception is then ended. 0, or VoiceFailed when the end was not
// confirmed or a write failed.
int16_t VoiceReceiveFile(int16_t port, FILE* f, int16_t* why);
KOVRA_END_DECLS
