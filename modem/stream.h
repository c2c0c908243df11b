// The one voice stream layer under the voice operations of voice.h: the
// shielded writer, the reader of the modem's DLE events (mapped to events
// through the port's profile), the receive loop (into a buffer, with a stop
// policy) and the play loop (from a Transcoder: a voice file as it is on
// kovra, or converted). Library-internal.
#pragma once
#include <cstdint>

struct ModemProfile;
struct Transcoder;

constexpr uint8_t StreamDle = 0x10;
constexpr uint8_t StreamEtx = 0x03;

// What a byte after DLE means on a profile.
enum class StreamEventKind : uint8_t { None, Key, Silence, HangUp, PickedUp, Frame };
struct StreamEvent {
  StreamEventKind Kind;
  char Ch;  // the byte
};
StreamEvent StreamClassify(const ModemProfile* p, int16_t byte);
// The character a stop or key event is stored as: the key, the silence or
// pick-up event, and 'b' for every hang-up event but the fax tone 'c'.
char StreamEventChar(StreamEvent e);
// The event as the program is to see it, through the port's key framing: a
// key repeated inside one frame (held down) is reported once, the repeats
// are None. StreamFrameReset forgets an open frame.
StreamEvent StreamTake(int16_t port, const ModemProfile* p, int16_t byte);
void StreamFrameReset(int16_t port);

// Sends one data byte, doubling DLE: 0; VoiceFailed if the modem held the
// port back for longer than VoiceHoldMs; VoiceLineLost. A send that finds
// the port full waits until it has room for room bytes. The second byte of a
// doubled DLE waits for room on a bound of its own; if even that runs out,
// the lone DLE is purged with whatever else waits to go, so that it never
// reaches the modem, which would take the DLE ETX after it for data.
int16_t StreamPut(int16_t port, uint8_t b, uint16_t room);

// Takes what waits on the port during a transmission: the byte after a DLE
// (a DLE pair is one event); VoiceNothing when nothing waits; VoiceDiscarded
// for a stray byte or a DLE whose second byte did not come in VoicePairMs
// (only that is taken); VoiceLineLost.
int16_t StreamReadPair(int16_t port);

// Takes the byte after a DLE that came in voice command state between
// calls: the profile's pick-up events mark a handset on the line off hook,
// 'h' puts it back on hook; other bytes change nothing.
void StreamNoteHandset(int16_t port, int16_t byte);

// The break key, a terminating signal, or the program's cancel for the port
// (which this takes).
bool StreamStopAsked(int16_t port);

// What ended a stretch of reception.
enum class StreamStop : uint8_t {
  Full,        // the buffer is full; the reception goes on
  Gap,         // VoiceGapMs without a byte: the modem stopped sending voice
  Break,       // the break key, a terminating signal or the cancel
  Time,        // the policy's deadline passed
  Silence,     // a silence event
  HangUp,      // a hang-up event
  PickedUp,    // a handset on the line was picked up
  Key,         // a key of the policy's stop keys
  ModemEnded,  // DLE ETX: the modem ended the reception itself
  Lost,        // the line is lost
};

struct StreamRxPolicy {
  bool HasDeadline;
  uint32_t Deadline;     // ClockMs() value
  const char* StopKeys;  // nullptr: no key stops it
  char Key;              // out: the key for StreamStop::Key
};

// Receives voice data bytes (DLE pairs unshielded, events taken out) into
// buf until it holds len bytes or the reception stops; returns the count and
// *stop. A stop event's byte is left in buf after the data (not counted).
// The context's RxStored follows the count as bytes come.
uint16_t StreamReceive(int16_t port, uint8_t* buf, uint16_t len, StreamRxPolicy* policy, StreamStop* stop);
// Ends the reception after a stop that is not Full: the modem's answer
// (ResultVcon, ResultOk, ...), ModemNoAnswer, ModemNotInTable or
// ModemLineLost. The reception is no longer ending afterwards.
int16_t StreamEndReception(int16_t port, StreamStop stop);
// Whether an answer confirms the end of a reception on the port's profile.
bool StreamEndConfirmed(int16_t port, int16_t answer);
// The answer line after the modem's DLE ETX.
int16_t StreamEndAnswer(int16_t port, uint32_t deadline);

// Ends a voice state that no end form ended, by the strongest means the
// port has, in turn until the modem answers on hook: DLE CAN (the transmit
// buffer cleared), the escape to command mode ("+++" between guard times),
// the profile's OnHook, ATH, ATZ, and dropping DTR for a moment, then ATZ.
// 0 when the modem answered; ModemNoAnswer; ModemLineLost.
int16_t StreamRecover(int16_t port);

// Sends t's pieces into a running transmission. Keys are stored in digits
// as VoicePlayDtmf stores them (maxDigits 0: keys are passed over); a stop
// event ends it, stored at the next place (digits nullptr: events do not
// end it). The modem's events are looked at every pollEvery bytes (0:
// never). Where the profile does not pace with XON/XOFF the sending is held
// to the voice's rate. Returns the file bytes taken (on a pass-through, the
// bytes sent), or VoiceLineLost.
int32_t StreamPlay(int16_t port, Transcoder* t, int16_t maxDigits, char* digits, uint32_t pollEvery);
