#include "audio/convert.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>

#include "audio/audioin.h"
#include "audio/codec.h"
#include "audio/resample.h"
#include "audio/voc.h"
#include "audio/voicefile.h"
#include "audio/wav.h"

namespace {

constexpr uint32_t InSize = 3 * 4096;  // a whole number of 3-bit groups

// Why a conversion stopped, for ConversionReason.
enum Why : uint8_t {
  WhyNone,
  WhyEmpty,
  WhyHeaderCut,
  WhyNotVoice,     // Kind: what the file is instead
  WhyNotVoc,       // Kind: what the file is instead
  WhyCompression,  // Value: the compression byte
  WhyBlockOffset,  // Value: the offset of the first block
  WhySound,        // Format, Value: the sample format a sound block announces
  WhyShortBlock,
  WhyEndsInBlock,
  WhyTooLong,
  WhyRead,    // Errno
  WhyWrite,   // Errno
  WhyAudio,   // the reader's error
  WhyNoSeek,  // a source of any kind that cannot seek back after its first bytes
  WhyMemory,
};

struct Stop {
  Why Reason;
  VocFormat Format;
  uint32_t Value;
  const char* Kind;
  int Errno;
};

// The destination's output buffer: the conversion writes OutSize bytes at a
// time.
constexpr uint32_t OutSize = 16384;

const char KindVoice[] = "a Kovra voice file";
const char KindVoc[] = "a VOC file";

// What a file that is not the expected one is instead, from its first bytes.
const char* KindOf(const uint8_t* Head, uint32_t Len) {
  struct Magic {
    const char* Bytes;
    uint32_t Len;
    const char* Kind;
  };
  static const Magic Magics[] = {
      {"Kovra\x02", VoiceSigSize, KindVoice},
      {"Creative Voice", 14, KindVoc},
      {"FORM", 4, "an AIFF file"},
      {"fLaC", 4, "a FLAC file"},
      {"OggS", 4, "an Ogg file"},
      {"ID3", 3, "an MP3 file"},
      {".snd", 4, "a Sun audio file"},
  };
  if (WavIsWav(Head, Len)) return "a WAV file";
  for (const Magic& M : Magics)
    if (M.Len <= Len && memcmp(Head, M.Bytes, M.Len) == 0) return M.Kind;
  // An ISO media file (MP4, M4A, 3GP, MOV): a box size, then "ftyp".
  if (Len >= 12 && memcmp(Head + 4, "ftyp", 4) == 0) {
    if (memcmp(Head + 8, "M4A ", 4) == 0 || memcmp(Head + 8, "M4B ", 4) == 0 || memcmp(Head + 8, "mp42", 4) == 0 ||
        memcmp(Head + 8, "isom", 4) == 0)
      return "an MPEG-4 audio file";
    return "an ISO media file (MP4, 3GP or QuickTime)";
  }
  // An MPEG audio frame without a tag: eleven sync bits, layer not 0.
  if (Len >= 2 && Head[0] == 0xFF && (Head[1] & 0xE0) == 0xE0 && (Head[1] & 0x06) != 0) return "an MP3 file";
  if (Len >= 4 && memcmp(Head, "\x1A\x45\xDF\xA3", 4) == 0) return "a Matroska or WebM file";
  if (Len >= 6 && memcmp(Head, "#!AMR", 5) == 0) return "an AMR file";
  return nullptr;
}

// Appends text to Buf of Size bytes at At, always terminated.
struct Text {
  char* Buf;
  uint32_t Size, At;
  __attribute__((format(printf, 2, 3))) void Add(const char* Fmt, ...) {
    if (At + 1 >= Size) return;
    va_list Args;
    va_start(Args, Fmt);
    const int N = vsnprintf(Buf + At, Size - At, Fmt, Args);
    va_end(Args);
    if (N > 0) At = At + uint32_t(N) < Size ? At + uint32_t(N) : Size - 1;
  }
  // The name as one shell word: as it is when that is safe, else quoted.
  void Word(const char* Name) {
    bool Plain = *Name != '\0';
    for (const char* P = Name; *P != '\0'; ++P)
      if (strchr("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._/-+,:=@%", *P) == nullptr)
        Plain = false;
    if (Plain) return Add("%s", Name);
    Add("'");
    for (const char* P = Name; *P != '\0'; ++P) *P == '\'' ? Add("'\\''") : Add("%c", *P);
    Add("'");
  }
};

// Kinds of file that libsndfile does not read at all.
bool Unreadable(const char* Kind) {
  return Kind != nullptr && (strncmp(Kind, "an MPEG-4", 9) == 0 || strncmp(Kind, "an ISO", 6) == 0 ||
                             strncmp(Kind, "a Matroska", 10) == 0 || strncmp(Kind, "an AMR", 6) == 0);
}

}  // namespace

struct Conversion {
  Stop Last;

  // The conversion whose source header Begin accepted, for Run.
  char Type;
  FILE* Sour;
  uint8_t Bits;    // a voice file source: the magnitude bits of its codes
  uint8_t ToBits;  // a voice file destination: the magnitude bits of its codes
  bool Accepted;
  bool Audio;      // the source is read by libsndfile
  bool VoiceSour;  // types 'A', 'B', 'P': the source is a voice file
  bool ToWav;      // the samples of a VOC or sound file go to a WAV file

  // The first bytes of a VOC source as read for its header.
  uint8_t VheadBuf0[VocTemplateSize];
  uint32_t VheadGot;

  FILE* DestOut;
  bool WriteFailed;
  Codec Enc;          // the encoder of a voice file destination
  uint64_t WavCount;  // data bytes of a WAV destination of samples
  AudioIn* In;
  uint8_t InBuf[InSize];
  uint8_t CodeBuf[InSize * 4];
  uint8_t Silence[InSize];
  uint8_t OutBuf[OutSize];
  uint32_t OutLen;

  // The WAV format of types 'w' and 'P', and what a format other than the
  // decoded samples as they are takes: a resampler, and the decoded and
  // resampled samples of one piece.
  ConvWavFormat WavFmt;
  Resampler WavRes;
  static constexpr uint32_t WavPiece = 1024;  // decoded samples resampled at a time
  uint8_t WavDecoded[WavPiece];
  int16_t WavIn[WavPiece];
  int16_t WavOut[WavPiece * (ConvMaxRate / ConvVoiceRate + 1) + 2 * ResampleMaxTaps];
  uint8_t WavOut8[WavPiece * (ConvMaxRate / ConvVoiceRate + 1) + 2 * ResampleMaxTaps];

  int16_t Fail(Why Reason, uint32_t Value = 0) {
    Last.Reason = Reason;
    Last.Value = Value;
    return ConvFormatError;
  }

  int16_t FailSound(VocFormatCheck Check) {
    Last.Format = Check.Format;
    return Fail(WhySound, Check.Value);
  }

  // Once a write has failed nothing more is written: the rest would fail too,
  // or land after a gap.
  void DestSink(const uint8_t* Buf, uint32_t Len) {
    if (WriteFailed) return;
    if (fwrite(Buf, 1, Len, DestOut) != Len) {
      WriteFailed = true;
      Last.Errno = errno;
    }
  }

  // Writes out what the output buffer holds.
  void Flush() {
    if (OutLen > 0) DestSink(OutBuf, OutLen);
    OutLen = 0;
  }

  // Room for N more bytes (at most OutSize) at the end of the output buffer.
  uint8_t* OutRoom(uint32_t N) {
    if (OutSize - OutLen < N) Flush();
    return OutBuf + OutLen;
  }

  // Takes Len bytes of the conversion's own into the output.
  void Put(const uint8_t* Buf, uint32_t Len) {
    while (Len > 0) {
      uint32_t N = OutSize - OutLen;
      if (N == 0) Flush(), N = OutSize;
      if (N > Len) N = Len;
      memcpy(OutBuf + OutLen, Buf, N);
      OutLen += N;
      Buf += N;
      Len -= N;
    }
  }

  // ConvWriteError when a write has failed, else Result.
  int16_t Written(int16_t Result) {
    if (!WriteFailed) return Result;
    Last.Reason = WhyWrite;
    return ConvWriteError;
  }

  // Reads up to Len bytes; a read error is kept in Last and ReadFailed().
  uint32_t Read(FILE* SourFh, uint8_t* Buf, uint32_t Len) {
    const uint32_t Got = uint32_t(fread(Buf, 1, Len, SourFh));
    if (Got < Len && ferror(SourFh)) Last.Errno = errno;
    return Got;
  }

  int16_t ReadFailed() {
    Last.Reason = WhyRead;
    return ConvReadError;
  }

  // The refusal of a header that is cut short, matches nothing (NotIt) or is
  // a file of another kind.
  int16_t FailHeader(const uint8_t* Head, uint32_t Got, uint32_t Size, const uint8_t* Expected, uint32_t Check,
                     Why NotIt) {
    if (Got == 0) return Fail(WhyEmpty);
    if (Got < Size && memcmp(Head, Expected, Got < Check ? Got : Check) == 0) return Fail(WhyHeaderCut);
    Last.Kind = KindOf(Head, Got);
    // A damaged signature of the expected kind is just not that kind.
    if (Last.Kind == (NotIt == WhyNotVoc ? KindVoc : KindVoice)) Last.Kind = nullptr;
    return Fail(NotIt);
  }

  // Reads and checks a voice file header: ConvOk with the code width's
  // magnitude bits in *Bits, or the refusal.
  int16_t VoiceHeader(FILE* SourFh, uint8_t* Bits) {
    uint8_t KheadBuf0[VoiceHeadSize] = {};
    const uint32_t Got = Read(SourFh, KheadBuf0, VoiceHeadSize);
    if (ferror(SourFh)) return ReadFailed();
    const int16_t Check = VoiceHeaderCheck(KheadBuf0);
    if (Got < VoiceHeadSize || Check == VoiceBadSignature)
      return FailHeader(KheadBuf0, Got, VoiceHeadSize, KheadBuf1, VoiceSigSize, WhyNotVoice);
    if (Check == VoiceBadCompression) return Fail(WhyCompression, KheadBuf0[VoiceCompOffset]);
    *Bits = uint8_t(Check);
    return ConvOk;
  }

  // Decodes Count codes into the output. With a VOC writer the samples go
  // into its blocks; without, they are plain samples (WAV).
  void Decode(Codec* C, VocWriter* W, const uint8_t* Codes, uint32_t Count) {
    while (Count > 0) {
      uint8_t* Out = OutRoom(VocContSize + 1);
      uint32_t N = OutSize - OutLen - VocContSize;
      if (N > Count) N = Count;
      if (W != nullptr && N > VocBlockRoom(W)) N = VocBlockRoom(W);
      OutLen += CodecDecode(C, Codes, N, Out);
      if (W != nullptr) OutLen += VocWriteCount(W, N, OutBuf + OutLen);
      Codes += N;
      Count -= N;
    }
  }

  // Voice file to VOC, after the header.
  int16_t VoiceToVoc(FILE* SourFh, uint8_t Bits) {
    Codec C;
    CodecInit(&C, Bits);
    VocWriter W;
    uint8_t* Out = OutRoom(VocTemplateSize);
    OutLen += VocWriteStart(&W, Out);
    for (;;) {
      const uint32_t Got = Read(SourFh, InBuf, InSize);
      Decode(&C, &W, CodeBuf, UnpackCodes(InBuf, Got, C.CompBit, CodeBuf));
      if (WriteFailed) return Flush(), Written(ConvOk);
      if (ferror(SourFh)) return Flush(), Written(ReadFailed());
      if (Got < InSize) break;
    }
    // The rest of the current block, then the terminator block.
    while (!W.Ended) {
      Out = OutRoom(1);
      OutLen += VocWriteEnd(&W, Out, OutSize - OutLen);
    }
    Flush();
    return Written(ConvOk);
  }

  // The length of a seekable stream, or -1; the position is kept.
  long StreamLength(FILE* Fh) {
    const long At = ftell(Fh);
    if (At < 0 || fseek(Fh, 0, SEEK_END) != 0) return -1;
    const long End = ftell(Fh);
    return fseek(Fh, At, SEEK_SET) == 0 ? End : -1;
  }

  // Puts Count resampled samples into the output in WavFmt's sample format;
  // returns the data bytes.
  uint32_t WavPut(uint32_t Count) {
    for (uint32_t I = 0; I < Count;) {
      const uint32_t Width = WavFmt.Bits / 8;
      uint32_t N = (OutSize - OutLen) / Width;
      if (N == 0) Flush(), N = OutSize / Width;
      if (N > Count - I) N = Count - I;
      uint8_t* Out = OutBuf + OutLen;
      for (uint32_t J = 0; J < N; ++J) {
        const int16_t S = WavOut[I + J];
        if (Width == 1) {
          const int32_t V = (int32_t(S) + 128) >> 8;  // to 8 bits, rounded
          Out[J] = uint8_t((V > 127 ? 127 : V) + 128);
        } else {
          Out[2 * J] = uint8_t(uint16_t(S));
          Out[2 * J + 1] = uint8_t(uint16_t(S) >> 8);
        }
      }
      OutLen += N * Width;
      I += N;
    }
    return Count * (WavFmt.Bits / 8);
  }

  // Decodes Count codes, resamples them and puts them into the output; returns
  // the data bytes.
  uint64_t DecodeResampled(Codec* C, const uint8_t* Codes, uint32_t Count) {
    uint64_t Bytes = 0;
    for (uint32_t At = 0; At < Count; At += WavPiece) {
      const uint32_t N = Count - At < WavPiece ? Count - At : WavPiece;
      CodecDecode(C, Codes + At, N, WavDecoded);
      for (uint32_t I = 0; I < N; ++I) WavIn[I] = int16_t((int32_t(WavDecoded[I]) - 128) * 256);
      Bytes += WavPut(ResamplerRun(&WavRes, WavIn, N, WavOut));
    }
    return Bytes;
  }

  // Voice file to WAV: by default exactly the decoded samples, no VOC blocks;
  // at another rate or in 16 bits, the decoded samples resampled. The sizes
  // come from the source's length where it has one, so that a destination
  // that cannot seek gets them right; a seekable one gets them filled in at
  // the end if they differ.
  int16_t VoiceToWav(FILE* SourFh, uint8_t Bits) {
    const bool Plain = WavFmt.Rate == VoiceSampleRate && WavFmt.Bits == 8;
    const uint32_t Width = WavFmt.Bits / 8;
    const long Length = StreamLength(SourFh);
    uint64_t Expected = WavUnknownSize;  // data bytes
    if (Length >= long(VoiceHeadSize)) {
      const uint64_t DataBytes = uint64_t(Length) - VoiceHeadSize;
      Expected = Bits == 1 ? DataBytes * 4 : DataBytes * 8 / 3;
      // What the resampler makes of them: ceil(N * Rate / 9615).
      if (!Plain) Expected = (Expected * WavFmt.Rate + VoiceSampleRate - 1) / VoiceSampleRate * Width;
      if (Expected > WavMaxData) return Fail(WhyTooLong);
    }
    const WavFormat Format = {WavTagPcm, WavFmt.Bits, WavFmt.Rate};
    WavHeaderFill(OutRoom(WavHeadSize), Format, Expected);
    OutLen += WavHeadSize;
    Codec C;
    CodecInit(&C, Bits);
    if (!Plain) ResamplerInit(&WavRes, VoiceSampleRate, WavFmt.Rate);
    uint64_t Count = 0;  // data bytes
    for (;;) {
      const uint32_t Got = Read(SourFh, InBuf, InSize);
      const uint32_t Codes = UnpackCodes(InBuf, Got, C.CompBit, CodeBuf);
      const uint64_t Most = Plain ? Codes : (uint64_t(Codes) * WavFmt.Rate / VoiceSampleRate + 1) * Width;
      if (Count + Most > WavMaxData) return Flush(), Written(Fail(WhyTooLong));
      if (Plain) {
        Decode(&C, nullptr, CodeBuf, Codes);
        Count += Codes;
      } else {
        Count += DecodeResampled(&C, CodeBuf, Codes);
      }
      if (WriteFailed) return Flush(), Written(ConvOk);
      if (ferror(SourFh)) return Flush(), Written(ReadFailed());
      if (Got < InSize) break;
    }
    if (!Plain) Count += WavPut(ResamplerFlush(&WavRes, WavOut));
    Flush();
    if (!WriteFailed && !WavWriteEnd(DestOut, Format, Count, Expected)) {
      WriteFailed = true;
      Last.Errno = errno;
    }
    return Written(ConvOk);
  }

  // Reads Len bytes of a block; a result other than ConvOk when they are not
  // all there.
  int16_t ReadBlock(FILE* SourFh, uint8_t* Buf, uint32_t Len) {
    if (Read(SourFh, Buf, Len) == Len) return ConvOk;
    return ferror(SourFh) ? ReadFailed() : Fail(WhyEndsInBlock);
  }

  // Takes Count samples (8-bit unsigned at 9615 Hz, or at the WAV rate when a
  // sound file reader made them so) into the destination: encoded into a
  // voice file, or into a WAV file.
  void Take(const uint8_t* Samples, uint32_t Count, bool AtWavRate = false) {
    if (ToWav) return TakeWav(Samples, Count, AtWavRate);
    while (Count > 0) {
      const uint32_t N = Count < InSize ? Count : InSize;
      uint8_t* Out = OutRoom(CodecEncodeRoom(N, Enc.CompBit));
      OutLen += CodecEncode(&Enc, Samples, N, Out);
      Samples += N;
      Count -= N;
    }
  }

  void TakeWav(const uint8_t* Samples, uint32_t Count, bool AtWavRate) {
    const bool Plain = AtWavRate || WavFmt.Rate == VoiceSampleRate;
    for (uint32_t At = 0; At < Count;) {
      const uint32_t N = Plain ? Count - At : (Count - At < WavPiece ? Count - At : WavPiece);
      if (Plain) {
        Put(Samples + At, N);
        WavCount += N;
      } else {
        const uint32_t Made = ResamplerRunU8(&WavRes, Samples + At, N, WavOut8);
        Put(WavOut8, Made);
        WavCount += Made;
      }
      At += N;
    }
  }

  // Takes Count samples of silence.
  void TakeSilence(uint64_t Count) {
    if (Silence[0] != VocSilenceValue) memset(Silence, VocSilenceValue, sizeof Silence);
    while (Count > 0 && !WriteFailed) {
      const uint32_t N = Count < InSize ? uint32_t(Count) : InSize;
      Take(Silence, N);
      Count -= N;
    }
  }

  // The VOC block loop. Samples are taken from sound blocks of 8-bit unsigned
  // mono PCM at an accepted rate (type 1, type 9, and the type 2 blocks that
  // continue them) and from silence (type 3, its length in time at its own
  // time constant); other block types are dropped. A sound block in any other
  // format, or a file that ends inside a block, stops the loop with an error
  // after the samples before it are taken.
  int16_t VocBlocks(FILE* SourFh) {
    // The format that the last type 8 block announced for the next type 1.
    VocFormatCheck Extended = {VocFormatOk, 0};
    for (;;) {
      const int Pack = getc(SourFh);
      if (Pack == EOF) {
        if (ferror(SourFh)) return Last.Errno = errno, ReadFailed();
        return ConvOk;
      }
      if (Pack == VocTerminator) return ConvOk;
      uint8_t Head[VocSoundNewHead];
      if (const int16_t R = ReadBlock(SourFh, Head, 3); R != ConvOk) return R;
      uint32_t BlkCnt = VocLe(Head, 3);  // bytes still to be read from the block
      uint32_t Own = 0;                  // the block's own header
      switch (Pack) {
        case VocSoundData:
          Own = VocSoundHead;
          break;
        case VocSilence:
          Own = VocSilenceHead;
          break;
        case VocExtended:
          Own = VocExtendedHead;
          break;
        case VocSoundNew:
          Own = VocSoundNewHead;
          break;
        default:
          break;
      }
      if (BlkCnt < Own) return Fail(WhyShortBlock);
      if (const int16_t R = ReadBlock(SourFh, Head, Own); R != ConvOk) return R;
      BlkCnt -= Own;
      bool Sound = Pack == VocSoundCont;
      if (Pack == VocSoundData) {
        const VocFormatCheck Check = Extended.Format != VocFormatOk ? Extended : VocCheckSound(Head);
        if (Check.Format != VocFormatOk) return FailSound(Check);
        Extended = {VocFormatOk, 0};
        Sound = true;
      } else if (Pack == VocSoundNew) {
        const VocFormatCheck Check = VocCheckSoundNew(Head);
        if (Check.Format != VocFormatOk) return FailSound(Check);
        Sound = true;
      } else if (Pack == VocExtended) {
        Extended = VocCheckExtended(Head);
      } else if (Pack == VocSilence) {
        TakeSilence(VocSilenceSamples(VocLe(Head, 2) + 1, Head[2]));
      }
      while (BlkCnt > 0 && !WriteFailed) {
        const uint32_t Want = BlkCnt < InSize ? BlkCnt : InSize;
        const uint32_t Got = Read(SourFh, InBuf, Want);
        if (Sound) Take(InBuf, Got);
        BlkCnt -= Got;
        if (Got < Want) return ferror(SourFh) ? ReadFailed() : Fail(WhyEndsInBlock);
      }
      if (WriteFailed) return ConvOk;
    }
  }

  // Reads and checks a VOC file header.
  int16_t VocHeader(FILE* SourFh) {
    memset(VheadBuf0, 0, sizeof VheadBuf0);
    const uint32_t Got = VheadGot = Read(SourFh, VheadBuf0, VocHeadSize);
    if (ferror(SourFh)) return ReadFailed();
    if (Got < VocHeadSize || memcmp(VheadBuf0, VheadBuf1, VocCheckSize - 2) != 0)
      return FailHeader(VheadBuf0, Got, VocHeadSize, VheadBuf1, VocCheckSize, WhyNotVoc);
    if (!VocHeaderCheck(VheadBuf0)) return Fail(WhyBlockOffset, VocLe(VheadBuf0 + VocCheckSize - 2, 2));
    return ConvOk;
  }

  // The start of a destination of samples: a voice file header and its
  // encoder, or a WAV header for a length not known yet.
  void StartSamples() {
    if (ToWav) {
      const WavFormat Format = {WavTagPcm, 8, WavFmt.Rate};
      WavHeaderFill(OutRoom(WavHeadSize), Format, WavUnknownSize);
      OutLen += WavHeadSize;
      WavCount = 0;
      if (WavFmt.Rate != VoiceSampleRate) ResamplerInit(&WavRes, VoiceSampleRate, WavFmt.Rate);
      return;
    }
    uint8_t Khead[VoiceHeadSize];
    VoiceHeaderFill(Khead, ToBits);
    Put(Khead, VoiceHeadSize);
    CodecInit(&Enc, ToBits);
  }

  // The end of a destination of samples: a WAV file's resampler flushed, its
  // sizes filled in.
  int16_t EndSamples(int16_t Result, bool AtWavRate = false) {
    if (ToWav && !AtWavRate && WavFmt.Rate != VoiceSampleRate && Result == ConvOk && !WriteFailed) {
      const uint32_t Made = ResamplerFlushU8(&WavRes, WavOut8);
      Put(WavOut8, Made);
      WavCount += Made;
    }
    Flush();
    if (ToWav && WavCount > WavMaxData && Result == ConvOk) Result = Fail(WhyTooLong);
    const WavFormat Format = {WavTagPcm, 8, WavFmt.Rate};
    if (ToWav && !WriteFailed && !WavWriteEnd(DestOut, Format, WavCount, WavUnknownSize)) {
      WriteFailed = true;
      Last.Errno = errno;
    }
    return Written(Result);
  }

  // VOC to the destination of samples, after the header.
  int16_t VocToSamples(FILE* SourFh) {
    StartSamples();
    return EndSamples(VocBlocks(SourFh));
  }

  // A voice file, after its header, decoded to the destination of samples.
  int16_t VoiceToSamples(FILE* SourFh) {
    StartSamples();
    Codec Dec;
    CodecInit(&Dec, Bits);
    for (;;) {
      const uint32_t Got = Read(SourFh, InBuf, InSize);
      const uint32_t Codes = UnpackCodes(InBuf, Got, Dec.CompBit, CodeBuf);
      for (uint32_t At = 0; At < Codes && !WriteFailed; At += WavPiece) {
        const uint32_t N = Codes - At < WavPiece ? Codes - At : WavPiece;
        CodecDecode(&Dec, CodeBuf + At, N, WavDecoded);
        Take(WavDecoded, N);
      }
      if (WriteFailed) return EndSamples(ConvOk);
      if (ferror(SourFh)) return EndSamples(ReadFailed());
      if (Got < InSize) break;
    }
    return EndSamples(ConvOk);
  }

  // Any other sound file that libsndfile reads, as a source of samples: a VOC
  // is read by VocHeader and VocBlocks, as always, and only a file that is no
  // VOC at all (nor a voice file) is offered to libsndfile.
  int16_t AudioHeader(FILE* SourFh) {
    const bool VocLike = VheadGot >= 14 && memcmp(VheadBuf0, "Creative Voice", 14) == 0;
    if (Last.Kind == KindVoice || VocLike || VheadGot == 0) return ConvFormatError;
    AudioInFree(In);
    In = AudioInNew(ToWav ? WavFmt.Rate : VoiceSampleRate);
    if (In == nullptr) return Last.Reason = WhyMemory, ConvReadError;
    if (AudioInOpen(In, SourFh, VheadBuf0, VheadGot)) return Last = {WhyNone, VocFormatOk, 0, nullptr, 0}, ConvOk;
    // Nothing that looks like sound stays "not a VOC file"; a kind that
    // libsndfile does not read keeps its own name.
    const bool ReadFailed = ferror(SourFh) || AudioInReadFailed(In);
    if ((Unreadable(Last.Kind) || (Last.Kind == nullptr && !AudioInRecognised(In))) && !ReadFailed)
      return ConvFormatError;
    Last.Reason = WhyAudio;
    return ReadFailed ? ConvReadError : ConvFormatError;
  }

  // Sound read by libsndfile to the destination of samples.
  int16_t AudioToSamples() {
    StartSamples();
    int16_t Result = ConvOk;
    while (!WriteFailed) {
      const int32_t Got = AudioInRead(In, InBuf, InSize);
      if (Got <= 0) {
        if (Got < 0) Last.Reason = WhyAudio, Result = Got == -1 ? ConvReadError : ConvFormatError;
        break;
      }
      Take(InBuf, uint32_t(Got), true);
    }
    AudioInClose(In);
    return EndSamples(Result, true);
  }

  // Types 'A', 'B' and 'P': a voice file, else a VOC, else a sound file.
  int16_t AnyHeader(FILE* SourFh) {
    const long At = ftell(SourFh);
    if (VoiceHeader(SourFh, &Bits) == ConvOk) return VoiceSour = true, ConvOk;
    if (Last.Reason == WhyRead) return ConvReadError;
    Last = {WhyNone, VocFormatOk, 0, nullptr, 0};
    if (At < 0 || fseek(SourFh, At, SEEK_SET) != 0) return Last.Reason = WhyNoSeek, Last.Errno = errno, ConvReadError;
    return VocHeader(SourFh);
  }

  int16_t Begin(char T, FILE* SourFh) {
    Last = {WhyNone, VocFormatOk, 0, nullptr, 0};
    Type = T;
    Sour = SourFh;
    Bits = 0;
    Accepted = Audio = VoiceSour = false;
    ToWav = T == ConvAnyToWav;
    ToBits = T == '1' || T == ConvAnyToVoice2 ? 1 : 2;
    int16_t R;
    if (T == '0' || T == 'w')
      R = VoiceHeader(SourFh, &Bits);
    else if (T == '1' || T == '2')
      R = VocHeader(SourFh);
    else if (T == ConvAnyToVoice2 || T == ConvAnyToVoice3 || T == ConvAnyToWav)
      R = AnyHeader(SourFh);
    else
      return Fail(WhyNone);
    if (R == ConvFormatError && Last.Reason == WhyNotVoc) {
      R = AudioHeader(SourFh);
      Audio = R == ConvOk;
    }
    Accepted = R == ConvOk;
    return R;
  }

  int16_t Run(FILE* DestFh) {
    if (!Accepted) return ConvFormatError;
    Accepted = false;
    DestOut = DestFh;
    WriteFailed = false;
    OutLen = 0;
    if (Type == '0') return VoiceToVoc(Sour, Bits);
    if (Type == 'w') return VoiceToWav(Sour, Bits);
    if (Audio) return AudioToSamples();
    if (VoiceSour) {
      if (ToWav) return VoiceToWav(Sour, Bits);
      // A voice file of the width asked for is copied as it is.
      if (Bits == ToBits) return CopyVoice(Sour);
      return VoiceToSamples(Sour);
    }
    return VocToSamples(Sour);
  }

  // A voice file after its header, copied with its header as the destination's.
  int16_t CopyVoice(FILE* SourFh) {
    uint8_t Khead[VoiceHeadSize];
    VoiceHeaderFill(Khead, ToBits);
    Put(Khead, VoiceHeadSize);
    for (;;) {
      const uint32_t Got = Read(SourFh, InBuf, InSize);
      Put(InBuf, Got);
      if (WriteFailed) return Flush(), Written(ConvOk);
      if (ferror(SourFh)) return Flush(), Written(ReadFailed());
      if (Got < InSize) break;
    }
    Flush();
    return Written(ConvOk);
  }
  void Reason(char* Buf, uint32_t Size, const char* SourName) const {
    if (Size == 0) return;
    Buf[0] = '\0';
    Text T = {Buf, Size, 0};
    bool Fix = false;  // a sox command makes an acceptable file
    switch (Last.Reason) {
      case WhyNone:
        break;
      case WhyEmpty:
        T.Add("the file is empty");
        break;
      case WhyHeaderCut:
        T.Add("the header is cut short");
        break;
      case WhyNotVoice:
        T.Add("not a Kovra voice file");
        if (Last.Kind != nullptr) T.Add(" (it is %s)", Last.Kind);
        break;
      case WhyNotVoc:
        T.Add("not a VOC file");
        if (Unreadable(Last.Kind))
          T.Add(" (it is %s, which this build cannot read: convert it with ffmpeg first)", Last.Kind);
        else if (Last.Kind != nullptr)
          T.Add(" (it is %s)", Last.Kind);
        Fix = Last.Kind != nullptr && Last.Kind != KindVoice && !Unreadable(Last.Kind);
        break;
      case WhyCompression:
        T.Add("unknown compression byte %u (1 is 2-bit, 2 is 3-bit codes)", unsigned(Last.Value));
        break;
      case WhyBlockOffset:
        T.Add("the first block is at offset %u, not 26", unsigned(Last.Value));
        Fix = true;
        break;
      case WhySound:
        switch (Last.Format) {
          case VocFormatRate:
            T.Add("%u Hz sound", unsigned(Last.Value));
            break;
          case VocFormatBits:
            T.Add("%u-bit samples", unsigned(Last.Value));
            break;
          case VocFormatChannels:
            Last.Value == 2 ? T.Add("stereo") : T.Add("%u channels", unsigned(Last.Value));
            break;
          case VocFormatPacked:
            T.Add("compressed sound (pack byte %u)", unsigned(Last.Value));
            break;
          case VocFormatCodec:
            T.Add("compressed sound (codec %u)", unsigned(Last.Value));
            break;
          case VocFormatOk:
            break;
        }
        T.Add("; tamro takes 8-bit mono sound at %u to %u Hz", unsigned(VocMinRate), unsigned(VocMaxRate));
        Fix = true;
        break;
      case WhyShortBlock:
        T.Add("a block is too short for its own header");
        break;
      case WhyEndsInBlock:
        T.Add("the file ends inside a block");
        break;
      case WhyTooLong:
        T.Add("too long for a WAV file (type 0 makes a VOC file of any length)");
        break;
      case WhyRead:
      case WhyWrite:
        T.Add("%s", strerror(Last.Errno));
        break;
      case WhyNoSeek:
        T.Add("a source that is no voice file must be able to seek: %s", strerror(Last.Errno));
        break;
      case WhyMemory:
        T.Add("%s", strerror(ENOMEM));
        break;
      case WhyAudio:
        T.Add("%s", In != nullptr ? AudioInError(In) : "");
        break;
    }
    if (Fix) {
      T.Add(" (sox ");
      T.Word(SourName);
      T.Add(" -r 9615 -c 1 -b 8 -e unsigned-integer fixed.voc)");
    }
  }
};

Conversion* ConversionNew() {
  void* Mem = calloc(1, sizeof(Conversion));
  if (Mem == nullptr) return nullptr;
  Conversion* C = new (Mem) Conversion{};
  C->WavFmt = {ConvVoiceRate, 8};
  return C;
}

void ConversionFree(Conversion* C) {
  if (C == nullptr) return;
  AudioInFree(C->In);
  free(C);
}

bool ConversionSetWav(Conversion* C, ConvWavFormat Format) {
  if (Format.Rate < ConvMinRate || Format.Rate > ConvMaxRate || (Format.Bits != 8 && Format.Bits != 16)) return false;
  C->WavFmt = Format;
  return true;
}

int16_t ConversionBegin(Conversion* C, char Type, FILE* SourFh) { return C->Begin(Type, SourFh); }

int16_t ConversionRun(Conversion* C, FILE* DestFh) {
  // Type 'P' writes 8-bit samples whatever the format says.
  const uint8_t Bits = C->WavFmt.Bits;
  if (C->Type == ConvAnyToWav) C->WavFmt.Bits = 8;
  const int16_t R = C->Run(DestFh);
  C->WavFmt.Bits = Bits;
  return R;
}

void ConversionReason(const Conversion* C, char* Buf, uint32_t Size, const char* SourName) {
  C->Reason(Buf, Size, SourName);
}

bool ConversionKeepsPartial(const Conversion* C) {
  const Why R = C->Last.Reason;
  return !C->Audio && (R == WhySound || R == WhyShortBlock || R == WhyEndsInBlock);
}

namespace {

// The conversion of the first form of the interface, one a thread.
Conversion* ThreadConversion() {
  static thread_local Conversion* C = ConversionNew();
  return C;
}

}  // namespace

int16_t Convert(char Type, FILE* SourFh, FILE* DestFh) {
  const int16_t R = ConvBegin(Type, SourFh);
  return R == ConvOk ? ConvRun(DestFh) : R;
}

int16_t ConvBegin(char Type, FILE* SourFh) {
  return ThreadConversion() ? ConversionBegin(ThreadConversion(), Type, SourFh) : ConvReadError;
}

int16_t ConvRun(FILE* DestFh) { return ThreadConversion() ? ConversionRun(ThreadConversion(), DestFh) : ConvReadError; }

bool ConvSetWavFormat(ConvWavFormat Format) {
  return ThreadConversion() && ConversionSetWav(ThreadConversion(), Format);
}

void ConvReason(char* Buf, uint32_t Size, const char* SourName) {
  if (ThreadConversion())
    ConversionReason(ThreadConversion(), Buf, Size, SourName);
  else if (Size > 0)
    snprintf(Buf, Size, "%s", strerror(ENOMEM));
}
