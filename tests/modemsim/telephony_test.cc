// The telephone codecs modemsim offers besides 8-bit PCM: G.711 mu-law and
// A-law, and IMA ADPCM. Checked against the values G.711 fixes and, where
// sox is installed, against sox's own decoders.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "modemsim/g711.h"
#include "modemsim/ima.h"
#include "support/scratch.h"

namespace {

using namespace modemsim;

bool HaveSox() { return std::system("command -v sox >/dev/null 2>&1") == 0; }

std::string Le(uint32_t v, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += static_cast<char>(v >> (8 * i) & 0xFF);
  return s;
}

std::string TempName(const std::string& name) {
  return ScratchPath(name);
}

void Write(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// sox's 16-bit decoding of a file (raw with `type`, or a WAV when type is "").
std::vector<int16_t> SoxDecode(const std::string& in, const std::string& type) {
  std::string out = in + ".s16";
  std::string cmd = "sox " + (type.empty() ? "" : "-r 8000 -c 1 -t " + type + " ") + in + " -t s16 " + out;
  if (std::system(cmd.c_str()) != 0) return {};
  std::ifstream f(out, std::ios::binary);
  std::string b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::vector<int16_t> v(b.size() / 2);
  for (size_t i = 0; i < v.size(); ++i)
    v[i] = static_cast<int16_t>(static_cast<uint8_t>(b[2 * i]) | static_cast<uint8_t>(b[2 * i + 1]) << 8);
  return v;
}

struct FixedPoint {
  const char* Name;
  uint8_t (*Encode)(int16_t);
  int16_t (*Decode)(uint8_t);
  int16_t Sample;
  uint8_t Code;
  int16_t Decoded;
};

void PrintTo(const FixedPoint& c, std::ostream* os) { *os << c.Name; }

class G711 : public testing::TestWithParam<FixedPoint> {};

// Silence, the largest values and the sign of both laws.
TEST_P(G711, FixedValues) {
  const FixedPoint& c = GetParam();
  EXPECT_EQ(c.Encode(c.Sample), c.Code);
  EXPECT_EQ(c.Decode(c.Code), c.Decoded);
}

INSTANTIATE_TEST_SUITE_P(
    Modemsim, G711,
    testing::Values(FixedPoint{"MulawZero", MulawEncode, MulawDecode, 0, 0xFF, 0},
                    FixedPoint{"MulawMax", MulawEncode, MulawDecode, 32767, 0x80, 32124},
                    FixedPoint{"MulawMin", MulawEncode, MulawDecode, -32768, 0x00, -32124},
                    FixedPoint{"MulawSmallNegative", MulawEncode, MulawDecode, -1, 0x7F, 0},
                    FixedPoint{"AlawZero", AlawEncode, AlawDecode, 0, 0xD5, 8},
                    FixedPoint{"AlawMax", AlawEncode, AlawDecode, 32767, 0xAA, 32256},
                    FixedPoint{"AlawMin", AlawEncode, AlawDecode, -32768, 0x2A, -32256},
                    FixedPoint{"AlawSmallNegative", AlawEncode, AlawDecode, -8, 0x55, -8}),
    [](const testing::TestParamInfo<FixedPoint>& info) { return std::string(info.param.Name); });

// Every code decodes to a value that encodes back to it, the decoded values
// rise with the input, and the error stays within half a step.
TEST(G711, EveryCodeAndEverySample) {
  for (int c = 0; c < 256; ++c) {
    EXPECT_EQ(MulawEncode(MulawDecode(static_cast<uint8_t>(c))), c == 0x7F ? 0xFF : c) << c;
    EXPECT_EQ(AlawEncode(AlawDecode(static_cast<uint8_t>(c))), c) << c;
  }
  int lastMu = -32768, lastA = -32768;
  for (int s = -32768; s <= 32767; ++s) {
    int mu = MulawDecode(MulawEncode(static_cast<int16_t>(s)));
    int a = AlawDecode(AlawEncode(static_cast<int16_t>(s)));
    ASSERT_GE(mu, lastMu) << s;
    ASSERT_GE(a, lastA) << s;
    lastMu = mu;
    lastA = a;
    // Segments of 16 steps that double in width: the error is at most
    // 1/32 of the magnitude, plus the width of the first segment.
    ASSERT_LE(std::abs(mu - s), std::abs(s) / 32 + 132 + 1) << s;
    ASSERT_LE(std::abs(a - s), std::abs(s) / 32 + 16 + 1) << s;
  }
}

// All 256 codes of each law decode as sox decodes them.
TEST(G711, DecodesAsSoxDoes) {
  if (!HaveSox()) GTEST_SKIP() << "sox is not installed";
  std::string codes;
  for (int c = 0; c < 256; ++c) codes += static_cast<char>(c);
  for (const char* type : {"ul", "al"}) {
    std::string path = TempName(std::string("codes.") + type);
    Write(path, codes);
    std::vector<int16_t> sox = SoxDecode(path, type);
    ASSERT_EQ(sox.size(), 256u) << type;
    for (int c = 0; c < 256; ++c)
      EXPECT_EQ(type[0] == 'u' ? MulawDecode(static_cast<uint8_t>(c)) : AlawDecode(static_cast<uint8_t>(c)), sox[c])
          << type << " code " << c;
  }
}

std::vector<int16_t> Sine(size_t n, double amplitude) {
  std::vector<int16_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<int16_t>(amplitude * std::sin(static_cast<double>(i) * 0.35));
  return v;
}

// Two codes a byte, the first in the low nibble.
std::string ImaStream(const std::vector<int16_t>& in) {
  ImaState s;
  std::string out;
  for (size_t i = 0; i < in.size(); ++i) {
    uint8_t c = ImaEncode(s, in[i]);
    if (i % 2 == 0) out += static_cast<char>(c);
    else out.back() = static_cast<char>(static_cast<uint8_t>(out.back()) | c << 4);
  }
  return out;
}

// A sine comes back within 20 dB; a full-scale square wave (the largest
// steps) keeps the predictor and the step index in range.
TEST(Ima, FollowsTheSignal) {
  std::vector<int16_t> in = Sine(4000, 12000);
  ImaState enc, dec;
  double signal = 0, noise = 0;
  for (int16_t v : in) {
    int16_t out = ImaDecode(dec, ImaEncode(enc, v));
    signal += static_cast<double>(v) * v;
    noise += static_cast<double>(out - v) * (out - v);
  }
  EXPECT_GT(10 * std::log10(signal / noise), 20.0);
  ImaState sq;
  for (int i = 0; i < 2000; ++i) {
    ImaEncode(sq, (i / 20) % 2 ? 32767 : -32768);
    ASSERT_GE(sq.Index, 0);
    ASSERT_LE(sq.Index, 88);
  }
  EXPECT_GT(sq.Predictor, 20000);  // it reached the top
}

// The stream, put in one block of an IMA ADPCM WAV (a header of predictor 0
// and step index 0, as the stream starts), decodes as sox decodes it.
TEST(Ima, DecodesAsSoxDoes) {
  if (!HaveSox()) GTEST_SKIP() << "sox is not installed";
  std::vector<int16_t> in = Sine(2000, 12000);
  std::string codes = ImaStream(in);
  auto n = static_cast<uint32_t>(codes.size());
  uint32_t perBlock = 2 * n + 1;
  std::string fmt = Le(0x11, 2) + Le(1, 2) + Le(8000, 4) + Le(4000, 4) + Le(4 + n, 2) + Le(4, 2) + Le(2, 2) +
                    Le(perBlock, 2);
  std::string data = Le(0, 4) + codes;
  std::string body = "WAVEfmt " + Le(static_cast<uint32_t>(fmt.size()), 4) + fmt + "fact" + Le(4, 4) + Le(perBlock, 4) +
                     "data" + Le(static_cast<uint32_t>(data.size()), 4) + data;
  std::string path = TempName("ima.wav");
  Write(path, "RIFF" + Le(static_cast<uint32_t>(body.size()), 4) + body);
  std::vector<int16_t> sox = SoxDecode(path, "");
  ASSERT_EQ(sox.size(), perBlock);
  ImaState s;
  for (uint32_t i = 1; i < perBlock; ++i) {
    uint8_t b = static_cast<uint8_t>(codes[(i - 1) / 2]);
    ASSERT_EQ(ImaDecode(s, (i - 1) % 2 ? b >> 4 : b & 0x0F), sox[i]) << "sample " << i;
  }
}

}  // namespace
