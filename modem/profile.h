// Modem profiles: what tells one family of voice modems from another, as data.
// One row a family: how it identifies itself, the commands that set it up for
// voice, its voice format, the line selection, flow control, the events it
// sends after DLE, how voice data is ended in each direction, its set-up for
// answering with caller ID. The library reads the row of a port wherever a
// family differs, and nowhere else; "kovra" is the default and keeps the
// original modem's commands exactly. A new family is one more row in
// profile.cc.
#pragma once
#include "platform/api.h"
#include <stdint.h>

// The functions have C linkage, so that other languages find them by these
// names in the shared library.
KOVRA_BEGIN_DECLS

// What the modem sends and takes as voice data.
KOVRA_ENUM8(ModemVoiceFormat) {
  ModemFormatAdpcm = 0,  // the voice file's codes, chosen by compression (AT+VSM=1/2/3)
  ModemFormatPcmU8 = 1,  // 8-bit unsigned PCM at the row's PcmRate (AT PcmFormat)
};

// One command of the set-up for answering: the command, a second form tried
// when the modem refuses the first (nullptr: none), the refusal code when
// neither is taken, and whether a refusal is no failure (caller ID that a
// modem does not offer).
typedef struct ModemSetupStep ModemSetupStep;
struct ModemSetupStep {
  const char* Command;
  const char* Otherwise;
  int16_t Refusal;
  uint8_t Optional;
};

typedef struct ModemProfile ModemProfile;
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
  // The voice format; for ModemFormatPcmU8 its rate and its command.
  ModemVoiceFormat Format;
  uint32_t PcmRate;
  const char* PcmFormat;
  // Line selection: play and record to the telephone line, play only to the
  // line (line 2 of the mode entries) and record only from it, and on hook
  // (the data mode's first step).
  const char* LinePlay;
  const char* LineRecord;
  const char* LinePlayOnly;
  const char* LineRecordOnly;
  const char* LineOff;
  // Flow control during voice: the port's FOSSIL masks for transmit and
  // receive, and whether the modem paces a transmission with XOFF/XON
  // (otherwise the library paces it to the voice's own rate). A send that
  // finds the port full waits until it has room for SendRoom bytes.
  int16_t FlowTx;
  int16_t FlowRx;
  uint8_t XonPacing;
  uint16_t SendRoom;
  // The bytes after DLE: keys, the events that mean silence, those that mean
  // the caller is gone (hang-up, busy, fax tone, dial tone), those that mean
  // a handset on the line was picked up, and the framing around a key (DLE
  // '/' before, DLE '~' after: a key repeated inside one frame is one key
  // held down).
  const char* Keys;
  const char* SilenceEvents;
  const char* HangUpEvents;
  const char* PickUpEvents;
  const char* KeyFrame;
  // End of voice data: the forms that end a transmission (DLE ETX, ...) and
  // a reception ("AT" CR, DLE '!', ...), each list in turn, each form tried
  // when the one before is not answered in EndRetryMs (the last one in
  // ModemAnswerMs); nullptr at the end. The form that worked is remembered
  // for the port. The result that confirms the end of a reception besides
  // VCON (ResultVcon itself: VCON only). Recovers: when no form is answered,
  // the library ends the voice state by the strongest means it has (DLE CAN,
  // the escape to command mode, OnHook, ATH, ATZ, dropping DTR), so that the
  // modem is on hook and in command mode before the call returns.
  const char* const* TxEnd;
  const char* const* RxEnd;
  uint16_t EndRetryMs;
  int16_t EndResult;
  uint8_t Recovers;
  // Answering: the set-up (caller ID on, etc.; the list ends with a step
  // whose Command is nullptr), going off hook in voice, and on hook.
  const ModemSetupStep* Answering;
  const char* OffHook;
  const char* OnHook;
  // Silence detection off and on (5 s; the time after the comma).
  const char* SilenceOff;
  const char* SilenceOn;
};

KOVRA_CONST(int16_t, ModemUnknownModem, -20);
KOVRA_CONST(int16_t, ModemBadPort, -21);

// The rows, the default (kovra) first, then nullptr.
extern const ModemProfile* const ModemProfiles[];

const ModemProfile* ModemProfileByName(const char* name);  // nullptr when unknown
const char* ModemProfileName(const ModemProfile* p);
// The names of the rows in table order, comma separated ("kovra, usr5637, ...").
const char* ModemProfileNames();
// A caller names the row for a port (0 .. ModemPorts - 1); 0, or ModemBadPort.
int16_t ModemUseProfile(int16_t port, const ModemProfile* p);
// The row in use on a port: kovra until told otherwise.
const ModemProfile* ModemCurrentProfile(int16_t port);
// Identifies the modem: ATI0, then ATI3 and +GMM where ATI0 does not decide.
// Selects the row (ModemUseProfile) and returns it in *found. 0; or
// ModemUnknownModem, LineBuf then holding what the modem answered; or the
// negative result of a command that failed.
int16_t ModemDetect(int16_t port, const ModemProfile** found);

KOVRA_END_DECLS
