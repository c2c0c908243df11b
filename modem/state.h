// Module state of the modem library, all fields 0 at program start.
#pragma once
#include "platform/api.h"
#include <stdint.h>
#ifdef __cplusplus
#include <atomic>
#else
#include <stdatomic.h>
#endif

#include "platform/breakkey.h"

// The functions have C linkage, so that other languages find them by these
// names in the shared library.
KOVRA_BEGIN_DECLS

typedef struct ModemStateFields ModemStateFields;
struct ModemStateFields {
  // Break hook (port layer).
  BreakVector SavedBreakVector;      // SIGINT action in place when the hook went in
#ifdef __cplusplus
  std::atomic<int16_t> BreakFlag;    // 1 after a break key; written by the handler
#else
  _Atomic(int16_t) BreakFlag;
#endif
  int16_t BreakHooked;               // 1 while our handler is installed
  // Command channel.
  int16_t Verbose;                   // result lines are verbose text
  int16_t EchoOn;                    // the modem echoes command bytes
  int16_t ResultsOn;                 // the modem answers with result lines
};
#ifdef __cplusplus
static_assert(std::atomic<int16_t>::is_always_lock_free, "BreakFlag must be signal safe");
#endif

extern ModemStateFields ModemState;

KOVRA_END_DECLS
