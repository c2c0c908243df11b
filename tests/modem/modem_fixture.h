// The fixture of the modem library tests: the fake driver installed, with a
// scripted modem behind it, and the library's flags set as a case wants them.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "support/fake_fossil.h"
#include "modem/command.h"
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

class ModemFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    fake = &FakeFossilInstall();
    FakeThrowOnStarve(*fake);
    AttachPeer(*fake, peer);
    SetFlags({1, 1, 1});
    ModemState.BreakFlag = 0;
  }
  void TearDown() override {
    SetFlags({0, 0, 0});
    ModemState.BreakFlag = 0;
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
