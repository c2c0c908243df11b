// The result codes the modem answers with (the index of their verbose text)
// and the library's codes for a refused set-up step.
#pragma once
#include "platform/api.h"
#include <cstdint>

KOVRA_BEGIN_DECLS

constexpr int16_t ResultOk = 0;     // some modems confirm the end of a reception with it
constexpr int16_t ResultConnect = 1;
constexpr int16_t ResultRing = 2;
constexpr int16_t ResultNoCarrier = 3;
constexpr int16_t ResultError = 4;
constexpr int16_t ResultVcon = 21;

// A voice mode entry met a refusal (ERROR, NO CARRIER, or no answer): the
// code names the command; ModemRefused() gives its text and the
// answer, ModemRefusedResult() the answer as a result code.
constexpr int16_t ModemRefusedClass = -12;   // the voice class (+FCLASS=8)
constexpr int16_t ModemRefusedFormat = -13;  // the voice format (+VSM)
constexpr int16_t ModemRefusedLine = -14;    // the line (+VLS)
constexpr int16_t ModemRefusedVoice = -15;   // +VTX

KOVRA_END_DECLS
