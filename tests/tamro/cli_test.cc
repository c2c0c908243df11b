// The tamro program as a user runs it: command line, usage text, messages,
// the reasons on standard error, exit statuses, output sizes, the VOC block
// structure and the WAV output.
#include <gtest/gtest.h>

#include <filesystem>

#include "audio/wav.h"
#include "test_util.h"
#include "version.h"

namespace {

std::string UsageText(const std::string& V, const std::string& C, const std::string& H) {
  const std::string In(14, ' ');
  std::string H6, H10;
  for (int I = 0; I < 6; ++I) H6 += H;
  for (int I = 0; I < 10; ++I) H10 += H;
  return "Usage : tamro 0 sfile dfile.\n" + In + "^   ^     ^\n" + In + V + "   " + V + "     " + C +
         " Destination file\n" + In + V + "   " + C + H6 + " Source file\n" + In + C + H10 +
         " Convert type : \n"
         "    0 : convert from .Kovra ADPCM to .VOC format.\n"
         "    1 : convert from .VOC to Kovra 2 bits ADPCM.\n"
         "    2 : convert from .VOC to Kovra 3 bits ADPCM.\n"
         "    w : convert from .Kovra ADPCM to .WAV format.\n"
         "  1 and 2 also take WAV, AIFF, FLAC, Ogg and more, at any rate.\n"
         "  Options: -r RATE and -b 16 (type w), anywhere before --.\n"
         "  - is standard input or output; tamro type sfile... directory converts into it.\n";
}

const std::string Cp437Usage = UsageText("\xB3", "\xC0", "\xC4");
const std::string Utf8Usage = UsageText("\u2502", "\u2514", "\u2500");

const Bytes VocTemplate = [] {
  Bytes T = VocFileHeader();
  for (uint8_t B : {0x01, 0x82, 0x70, 0x00, 0x98, 0x00}) T.push_back(B);
  return T;
}();

// The VOC that tamro makes of these decoded samples.
Bytes ExpectedVoc(const Bytes& Samples) {
  Bytes Out = VocTemplate;
  size_t InBlock = 0;
  for (uint8_t S : Samples) {
    Out.push_back(S);
    if (++InBlock == 28800) {
      Out.insert(Out.end(), {0x02, 0x80, 0x70, 0x00});
      InBlock = 0;
    }
  }
  Out.insert(Out.end(), 28800 - InBlock, 0x7F);
  Out.push_back(0);
  return Out;
}

class Tamro : public testing::Test {
 protected:
  TempDir Dir;
  std::string Src = Dir / "src", Dst = Dir / "dst";

  RunResult Convert(const std::string& Type, const Bytes& Source) {
    WriteFile(Src, Source);
    return RunTamro({Type, Src, Dst});
  }
  // The one reason line on standard error: "tamro: NAME: REASON...".
  static void ExpectReason(const RunResult& R, const std::string& Name, const std::string& Reason) {
    const std::string Line = "tamro: " + Name + ": " + Reason;
    EXPECT_EQ(R.Err.substr(0, Line.size()), Line) << R.Err;
    EXPECT_EQ(R.Err.find('\n'), R.Err.size() - 1) << "one line: " << R.Err;
  }
  void ExpectFormatError(const RunResult& R, const std::string& Reason = "") {
    EXPECT_EQ(R.Status, 1);
    EXPECT_EQ(R.Out, "File format error on " + Src + "\n");
    ExpectReason(R, Src, Reason);
  }
};

struct UsageCase {
  const char* Name;
  std::vector<std::string> Args;
  int Status;
  std::string Out;
  std::string Err;  // what is wrong, on standard error
};

class TamroUsage : public Tamro, public testing::WithParamInterface<UsageCase> {};

TEST_P(TamroUsage, ShowsUsageOrVersion) {
  const RunResult R = RunTamro(GetParam().Args);
  EXPECT_EQ(R.Status, GetParam().Status);
  EXPECT_EQ(R.Out, GetParam().Out);
  EXPECT_EQ(R.Err, GetParam().Err);
}

const std::string Expected3 = ", expected 3 (type, source, destination)\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, TamroUsage,
    testing::Values(UsageCase{"NoArguments", {}, 1, Cp437Usage, "tamro: no arguments" + Expected3},
                    UsageCase{"OneArgument", {"0"}, 1, Cp437Usage, "tamro: 1 argument" + Expected3},
                    UsageCase{"TwoArguments", {"0", "a"}, 1, Cp437Usage, "tamro: 2 arguments" + Expected3},
                    // Several sources and no folder: one line, no usage text.
                    UsageCase{"FourArguments", {"0", "a", "b", "c"}, 1, "", "tamro: c: no such directory\n"},
                    UsageCase{"TypeThree", {"3", "a", "b"}, 1, Cp437Usage, "tamro: unknown type '3'\n"},
                    UsageCase{"TypeLetter", {"x0", "a", "b"}, 1, Cp437Usage, "tamro: unknown type 'x0'\n"},
                    UsageCase{"UpperCaseW", {"W", "a", "b"}, 1, Cp437Usage, "tamro: unknown type 'W'\n"},
                    UsageCase{"EmptyType", {"", "a", "b"}, 1, Cp437Usage, "tamro: unknown type ''\n"},
                    UsageCase{"Help", {"--help"}, 0, Cp437Usage, ""}, UsageCase{"ShortHelp", {"-h"}, 0, Cp437Usage, ""},
                    UsageCase{"Version", {"--version"}, 0, "tamro " KOVRA_VERSION "\n", ""},
                    UsageCase{"HelpWithFiles", {"--help", "0", "a", "b"}, 0, Cp437Usage, ""},
                    UsageCase{"UnknownOption", {"--verbose"}, 1, Cp437Usage, "tamro: unknown option '--verbose'\n"},
                    UsageCase{"UnknownShortOption", {"-V", "w", "a", "b"}, 1, Cp437Usage, "tamro: unknown option '-V'\n"},
                    // After "--" nothing is an option: -V is a type.
                    UsageCase{"DoubleDashEndsOptions", {"--", "-V", "a", "b"}, 1, Cp437Usage,
                              "tamro: unknown type '-V'\n"},
                    UsageCase{"RateForAnotherType", {"-r", "8000", "2", "a", "b"}, 1, Cp437Usage,
                              "tamro: -r and -b are for type w only\n"},
                    UsageCase{"RateTooLow", {"-r", "999", "w", "a", "b"}, 1, Cp437Usage,
                              "tamro: bad rate '999' (expected 1000 to 384000)\n"},
                    UsageCase{"RateTooHigh", {"--rate=384001", "w", "a", "b"}, 1, Cp437Usage,
                              "tamro: bad rate '384001' (expected 1000 to 384000)\n"},
                    UsageCase{"RateNotANumber", {"-r8k", "w", "a", "b"}, 1, Cp437Usage,
                              "tamro: bad rate '8k' (expected 1000 to 384000)\n"},
                    UsageCase{"RateWithoutValue", {"-r"}, 1, Cp437Usage, "tamro: option '-r' needs a value\n"},
                    UsageCase{"Bits12", {"-b", "12", "w", "a", "b"}, 1, Cp437Usage,
                              "tamro: bad sample size '12' (expected 8 or 16)\n"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(Tamro, UsageIsUtf8UnderAUtf8Locale) {
  EXPECT_EQ(RunTamro({"9"}, "C.UTF-8").Out, Utf8Usage);
  EXPECT_EQ(RunTamro({"9"}, "C").Out, Cp437Usage);
}

TEST_F(Tamro, OnlyTheFirstCharacterOfTheTypeCounts) {
  const Bytes Voice = VoiceFile(2, {0x6D, 0xB6, 0xDB});
  ASSERT_EQ(Convert("0abc", Voice).Status, 0);
  EXPECT_EQ(ReadFile(Dst), ExpectedVoc(RefDecode(2, {3, 3, 3, 3, 3, 3, 3, 3})));
  const Bytes Samples = SpeechLike(1000, 1);
  ASSERT_EQ(Convert("1xyz", VocFile(Samples)).Status, 0);
  EXPECT_EQ(ReadFile(Dst), VoiceFile(1, RefEncode(1, Samples)));
  ASSERT_EQ(Convert("wav", Voice).Status, 0);
  EXPECT_EQ(ReadFile(Dst).size(), 44u + 8);
}

TEST_F(Tamro, CannotOpen) {
  RunResult R = RunTamro({"0", Dir / "missing", Dst});
  EXPECT_EQ(R.Status, 1);
  EXPECT_EQ(R.Out, "Can't open " + Dir / "missing" + "\n");
  ExpectReason(R, Dir / "missing", "No such file or directory");
  EXPECT_FALSE(std::filesystem::exists(Dst));
  WriteFile(Src, VoiceFile(2, {}));
  R = RunTamro({"0", Src, Dir / "no/such/dir"});
  EXPECT_EQ(R.Status, 1);
  EXPECT_EQ(R.Out, "Can't open " + Dir / "no/such/dir" + "\n");
  ExpectReason(R, Dir / "no/such/dir", "No such file or directory");
}

// A directory as the source is a file that cannot be opened, and nothing
// is created.
TEST_F(Tamro, DirectoryAsSourceCannotBeOpened) {
  for (const char* Type : {"0", "2", "w"}) {
    const RunResult R = RunTamro({Type, Dir.Path, Dst});
    EXPECT_EQ(R.Status, 1) << Type;
    EXPECT_EQ(R.Out, "Can't open " + Dir.Path + "\n") << Type;
    ExpectReason(R, Dir.Path, "Is a directory");
    EXPECT_FALSE(std::filesystem::exists(Dst));
  }
}

// Naming the source as the destination too would empty it: refused.
TEST_F(Tamro, RefusesToOverwriteItsSource) {
  const Bytes Voc = VocFile(SpeechLike(500, 2));
  WriteFile(Src, Voc);
  std::filesystem::create_hard_link(Src, Dir / "link");
  for (const std::string& Name : {Src, Dir / "link"}) {
    const RunResult R = RunTamro({"2", Src, Name});
    EXPECT_EQ(R.Status, 1);
    EXPECT_EQ(R.Out, "Can't open " + Name + "\n");
    ExpectReason(R, Name, "the source and the destination are the same file");
    EXPECT_EQ(ReadFile(Src), Voc);
  }
}

// A destination that cannot be written: status 255, the system's reason on
// standard error, whether the first write fails at the end (a small file) or
// amid the conversion.
TEST_F(Tamro, FailingWriteGivesStatus255) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  const Bytes Long = SpeechLike(200000, 3);
  for (const auto& [Type, Source] : {std::pair<const char*, Bytes>{"0", VoiceFile(2, {})}, {"0", VoiceFile(2, Long)},
                                     {"w", VoiceFile(1, Long)}, {"2", VocFile(Long)}}) {
    WriteFile(Src, Source);
    const RunResult R = RunTamro({Type, Src, "/dev/full"});
    EXPECT_EQ(R.Status, 255) << Type;
    EXPECT_EQ(R.Out, "");
    ExpectReason(R, "/dev/full", "No space left on device");
  }
}

// The codes of a voice file's data, from the packing.
Bytes CodesOf(uint8_t Bits, const Bytes& Data, size_t Count) {
  Bytes Codes(Count);
  size_t Bit = 0;
  for (uint8_t& Code : Codes) {
    Code = 0;
    for (int I = 0; I <= Bits; ++I, ++Bit) Code = uint8_t(Code << 1 | ((Data[Bit / 8] >> (7 - Bit % 8)) & 1));
  }
  return Codes;
}

struct SizeCase {
  const char* Name;
  uint8_t Compression;
  size_t DataBytes;
  size_t Samples;
  size_t VocBytes;
};

class TamroVoiceToVoc : public Tamro, public testing::WithParamInterface<SizeCase> {};

TEST_P(TamroVoiceToVoc, BlockStructureAndSize) {
  const SizeCase& C = GetParam();
  const Bytes Data = SpeechLike(C.DataBytes, 4);  // any bytes are codes
  ASSERT_EQ(Convert("0", VoiceFile(C.Compression, Data)).Status, 0);
  const Bytes Out = ReadFile(Dst);
  EXPECT_EQ(Out.size(), C.VocBytes);
  const uint8_t Bits = C.Compression == 1 ? 1 : 2;
  // Codes from the packing, decoded by the reference codec.
  const Bytes Codes = CodesOf(Bits, Data, C.Samples);
  EXPECT_EQ(Out, ExpectedVoc(RefDecode(Bits, Codes)));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TamroVoiceToVoc,
    testing::Values(SizeCase{"HeaderOnly", 2, 0, 0, 28833}, SizeCase{"OneFullBlock", 2, 10800, 28800, 57637},
                    SizeCase{"TwoBitJustOverABlock", 1, 7201, 28804, 57637},
                    SizeCase{"ThreeBlocks", 1, 18000, 72000, 32 + 28800 * 3 + 8 + 1},
                    SizeCase{"ModemRecordingIsThreeBit", 0, 3000, 8000, 28833},
                    // A group cut short after one byte gives codes 1 and 2, after two bytes 1 to 5.
                    SizeCase{"GroupCutAfterOneByte", 2, 3001, 8002, 28833},
                    SizeCase{"GroupCutAfterTwoBytes", 2, 3002, 8005, 28833}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// Codes 3 decode to samples of 128 and up, so a code made of missing bits
// would show instead of the fill value 127.
TEST_F(Tamro, ShortGroupMakesNoCodeOfMissingBits) {
  ASSERT_EQ(Convert("0", VoiceFile(2, {0x6D})).Status, 0);
  EXPECT_EQ(ReadFile(Dst), ExpectedVoc({128, 128}));
  ASSERT_EQ(Convert("0", VoiceFile(2, {0x6D, 0xB6})).Status, 0);
  EXPECT_EQ(ReadFile(Dst), ExpectedVoc(RefDecode(2, {3, 3, 3, 3, 3})));
}

Bytes Prefix(const Bytes& B, size_t N) { return Bytes(B.begin(), B.begin() + long(N)); }

struct HeaderCase {
  const char* Name;
  Bytes Source;
  const char* Reason;  // null: accepted
};

class TamroVoiceHeader : public Tamro, public testing::WithParamInterface<HeaderCase> {};

// For VOC and WAV output alike.
TEST_P(TamroVoiceHeader, CheckedBeforeAnythingIsWritten) {
  for (const char* Type : {"0", "w"}) {
    SCOPED_TRACE(Type);
    const RunResult R = Convert(Type, GetParam().Source);
    if (GetParam().Reason == nullptr) {
      EXPECT_EQ(R.Status, 0);
      EXPECT_EQ(R.Err, "");
      EXPECT_EQ(ReadFile(Dst).size(), *Type == '0' ? 28833u : 44u);
    } else {
      ExpectFormatError(R, GetParam().Reason);
      EXPECT_FALSE(std::filesystem::exists(Dst)) << "the destination is opened only for an accepted source";
    }
  }
}

const Bytes Voice3 = VoiceFile(2, {});

INSTANTIATE_TEST_SUITE_P(
    Cases, TamroVoiceHeader,
    testing::Values(
        HeaderCase{"AnyReservedBytes", {'K', 'o', 'v', 'r', 'a', 2, 1, 2, 3, 4, 2, 5, 6, 7, 8, 9}, nullptr},
        HeaderCase{"ByteFiveNotTwo", {'K', 'o', 'v', 'r', 'a', 3, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0}, "not a Kovra voice file\n"},
        HeaderCase{"FirstByteZero", {0, 'o', 'v', 'r', 'a', 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0}, "not a Kovra voice file\n"},
        HeaderCase{"CompressionThree", VoiceFile(3, {1, 2, 3}),
                   "unknown compression byte 3 (1 is 2-bit, 2 is 3-bit codes)\n"},
        HeaderCase{"CompressionFF", VoiceFile(0xFF, {}), "unknown compression byte 255"},
        HeaderCase{"ShortFile", {'K', 'o', 'v'}, "the header is cut short\n"},
        // A header cut anywhere after the signature used to read as zeros.
        HeaderCase{"SignatureOnly", Prefix(Voice3, 6), "the header is cut short\n"},
        HeaderCase{"CutBeforeCompressionByte", Prefix(Voice3, 10), "the header is cut short\n"},
        HeaderCase{"FifteenBytes", Prefix(Voice3, 15), "the header is cut short\n"},
        HeaderCase{"CutShortAndWrong", {'K', 'o', 'x'}, "not a Kovra voice file\n"},
        HeaderCase{"AVocFile", VocFile({1, 2, 3}), "not a Kovra voice file (it is a VOC file)\n"},
        HeaderCase{"Empty", {}, "the file is empty\n"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(Tamro, ModemRecordingDecodesAsThreeBit) {
  const Bytes Data = SpeechLike(999, 8);
  ASSERT_EQ(Convert("0", VoiceFile(0, Data)).Status, 0);
  const Bytes FromZero = ReadFile(Dst);
  ASSERT_EQ(Convert("0", VoiceFile(2, Data)).Status, 0);
  EXPECT_EQ(FromZero, ReadFile(Dst));
}

Bytes Cat(std::initializer_list<Bytes> Parts) {
  Bytes Out;
  for (const Bytes& P : Parts) Out.insert(Out.end(), P.begin(), P.end());
  return Out;
}

const Bytes SamplesA = SpeechLike(3000, 11), SamplesB = SpeechLike(2000, 12);

struct VocCase {
  const char* Name;
  Bytes Source;
  Bytes EncodedSamples;  // what the voice file's codes stand for
  const char* Reason;    // the start of the reason of a format error; null: none
};

class TamroVocToVoice : public Tamro, public testing::WithParamInterface<VocCase> {};

TEST_P(TamroVocToVoice, Converts) {
  const VocCase& C = GetParam();
  for (uint8_t Bits : {1, 2}) {
    SCOPED_TRACE(int(Bits));
    const RunResult R = Convert(std::to_string(Bits), C.Source);
    if (C.Reason != nullptr) {
      ExpectFormatError(R, C.Reason);
    } else {
      EXPECT_EQ(R.Status, 0);
      EXPECT_EQ(R.Err, "");
    }
    EXPECT_EQ(ReadFile(Dst), VoiceFile(Bits, RefEncode(Bits, C.EncodedSamples)));
  }
}

const Bytes Head = VocFileHeader();
const Bytes Big = SpeechLike(70000, 13);

// A type 9 block: rate, bits, channels, codec, four reserved bytes, samples.
Bytes VocSound9(const Bytes& Samples, uint32_t Rate = 9615, uint8_t Bits = 8, uint8_t Channels = 1,
                uint16_t Codec = 0) {
  Bytes Body = {uint8_t(Rate), uint8_t(Rate >> 8), uint8_t(Rate >> 16), uint8_t(Rate >> 24), Bits, Channels,
                uint8_t(Codec), uint8_t(Codec >> 8), 0, 0, 0, 0};
  Body.insert(Body.end(), Samples.begin(), Samples.end());
  return VocBlock(9, Body);
}

// A type 8 block for the type 1 block after it: the 16-bit time constant of
// Rate Hz over all channels, pack byte, mode (0 mono, 1 stereo).
Bytes VocExtended(uint32_t Rate, uint8_t PackByte, uint8_t Mode) {
  const uint32_t Tc = 65536 - 256000000 / (Rate * (Mode + 1u));
  return VocBlock(8, {uint8_t(Tc), uint8_t(Tc >> 8), PackByte, Mode});
}

// A silence block of Count samples.
Bytes VocSilence(uint32_t Count) { return VocBlock(3, {uint8_t(Count - 1), uint8_t((Count - 1) >> 8), 152}); }

const Bytes Quiet = Bytes(4352, 128);
const char* const Rate8000 = "8000 Hz sound; tamro takes 8-bit mono sound at 9174 to 10101 Hz";

INSTANTIATE_TEST_SUITE_P(
    Cases, TamroVocToVoice,
    testing::Values(
        VocCase{"OneBlock", VocFile(SamplesA), SamplesA, nullptr},
        VocCase{"TimeConst147", Cat({Head, VocSound(SamplesA, 147)}), SamplesA, nullptr},
        VocCase{"TimeConst157", Cat({Head, VocSound(SamplesA, 157)}), SamplesA, nullptr},
        // Silence is that many samples of 128, encoded with the rest.
        VocCase{"SilenceBlockIsSamplesOf128",
                Cat({Head, VocSound(SamplesA), VocBlock(3, {0xFF, 0x10, 152}), VocSound(SamplesB), {0}}),
                Cat({SamplesA, Quiet, SamplesB}), nullptr},
        // A silence block lasts its own length in time: 100 samples of 52 us
        // are 50 of 104 us (time constant 152).
        VocCase{"SilenceAtItsOwnRate", Cat({Head, VocBlock(3, {99, 0, 204}), {0}}), Bytes(50, 128), nullptr},
        VocCase{"SilenceFirst", Cat({Head, VocSilence(1), VocSilence(65536), {0}}), Bytes(65537, 128), nullptr},
        VocCase{"SilenceLongerThanItsHeader", Cat({Head, VocBlock(3, {9, 0, 152, 7, 7}), VocSound(SamplesA)}),
                Cat({Bytes(10, 128), SamplesA}), nullptr},
        VocCase{"OtherBlocksDropped", Cat({Head, VocBlock(5, {'h', 'i', 0}), VocSound(SamplesA), VocBlock(8, {1, 2, 3, 4}), {0}}),
                SamplesA, nullptr},
        VocCase{"ContinuationWithoutSoundBlock", Cat({Head, VocBlock(2, SamplesA), VocBlock(2, SamplesB)}),
                Cat({SamplesA, SamplesB}), nullptr},
        VocCase{"StopsAtTerminator", Cat({Head, VocSound(SamplesA), {0}, VocSound(SamplesB)}), SamplesA, nullptr},
        VocCase{"EndOfFileWhereTypeIsDue", Cat({Head, VocSound(SamplesA)}), SamplesA, nullptr},
        VocCase{"NoBlocks", Head, {}, nullptr},
        // Block lengths are 24-bit: a block far longer than 65535 bytes is read whole.
        VocCase{"LongBlock", VocFile(Big), Big, nullptr},
        VocCase{"TimeConst146", Cat({Head, VocSound(SamplesA, 146)}), {}, "9091 Hz sound; tamro takes"},
        VocCase{"TimeConst158", Cat({Head, VocSound(SamplesA, 158)}), {}, "10204 Hz sound; tamro takes"},
        VocCase{"PackByte1", Cat({Head, VocSound(SamplesA, 152, 1)}), {}, "compressed sound (pack byte 1); tamro"},
        VocCase{"LaterBlockRefused", Cat({Head, VocSound(SamplesA), VocSound(SamplesB, 131), {0}}), SamplesA, Rate8000},
        VocCase{"SoundBlockLength0", Cat({Head, {1, 0, 0, 0}, VocSound(SamplesA)}), {},
                "a block is too short for its own header\n"},
        VocCase{"SoundBlockLength1", Cat({Head, {1, 1, 0, 0, 152}, VocSound(SamplesA)}), {},
                "a block is too short for its own header\n"},
        // A file that ends inside a block: the samples there are encoded, then the error.
        VocCase{"EndsInsideData", Prefix(VocFile(SamplesA), 26 + 6 + 1000), Prefix(SamplesA, 1000),
                "the file ends inside a block\n"},
        VocCase{"EndsInsideBlockLength", Cat({Head, VocSound(SamplesA), {1, 0x10}}), SamplesA,
                "the file ends inside a block\n"},
        VocCase{"EndsBeforeTimeConst", Cat({Head, VocSound(SamplesA), {1, 0x10, 0, 0}}), SamplesA,
                "the file ends inside a block\n"},
        VocCase{"EndsInsideSkippedBlock", Cat({Head, VocSound(SamplesA), {3, 9, 0, 0, 1}}), SamplesA,
                "the file ends inside a block\n"},
        VocCase{"EndsInsideSilenceHeader", Cat({Head, VocSound(SamplesA), {3, 3, 0, 0, 1}}), SamplesA,
                "the file ends inside a block\n"},
        VocCase{"SilenceBlockLength2", Cat({Head, VocSound(SamplesA), VocBlock(3, {1, 0})}), SamplesA,
                "a block is too short for its own header\n"},

        // Type 9: 8-bit unsigned mono at an accepted rate is sound, continued by type 2.
        VocCase{"Type9ContinuedByType2", Cat({Head, VocSound9(SamplesA), VocBlock(2, SamplesB), {0}}),
                Cat({SamplesA, SamplesB}), nullptr},
        VocCase{"Type9At9174Hz", Cat({Head, VocSound9(SamplesA, 9174)}), SamplesA, nullptr},
        VocCase{"Type9At10101Hz", Cat({Head, VocSound9(SamplesA, 10101)}), SamplesA, nullptr},
        VocCase{"Type9At9173Hz", Cat({Head, VocSound9(SamplesA, 9173)}), {}, "9173 Hz sound; tamro takes"},
        VocCase{"Type9At10102Hz", Cat({Head, VocSound9(SamplesA, 10102)}), {}, "10102 Hz sound; tamro takes"},
        VocCase{"Type9At8000Hz", Cat({Head, VocSound9(SamplesA, 8000)}), {}, Rate8000},
        // Any other type 9 stops the conversion after the samples before it.
        VocCase{"Type9SixteenBit", Cat({Head, VocSound(SamplesA), VocSound9(SamplesB, 9615, 16, 1, 4), VocBlock(2, SamplesB)}),
                SamplesA, "16-bit samples; tamro takes 8-bit mono sound at 9174 to 10101 Hz"},
        VocCase{"Type9Stereo", Cat({Head, VocSound(SamplesA), VocSound9(SamplesB, 9615, 8, 2)}), SamplesA,
                "stereo; tamro takes"},
        VocCase{"Type9FourChannels", Cat({Head, VocSound9(SamplesB, 9615, 8, 4)}), {}, "4 channels; tamro takes"},
        VocCase{"Type9ALaw", Cat({Head, VocSound9(SamplesB, 9615, 8, 1, 6)}), {}, "compressed sound (codec 6); tamro"},
        VocCase{"Type9TooShortForItsHeader", Cat({Head, VocBlock(9, {0x8F, 0x25, 0, 0, 8, 1, 0, 0})}), {},
                "a block is too short for its own header\n"},
        VocCase{"EndsInsideType9Header", Cat({Head, VocSound(SamplesA), {9, 20, 0, 0, 0x8F, 0x25}}), SamplesA,
                "the file ends inside a block\n"},

        // Type 8 speaks for the type 1 block after it.
        VocCase{"Type8MonoChangesNothing", Cat({Head, VocExtended(9615, 0, 0), VocSound(SamplesA), VocBlock(2, SamplesB)}),
                Cat({SamplesA, SamplesB}), nullptr},
        VocCase{"Type8Stereo", Cat({Head, VocSound(SamplesA), VocExtended(9615, 0, 1), VocSound(SamplesB)}), SamplesA,
                "stereo; tamro takes 8-bit mono sound at 9174 to 10101 Hz"},
        VocCase{"Type8Packed", Cat({Head, VocExtended(9615, 1, 0), VocSound(SamplesB)}), {},
                "compressed sound (pack byte 1); tamro"},
        VocCase{"Type8MonoAt8000Hz", Cat({Head, VocExtended(8000, 0, 0), VocSound(SamplesB)}), {}, Rate8000},
        // Only the next type 1 block: a stereo type 8 at the end governs nothing.
        VocCase{"Type8StereoAtTheEnd", Cat({Head, VocSound(SamplesA), VocExtended(9615, 0, 1), {0}}), SamplesA, nullptr},
        VocCase{"Type8ThenType1ThenMono", Cat({Head, VocExtended(9615, 0, 0), VocSound(SamplesA), VocSound(SamplesB)}),
                Cat({SamplesA, SamplesB}), nullptr},
        VocCase{"Type8TooShortForItsHeader", Cat({Head, VocBlock(8, {0, 0xCB, 0}), VocSound(SamplesA)}), {},
                "a block is too short for its own header\n"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// The refusal of a sound format ends with the sox command that makes an
// acceptable file of the source; a name that is not one shell word is quoted.
TEST_F(Tamro, SoundFormatReasonNamesTheSoxCommand) {
  const Bytes R8000 = Cat({Head, VocSound(SamplesA, 131)});
  for (const std::string& Name : {Dir / "r8000.voc", Dir / "it's here.voc"}) {
    WriteFile(Name, R8000);
    const RunResult R = RunTamro({"2", Name, Dst});
    std::string Quoted = Name;
    if (Name.find(' ') != std::string::npos) Quoted = "'" + Dir.Path + "/it'\\''s here.voc'";
    EXPECT_EQ(R.Err, "tamro: " + Name + ": " + Rate8000 + " (sox " + Quoted +
                         " -r 9615 -c 1 -b 8 -e unsigned-integer fixed.voc)\n");
  }
}

struct VocHeaderCase {
  const char* Name;
  size_t At;
  uint8_t Value;
  const char* Reason;  // null: accepted
};

class TamroVocHeader : public Tamro, public testing::WithParamInterface<VocHeaderCase> {};

TEST_P(TamroVocHeader, First22BytesAreChecked) {
  Bytes Voc = VocFile(SamplesA);
  Voc[GetParam().At] = GetParam().Value;
  const RunResult R = Convert("2", Voc);
  if (GetParam().Reason == nullptr) {
    EXPECT_EQ(R.Status, 0);
    EXPECT_EQ(ReadFile(Dst), VoiceFile(2, RefEncode(2, SamplesA)));
  } else {
    ExpectFormatError(R, GetParam().Reason);
    EXPECT_FALSE(std::filesystem::exists(Dst));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TamroVocHeader,
    testing::Values(VocHeaderCase{"Signature", 0, 'c', "not a VOC file\n"},
                    VocHeaderCase{"EndOfSignature", 19, 0x1B, "not a VOC file\n"},
                    VocHeaderCase{"BlockOffsetNot26", 20, 0x1B, "the first block is at offset 27, not 26 (sox "},
                    VocHeaderCase{"BlockOffsetHighByte", 21, 0x01, "the first block is at offset 282, not 26"},
                    VocHeaderCase{"VersionIgnored", 22, 0x14, nullptr},
                    VocHeaderCase{"CheckWordIgnored", 25, 0x00, nullptr}),
    [](const auto& Info) { return std::string(Info.param.Name); });

struct CutCase {
  const char* Name;
  Bytes Source;
  const char* Reason;
};

class TamroVocCut : public Tamro, public testing::WithParamInterface<CutCase> {};

// A header that the file does not hold whole is refused before anything is
// written; one cut after its 21st byte used to pass, read as zeros.
TEST_P(TamroVocCut, IsRefused) {
  ExpectFormatError(Convert("1", GetParam().Source), GetParam().Reason);
  EXPECT_FALSE(std::filesystem::exists(Dst));
}

const Bytes Wav = [] {
  Bytes W = {'R', 'I', 'F', 'F', 40, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' '};
  W.resize(48);
  return W;
}();

INSTANTIATE_TEST_SUITE_P(
    Cases, TamroVocCut,
    testing::Values(CutCase{"After20Bytes", Prefix(VocFileHeader(), 20), "the header is cut short\n"},
                    CutCase{"After21Bytes", Prefix(VocFileHeader(), 21), "the header is cut short\n"},
                    CutCase{"After22Bytes", Prefix(VocFileHeader(), 22), "the header is cut short\n"},
                    CutCase{"After25Bytes", Prefix(VocFileHeader(), 25), "the header is cut short\n"},
                    CutCase{"Empty", {}, "the file is empty\n"},
                    CutCase{"ABrokenWavFile", Wav, "libsndfile cannot read it: Error in WAV"},
                    CutCase{"AVoiceFile", VoiceFile(2, Bytes(20, 0)),
                            "not a VOC file (it is a Kovra voice file)\n"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// Type w: a WAV header of 8-bit unsigned mono PCM at 9615 Hz and exactly the
// decoded samples, with a pad byte after an odd count.
Bytes ExpectedWav(const Bytes& Samples, uint32_t Announced) {
  auto Le = [](Bytes& B, uint32_t V, int N) {
    for (int I = 0; I < N; ++I) B.push_back(uint8_t(V >> (8 * I)));
  };
  const uint32_t Pad = Announced & 1;
  Bytes W = {'R', 'I', 'F', 'F'};
  Le(W, 36 + Announced + Pad, 4);
  for (char C : std::string("WAVEfmt ")) W.push_back(uint8_t(C));
  Le(W, 16, 4);
  Le(W, 1, 2);
  Le(W, 1, 2);
  Le(W, 9615, 4);
  Le(W, 9615, 4);
  Le(W, 1, 2);
  Le(W, 8, 2);
  for (char C : std::string("data")) W.push_back(uint8_t(C));
  Le(W, Announced, 4);
  W.insert(W.end(), Samples.begin(), Samples.end());
  if (Samples.size() % 2 != 0) W.push_back(0);
  return W;
}

struct WavCase {
  const char* Name;
  uint8_t Compression;
  size_t DataBytes;
  size_t Samples;
};

class TamroWav : public Tamro, public testing::WithParamInterface<WavCase> {};

TEST_P(TamroWav, ExactlyTheDecodedSamples) {
  const WavCase& C = GetParam();
  const Bytes Data = SpeechLike(C.DataBytes, 5);
  const RunResult R = Convert("w", VoiceFile(C.Compression, Data));
  ASSERT_EQ(R.Status, 0) << R.Err;
  const uint8_t Bits = C.Compression == 1 ? 1 : 2;
  const Bytes Samples = RefDecode(Bits, CodesOf(Bits, Data, C.Samples));
  EXPECT_EQ(ReadFile(Dst), ExpectedWav(Samples, uint32_t(C.Samples)));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TamroWav,
    testing::Values(WavCase{"HeaderOnly", 2, 0, 0}, WavCase{"TwoBitOneByte", 1, 1, 4},
                    // Five samples: odd, so a pad byte follows them.
                    WavCase{"GroupCutAfterTwoBytes", 2, 2, 5}, WavCase{"NoFillToABlock", 1, 7201, 28804},
                    WavCase{"ModemRecordingIsThreeBit", 0, 3001, 8002}),
    [](const auto& Info) { return std::string(Info.param.Name); });

struct StreamCase {
  const char* Name;
  const char* Command;  // $1 is tamro, $2 the source, $3 the destination
  bool SizesKnown;
};

class TamroWavStream : public Tamro, public testing::WithParamInterface<StreamCase> {};

// A destination that cannot seek gets the sizes from the source's length;
// a source without one gets them filled in afterwards; with neither, the
// sizes say "up to the end of the file".
TEST_P(TamroWavStream, SizesWithoutSeeking) {
  const Bytes Data = SpeechLike(3001, 6);
  WriteFile(Src, VoiceFile(2, Data));
  const RunResult R = RunProgram("sh", {"-c", GetParam().Command, "sh", TAMRO_PATH, Src, Dst});
  ASSERT_EQ(R.Status, 0) << R.Err;
  const Bytes Samples = RefDecode(2, CodesOf(2, Data, 8002));
  EXPECT_EQ(ReadFile(Dst), ExpectedWav(Samples, GetParam().SizesKnown ? 8002 : 0xFFFFFFFFu - 44));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TamroWavStream,
    testing::Values(StreamCase{"ToAPipe", "\"$1\" w \"$2\" /dev/stdout | cat > \"$3\"", true},
                    StreamCase{"FromAPipe", "cat \"$2\" | \"$1\" w /dev/stdin \"$3\"", true},
                    StreamCase{"PipeToPipe", "cat \"$2\" | \"$1\" w /dev/stdin /dev/stdout | cat > \"$3\"", false}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// A WAV that libsndfile reads but whose rate tamro does not take.
const Bytes WavAt500Hz = [] {
  Bytes W(WavHeadSize + 100, 128);
  WavHeaderFill(W.data(), {WavTagPcm, 8, 500}, 100);
  return W;
}();

struct KeepCase {
  const char* Name;
  const char* Type;
  Bytes Source;  // empty: the source does not exist
  const char* Out;  // the message, with SRC for the source's name
};

class TamroKeepsDestination : public Tamro, public testing::WithParamInterface<KeepCase> {};

// A source that cannot be opened or whose header is refused leaves an
// existing destination as it was.
TEST_P(TamroKeepsDestination, OnABadSource) {
  const Bytes Kept = VoiceFile(2, SpeechLike(300, 40));
  WriteFile(Dst, Kept);
  const std::string Source = GetParam().Source.empty() ? Dir / "missing" : Src;
  if (!GetParam().Source.empty()) WriteFile(Src, GetParam().Source);
  const RunResult R = RunTamro({GetParam().Type, Source, Dst});
  EXPECT_EQ(R.Status, 1);
  std::string Out = GetParam().Out;
  Out.replace(Out.find("SRC"), 3, Source);
  EXPECT_EQ(R.Out, Out);
  EXPECT_EQ(ReadFile(Dst), Kept);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TamroKeepsDestination,
    testing::Values(KeepCase{"MissingSource", "0", {}, "Can't open SRC\n"},
                    KeepCase{"VocAsVoiceFile", "0", VocFile({1, 2, 3}), "File format error on SRC\n"},
                    KeepCase{"TextAsVoiceFileToWav", "w", {'h', 'e', 'l', 'l', 'o'}, "File format error on SRC\n"},
                    KeepCase{"VoiceFileAsVoc", "1", VoiceFile(2, Bytes(30, 0)), "File format error on SRC\n"},
                    KeepCase{"BrokenWav", "2", Wav, "File format error on SRC\n"},
                    KeepCase{"VocCutShort", "2", Prefix(VocFileHeader(), 24), "File format error on SRC\n"},
                    KeepCase{"WavAt500Hz", "2", WavAt500Hz, "File format error on SRC\n"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

struct PipeCase {
  const char* Name;
  const char* Type;
  Bytes Source;
  const char* Command;  // $1 is tamro, $2 the type, $3 the source, $4 the destination
};

class TamroStdio : public Tamro, public testing::WithParamInterface<PipeCase> {};

// "-" is standard input or output: the same bytes as from file to file. A
// VOC is read front to back, so a pipe does as well as a file.
TEST_P(TamroStdio, SameAsFiles) {
  const PipeCase& C = GetParam();
  WriteFile(Src, C.Source);
  ASSERT_EQ(RunTamro({C.Type, Src, Dir / "ref"}).Status, 0);
  const RunResult R = RunProgram("sh", {"-c", C.Command, "sh", TAMRO_PATH, C.Type, Src, Dst});
  ASSERT_EQ(R.Status, 0) << R.Err;
  EXPECT_EQ(R.Err, "");
  EXPECT_EQ(ReadFile(Dst), ReadFile(Dir / "ref"));
}

const Bytes LongVoc = VocFile(SpeechLike(70000, 41));
const Bytes LongVoice = VoiceFile(2, SpeechLike(30000, 42));

INSTANTIATE_TEST_SUITE_P(
    Cases, TamroStdio,
    testing::Values(PipeCase{"VocFromAPipe", "2", LongVoc, "cat \"$3\" | \"$1\" \"$2\" - \"$4\""},
                    PipeCase{"VoiceFileToAPipe", "1", LongVoc, "\"$1\" \"$2\" \"$3\" - | cat > \"$4\""},
                    PipeCase{"VocPipeToPipe", "2", LongVoc, "cat \"$3\" | \"$1\" \"$2\" - - | cat > \"$4\""},
                    PipeCase{"VoiceFileFromAPipe", "0", LongVoice, "cat \"$3\" | \"$1\" \"$2\" - \"$4\""},
                    PipeCase{"VocToAPipe", "0", LongVoice, "\"$1\" \"$2\" \"$3\" - | cat > \"$4\""},
                    PipeCase{"RedirectedBothWays", "0", LongVoice, "\"$1\" \"$2\" - - < \"$3\" > \"$4\""},
                    PipeCase{"WavFromRedirect", "w", LongVoice, "\"$1\" \"$2\" - - < \"$3\" > \"$4\""},
                    // "--" lets a name begin with "-".
                    PipeCase{"DoubleDash", "2", LongVoc, "cp \"$3\" ./-in && \"$1\" -- \"$2\" -in \"$4\"; rm -f ./-in"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// With standard output carrying the file, the messages go to standard error
// and nothing reaches standard output.
TEST_F(Tamro, MessagesLeaveStandardOutputToTheFile) {
  WriteFile(Src, VocFile({1, 2, 3}));
  const RunResult R = RunTamro({"0", Src, "-"});
  EXPECT_EQ(R.Status, 1);
  EXPECT_EQ(R.Out, "");
  EXPECT_EQ(R.Err, "File format error on " + Src + "\ntamro: " + Src + ": not a Kovra voice file (it is a VOC file)\n");
}

// Several sources into a directory, each named after its source with the
// new extension; a failed one is named and the rest still converted.
TEST_F(Tamro, SeveralFilesIntoADirectory) {
  const std::string Out = Dir / "out";
  std::filesystem::create_directories(Out);
  std::filesystem::create_directories(Dir / "in.d");
  std::filesystem::create_directories(Out + "/taken.dat");  // a directory where a file should go
  const Bytes Voc = VocFile(SpeechLike(5000, 43));
  for (const char* Name : {"a.voc", "b", "in.d/c.x.voc", ".hidden", "bad.voc", "taken.voc"})
    WriteFile(Dir / Name, std::string(Name) == "bad.voc" ? Bytes{'n', 'o'} : Voc);
  const RunResult R = RunTamro({"1", Dir / "a.voc", Dir / "bad.voc", Dir / "b", Dir / "in.d/c.x.voc",
                                Dir / ".hidden", Dir / "missing.voc", Dir / "taken.voc", Out + "/"});
  EXPECT_EQ(R.Status, 1);
  EXPECT_EQ(R.Out, "File format error on " + Dir / "bad.voc" + "\nCan't open " + Dir / "missing.voc" +
                       "\nCan't open " + Out + "/taken.dat\n");
  const Bytes Expected = VoiceFile(1, RefEncode(1, SpeechLike(5000, 43)));
  for (const char* Name : {"a.dat", "b.dat", "c.x.dat", ".hidden.dat"}) EXPECT_EQ(ReadFile(Out + "/" + Name), Expected) << Name;
  EXPECT_FALSE(std::filesystem::exists(Out + "/bad.dat"));
  EXPECT_FALSE(std::filesystem::exists(Out + "/missing.dat"));

  // One source and a directory: into it; without a failure, status 0.
  EXPECT_EQ(RunTamro({"0", Out + "/a.dat", Out}).Status, 0);
  EXPECT_EQ(ReadFile(Out + "/a.voc").size(), 32u + 28800 + 1);
  const RunResult Stdin = RunTamro({"2", "-", Out});
  EXPECT_EQ(Stdin.Status, 1);
  EXPECT_EQ(Stdin.Err, "tamro: -: standard input has no name to give its file in a directory\n");
}

}  // namespace
