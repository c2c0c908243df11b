// Caller ID as modems of each family write it, read line by line into the
// calls it belongs to.
#include "modem/callerid.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Feeds scripted modem output through the caller ID reader and compares what it gathers with the
// expected calls. The layout test cuts each text into lines, passes them with one reader and one
// call record to CallerIdTakeLine, and marks an abandoned call with CallerIdCallOver. Reader and
// record live through the whole text, so a number or name left over from one call would show up in
// the next. The second test checks only how a single line is classified, with a fresh reader each
// time.
struct Want {
  const char* Number;
  const char* Name;
  // The letter sent in place of a number, such as 'O' or 'P', with Number then empty. A missing
  // line also leaves Number empty, but this stays 0.
  char NoNumber = 0;
  char NoName = 0;
  uint16_t Rings = 0;
};

// What the modem wrote while calls rang; "~" where a caller gave up (no
// ring within the gap). The calls in the order they ended.
struct LayoutCase {
  // Becomes part of the test name, so it must be unique and hold only letters, digits or
  // underscores.
  const char* Name;
  const char* Text;
  // One entry more than there are "~" marks in Text, since the last call ends with the text
  // itself.
  std::vector<Want> Calls;
};

// An abandoned call is expected with 0 rings even though it rang: in GivesUpAfterOneRing the first
// call keeps 5551234567 and JO, and the second has 2 rings and neither number nor name.
const LayoutCase LayoutCases[] = {
    {"CxBlanksAroundEquals",
     "\r\nRING\r\n\r\nDATE = 1015\r\nTIME = 1452\r\nNMBR = 0412345677\r\nNAME = WIRELESS CALLER\r\n\r\nRING\r\n",
     {{"0412345677", "WIRELESS CALLER", 0, 0, 2}}},
    {"UsrNoBlanks", "\r\nRING\r\n\r\nDATE=0117\r\nTIME=1452\r\nNMBR=5551234567\r\nNAME=WIRELESS CALLER\r\n\r\nRING\r\n",
     {{"5551234567", "WIRELESS CALLER", 0, 0, 2}}},
    {"DdnNumberAndNameO", "\r\nRING\r\n\r\nDATE = 0117\r\nTIME = 1452\r\nNAME = O\r\nDDN_NMBR= 9196278340\r\n\r\nRING\r\n",
     {{"9196278340", "", 0, 'O', 2}}},
    {"NoNameLine", "RING\r\nDATE=0117\r\nTIME=1452\r\nNMBR=5551234567\r\nRING\r\n", {{"5551234567", "", 0, 0, 2}}},
    {"OutOfAreaAndPrivate", "RING\r\nDATE = 0117\r\nNMBR = O\r\nNAME = P\r\nRING\r\n", {{"", "", 'O', 'P', 2}}},
    {"MesgPassedOver", "RING\r\nMESG = 060342DF\r\nDATE = 0117\r\nNMBR = 5551234567\r\nMESG = 0102\r\nNAME = JO\r\nRING\r\n",
     {{"5551234567", "JO", 0, 0, 2}}},
    {"BlankLinesEverywhere", "\r\n\r\nRING\r\n\r\n\r\nDATE = 0117\r\n\r\nTIME = 1452\r\n\r\n\r\nNMBR = 5551234567\r\n\r\n"
                             "NAME = JO\r\n\r\n\r\nRING\r\n\r\n",
     {{"5551234567", "JO", 0, 0, 2}}},
    {"UkBeforeTheFirstRing", "\r\nDATE=0117\r\nTIME=1452\r\nNMBR=01632960123\r\n\r\nRING\r\n\r\nRING\r\n",
     {{"01632960123", "", 0, 0, 2}}},
    {"GivesUpAfterOneRing", "RING\r\nDATE = 0117\r\nNMBR = 5551234567\r\nNAME = JO\r\n~RING\r\nRING\r\n",
     {{"5551234567", "JO", 0, 0, 0}, {"", "", 0, 0, 2}}},
    {"GivesUpThenNextWithCallerId", "RING\r\nNMBR = 5551234567\r\nNAME = JO\r\n~RING\r\nNMBR = 5559876543\r\nRING\r\n",
     {{"5551234567", "JO", 0, 0, 0}, {"5559876543", "", 0, 0, 2}}},
    {"UkGivesUpThenUkAgain", "NMBR=01632960123\r\nRING\r\n~\r\nNMBR=01632960999\r\nRING\r\nRING\r\n",
     {{"01632960123", "", 0, 0, 0}, {"01632960999", "", 0, 0, 2}}},
    {"HexMessage", "RING\r\n8013010830313137313435320207353535313233345D\r\nRING\r\n", {{"5551234", "", 0, 0, 2}}},
    {"ResultsAreNoCallerId", "OK\r\nRING\r\nNMBR = 5551234\r\nCONNECT\r\nRING\r\n", {{"5551234", "", 0, 0, 2}}},
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.Name; }

class LayoutTest : public ::testing::TestWithParam<LayoutCase> {};

void ExpectCall(const ModemCallInfo& got, const Want& want, size_t index) {
  SCOPED_TRACE("call " + std::to_string(index + 1));
  EXPECT_STREQ(got.Number, want.Number);
  EXPECT_STREQ(got.Name, want.Name);
  EXPECT_EQ(got.NoNumber, want.NoNumber);
  EXPECT_EQ(got.NoName, want.NoName);
  EXPECT_EQ(got.Rings, want.Rings);
}

TEST_P(LayoutTest, EachCallGetsItsOwnNumberAndName) {
  const LayoutCase& c = GetParam();
  CallerIdReader reader;
  ModemCallInfo call;
  ModemCallClear(&call);
  std::vector<ModemCallInfo> ended;
  std::string line;
  for (const char* at = c.Text;; ++at) {
    // Acts at once and never enters the line, so "~" belongs at the start of a line; elsewhere the
    // part already gathered would run on into the next call.
    if (*at == '~') {
      CallerIdCallOver(&reader, &call);
      // Copied after CallerIdCallOver, which is why the ring count is already back at 0 while
      // number and name are still expected.
      ended.push_back(call);
      continue;
    }
    if (*at == '\0') break;
    line += *at;
    // A line is handed over with its CR LF; text after the last LF would never reach the reader.
    if (*at != '\n') continue;
    CallerIdTakeLine(&reader, line.c_str(), false, &call);
    line.clear();
  }
  // No CallerIdCallOver here, so the last call still shows its rings.
  ended.push_back(call);
  // Must stop the test on a mismatch, because the loop below indexes both lists by the same count.
  ASSERT_EQ(ended.size(), c.Calls.size());
  for (size_t i = 0; i < ended.size(); ++i) ExpectCall(ended[i], c.Calls[i], i);
}

INSTANTIATE_TEST_SUITE_P(Modem, LayoutTest, ::testing::ValuesIn(LayoutCases),
                         [](const auto& info) { return std::string(info.param.Name); });

struct KindCase {
  const char* Line;
  // Whether the modem answers in digits: "2" is a ring only when this is set.
  bool Numeric;
  CallerIdLine Kind;
};

const KindCase KindCases[] = {
    {"RING\r\n", false, CallerIdLine::Ring},  {"  RING  \r\n", false, CallerIdLine::Ring},
    {"2\r\n", true, CallerIdLine::Ring},      {"2\r\n", false, CallerIdLine::Other},
    {"RINGING\r\n", false, CallerIdLine::Other}, {"\r\n", false, CallerIdLine::Other},
    {"MESG = 0102\r\n", false, CallerIdLine::Other}, {"= 5551234\r\n", false, CallerIdLine::Other},
    {"DDN_NMBR=5551234\r\n", false, CallerIdLine::Field}, {"NAME=\r\n", false, CallerIdLine::Field},
};

TEST(CallerIdLines, KindOfEachLine) {
  for (const KindCase& c : KindCases) {
    CallerIdReader reader;
    ModemCallInfo call;
    ModemCallClear(&call);
    EXPECT_EQ(CallerIdTakeLine(&reader, c.Line, c.Numeric, &call), c.Kind) << c.Line;
  }
}

}  // namespace
