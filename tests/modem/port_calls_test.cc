// The port operations against the recording fake driver: which FOSSIL calls
// each one makes, with which registers, and what it returns.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/fake_fossil.h"
#include "modem/port.h"

namespace {

// Only the function number, AL and the port in DX vary between expectations. DX defaults to port
// 1, so Fn(0x09) reads as function 09h on port 1, and a case on another port has to spell out AL
// to reach the third argument.
FakeCall Fn(uint8_t ah, uint8_t al = 0, uint16_t dx = 1) { return {ah, al, 0, dx}; }

// One port operation and its full expected effect. Calls is the exact sequence, so an empty list
// asserts that the operation finished, or refused its arguments, without reaching the driver.
struct CallCase {
  std::string Name;
  std::function<void(FakeFossil&)> Setup;  // may be empty
  std::function<int16_t()> Op;
  std::vector<FakeCall> Calls;
  int16_t Result;
};

// GoogleTest finds this overload by argument lookup and prints the case's name in a failure
// instead of dumping the object's bytes.
void PrintTo(const CallCase& c, std::ostream* os) { *os << c.Name; }

// The fake behind the port layer; the break hook and the real driver are put
// back afterwards.
class WithFake : public testing::Test {
 protected:
  void SetUp() override { FakeFossilInstall(); }
  void TearDown() override {
    // Cases such as OpenDemoPort open the port and never close it, so the break hook would
    // otherwise stay in place for the next test.
    PortBreakRemove();
    ModemState.BreakFlag = 0;
    // PortDriver is a global: left on the fake, it would carry over into later tests of the same
    // program.
    PortDriver = FossilInt14;
  }
};

// WithFake already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class PortCalls : public WithFake, public testing::WithParamInterface<CallCase> {};

TEST_P(PortCalls, MakesTheseDriverCalls) {
  const CallCase& c = GetParam();
  // A case without preparation holds nullptr here, and calling an empty std::function throws.
  if (c.Setup) c.Setup(Fake());
  EXPECT_EQ(c.Op(), c.Result);
  // Comparing the whole log catches an extra, missing or reordered call. It has to follow the line
  // above, which runs the operation.
  EXPECT_EQ(Fake().Calls, c.Calls);
}

// The first four calls are those the Init case expects of PortInit: start the driver, set the
// line, raise DTR, set flow control. Opening then sets flow control again and purges output before
// input. 0x03 stands for 19200 baud, no parity, one stop bit and eight data bits.
const FakeCall kOpenCalls[] = {Fn(0x04), Fn(0x00, 0x03), Fn(0x06, 1), Fn(0x0F, 0xF2),
                               Fn(0x0F, 0xF2), Fn(0x09), Fn(0x0A)};

auto Absent = [](FakeFossil& f) { f.Present = false; };
auto Full = [](FakeFossil& f) { f.TxFull = true; };
auto HasX = [](FakeFossil& f) { f.Push("x"); };

// Argument order differs between operations: PortOpen and PortSetParams take data bits before stop
// bits, PortInit and PortSetLine the reverse. A missing driver ends an open after 04h, while a bad
// line setting found later is followed by 05h to release the driver. PortSetLine tests stop bits,
// data bits, parity and then rate, so 110, 'x', 3, 9 gives -28 although all four are bad.
// PortPutcNoWait sends the low byte but returns its whole argument: 0x141 sends 0x41 and returns
// 0x141.
INSTANTIATE_TEST_SUITE_P(
    Operations, PortCalls,
    testing::Values(
        CallCase{"OpenDemoPort", nullptr, [] { return PortOpen(1, 19200, 'N', 8, 1); },
                 {std::begin(kOpenCalls), std::end(kOpenCalls)}, 1},
        CallCase{"OpenPortZero", nullptr, [] { return PortOpen(0, 38400, 'n', 8, 1); },
                 {Fn(0x04, 0, 0), Fn(0x00, 0x23, 0), Fn(0x06, 1, 0), Fn(0x0F, 0xF2, 0), Fn(0x0F, 0xF2, 0),
                  Fn(0x09, 0, 0), Fn(0x0A, 0, 0)},
                 0},
        CallCase{"OpenWithoutDriver", Absent, [] { return PortOpen(1, 19200, 'N', 8, 1); }, {Fn(0x04)}, -1},
        CallCase{"OpenThreeStopBits", nullptr, [] { return PortOpen(1, 19200, 'N', 8, 3); },
                 {Fn(0x04), Fn(0x05)}, -1},
        CallCase{"OpenBadRate", nullptr, [] { return PortOpen(1, 110, 'N', 8, 1); }, {Fn(0x04), Fn(0x05)}, -1},
        CallCase{"InitWithoutDriver", Absent, [] { return PortInit(1, 19200, 'N', 1, 8); }, {Fn(0x04)}, -3},
        CallCase{"InitBadParity", nullptr, [] { return PortInit(1, 19200, 'x', 1, 8); }, {Fn(0x04), Fn(0x05)}, -1},
        CallCase{"Init", nullptr, [] { return PortInit(2, 9600, 'E', 2, 7); },
                 {Fn(0x04, 0, 2), Fn(0x00, 0xFE, 2), Fn(0x06, 1, 2), Fn(0x0F, 0xF2, 2)}, 2},
        CallCase{"CloseNeverOpened", nullptr, [] { return PortClose(1); }, {Fn(0x06, 0), Fn(0x05)}, 0},
        CallCase{"SetParamsBadRate", nullptr, [] { return PortSetParams(1, 110, 'N', 8, 1); }, {}, 0},
        CallCase{"SetParamsSwapsStopAndData", nullptr, [] { return PortSetParams(1, 38400, 'N', 7, 2); },
                 {Fn(0x00, 0x26)}, 0},
        CallCase{"SetLineStopBitsTestedFirst", nullptr, [] { return PortSetLine(1, 110, 'x', 3, 9); }, {}, -28},
        CallCase{"SetLineDataBits", nullptr, [] { return PortSetLine(1, 110, 'x', 1, 9); }, {}, -27},
        CallCase{"SetLineParity", nullptr, [] { return PortSetLine(1, 110, 'x', 1, 8); }, {}, -26},
        // All 16 bits of the parity take part: 'N' with a high byte is no parity letter.
        CallCase{"SetLineParityHighByte", nullptr, [] { return PortSetLine(1, 19200, 0x14E, 1, 8); }, {}, -26},
        CallCase{"SetLineRate", nullptr, [] { return PortSetLine(1, 110, 'N', 1, 8); }, {}, -25},
        CallCase{"SetLineRateZero", nullptr, [] { return PortSetLine(1, 0, 'N', 1, 8); }, {}, -25},
        CallCase{"PutcLowByte", nullptr, [] { return PortPutc(1, -128); }, {Fn(0x01, 0x80)}, 0},
        CallCase{"GetcGivesAx", HasX, [] { return PortGetc(1); }, {Fn(0x02)}, 'x'},
        CallCase{"PeekNothing", nullptr, [] { return PortPeek(1); }, {Fn(0x0C)}, -8},
        CallCase{"PeekByte", HasX, [] { return PortPeek(1); }, {Fn(0x0C)}, 'x'},
        CallCase{"PutcNoWaitTaken", nullptr, [] { return PortPutcNoWait(1, 0x141); }, {Fn(0x0B, 0x41)}, 0x141},
        CallCase{"PutcNoWaitFull", Full, [] { return PortPutcNoWait(1, 'A'); }, {Fn(0x0B, 'A')}, -1},
        CallCase{"PutcNoWaitFFTaken", nullptr, [] { return PortPutcNoWait(1, -1); }, {Fn(0x0B, 0xFF)}, -1},
        CallCase{"PutcNoWaitFFFull", Full, [] { return PortPutcNoWait(1, -1); }, {Fn(0x0B, 0xFF)}, -1},
        CallCase{"DtrLowByte", nullptr, [] { return PortDtr(1, 0x101); }, {Fn(0x06, 1)}, 0},
        CallCase{"PurgeTx", nullptr, [] { return PortPurge(1, 0xF1); }, {Fn(0x09)}, 0},
        CallCase{"PurgeRx", nullptr, [] { return PortPurge(1, 0xF8); }, {Fn(0x0A)}, 0},
        CallCase{"PurgeBoth", nullptr, [] { return PortPurge(1, 0xF9); }, {Fn(0x09), Fn(0x0A)}, 0},
        CallCase{"PurgeOther", nullptr, [] { return PortPurge(1, 0xF2); }, {}, 0},
        CallCase{"HwFlowOn", nullptr, [] { return PortHwFlow(1, 1); }, {Fn(0x0F, 0xF2)}, 0},
        CallCase{"HwFlowOff", nullptr, [] { return PortHwFlow(1, 0); }, {Fn(0x0F, 0xF0)}, 0},
        CallCase{"HwFlowTwoIsOff", nullptr, [] { return PortHwFlow(1, 2); }, {Fn(0x0F, 0xF0)}, 0},
        CallCase{"SwFlowOne", nullptr, [] { return PortSwFlow(1, 1); }, {Fn(0x0F, 0xF9)}, 0},
        CallCase{"SwFlowOther", nullptr, [] { return PortSwFlow(1, 0); }, {Fn(0x0F, 0xFB)}, 0},
        CallCase{"FlowLowByte", nullptr, [] { return PortFlow(1, 0x1F8); }, {Fn(0x0F, 0xF8)}, 0},
        CallCase{"NegativePortGoesUnchanged", nullptr, [] { return PortDeinit(-1); }, {Fn(0x05, 0, 0xFFFF)}, 0}),
    [](const auto& info) { return info.param.Name; });

// The line parameter byte that 00h receives.
struct LineCase {
  int32_t Rate;
  // Kept as 16 bits, as PortSetLine looks at more than the low byte of the parity.
  int16_t Parity;
  int16_t Stop;
  int16_t Data;
  // Rate code in bits 7-5, parity in 4-3, two stop bits in bit 2, data bits less five in 1-0. For
  // 9600, none, 1, 8 that is 0xE0 + 0x03 = 0xE3.
  uint8_t Byte;
};

// Rate, parity letter as given, stop bits, data bits: "19200_e18".
std::string LineCaseName(const LineCase& c) {
  // The cast appends the parity as a letter instead of a number. Its case is kept because test
  // names must be unique and both 'E' and 'e' are tried.
  return std::to_string(c.Rate) + "_" + static_cast<char>(c.Parity) + std::to_string(c.Stop) + std::to_string(c.Data);
}
void PrintTo(const LineCase& c, std::ostream* os) { *os << LineCaseName(c); }

class LineByte : public testing::TestWithParam<LineCase> {};

TEST_P(LineByte, GoesToTheDriver) {
  const LineCase& c = GetParam();
  FakeFossilInstall();
  EXPECT_EQ(PortSetLine(1, c.Rate, c.Parity, c.Stop, c.Data), 0);
  EXPECT_EQ(Fake().Calls, std::vector<FakeCall>{Fn(0x00, c.Byte)});
  // The checks above are EXPECTs, which do not leave the test, so a mismatch still reaches this
  // restore.
  PortDriver = FossilInt14;
}

// Rates above 38400 share its code 0x23. 115200 is 0x1C200, whose low 16 bits are 49664, hence the
// separate case with that value; 19200 + 0x70000 reduces to 19200 and gives 0x03.
INSTANTIATE_TEST_SUITE_P(
    Rates, LineByte,
    testing::Values(LineCase{300, 'N', 1, 8, 0x43}, LineCase{600, 'N', 1, 8, 0x63}, LineCase{1200, 'N', 1, 8, 0x83},
                    LineCase{2400, 'N', 1, 8, 0xA3}, LineCase{4800, 'N', 1, 8, 0xC3},
                    LineCase{9600, 'N', 1, 8, 0xE3}, LineCase{19200, 'N', 1, 8, 0x03},
                    LineCase{38400, 'N', 1, 8, 0x23}, LineCase{57600, 'N', 1, 8, 0x23},
                    LineCase{115200, 'N', 1, 8, 0x23},
                    // Only the low 16 bits of the rate count.
                    LineCase{19200 + 0x70000, 'N', 1, 8, 0x03}, LineCase{49664, 'N', 1, 8, 0x23}),
    [](const auto& info) { return LineCaseName(info.param); });

// 19200 has rate code 0, so the byte shows the frame bits alone: even parity adds 0x18, odd 0x08,
// and a second stop bit 0x04.
INSTANTIATE_TEST_SUITE_P(Frames, LineByte,
                         testing::Values(LineCase{19200, 'E', 1, 8, 0x1B}, LineCase{19200, 'e', 1, 8, 0x1B},
                                         LineCase{19200, 'O', 1, 8, 0x0B}, LineCase{19200, 'o', 1, 8, 0x0B},
                                         LineCase{19200, 'n', 2, 5, 0x04}, LineCase{19200, 'N', 1, 6, 0x01},
                                         LineCase{19200, 'N', 1, 7, 0x02}),
                         [](const auto& info) { return LineCaseName(info.param); });

// A driver whose receive answers are scripted AX values, for results that the
// recording fake cannot give.
std::vector<uint16_t> Answers;
// Both the count of driver calls and the position in Answers, so a test must reset it whenever it
// loads a new script.
int GetcCalls = 0;
// Every call takes the next answer, whatever function was requested. The index is unchecked, so
// Answers needs an entry for each expected call.
void ScriptedDriver(FossilRegs* regs) {
  ++GetcCalls;
  regs->AX = Answers[GetcCalls - 1];
}

// 02h's AX: the byte in AL (AH is line status), nothing when a terminating
// signal ended the wait, or the lost line.
TEST(PortGetcWait, MapsTheDriversAnswers) {
  // 0x6042 has status bits in AH that must be dropped to give 0x42. The last two must be
  // recognised as whole words, since their low bytes alone would pass for data 0xFF and 0x00.
  Answers = {0x0041, 0x6042, 0xFFFF, 0x8000};
  GetcCalls = 0;
  PortDriver = ScriptedDriver;
  EXPECT_EQ(PortGetcWait(1), 0x41);
  EXPECT_EQ(PortGetcWait(1), 0x42);
  EXPECT_EQ(PortGetcWait(1), PortNothing);
  EXPECT_EQ(PortGetcWait(1), PortLineLost);
  // Four reads made four driver calls, so PortNothing is returned at once and not retried inside
  // PortGetcWait.
  EXPECT_EQ(GetcCalls, 4);
  PortDriver = FossilInt14;
}

TEST(PortPeek, LeavesTheByteForGetc) {
  FakeFossil& f = FakeFossilInstall();
  f.Push("xy");
  EXPECT_EQ(PortPeek(1), 'x');
  EXPECT_EQ(PortGetc(1), 'x');
  // Seeing 'y' here shows that the peek removed nothing and PortGetc removed exactly one byte.
  EXPECT_EQ(PortPeek(1), 'y');
  PortDriver = FossilInt14;
}

using PortOpenState = WithFake;

TEST_F(PortOpenState, OpenHooksTheBreakKeyAndClearsTheFlag) {
  // Set beforehand so that the zero checked after the open proves it was cleared, not merely never
  // set.
  ModemState.BreakFlag = 1;
  ASSERT_EQ(PortOpen(1, 19200, 'N', 8, 1), 1);
  EXPECT_EQ(ModemState.BreakHooked, 1);
  EXPECT_EQ(ModemState.BreakFlag, 0);
  EXPECT_EQ(PortClose(1), 0);
  EXPECT_EQ(ModemState.BreakHooked, 0);
}

// Covers both ways to fail: no driver at all, then a driver that starts but is given four stop
// bits.
TEST_F(PortOpenState, FailedOpenLeavesTheHookOut) {
  Fake().Present = false;
  EXPECT_EQ(PortOpen(1, 19200, 'N', 8, 1), -1);
  EXPECT_EQ(ModemState.BreakHooked, 0);
  Fake().Present = true;
  EXPECT_EQ(PortOpen(1, 19200, 'N', 8, 4), -1);
  EXPECT_EQ(ModemState.BreakHooked, 0);
}

}  // namespace
