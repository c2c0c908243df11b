// The result codes the modem answers with (the index of their verbose text)
// and the library's codes for a refused set-up step.
#pragma once
#include "platform/api.h"
#include <stdint.h>

KOVRA_BEGIN_DECLS

KOVRA_CONST(int16_t, ResultOk, 0);     // some modems confirm the end of a reception with it
KOVRA_CONST(int16_t, ResultConnect, 1);
KOVRA_CONST(int16_t, ResultRing, 2);
KOVRA_CONST(int16_t, ResultNoCarrier, 3);
KOVRA_CONST(int16_t, ResultError, 4);
KOVRA_CONST(int16_t, ResultVcon, 21);

// A voice mode entry met a refusal (ERROR, NO CARRIER, or no answer): the
// code names the command; ModemRefused() gives its text and the
// answer, ModemRefusedResult() the answer as a result code.
KOVRA_CONST(int16_t, ModemRefusedClass, -12);   // the voice class (+FCLASS=8)
KOVRA_CONST(int16_t, ModemRefusedFormat, -13);  // the voice format (+VSM)
KOVRA_CONST(int16_t, ModemRefusedLine, -14);    // the line (+VLS)
KOVRA_CONST(int16_t, ModemRefusedVoice, -15);   // +VTX

KOVRA_END_DECLS
