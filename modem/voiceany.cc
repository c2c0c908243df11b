// Voice on every profile: playing and recording in the modem's own format,
// with the conversions of transcode.h, the real-time pacing that keeps a
// modem without flow control from holding more than a moment of voice, and
// the events in every family's form.
#include <cstring>

#include "audio/codec.h"
#include "audio/voicefile.h"
#include "modem/command.h"
#include "modem/port.h"
#include "modem/profile.h"
#include "modem/transcode.h"
#include "modem/voice.h"
#include "platform/delay.h"
#include "platform/shutdown.h"

namespace {

// How far the sending may run ahead of the modem's playing, where the modem
// does not pace it with XON/XOFF: the voice still to be played when a key
// or the break key stops the playback.
constexpr uint32_t LeadMs = 200;
constexpr uint16_t PacePauseMs = 20;
// The modem's events are looked for every so many bytes (8 ms of PCM): often
// enough for a key, without a look at the port for every byte.
constexpr uint32_t PollEvery = 64;
constexpr uint16_t PutHoldMs = VoiceHoldMs;
// A full transmit buffer is refilled in one go once it has room for this
// many bytes (8 ms of PCM).
constexpr uint16_t PutRoomBytes = 64;

// The break key, or a terminating signal (whose action runs at the next wait
// after the library returns): either ends a playback or a recording.
bool Stopped() { return PortBreakPoll() != 0 || ShutdownPending(); }

const char Beep[] = "AT+VTS=[933,0,10]";

bool IsKey(int16_t e) { return (e >= '0' && e <= '9') || e == '*' || e == '#' || (e >= 'A' && e <= 'D'); }

// An event character in the family's form: a key, a stop event, or 'b' for
// the hang-up events; 0 for nothing and for what is not an event (the key
// framing DLE '/' and DLE '~', stray bytes).
char PollEvent(int16_t port, const ModemProfile* p) {
  const int16_t peek = PortPeek(port);
  if (peek == PortNothing) return 0;
  PortGetc(port);
  if (peek != Dle) return 0;
  const int16_t e = PortGetcBy(port, ClockMs() + VoicePairMs, 1);
  if (e == PortNothing) return 0;
  if (IsKey(e) || e == 'b' || e == 'c' || e == 'q' || e == 's') return static_cast<char>(e);
  if (e > 0 && e < 256 && std::strchr(p->HangUpEvents, e) != nullptr) return 'b';
  return 0;
}

bool StopsPlay(char e) { return e == 'b' || e == 'c' || e == 'q' || e == 's'; }

bool Put(int16_t port, uint8_t b) {
  if (PortPutcWithin(port, b, PutHoldMs, PutRoomBytes) != 0) return false;
  return b != Dle || PortPutcWithin(port, Dle, PutHoldMs, PutRoomBytes) == 0;
}

// Sends the file into a running transmission. Keys are stored in digits as
// VoicePlayDtmf stores them (maxDigits 0: keys are passed over); a stop
// event ends it, stored at the next place. Returns the file bytes read.
int32_t Stream(int16_t port, FILE* f, const VoiceFileInfo& info, int16_t maxDigits, char* digits) {
  const ModemProfile* p = ModemCurrentProfile(port);
  if (!TxOpen(f, info, p)) return VoiceFailed;
  const bool pace = p->XonPacing == 0;
  const uint32_t rate = TxByteRate(p, info);
  const uint32_t start = ClockMs();
  uint64_t sent = 0;
  int32_t total = 0;
  int16_t count = 0;
  for (;;) {
    if (Stopped()) break;
    const uint8_t* data = nullptr;
    uint32_t fileBytes = 0;
    const uint32_t n = TxNext(&data, &fileBytes);
    if (n == 0) break;
    total += static_cast<int32_t>(fileBytes);
    for (uint32_t i = 0; i < n; ++i) {
      char e = (sent % PollEvery) == 0 ? PollEvent(port, p) : 0;
      while (e == 0 && pace && sent * 1000 > uint64_t{ClockMs() - start} * rate + uint64_t{LeadMs} * rate) {
        if (Stopped()) return total;
        DelayMs(PacePauseMs);
        e = PollEvent(port, p);
      }
      if (e != 0 && digits != nullptr && (StopsPlay(e) || maxDigits > 0)) {
        if (StopsPlay(e)) {
          digits[count] = e;
          return total;
        }
        if (IsKey(e)) {
          digits[count++] = e;
          if (count >= maxDigits) return total;
          break;  // the rest of the piece is dropped, as VoicePlayDtmf drops a chunk's
        }
      }
      if (!Put(port, data[i])) return total;  // the modem takes no more
      ++sent;
    }
  }
  return total;
}

FILE* OpenProbed(const char* name, VoiceFileInfo* info) {
  if (name == nullptr) return nullptr;
  FILE* f = std::fopen(name, "rb");
  if (f == nullptr) return nullptr;
  *info = VoiceFileProbe(f);
  if (info->Kind == VoiceFileKind::None) {
    std::fclose(f);
    return nullptr;
  }
  return f;
}

// The voice format command for a playback of the file on the profile.
const char* PlayFormat(const ModemProfile* p, const VoiceFileInfo& info) {
  if (p->Pcm != 0) return p->PcmFormat;
  return info.Kind == VoiceFileKind::Voice && info.CompBit == 1 ? "AT+VSM=1" : "AT+VSM=2";
}

// ---------------------------------------------------------------------------
// Reception.

using RawSink = void (*)(void* ctx, const uint8_t* data, uint32_t count);

uint8_t RawBuf[VoiceChunk];

// Reads the answer to the end of a reception that the modem ended itself.
int16_t OwnEndAnswer(int16_t port) {
  char answer[32];
  const int16_t read = ModemReadLine(port, answer, sizeof answer, ClockMs() + ModemAnswerMs);
  return read == 0 ? ModemResult(answer) : read;
}

// Receives a running reception, handing the data bytes to sink, until a stop
// event, a key in stopKeys, maxMs or the break key; then ends it in the
// profile's form. 0, or VoiceFailed when the end was not confirmed.
int16_t Receive(int16_t port, RawSink sink, void* ctx, uint32_t maxMs, const char* stopKeys, int16_t* why,
                char* key) {
  const ModemProfile* p = ModemCurrentProfile(port);
  const uint32_t start = ClockMs();
  uint32_t n = 0;
  bool modemEnded = false;
  *why = 0;
  if (key != nullptr) *key = '\0';
  // A terminating signal's action waits until what had arrived is handed
  // over and the reception is ended.
  ShutdownHold();
  while (*why == 0) {
    if (Stopped()) {
      *why = VoiceStopBreak;
      break;
    }
    uint32_t wait = VoiceGapMs;
    if (maxMs != 0) {
      const uint32_t elapsed = ClockMs() - start;
      if (elapsed >= maxMs) {
        *why = VoiceStopTime;
        break;
      }
      if (maxMs - elapsed < wait) wait = maxMs - elapsed;
    }
    const int16_t b = PortGetcBy(port, ClockMs() + wait, PortMaxPauseMs);
    if (b == PortNothing) {
      // A modem that stops sending voice has lost the call.
      if (wait == VoiceGapMs) *why = VoiceStopHangUp;
      continue;
    }
    if (b == PortLineLost) {
      ShutdownRelease();
      return VoiceLineLost;
    }
    if (b < 0) {
      *why = VoiceStopHangUp;
      break;
    }
    int16_t data = b;
    if (b == Dle) {
      const int16_t e = PortGetcBy(port, ClockMs() + VoicePairMs, PortMaxPauseMs);
      if (e == PortLineLost) {
        ShutdownRelease();
        return VoiceLineLost;
      }
      data = -1;
      if (e == Dle) {
        data = Dle;
      } else if (e == Etx) {
        modemEnded = true;
        *why = VoiceStopHangUp;
      } else if (e == 'q' || e == 's') {
        *why = VoiceStopSilence;
      } else if (e == 'b' || e == 'c' || (e > 0 && e < 256 && std::strchr(p->HangUpEvents, e) != nullptr)) {
        *why = VoiceStopHangUp;
      } else if (IsKey(e) && stopKeys != nullptr && std::strchr(stopKeys, e) != nullptr) {
        *why = VoiceStopKey;
        if (key != nullptr) *key = static_cast<char>(e);
      }
    }
    if (data < 0) continue;
    RawBuf[n++] = static_cast<uint8_t>(data);
    if (n == sizeof RawBuf) {
      sink(ctx, RawBuf, n);
      n = 0;
    }
  }
  if (n > 0) sink(ctx, RawBuf, n);
  const int16_t answer = modemEnded ? OwnEndAnswer(port) : VoiceEnd(port);
  ShutdownRelease();
  return answer == ResultVcon || answer == ResultOk ? 0 : VoiceFailed;
}

// Kovra's codes decoded on the way to a PCM sink; a 3-byte group cut by a
// piece's end waits for the next piece.
struct Decoding {
  VoicePcmSink Sink;
  void* Ctx;
  Codec Dec;
  uint8_t Carry[3];
  uint32_t Carried;
} Dc;

uint8_t DecIn[VoiceChunk + 3];
uint8_t DecCodes[(VoiceChunk + 3) / 3 * 8];
uint8_t DecSamples[(VoiceChunk + 3) / 3 * 8];

void DecodeSink(void*, const uint8_t* data, uint32_t count) {
  std::memcpy(DecIn, Dc.Carry, Dc.Carried);
  std::memcpy(DecIn + Dc.Carried, data, count);
  const uint32_t all = Dc.Carried + count;
  const uint32_t whole = all - all % 3;
  Dc.Carried = all - whole;
  std::memcpy(Dc.Carry, DecIn + whole, Dc.Carried);
  const uint32_t codes = UnpackCodes(DecIn, whole, 2, DecCodes);
  CodecDecode(&Dc.Dec, DecCodes, codes, DecSamples);
  if (codes > 0) Dc.Sink(Dc.Ctx, DecSamples, codes);
}

struct PcmPass {
  VoicePcmSink Sink;
  void* Ctx;
};

void PassSink(void* ctx, const uint8_t* data, uint32_t count) {
  auto* pass = static_cast<PcmPass*>(ctx);
  pass->Sink(pass->Ctx, data, count);
}

// Sets the modem up for a reception from voice command state and starts it.
// 0; the refusal of a command; VoiceHungUp when the caller has gone.
int16_t StartReception(int16_t port) {
  const ModemProfile* p = ModemCurrentProfile(port);
  PortHwFlow(port, 0);
  PortFlow(port, p->FlowRx);
  const int16_t format = ModemStep(port, p->Pcm != 0 ? p->PcmFormat : "AT+VSM=2", ModemRefusedFormat);
  if (format != 0) return format;
  const int16_t r = ModemCommand(port, "AT+VRX", 1);
  if (r == ModemLineLost) return VoiceLineLost;
  if (r == ResultNoCarrier) return VoiceHungUp;
  if (r == ResultError || r == ModemNoAnswer) {
    ModemNoteRefusal("AT+VRX", r);
    return ModemRefusedVoice;
  }
  return 0;
}

void FileCodesSink(void*, const uint8_t* data, uint32_t count) { RxFileCodes(data, count); }
void FilePcmSink(void*, const uint8_t* samples, uint32_t count) { RxFilePcm(samples, count); }
void FilePcmRawSink(void*, const uint8_t* data, uint32_t count) { RxFilePcm(data, count); }

}  // namespace

uint32_t VoicePcmRate(int16_t port) {
  const ModemProfile* p = ModemCurrentProfile(port);
  return p->Pcm != 0 ? p->PcmRate : VoiceSampleRate;
}

int16_t VoiceBeep(int16_t port) { return ModemStep(port, Beep, ModemRefusedVoice); }

int32_t VoicePlayConverted(int16_t port, const char* name, int16_t maxDigits, char* digits) {
  VoiceFileInfo info{};
  FILE* f = OpenProbed(name, &info);
  if (f == nullptr) return VoiceFailed;
  const int32_t total = Stream(port, f, info, maxDigits, digits);
  std::fclose(f);
  return total;
}

int16_t VoicePlayAny(int16_t port, const char* name, char* key) {
  char k[2] = {0, 0};
  if (key != nullptr) *key = '\0';
  VoiceFileInfo info{};
  FILE* f = OpenProbed(name, &info);
  if (f == nullptr) return VoiceFailed;
  const ModemProfile* p = ModemCurrentProfile(port);
  PortHwFlow(port, 0);
  PortFlow(port, p->FlowTx);
  int16_t r = ModemStep(port, PlayFormat(p, info), ModemRefusedFormat);
  if (r == 0) {
    r = ModemCommand(port, "AT+VTX", 1);
    if (r == ModemLineLost) {
      r = VoiceLineLost;
    } else if (r == ResultNoCarrier) {
      r = VoiceHungUp;
    } else if (r == ResultError || r == ModemNoAnswer) {
      ModemNoteRefusal("AT+VTX", r);
      r = ModemRefusedVoice;
    } else {
      r = 0;
    }
  }
  if (r != 0) {
    std::fclose(f);
    return r;
  }
  Stream(port, f, info, 1, k);
  std::fclose(f);
  const int16_t end = VoiceSendEnd(port, k);
  if (end == ModemLineLost || PortStatus(port) == PortLineLost) return VoiceLineLost;
  if (k[0] == 'b' || end == ResultNoCarrier) return VoiceHungUp;
  if (key != nullptr && IsKey(k[0])) *key = k[0];
  return 0;
}

int16_t VoiceRecordPcm(int16_t port, VoicePcmSink sink, void* ctx, uint32_t maxMs, const char* stopKeys,
                       int16_t* why, char* key) {
  int16_t ownWhy = 0;
  if (why == nullptr) why = &ownWhy;
  *why = 0;
  if (key != nullptr) *key = '\0';
  if (sink == nullptr) return VoiceFailed;
  const int16_t started = StartReception(port);
  if (started == VoiceHungUp) {
    *why = VoiceStopHangUp;
    return 0;
  }
  if (started != 0) return started;
  if (ModemCurrentProfile(port)->Pcm != 0) {
    PcmPass pass{sink, ctx};
    return Receive(port, PassSink, &pass, maxMs, stopKeys, why, key);
  }
  Dc = Decoding{sink, ctx, {}, {}, 0};
  CodecInit(&Dc.Dec, 2);
  return Receive(port, DecodeSink, nullptr, maxMs, stopKeys, why, key);
}

int16_t VoiceRecordTo(int16_t port, const char* name, uint32_t maxMs, const char* stopKeys, int16_t* why,
                      char* key) {
  int16_t ownWhy = 0;
  if (why == nullptr) why = &ownWhy;
  *why = 0;
  if (name == nullptr) return VoiceFailed;
  FILE* f = std::fopen(name, "w+b");
  if (f == nullptr) return VoiceFailed;
  const bool wav = VoiceNameIsWav(name);
  const bool kovraCodes = !wav && ModemCurrentProfile(port)->Pcm == 0;
  RxFileOpen(f, wav, VoicePcmRate(port));
  int16_t r = 0;
  if (kovraCodes) {
    r = StartReception(port);
    if (r == VoiceHungUp) {
      *why = VoiceStopHangUp;
      r = 0;
    } else if (r == 0) {
      r = Receive(port, FileCodesSink, nullptr, maxMs, stopKeys, why, key);
    }
  } else {
    r = VoiceRecordPcm(port, FilePcmSink, nullptr, maxMs, stopKeys, why, key);
  }
  const bool stored = RxFileClose();
  if (std::fclose(f) != 0 || !stored) return r != 0 ? r : VoiceFailed;
  return r;
}

namespace {

// The reception into f as a voice file; *stored false when a write failed.
int16_t ReceiveIntoFile(int16_t port, FILE* f, int16_t* why, bool* stored) {
  const bool pcm = ModemCurrentProfile(port)->Pcm != 0;
  RxFileOpen(f, false, VoicePcmRate(port));
  const int16_t r = Receive(port, pcm ? FilePcmRawSink : FileCodesSink, nullptr, 0, nullptr, why, nullptr);
  *stored = RxFileClose();
  return r;
}

}  // namespace

int16_t VoiceReceiveFile(int16_t port, FILE* f, int16_t* why) {
  int16_t ownWhy = 0;
  bool stored = false;
  const int16_t r = ReceiveIntoFile(port, f, why != nullptr ? why : &ownWhy, &stored);
  return r == 0 && stored ? 0 : VoiceFailed;
}

int16_t VoiceRecordConverted(int16_t port, const char* name, int16_t compression, int16_t line) {
  if (name == nullptr) return VoiceFailed;
  FILE* f = std::fopen(name, "w+b");
  if (f == nullptr) return VoiceFailed;
  bool stored = true;
  const int16_t mode = ModemRecordMode(port, compression, line);
  if (mode == 0) {
    ModemCommand(port, Beep, 1);
    const int16_t r = ModemCommand(port, "AT+VRX", 1);
    int16_t why = 0;
    // As on kovra, an end the modem did not confirm still leaves a recording.
    if (r != ResultError && r != ResultNoCarrier && r != ModemNoAnswer) ReceiveIntoFile(port, f, &why, &stored);
  }
  ModemDataMode(port);
  if (std::fclose(f) != 0) stored = false;
  if (mode != 0) return mode;
  return stored ? 0 : VoiceFailed;
}
