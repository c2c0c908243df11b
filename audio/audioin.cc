#include "audio/audioin.h"

#include <sndfile.h>
#include <soxr.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "audio/resample.h"
#include "audio/voicefile.h"
#include "audio/wav.h"

namespace {

// Frames read at a time, interleaved, then mixed to mono; the resampler's
// output waiting to be read.
constexpr uint32_t FrameCap = 4096, InterCap = 16384, OutCap = 65536;

}  // namespace

struct AudioIn {
  // The source stream as libsndfile sees it: from where its header began. A
  // stream that cannot seek (a pipe) is first copied whole into a temporary
  // file, since libsndfile's readers seek about in the file while they parse
  // its header (a WAV reader looks for chunks after the data and comes back).
  FILE* Fh;
  long Base;    // the position of the stream's first byte in Fh
  FILE* Spool;  // the temporary copy of a stream that cannot seek, or null
  bool Failed;  // a read of the stream failed
  int Errno;

  uint32_t OutRate;
  SNDFILE* Sf;
  uint32_t Channels;
  sf_count_t FramesLeft;  // frames the header promises and not yet read
  // The rate conversion: libsoxr (sox's resampler) at 16-bit quality, or
  // none at equal rates.
  soxr_t Soxr;
  bool Ended;
  bool Recognised;
  char Error[256];
  float Inter[InterCap];
  float Mono[FrameCap];
  float Out[OutCap];
  uint32_t OutLen, OutAt;
  uint32_t MonoLen, MonoAt;  // samples in Mono, and how many are resampled

  // Resamples what Mono holds into Out, as much as Out takes; at the end
  // (Flush) what the filter still holds. Returns how many samples it made.
  uint32_t Resample(bool Flush) {
    const uint32_t Count = MonoLen - MonoAt;
    if (Soxr == nullptr) {
      memcpy(Out, Mono + MonoAt, Count * sizeof *Mono);
      MonoAt = MonoLen;
      return Count;
    }
    size_t Used = 0, Done = 0;
    soxr_process(Soxr, Flush ? nullptr : Mono + MonoAt, Flush ? 0 : Count, &Used, Out, OutCap, &Done);
    MonoAt += uint32_t(Used);
    return uint32_t(Done);
  }

  // Copies the Len bytes of Head and the rest of Fh into a temporary file,
  // and makes it the source; false when reading or writing failed.
  bool SpoolStream(FILE* From, const uint8_t* Head, uint32_t Len) {
    Spool = tmpfile();
    if (Spool == nullptr) return Errno = errno, false;
    uint8_t* Buf = reinterpret_cast<uint8_t*>(Inter);
    bool Ok = fwrite(Head, 1, Len, Spool) == Len;
    while (Ok) {
      const size_t Got = fread(Buf, 1, sizeof Inter, From);
      if (Got < sizeof Inter && ferror(From)) {
        Errno = errno;
        return false;
      }
      if (Got == 0) break;
      Ok = fwrite(Buf, 1, Got, Spool) == Got;
    }
    if (!Ok || fflush(Spool) != 0 || fseek(Spool, 0, SEEK_SET) != 0) return Errno = errno, false;
    Fh = Spool;
    Base = 0;
    return true;
  }

  static sf_count_t FileRead(void* Ptr, sf_count_t Count, void* User) {
    AudioIn* A = static_cast<AudioIn*>(User);
    const size_t Got = fread(Ptr, 1, size_t(Count), A->Fh);
    if (Got < size_t(Count) && ferror(A->Fh)) A->Failed = true, A->Errno = errno;
    return sf_count_t(Got);
  }

  // A seek may read too (the C library refills its buffer): a read that
  // fails there, seen in the stream's error flag or in a seek that fails
  // other than for a bad offset, is a failed read as well.
  void NoteError(int SeekResult = 0) {
    const bool SeekFailed = SeekResult != 0 && errno != EINVAL;
    if ((ferror(Fh) || SeekFailed) && !Failed) Failed = true, Errno = errno != 0 ? errno : EIO;
  }

  static sf_count_t FileSeek(sf_count_t Offset, int Whence, void* User) {
    AudioIn* A = static_cast<AudioIn*>(User);
    if (Whence == SEEK_SET) Offset += A->Base;
    const int R = fseek(A->Fh, long(Offset), Whence);
    A->NoteError(R);
    if (R != 0) return -1;
    return ftell(A->Fh) - A->Base;
  }

  static sf_count_t FileTell(void* User) {
    AudioIn* A = static_cast<AudioIn*>(User);
    return ftell(A->Fh) - A->Base;
  }

  static sf_count_t FileLength(void* User) {
    AudioIn* A = static_cast<AudioIn*>(User);
    const long At = ftell(A->Fh);
    if (At < 0) return -1;
    const int R = fseek(A->Fh, 0, SEEK_END);
    A->NoteError(R);
    if (R != 0) return -1;
    const long End = ftell(A->Fh);
    A->NoteError(fseek(A->Fh, At, SEEK_SET));
    return End - A->Base;
  }

  static sf_count_t NoWrite(const void*, sf_count_t, void*) { return 0; }

  // Whether the file holds less sound than its header announces, which
  // libsndfile reads without a word: a WAV whose data chunk runs past the end
  // of the file (a size that stands for "to the end" excepted), an AIFF
  // whose sound chunk does (libsndfile notes it in its log). Says so in Error.
  bool CutShort(bool Wav) {
    const sf_count_t Length = FileLength(this);
    if (Wav) {
      WavInfo Info;
      const long At = ftell(Fh);
      if (fseek(Fh, Base, SEEK_SET) != 0) return false;
      const WavHead R = WavReadHeaderFile(Fh, &Info);
      NoteError(fseek(Fh, At, SEEK_SET));
      if (R != WavHeadOk || Info.DataBytes >= WavStreamSize || Length < 0) return false;
      const uint64_t Has = uint64_t(Length) - Info.DataAt;
      if (Has >= Info.DataBytes) return false;
      snprintf(Error, sizeof Error, "the file ends early: its header gives %u bytes of sound, it holds %llu",
               unsigned(Info.DataBytes), (unsigned long long)Has);
      return true;
    }
    char Log[4096];
    sf_command(Sf, SFC_GET_LOG_INFO, Log, sizeof Log);
    const char* Ssnd = strstr(Log, "SSND : ");
    if (Ssnd == nullptr) return false;
    const char* Eol = strchr(Ssnd, '\n');
    const char* Should = strstr(Ssnd, "(should be");
    if (Should == nullptr || (Eol != nullptr && Should > Eol)) return false;
    // A size that stands for "to the end of the file", as from a pipe.
    if (strtoull(Ssnd + 7, nullptr, 10) >= WavStreamSize) return false;
    snprintf(Error, sizeof Error, "the file ends early: its sound chunk is longer than the file");
    return true;
  }
};

AudioIn* AudioInNew(uint32_t OutRate) {
  if (OutRate < ResampleMinRate || OutRate > ResampleMaxRate) return nullptr;
  void* Mem = calloc(1, sizeof(AudioIn));
  if (Mem == nullptr) return nullptr;
  AudioIn* A = new (Mem) AudioIn{};
  A->OutRate = OutRate;
  return A;
}

void AudioInFree(AudioIn* A) {
  if (A == nullptr) return;
  AudioInClose(A);
  free(A);
}

bool AudioInOpen(AudioIn* A, FILE* SourFh, const uint8_t* Head, uint32_t HeadLen) {
  AudioInClose(A);
  A->Fh = SourFh;
  A->Base = 0;
  A->Spool = nullptr;
  A->Failed = false;
  A->Errno = 0;
  A->Recognised = false;
  const long At = ftell(SourFh);
  if (At >= long(HeadLen) && fseek(SourFh, At - long(HeadLen), SEEK_SET) == 0 && !ferror(SourFh)) {
    A->Base = At - long(HeadLen);
  } else if (!A->SpoolStream(SourFh, Head, HeadLen)) {
    snprintf(A->Error, sizeof A->Error, "%s", strerror(A->Errno));
    AudioInClose(A);
    return false;
  }
  static SF_VIRTUAL_IO Io = {AudioIn::FileLength, AudioIn::FileSeek, AudioIn::FileRead, AudioIn::NoWrite,
                             AudioIn::FileTell};
  SF_INFO Info = {};
  A->Sf = sf_open_virtual(&Io, SFM_READ, &Info, A);
  A->Recognised = true;
  A->NoteError();
  if (A->Sf != nullptr && A->Failed) {
    // A read that failed while libsndfile parsed the header: what it made
    // of the rest is no file.
    snprintf(A->Error, sizeof A->Error, "%s", strerror(A->Errno));
    AudioInClose(A);
    return false;
  }
  if (A->Sf == nullptr) {
    A->Recognised = sf_error(nullptr) != SF_ERR_UNRECOGNISED_FORMAT;
    if (A->Failed)
      snprintf(A->Error, sizeof A->Error, "%s", strerror(A->Errno));
    else if (strstr(sf_strerror(nullptr), "possibly a pipe") != nullptr)
      // What libsndfile says when a decoder gives up on the file; the file
      // it sees is always a regular one that can seek.
      snprintf(A->Error, sizeof A->Error, "libsndfile cannot read it: its decoder finds no sound in it");
    else
      snprintf(A->Error, sizeof A->Error, "libsndfile cannot read it: %s", sf_strerror(nullptr));
    return false;
  }
  A->Channels = uint32_t(Info.channels);
  // Formats whose length libsndfile cannot know say so with a huge count;
  // an MPEG stream's count is an estimate.
  const int Major = Info.format & SF_FORMAT_TYPEMASK;
  const bool Exact = Major != SF_FORMAT_MPEG && Info.frames > 0 && Info.frames < (sf_count_t(1) << 62);
  A->FramesLeft = Exact ? Info.frames : -1;
  const bool Short = (Major == SF_FORMAT_WAV || Major == SF_FORMAT_AIFF) && A->CutShort(Major == SF_FORMAT_WAV);
  if (A->Failed) snprintf(A->Error, sizeof A->Error, "%s", strerror(A->Errno));
  if (Short || A->Failed) {
    AudioInClose(A);
    return false;
  }
  const bool RateOk = Info.samplerate >= int(ResampleMinRate) && Info.samplerate <= int(ResampleMaxRate);
  if (!RateOk || A->Channels == 0 || A->Channels > InterCap) {
    if (!RateOk)
      snprintf(A->Error, sizeof A->Error, "%d Hz sound; tamro takes %u to %u Hz", Info.samplerate,
               unsigned(ResampleMinRate), unsigned(ResampleMaxRate));
    else
      snprintf(A->Error, sizeof A->Error, "%u channels; tamro takes 1 to %u", unsigned(A->Channels),
               unsigned(InterCap));
    AudioInClose(A);
    return false;
  }
  if (uint32_t(Info.samplerate) != A->OutRate) {
    const soxr_quality_spec_t Q = soxr_quality_spec(SOXR_16_BITQ, 0);
    const soxr_io_spec_t Io32 = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    soxr_error_t Err = nullptr;
    A->Soxr = soxr_create(Info.samplerate, A->OutRate, 1, &Err, &Io32, &Q, nullptr);
    if (A->Soxr == nullptr) {
      snprintf(A->Error, sizeof A->Error, "cannot resample: %s", Err);
      AudioInClose(A);
      return false;
    }
  }
  A->Ended = false;
  A->OutLen = A->OutAt = A->MonoLen = A->MonoAt = 0;
  return true;
}

int32_t AudioInRead(AudioIn* A, uint8_t* Buf, uint32_t Max) {
  while (A->OutAt == A->OutLen) {
    if (A->Ended || A->Sf == nullptr) return 0;
    A->OutAt = A->OutLen = 0;
    if (A->MonoAt < A->MonoLen) {
      A->OutLen = A->Resample(false);
      continue;
    }
    uint32_t Frames = InterCap / A->Channels;
    if (Frames > FrameCap) Frames = FrameCap;
    // As floating point, which libsndfile scales to -1..1 from every
    // sample format alike (read as 16-bit integers, float files would not be).
    const sf_count_t Got = sf_readf_float(A->Sf, A->Inter, Frames);
    if (A->Failed) {
      snprintf(A->Error, sizeof A->Error, "%s", strerror(A->Errno));
      return -1;
    }
    if (Got <= 0) {
      if (sf_error(A->Sf) != SF_ERR_NO_ERROR) {
        snprintf(A->Error, sizeof A->Error, "libsndfile cannot read it: %s", sf_strerror(A->Sf));
        return -2;
      }
      // A file cut short: its header promised more than it holds.
      if (A->FramesLeft > 0) {
        snprintf(A->Error, sizeof A->Error, "the file ends early: %lld of its sound frames are missing",
                 (long long)A->FramesLeft);
        return -2;
      }
      A->OutLen = A->Resample(true);
      A->Ended = A->OutLen == 0;
      continue;
    }
    if (A->FramesLeft > 0) A->FramesLeft -= Got < A->FramesLeft ? Got : A->FramesLeft;
    const uint32_t C = A->Channels;
    const float Scale = 1.0f / float(C);
    if (C == 1) {
      memcpy(A->Mono, A->Inter, size_t(Got) * sizeof *A->Mono);
    } else {
      // The mean of the channels.
      for (size_t F = 0; F < size_t(Got); ++F) {
        float Sum = 0;
        for (size_t Ch = 0; Ch < C; ++Ch) Sum += A->Inter[F * C + Ch];
        A->Mono[F] = Sum * Scale;
      }
    }
    A->MonoLen = uint32_t(Got);
    A->MonoAt = 0;
    A->OutLen = A->Resample(false);
  }
  uint32_t N = A->OutLen - A->OutAt;
  if (N > Max) N = Max;
  for (uint32_t I = 0; I < N; ++I) {
    // To 16 bits rounded to nearest and clipped, then to 8 bits, rounded to
    // nearest, 128 for zero.
    const long W = lrintf(A->Out[A->OutAt + I] * 32768.0f);
    int32_t V = (int32_t(W > 32767 ? 32767 : (W < -32768 ? -32768 : W)) + 128) >> 8;
    if (V > 127) V = 127;
    Buf[I] = uint8_t(V + 128);
  }
  A->OutAt += N;
  return int32_t(N);
}

const char* AudioInError(const AudioIn* A) { return A->Error; }

bool AudioInRecognised(const AudioIn* A) { return A->Recognised; }

bool AudioInReadFailed(const AudioIn* A) { return A->Failed; }

void AudioInClose(AudioIn* A) {
  if (A->Soxr != nullptr) soxr_delete(A->Soxr);
  A->Soxr = nullptr;
  if (A->Sf != nullptr) sf_close(A->Sf);
  A->Sf = nullptr;
  if (A->Spool != nullptr) fclose(A->Spool);
  A->Spool = nullptr;
}

namespace {

// The reader of the first form of the interface, one a thread.
AudioIn* ThreadReader() {
  static thread_local AudioIn* A = AudioInNew(VoiceSampleRate);
  return A;
}

}  // namespace

bool AudioOpen(FILE* SourFh, const uint8_t* Head, uint32_t HeadLen) {
  AudioIn* A = ThreadReader();
  return A != nullptr && AudioInOpen(A, SourFh, Head, HeadLen);
}
int32_t AudioRead(uint8_t* Buf, uint32_t Max) { return ThreadReader() ? AudioInRead(ThreadReader(), Buf, Max) : -1; }
const char* AudioError() { return ThreadReader() ? AudioInError(ThreadReader()) : strerror(ENOMEM); }
bool AudioRecognised() { return ThreadReader() && AudioInRecognised(ThreadReader()); }
void AudioClose() {
  if (ThreadReader()) AudioInClose(ThreadReader());
}
