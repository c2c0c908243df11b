// Random modem bytes into the command channel and the voice streams, through
// the fake serial driver, whose receive queue the fuzz input fills as it
// arrives. The library's pauses and clock run on the fake's virtual clock: a
// pause only advances it. Every wait of the library is bounded, so an
// operation whose waits add up to more than every bound together is a hang
// and a finding; so is a receive call with nothing waiting (the driver would
// block for good: the fake aborts).
//
// Input: byte 0 picks the operation, byte 1 its parameters, byte 2 the
// library's flags and the timing; the rest is what the modem sends. The
// calls of incoming calls and the recording on each modem family are among
// the operations.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "modem/call.h"
#include "modem/command.h"
#include "modem/port.h"
#include "modem/profile.h"
#include "modem/state.h"
#include "modem/voice.h"
#include "platform/delay.h"
#include "support/fake_fossil.h"

namespace {

const uint8_t* In = nullptr;
size_t InLen = 0;
size_t InPos = 0;        // how many input bytes are in the fake's queue or taken
uint32_t ArrivalMs = 0;  // >0: input byte k arrives at k * ArrivalMs; 0: all waiting from the start
uint32_t BoundMs = 0;    // the longest the case may wait in all
FakeFossil* Line = nullptr;

// How many input bytes have arrived by now.
size_t Arrived() {
  if (ArrivalMs == 0) return InLen;
  const size_t n = Line->NowMs / ArrivalMs + 1;
  return n < InLen ? n : InLen;
}

// What has arrived by now goes into the driver's receive queue.
void Deliver() {
  const size_t arrived = Arrived();
  while (InPos < arrived) Line->Rx.push_back(In[InPos++]);
}

// The fake driver's clock advances at every pause of the library.
void OnPause(uint16_t) {
  if (Line->NowMs > BoundMs) std::abort();  // a wait that outlasts every bound
  Deliver();
}

const char* const Commands[] = {"AT", "ATE0", "ATQ1", "AT&F", "AT&FE0", "AT+VTX", "ATZ", "AT&FQ1E0"};

uint8_t Data[300];

// What went on the line must be the start of Data with each DLE doubled.
void CheckShielded(size_t sent) {
  const std::vector<uint8_t>& Tx = Line->Tx;
  size_t t = 0;
  for (size_t i = 0; i < sent; ++i) {
    if (t >= Tx.size() || Tx[t++] != Data[i]) std::abort();
    if (Data[i] == Dle && (t >= Tx.size() || Tx[t++] != Dle)) std::abort();
  }
  if (t != Tx.size()) std::abort();
}

// The voice data in a stream from the modem, unshielded independently of the
// library: DLE DLE is a data 0x10; DLE and a stop byte, DLE ETX, or a DLE
// with nothing after it end the data; any other DLE pair is an event and no
// data.
std::string Unshield(const uint8_t* in, size_t n) {
  std::string out;
  for (size_t k = 0; k < n;) {
    const uint8_t b = in[k++];
    if (b != Dle) {
      out.push_back(static_cast<char>(b));
      continue;
    }
    if (k == n) break;
    const uint8_t e = in[k++];
    if (e == Dle) {
      out.push_back(static_cast<char>(Dle));
    } else if (e == Etx || e == 'b' || e == 'c' || e == 'q' || e == 's') {
      break;
    }
  }
  return out;
}

bool IsResult(int16_t r) { return r >= ModemNotInTable && r < ResultCount; }

bool Terminated(const char* field, size_t size) { return strnlen(field, size) < size; }

uint32_t PcmSamples = 0;
void CountPcm(void*, const uint8_t*, uint32_t count) { PcmSamples += count; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  for (size_t i = 0; i < sizeof Data; ++i) Data[i] = static_cast<uint8_t>(i * 7);
  Line = &FakeFossilInstall();
  Line->OnPause = OnPause;
  In = data + 3;
  InLen = size - 3;
  InPos = 0;
  ArrivalMs = (data[2] >> 4) & 7;
  Deliver();
  // The input's arrival, then every bound once, then the fixed pauses.
  BoundMs = static_cast<uint32_t>(ArrivalMs * InLen) + ModemAnswerMs + VoiceGapMs + VoicePairMs + 1000;
  const uint8_t op = data[0] % 8;
  const uint8_t param = data[1];
  ModemState.Verbose = data[2] & 1;
  ModemState.EchoOn = (data[2] >> 1) & 1;
  ModemState.ResultsOn = (data[2] >> 2) & 1;
  ModemState.BreakFlag = (data[2] >> 3) & 1;
  // Sized exactly, so that a write past the end is caught.
  std::vector<uint8_t> buf(param);
  static char longText[600];
  switch (op) {
    case 0: {
      const char* text = Commands[param % 8];
      if (param & 0x80) {
        std::memset(longText, 'A', sizeof longText - 1);
        longText[(param & 0x7F) + 470] = '\0';  // 470 .. 597 characters
        text = longText;
      }
      const int16_t r = ModemCommand(1, text, 1);
      if (ModemState.Verbose != 0 && !IsResult(r) && r != ModemTooLong && r != ModemNoAnswer) std::abort();
      if (strnlen(LineBuf, LineBufSize) >= static_cast<size_t>(LineBufSize)) std::abort();
      break;
    }
    case 1:
      while (InPos < InLen || !Line->Rx.empty()) {
        const int16_t r = VoicePoll(1);
        if (r == VoiceNothing) DelayMs(1);  // the caller sends a byte meanwhile
        if (r != VoiceNothing && r != VoiceDiscarded && (r < -55 || r > -40)) std::abort();
      }
      break;
    case 2: {
      const int16_t r = VoiceSendPoll(1, Data, param);
      if (r >= 0) {
        if (r != param) std::abort();
        CheckShielded(param);
      }
      break;
    }
    case 3: {
      // Everything the reception hands over, in chunks and at its end, must
      // be exactly the voice data of the stream; after a break first, of
      // what had arrived by then (it is taken without waiting, then the
      // reception ends).
      const bool breakFirst = ModemState.BreakFlag != 0;
      const size_t arrived = Arrived();
      std::string got;
      for (;;) {
        const int16_t r = VoiceReceive(1, buf.data(), param);
        if (r < -1 || r > param) std::abort();
        const size_t n = r >= 0 ? static_cast<size_t>(r) : VoiceReceived();
        if (n > param) std::abort();
        got.append(reinterpret_cast<const char*>(buf.data()), n);
        if (r != param || param == 0) break;
      }
      if (param == 0) break;
      const std::string want = Unshield(In, breakFirst ? arrived : InLen);
      if (got != want) std::abort();
      break;
    }
    case 4:
      ModemSendRaw(1, "\x10\x03", static_cast<int16_t>(param & 1));
      break;
    case 5: {
      const int16_t r = VoiceEnd(1);
      if (!IsResult(r) && r != ModemNoAnswer) std::abort();
      break;
    }
    case 6: {
      // Rings and caller ID: every field stays a terminated string.
      BoundMs += 50u * param + ModemRingGapMs;
      ModemCallInfo call;
      ModemCallClear(&call);
      call.Rings = param & 1;
      const int16_t r = ModemWaitCall(1, 50u * param, &call);
      if (r != 0 && r != ModemNoCall && r != ModemCallGone) std::abort();
      if (!Terminated(call.Date, sizeof call.Date) || !Terminated(call.Time, sizeof call.Time) ||
          !Terminated(call.Number, sizeof call.Number) || !Terminated(call.Name, sizeof call.Name)) {
        std::abort();
      }
      break;
    }
    case 7: {
      // A recording on one of the families: its two commands, the reception
      // and its end are each bounded.
      BoundMs += 3u * ModemAnswerMs + 2000;
      ModemUseProfile(1, ModemProfiles[param % 3]);
      PcmSamples = 0;
      int16_t why = 0;
      char key = 0;
      const int16_t r = VoiceRecordPcm(1, CountPcm, nullptr, (param & 4) ? 3000 : 0, "#", &why, &key);
      if (r > 0 || why < 0 || why > VoiceStopPickedUp) std::abort();
      if (why == VoiceStopKey && key != '#') std::abort();
      ModemUseProfile(1, ModemProfiles[0]);
      break;
    }
  }
  DelayHooks = {nullptr, nullptr};
  return 0;
}
