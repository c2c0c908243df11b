#include "modemsim/codecs.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "audio/codec.h"
#include "audio/voicefile.h"
#include "audio/wav.h"
#include "modemsim/g711.h"
#include "modemsim/ima.h"

namespace modemsim {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kAdpcmRate = 9615;
constexpr int kTaps = 16;  // filter half-width, in samples of the lower rate

uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

std::vector<float> DecodeVoice(const std::vector<uint8_t>& data, CodecKind codec) {
  uint8_t bits = codec == CodecKind::Adpcm2 ? 1 : 2;
  std::vector<uint8_t> codes(data.size() * 4 + 8);
  uint32_t n = UnpackCodes(data.data(), static_cast<uint32_t>(data.size()), bits, codes.data());
  Codec decoder;
  CodecInit(&decoder, bits);
  std::vector<uint8_t> out(n);
  CodecDecode(&decoder, codes.data(), n, out.data());
  std::vector<float> pcm(out.size());
  for (size_t i = 0; i < out.size(); ++i) pcm[i] = (out[i] - 128) / 128.0f;
  return pcm;
}

bool ParseWav(const std::vector<uint8_t>& b, Speech& s, std::string& error) {
  if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0) {
    error = "neither a voice file (\"Kovra\" header) nor a WAV file";
    return false;
  }
  size_t pos = 12;
  int channels = 0, bits = 0, format = 0;
  uint32_t rate = 0;
  while (pos + 8 <= b.size()) {
    uint32_t len = Le32(&b[pos + 4]);
    const uint8_t* body = &b[pos + 8];
    size_t avail = b.size() - pos - 8;
    if (std::memcmp(&b[pos], "fmt ", 4) == 0) {
      if (len < 16 || avail < 16) break;
      format = Le16(body);
      channels = Le16(body + 2);
      rate = Le32(body + 4);
      bits = Le16(body + 14);
    } else if (std::memcmp(&b[pos], "data", 4) == 0) {
      if (format != 1 || channels != 1 || (bits != 8 && bits != 16) || rate < 1000 || rate > 192000) {
        error = "a WAV file, but not PCM mono of 8 or 16 bits at 1000 to 192000 Hz";
        return false;
      }
      size_t n = std::min<size_t>(len, avail);  // a file cut short gives what it has
      s.Rate = static_cast<int>(rate);
      if (bits == 8) {
        for (size_t i = 0; i < n; ++i) s.Pcm.push_back((body[i] - 128) / 128.0f);
      } else {
        for (size_t i = 0; i + 1 < n; i += 2) s.Pcm.push_back(int16_t(Le16(body + i)) / 32768.0f);
      }
      return true;
    }
    if (len > avail) break;
    pos += 8 + len + (len & 1);
  }
  error = "a WAV file without a format and a data chunk";
  return false;
}

}  // namespace

bool ReadBounded(const std::string& path, size_t limit, std::vector<uint8_t>& data, std::string& error) {
  struct stat st {};
  if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    error = path + " is a folder";
    return false;
  }
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  data.clear();
  uint8_t buf[65536];
  bool ok = true;
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) {
    if (data.size() + n > limit) {
      error = path + " is over " + std::to_string(limit >> 10) + " KB; refused";
      ok = false;
      break;
    }
    data.insert(data.end(), buf, buf + n);
  }
  if (ok && std::ferror(f)) {
    error = "cannot read " + path + ": " + std::strerror(errno);
    ok = false;
  }
  std::fclose(f);
  return ok;
}

bool LoadSpeech(const std::string& path, Speech& s, std::string& error) {
  std::vector<uint8_t> b;
  if (!ReadBounded(path, kMaxSpeechBytes, b, error)) return false;
  s = Speech{};
  s.Path = path;
  if (b.size() >= VoiceHeadSize && std::memcmp(b.data(), VoiceMagic, VoiceMagicSize) == 0) {
    int16_t bits = VoiceHeaderCheck(b.data());
    s.VoiceFile = true;
    // An unknown compression byte is taken as 3-bit codes, the modem's own.
    s.VoiceCodec = bits == 1 ? CodecKind::Adpcm2 : CodecKind::Adpcm3;
    s.Raw.assign(b.begin() + VoiceHeadSize, b.end());
    s.Pcm = DecodeVoice(s.Raw, s.VoiceCodec);
    s.Rate = kAdpcmRate;
    return true;
  }
  if (!ParseWav(b, s, error)) {
    error = path + ": " + error;
    return false;
  }
  return true;
}

std::vector<float> Resample(const std::vector<float>& in, int from, int to) {
  if (from == to || in.empty()) return in;
  double ratio = static_cast<double>(to) / from;
  double cutoff = std::min(1.0, ratio) * 0.45;  // of the input rate
  double half = kTaps / std::min(1.0, ratio);   // input samples each side
  // The filter (a Blackman-windowed sinc) in a table, kSteps values per
  // input sample: a long message is converted without a sine per tap.
  constexpr int kSteps = 256;
  long span = static_cast<long>(std::ceil(half));
  std::vector<double> kernel(static_cast<size_t>(2 * span * kSteps + 1));
  for (size_t j = 0; j < kernel.size(); ++j) {
    double x = static_cast<double>(j) / kSteps - static_cast<double>(span);
    if (std::abs(x) >= half) continue;
    double sinc = x == 0 ? 2 * cutoff : std::sin(2 * kPi * cutoff * x) / (kPi * x);
    kernel[j] = sinc * (0.42 + 0.5 * std::cos(kPi * x / half) + 0.08 * std::cos(2 * kPi * x / half));
  }
  size_t n = static_cast<size_t>(std::floor(in.size() * ratio));
  std::vector<float> out(n);
  long last = static_cast<long>(in.size()) - 1;
  for (size_t k = 0; k < n; ++k) {
    double center = k / ratio;
    long lo = std::max(0L, static_cast<long>(std::ceil(center - half)));
    long hi = std::min(last, static_cast<long>(std::floor(center + half)));
    double acc = 0, norm = 0;
    for (long i = lo; i <= hi; ++i) {
      long j = std::lround((static_cast<double>(i) - center + static_cast<double>(span)) * kSteps);
      double w = kernel[static_cast<size_t>(std::clamp(j, 0L, static_cast<long>(kernel.size()) - 1))];
      acc += w * in[static_cast<size_t>(i)];
      norm += w;
    }
    out[k] = static_cast<float>(norm != 0 ? acc / norm : 0);
  }
  return out;
}

std::vector<uint8_t> Encode(const Speech& s, CodecKind codec, int rate) {
  if (s.VoiceFile && codec == s.VoiceCodec) return s.Raw;
  int target = IsAdpcm(codec) ? kAdpcmRate : rate;
  std::vector<float> pcm = Resample(s.Pcm, s.Rate, target);
  if (IsTelephony(codec)) {
    // 16-bit samples into G.711 bytes, or IMA codes two to a byte.
    std::vector<uint8_t> out;
    ImaState ima;
    for (size_t i = 0; i < pcm.size(); ++i) {
      auto v = static_cast<int16_t>(std::clamp(std::lround(pcm[i] * 32767.0f), -32768L, 32767L));
      if (codec == CodecKind::Mulaw) out.push_back(MulawEncode(v));
      else if (codec == CodecKind::Alaw) out.push_back(AlawEncode(v));
      else if (i % 2 == 0) out.push_back(ImaEncode(ima, v));
      else out.back() = static_cast<uint8_t>(out.back() | ImaEncode(ima, v) << 4);
    }
    return out;
  }
  std::vector<uint8_t> u8(pcm.size());
  for (size_t i = 0; i < pcm.size(); ++i)
    u8[i] = static_cast<uint8_t>(std::clamp(std::lround(pcm[i] * 128.0f) + 128, 0L, 255L));
  if (codec == CodecKind::PcmU8) return u8;
  if (codec == CodecKind::PcmS8) {
    for (uint8_t& b : u8) b ^= 0x80;
    return u8;
  }
  Codec encoder;
  CodecInit(&encoder, codec == CodecKind::Adpcm2 ? 1 : 2);
  std::vector<uint8_t> out(CodecEncodeRoom(static_cast<uint32_t>(u8.size()), encoder.CompBit));
  out.resize(CodecEncode(&encoder, u8.data(), static_cast<uint32_t>(u8.size()), out.data()));
  return out;
}

std::vector<uint8_t> Quiet(CodecKind codec, double seconds, int rate) {
  size_t n = static_cast<size_t>(seconds * ByteRate(codec, rate));
  static const uint8_t k3[] = {0x10, 0x41, 0x04};
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) {
    switch (codec) {
      case CodecKind::Adpcm2: v[i] = 0x22; break;
      case CodecKind::Adpcm3: v[i] = k3[i % 3]; break;
      case CodecKind::PcmU8: v[i] = 0x80; break;
      case CodecKind::PcmS8: v[i] = 0x00; break;
      case CodecKind::Mulaw: v[i] = 0xFF; break;
      case CodecKind::Alaw: v[i] = 0xD5; break;
      case CodecKind::Ima: v[i] = 0x00; break;
    }
  }
  return v;
}

std::vector<bool> Activity(const Speech& s) {
  size_t frame = static_cast<size_t>(std::max(1, s.Rate / 100));
  std::vector<bool> heard;
  for (size_t i = 0; i < s.Pcm.size(); i += frame) {
    double e = 0;
    size_t end = std::min(s.Pcm.size(), i + frame);
    for (size_t k = i; k < end; ++k) e += s.Pcm[k] * s.Pcm[k];
    heard.push_back(std::sqrt(e / static_cast<double>(end - i)) > 0.02);  // about -34 dBFS
  }
  return heard;
}

Recording::~Recording() {
  if (f_) Close();
}

bool Recording::Open(const std::string& path, CodecKind codec, int rate) {
  f_ = std::fopen(path.c_str(), "wb");
  ok_ = f_ != nullptr;
  bytes_ = 0;
  wav_ = !IsAdpcm(codec);
  flip_ = codec == CodecKind::PcmS8;  // a WAV's 8-bit samples are unsigned
  ima_ = codec == CodecKind::Ima;       // saved decoded, as 16-bit PCM
  imaState_ = ImaState{};
  format_ = {codec == CodecKind::Mulaw ? WavTagMulaw : codec == CodecKind::Alaw ? WavTagAlaw : WavTagPcm,
             static_cast<uint16_t>(ima_ ? 16 : 8), static_cast<uint32_t>(rate)};
  if (!f_) return false;
  if (wav_) {
    ok_ = WavWriteHeader(f_, format_, WavUnknownSize);
  } else {
    uint8_t head[VoiceHeadSize];
    VoiceHeaderFill(head, codec == CodecKind::Adpcm2 ? VoiceComp2Bit : VoiceComp3Bit);
    ok_ = std::fwrite(head, 1, sizeof head, f_) == sizeof head;
  }
  return ok_;
}

void Recording::Write(const uint8_t* data, size_t n) {
  if (!f_ || !ok_) return;
  if (ima_) {
    uint8_t buf[4];
    for (size_t i = 0; i < n && ok_; ++i) {
      for (int k = 0; k < 2; ++k) {
        auto v = static_cast<uint16_t>(ImaDecode(imaState_, static_cast<uint8_t>(data[i] >> (4 * k) & 0x0F)));
        buf[2 * k] = static_cast<uint8_t>(v & 0xFF);
        buf[2 * k + 1] = static_cast<uint8_t>(v >> 8);
      }
      ok_ = std::fwrite(buf, 1, 4, f_) == 4;
      bytes_ += 4;
    }
    return;
  }
  bytes_ += n;
  if (!flip_) {
    ok_ = std::fwrite(data, 1, n, f_) == n;
    return;
  }
  uint8_t buf[512];
  while (n > 0 && ok_) {
    size_t k = std::min(n, sizeof buf);
    for (size_t i = 0; i < k; ++i) buf[i] = data[i] ^ 0x80;
    ok_ = std::fwrite(buf, 1, k, f_) == k;
    data += k;
    n -= k;
  }
}

bool Recording::Close() {
  if (!f_) return false;
  if (wav_ && ok_) ok_ = WavWriteEnd(f_, format_, bytes_, WavUnknownSize);
  if (std::fclose(f_) != 0) ok_ = false;
  f_ = nullptr;
  return ok_;
}

}  // namespace modemsim
