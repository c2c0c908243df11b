/*
 * Plays the modem's end of the line byte by byte: Feed takes one byte from the program and returns
 * what the modem sends back, and Execute answers a finished command line and may switch to a voice
 * mode. AttachPeer runs this inside the fake driver's OnTx, in the caller's thread. PtyPeer runs
 * it in a thread of its own over a pseudo-terminal, where Mu covers both Feed and Outbox.
 */
#include "modem_peer.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "fake_fossil.h"

namespace {
bool Has(const std::string& s, const char* what) { return s.find(what) != std::string::npos; }
}  // namespace

std::string ModemPeer::Feed(uint8_t b) {
  Received.push_back(static_cast<char>(b));
  // Checked ahead of the mode's own handling, so the third '+' is not stored as voice data, though
  // the first two already were in VoiceTx.
  if (State != Mode::Command && EscapeEndsVoice) {
    EscTail.push_back(static_cast<char>(b));
    if (EscTail.size() > 3) EscTail.erase(0, 1);
    if (EscTail == "+++") {
      EscTail.clear();
      State = Mode::Command;
      PendingDle = false;
      return Verbose ? "\r\nOK\r\n" : "\r\n0\r\n";
    }
  }
  switch (State) {
    case Mode::Command: {
      // XON and XOFF here come from the terminal's own flow control, not
      // from the library: a modem takes them as pacing and does not echo them.
      if (b == 0x11 || b == 0x13) return "";
      std::string out;
      if (Echo) out.push_back(static_cast<char>(EchoByte >= 0 ? EchoByte : b));
      if (b == '\r') return out + Execute();
      if (b != '\n') Line.push_back(static_cast<char>(b));
      return out;
    }
    case Mode::VoiceTx: {
      TxTail.push_back(static_cast<char>(b));
      // The tail holds raw bytes, DLEs included, because TxEnd is compared with them; a TxEnd
      // longer than four bytes could never match.
      if (TxTail.size() > 4) TxTail.erase(0, 1);
      if (PendingDle) {
        PendingDle = false;
        if (b == 0x03) {
          // A DLE ETX pair: the end when the bytes up to it are this modem's
          // form; otherwise the modem does not take it.
          const bool ends = TxTail.size() >= TxEnd.size() && TxTail.compare(TxTail.size() - TxEnd.size(), TxEnd.size(), TxEnd) == 0;
          TxTail.clear();
          if (!ends) return "";
          State = Mode::Command;
          return TxEndAnswer;
        }
        // A doubled DLE is one data byte: 41 10 10 42 adds 41 10 42 to VoiceData.
        if (b != 0x10) return "";  // not data; a modem would ignore it
      } else if (b == 0x10) {
        PendingDle = true;
        return "";
      }
      VoiceData.push_back(static_cast<char>(b));
      // Events are keyed by the count of unescaped data bytes, so DLE pairs do not shift them.
      auto ev = TxEvents.find(VoiceData.size());
      return ev == TxEvents.end() ? "" : ev->second;
    }
    case Mode::VoiceRx:
      RxTail.push_back(static_cast<char>(b));
      if (RxTail.size() > RxEnd.size()) RxTail.erase(0, RxTail.size() - RxEnd.size());
      if (RxTail == RxEnd) {
        State = Mode::Command;
        RxTail.clear();
        return Trailer + "\x10\x03" + EndAnswer;
      }
      return "";
  }
  return "";
}

std::string ModemPeer::Execute() {
  const std::string line = Line;
  Line.clear();
  Lines.push_back(line);
  if (Track) {
    // &F comes first so that the rest of the line can override it: "AT&FE0" ends with echo off.
    // The new settings already govern this line's answer, but its CR has been echoed.
    if (Has(line, "&F")) Echo = true, Quiet = false, Verbose = true;
    if (Has(line, "E0")) Echo = false;
    if (Has(line, "E1")) Echo = true;
    if (Has(line, "Q1")) Quiet = true;
    if (Has(line, "Q0")) Quiet = false;
    if (Has(line, "V0")) Verbose = false;
    if (Has(line, "V1")) Verbose = true;
  }
  std::string out;
  // A match in Answers, or Quiet, leaves the Replies queue untouched for a later line.
  const auto answer = std::find_if(Answers.begin(), Answers.end(), [&](const auto& a) { return Has(line, a.first.c_str()); });
  if (!Quiet && answer != Answers.end()) {
    out = answer->second;
  } else if (!Quiet) {
    if (!Replies.empty()) {
      out = Replies.front();
      Replies.pop_front();
    } else {
      out = Verbose ? "\r\nOK\r\n" : "\r\n0\r\n";
    }
  }
  if (Has(line, "+VTX")) State = Mode::VoiceTx;
  if (Has(line, "+VRX")) {
    State = RecordingEnds ? Mode::Command : Mode::VoiceRx;
    out += Recording;
  }
  return out;
}

void AttachPeer(FakeFossil& fake, ModemPeer& peer) {
  // Both objects are captured by reference and must outlive the hook.
  fake.OnTx = [&fake, &peer](uint8_t b) { fake.Push(peer.Feed(b)); };
}

PtyPeer::PtyPeer(int16_t port, ModemPeer& peer)
    : Peer(peer), Pty(port, PtyPort::RawSlave | PtyPort::NonBlockingMaster) {
  if (Pty.Ok()) Thread = std::thread([this] { Run(); });
}

PtyPeer::~PtyPeer() { Stop(0); }

void PtyPeer::Stop(int idleMs) {
  // Set before Stopping, so that Run cannot see the stop with an old idle time.
  IdleMs = idleMs;
  Stopping = true;
  if (Thread.joinable()) Thread.join();
}

void PtyPeer::Run() {
  using Clock = std::chrono::steady_clock;
  std::string pending;
  auto lastActivity = Clock::now();
  auto lastWrite = Clock::now();
  for (;;) {
    // At a rate the loop's 5 ms round paces the writing.
    const bool paced = RateBps.load() != 0;
    // Paced output does not ask for POLLOUT: a writable device would end the poll at once and the
    // loop would spin.
    pollfd p{Pty.Master, static_cast<short>(POLLIN | (pending.empty() || paced ? 0 : POLLOUT)), 0};
    const int r = poll(&p, 1, 5);
    bool active = false;
    {
      std::lock_guard<std::mutex> lock(Mu);
      pending += Outbox;
      Outbox.clear();
    }
    if (r > 0 && (p.revents & POLLIN)) {
      uint8_t buf[4096];
      const ssize_t n = read(Pty.Master, buf, sizeof buf);
      if (n > 0) {
        active = true;
        std::lock_guard<std::mutex> lock(Mu);
        for (ssize_t i = 0; i < n; ++i) pending += Peer.Feed(buf[i]);
      }
    }
    if (!pending.empty()) {
      // At a rate: what the time since the last write allows.
      size_t most = pending.size();
      const uint32_t rate = RateBps.load();
      const auto now = Clock::now();
      if (rate != 0) {
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(now - lastWrite).count();
        // At rate 2000, 5000 us allow 10 bytes; the 20000 us cap limits a burst after a pause to
        // 40.
        most = std::min(most, static_cast<size_t>(std::min<long long>(us, 20000) * rate / 1000000));
      }
      // Left alone when nothing is due, so that at low rates the time adds up to a whole byte.
      if (most > 0) lastWrite = now;
      const ssize_t n = most == 0 ? 0 : write(Pty.Master, pending.data(), most);
      if (n > 0) {
        pending.erase(0, static_cast<size_t>(n));
        active = true;
      }
    }
    if (active) lastActivity = Clock::now();
    // With an idle time of 0 this ends the loop after the current round, even with bytes still
    // pending.
    if (Stopping && Clock::now() - lastActivity >= std::chrono::milliseconds(IdleMs.load())) break;
  }
}
