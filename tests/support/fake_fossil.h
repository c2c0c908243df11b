// A fake serial driver behind the register-level entry point: it records every
// call with its registers, keeps a receive queue that the test fills (the bytes
// "from the modem") and collects what is transmitted. Install it with
// FakeFossilInstall(); PortDriver then points at it. The tests and the modem
// fuzz target both drive the library through it; it uses no test framework.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

struct FakeCall {
  uint8_t Ah;
  uint8_t Al;
  uint16_t Bx;
  uint16_t Dx;
  bool operator==(const FakeCall&) const = default;
};

struct FakeFossil {
  std::vector<FakeCall> Calls;
  std::deque<uint8_t> Rx;          // bytes waiting to be received
  std::vector<uint8_t> Tx;         // bytes transmitted (01h and accepted 0Bh)
  bool Present = true;             // 04h answers 0x1954
  bool TxFull = false;             // 0Bh refuses the byte
  // How many bytes of Tx have left the driver for the line; purge output
  // (09h) drops the rest. All of them unless a test holds some back.
  size_t TxOnLine = SIZE_MAX;
  // Called after each transmitted byte; a scripted peer answers here.
  std::function<void(uint8_t)> OnTx;
  // Called when 02h finds the queue empty; it may refill Rx.
  std::function<void()> OnStarve;
  // If the queue is still empty afterwards, a real driver would block for
  // good: the fake sets Starved, calls OnStarved and from then on answers
  // every call as on a lost line (FossilLineLost), which ends whatever the
  // library was doing. Without OnStarved it aborts the program.
  std::function<void()> OnStarved;
  bool Starved = false;
  // The library's clock while the fake is installed: its pauses (DelayMs)
  // advance NowMs at once, without sleeping, and then call OnPause, where a
  // scripted peer may send what comes after the pause.
  uint32_t NowMs = 0;
  std::function<void(uint16_t ms)> OnPause;

  void Push(const std::string& bytes) { Rx.insert(Rx.end(), bytes.begin(), bytes.end()); }
  std::string TxText() const { return std::string(Tx.begin(), Tx.end()); }
  // The function numbers called, in order, e.g. {0x04, 0x00, 0x06}.
  std::vector<uint8_t> Functions() const;
  // The calls as readable steps, for comparing sequences: "tx <bytes>" for a
  // run of transmitted bytes (a run ends after CR), "line XX" (00h),
  // "flow XX" (0Fh), "purge-tx" (09h), "purge-rx" (0Ah), "dtr N" (06h),
  // "init", "deinit"; receives, peeks, status and the waits (1Ch, 1Dh) are
  // left out.
  std::vector<std::string> Trace() const;
};

// Resets the fake and installs it as PortDriver, with its clock behind
// DelayMs and ClockMs; returns it.
FakeFossil& FakeFossilInstall();
// The currently installed fake.
FakeFossil& Fake();
