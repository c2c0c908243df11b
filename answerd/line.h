// The telephone line as the call logic sees it: a voice modem that rings,
// tells the caller ID, answers, plays, beeps, records and hangs up. The
// modem-backed line is in modem_line.cc; the call logic needs nothing else.
#pragma once
#include <cstdint>
#include <string>

struct CallerId {
  int Rings = 0;
  std::string Number, Name;
  char NoNumber = 0;  // 'P' withheld, 'O' out of area, 0
  bool Known() const { return !Number.empty() || NoNumber != 0; }
};

enum class LineResult {
  Ok,
  Timeout,  // waiting for a ring: none came
  Gone,     // the ringing stopped: the caller gave up
  HungUp,   // the caller hung up (during a call)
  Key,      // the caller pressed a key
  PickedUp, // a handset on the line was picked up: a person is on the line
  Lost,     // the device went away
  NoAnswer, // the modem did not answer a command
  Failed,   // anything else (a bad file, a refused command)
  Busy,     // opening: another program holds the device
};

const char* LineResultText(LineResult r);

enum class StopWhy { Silence, HungUp, Key, Time, Signal, Other, PickedUp };

// Receives the caller's voice as 8-bit unsigned PCM at the line's rate.
using SampleSink = void (*)(void* ctx, const uint8_t* samples, uint32_t count);

class Line {
 public:
  virtual ~Line() = default;
  // Opens the device and resets and sets up the modem.
  virtual LineResult Open() = 0;
  virtual void Close() = 0;
  // Waits at most ms for the next ring; fills *call as caller ID comes.
  virtual LineResult WaitRing(uint32_t ms, CallerId* call) = 0;
  virtual LineResult Answer() = 0;
  // Plays a voice file or WAV; a key ends it (Key, the key in *key), and
  // so does a handset picked up on the line (PickedUp).
  virtual LineResult Play(const std::string& file, char* key) = 0;
  virtual LineResult Beep() = 0;
  // Records until silence, hang-up, a handset picked up (PickedUp, also
  // the result), a key of stopKeys, maxMs or a stop request
  // (ModemLineInterrupt); *why says which.
  virtual LineResult Record(SampleSink sink, void* ctx, uint32_t maxMs, const char* stopKeys, StopWhy* why) = 0;
  // Waits at most ms for one key from the caller (off hook, between
  // playbacks): Key with it in *key, Timeout, or what ended the wait. A
  // line that cannot tell keys says Timeout.
  virtual LineResult WaitKey(uint32_t ms, char* key) {
    (void)ms;
    *key = '\0';
    return LineResult::Timeout;
  }
  virtual uint32_t PcmRate() = 0;
  virtual LineResult HangUp() = 0;
  // Whether a handset on the line is off hook now (the modem reported it
  // picked up and not put back since): a ring meanwhile is call waiting,
  // for the person on the line, and is not answered. A line that cannot
  // tell says false.
  virtual bool InUse() { return false; }
  // The modem's name for the log ("kovra").
  virtual std::string ModemName() = 0;
};
