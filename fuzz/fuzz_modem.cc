// Random modem bytes into the command channel and the voice streams, through a
// stand-in serial driver that serves the fuzz input as the bytes received.
// When the input is used up and the library waits for another byte, the
// driver jumps back here and the case ends; the library holds no resources
// and no destructors between the jump and this frame.
//
// Input: byte 0 picks the operation, byte 1 its parameters, byte 2 the
// library's flags; the rest is what the modem sends.
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "modem/command.h"
#include "modem/port.h"
#include "modem/state.h"
#include "modem/voice.h"
#include "platform/delay.h"

// The pauses wait for a real modem; here they would only slow the search.
void DelayMs(uint16_t) {}

namespace {

const uint8_t* In = nullptr;
size_t InLen = 0;
size_t InPos = 0;
std::jmp_buf Starved;
std::vector<uint8_t> Tx;

void Driver(FossilRegs* regs) {
  const uint8_t ah = regs->AX >> 8;
  const uint8_t al = regs->AX & 0xFF;
  switch (ah) {
    case 0x01:
      Tx.push_back(al);
      regs->AX = 0x6000;
      break;
    case 0x02:
      if (InPos >= InLen) std::longjmp(Starved, 1);
      regs->AX = In[InPos++];
      break;
    case 0x04:
      regs->AX = 0x1954;
      break;
    case 0x0A:  // purge: the byte waiting now goes
      if (InPos < InLen) ++InPos;
      regs->AX = 0;
      break;
    case 0x0C:
      regs->AX = InPos < InLen ? In[InPos] : 0xFFFF;
      break;
    default:
      regs->AX = 0;
      break;
  }
}

const char* const Commands[] = {"AT", "ATE0", "ATQ1", "AT&F", "AT&FE0", "AT+VTX", "ATZ", "AT&FQ1E0"};

uint8_t Data[300];

// What went on the line must be the start of Data with each DLE doubled.
void CheckShielded(size_t sent) {
  size_t t = 0;
  for (size_t i = 0; i < sent; ++i) {
    if (t >= Tx.size() || Tx[t++] != Data[i]) std::abort();
    if (Data[i] == Dle && (t >= Tx.size() || Tx[t++] != Dle)) std::abort();
  }
  if (t != Tx.size()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  for (size_t i = 0; i < sizeof Data; ++i) Data[i] = static_cast<uint8_t>(i * 7);
  PortDriver = Driver;
  In = data + 3;
  InLen = size - 3;
  InPos = 0;
  Tx.clear();
  const uint8_t op = data[0] % 5;
  const uint8_t param = data[1];
  ModemState.Verbose = data[2] & 1;
  ModemState.EchoOn = (data[2] >> 1) & 1;
  ModemState.ResultsOn = (data[2] >> 2) & 1;
  ModemState.BreakFlag = (data[2] >> 3) & 1;
  // Sized exactly, so that a write past the end is caught.
  std::vector<uint8_t> buf(param);
  static char longText[600];
  if (setjmp(Starved) == 0) {
    switch (op) {
      case 0: {
        const char* text = Commands[param % 8];
        if (param & 0x80) {
          std::memset(longText, 'A', sizeof longText - 1);
          longText[(param & 0x7F) + 470] = '\0';  // 470 .. 597 characters
          text = longText;
        }
        const int16_t r = ModemCommand(1, text, 1);
        if (ModemState.Verbose != 0 && (r < -1 || r >= ResultCount) && r != ModemTooLong) std::abort();
        break;
      }
      case 1:
        while (InPos < InLen) {
          const int16_t r = VoicePoll(1);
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
      case 3:
        for (;;) {
          const int16_t r = VoiceReceive(1, buf.data(), param);
          if (r != param) {
            if (r < -1 || r >= param) std::abort();
            break;
          }
          if (param == 0 || InPos >= InLen) break;
        }
        break;
      case 4:
        ModemSendRaw(1, "\x10\x03", static_cast<int16_t>(param & 1));
        break;
    }
  }
  return 0;
}
