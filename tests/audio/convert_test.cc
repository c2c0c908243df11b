// Convert in-process on streams that fail: a read error stops the conversion
// with ConvReadError, the first failed write stops it with ConvWriteError and
// nothing is written after it; what came before is kept either way.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "audio/convert.h"
#include "audio/wav.h"
#include "test_util.h"

namespace {

// A memory stream whose FailAt-th read or write call fails.
struct Faulty {
  Bytes Data;
  size_t Pos = 0;
  int FailAt = 0, Err = 0;
  int Calls = 0, CallsAfterFailure = 0;
  bool Failed = false;

  static ssize_t Read(void* C, char* Buf, size_t Len) {
    Faulty& F = *static_cast<Faulty*>(C);
    if (++F.Calls == F.FailAt) return errno = F.Err, -1;
    const size_t N = std::min(Len, F.Data.size() - F.Pos);
    memcpy(Buf, F.Data.data() + F.Pos, N);
    F.Pos += N;
    return ssize_t(N);
  }
  static ssize_t Write(void* C, const char* Buf, size_t Len) {
    Faulty& F = *static_cast<Faulty*>(C);
    if (F.Failed) ++F.CallsAfterFailure;
    if (++F.Calls == F.FailAt || F.Failed) return F.Failed = true, errno = F.Err, 0;  // 0: an error
    F.Data.insert(F.Data.end(), Buf, Buf + Len);
    return ssize_t(Len);
  }
  FILE* Open(const char* Mode) {
    return fopencookie(this, Mode, {Read, Write, nullptr, nullptr});
  }
};

struct Outcome {
  int16_t Result;
  Bytes Out;
  std::string Reason;
  int WritesAfterFailure;
};

Outcome ConvertFaulty(char Type, const Bytes& Source, int ReadFailAt, int WriteFailAt) {
  Faulty Sour{Source}, Dest;
  Sour.FailAt = ReadFailAt;
  Sour.Err = EIO;
  Dest.FailAt = WriteFailAt;
  Dest.Err = ENOSPC;
  FILE* S = Sour.Open("rb");
  FILE* D = Dest.Open("wb");
  setvbuf(D, nullptr, _IONBF, 0);  // as tamro runs it
  const int16_t Result = Convert(Type, S, D);
  char Reason[256];
  ConvReason(Reason, sizeof Reason, "src");
  fclose(S);
  fclose(D);
  return {Result, Dest.Data, Reason, Dest.CallsAfterFailure};
}

struct FaultCase {
  const char* Name;
  char Type;
  Bytes Source;
  int ReadFailAt, WriteFailAt;
  int16_t Result;
  const char* Reason;
  bool SomethingKept;  // more than nothing was written before the failure
};

class ConvertFaults : public testing::TestWithParam<FaultCase> {};

TEST_P(ConvertFaults, StopAndKeepWhatCameBefore) {
  const FaultCase& C = GetParam();
  const Outcome Whole = ConvertFaulty(C.Type, C.Source, 0, 0);
  ASSERT_EQ(Whole.Result, ConvOk);
  const Outcome R = ConvertFaulty(C.Type, C.Source, C.ReadFailAt, C.WriteFailAt);
  EXPECT_EQ(R.Result, C.Result);
  EXPECT_EQ(R.Reason, C.Reason);
  EXPECT_EQ(R.WritesAfterFailure, 0);
  ASSERT_LT(R.Out.size(), Whole.Out.size());
  EXPECT_EQ(R.Out.size() > 0, C.SomethingKept);
  // A WAV header may be filled in at the end; the samples are a prefix.
  const size_t From = C.Type == 'w' ? std::min<size_t>(44, R.Out.size()) : 0;
  EXPECT_TRUE(std::equal(R.Out.begin() + long(From), R.Out.end(), Whole.Out.begin() + long(From)));
}

const Bytes Voice = VoiceFile(2, SpeechLike(100000, 21));
const Bytes Voc = VocFile(SpeechLike(300000, 22));
// A WAV of 8-bit mono at 8000 Hz, read through libsndfile (from a stream
// that cannot seek, so copied first).
const Bytes Wav = [] {
  const Bytes Samples = SpeechLike(200000, 23);
  Bytes W(WavHeadSize);
  WavHeaderFill(W.data(), {WavTagPcm, 8, 8000}, Samples.size());
  W.insert(W.end(), Samples.begin(), Samples.end());
  return W;
}();

INSTANTIATE_TEST_SUITE_P(
    Cases, ConvertFaults,
    testing::Values(FaultCase{"ReadFailsInHeader", '0', Voice, 1, 0, ConvReadError, "Input/output error", false},
                    FaultCase{"ReadFailsInVoiceData", '0', Voice, 3, 0, ConvReadError, "Input/output error", true},
                    FaultCase{"ReadFailsInWavData", 'w', Voice, 3, 0, ConvReadError, "Input/output error", true},
                    FaultCase{"ReadFailsInVocHeader", '2', Voc, 1, 0, ConvReadError, "Input/output error", false},
                    FaultCase{"ReadFailsInVocBlock", '2', Voc, 3, 0, ConvReadError, "Input/output error", true},
                    FaultCase{"FirstWriteFailsToVoc", '0', Voice, 0, 1, ConvWriteError, "No space left on device", false},
                    FaultCase{"FirstWriteFailsToWav", 'w', Voice, 0, 1, ConvWriteError, "No space left on device", false},
                    FaultCase{"FirstWriteFailsToVoice", '1', Voc, 0, 1, ConvWriteError, "No space left on device", false},
                    FaultCase{"LaterWriteFails", '0', Voice, 0, 3, ConvWriteError, "No space left on device", true},
                    FaultCase{"LaterWriteFailsToVoice", '2', Voc, 0, 3, ConvWriteError, "No space left on device", true},
                    FaultCase{"ReadFailsInWavSource", '2', Wav, 3, 0, ConvReadError, "Input/output error", false},
                    FaultCase{"LaterWriteFailsFromWav", '1', Wav, 0, 2, ConvWriteError, "No space left on device", true}),
    [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace
