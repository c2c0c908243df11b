#include "audio/audioin.h"

#include <sndfile.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "audio/resample.h"
#include "audio/voicefile.h"

namespace {

// The source stream as libsndfile sees it: from where its header began. A
// stream that cannot seek (a pipe) is first copied whole into a temporary
// file, since libsndfile's readers seek about in the file while they parse
// its header (a WAV reader looks for chunks after the data and comes back).
struct Source {
  FILE* Fh;
  long Base;     // the position of the stream's first byte in Fh
  FILE* Spool;   // the temporary copy of a stream that cannot seek, or null
  bool Failed;   // a read of the stream failed
  int Errno;
} Src;

// Copies the Len bytes of Head and the rest of Fh into a temporary file, and
// makes it the source; false when reading or writing failed.
bool SpoolStream(FILE* Fh, const uint8_t* Head, uint32_t Len) {
  Src.Spool = tmpfile();
  if (Src.Spool == nullptr) return Src.Errno = errno, false;
  static uint8_t Buf[65536];
  bool Ok = fwrite(Head, 1, Len, Src.Spool) == Len;
  while (Ok) {
    const size_t Got = fread(Buf, 1, sizeof Buf, Fh);
    if (Got < sizeof Buf && ferror(Fh)) {
      Src.Errno = errno;
      return false;
    }
    if (Got == 0) break;
    Ok = fwrite(Buf, 1, Got, Src.Spool) == Got;
  }
  if (!Ok || fflush(Src.Spool) != 0 || fseek(Src.Spool, 0, SEEK_SET) != 0) return Src.Errno = errno, false;
  Src.Fh = Src.Spool;
  Src.Base = 0;
  return true;
}

sf_count_t FileRead(void* Ptr, sf_count_t Count, void*) {
  const size_t Got = fread(Ptr, 1, size_t(Count), Src.Fh);
  if (Got < size_t(Count) && ferror(Src.Fh)) Src.Failed = true, Src.Errno = errno;
  return sf_count_t(Got);
}

sf_count_t FileSeek(sf_count_t Offset, int Whence, void*) {
  if (Whence == SEEK_SET) Offset += Src.Base;
  if (fseek(Src.Fh, long(Offset), Whence) != 0) return -1;
  return ftell(Src.Fh) - Src.Base;
}

sf_count_t FileTell(void*) { return ftell(Src.Fh) - Src.Base; }

sf_count_t FileLength(void*) {
  const long At = ftell(Src.Fh);
  if (At < 0 || fseek(Src.Fh, 0, SEEK_END) != 0) return -1;
  const long End = ftell(Src.Fh);
  fseek(Src.Fh, At, SEEK_SET);
  return End - Src.Base;
}

sf_count_t NoWrite(const void*, sf_count_t, void*) { return 0; }

SNDFILE* Sf;
uint32_t Channels;
Resampler Res;
bool Ended;
bool Recognised;
char Error[256];

// Frames read at a time, interleaved, then mixed to mono; the resampler's
// output waiting to be read.
constexpr uint32_t FrameCap = 4096, InterCap = 16384, OutCap = 65536;
float Inter[InterCap];
int16_t Mono[FrameCap];
int16_t Out[OutCap];
uint32_t OutLen, OutAt;

}  // namespace

bool AudioOpen(FILE* SourFh, const uint8_t* Head, uint32_t HeadLen) {
  AudioClose();
  Src = {SourFh, 0, nullptr, false, 0};
  Recognised = false;
  const long At = ftell(SourFh);
  if (At >= long(HeadLen) && fseek(SourFh, At - long(HeadLen), SEEK_SET) == 0) {
    Src.Base = At - long(HeadLen);
  } else if (!SpoolStream(SourFh, Head, HeadLen)) {
    snprintf(Error, sizeof Error, "%s", strerror(Src.Errno));
    AudioClose();
    return false;
  }
  static SF_VIRTUAL_IO Io = {FileLength, FileSeek, FileRead, NoWrite, FileTell};
  SF_INFO Info = {};
  Sf = sf_open_virtual(&Io, SFM_READ, &Info, nullptr);
  Recognised = true;
  if (Sf == nullptr) {
    Recognised = sf_error(nullptr) != SF_ERR_UNRECOGNISED_FORMAT;
    if (Src.Failed)
      snprintf(Error, sizeof Error, "%s", strerror(Src.Errno));
    else
      snprintf(Error, sizeof Error, "libsndfile cannot read it: %s", sf_strerror(nullptr));
    return false;
  }
  Channels = uint32_t(Info.channels);
  const bool RateOk = Info.samplerate >= int(ResampleMinRate) && Info.samplerate <= int(ResampleMaxRate);
  if (!RateOk || Channels == 0 || Channels > InterCap) {
    if (!RateOk)
      snprintf(Error, sizeof Error, "%d Hz sound; tamro takes %u to %u Hz", Info.samplerate,
               unsigned(ResampleMinRate), unsigned(ResampleMaxRate));
    else
      snprintf(Error, sizeof Error, "%u channels; tamro takes 1 to %u", unsigned(Channels), unsigned(InterCap));
    AudioClose();
    return false;
  }
  ResamplerInit(&Res, uint32_t(Info.samplerate), VoiceSampleRate);
  Ended = false;
  OutLen = OutAt = 0;
  return true;
}

int32_t AudioRead(uint8_t* Buf, uint32_t Max) {
  while (OutAt == OutLen) {
    if (Ended || Sf == nullptr) return 0;
    OutAt = OutLen = 0;
    uint32_t Frames = InterCap / Channels;
    if (Frames > FrameCap) Frames = FrameCap;
    while (Frames > 1 && ResamplerRoom(&Res, Frames) > OutCap) Frames /= 2;
    // As floating point, which libsndfile scales to -1..1 from every
    // sample format alike (read as 16-bit integers, float files would not be).
    const sf_count_t Got = sf_readf_float(Sf, Inter, Frames);
    if (Src.Failed) {
      snprintf(Error, sizeof Error, "%s", strerror(Src.Errno));
      return -1;
    }
    if (Got <= 0) {
      if (sf_error(Sf) != SF_ERR_NO_ERROR) {
        snprintf(Error, sizeof Error, "libsndfile cannot read it: %s", sf_strerror(Sf));
        return -2;
      }
      OutLen = ResamplerFlush(&Res, Out);
      Ended = true;
      continue;
    }
    const uint32_t C = Channels;
    const float Scale = 32768.0f / float(C);
    for (sf_count_t F = 0; F < Got; ++F) {
      // The mean of the channels, to 16 bits rounded to nearest, clipped.
      float Sum = 0;
      for (uint32_t Ch = 0; Ch < C; ++Ch) Sum += Inter[uint32_t(F) * C + Ch];
      const long V = lrintf(Sum * Scale);
      Mono[F] = int16_t(V > 32767 ? 32767 : (V < -32768 ? -32768 : V));
    }
    OutLen = ResamplerRun(&Res, Mono, uint32_t(Got), Out);
  }
  uint32_t N = OutLen - OutAt;
  if (N > Max) N = Max;
  for (uint32_t I = 0; I < N; ++I) {
    // To 8 bits, rounded to nearest, 128 for zero.
    int32_t V = (int32_t(Out[OutAt + I]) + 128) >> 8;
    if (V > 127) V = 127;
    Buf[I] = uint8_t(V + 128);
  }
  OutAt += N;
  return int32_t(N);
}

const char* AudioError() { return Error; }

bool AudioRecognised() { return Recognised; }

void AudioClose() {
  if (Sf != nullptr) sf_close(Sf);
  Sf = nullptr;
  if (Src.Spool != nullptr) fclose(Src.Spool);
  Src.Spool = nullptr;
}
