// The voice operations: thin adapters over the stream layer (stream.h) and
// the conversions (transcode.h). Files move through the port's Transcoder:
// a voice file on kovra as it is, everything else converted to and from the
// modem's format.
#include "modem/voice.h"

#include <cstdio>
#include <cstring>

#include "audio/voicefile.h"
#include "modem/command.h"
#include "modem/context.h"
#include "modem/port.h"
#include "modem/profile.h"
#include "modem/state.h"
#include "modem/stream.h"
#include "modem/transcode.h"
#include "platform/delay.h"
#include "platform/shutdown.h"

const uint8_t VoiceHeader[16] = {VoiceMagic[0], VoiceMagic[1], VoiceMagic[2], VoiceMagic[3], VoiceMagic[4], 0x02};

namespace {

// The bytes that may follow DLE as an event of VoicePoll; the event code of
// EventBytes[i] is i - 55, so '0' is -55, '*' is -44 and 's' is -40.
constexpr char EventBytes[] = "0123456789#*cbqs";
constexpr int EventCount = sizeof(EventBytes) - 1;
constexpr int16_t EventBase = -55;

int16_t EventCode(int16_t byte) {
  for (int i = 0; i < EventCount; ++i) {
    if (byte == static_cast<uint8_t>(EventBytes[i])) return static_cast<int16_t>(EventBase + i);
  }
  return VoiceDiscarded;
}

const char Beep[] = "AT+VTS=[933,0,10]";

// The port whose reception VoiceReceived() tells of.
int16_t LatestRxPort = 0;

bool Pcm(int16_t port) { return ModemCurrentProfile(port)->Format == ModemFormatPcmU8; }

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

// Opens a file that plays (a voice file, or a WAV) and tells what it is; it
// is left at its first data byte. Reading is all it needs, so a read-only
// file plays too.
FILE* OpenProbed(const char* name, VoiceFileInfo* info) {
  FILE* f = OpenFromLineBuf(name, "rb");
  if (f == nullptr) return nullptr;
  *info = VoiceFileProbe(f);
  if (info->Kind == VoiceFileKind::None) {
    std::fclose(f);
    return nullptr;
  }
  return f;
}

// Plays the file into a running transmission through the port's Transcoder.
// A voice file that goes as it is is looked at for events before every byte
// when keys are wanted (never for VoicePlayFile); a converted one every 8 ms
// of PCM, often enough for a key without a look at the port for every byte.
int32_t PlayFile(int16_t port, const char* name, int16_t maxDigits, char* digits) {
  VoiceFileInfo info{};
  FILE* f = OpenProbed(name, &info);
  if (f == nullptr) return VoiceFailed;
  Transcoder* t = &ModemContextOf(port).Tc;
  int32_t total = VoiceFailed;
  if (TxOpen(t, f, info, ModemCurrentProfile(port))) {
    const uint32_t pollEvery = t->Pass ? (digits != nullptr ? 1 : 0) : 64;
    total = StreamPlay(port, t, maxDigits, digits, pollEvery);
  }
  t->TxF = nullptr;
  std::fclose(f);
  return total;
}

// The voice format command for a playback of the file on the profile.
const char* PlayFormat(const ModemProfile* p, const VoiceFileInfo& info) {
  if (p->Format == ModemFormatPcmU8) return p->PcmFormat;
  return info.Kind == VoiceFileKind::Voice && info.CompBit == 1 ? "AT+VSM=1" : "AT+VSM=2";
}

// The reception has ended: how many bytes were stored; -1 when the modem did
// not confirm, VoiceLineLost when the line is lost (VoiceReceived() then
// still tells how many were stored).
int16_t Ended(int16_t port, int16_t answer, uint16_t stored) {
  if (answer == ModemLineLost) return VoiceLineLost;
  if (!StreamEndConfirmed(port, answer)) return VoiceFailed;
  ModemContextOf(port).RxStored = 0;
  return static_cast<int16_t>(stored);
}

// The file that VoiceReceiveChunks is writing, and whether every write to it
// so far succeeded. A program that ends from within one of the reception's
// waits (a terminating signal, a lost line) still gets the bytes received
// into LineBuf so far written to it; exit() then closes it.
FILE* RecordFile = nullptr;
bool RecordWriting = false;
bool SaveHooked = false;

void SaveReceived() {
  const uint16_t stored = VoiceReceived();
  if (RecordFile != nullptr && RecordWriting && stored != 0) std::fwrite(LineBuf, 1, stored, RecordFile);
  RecordFile = nullptr;
}

// Where a reception's data goes: a sink of the modem's bytes.
using RawSink = void (*)(void* ctx, const uint8_t* data, uint32_t count);

// The level of a stretch of 8-bit unsigned samples: what it varies, its
// steady part (a modem's idle codes may decode to one value off the middle)
// being no sound on the line.
struct Meter {
  uint64_t Sum, SumSq;
  uint64_t Count;
};

void MeterSink(void* ctx, const uint8_t* samples, uint32_t count) {
  auto* m = static_cast<Meter*>(ctx);
  for (uint32_t i = 0; i < count; ++i) {
    m->Sum += samples[i];
    m->SumSq += uint64_t{samples[i]} * samples[i];
  }
  m->Count += count;
}

// Whether a piece of the modem's voice is quiet, from its samples (the
// modem's codes decoded on kovra): their RMS about their mean below level.
bool Quiet(int16_t port, const uint8_t* data, uint32_t count) {
  ModemContext& c = ModemContextOf(port);
  Meter m{};
  if (Pcm(port)) {
    MeterSink(&m, data, count);
  } else {
    RxDecode(&c.Tc, &c.Tc.ToMeter, data, count, MeterSink, &m);
  }
  if (m.Count == 0) return c.QuietBytes > 0;  // too little to tell: as the piece before
  const uint64_t level = c.SilenceLevel != 0 ? c.SilenceLevel : VoiceSilenceLevel;
  // n * sum(x^2) - sum(x)^2 = n^2 * variance
  return m.Count * m.SumSq - m.Sum * m.Sum < level * level * m.Count * m.Count;
}

// The modem's voice bytes a second.
uint32_t RawRate(int16_t port) { return Pcm(port) ? ModemCurrentProfile(port)->PcmRate : VoiceSampleRate * 3 / 8; }

void FlushHeld(ModemContext& c, RawSink sink, void* ctx) {
  if (c.Held > 0) sink(ctx, c.Hold, c.Held);
  c.Held = 0;
}

// Hands a piece of a recording on through the silence gate: voice at once;
// quiet at once up to its first half second, the rest held back until the
// voice goes on. True when the quiet has lasted the port's silence time.
bool Gate(int16_t port, RawSink sink, void* ctx, const uint8_t* data, uint32_t n) {
  ModemContext& c = ModemContextOf(port);
  if (c.SilenceTenths == 0 || !Quiet(port, data, n)) {
    FlushHeld(c, sink, ctx);
    c.QuietBytes = 0;
    sink(ctx, data, n);
    return false;
  }
  const uint32_t rate = RawRate(port);
  const uint32_t keep = rate / 2;
  const uint32_t before = c.QuietBytes;
  c.QuietBytes += n;
  const uint32_t direct = before >= keep ? 0 : (n < keep - before ? n : keep - before);
  if (direct > 0) sink(ctx, data, direct);
  data += direct;
  n -= direct;
  if (n > 0) {
    // Quiet longer than the hold goes on as it came.
    if (c.Held + n > ModemHoldBytes) FlushHeld(c, sink, ctx);
    std::memcpy(c.Hold + c.Held, data, n);
    c.Held += n;
  }
  return uint64_t{c.QuietBytes} * 10 >= uint64_t{c.SilenceTenths} * rate;
}

// Receives a running reception, handing the data bytes to sink, until a stop
// event, a key in stopKeys, maxMs or the break key; then ends it in the
// profile's form. 0, VoiceFailed when the end was not confirmed, or
// VoiceLineLost.
int16_t ReceiveToSink(int16_t port, RawSink sink, void* ctx, uint32_t maxMs, const char* stopKeys, int16_t* why,
                      char* key) {
  ModemContext& c = ModemContextOf(port);
  uint8_t buf[VoiceChunk];
  StreamRxPolicy policy{maxMs != 0, ClockMs() + maxMs, stopKeys, '\0'};
  StreamStop stop = StreamStop::Full;
  *why = 0;
  if (key != nullptr) *key = '\0';
  LatestRxPort = port;
  c.RxStored = 0;
  c.QuietBytes = 0;
  c.Held = 0;
  RxDecodeStart(&c.Tc.ToMeter);
  StreamFrameReset(port);
  // A terminating signal's action waits until what had arrived is handed
  // over and the reception is ended.
  ShutdownHold();
  for (;;) {
    const uint16_t n = StreamReceive(port, buf, sizeof buf, &policy, &stop);
    c.RxStored = 0;
    if (n > 0 && Gate(port, sink, ctx, buf, n) && stop == StreamStop::Full) stop = StreamStop::Silence;
    if (stop != StreamStop::Full) break;
  }
  // The quiet that ended it is left out; quiet before another end is kept.
  if (stop == StreamStop::Silence) {
    c.Held = 0;
  } else {
    FlushHeld(c, sink, ctx);
  }
  switch (stop) {
    case StreamStop::Silence: *why = VoiceStopSilence; break;
    case StreamStop::Key:
      *why = VoiceStopKey;
      if (key != nullptr) *key = policy.Key;
      break;
    case StreamStop::Time: *why = VoiceStopTime; break;
    case StreamStop::Break: *why = VoiceStopBreak; break;
    case StreamStop::PickedUp: *why = VoiceStopPickedUp; break;
    default: *why = VoiceStopHangUp; break;  // a modem that stops sending voice has lost the call
  }
  const int16_t answer = StreamEndReception(port, stop);
  ShutdownRelease();
  if (answer == ModemLineLost) return VoiceLineLost;
  return StreamEndConfirmed(port, answer) ? 0 : VoiceFailed;
}

struct PcmPass {
  VoicePcmSink Sink;
  void* Ctx;
};

void PassSink(void* ctx, const uint8_t* data, uint32_t count) {
  auto* pass = static_cast<PcmPass*>(ctx);
  pass->Sink(pass->Ctx, data, count);
}

struct DecodeTo {
  Transcoder* T;
  VoicePcmSink Sink;
  void* Ctx;
};

void DecodeSink(void* ctx, const uint8_t* data, uint32_t count) {
  auto* d = static_cast<DecodeTo*>(ctx);
  RxDecode(d->T, &d->T->ToSink, data, count, d->Sink, d->Ctx);
}

void FileCodesSink(void* ctx, const uint8_t* data, uint32_t count) {
  RxFileCodes(static_cast<Transcoder*>(ctx), data, count);
}
void FilePcmSink(void* ctx, const uint8_t* samples, uint32_t count) {
  RxFilePcm(static_cast<Transcoder*>(ctx), samples, count);
}

// The answer to AT+VTX or AT+VRX as a voice operation's result: 0; the
// refusal (noted); VoiceHungUp when the caller has gone; VoiceLineLost.
int16_t VoiceStart(int16_t port, const char* command) {
  const int16_t r = ModemCommand(port, command, 1);
  if (r == ModemLineLost) return VoiceLineLost;
  if (r == ResultNoCarrier) return VoiceHungUp;
  if (r == ResultError || r == ModemNoAnswer) {
    ModemNoteRefusal(port, command, r);
    return ModemRefusedVoice;
  }
  return 0;
}

// Sets the modem up for a reception from voice command state and starts it.
int16_t StartReception(int16_t port) {
  const ModemProfile* p = ModemCurrentProfile(port);
  PortHwFlow(port, 0);
  PortFlow(port, p->FlowRx);
  const int16_t format = ModemStep(port, Pcm(port) ? p->PcmFormat : "AT+VSM=2", ModemRefusedFormat);
  if (format != 0) return format;
  return VoiceStart(port, "AT+VRX");
}

// The reception into f as a voice file; *stored false when a write failed.
int16_t ReceiveIntoFile(int16_t port, FILE* f, int16_t* why, bool* stored) {
  Transcoder* t = &ModemContextOf(port).Tc;
  RxFileOpen(t, f, false, VoicePcmRate(port));
  const int16_t r = ReceiveToSink(port, Pcm(port) ? FilePcmSink : FileCodesSink, t, 0, nullptr, why, nullptr);
  *stored = RxFileClose(t);
  return r;
}

// VoiceRecord on a profile whose voice is converted into the file.
int16_t RecordConverted(int16_t port, const char* name, int16_t compression, int16_t line) {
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

}  // namespace

uint16_t VoiceReceived() { return ModemContextOf(LatestRxPort).RxStored; }

int16_t VoicePoll(int16_t port) {
  const int16_t r = StreamReadPair(port);
  return r >= 0 ? EventCode(r) : r;
}

int16_t VoiceSend(int16_t port, const uint8_t* data, uint16_t len) {
  const uint16_t room = ModemCurrentProfile(port)->SendRoom;
  for (uint16_t i = 0; i < len; ++i) {
    const int16_t r = StreamPut(port, data[i], room);
    if (r == VoiceLineLost) return r;
    if (r != 0) return static_cast<int16_t>(i);
  }
  return static_cast<int16_t>(len);
}

int16_t VoiceSendPoll(int16_t port, const uint8_t* data, uint16_t len) {
  const uint16_t room = ModemCurrentProfile(port)->SendRoom;
  for (uint16_t i = 0; i < len; ++i) {
    const int16_t r = VoicePoll(port);
    if (r <= VoiceEventMax || r == VoiceLineLost) return r;
    const int16_t put = StreamPut(port, data[i], room);
    if (put == VoiceLineLost) return put;
    if (put != 0) return static_cast<int16_t>(i);
  }
  return static_cast<int16_t>(len);
}

int32_t VoicePlayFile(int16_t port, const char* name) { return PlayFile(port, name, 0, nullptr); }

int32_t VoicePlayDtmf(int16_t port, const char* name, int16_t maxDigits, char* digits) {
  if (maxDigits < 1 || digits == nullptr) return VoiceFailed;
  return PlayFile(port, name, maxDigits, digits);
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

namespace {

// How many forms an end form list holds.
int FormCount(const char* const* forms) {
  int n = 0;
  while (forms[n] != nullptr) ++n;
  return n;
}

// After every end form failed: the strongest means where the family takes
// them, and the failure all the same.
int16_t Unanswered(int16_t port, int16_t failure) {
  if (ModemCurrentProfile(port)->Recovers != 0 && StreamRecover(port) == ModemLineLost) return ModemLineLost;
  return failure;
}

}  // namespace

int16_t VoiceSendEnd(int16_t port, char* event) {
  ModemContext& c = ModemContextOf(port);
  const ModemProfile* p = ModemCurrentProfile(port);
  const int forms = FormCount(p->TxEnd);
  int form = c.TxEndForm < forms ? c.TxEndForm : 0;
  for (;; ++form) {
    const bool last = form == forms - 1;
    const int16_t sent = ModemSendRaw(port, p->TxEnd[form], 0);
    if (sent != 0 || ModemState.ResultsOn == 0) return sent;
    // The modem first plays out what it holds: a key meanwhile comes as a
    // DLE pair before the result.
    const uint32_t deadline = ClockMs() + (last ? ModemAnswerMs : p->EndRetryMs);
    for (;;) {
      const int16_t peek = PortPeekBy(port, deadline, 0);
      if (peek == PortLineLost) return ModemLineLost;
      if (peek != Dle) break;
      const int16_t code = StreamReadPair(port);
      const StreamEvent e = code >= 0 ? StreamTake(port, p, code) : StreamEvent{};
      if (e.Kind != StreamEventKind::None && e.Kind != StreamEventKind::Frame && *event == '\0') {
        *event = StreamEventChar(e);
      }
    }
    const int16_t r = last ? ModemWaitResult(port) : ModemWaitResultBy(port, deadline);
    if (r != ModemNoAnswer) {
      c.TxEndForm = static_cast<uint8_t>(form);
      return r;
    }
    if (last) return Unanswered(port, r);
  }
}

int16_t VoiceEnd(int16_t port) {
  // The profile's end forms in turn from the one that worked last: "AT" CR,
  // or DLE '!'; no echo is awaited. A further form goes when the one before
  // is not answered in EndRetryMs, voice still coming in or not.
  ModemContext& ctx = ModemContextOf(port);
  const ModemProfile* p = ModemCurrentProfile(port);
  const int forms = FormCount(p->RxEnd);
  int form = ctx.RxEndForm < forms ? ctx.RxEndForm : 0;
  auto send = [&](const char* bytes) {
    for (const char* b = bytes; *b != '\0'; ++b)
      if (PortPutcWithin(port, static_cast<uint8_t>(*b), ModemAnswerMs, 1) == PortLineLost) return false;
    return true;
  };
  if (!send(p->RxEnd[form])) return ModemLineLost;
  uint32_t retryAt = ClockMs() + p->EndRetryMs;
  // Skip to DLE ETX; a DLE and the byte after it are taken as a pair, so a
  // shielded data DLE followed by 0x03 does not end the search.
  const uint32_t deadline = ClockMs() + ModemAnswerMs;
  for (;;) {
    const bool more = form < forms - 1;
    const int16_t c = PortGetcBy(port, more ? retryAt : deadline, 0);
    if (c == PortNothing && more) {
      if (!send(p->RxEnd[++form])) return ModemLineLost;
      retryAt = ClockMs() + p->EndRetryMs;
      continue;
    }
    if (c == PortLineLost) return ModemLineLost;
    if (c < 0) return Unanswered(port, ModemNoAnswer);
    if (more && static_cast<int32_t>(ClockMs() - retryAt) >= 0) {
      // Voice goes on past the bound: the modem did not take the form.
      if (!send(p->RxEnd[++form])) return ModemLineLost;
      retryAt = ClockMs() + p->EndRetryMs;
    }
    if (c != Dle) continue;
    const int16_t e = PortGetcBy(port, deadline, 0);
    if (e == PortLineLost) return ModemLineLost;
    if (e < 0) return Unanswered(port, ModemNoAnswer);
    if (e == Etx) break;
  }
  ctx.RxEndForm = static_cast<uint8_t>(form);
  const int16_t answer = StreamEndAnswer(port, deadline);
  return answer == ModemNoAnswer ? Unanswered(port, answer) : answer;
}

int16_t VoiceReceive(int16_t port, uint8_t* buf, uint16_t len) {
  ModemContext& c = ModemContextOf(port);
  LatestRxPort = port;
  c.RxStored = 0;
  // A terminating signal does not end the program from within the reception
  // (whatever the program's action): every byte that had arrived is stored
  // in buf first, and the next wait after the return runs the action.
  ShutdownHold();
  StreamRxPolicy policy{};
  StreamStop stop = StreamStop::Full;
  const uint16_t n = StreamReceive(port, buf, len, &policy, &stop);
  int16_t r = static_cast<int16_t>(len);
  if (stop == StreamStop::Full) {
    c.RxStored = 0;
  } else {
    r = Ended(port, StreamEndReception(port, stop), n);
  }
  ShutdownRelease();
  return r;
}

int16_t VoiceRecord(int16_t port, const char* name, int16_t compression, int16_t line) {
  if (Pcm(port)) return RecordConverted(port, name, compression, line);
  FILE* f = OpenFromLineBuf(name, "w+b");
  if (f == nullptr) return VoiceFailed;
  ModemRecordMode(port, compression, line);
  ModemCommand(port, Beep, 1);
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

// ---------------------------------------------------------------------------
// Voice on every profile.

uint32_t VoicePcmRate(int16_t port) { return Pcm(port) ? ModemCurrentProfile(port)->PcmRate : VoiceSampleRate; }

void VoiceSetSilence(int16_t port, uint16_t tenths, uint16_t level) {
  ModemContext& c = ModemContextOf(port);
  c.SilenceTenths = tenths;
  c.SilenceLevel = level;
}

int16_t VoiceBeep(int16_t port) { return ModemStep(port, Beep, ModemRefusedVoice); }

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
  std::fclose(f);
  if (r == 0) r = VoiceStart(port, "AT+VTX");
  if (r != 0) return r;
  const int32_t played = PlayFile(port, name, 1, k);
  const int16_t end = VoiceSendEnd(port, k);
  if (played == VoiceLineLost || end == ModemLineLost || PortStatus(port) == PortLineLost) return VoiceLineLost;
  if (k[0] == 'b' || end == ResultNoCarrier) return VoiceHungUp;
  if (k[0] != '\0' && StreamClassify(p, k[0]).Kind == StreamEventKind::PickedUp) return VoicePickedUp;
  if (key != nullptr && StreamClassify(p, k[0]).Kind == StreamEventKind::Key) *key = k[0];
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
  if (Pcm(port)) {
    PcmPass pass{sink, ctx};
    return ReceiveToSink(port, PassSink, &pass, maxMs, stopKeys, why, key);
  }
  DecodeTo d{&ModemContextOf(port).Tc, sink, ctx};
  RxDecodeStart(&d.T->ToSink);
  return ReceiveToSink(port, DecodeSink, &d, maxMs, stopKeys, why, key);
}

int16_t VoiceRecordTo(int16_t port, const char* name, uint32_t maxMs, const char* stopKeys, int16_t* why,
                      char* key) {
  int16_t ownWhy = 0;
  if (why == nullptr) why = &ownWhy;
  *why = 0;
  if (name == nullptr) return VoiceFailed;
  FILE* f = std::fopen(name, "w+b");
  if (f == nullptr) return VoiceFailed;
  Transcoder* t = &ModemContextOf(port).Tc;
  const bool wav = VoiceNameIsWav(name);
  RxFileOpen(t, f, wav, VoicePcmRate(port));
  int16_t r = 0;
  if (!wav && !Pcm(port)) {
    // The modem's codes are the file's: they go as they come.
    r = StartReception(port);
    if (r == VoiceHungUp) {
      *why = VoiceStopHangUp;
      r = 0;
    } else if (r == 0) {
      r = ReceiveToSink(port, FileCodesSink, t, maxMs, stopKeys, why, key);
    }
  } else {
    r = VoiceRecordPcm(port, FilePcmSink, t, maxMs, stopKeys, why, key);
  }
  const bool stored = RxFileClose(t);
  if (std::fclose(f) != 0 || !stored) return r != 0 ? r : VoiceFailed;
  return r;
}

int16_t VoiceReceiveFile(int16_t port, FILE* f, int16_t* why) {
  int16_t ownWhy = 0;
  bool stored = false;
  const int16_t r = ReceiveIntoFile(port, f, why != nullptr ? why : &ownWhy, &stored);
  return r == 0 && stored ? 0 : VoiceFailed;
}
