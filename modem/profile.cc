// The modem profiles as data, the port's current row, and the names.
#include "modem/profile.h"

#include <cstring>

#include "modem/context.h"
#include "modem/port.h"
#include "modem/results.h"

namespace {

const char* const KovraIdent[] = {"Kovra", nullptr};
const char* const KovraWords[] = {"Kovra", nullptr};
const ModemSetupStep KovraAnswering[] = {
    {.Command = "AT+FCLASS=8", .Otherwise = nullptr, .Refusal = ModemRefusedClass, .Optional = 0},
    {.Command = "AT+VSM=2", .Otherwise = nullptr, .Refusal = ModemRefusedFormat, .Optional = 0},
    {.Command = "AT+VCID=1", .Otherwise = nullptr, .Refusal = ModemRefusedClass, .Optional = 1},
    {},
};
const char* const KovraTxEnd[] = {"\x10\x03", nullptr};
const char* const KovraRxEnd[] = {"AT\r", nullptr};

// A USB modem of the 56K soft-modem line: ATI0 5601, ATI3 a firmware line
// naming the maker.
const char* const UsrIdent[] = {"5601", nullptr};
const char* const UsrWords[] = {"U.S. Robotics", "USRobotics", "USR", nullptr};
const ModemSetupStep UsrAnswering[] = {
    {.Command = "AT+FCLASS=8", .Otherwise = nullptr, .Refusal = ModemRefusedClass, .Optional = 0},
    {.Command = "AT+VCID=1", .Otherwise = nullptr, .Refusal = ModemRefusedClass, .Optional = 1},
    {.Command = "AT+VSM=128,8000", .Otherwise = nullptr, .Refusal = ModemRefusedFormat, .Optional = 0},
    {},
};
// The single forms, then the tripled ones that some sticks alone take (a
// tripled form ends voice data on a modem of the single forms as well: its
// DLE DLE is one more data byte).
const char* const UsbTxEnd[] = {"\x10\x03", "\x10\x10\x10\x03", nullptr};
const char* const UsrRxEnd[] = {"\x10!", "\x10\x10\x10!", nullptr};

// CX93010-class sticks (and the Zoom and MultiTech models on related chips):
// ATI0 56000, the chipset named by +GMM or ATI3. Some sticks show caller ID
// only with their own -SCID and -STE: the plain +VCID=1 is the form tried
// after an ERROR.
const char* const CxIdent[] = {"56000", nullptr};
const char* const CxWords[] = {"CX93", "Conexant", nullptr};
const ModemSetupStep CxAnswering[] = {
    {.Command = "AT+FCLASS=8", .Otherwise = nullptr, .Refusal = ModemRefusedClass, .Optional = 0},
    {.Command = "AT+VSM=1,8000,0,0", .Otherwise = nullptr, .Refusal = ModemRefusedFormat, .Optional = 0},
    {.Command = "AT-SCID=1;+VCID=1;-STE=3", .Otherwise = "AT+VCID=1", .Refusal = ModemRefusedClass, .Optional = 1},
    {},
};
const char* const CxRxEnd[] = {"\x10!", "\x10^", "\x10\x10\x10!", nullptr};

const ModemProfile Kovra = {
    .Name = "kovra",
    .Ident = KovraIdent,
    .IdentWords = KovraWords,
    .PortRate = 38400,
    .VoiceClass = "AT&F+FCLASS=8",
    .Format = ModemFormatAdpcm,
    .PcmRate = 9615,
    .PcmFormat = nullptr,
    .LinePlay = "AT+VLS=2",
    .LineRecord = "AT+VLS=2",
    .LinePlayOnly = "AT+VLS=16",
    .LineRecordOnly = "AT+VLS=8",
    .LineOff = "AT+VLS=0",
    .FlowTx = FlowXonTx,
    .FlowRx = FlowXonRx,
    .XonPacing = 1,
    // A full transmit buffer holds 256 bytes, 67 ms at 38400 bit/s: a send
    // that finds it full refills it once it has drained to a quarter.
    .SendRoom = 192,
    .Keys = "0123456789#*",
    .SilenceEvents = "qs",
    // DLE d is no hang-up on the original modem: it is passed over.
    .HangUpEvents = "bc",
    .PickUpEvents = "",
    .KeyFrame = "",
    .TxEnd = KovraTxEnd,
    .RxEnd = KovraRxEnd,
    .EndRetryMs = 0,
    .EndResult = ResultVcon,
    // The original modem's calls return their failure as they are.
    .Recovers = 0,
    .Answering = KovraAnswering,
    .OffHook = "ATA",
    .OnHook = "ATH",
    .SilenceOff = "AT+VSD=128,0",
    .SilenceOn = "AT+VSD=128,50",
};

// 8000 bytes/s of voice need more than 64000 bit/s: 115200 on the port.
// The PCM data holds every byte value, 0x11 and 0x13 too, so the voice
// directions run without XON/XOFF; over USB the device itself paces, and a
// full buffer is refilled once it has room for 8 ms of voice.
const ModemProfile Usr5637 = {
    .Name = "usr5637",
    .Ident = UsrIdent,
    .IdentWords = UsrWords,
    .PortRate = 115200,
    .VoiceClass = "AT+FCLASS=8",
    .Format = ModemFormatPcmU8,
    .PcmRate = 8000,
    .PcmFormat = "AT+VSM=128,8000",
    .LinePlay = "AT+VLS=1",
    .LineRecord = "AT+VLS=1",
    .LinePlayOnly = "AT+VLS=1",
    .LineRecordOnly = "AT+VLS=1",
    .LineOff = "AT+VLS=0",
    .FlowTx = FlowNone,
    .FlowRx = FlowNone,
    .XonPacing = 0,
    .SendRoom = 64,
    .Keys = "0123456789#*ABCD",
    .SilenceEvents = "qs",
    .HangUpEvents = "bcdh",
    .PickUpEvents = "H",
    .KeyFrame = "/~",
    .TxEnd = UsbTxEnd,
    .RxEnd = UsrRxEnd,
    .EndRetryMs = 1000,
    .EndResult = ResultOk,
    .Recovers = 1,
    .Answering = UsrAnswering,
    .OffHook = "AT+VLS=1",
    .OnHook = "AT+VLS=0",
    .SilenceOff = "AT+VSD=128,0",
    .SilenceOn = "AT+VSD=128,50",
};

const ModemProfile Cx930xx = {
    .Name = "cx930xx",
    .Ident = CxIdent,
    .IdentWords = CxWords,
    .PortRate = 115200,
    .VoiceClass = "AT+FCLASS=8",
    .Format = ModemFormatPcmU8,
    .PcmRate = 8000,
    .PcmFormat = "AT+VSM=1,8000,0,0",
    .LinePlay = "AT+VLS=1",
    .LineRecord = "AT+VLS=1",
    .LinePlayOnly = "AT+VLS=1",
    .LineRecordOnly = "AT+VLS=1",
    .LineOff = "AT+VLS=0",
    .FlowTx = FlowNone,
    .FlowRx = FlowNone,
    .XonPacing = 0,
    .SendRoom = 64,
    .Keys = "0123456789#*ABCD",
    .SilenceEvents = "qs",
    .HangUpEvents = "bcdh",
    .PickUpEvents = "HPp",
    .KeyFrame = "/~",
    .TxEnd = UsbTxEnd,
    .RxEnd = CxRxEnd,
    .EndRetryMs = 1000,
    .EndResult = ResultOk,
    .Recovers = 1,
    .Answering = CxAnswering,
    .OffHook = "AT+VLS=1",
    .OnHook = "AT+VLS=0",
    .SilenceOff = "AT+VSD=0,0",
    .SilenceOn = "AT+VSD=0,50",
};

}  // namespace

const ModemProfile* const ModemProfiles[] = {&Kovra, &Usr5637, &Cx930xx, nullptr};

const ModemProfile* ModemProfileByName(const char* name) {
  if (name == nullptr) return nullptr;
  for (const ModemProfile* const* p = ModemProfiles; *p != nullptr; ++p) {
    if (std::strcmp((*p)->Name, name) == 0) return *p;
  }
  return nullptr;
}

const char* ModemProfileName(const ModemProfile* p) { return p == nullptr ? "" : p->Name; }

namespace {

struct Names {
  char Text[256];
};

Names ListNames() {
  Names names{};
  size_t n = 0;
  for (const ModemProfile* const* p = ModemProfiles; *p != nullptr; ++p) {
    const size_t len = std::strlen((*p)->Name);
    if (n + len + 3 > sizeof names.Text) break;
    if (n > 0) {
      std::memcpy(names.Text + n, ", ", 2);
      n += 2;
    }
    std::memcpy(names.Text + n, (*p)->Name, len);
    n += len;
  }
  return names;
}

}  // namespace

const char* ModemProfileNames() {
  static const Names names = ListNames();
  return names.Text;
}

int16_t ModemUseProfile(int16_t port, const ModemProfile* p) {
  if (!ModemKnownPort(port) || p == nullptr) return ModemBadPort;
  ModemContext& c = ModemContextOf(port);
  c.Profile = p;
  c.TxEndForm = c.RxEndForm = 0;
  return 0;
}

const ModemProfile* ModemCurrentProfile(int16_t port) {
  const ModemProfile* p = ModemKnownPort(port) ? ModemContextOf(port).Profile : nullptr;
  return p == nullptr ? &Kovra : p;
}
