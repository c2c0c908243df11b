// tamro's promises as users found them broken: a destination that is the
// source through standard output, a source cut short, a decoder's chatter, a
// reason that names the real cause, options after the type, several sources
// into a folder. Each case is a shell command run in a fresh folder ($D)
// with tamro as $T, its status, what standard error must and must not hold,
// and a shell check of the files afterwards.
#include <gtest/gtest.h>

#include <algorithm>

#include "test_util.h"

namespace {

struct Finding {
  const char* Name;
  std::vector<const char*> Tools;
  std::string Command;
  int Status;
  const char* ErrHas;     // in standard error, or null
  const char* ErrHasNot;  // never in standard error, or null
  std::string Check;      // a shell command that must succeed afterwards, or empty
  bool OneLine;           // standard error is one line and standard output empty
};

class TamroFinding : public testing::TestWithParam<Finding> {};

// Three seconds of a sine as a VOC, and its voice file.
const std::string MakeVoice =
    "sox -n -r 9615 -c 1 -b 8 -e unsigned-integer $D/a.voc synth 3 sine 440 && $T 2 $D/a.voc $D/f.dat >/dev/null && ";

TEST_P(TamroFinding, HoldsItsPromise) {
  const Finding& F = GetParam();
  if (const char* Missing = MissingTool(F.Tools)) GTEST_SKIP() << Missing << " not installed";
  TempDir Dir;
  const RunResult R = RunProgram("sh", {"-c", "T=" TAMRO_PATH " D=" + Dir.Path + "; " + F.Command});
  EXPECT_EQ(R.Status, F.Status) << R.Err;
  if (F.ErrHas != nullptr) {
    EXPECT_NE(R.Err.find(F.ErrHas), std::string::npos) << R.Err;
  }
  if (F.ErrHasNot != nullptr) {
    EXPECT_EQ(R.Err.find(F.ErrHasNot), std::string::npos) << R.Err;
  }
  if (F.OneLine) {
    EXPECT_EQ(R.Out, "");
    EXPECT_EQ(std::count(R.Err.begin(), R.Err.end(), '\n'), 1) << R.Err;
  }
  if (!F.Check.empty()) {
    const RunResult C = RunProgram("sh", {"-c", "D=" + Dir.Path + "; " + F.Check});
    EXPECT_EQ(C.Status, 0) << F.Check << "\n" << C.Out << C.Err;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TamroFinding,
    testing::Values(
        // The destination is the source, through standard output.
        Finding{"SameFileThroughStdout", {"sox"}, MakeVoice + "s=$(stat -c %s $D/f.dat); $T 0 $D/f.dat - >> $D/f.dat; r=$?; "
                "[ $(stat -c %s $D/f.dat) -eq $s ] || exit 9; exit $r",
                1, "the source and the destination are the same file", nullptr, "", false},
        // A source cut short fails and leaves an existing destination as it was.
        Finding{"CutShortFlacKeepsTheOldFile", {"sox"},
                "sox -n $D/x.flac synth 2 sine 440 && head -c 20000 $D/x.flac > $D/t.flac && echo old > $D/o.dat && "
                "$T 2 $D/t.flac $D/o.dat",
                1, "libsndfile cannot read it", nullptr, "[ \"$(cat $D/o.dat)\" = old ]", false},
        Finding{"CutShortWav", {"sox"},
                "sox -n -b 16 $D/x.wav synth 1 sine 440 && head -c 10000 $D/x.wav > $D/t.wav && $T 2 $D/t.wav $D/o.dat",
                1, "the file ends early", nullptr, "[ ! -e $D/o.dat ]", false},
        Finding{"CutShortAiff", {"sox"},
                "sox -n -b 16 $D/x.aiff synth 1 sine 440 && head -c 10000 $D/x.aiff > $D/t.aiff && "
                "$T 1 $D/t.aiff $D/o.dat",
                1, "the file ends early", nullptr, "[ ! -e $D/o.dat ]", false},
        // The decoder's own notes and warnings stay off standard error.
        Finding{"NoDecoderChatter", {"ffmpeg"},
                "ffmpeg -loglevel error -f lavfi -i sine=f=440:d=2 $D/x.mp3 && "
                "{ cat $D/x.mp3; head -c 3000 /dev/zero; cat $D/x.mp3; } > $D/j.mp3 && $T 2 $D/j.mp3 $D/o.dat",
                0, nullptr, "Warning:", "[ -s $D/o.dat ]", false},
        // A regular file that no decoder takes is not called a pipe.
        Finding{"NotCalledAPipe", {},
                "{ printf '\\377\\3730\\000'; head -c 400 /dev/zero; } > $D/s.bin && $T 2 $D/s.bin $D/o.dat",
                1, "libsndfile cannot read it", "pipe", "[ ! -e $D/o.dat ]", false},
        // A kind of file this build cannot read is named as what it is.
        Finding{"Mpeg4Named", {"ffmpeg"},
                "ffmpeg -loglevel error -f lavfi -i sine=f=440:d=1 -c:a aac $D/x.m4a && $T 2 $D/x.m4a $D/o.dat",
                1, "it is an MPEG-4 audio file, which this build cannot read: convert it with ffmpeg first", nullptr,
                "[ ! -e $D/o.dat ]", false},
        // Options anywhere before "--".
        Finding{"OptionsAfterTheType", {"sox"}, MakeVoice + "$T w $D/f.dat $D/o.wav -r 8000 --bits 16", 0, nullptr,
                nullptr, "[ \"$(soxi -r $D/o.wav) $(soxi -b $D/o.wav)\" = '8000 16' ]", false},
        Finding{"DoubleDashStillEndsThem", {"sox"}, MakeVoice + "cd $D && $T w -- f.dat -r", 0,
                nullptr, nullptr, "[ \"$(head -c 4 $D/-r)\" = RIFF ]", false},
        // Two sources that make one file: refused before anything is written.
        Finding{"SameBaseNameRefused", {"sox"},
                MakeVoice + "mkdir $D/sub $D/out && cp $D/a.voc $D/sub/a.voc && $T 1 $D/a.voc $D/sub/a.voc $D/out", 1,
                "would both make", nullptr, "[ -z \"$(ls -A $D/out)\" ]", true},
        // A missing destination folder is one line.
        Finding{"MissingFolderOneLine", {"sox"}, MakeVoice + "$T 1 $D/a.voc $D/a.voc $D/nodir", 1,
                "/nodir: no such directory", nullptr, "", true}));

}  // namespace
