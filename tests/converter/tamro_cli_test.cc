// The tamro program as a user runs it: command line, usage text, messages,
// exit statuses, output sizes and the VOC block structure.
#include <gtest/gtest.h>

#include <filesystem>

#include "test_util.h"

namespace {

// Runs tamro on files built in a temporary directory and compares its exit status, printed text
// and destination bytes with results computed here. The expected side comes from the reference
// codec and the file builders of the test helpers, plus the VOC layout that ExpectedVoc spells
// out. Most tests go through the Tamro fixture, whose Convert writes the source file, runs one
// conversion and leaves the destination to be read back. The table-driven suites derive from the
// same fixture and add a case struct. Voice to VOC comes first, then VOC to voice, where a refusal
// can still leave encoded samples behind.
std::string UsageText(const std::string& V, const std::string& C, const std::string& H) {
  // "Usage : tamro " is 14 characters long, so the first caret stands under the 0; the other two,
  // at columns 18 and 24, stand under the middle letters of sfile and dfile.
  const std::string In(14, ' ');
  // The horizontal runs make up the distance from each corner to column 24: 6 from the sfile
  // corner at 18, 10 from the type corner at 14. All three labels then start in the same column. H
  // is appended as a string because in UTF-8 it is several bytes long.
  std::string H6, H10;
  for (int I = 0; I < 6; ++I) H6 += H;
  for (int I = 0; I < 10; ++I) H10 += H;
  return "Usage : tamro 0 sfile dfile.\n" + In + "^   ^     ^\n" + In + V + "   " + V + "     " + C +
         " Destination file\n" + In + V + "   " + C + H6 + " Source file\n" + In + C + H10 +
         " Convert type : \n"
         "    0 : convert from .Kovra ADPCM to .VOC format.\n"
         "    1 : convert from .VOC to Kovra 2 bits ADPCM.\n"
         "    2 : convert from .VOC to Kovra 3 bits ADPCM.\n";
}

const std::string Cp437Usage = UsageText("\xB3", "\xC0", "\xC4");
const std::string Utf8Usage = UsageText("\u2502", "\u2514", "\u2500");

// What every converted file starts with: the VOC header and the start of the first sound block.
const Bytes VocTemplate = [] {
  Bytes T = VocFileHeader();
  // Block type 1, then the 24-bit little-endian length 0x007082 = 28802: two parameter bytes and
  // 28800 samples. The parameters are time constant 0x98 = 152, a rate of 1000000 / (256 - 152),
  // about 9615 Hz, and packing 0.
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
      // A continuation block (type 2) of length 0x007080 = 28800. It has no parameter bytes, so
      // its length is the sample count alone. It is opened as soon as the block before is full,
      // even when no sample follows.
      Out.insert(Out.end(), {0x02, 0x80, 0x70, 0x00});
      InBlock = 0;
    }
  }
  // InBlock is 0 to 28799 here, so at least one fill byte goes out. Exactly 28800 samples
  // therefore give a second block of fill only: 32 + 28800 + 4 + 28800 + 1 = 57637 bytes.
  Out.insert(Out.end(), 28800 - InBlock, 0x7F);
  // Block type 0 is the terminator; it has no length field.
  Out.push_back(0);
  return Out;
}

class Tamro : public testing::Test {
 protected:
  TempDir Dir;
  // Both paths are built from Dir, so Dir has to stay declared above them.
  std::string Src = Dir / "src", Dst = Dir / "dst";

  // Dst is not removed between calls. A test that converts twice must check the status before it
  // reads Dst, or it could compare the output of the earlier run.
  RunResult Convert(const std::string& Type, const Bytes& Source) {
    WriteFile(Src, Source);
    return RunTamro({Type, Src, Dst});
  }
  // Checks the status and message only. What the destination holds after a refusal depends on how
  // far the conversion got, so the callers check that themselves.
  void ExpectFormatError(const RunResult& R) {
    EXPECT_EQ(R.Status, 1);
    EXPECT_EQ(R.Out, "File format error on " + Src + "\n");
  }
};

struct UsageCase {
  const char* Name;
  std::vector<std::string> Args;
};

class TamroUsage : public Tamro, public testing::WithParamInterface<UsageCase> {};

TEST_P(TamroUsage, ShowsUsageWithStatus1) {
  const RunResult R = RunTamro(GetParam().Args);
  EXPECT_EQ(R.Status, 1);
  EXPECT_EQ(R.Out, Cp437Usage);
}

// The first three cases have the wrong number of arguments; the others have three, but a type that
// does not begin with 0, 1 or 2. An empty type still counts as an argument.
INSTANTIATE_TEST_SUITE_P(Cases, TamroUsage,
                         testing::Values(UsageCase{"NoArguments", {}}, UsageCase{"TwoArguments", {"0", "a"}},
                                         UsageCase{"FourArguments", {"0", "a", "b", "c"}},
                                         UsageCase{"TypeThree", {"3", "a", "b"}},
                                         UsageCase{"TypeLetter", {"x0", "a", "b"}},
                                         UsageCase{"EmptyType", {"", "a", "b"}}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(Tamro, UsageIsUtf8UnderAUtf8Locale) {
  EXPECT_EQ(RunTamro({"9"}, "C.UTF-8").Out, Utf8Usage);
  EXPECT_EQ(RunTamro({"9"}, "C").Out, Cp437Usage);
}

TEST_F(Tamro, OnlyTheFirstCharacterOfTheTypeCounts) {
  // The bits are 01101101 10110110 11011011; read in threes they are 011 eight times, hence eight
  // codes 3.
  const Bytes Voice = VoiceFile(2, {0x6D, 0xB6, 0xDB});
  ASSERT_EQ(Convert("0abc", Voice).Status, 0);
  EXPECT_EQ(ReadFile(Dst), ExpectedVoc(RefDecode(2, {3, 3, 3, 3, 3, 3, 3, 3})));
  const Bytes Samples = SpeechLike(1000, 1);
  ASSERT_EQ(Convert("1xyz", VocFile(Samples)).Status, 0);
  EXPECT_EQ(ReadFile(Dst), VoiceFile(1, RefEncode(1, Samples)));
}

TEST_F(Tamro, CannotOpen) {
  RunResult R = RunTamro({"0", Dir / "missing", Dst});
  EXPECT_EQ(R.Status, 1);
  EXPECT_EQ(R.Out, "Can't open " + Dir / "missing" + "\n");
  // A source that can't be opened must not leave a new destination file behind.
  EXPECT_FALSE(std::filesystem::exists(Dst));
  // The source is valid this time, so only the destination can be what fails to open.
  WriteFile(Src, VoiceFile(2, {}));
  R = RunTamro({"0", Src, Dir / "no/such/dir"});
  EXPECT_EQ(R.Status, 1);
  EXPECT_EQ(R.Out, "Can't open " + Dir / "no/such/dir" + "\n");
}

// Naming the source as the destination too would empty it: refused.
TEST_F(Tamro, RefusesToOverwriteItsSource) {
  const Bytes Voc = VocFile(SpeechLike(500, 2));
  WriteFile(Src, Voc);
  // A hard link is another path to the same file, so comparing the two names would not detect it.
  std::filesystem::create_hard_link(Src, Dir / "link");
  for (const std::string& Name : {Src, Dir / "link"}) {
    const RunResult R = RunTamro({"2", Src, Name});
    EXPECT_EQ(R.Status, 1);
    EXPECT_EQ(R.Out, "Can't open " + Name + "\n");
    EXPECT_EQ(ReadFile(Src), Voc);
  }
}

TEST_F(Tamro, FailingCloseGivesStatus255) {
  // /dev/full can be opened, but writes to it fail for lack of space. The failure thus comes after
  // the open, and has its own status and no message.
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  WriteFile(Src, VoiceFile(2, {}));
  const RunResult R = RunTamro({"0", Src, "/dev/full"});
  EXPECT_EQ(R.Status, 255);
  EXPECT_EQ(R.Out, "");
}

// Samples counts whole codes only: DataBytes * 8 / code width, rounded down. VocBytes is stated
// separately, as a check that does not rest on ExpectedVoc.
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
  // Bits is one less than the code width: 1 means 2-bit codes, 2 means 3-bit codes. Compression 0
  // counts as 3-bit, like 2.
  const uint8_t Bits = C.Compression == 1 ? 1 : 2;
  Bytes Codes(Data.size() * 4);
  // Dropping the incomplete last code also keeps the loop below inside Data: 3001 bytes have 24008
  // bits, and 8002 codes use 24006 of them.
  Codes.resize(C.Samples);
  // Codes from the packing, decoded by the reference codec.
  size_t Bit = 0;
  for (uint8_t& Code : Codes) {
    Code = 0;
    // Codes are packed from the highest bit down and may cross bytes. In 0x6D 0xB6 the third code
    // takes the last two bits of the first byte, 01, and the top bit of the second, 1, giving 3.
    for (int I = 0; I <= Bits; ++I, ++Bit) Code = uint8_t(Code << 1 | ((Data[Bit / 8] >> (7 - Bit % 8)) & 1));
  }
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
  // 0x6D holds two codes and two spare bits, 01. Completed with a zero they would make a third
  // code, 2, and a decoded sample where the fill must begin.
  ASSERT_EQ(Convert("0", VoiceFile(2, {0x6D})).Status, 0);
  EXPECT_EQ(ReadFile(Dst), ExpectedVoc({128, 128}));
  ASSERT_EQ(Convert("0", VoiceFile(2, {0x6D, 0xB6})).Status, 0);
  EXPECT_EQ(ReadFile(Dst), ExpectedVoc(RefDecode(2, {3, 3, 3, 3, 3})));
}

struct HeaderCase {
  const char* Name;
  Bytes Source;
  bool Accepted;
};

class TamroVoiceHeader : public Tamro, public testing::WithParamInterface<HeaderCase> {};

TEST_P(TamroVoiceHeader, CheckedBeforeAnythingIsWritten) {
  const RunResult R = Convert("0", GetParam().Source);
  if (GetParam().Accepted) {
    EXPECT_EQ(R.Status, 0);
    // The accepted cases carry no voice data, so the result is one block of fill: 26 + 6 + 28800 +
    // 1.
    EXPECT_EQ(ReadFile(Dst).size(), 28833u);
  } else {
    ExpectFormatError(R);
    // A refused source still leaves an empty destination: it has been created by then, but nothing
    // was written to it.
    EXPECT_TRUE(std::filesystem::exists(Dst));
    EXPECT_EQ(std::filesystem::file_size(Dst), 0u);
  }
}

// Bytes 0 to 5 must match and byte 10, the compression, must be 0 to 2; the other header bytes are
// free. A file that ends right after the signature is accepted too.
INSTANTIATE_TEST_SUITE_P(
    Cases, TamroVoiceHeader,
    testing::Values(HeaderCase{"AnyReservedBytes", {'K', 'o', 'v', 'r', 'a', 2, 1, 2, 3, 4, 2, 5, 6, 7, 8, 9}, true},
                    HeaderCase{"ByteFiveNotTwo", {'K', 'o', 'v', 'r', 'a', 3, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0}, false},
                    HeaderCase{"FirstByteZero", {0, 'o', 'v', 'r', 'a', 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0}, false},
                    HeaderCase{"CompressionThree", VoiceFile(3, {1, 2, 3}), false},
                    HeaderCase{"CompressionFF", VoiceFile(0xFF, {}), false},
                    HeaderCase{"ShortFile", {'K', 'o', 'v'}, false},
                    HeaderCase{"SignatureOnly", {'K', 'o', 'v', 'r', 'a', 2}, true},
                    HeaderCase{"Empty", {}, false}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(Tamro, ModemRecordingDecodesAsThreeBit) {
  const Bytes Data = SpeechLike(999, 8);
  ASSERT_EQ(Convert("0", VoiceFile(0, Data)).Status, 0);
  // Read now, because the next Convert overwrites Dst.
  const Bytes FromZero = ReadFile(Dst);
  ASSERT_EQ(Convert("0", VoiceFile(2, Data)).Status, 0);
  EXPECT_EQ(FromZero, ReadFile(Dst));
}

// N must not exceed B.size(); there is no check.
Bytes Prefix(const Bytes& B, size_t N) { return Bytes(B.begin(), B.begin() + long(N)); }

// Each part may be a braced list, so {0} in the cases below is a single terminator byte and {1, 0,
// 0, 0} a bare block header.
Bytes Cat(std::initializer_list<Bytes> Parts) {
  Bytes Out;
  for (const Bytes& P : Parts) Out.insert(Out.end(), P.begin(), P.end());
  return Out;
}

const Bytes SamplesA = SpeechLike(3000, 11), SamplesB = SpeechLike(2000, 12);

// FormatError does not imply an empty result: EncodedSamples then lists the samples that came
// before the fault.
struct VocCase {
  const char* Name;
  Bytes Source;
  Bytes EncodedSamples;  // what the voice file's codes stand for
  bool FormatError;
};

class TamroVocToVoice : public Tamro, public testing::WithParamInterface<VocCase> {};

TEST_P(TamroVocToVoice, Converts) {
  const VocCase& C = GetParam();
  // The same number serves as the conversion type, the compression byte and the codec's Bits.
  for (uint8_t Bits : {1, 2}) {
    SCOPED_TRACE(int(Bits));
    const RunResult R = Convert(std::to_string(Bits), C.Source);
    if (C.FormatError)
      ExpectFormatError(R);
    else
      EXPECT_EQ(R.Status, 0);
    // Compared after errors too. With no samples a bare voice header is expected, since the VOC
    // header had already been accepted.
    EXPECT_EQ(ReadFile(Dst), VoiceFile(Bits, RefEncode(Bits, C.EncodedSamples)));
  }
}

const Bytes Head = VocFileHeader();
// 70000 does not fit in 16 bits; a length cut to two bytes would lose 65536 of the samples.
const Bytes Big = SpeechLike(70000, 13);

// Time constants 147 and 157 are the accepted limits, 146 and 158 the nearest refused values. A
// sound block shorter than 2 has no room for its time constant and pack byte. In EndsInsideData,
// 26 is the file header and 6 the block header with its parameters, which leaves 1000 samples.
INSTANTIATE_TEST_SUITE_P(
    Cases, TamroVocToVoice,
    testing::Values(
        VocCase{"OneBlock", VocFile(SamplesA), SamplesA, false},
        VocCase{"TimeConst147", Cat({Head, VocSound(SamplesA, 147)}), SamplesA, false},
        VocCase{"TimeConst157", Cat({Head, VocSound(SamplesA, 157)}), SamplesA, false},
        VocCase{"SilenceBlockGivesNoCodes",
                Cat({Head, VocSound(SamplesA), VocBlock(3, {0xFF, 0x10, 152}), VocSound(SamplesB), {0}}),
                Cat({SamplesA, SamplesB}), false},
        VocCase{"OtherBlocksDropped", Cat({Head, VocBlock(5, {'h', 'i', 0}), VocSound(SamplesA), VocBlock(8, {1, 2, 3, 4}), {0}}),
                SamplesA, false},
        VocCase{"ContinuationWithoutSoundBlock", Cat({Head, VocBlock(2, SamplesA), VocBlock(2, SamplesB)}),
                Cat({SamplesA, SamplesB}), false},
        VocCase{"StopsAtTerminator", Cat({Head, VocSound(SamplesA), {0}, VocSound(SamplesB)}), SamplesA, false},
        VocCase{"EndOfFileWhereTypeIsDue", Cat({Head, VocSound(SamplesA)}), SamplesA, false},
        VocCase{"NoBlocks", Head, {}, false},
        // Block lengths are 24-bit: a block far longer than 65535 bytes is read whole.
        VocCase{"LongBlock", VocFile(Big), Big, false},
        VocCase{"TimeConst146", Cat({Head, VocSound(SamplesA, 146)}), {}, true},
        VocCase{"TimeConst158", Cat({Head, VocSound(SamplesA, 158)}), {}, true},
        VocCase{"PackByte1", Cat({Head, VocSound(SamplesA, 152, 1)}), {}, true},
        VocCase{"LaterBlockRefused", Cat({Head, VocSound(SamplesA), VocSound(SamplesB, 200), {0}}), SamplesA, true},
        VocCase{"SoundBlockLength0", Cat({Head, {1, 0, 0, 0}, VocSound(SamplesA)}), {}, true},
        VocCase{"SoundBlockLength1", Cat({Head, {1, 1, 0, 0, 152}, VocSound(SamplesA)}), {}, true},
        // A file that ends inside a block: the samples there are encoded, then the error.
        VocCase{"EndsInsideData", Prefix(VocFile(SamplesA), 26 + 6 + 1000), Prefix(SamplesA, 1000), true},
        VocCase{"EndsInsideBlockLength", Cat({Head, VocSound(SamplesA), {1, 0x10}}), SamplesA, true},
        VocCase{"EndsBeforeTimeConst", Cat({Head, VocSound(SamplesA), {1, 0x10, 0, 0}}), SamplesA, true},
        VocCase{"EndsInsideSkippedBlock", Cat({Head, VocSound(SamplesA), {3, 9, 0, 0, 1}}), SamplesA, true}),
    [](const auto& Info) { return std::string(Info.param.Name); });

struct VocHeaderCase {
  const char* Name;
  size_t At;
  uint8_t Value;
  bool Accepted;
};

class TamroVocHeader : public Tamro, public testing::WithParamInterface<VocHeaderCase> {};

TEST_P(TamroVocHeader, First22BytesAreChecked) {
  Bytes Voc = VocFile(SamplesA);
  // The file is otherwise valid, so only this byte can cause a refusal.
  Voc[GetParam().At] = GetParam().Value;
  const RunResult R = Convert("2", Voc);
  if (GetParam().Accepted) {
    EXPECT_EQ(R.Status, 0);
    EXPECT_EQ(ReadFile(Dst), VoiceFile(2, RefEncode(2, SamplesA)));
  } else {
    ExpectFormatError(R);
    // Unlike a bad block, a bad file header leaves not even a voice header in the destination.
    EXPECT_EQ(std::filesystem::file_size(Dst), 0u);
  }
}

// Bytes 20 and 21 are the little-endian block offset, which must be 26 (0x1A). A high byte of 1
// would make it 0x011A = 282. The bytes from 22 on, version and check word, may differ.
INSTANTIATE_TEST_SUITE_P(Cases, TamroVocHeader,
                         testing::Values(VocHeaderCase{"Signature", 0, 'c', false},
                                         VocHeaderCase{"EndOfSignature", 19, 0x1B, false},
                                         VocHeaderCase{"BlockOffsetNot26", 20, 0x1B, false},
                                         VocHeaderCase{"BlockOffsetHighByte", 21, 0x01, false},
                                         VocHeaderCase{"VersionIgnored", 22, 0x14, true},
                                         VocHeaderCase{"CheckWordIgnored", 25, 0x00, true}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// A short header reads as zeros: refused once the block offset is missing.
TEST_F(Tamro, ShortVocHeaderIsRefused) {
  // The 20 bytes hold the complete signature, so it is the offset, read as 0 instead of 26, that
  // fails.
  ExpectFormatError(Convert("1", Prefix(VocFileHeader(), 20)));
  EXPECT_EQ(std::filesystem::file_size(Dst), 0u);
}

}  // namespace
