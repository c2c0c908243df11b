// Caller ID as the modem reports it while a call rings: the formatted lines
// (DATE, TIME, NMBR or DDN_NMBR, NAME, with or without blanks around '=',
// MESG and other labels passed over), the unformatted message in hex, and
// the rings themselves. Pure functions of the text: the waiting for rings
// is in call.cc.
//
// The lines of a call come between its first and second ring on most lines,
// and before its first ring on UK lines. A caller who gives up keeps the
// caller ID the call had; the next call's first line or ring starts afresh.
#pragma once
#include <cstdint>

#include "modem/call.h"

// What one line from the modem was.
enum class CallerIdLine : uint8_t {
  Other,  // no caller ID, no ring (a blank line, MESG, a result)
  Field,  // a caller ID field went into the call
  Ring,   // RING (or the numeric 2): the call rang once more
};

// The calls of one port as their lines arrive.
struct CallerIdReader {
  // The call in the ModemCallInfo is over (its caller gave up, or it was
  // answered): the next field or ring belongs to a new call.
  bool Over = false;
};

// Takes one line (CR LF and the blanks around it may be there). `numeric`:
// results come as numbers, so "2" is a ring.
CallerIdLine CallerIdTakeLine(CallerIdReader* reader, const char* line, bool numeric, ModemCallInfo* call);
// A ring reported as an event (DLE R in the voice class).
void CallerIdTakeRing(CallerIdReader* reader, ModemCallInfo* call);
// The call has ended unanswered (or was answered): its caller ID stays in
// *call, with Rings at 0, until the next call's first line or ring.
void CallerIdCallOver(CallerIdReader* reader, ModemCallInfo* call);
