// Voice data streams: DLE shielding toward the modem, unshielding and end
// detection from it (only voice data reaches a reception's buffer), the DLE
// event poll, and the file-level play and record operations that move voice
// files through LineBuf in 256-byte chunks.
#include "modem/voice.h"

#include <cstdio>
#include <cstring>

#include "audio/voicefile.h"
#include "modem/command.h"
#include "modem/port.h"
#include "modem/profile.h"
#include "modem/transcode.h"
#include "modem/state.h"
#include "platform/delay.h"
#include "platform/shutdown.h"

const uint8_t VoiceHeader[16] = {VoiceMagic[0], VoiceMagic[1], VoiceMagic[2], VoiceMagic[3], VoiceMagic[4], 0x02};

namespace {

// The bytes that may follow DLE as an event; the event code of EventBytes[i]
// is i - 55, so '0' is -55, '*' is -44 and 's' is -40.
constexpr char EventBytes[] = "0123456789#*cbqs";
constexpr int EventCount = sizeof(EventBytes) - 1;
constexpr int16_t EventBase = -55;

int16_t EventCode(int16_t byte) {
  for (int i = 0; i < EventCount; ++i) {
    if (byte == static_cast<uint8_t>(EventBytes[i])) return static_cast<int16_t>(EventBase + i);
  }
  return VoiceDiscarded;
}

char EventChar(int16_t code) { return EventBytes[code - EventBase]; }

// The events that end a reception: busy tone, fax tone, quiet, silence, and
// those by which the port's modem reports the caller's hang-up.
bool IsStopByte(int16_t port, int16_t byte) {
  if (byte == 'b' || byte == 'c' || byte == 'q' || byte == 's') return true;
  const char* hangUp = ModemCurrentProfile(port)->HangUpEvents;
  return byte > 0 && byte < 256 && std::strchr(hangUp, byte) != nullptr;
}

uint8_t* Data() { return reinterpret_cast<uint8_t*>(LineBuf); }

// Copies name into LineBuf and opens that file; null if the name does not fit
// or the file cannot be opened.
FILE* OpenFromLineBuf(const char* name, const char* mode) {
  if (name == nullptr) return nullptr;
  const size_t len = strnlen(name, LineBufSize);
  if (len >= static_cast<size_t>(LineBufSize)) return nullptr;
  std::memcpy(LineBuf, name, len + 1);
  return std::fopen(LineBuf, mode);
}

// Opens a voice file for playing and checks its header: the magic "Kovra"
// anywhere in the header bytes read, before the first zero byte among them.
// Reading is all it needs, so a read-only file plays too.
FILE* OpenVoiceFile(const char* name) {
  FILE* f = OpenFromLineBuf(name, "rb");
  if (f == nullptr) return nullptr;
  const size_t n = std::fread(LineBuf, 1, 16, f);
  LineBuf[n] = '\0';
  if (ModemFind(LineBuf, VoiceMagic) == nullptr) {
    std::fclose(f);
    return nullptr;
  }
  return f;
}

uint16_t ReadChunk(FILE* f) { return static_cast<uint16_t>(std::fread(LineBuf, 1, VoiceChunk, f)); }

// A full transmit buffer holds 256 bytes, 67 ms at 38400 bit/s. A send that
// finds it full waits until it has drained to a quarter (room for this many
// bytes), and one wake-up refills it while the modem still plays from its
// own buffer. Waiting for less room only wakes the program more often.
constexpr uint16_t SendRoom = 192;

static_assert(VoiceLineLost == PortLineLost && VoiceLineLost == ModemLineLost, "one value at every layer");

int16_t VoiceResult(int16_t r) { return r == PortLineLost ? VoiceLineLost : VoiceFailed; }

// Sends one data byte, doubling DLE: 0; VoiceFailed if the modem held the
// port back for longer than VoiceHoldMs; VoiceLineLost. The second byte of a
// doubled DLE waits for room on a bound of its own; if even that runs out,
// the lone DLE is purged with whatever else waits to go, so that it never
// reaches the modem, which would take the DLE ETX after it for data.
int16_t PutShielded(int16_t port, uint8_t b) {
  int16_t r = PortPutcWithin(port, b, VoiceHoldMs, SendRoom);
  if (r == 0 && b == Dle) {
    r = PortPutcWithin(port, Dle, VoiceHoldMs, 1);
    if (r == PortErrFail) PortPurge(port, PurgeTx);
  }
  return r == 0 ? 0 : VoiceResult(r);
}

// Reads the modem's answer at the end of a reception, after its DLE ETX.
int16_t EndAnswer(int16_t port, uint32_t deadline) {
  char answer[32];
  const int16_t read = ModemReadLine(port, answer, sizeof answer, deadline);
  if (read == ModemNoAnswer || read == ModemLineLost) return read;
  DelayMs(100);
  return read == 0 ? ModemResult(answer) : ModemNotInTable;
}

// The reception has ended: how many bytes were stored; -1 when the modem did
// not confirm, VoiceLineLost when the line is lost (VoiceReceived() then
// still tells how many were stored). Some modems confirm with OK instead of
// VCON.
int16_t Ended(int16_t answer, uint16_t stored) {
  ModemState.RxEnding = 0;
  if (answer == ModemLineLost) return VoiceLineLost;
  if (answer != ResultVcon && answer != ResultOk) return VoiceFailed;
  ModemState.RxStored = 0;
  return static_cast<int16_t>(stored);
}

// How long a reception waits at a time while the line is silent, so that a
// break is seen within this much even then.
constexpr uint16_t SilenceSliceMs = 200;

// The next byte of a reception: the byte; PortNothing after VoiceGapMs of
// silence, or once the reception is ending and every byte that had arrived is
// taken; PortLineLost. A break or a terminating signal makes the reception
// end: from then on only what has already arrived (in the driver or the
// device) is taken, without waiting, and then the end handshake runs. A
// reception that is ending when a chunk fills goes on ending in the next.
int16_t NextByte(int16_t port) {
  if (ModemState.RxEnding == 0 && (PortBreakPoll() != 0 || ShutdownPending())) ModemState.RxEnding = 1;
  if (ModemState.RxEnding != 0) {
    const int16_t b = PortPeekNow(port);
    return b < 0 ? b : PortGetc(port);
  }
  const uint32_t gapEnd = ClockMs() + VoiceGapMs;
  for (;;) {
    uint32_t end = ClockMs() + SilenceSliceMs;
    if (static_cast<int32_t>(gapEnd - end) < 0) end = gapEnd;
    const int16_t b = PortGetcBy(port, end, PortGatherMs);
    if (b != PortNothing) return b;
    if (static_cast<int32_t>(gapEnd - ClockMs()) <= 0) return PortNothing;
    if (ModemState.BreakFlag.load() != 0 || ShutdownPending()) return NextByte(port);
  }
}

// The file that VoiceReceiveChunks is writing, and whether every write to it
// so far succeeded. A program that ends from within one of the reception's
// waits (a terminating signal, a lost line) still gets the bytes received
// into LineBuf so far written to it; exit() then closes it.
FILE* RecordFile = nullptr;
bool RecordWriting = false;
bool SaveHooked = false;

void SaveReceived() {
  if (RecordFile != nullptr && RecordWriting && ModemState.RxStored != 0) {
    std::fwrite(LineBuf, 1, ModemState.RxStored, RecordFile);
  }
  RecordFile = nullptr;
}

}  // namespace

uint16_t VoiceReceived() { return ModemState.RxStored; }

int16_t VoicePoll(int16_t port) {
  const int16_t peek = PortPeek(port);
  if (peek == PortNothing) return VoiceNothing;
  if (peek == PortLineLost) return VoiceLineLost;
  // Only the stray byte, or the unknown pair, is dropped: an event queued
  // behind it is reported by the next poll.
  PortGetc(port);
  if (peek != Dle) return VoiceDiscarded;
  const int16_t code = PortGetcBy(port, ClockMs() + VoicePairMs, 0);
  if (code == PortLineLost) return VoiceLineLost;
  return code == PortNothing ? VoiceDiscarded : EventCode(code);
}

int16_t VoiceSend(int16_t port, const uint8_t* data, uint16_t len) {
  for (uint16_t i = 0; i < len; ++i) {
    const int16_t r = PutShielded(port, data[i]);
    if (r == VoiceLineLost) return r;
    if (r != 0) return static_cast<int16_t>(i);
  }
  return static_cast<int16_t>(len);
}

int16_t VoiceSendPoll(int16_t port, const uint8_t* data, uint16_t len) {
  for (uint16_t i = 0; i < len; ++i) {
    const int16_t r = VoicePoll(port);
    if (r <= VoiceEventMax || r == VoiceLineLost) return r;
    const int16_t put = PutShielded(port, data[i]);
    if (put == VoiceLineLost) return put;
    if (put != 0) return static_cast<int16_t>(i);
  }
  return static_cast<int16_t>(len);
}

// Whether a file needs the conversions: on a PCM profile every file, on
// kovra a file that is not a voice file (a WAV).
static bool Converted(int16_t port, FILE* f) { return f == nullptr || ModemCurrentProfile(port)->Pcm != 0; }

int32_t VoicePlayFile(int16_t port, const char* name) {
  FILE* f = OpenVoiceFile(name);
  if (Converted(port, f)) {
    if (f != nullptr) std::fclose(f);
    return VoicePlayConverted(port, name, 0, nullptr);
  }
  int32_t total = 0;
  for (;;) {
    const uint16_t n = ReadChunk(f);
    if (n == 0 || PortBreakPoll() != 0) break;
    const int16_t sent = VoiceSend(port, Data(), n);
    if (sent == VoiceLineLost) {
      total = VoiceLineLost;
      break;
    }
    total += sent;
    if (sent < static_cast<int16_t>(n)) break;  // the modem takes no more
  }
  std::fclose(f);
  return total;
}

int32_t VoicePlayDtmf(int16_t port, const char* name, int16_t maxDigits, char* digits) {
  if (maxDigits < 1 || digits == nullptr) return VoiceFailed;
  FILE* f = OpenVoiceFile(name);
  if (Converted(port, f)) {
    if (f != nullptr) std::fclose(f);
    return VoicePlayConverted(port, name, maxDigits, digits);
  }
  int32_t total = 0;
  int16_t count = 0;
  for (;;) {
    const uint16_t n = ReadChunk(f);
    if (n == 0 || PortBreakPoll() != 0) break;
    const int16_t r = VoiceSendPoll(port, Data(), n);
    if (r == VoiceLineLost) {
      total = VoiceLineLost;
      break;
    }
    if (r >= 0) {
      total += r;
      if (r < static_cast<int16_t>(n)) break;  // the modem takes no more
    } else if (r <= VoiceKeyEventMax) {
      // The rest of the chunk is dropped; the count still takes all of it.
      digits[count++] = EventChar(r);
      total += n;
    } else {
      digits[count] = EventChar(r);
      total += n;
      break;
    }
    if (count >= maxDigits) break;
  }
  std::fclose(f);
  return total;
}

int16_t VoicePlay(int16_t port, const char* name, int16_t compression, int16_t line) {
  // A voice mode the modem refused plays nothing: back to data mode.
  const int16_t mode = ModemPlayMode(port, compression, line);
  if (mode == ModemLineLost) return VoiceLineLost;
  if (mode <= ModemRefusedClass && mode >= ModemRefusedVoice) {
    ModemDataMode(port);
    return mode;
  }
  char key = '\0';
  const int32_t r = VoicePlayDtmf(port, name, 1, &key);
  const int16_t end = VoiceSendEnd(port, &key);
  ModemDataMode(port);
  if (r == VoiceLineLost || end == ModemLineLost) return VoiceLineLost;
  return r < 0 ? VoiceFailed : 0;
}

int16_t VoiceSendEnd(int16_t port, char* event) {
  static const char DleEtx[] = {static_cast<char>(Dle), static_cast<char>(Etx), '\0'};
  const int16_t sent = ModemSendRaw(port, DleEtx, 0);
  if (sent != 0 || ModemState.ResultsOn == 0) return sent;
  const uint32_t deadline = ClockMs() + ModemAnswerMs;
  for (;;) {
    const int16_t peek = PortPeekBy(port, deadline, 0);
    if (peek == PortLineLost) return ModemLineLost;
    if (peek != Dle) break;
    PortGetc(port);
    const int16_t code = EventCode(PortGetcBy(port, ClockMs() + VoicePairMs, 0));
    if (code != VoiceDiscarded && *event == '\0') *event = EventChar(code);
  }
  return ModemWaitResult(port);
}

int16_t VoiceEnd(int16_t port) {
  // The profile's end: "AT" CR, or DLE '!'; no echo is awaited. Where the
  // profile has a second form, it goes once when the first is not answered
  // soon.
  const ModemProfile* p = ModemCurrentProfile(port);
  for (const char* b = p->RxEnd; *b != '\0'; ++b)
    if (PortPutcWithin(port, static_cast<uint8_t>(*b), ModemAnswerMs, 1) == PortLineLost) return ModemLineLost;
  const char* retry = p->RxEndAlt;
  uint32_t retryAt = ClockMs() + p->EndRetryMs;
  // Skip to DLE ETX; a DLE and the byte after it are taken as a pair, so a
  // shielded data DLE followed by 0x03 does not end the search.
  const uint32_t deadline = ClockMs() + ModemAnswerMs;
  for (;;) {
    const int16_t c = PortGetcBy(port, retry != nullptr ? retryAt : deadline, 0);
    if (c == PortNothing && retry != nullptr) {
      for (const char* b = retry; *b != '\0'; ++b)
        if (PortPutcWithin(port, static_cast<uint8_t>(*b), ModemAnswerMs, 1) == PortLineLost) return ModemLineLost;
      retry = nullptr;
      continue;
    }
    if (c < 0) return c == PortLineLost ? ModemLineLost : ModemNoAnswer;
    // Voice still coming in: the modem has not taken the end yet.
    retryAt = ClockMs() + p->EndRetryMs;
    if (c != Dle) continue;
    const int16_t e = PortGetcBy(port, deadline, 0);
    if (e < 0) return e == PortLineLost ? ModemLineLost : ModemNoAnswer;
    if (e == Etx) break;
  }
  return EndAnswer(port, deadline);
}

namespace {

int16_t Receive(int16_t port, uint8_t* buf, uint16_t len) {
  for (uint16_t i = 0; i < len;) {
    // A modem that stays silent for VoiceGapMs while it should send voice
    // has stopped; the reception is ended as if the user had asked for it.
    const int16_t b = NextByte(port);
    if (b == PortLineLost) return Ended(ModemLineLost, i);
    if (b == PortNothing) return Ended(VoiceEnd(port), i);
    if (b != Dle) {
      buf[i++] = static_cast<uint8_t>(b);
      ModemState.RxStored = i;
      continue;
    }
    const int16_t e = NextByte(port);
    if (e == PortLineLost) return Ended(ModemLineLost, i);
    if (e == PortNothing) return Ended(VoiceEnd(port), i);
    if (e == Dle) {
      buf[i++] = Dle;
      ModemState.RxStored = i;
    } else if (IsStopByte(port, e)) {
      buf[i] = static_cast<uint8_t>(e);
      return Ended(VoiceEnd(port), i);
    } else if (e == Etx) {
      // The modem has ended the reception by itself; its answer follows.
      return Ended(EndAnswer(port, ClockMs() + ModemAnswerMs), i);
    }
    // Any other pair is an event (a key, a tone): it is not voice data.
  }
  ModemState.RxStored = 0;
  return static_cast<int16_t>(len);
}

}  // namespace

int16_t VoiceReceive(int16_t port, uint8_t* buf, uint16_t len) {
  ModemState.RxStored = 0;
  // A terminating signal does not end the program from within the reception
  // (whatever the program's action): every byte that had arrived is stored
  // in buf first, and the next wait after the return runs the action.
  ShutdownHold();
  const int16_t r = Receive(port, buf, len);
  ShutdownRelease();
  return r;
}

int16_t VoiceRecord(int16_t port, const char* name, int16_t compression, int16_t line) {
  if (ModemCurrentProfile(port)->Pcm != 0) return VoiceRecordConverted(port, name, compression, line);
  FILE* f = OpenFromLineBuf(name, "w+b");
  if (f == nullptr) return VoiceFailed;
  ModemRecordMode(port, compression, line);
  ModemCommand(port, "AT+VTS=[933,0,10]", 1);
  ModemCommand(port, "AT+VRX", 1);
  const int16_t r = VoiceReceiveChunks(port, f);
  const bool lost = r == VoiceLineLost;
  if (!lost) ModemDataMode(port);
  const bool closed = std::fclose(f) == 0;
  if (lost) return VoiceLineLost;
  // A recording that could not be stored completely is not reported as done.
  return r == 0 && closed ? 0 : VoiceFailed;
}

int16_t VoiceReceiveChunks(int16_t port, FILE* f) {
  if (!SaveHooked) ShutdownAddHook(SaveReceived);
  SaveHooked = true;
  RecordWriting = std::fwrite(VoiceHeader, 1, sizeof VoiceHeader, f) == sizeof VoiceHeader;
  RecordFile = f;
  bool lost = false;
  for (;;) {
    int16_t d = VoiceReceive(port, Data(), VoiceChunk);
    lost = d == VoiceLineLost;
    // Unconfirmed, the end still leaves real voice data in the buffer.
    if (d < 0) d = static_cast<int16_t>(VoiceReceived());
    if (d <= 0) break;
    const auto n = static_cast<size_t>(d);
    if (RecordWriting && std::fwrite(LineBuf, 1, n, f) != n) RecordWriting = false;
    if (d < static_cast<int16_t>(VoiceChunk) || lost) break;
  }
  RecordFile = nullptr;
  if (lost) return VoiceLineLost;
  return RecordWriting ? 0 : VoiceFailed;
}
