// AT command channel: sends one command at a time, consumes the echo, reads
// the one result line and decodes it; the library's fixed command sequences.
#pragma once
#include "platform/api.h"
#include <stdint.h>

#include "modem/results.h"

// The functions have C linkage, so that other languages find them by these
// names in the shared library.
KOVRA_BEGIN_DECLS

// Shared working buffer of the command channel and the voice streams. Every
// library call may overwrite it.
KOVRA_CONST(int, LineBufSize, 512);
extern char LineBuf[LineBufSize];

// Verbose result texts, each ending CR LF; a result code is an index.
KOVRA_CONST(int, ResultCount, 22);
extern const char* const ResultTable[ResultCount];

KOVRA_CONST(int16_t, ModemNotInTable, -1);
KOVRA_CONST(int16_t, ModemBadCompression, -1);  // ModemPlayMode / ModemRecordMode
KOVRA_CONST(int16_t, ModemNullLine, -4);
KOVRA_CONST(int16_t, ModemBadMode, -7);
// A command text that does not fit LineBuf with its CR and NUL (more than
// ModemMaxText characters), or a null text: refused before anything is sent.
KOVRA_CONST(int16_t, ModemTooLong, -10);
KOVRA_CONST(int, ModemMaxText, LineBufSize - 2);
// The modem did not answer in time: an echo byte, or the whole answer to a
// command (result lines passed over included), took longer than ModemAnswerMs.
KOVRA_CONST(int16_t, ModemNoAnswer, -11);
KOVRA_CONST(uint16_t, ModemAnswerMs, 10000);
// Commands that wait for the line (ATA, ATD, +VLS=1 going off hook) may take
// as long as S7 allows: S7 seconds (60 until a command sets S7=n), and
// ModemAnswerMs on top for the answer itself.
KOVRA_CONST(uint16_t, ModemS7Default, 60);
uint32_t ModemBoundMs(const char* text);
// The latest refusal on any port as "command: answer" text (for messages),
// and per port: its text, and the answer as a typed result (ResultError,
// ResultNoCarrier: the caller hung up, ModemNoAnswer, ModemTooLong; 0 when
// the port has met no refusal since ModemClearRefusal).
const char* ModemRefused();
const char* ModemRefusedOn(int16_t port);
int16_t ModemRefusedResult(int16_t port);
void ModemClearRefusal(int16_t port);
// Keeps the refusal of command on the port, for the calls above.
void ModemNoteRefusal(int16_t port, const char* command, int16_t result);
// Sends one set-up command: 0, or refusal when the modem refused it (then
// ModemRefused() names it).
int16_t ModemStep(int16_t port, const char* command, int16_t refusal);
// The line is lost (PortLineLost, the same value): every command on the port
// returns it at once from then on. ModemInit, ModemHandshake, ModemPlayMode
// and ModemRecordMode return it too when the line was lost on the way.
KOVRA_CONST(int16_t, ModemLineLost, -30);

int16_t ModemCommand(int16_t port, const char* text, int16_t wantResult);
int16_t ModemSendRaw(int16_t port, const char* text, int16_t wantResult);
// Reads the result of what was already sent, as ModemSendRaw does after its
// text when asked for one (0 when result codes are off).
int16_t ModemWaitResult(int16_t port);
// The same, waiting at most until ClockMs() reaches deadline.
int16_t ModemWaitResultBy(int16_t port, uint32_t deadline);
int16_t ModemResult(const char* line);
// Sends a command and collects its information text (the lines before the
// final result, without their CR LF, "; " between them) into buf (size bytes,
// at least 1; what does not fit is dropped). Returns the final result (OK 0,
// ERROR 4, ...), ModemNoAnswer, or ModemTooLong.
int16_t ModemQuery(int16_t port, const char* text, char* buf, int size);
// Reads the modem's answer line into buf (size bytes, at least 2) with a NUL
// after its LF: everything up to the first LF is dropped, then lines that the
// modem sends on its own (empty lines, RING, caller ID) are passed over.
// Returns 0; ModemNotInTable for a line that does not fit (it is read to its
// end and dropped); ModemNoAnswer if ClockMs() reaches deadline first.
int16_t ModemReadLine(int16_t port, char* buf, int size, uint32_t deadline);
const char* ModemFind(const char* text, const char* pattern);
// ModemInit's and ModemHandshake's flow control between port and modem.
KOVRA_CONST(int16_t, ModemFlowXonXoff, 1);  // AT&H4: XON/XOFF
KOVRA_CONST(int16_t, ModemFlowRtsCts, 2);   // AT&H3: CTS/RTS (USB modems)
KOVRA_CONST(int16_t, ModemFlowNone, 3);
int16_t ModemInit(int16_t port, int16_t handshake);
int16_t ModemReset(int16_t port);
int16_t ModemHandshake(int16_t port, int16_t mode);
// The port to the profile's voice rate, 8N1 (38400 bit/s on kovra).
void ModemSetPortRate(int16_t port);
int16_t ModemPlayMode(int16_t port, int16_t compression, int16_t line);
int16_t ModemRecordMode(int16_t port, int16_t compression, int16_t line);
void ModemDataMode(int16_t port);
void ModemDtmf(int16_t port, char key);

// Asks the voice operation under way on the port (a playback, a recording, a
// reception) to end as soon as it can, as the break key does: it ends as
// after a break and clears the request. Safe to call from a signal handler
// or another thread. A request made while nothing runs ends the next voice
// operation at its start; ModemCancelClear withdraws it.
void ModemCancel(int16_t port);
void ModemCancelClear(int16_t port);

KOVRA_END_DECLS
