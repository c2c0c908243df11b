// Incoming calls: the set-up for answering, waiting for the rings with the
// caller ID that comes between them, going off hook in voice and on hook, in
// the form of the port's modem profile.
#pragma once
#include "platform/api.h"
#include <stdint.h>

// The functions have C linkage, so that other languages find them by these
// names in the shared library.
KOVRA_BEGIN_DECLS

typedef struct ModemCallInfo ModemCallInfo;
struct ModemCallInfo {
  uint16_t Rings;          // rings of this call so far
  char Date[5], Time[5];   // "MMDD", "HHMM" or ""
  char Number[33];         // digits or ""
  char Name[65];           // or ""
  char NoNumber;           // 'O' (out of area), 'P' (private) or 0
  char NoName;             // likewise for the name
};

KOVRA_CONST(int16_t, ModemNoCall, -33);    // no ring within the time given
KOVRA_CONST(int16_t, ModemCallGone, -34);  // more than ModemRingGapMs since the last ring
KOVRA_CONST(int16_t, ModemNotAnswered, -35);  // going off hook was refused
KOVRA_CONST(uint32_t, ModemRingGapMs, 10000);

// Sends the profile's set-up for answering, in turn: voice class, voice
// format, caller ID on (a second form after an ERROR where the profile has
// one). The port goes to the profile's rate first. 0, or the refusal of a
// command (ModemRefusedClass, ModemRefusedFormat; ModemRefused() names it).
// Caller ID that a modem does not offer is no failure.
int16_t ModemSetupAnswering(int16_t port);

void ModemCallClear(ModemCallInfo* call);

// Waits at most timeoutMs for the next ring: RING, or DLE R in the voice
// class. DLE H / h (and the profile's other pick-up events) met meanwhile
// tell whether a handset on the line is off hook (ModemHandsetOffHook).
// Caller ID lines met meanwhile (DATE, TIME, NMBR or DDN_NMBR, NAME,
// with or without blanks around '='; or the +VCID=2 form, the message in
// hex), before the first ring or between rings, go into *call. Returns 0
// when a ring came (call->Rings counted up); ModemNoCall when the time ran
// out (or a terminating signal ended the wait: ShutdownPending() tells);
// ModemCallGone when a call had rung and no ring came for ModemRingGapMs:
// *call keeps that call's caller ID, with Rings at 0, and the next call's
// first caller ID line or ring clears it; ModemLineLost.
int16_t ModemWaitCall(int16_t port, uint32_t timeoutMs, ModemCallInfo* call);

// Whether the modem reported a handset on the line off hook (DLE H, or the
// profile's other pick-up events) while waiting for a call or during a
// greeting or a recording, and no DLE h since: 1 or 0. ModemInit and
// ModemReset put it back to 0.
int16_t ModemHandsetOffHook(int16_t port);

// Off hook in voice (ATA, or +VLS=1), waiting as long as S7 allows: 0, or
// ModemNotAnswered (ModemRefused() names the command and answer).
int16_t ModemAnswer(int16_t port);
// On hook: 0 also when the modem says NO CARRIER (the caller had hung up
// first); ModemNoAnswer when it does not answer.
int16_t ModemHangUp(int16_t port);

// Decodes a caller ID message given in hex (the +VCID=2 form): the multiple
// data message (0x80: date and time, number, name and the reasons for their
// absence) or the single data message (0x04). False when it is not one.
bool ModemCallFromHex(const char* hex, ModemCallInfo* call);
// Takes one formatted caller ID line ("NMBR = 5551234" CR LF, "DDN_NMBR=..."
// likewise); false when it is not one (MESG and other labels among them).
bool ModemCallFromLine(const char* line, ModemCallInfo* call);

KOVRA_END_DECLS
