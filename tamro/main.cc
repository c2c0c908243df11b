// tamro: converts a Kovra voice file to VOC (type 0) or WAV (type w), or a
// VOC file to a voice file of 2-bit (type 1) or 3-bit (type 2) codes.
//
//   tamro [options] type sfile dfile
//   tamro [options] type sfile... directory
//   tamro --help | -h | --version
//
// Options may stand anywhere before "--", which ends them.
//
// "-" is standard input as the source and standard output as the
// destination. The messages on standard output are the program's fixed ones
// (on standard error while standard output carries a converted file); every
// refusal, I/O error and usage error also says why on standard error, one
// line each.
#include <fcntl.h>
#include <getopt.h>
#include <langinfo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "audio/convert.h"
#include "audio/destfile.h"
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
    "  Options: -r RATE and -b 16 (type w), anywhere before --.\n"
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

// True when the destination Name ("-": standard output, as "tamro 0 F - >> F"
// makes it) is the regular file already open as Fh (the same file under
// another name or link), which writing would empty or grow without end.
bool SameFile(FILE* Fh, const char* Name) {
  struct stat Open, Dest;
  const int Got = IsStdio(Name) ? fstat(STDOUT_FILENO, &Dest) : stat(Name, &Dest);
  return fstat(fileno(Fh), &Open) == 0 && Got == 0 && Open.st_dev == Dest.st_dev && Open.st_ino == Dest.st_ino &&
         S_ISREG(Open.st_mode);
}

// Closes a stream of the conversion unless it is standard input or output,
// which the exit closes; the result of fclose, or of fflush for stdout.
int CloseStream(FILE* Fh) {
  if (Fh == stdin) return 0;
  if (Fh == stdout) return fflush(Fh);
  return fclose(Fh);
}

// The conversion's steps with standard error closed to the decoders that
// libsndfile uses, which print notes and warnings of their own (libmpg123's
// "Note:" and "Warning:" lines) that are no message of tamro's; a failure
// comes back as a result and a reason.
struct Quiet {
  int Saved = -1;
  void Hush() {
    fflush(stderr);
    const int Null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (Null < 0) return;
    Saved = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    if (Saved >= 0) dup2(Null, STDERR_FILENO);
    close(Null);
  }
  void Speak() {
    if (Saved < 0) return;
    dup2(Saved, STDERR_FILENO);
    close(Saved);
    Saved = -1;
  }
  int16_t Begin(Conversion* C, char Type, FILE* SourFh) {
    Hush();
    const int16_t R = ConversionBegin(C, Type, SourFh);
    Speak();
    return R;
  }
  int16_t Run(Conversion* C, FILE* DestFh) {
    Hush();
    const int16_t R = ConversionRun(C, DestFh);
    Speak();
    return R;
  }
};

// One conversion from Sour into Dest; its exit status: 0, 1 after a message
// or when the source cannot be read, 255 when the destination cannot be
// written. The destination is opened only once the source's header is
// accepted, and replaced only once the whole conversion has succeeded, so a
// source that is refused or fails leaves it as it was.
int ConvertOne(Conversion* C, char Type, const char* Sour, const char* Dest) {
  FILE* SourFh = IsStdio(Sour) ? stdin : fopen(Sour, "rb");
  if (SourFh == nullptr) return Quit(1, Sour, strerror(errno));
  struct stat St;
  // A directory opens for reading but is no file to convert.
  if (fstat(fileno(SourFh), &St) == 0 && S_ISDIR(St.st_mode)) {
    CloseStream(SourFh);
    return Quit(1, Sour, strerror(EISDIR));
  }
  static char Reason[512];
  Quiet Q;
  int16_t Result = Q.Begin(C, Type, SourFh);
  if (Result != ConvOk) {
    ConversionReason(C, Reason, sizeof Reason, Sour);
    CloseStream(SourFh);
    if (Result == ConvFormatError) return Quit(2, Sour, Reason);
    Why(Sour, Reason);
    return 1;
  }
  // Never truncate the source, nor append it to itself, by naming it as
  // the destination too.
  if (SameFile(SourFh, Dest)) {
    CloseStream(SourFh);
    return Quit(1, IsStdio(Dest) ? "standard output" : Dest, "the source and the destination are the same file");
  }
  static DestFile D;
  if (IsStdio(Dest)) {
    D.Fh = stdout;
    D.Direct = true;
  } else if (!DestOpen(&D, Dest, false)) {
    const int Err = errno;
    CloseStream(SourFh);
    return Quit(1, Dest, strerror(Err));
  }
  const char* DestName = IsStdio(Dest) ? "standard output" : Dest;
  // The conversion buffers its output itself; unbuffered, the first write
  // that fails is seen at once and nothing is written after it.
  setvbuf(D.Fh, nullptr, _IONBF, 0);
  Result = Q.Run(C, D.Fh);
  ConversionReason(C, Reason, sizeof Reason, Sour);
  CloseStream(SourFh);
  if (Result != ConvOk) {
    // A VOC refused inside its blocks keeps the codes before the error; any
    // other failure leaves the destination as it was.
    if (IsStdio(Dest))
      fflush(stdout);
    else if (!ConversionKeepsPartial(C))
      DestAbandon(&D);
    else if (!DestCommit(&D))
      Why(DestName, strerror(errno));
    if (Result == ConvFormatError) return Quit(2, Sour, Reason);
    if (Result == ConvReadError) return Why(Sour, Reason), 1;
    // A write failed: the status of a destination that cannot be written.
    Why(DestName, Reason);
    return 255;
  }
  if (IsStdio(Dest) ? fflush(stdout) != 0 : !DestCommit(&D)) {
    Why(DestName, strerror(errno));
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
// Two sources that would make the same file are refused before anything is
// written.
int ConvertIntoDir(Conversion* C, char Type, char** Sours, int Count, const char* Dir) {
  static char Dest[4096], Other[4096];
  for (int I = 0; I < Count; ++I) {
    if (IsStdio(Sours[I]) || !DestInDir(Dest, sizeof Dest, Dir, Sours[I], Type)) continue;
    for (int J = 0; J < I; ++J)
      if (!IsStdio(Sours[J]) && DestInDir(Other, sizeof Other, Dir, Sours[J], Type) && strcmp(Dest, Other) == 0) {
        fprintf(stderr, "tamro: %s and %s would both make %s; nothing converted\n", Sours[J], Sours[I], Dest);
        return 1;
      }
  }
  int Status = 0;
  for (int I = 0; I < Count; ++I) {
    if (IsStdio(Sours[I])) {
      Why("-", "standard input has no name to give its file in a directory");
      Status = 1;
    } else if (!DestInDir(Dest, sizeof Dest, Dir, Sours[I], Type)) {
      Why(Sours[I], "the destination's name is too long");
      Status = 1;
    } else if (ConvertOne(C, Type, Sours[I], Dest) != 0) {
      Status = 1;
    }
  }
  return Status;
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

// The options: the WAV format of type w, and whether -r or -b was given.
struct Options {
  ConvWavFormat Wav = {ConvVoiceRate, 8};
  bool WavAsked = false;
};

// Reads the options wherever they stand before "--" (GNU getopt_long moves
// the other arguments after them, in their order); help and version end the
// program here. Returns the index of the first argument that is not one.
int ParseOptions(int argc, char** argv, Options* O) {
  static const option Long[] = {{"rate", required_argument, nullptr, 'r'},
                                {"bits", required_argument, nullptr, 'b'},
                                {"help", no_argument, nullptr, 'h'},
                                {"version", no_argument, nullptr, 'V' + 256},
                                {nullptr, 0, nullptr, 0}};
  opterr = 0;  // the messages are tamro's own
  for (int C; (C = getopt_long(argc, argv, ":r:b:h", Long, nullptr)) != -1;) {
    switch (C) {
      case 'h':
        ShowUsage();
        exit(0);
      case 'V' + 256:
        printf("tamro %s\n", KOVRA_VERSION);
        exit(0);
      case 'r':
        O->Wav.Rate = NumberArg(optarg, ConvMinRate, ConvMaxRate, "bad rate");
        O->WavAsked = true;
        break;
      case 'b':
        if (strcmp(optarg, "8") != 0 && strcmp(optarg, "16") != 0)
          UsageError("bad sample size '%s' (expected 8 or 16)", optarg);
        O->Wav.Bits = uint8_t(atoi(optarg));
        O->WavAsked = true;
        break;
      case ':':
        if (strncmp(argv[optind - 1], "--", 2) == 0) UsageError("option '%s' needs a value", argv[optind - 1]);
        UsageError("option '-%c' needs a value", optopt);
      default:
        if (optopt != 0) UsageError("unknown option '-%c'", optopt);
        UsageError("unknown option '%s'", argv[optind - 1]);
    }
  }
  return optind;
}

int main(int argc, char** argv) {
  Options O;
  const int I = ParseOptions(argc, argv, &O);
  const int Count = argc - I;
  char** Args = argv + I;
  if (Count == 0) UsageError("no arguments, expected 3 (type, source, destination)");
  const char Type = Args[0][0];
  if (Type != '0' && Type != '1' && Type != '2' && Type != 'w') UsageError("unknown type '%s'", Args[0]);
  if (O.WavAsked && Type != 'w') UsageError("-r and -b are for type w only");
  const char* Last = Args[Count - 1];
  const bool IntoDir = Count >= 3 && !IsStdio(Last) && IsDirectory(Last);
  if (Count < 3) UsageError("%d argument%s, expected 3 (type, source, destination)", Count, Count == 1 ? "" : "s");
  if (Count > 3 && !IntoDir) {
    // Several sources go into a folder: one that is not there is one line.
    struct stat St;
    fprintf(stderr, "tamro: %s: %s\n", Last,
            stat(Last, &St) == 0 ? "not a directory, as several sources need" : "no such directory");
    return 1;
  }
  Conversion* C = ConversionNew();
  if (C == nullptr) {
    fprintf(stderr, "tamro: %s\n", strerror(ENOMEM));
    return 1;
  }
  ConversionSetWav(C, O.Wav);
  if (!IntoDir && IsStdio(Args[2])) MsgOut = stderr;
  const int Status = IntoDir ? ConvertIntoDir(C, Type, Args + 1, Count - 2, Last) : ConvertOne(C, Type, Args[1], Args[2]);
  ConversionFree(C);
  return Status;
}
