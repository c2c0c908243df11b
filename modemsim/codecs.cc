/*
 * Converts between files on disk, float samples and the byte formats of a modem's voice stream.
 * LoadSpeech reads a voice file or a WAV into a Speech at its own rate; Encode brings those
 * samples to the target rate with Resample and packs them for a codec, Quiet makes silence in the
 * same formats, and Activity marks where there is sound. Recording goes the other way and saves
 * received bytes: Open, then Write as often as needed, then Close, which completes the file.
 */
#include "modemsim/codecs.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>

#include "audio/codec.h"
#include "audio/le.h"
#include "audio/resample.h"
#include "audio/voicefile.h"
#include "audio/wav.h"
#include "modemsim/g711.h"
#include "modemsim/ima.h"

namespace modemsim {
namespace {

constexpr int kAdpcmRate = 9615;

std::vector<float> DecodeVoice(const std::vector<uint8_t>& data, CodecKind codec) {
  uint8_t bits = codec == CodecKind::Adpcm2 ? 1 : 2;
  // Four 2-bit codes fill a byte and 3-bit codes make fewer, so four per byte is room enough for
  // either; UnpackCodes returns how many there really are.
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
  WavInfo w;
  const WavHead head = WavReadHeader(b.data(), static_cast<uint32_t>(std::min<size_t>(b.size(), UINT32_MAX)), &w);
  if (head == WavHeadNotWav) {
    error = "neither a voice file (\"Kovra\" header) nor a WAV file";
    return false;
  }
  if (head != WavHeadOk) {
    error = "a WAV file without a format and a data chunk";
    return false;
  }
  if (w.Tag != WavTagPcm || w.Channels != 1 || (w.Bits != 8 && w.Bits != 16) || w.Rate < ResampleMinRate ||
      w.Rate > 192000) {
    error = "a WAV file, but not PCM mono of 8 or 16 bits at 1000 to 192000 Hz";
    return false;
  }
  const uint8_t* body = b.data() + w.DataAt;
  const size_t n = std::min<size_t>(w.DataBytes, b.size() - w.DataAt);  // a file cut short gives what it has
  s.Rate = static_cast<int>(w.Rate);
  if (w.Bits == 8) {
    for (size_t i = 0; i < n; ++i) s.Pcm.push_back((body[i] - 128) / 128.0f);
  } else {
    // The cast to int16_t restores the sign: 0x8000 becomes -32768 and so -1.0. An odd last byte
    // is left out, as half a sample.
    for (size_t i = 0; i + 1 < n; i += 2) s.Pcm.push_back(int16_t(Le16(body + i)) / 32768.0f);
  }
  return true;
}

}  // namespace

bool ReadBounded(const std::string& path, size_t limit, std::vector<uint8_t>& data, std::string& error) {
  struct stat st {};
  // On Linux fopen opens a folder for reading and only the read fails, so folders are caught here.
  // If stat itself fails, fopen below reports why.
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
    // Tested before the insert, so data never holds more than the limit; a file of exactly that
    // size still passes.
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
  // ParseWav appends to Pcm, so the samples of an earlier use must go first. A failed read leaves
  // `s` as it was.
  s = Speech{};
  s.Path = path;
  if (b.size() >= VoiceHeadSize && VoiceMagicFound(b.data(), VoiceMagicSize)) {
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
  auto r = std::make_unique<Resampler>();
  if (!ResamplerInit(r.get(), static_cast<uint32_t>(from), static_cast<uint32_t>(to))) return {};
  std::vector<float> out;
  out.reserve(static_cast<size_t>(double(in.size()) * to / from) + 16);
  constexpr size_t kPiece = 4096;
  std::vector<int16_t> piece(kPiece), made(ResamplerRoom(r.get(), kPiece));
  auto take = [&](uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) out.push_back(made[i] / 32768.0f);
  };
  for (size_t at = 0; at < in.size(); at += kPiece) {
    const size_t count = std::min(kPiece, in.size() - at);
    for (size_t i = 0; i < count; ++i)
      piece[i] = static_cast<int16_t>(std::clamp(std::lround(in[at + i] * 32768.0f), -32768L, 32767L));
    take(ResamplerRun(r.get(), piece.data(), static_cast<uint32_t>(count), made.data()));
  }
  // The resampler may still hold the end of the input after the last piece; flushing it needs room
  // of its own, asked for with no new input.
  made.resize(ResamplerRoom(r.get(), 0));
  take(ResamplerFlush(r.get(), made.data()));
  return out;
}

std::vector<uint8_t> Encode(const Speech& s, CodecKind codec, int rate) {
  // A voice file already in the wanted codec goes out byte for byte, which spares it a lossy
  // decode and encode.
  if (s.VoiceFile && codec == s.VoiceCodec) return s.Raw;
  int target = IsAdpcm(codec) ? kAdpcmRate : rate;
  std::vector<float> pcm = Resample(s.Pcm, s.Rate, target);
  if (IsTelephony(codec)) {
    // 16-bit samples into G.711 bytes, or IMA codes two to a byte.
    std::vector<uint8_t> out;
    ImaState ima;
    for (size_t i = 0; i < pcm.size(); ++i) {
      auto v = static_cast<int16_t>(std::clamp(std::lround(pcm[i] * 32767.0f), -32768L, 32767L));
      // IMA puts the first code of a pair in the low half: codes 3 and 5 give 0x03, then 0x03 |
      // 0x50 = 0x53. An odd count leaves the last high half 0. Each code depends on those before
      // it, hence one state for the whole run.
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
  // 3-bit codes meet a byte boundary only every 24 bits, so the pattern is three bytes long and
  // repeats by i % 3.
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
  // A hundredth of a second: 80 samples at 8000 Hz, 96 at 9615. It is at least 1, or the loop
  // would not advance at a rate below 100.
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
    // The length is not known yet, so the header carries WavUnknownSize until Close passes the
    // byte count to WavWriteEnd. If this fails, the file stays open until Close or the destructor.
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
  // Each byte holds two codes, low half first as in Encode, and becomes two little-endian 16-bit
  // samples. So bytes_ grows by 4 and counts what goes into the file, not what came in.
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
  // The end is written only if the writes before it succeeded, else bytes_ might not match the
  // file. fclose flushes what is still buffered and can be the first to report a full disk, so its
  // result counts too.
  if (wav_ && ok_) ok_ = WavWriteEnd(f_, format_, bytes_, WavUnknownSize);
  if (std::fclose(f_) != 0) ok_ = false;
  f_ = nullptr;
  return ok_;
}

}  // namespace modemsim
