#include "modemsim/voice.h"

#include <algorithm>

namespace modemsim {
namespace {

constexpr uint8_t kDle = 0x10, kEtx = 0x03, kCan = 0x18, kXon = 0x11, kXoff = 0x13;

}  // namespace

// ---------------------------------------------------------------- transmit

void TxStream::Start(double now, double rate, bool pace, bool xoff, Recording* sink, bool tripled) {
  tripled_ = tripled;
  pairDle_ = false;
  singleEnds_ = 0;
  rate_ = rate;
  pace_ = pace;
  xoffOn_ = xoff;
  credit_ = 0;
  lastPlay_ = now;
  xoff_ = dle_ = warned_ = false;
  level_ = bytes_ = stray_ = noXoffUntil_ = 0;
  xoffs_ = 0;
  tail_.clear();
  sink_ = sink;
}

TxStream::Event TxStream::Byte(uint8_t b, std::string& out) {
  const bool afterPair = pairDle_;
  pairDle_ = false;
  if (dle_) {
    dle_ = false;
    if (b == kDle) {
      Data(kDle, out);
      pairDle_ = true;
      return Event::None;
    }
    if (b == kEtx && tripled_ && !afterPair) {
      ++singleEnds_;
      return Event::SingleEnd;
    }
    if (b == kEtx) {
      // DLE DLE DLE ETX: the data DLE before it belongs to the end.
      if (tripled_) Untake();
      return Event::End;
    }
    if (b == kCan) return Event::Cancel;
    ++stray_;
    return Event::Stray;
  }
  if (b == kDle) {
    dle_ = true;
    pairDle_ = afterPair;
    return Event::None;
  }
  Data(b, out);
  return Event::None;
}

void TxStream::Untake() {
  if (tail_.empty()) return;
  tail_.pop_back();
  --bytes_;
  if (pace_ && level_ > 0) --level_;
}

void TxStream::Data(uint8_t b, std::string& out) {
  ++bytes_;
  tail_ += static_cast<char>(b);
  // At 512 bytes the oldest 256 go to the recording, so the newest 256 stay within DropTail's
  // reach.
  if (tail_.size() >= 2 * kTail) {
    size_t n = tail_.size() - kTail;
    if (sink_) sink_->Write(reinterpret_cast<const uint8_t*>(tail_.data()), n);
    tail_.erase(0, n);
  }
  if (!pace_) return;
  ++level_;
  if (xoffOn_ && !xoff_ && level_ >= kHighWater && bytes_ >= noXoffUntil_) {
    out += static_cast<char>(kXoff);
    xoff_ = true;
    ++xoffs_;
  }
  if (level_ > 16 * kHighWater) warned_ = true;
}

void TxStream::Play(double now, std::string& out) {
  if (!pace_) return;
  credit_ += (now - lastPlay_) * rate_;
  lastPlay_ = now;
  // Only whole bytes are played and the fraction stays in credit_: 10 ms at 3605.625 bytes a
  // second plays 36 and carries about 0.06.
  long take = std::min(level_, static_cast<long>(credit_));
  level_ -= take;
  credit_ -= static_cast<double>(take);
  if (level_ == 0) credit_ = 0;  // the line was idle: no catching up later
  if (xoff_ && level_ <= kLowWater) {
    out += static_cast<char>(kXon);
    xoff_ = false;
  }
}

void TxStream::Release(std::string& out) {
  if (xoff_) out += static_cast<char>(kXon);
  xoff_ = false;
  noXoffUntil_ = bytes_ + kHighWater;
}

void TxStream::DropTail(size_t keep) {
  if (keep < tail_.size()) {
    bytes_ -= static_cast<long>(tail_.size() - keep);
    tail_.resize(keep);
  }
}

bool TxStream::Finish() {
  if (sink_ && !tail_.empty()) sink_->Write(reinterpret_cast<const uint8_t*>(tail_.data()), tail_.size());
  tail_.clear();
  bool ok = !sink_ || sink_->Close();
  sink_ = nullptr;
  return ok;
}

// ----------------------------------------------------------------- receive

void RxStream::Start(double now, std::vector<uint8_t> data, std::vector<bool> heard, double rate, bool pace,
                     double silenceSeconds) {
  data_ = std::move(data);
  // For every 10 ms frame: the last frame up to it in which the caller spoke.
  lastHeard_.assign(heard.size(), -1);
  // Frames heard as no, yes, no become -1, 1, 1, so Detect needs a single lookup.
  for (size_t f = 0; f < heard.size(); ++f)
    lastHeard_[f] = heard[f] ? static_cast<long>(f) : f ? lastHeard_[f - 1] : -1;
  pos_ = 0;
  start_ = now;
  rate_ = rate;
  pace_ = pace;
  silence_ = silenceSeconds;
}

size_t RxStream::Due(double now) const {
  if (!pace_) return data_.size();
  // Pieces of 20 ms, as a modem's serial interface delivers them in bursts,
  // rather than a few bytes at every tick.
  size_t due = std::min(data_.size(), static_cast<size_t>(std::max(0.0, now - start_) * rate_));
  // At 8000 bytes a second a piece is 160 bytes; with fewer new ones pos_ is returned, so nothing
  // counts as due yet. The last piece may be shorter.
  if (due < data_.size() && due - std::min(due, pos_) < static_cast<size_t>(rate_ * kPieceSeconds)) return pos_;
  return due;
}

bool RxStream::Next(std::string& out) {
  if (pos_ >= data_.size()) return false;
  uint8_t b = data_[pos_++];
  out += static_cast<char>(b);
  if (b == kDle) out += static_cast<char>(kDle);
  return true;
}

char RxStream::Detect() const {
  if (silence_ <= 0) return 0;
  double t = pos_ / rate_;
  size_t frames = static_cast<size_t>(t * 100);
  long last = frames == 0 || lastHeard_.empty() ? -1 : lastHeard_[std::min(frames, lastHeard_.size()) - 1];
  if (last < 0) return t >= silence_ ? 's' : 0;
  // last + 1 marks the end of that frame: speech last heard in frame 99 stops at 1.00 s, so a
  // two-second silence is reported from 3.00 s.
  return t - (last + 1) / 100.0 >= silence_ ? 'q' : 0;
}

}  // namespace modemsim
