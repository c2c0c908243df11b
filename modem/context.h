// The library's state of one port, one context a port in a fixed array:
// the profile in use, ring timing, S7, the latest refusal, the reception
// under way, the end forms that worked, the silence level and the
// conversions. Nothing is allocated; a port number outside 0 .. ModemPorts-1
// gets a scratch context of its own (the driver refuses such ports anyway).
#pragma once
#include <atomic>
#include <cstdint>

#include "modem/callerid.h"
#include "modem/transcode.h"
#include "platform/fossil.h"

struct ModemProfile;

// The ports the library keeps state for: every port the driver serves.
constexpr int16_t ModemPorts = FossilPorts;
// Ten seconds of the modem's voice at 8000 bytes a second: the most quiet a
// recording holds back (longer quiet is handed on as it comes).
constexpr uint32_t ModemHoldBytes = 80000;

struct ModemContext {
  const ModemProfile* Profile;    // nullptr: the default row
  // Incoming calls: when the latest ring came.
  uint32_t LastRingMs;
  bool HaveRing;
  // The modem reported a handset on the line off hook (DLE H, or P / p on
  // the profiles that send them) and no DLE h since: a ring meanwhile is
  // call waiting, for the person on the telephone.
  bool HandsetOffHook;
  // Whose caller ID the lines are: the call's, or the next call's.
  CallerIdReader CallerId;
  // A dial or an answer under way: when the CR that started it went out.
  // The modem takes any character after the first 125 ms as the order to
  // abort it, and ignores those within them.
  bool Dialling;
  uint32_t DialCrMs;
  // S7 as the latest command that set it said (0: not set, the default).
  uint16_t S7Seconds;
  bool S7Set;
  // The latest refusal: the modem's answer and "command: answer".
  int16_t Refusal;
  char RefusedText[96];
  // The reception under way: data bytes stored and not yet reported, and
  // whether a break or a signal is ending it.
  uint16_t RxStored;
  int16_t RxEnding;
  // The end forms (indexes into the profile's TxEnd and RxEnd) that worked.
  uint8_t TxEndForm;
  uint8_t RxEndForm;
  // A key frame (DLE '/' .. DLE '~') is open, and the key reported in it.
  bool InKeyFrame;
  char FrameKey;
  // Silence found from the samples: the time (tenths of a second, 0: off)
  // and the level; while a recording is quiet, the modem's bytes of the
  // quiet past the half second kept, held back until the voice goes on (or
  // dropped when the quiet ends the recording).
  uint16_t SilenceTenths;
  uint16_t SilenceLevel;
  uint32_t QuietBytes;
  uint32_t Held;
  uint8_t Hold[ModemHoldBytes];
  // A program's request to end the voice operation under way.
  std::atomic<int16_t> Cancel;
  // The conversions of this port's playback and recording.
  Transcoder Tc;
};

// The context of a port (never nullptr).
ModemContext& ModemContextOf(int16_t port);
bool ModemKnownPort(int16_t port);
// The reception state of every port back to idle (tests between cases).
void ModemContextResetReception();
