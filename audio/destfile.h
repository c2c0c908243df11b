// A destination file that appears whole or not at all: written under a
// temporary name in the destination's folder, then renamed over the
// destination once everything is written and on the disk. A failure leaves
// an existing destination as it was.
//
// A destination that exists and is not a regular file (a pipe, a terminal,
// /dev/null) is written directly: it cannot be replaced.
#pragma once
#include "platform/api.h"
#include <stdint.h>
#include <stdio.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
KOVRA_BEGIN_DECLS
#endif

#define DestPathMax 4096u

typedef struct DestFile {
  FILE* Fh;                 // where the conversion writes
  bool Direct;              // written directly, nothing to rename
  bool Sync;                // DestCommit puts the file on the disk before the rename
  char Path[DestPathMax];   // the destination (a symbolic link's target)
  char Temp[DestPathMax];   // the temporary name, while the file is open
} DestFile;

// Opens the destination Path for writing (unbuffered): a temporary file
// beside it, or Path itself when it is no regular file. With Sync, the
// commit waits until the file is on the disk (fsync) before it renames it,
// so that not even a power failure leaves a part of it; without, the file
// is whole for every other reader as soon as it is renamed. False with
// errno set when it cannot be made.
bool DestOpen(DestFile* D, const char* Path, bool Sync);

// Ends a destination all of whose writes succeeded: flushes it (to the disk
// with Sync) and renames it over Path, with the mode an existing file had (else the
// mode a new file gets). False with errno set when that fails; the
// temporary file is then removed.
bool DestCommit(DestFile* D);

// Gives up a destination: closes it and removes the temporary file.
void DestAbandon(DestFile* D);

#ifdef __cplusplus
KOVRA_END_DECLS
#endif
