// The break key (Ctrl-C, SIGINT on POSIX) as a replaceable vector, standing in
// for the DOS Ctrl-Break interrupt 1Bh and its get/set vector services.
#pragma once
#include "platform/api.h"
#include <stddef.h>

// The functions have C linkage, so that other languages find them by these
// names in the shared library.
KOVRA_BEGIN_DECLS

// A saved SIGINT disposition, opaque so that callers need no signal header.
typedef struct BreakVector BreakVector;
struct BreakVector {
  KOVRA_ALIGN_MAX unsigned char Raw[256];
};

typedef void (*BreakHandlerFn)();

// Reads the current SIGINT disposition into *saved (DOS function 35h).
void BreakVectorGet(BreakVector* saved);
// Makes handler the SIGINT action (DOS function 25h with our handler). The
// handler runs in signal context and must only touch lock-free atomics.
void BreakVectorSetHandler(BreakHandlerFn handler);
// Puts a disposition read by BreakVectorGet back (DOS function 25h).
void BreakVectorSet(const BreakVector* saved);

KOVRA_END_DECLS
