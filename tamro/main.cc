// tamro: converts a Kovra voice file to VOC (type 0) or WAV (type w), or a
// VOC file to a voice file of 2-bit (type 1) or 3-bit (type 2) codes.
//
//   tamro [options] [--] type sfile dfile
//   tamro [options] [--] type sfile... directory
//   tamro --help | -h | --version
//
// "-" is standard input as the source and standard output as the
// destination. The messages on standard output are the program's fixed ones
// (on standard error while standard output carries a converted file); every
// refusal, I/O error and usage error also says why on standard error, one
// line each.
#include <langinfo.h>
#include <sys/stat.h>

#include <cerrno>
#include <clocale>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "audio/convert.h"
#include "version.h"

namespace {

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
    "    w : convert from .Kovra ADPCM to .WAV format.\n"
    "  1 and 2 also take WAV, AIFF, FLAC, Ogg and more, at any rate.\n"
    "  Options before the type: -r RATE and -b 16 (type w); -- ends them.\n"
    "  - is standard input or output; tamro type sfile... directory converts into it.\n";

// The messages of Quit by number; 0 is the usage text.
const char* const MsgTbl[] = {UsageText, "Can't open %s\n", "File format error on %s\n"};

// Where the messages go: standard output, unless it carries a converted file.
FILE* MsgOut = stdout;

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
  fflush(MsgOut);
  fprintf(stderr, "tamro: %s: %s\n", Name, Reason);
}

// A usage error: the usage text on standard output, what is wrong on
// standard error, status 1.
[[noreturn]] __attribute__((format(printf, 1, 2))) void UsageError(const char* Fmt, ...) {
  ShowUsage();
  fflush(stdout);
  fputs("tamro: ", stderr);
  va_list Args;
  va_start(Args, Fmt);
  vfprintf(stderr, Fmt, Args);
  va_end(Args);
  fputc('\n', stderr);
  exit(1);
}

// Shows message Num (1 or 2) with MsgStr for %s, and the reason, if any, on
// standard error; the status of a conversion that ends so.
int Quit(int16_t Num, const char* MsgStr, const char* Reason = nullptr) {
  fprintf(MsgOut, MsgTbl[Num], MsgStr);
  if (Reason != nullptr) Why(MsgStr, Reason);
  return 1;
}

bool IsStdio(const char* Name) { return strcmp(Name, "-") == 0; }

bool IsDirectory(const char* Name) {
  struct stat St;
  return stat(Name, &St) == 0 && S_ISDIR(St.st_mode);
}

// True when Name is the file already open as Fh (the same file under another
// name or link), which opening it for writing would empty.
bool SameFile(FILE* Fh, const char* Name) {
  struct stat Open, Named;
  return fstat(fileno(Fh), &Open) == 0 && stat(Name, &Named) == 0 && Open.st_dev == Named.st_dev &&
         Open.st_ino == Named.st_ino && S_ISREG(Open.st_mode);
}

// Closes a stream of the conversion unless it is standard input or output,
// which the exit closes; the result of fclose, or of fflush for stdout.
int CloseStream(FILE* Fh) {
  if (Fh == stdin) return 0;
  if (Fh == stdout) return fflush(Fh);
  return fclose(Fh);
}

// One conversion from Sour into Dest; its exit status: 0, 1 after a message
// or when the source cannot be read, 255 when the destination cannot be
// written. The destination is opened only once the source's header is
// accepted, so a source that is refused leaves it as it was.
int ConvertOne(char Type, const char* Sour, const char* Dest) {
  FILE* SourFh = IsStdio(Sour) ? stdin : fopen(Sour, "rb");
  if (SourFh == nullptr) return Quit(1, Sour, strerror(errno));
  struct stat St;
  // A directory opens for reading but is no file to convert.
  if (fstat(fileno(SourFh), &St) == 0 && S_ISDIR(St.st_mode)) {
    CloseStream(SourFh);
    return Quit(1, Sour, strerror(EISDIR));
  }
  static char Reason[512];
  int16_t Result = ConvBegin(Type, SourFh);
  if (Result != ConvOk) {
    ConvReason(Reason, sizeof Reason, Sour);
    CloseStream(SourFh);
    if (Result == ConvFormatError) return Quit(2, Sour, Reason);
    Why(Sour, Reason);
    return 1;
  }
  FILE* DestFh = stdout;
  if (!IsStdio(Dest)) {
    // Never truncate the source by naming it as the destination too.
    if (SameFile(SourFh, Dest)) {
      CloseStream(SourFh);
      return Quit(1, Dest, "the source and the destination are the same file");
    }
    DestFh = fopen(Dest, "wb");
    if (DestFh == nullptr) {
      const int Err = errno;
      CloseStream(SourFh);
      return Quit(1, Dest, strerror(Err));
    }
  }
  // The conversion buffers its output itself; unbuffered, the first write
  // that fails is seen at once and nothing is written after it.
  setvbuf(DestFh, nullptr, _IONBF, 0);
  Result = ConvRun(DestFh);
  ConvReason(Reason, sizeof Reason, Sour);
  CloseStream(SourFh);
  switch (Result) {
    case ConvOk:
      break;
    case ConvFormatError:
      CloseStream(DestFh);
      return Quit(2, Sour, Reason);
    case ConvReadError:
      CloseStream(DestFh);
      Why(Sour, Reason);
      return 1;
    default:  // a write failed: the status of a destination that cannot be written
      Why(IsStdio(Dest) ? "standard output" : Dest, Reason);
      CloseStream(DestFh);
      return 255;
  }
  if (CloseStream(DestFh) != 0) {
    Why(IsStdio(Dest) ? "standard output" : Dest, strerror(errno));
    return 255;
  }
  return 0;
}

// The extension of the files that Type makes.
const char* Extension(char Type) {
  if (Type == '0') return ".voc";
  if (Type == 'w') return ".wav";
  return ".dat";
}

// Dir/NAME.EXT for the source Sour: its last path component with its
// extension (the part from its last dot, unless that dot leads the name)
// replaced; false when that does not fit in Size bytes.
bool DestInDir(char* Buf, size_t Size, const char* Dir, const char* Sour, char Type) {
  size_t End = strlen(Sour);
  while (End > 1 && Sour[End - 1] == '/') --End;  // "a/b/" names b
  size_t Start = End;
  while (Start > 0 && Sour[Start - 1] != '/') --Start;
  size_t Stem = End;
  for (size_t I = End; I > Start + 1; --I)
    if (Sour[I - 1] == '.') {
      Stem = I - 1;
      break;
    }
  const size_t DirLen = strlen(Dir);
  const char* Sep = DirLen > 0 && Dir[DirLen - 1] == '/' ? "" : "/";
  const int N = snprintf(Buf, Size, "%s%s%.*s%s", Dir, Sep, int(Stem - Start), Sour + Start, Extension(Type));
  return N > 0 && size_t(N) < Size;
}

// Each source into the directory Dir; 1 when any of them failed, else 0.
int ConvertIntoDir(char Type, char** Sours, int Count, const char* Dir) {
  int Status = 0;
  static char Dest[4096];
  for (int I = 0; I < Count; ++I) {
    if (IsStdio(Sours[I])) {
      Why("-", "standard input has no name to give its file in a directory");
      Status = 1;
    } else if (!DestInDir(Dest, sizeof Dest, Dir, Sours[I], Type)) {
      Why(Sours[I], "the destination's name is too long");
      Status = 1;
    } else if (ConvertOne(Type, Sours[I], Dest) != 0) {
      Status = 1;
    }
  }
  return Status;
}

// The value of option Name: the rest of its argument ("-r8000",
// "--rate=8000") or the next argument; a usage error when there is none.
const char* OptionValue(int argc, char** argv, int* I, const char* Name) {
  const char* Arg = argv[*I];
  const size_t Len = strlen(Name);
  if (Arg[Len] == '=' && Arg[1] == '-') return Arg + Len + 1;
  if (Arg[Len] != '\0') return Arg + Len;
  if (*I + 1 >= argc) UsageError("option '%s' needs a value", Name);
  return argv[++*I];
}

// A whole decimal number in Lo..Hi, else a usage error naming What.
uint32_t NumberArg(const char* Text, uint32_t Lo, uint32_t Hi, const char* What) {
  char* End = nullptr;
  errno = 0;
  const unsigned long V = strtoul(Text, &End, 10);
  if (*Text < '0' || *Text > '9' || *End != '\0' || errno != 0 || V < Lo || V > Hi)
    UsageError("%s '%s' (expected %lu to %lu)", What, Text, (unsigned long)Lo, (unsigned long)Hi);
  return uint32_t(V);
}

}  // namespace

int main(int argc, char** argv) {
  ConvWavFormat Wav = {ConvVoiceRate, 8};
  bool WavAsked = false;
  int I = 1;
  // Options come before the type; "--" ends them, and "-" alone is a file.
  for (; I < argc && argv[I][0] == '-' && argv[I][1] != '\0'; ++I) {
    const char* Arg = argv[I];
    if (strcmp(Arg, "--") == 0) {
      ++I;
      break;
    }
    if (strcmp(Arg, "--help") == 0 || strcmp(Arg, "-h") == 0) {
      ShowUsage();
      return 0;
    }
    if (strcmp(Arg, "--version") == 0) {
      printf("tamro %s\n", KOVRA_VERSION);
      return 0;
    }
    if (strncmp(Arg, "-r", 2) == 0 || strncmp(Arg, "--rate", 6) == 0) {
      const char* Name = Arg[1] == 'r' ? "-r" : "--rate";
      if (Arg[1] == '-' && Arg[6] != '\0' && Arg[6] != '=') UsageError("unknown option '%s'", Arg);
      Wav.Rate = NumberArg(OptionValue(argc, argv, &I, Name), ConvMinRate, ConvMaxRate, "bad rate");
      WavAsked = true;
    } else if (strncmp(Arg, "-b", 2) == 0 || strncmp(Arg, "--bits", 6) == 0) {
      const char* Name = Arg[1] == 'b' ? "-b" : "--bits";
      if (Arg[1] == '-' && Arg[6] != '\0' && Arg[6] != '=') UsageError("unknown option '%s'", Arg);
      const char* V = OptionValue(argc, argv, &I, Name);
      if (strcmp(V, "8") != 0 && strcmp(V, "16") != 0) UsageError("bad sample size '%s' (expected 8 or 16)", V);
      Wav.Bits = uint8_t(atoi(V));
      WavAsked = true;
    } else {
      UsageError("unknown option '%s'", Arg);
    }
  }
  const int Count = argc - I;
  char** Args = argv + I;
  if (Count == 0) UsageError("no arguments, expected 3 (type, source, destination)");
  const char Type = Args[0][0];
  if (Type != '0' && Type != '1' && Type != '2' && Type != 'w') UsageError("unknown type '%s'", Args[0]);
  if (WavAsked && Type != 'w') UsageError("-r and -b are for type w only");
  ConvSetWavFormat(Wav);
  const char* Last = Args[Count - 1];
  const bool IntoDir = Count >= 3 && !IsStdio(Last) && IsDirectory(Last);
  if (Count != 3 && !IntoDir) {
    if (Count > 3)
      UsageError("%d arguments, expected 3 (%s is not a directory)", Count, Last);
    UsageError("%d argument%s, expected 3 (type, source, destination)", Count, Count == 1 ? "" : "s");
  }
  if (!IntoDir && IsStdio(Args[2])) MsgOut = stderr;
  if (IntoDir) return ConvertIntoDir(Type, Args + 1, Count - 2, Last);
  return ConvertOne(Type, Args[1], Args[2]);
}
