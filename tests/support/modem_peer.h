// A scripted voice modem for the modem library's tests. ModemPeer is the pure
// protocol logic: it is fed the bytes the library sends and returns the bytes
// the modem answers. It behaves like the modem the library expects: echo of
// command bytes (E0/E1, reset by &F), result lines (Q1 silences them), verbose
// or numeric form, DLE-shielded voice data after AT+VTX, a scripted stream of
// voice data after AT+VRX and the end-of-reception answer to "AT" CR.
//
// AttachPeer() puts it behind the fake driver (answers go to the receive queue
// at once); PtyPeer runs it on the master side of a real pseudo-terminal.
#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "pty_port.h"

struct FakeFossil;

// The header of a recording: "Kovra", 0x02, ten zero bytes.
inline const std::string RecordingHeader("Kovra\x02\0\0\0\0\0\0\0\0\0\0", 16);

// Voice data as it travels to or from the modem: every 0x10 doubled.
inline std::string Shield(const std::string& data) {
  std::string out;
  for (char c : data) {
    out.push_back(c);
    if (c == '\x10') out.push_back(c);
  }
  return out;
}

class ModemPeer {
 public:
  enum class Mode { Command, VoiceTx, VoiceRx };

  // Modem settings; Track makes E/Q/V/&F in a command change them.
  bool Echo = true;
  bool Quiet = false;
  bool Verbose = true;
  bool Track = true;
  int EchoByte = -1;  // >= 0: echo this byte instead of the one received
  Mode State = Mode::Command;

  // Answers to the command lines in turn (the whole bytes, CR LF included);
  // when empty, the answer is OK in the current form.
  std::deque<std::string> Replies;
  // Answers by command: the first whose text is in the line, before Replies.
  std::vector<std::pair<std::string, std::string>> Answers;
  // Sent right after the answer to AT+VRX: the voice data of a recording.
  std::string Recording;
  // The recording ends the reception itself (DLE ETX and an answer line in
  // it): the modem is back in command state after it.
  bool RecordingEnds = false;
  // What ends a reception: "AT" CR, or DLE '!' and the like on the USB
  // families (other bytes are then ignored).
  std::string RxEnd = "AT\r";
  // Sent after RxEnd during reception, before DLE ETX and EndAnswer.
  std::string Trailer;
  std::string EndAnswer = "\r\nVCON\r\n";
  // Answer to DLE ETX at the end of a voice transmission.
  std::string TxEndAnswer = "\r\nOK\r\n";
  // The bytes that end a transmission: DLE ETX, or the tripled DLE DLE DLE
  // ETX of a modem that takes only that (a lone DLE ETX is then ignored);
  // anything never sent keeps the modem in the transmission.
  std::string TxEnd = "\x10\x03";
  // "+++" in a voice state takes the modem back to command state (OK).
  bool EscapeEndsVoice = false;
  // During voice transmission: after the n-th data byte, send these bytes.
  std::map<size_t, std::string> TxEvents;

  // What was received: every byte, the command lines without CR, and the
  // voice data of the transmissions, unshielded.
  std::string Received;
  std::deque<std::string> Lines;
  std::string VoiceData;

  // Feeds one byte from the library; returns the modem's answer bytes.
  std::string Feed(uint8_t b);

 private:
  std::string Line;
  bool PendingDle = false;
  std::string RxTail;
  std::string TxTail;
  std::string EscTail;
  std::string Execute();
};

// Makes the fake driver's transmit calls feed the peer and queue its answers.
void AttachPeer(FakeFossil& fake, ModemPeer& peer);

// A pseudo-terminal pair whose slave is FOSSIL port `port` (through the
// environment variable FOSSIL_PORT<port>) and whose master side is served by
// a thread running the peer. Stop() ends the thread; after it the peer's
// record may be read.
class PtyPeer {
 public:
  PtyPeer(int16_t port, ModemPeer& peer);
  ~PtyPeer();
  bool Ok() const { return Pty.Ok(); }
  // Waits until the peer has been idle (nothing to read) for idleMs, then ends
  // the thread.
  void Stop(int idleMs = 50);
  // The most bytes a second the modem sends (0: as fast as the line takes
  // them): a modem sends voice at its codec's rate.
  std::atomic<uint32_t> RateBps{0};
  // Sends bytes to the library as they are, outside the script.
  void Send(const std::string& bytes) {
    std::lock_guard<std::mutex> lock(Mu);
    Outbox += bytes;
  }
  // Runs fn with the peer locked (for reading its record while it runs).
  template <class Fn>
  void With(Fn fn) {
    std::lock_guard<std::mutex> lock(Mu);
    fn(Peer);
  }

 private:
  void Run();
  ModemPeer& Peer;
  PtyPort Pty;
  std::atomic<bool> Stopping{false};
  std::atomic<int> IdleMs{50};
  std::mutex Mu;
  std::string Outbox;
  std::thread Thread;
};
