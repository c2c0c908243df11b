// tamro: converts a Kovra voice file to VOC (type 0) or WAV (type w), or a
// VOC file to a voice file of 2-bit (type 1) or 3-bit (type 2) codes.
//
//   tamro type sfile dfile
//   tamro --help | -h | --version
//
// The messages on standard output are the program's fixed ones; every
// refusal and I/O error also says why on standard error, one line each.
#include <langinfo.h>
#include <sys/stat.h>

#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "converter/convert.h"
#include "version.h"

namespace {

FILE* SourFh;
FILE* DestFh;

// Box characters of the usage text, as markers: vertical line, corner from
// above to the right, horizontal line.
constexpr char BoxV = '\1', BoxC = '\2', BoxH = '\3';

const char UsageText[] =
    "Usage : tamro 0 sfile dfile.\n"
    "              ^   ^     ^\n"
    "              \1   \1     \2 Destination file\n"
    "              \1   \2\3\3\3\3\3\3 Source file\n"
    "              \2\3\3\3\3\3\3\3\3\3\3 Convert type : \n"
    "    0 : convert from .Kovra ADPCM to .VOC format.\n"
    "    1 : convert from .VOC to Kovra 2 bits ADPCM.\n"
    "    2 : convert from .VOC to Kovra 3 bits ADPCM.\n"
    "    w : convert from .Kovra ADPCM to .WAV format.\n";

// The messages of Quit by number; 0 is the usage text.
const char* const MsgTbl[] = {UsageText, "Can't open %s\n", "File format error on %s\n"};

// Shows the usage text with the box characters of code page 437, or as UTF-8
// when the locale's character set is UTF-8.
void ShowUsage() {
  setlocale(LC_CTYPE, "");
  const bool Utf8 = strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  const char* const Box[2][3] = {{"\xB3", "\xC0", "\xC4"},
                                 {"\xE2\x94\x82", "\xE2\x94\x94", "\xE2\x94\x80"}};
  for (const char* P = UsageText; *P != '\0'; ++P) {
    if (*P == BoxV || *P == BoxC || *P == BoxH)
      fputs(Box[Utf8][*P - BoxV], stdout);
    else
      putchar(*P);
  }
}

// The reason line on standard error: "tamro: NAME: REASON".
void Why(const char* Name, const char* Reason) {
  fflush(stdout);
  fprintf(stderr, "tamro: %s: %s\n", Name, Reason);
}

// Shows message Num (with MsgStr for %s) and ends the program with status 1;
// exit flushes and closes every open stream, so what was written stays.
// Reason, if any, goes to standard error.
[[noreturn]] void Quit(int16_t Num, const char* MsgStr, const char* Reason = nullptr) {
  if (Num == 0)
    ShowUsage();
  else
    printf(MsgTbl[Num], MsgStr);
  if (Reason != nullptr) Why(MsgStr, Reason);
  exit(1);
}

// True when Name is the file already open as Fh (the same file under another
// name or link), which opening it for writing would empty.
bool SameFile(FILE* Fh, const char* Name) {
  struct stat Open, Named;
  return fstat(fileno(Fh), &Open) == 0 && stat(Name, &Named) == 0 && Open.st_dev == Named.st_dev &&
         Open.st_ino == Named.st_ino;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
    ShowUsage();
    return 0;
  }
  if (argc == 2 && strcmp(argv[1], "--version") == 0) {
    printf("tamro %s\n", KOVRA_VERSION);
    return 0;
  }
  if (argc != 4) Quit(0, "");
  const char Type = argv[1][0];
  if (Type != '0' && Type != '1' && Type != '2' && Type != 'w') Quit(0, "");
  SourFh = fopen(argv[2], "rb");
  if (SourFh == nullptr) Quit(1, argv[2], strerror(errno));
  // Never truncate the source by naming it as the destination too.
  if (SameFile(SourFh, argv[3])) Quit(1, argv[3], "the source and the destination are the same file");
  DestFh = fopen(argv[3], "wb");
  if (DestFh == nullptr) Quit(1, argv[3], strerror(errno));
  // The conversion buffers its output itself; unbuffered, the first write
  // that fails is seen at once and nothing is written after it.
  setvbuf(DestFh, nullptr, _IONBF, 0);
  static char Reason[512];
  switch (Convert(Type, SourFh, DestFh)) {
    case ConvOk:
      break;
    case ConvFormatError:
      ConvReason(Reason, sizeof Reason, argv[2]);
      Quit(2, argv[2], Reason);
    case ConvReadError:
      ConvReason(Reason, sizeof Reason, argv[2]);
      Why(argv[2], Reason);
      exit(1);
    default:  // a write failed: the status of a destination that cannot be written
      ConvReason(Reason, sizeof Reason, argv[2]);
      Why(argv[3], Reason);
      fclose(SourFh);
      fclose(DestFh);
      return 255;
  }
  fclose(SourFh);
  if (fclose(DestFh) != 0) {
    Why(argv[3], strerror(errno));
    return 255;
  }
  return 0;
}
