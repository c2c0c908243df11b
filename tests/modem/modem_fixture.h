// The fixture of the modem library tests: the fake driver installed, with a
// scripted modem behind it, and the library's flags set as a case wants them.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "support/fake_fossil.h"
#include "modem/command.h"
#include "modem/context.h"
#include "modem/state.h"
#include "support/modem_peer.h"

struct Flags {
  int16_t Verbose, EchoOn, ResultsOn;
  bool operator==(const Flags&) const = default;
};

inline Flags CurrentFlags() { return {ModemState.Verbose, ModemState.EchoOn, ModemState.ResultsOn}; }

inline void PrintTo(const Flags& f, std::ostream* os) {
  *os << "{Verbose " << f.Verbose << ", EchoOn " << f.EchoOn << ", ResultsOn " << f.ResultsOn << "}";
}

// Voice data with every byte value in it, 0x10 included.
inline std::string Pattern(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>((i * 7 + 3) & 0xFF));
  return s;
}

// The whole contents of a file ("" if it cannot be read).
inline std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A test name made from bytes: letters and digits as they are, CR and LF as
// "Cr" and "Lf", a blank as '_', any other byte as 'x' and two hex digits.
inline std::string BytesName(const std::string& bytes) {
  if (bytes.empty()) return "Empty";
  std::string name;
  for (char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    if ((b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z')) {
      name.push_back(ch);
    } else if (b == '\r') {
      name += "Cr";
    } else if (b == '\n') {
      name += "Lf";
    } else if (b == ' ') {
      name.push_back('_');
    } else {
      static const char Hex[] = "0123456789abcdef";
      name += {'x', Hex[b >> 4], Hex[b & 15]};
    }
  }
  return name;
}

// Makes a receive from the fake's empty queue (which would block for good) a
// failure of the running test; the fake then answers as on a lost line, so
// the library's operation ends there.
inline void FakeFailOnStarve(FakeFossil& fake) {
  fake.OnStarved = [] { ADD_FAILURE() << "the library received from an empty queue: it would block forever"; };
}

// The modem holds the line (XOFF) just after the first DLE of the voice has
// gone into the driver, before the second byte of its pair: the DLE waits in
// the driver. The hold ends at Release(), or once the fake clock reaches
// releaseAtMs (0: not by itself).
inline void HoldAtFirstDle(FakeFossil& fake, uint32_t releaseAtMs) {
  auto held = std::make_shared<bool>(false);
  fake.OnTx = [&fake, held](uint8_t b) {
    if (b != 0x10 || *held) return;
    *held = true;
    fake.TxFull = true;
    fake.TxOnLine = fake.Tx.size() - 1;
  };
  fake.OnPause = [&fake, releaseAtMs](uint16_t) {
    if (releaseAtMs != 0 && fake.NowMs >= releaseAtMs) {
      fake.TxFull = false;
      fake.TxOnLine = SIZE_MAX;
    }
  };
}

inline void ReleaseHold(FakeFossil& fake) {
  fake.TxFull = false;
  fake.TxOnLine = SIZE_MAX;
}

class ModemFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    fake = &FakeFossilInstall();
    FakeFailOnStarve(*fake);
    AttachPeer(*fake, peer);
    SetFlags({1, 1, 1});
    ModemState.BreakFlag = 0;
  }
  void TearDown() override {
    SetFlags({0, 0, 0});
    ModemState.BreakFlag = 0;
    ModemContextResetReception();
  }
  // Sets the library's flags and makes the peer modem agree with them.
  void SetFlags(Flags f) {
    ModemState.Verbose = f.Verbose;
    ModemState.EchoOn = f.EchoOn;
    ModemState.ResultsOn = f.ResultsOn;
    peer.Verbose = f.Verbose != 0;
    peer.Echo = f.EchoOn != 0;
    peer.Quiet = f.ResultsOn == 0;
  }
  FakeFossil* fake = nullptr;
  ModemPeer peer;
};
