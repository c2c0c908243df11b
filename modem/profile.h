// Modem profiles: what tells one family of voice modems from another, as data.
// One row a family: how it identifies itself, the commands that set it up for
// voice, its voice format, the line selection, flow control, how a reception
// is ended, how it frames keys, its events and caller ID. The library reads
// the row of a port wherever a family differs; "kovra" is the default and
// keeps the original modem's commands exactly.
#pragma once
#include "platform/api.h"
#include <cstdint>

// The functions have C linkage, so that other languages find them by these
// names in the shared library.
KOVRA_BEGIN_DECLS

struct ModemProfile {
  const char* Name;
  // ATI0 answers that identify the family (whole line, blanks trimmed), and
  // words found in the ATI3 or +GMM answer of a modem whose ATI0 is not
  // one of them. Both lists end with nullptr.
  const char* const* Ident;
  const char* const* IdentWords;
  // Port rate for voice: the byte rate of the voice data needs it.
  int32_t PortRate;
  // Voice class command sent by the voice mode entries.
  const char* VoiceClass;
  // The voice format: Pcm 0 selects the ADPCM modes by compression
  // (AT+VSM=1/2/3); otherwise one 8-bit unsigned PCM format at PcmRate Hz.
  uint8_t Pcm;
  uint32_t PcmRate;
  const char* PcmFormat;  // "AT+VSM=..." for Pcm 1
  // Line selection: play and record to the telephone line, play only to the
  // line (line 2 of the mode entries) and record only from it, and on hook.
  const char* LinePlay;
  const char* LineRecord;
  const char* LinePlayOnly;
  const char* LineRecordOnly;
  const char* LineOff;
  // Flow control during voice: the port's FOSSIL masks for transmit and
  // receive, and whether the modem paces a transmission with XOFF/XON.
  int16_t FlowTx;
  int16_t FlowRx;
  uint8_t XonPacing;
  // End of a reception: the bytes sent to end it ("AT" CR, or DLE '!'), a
  // second form tried once when the first is not answered in EndRetryMs
  // (nullptr: none), and the answer word after DLE ETX.
  const char* RxEnd;
  const char* RxEndAlt;
  uint16_t EndRetryMs;
  const char* EndWord;
  // Keys come as DLE '/', DLE key, DLE '~' (the '/' and '~' are passed over).
  uint8_t KeysFramed;
  // Events after DLE that mean the caller hung up, and that end a recording
  // for silence.
  const char* HangUpEvents;
  const char* SilenceEvents;
  // Answering: the set-up (caller ID on, etc.; commands in turn, nullptr at
  // the end), going off hook in voice, and on hook.
  const char* const* Answering;
  const char* OffHook;
  const char* OnHook;
  // Silence detection off and on (5 s).
  const char* SilenceOff;
  const char* SilenceOn;
};

constexpr int16_t ModemUnknownModem = -20;
constexpr int16_t ModemBadPort = -21;

// The rows: "kovra", "usr5637", "cx930xx", then nullptr.
extern const ModemProfile* const ModemProfiles[];

const ModemProfile* ModemProfileByName(const char* name);  // nullptr when unknown
const char* ModemProfileName(const ModemProfile* p);
// The names of the rows, comma separated ("kovra, usr5637, cx930xx").
const char* ModemProfileNames();
// A caller names the row for a port (0 .. 7); 0, or ModemBadPort.
int16_t ModemUseProfile(int16_t port, const ModemProfile* p);
// The row in use on a port: kovra until told otherwise.
const ModemProfile* ModemCurrentProfile(int16_t port);
// Identifies the modem: ATI0, then ATI3 and +GMM where ATI0 does not decide.
// Selects the row (ModemUseProfile) and returns it in *found. 0; or
// ModemUnknownModem, LineBuf then holding what the modem answered; or the
// negative result of a command that failed.
int16_t ModemDetect(int16_t port, const ModemProfile** found);

KOVRA_END_DECLS
