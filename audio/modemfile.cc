/*
 * Converts one sound file into another by path, tying a Conversion to a DestFile. Format selects
 * the conversion type, the source's header is checked, and only then is the destination opened, so
 * a refused source leaves it untouched. A failure puts one line in Reason and returns its code.
 */
#include "audio/modemfile.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "audio/destfile.h"

namespace {

// Says "NAME: TEXT" in Reason; returns Result.
int16_t Say(int16_t Result, char* Reason, uint32_t Size, const char* Name, const char* Text) {
  // Callers may pass null or size 0 to get the code alone; a long message is cut to fit.
  if (Reason != nullptr && Size > 0) snprintf(Reason, Size, "%s: %s", Name, Text);
  return Result;
}

}  // namespace

int16_t ConvertToModemFile(const char* SourPath, const char* DestPath, uint32_t Format, uint32_t WavRate,
                           char* Reason, uint32_t Size) {
  if (Reason != nullptr && Size > 0) Reason[0] = '\0';
  char Type;
  switch (Format) {
    case ModemFileVoice2:
      Type = ConvAnyToVoice2;
      break;
    case ModemFileVoice3:
      Type = ConvAnyToVoice3;
      break;
    case ModemFileWav8:
      Type = ConvAnyToWav;
      if (WavRate < ConvMinRate || WavRate > ConvMaxRate)
        return Say(ConvFormatError, Reason, Size, DestPath, "the WAV rate is outside 1000 to 384000 Hz");
      break;
    default:
      return Say(ConvFormatError, Reason, Size, DestPath, "unknown destination format");
  }
  FILE* Sour = fopen(SourPath, "rb");
  if (Sour == nullptr) return Say(ConvReadError, Reason, Size, SourPath, strerror(errno));
  struct stat St;
  // On Linux fopen can open a directory for reading, so it is refused here. St also serves the
  // same-file test below.
  if (fstat(fileno(Sour), &St) == 0 && S_ISDIR(St.st_mode)) {
    fclose(Sour);
    return Say(ConvReadError, Reason, Size, SourPath, strerror(EISDIR));
  }
  Conversion* C = ConversionNew();
  if (C == nullptr) {
    fclose(Sour);
    return Say(ConvReadError, Reason, Size, SourPath, strerror(ENOMEM));
  }
  ConversionSetWav(C, ConvWavFormat{Format == ModemFileWav8 ? WavRate : ConvVoiceRate, 8});
  char Why[512];
  int16_t Result = ConversionBegin(C, Type, Sour);
  if (Result == ConvOk) {
    struct stat Dst;
    DestFile D;
    // Comparing device and inode also catches hard links and differently spelled paths. A
    // destination that doesn't exist yet fails stat and passes.
    if (stat(DestPath, &Dst) == 0 && Dst.st_dev == St.st_dev && Dst.st_ino == St.st_ino) {
      snprintf(Why, sizeof Why, "the source and the destination are the same file");
      Result = Say(ConvWriteError, Reason, Size, DestPath, Why);
    } else if (!DestOpen(&D, DestPath, true)) {
      Result = Say(ConvWriteError, Reason, Size, DestPath, strerror(errno));
    } else {
      Result = ConversionRun(C, D.Fh);
      if (Result != ConvOk) {
        // Output written before the error is dropped, even where ConversionKeepsPartial would
        // allow keeping it.
        DestAbandon(&D);
        ConversionReason(C, Why, sizeof Why, SourPath);
        // The message names the path at fault: the destination for a failed write, otherwise the
        // source.
        Say(Result, Reason, Size, Result == ConvWriteError ? DestPath : SourPath, Why);
      } else if (!DestCommit(&D)) {
        // A failed DestCommit has already closed and removed the temporary file, so no DestAbandon
        // follows.
        Result = Say(ConvWriteError, Reason, Size, DestPath, strerror(errno));
      }
    }
  } else {
    ConversionReason(C, Why, sizeof Why, SourPath);
    Say(Result, Reason, Size, SourPath, Why);
  }
  ConversionFree(C);
  fclose(Sour);
  return Result;
}
