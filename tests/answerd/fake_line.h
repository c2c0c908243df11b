// A telephone line for answerd's call logic without a modem: each call rings
// until it is answered or its rings run out, tells its caller ID from the
// first ring, and leaves a message of so many samples when recorded.
#pragma once
#include <string>
#include <vector>

#include "answerd/line.h"

struct FakeCall {
  std::string Number, Name;
  char NoNumber = 0;
  uint32_t Samples = 8000;  // what the caller says, at 8000 Hz
  StopWhy Why = StopWhy::Silence;
  int Rings = 8;  // rings before the caller gives up
};

class FakeLine : public Line {
 public:
  explicit FakeLine(std::vector<FakeCall> calls) : calls_(std::move(calls)) {}

  LineResult Open() override { return LineResult::Ok; }
  void Close() override {}
  LineResult WaitRing(uint32_t, CallerId* call) override {
    if (next_ >= calls_.size()) return LineResult::Timeout;
    const FakeCall& f = calls_[next_];
    if (rings_ >= f.Rings) {
      Next();
      return LineResult::Gone;
    }
    call->Rings = ++rings_;
    call->Number = f.Number;
    call->Name = f.Name;
    call->NoNumber = f.NoNumber;
    return LineResult::Ok;
  }
  LineResult Answer() override { return LineResult::Ok; }
  LineResult Play(const std::string&, char*) override { return LineResult::Ok; }
  LineResult Beep() override { return LineResult::Ok; }
  LineResult Record(SampleSink sink, void* ctx, uint32_t, const char*, StopWhy* why) override {
    const FakeCall& f = calls_[next_];
    const std::vector<uint8_t> voice(f.Samples, 0x90);
    for (uint32_t at = 0; at < f.Samples; at += 800) sink(ctx, voice.data() + at, std::min(800u, f.Samples - at));
    *why = f.Why;
    return LineResult::Ok;
  }
  uint32_t PcmRate() override { return 8000; }
  LineResult HangUp() override {
    Next();
    return LineResult::Ok;
  }
  std::string ModemName() override { return "fake"; }

 private:
  void Next() {
    ++next_;
    rings_ = 0;
  }
  std::vector<FakeCall> calls_;
  size_t next_ = 0;
  int rings_ = 0;
};
