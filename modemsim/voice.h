// The two voice streams of the modem: a transmission (+VTX: the program's
// DLE-shielded voice in, played at the codec's byte rate, the sender held
// with XOFF/XON and by no longer reading the line) and a reception (+VRX:
// the caller's voice out at the byte rate, DLE-shielded, with silence
// detection).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "modemsim/codecs.h"

namespace modemsim {

class TxStream {
 public:
  // XOFF when this many data bytes wait to be played, XON at the low mark;
  // above kReadStop the modem stops reading the line, so that a sender that
  // ignores XOFF waits in write() as on a USB modem.
  static constexpr long kHighWater = 1024;
  static constexpr long kLowWater = 256;
  static constexpr long kReadStop = kHighWater + 256;
  // Bytes kept back from the recording, so that a command sent inside the
  // voice data can still be taken out of it.
  static constexpr size_t kTail = 256;

  // SingleEnd: a DLE ETX on a modem that ends only on DLE DLE DLE ETX.
  enum class Event { None, End, Cancel, Stray, SingleEnd };

  // pace: play at `rate` bytes a second (else take them as they come);
  // xoff: send XOFF/XON. `sink` may be nullptr (not saved). `tripled`: only
  // DLE DLE DLE ETX ends the transmission.
  void Start(double now, double rate, bool pace, bool xoff, Recording* sink, bool tripled = false);
  // One byte from the line; appends an XOFF to `out` when the buffer is full.
  Event Byte(uint8_t b, std::string& out);
  // Plays what is due by now; appends XON to `out` at the low mark.
  void Play(double now, std::string& out);
  // Lets a sender held by XOFF go on, and sends no XOFF for another
  // kHighWater bytes (after an event it has to see at once).
  void Release(std::string& out);
  // DLE CAN: what waits to be played is thrown away.
  void Discard() { level_ = 0; }
  // Writes the rest to the recording; false if anything could not be written.
  bool Finish();

  bool Full() const { return pace_ && level_ >= kReadStop; }
  long Level() const { return level_; }
  double Rate() const { return rate_; }
  long Bytes() const { return bytes_; }
  int Xoffs() const { return xoffs_; }
  long StrayDle() const { return stray_; }
  bool InDle() const { return dle_; }
  bool Warned() const { return warned_; }
  int SingleEnds() const { return singleEnds_; }
  // The last data bytes (up to kTail), and a way to take some of them back.
  const std::string& Tail() const { return tail_; }
  void DropTail(size_t keep);

 private:
  void Data(uint8_t b, std::string& out);
  void Untake();  // the last data byte was not data after all

  bool tripled_ = false, pairDle_ = false;
  int singleEnds_ = 0;

  double rate_ = 1, credit_ = 0, lastPlay_ = 0;
  bool pace_ = false, xoffOn_ = false, xoff_ = false, dle_ = false, warned_ = false;
  long level_ = 0, bytes_ = 0, stray_ = 0, noXoffUntil_ = 0;
  int xoffs_ = 0;
  std::string tail_;
  Recording* sink_ = nullptr;
};

class RxStream {
 public:
  static constexpr double kPieceSeconds = 0.02;  // the voice goes out in pieces this long

  // `heard`: for every 10 ms of `data`, whether the caller speaks.
  // silenceSeconds > 0: report DLE s (nobody spoke yet) or DLE q (quiet
  // after speech) when the line is quiet that long.
  void Start(double now, std::vector<uint8_t> data, std::vector<bool> heard, double rate, bool pace,
             double silenceSeconds);
  // Data bytes due by now.
  size_t Due(double now) const;
  // Appends the next data byte, shielded; false when all was sent.
  bool Next(std::string& out);
  // The silence event due after what was sent, or 0.
  char Detect() const;

  bool Done() const { return pos_ >= data_.size(); }
  size_t Sent() const { return pos_; }
  size_t Size() const { return data_.size(); }
  double Rate() const { return rate_; }

 private:
  std::vector<uint8_t> data_;
  std::vector<long> lastHeard_;
  size_t pos_ = 0;
  double start_ = 0, rate_ = 1, silence_ = 0;
  bool pace_ = false;
};

}  // namespace modemsim
