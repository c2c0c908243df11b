// tamro: converts a Kovra voice file to VOC (type 0) or a VOC file to a voice
// file of 2-bit (type 1) or 3-bit (type 2) codes.
//
//   tamro type sfile dfile
#include <langinfo.h>
#include <sys/stat.h>

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "converter/convert.h"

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
    "    2 : convert from .VOC to Kovra 3 bits ADPCM.\n";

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

// Shows message Num (with MsgStr for %s) and ends the program with status 1;
// exit flushes and closes every open stream, so what was written stays.
[[noreturn]] void Quit(int16_t Num, const char* MsgStr) {
  if (Num == 0)
    ShowUsage();
  else
    printf(MsgTbl[Num], MsgStr);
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
  if (argc != 4) Quit(0, "");
  const char Type = argv[1][0];
  if (Type != '0' && Type != '1' && Type != '2') Quit(0, "");
  SourFh = fopen(argv[2], "rb");
  if (SourFh == nullptr) Quit(1, argv[2]);
  // Never truncate the source by naming it as the destination too.
  if (SameFile(SourFh, argv[3])) Quit(1, argv[3]);
  DestFh = fopen(argv[3], "wb");
  if (DestFh == nullptr) Quit(1, argv[3]);
  if (Convert(Type, SourFh, DestFh) != ConvOk) Quit(2, argv[2]);
  fclose(SourFh);
  const bool WriteFailed = ferror(DestFh) != 0;
  return fclose(DestFh) != 0 || WriteFailed ? 255 : 0;
}
