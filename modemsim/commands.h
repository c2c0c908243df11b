// The AT command interpreter of the modem: the settings it keeps, and one
// table row per command (its name, the forms it takes, its handler). It only
// changes settings and says what the modem is to do next; the modem carries
// that out (starting a transmission, answering the call, playing a tone).
#pragma once
#include <array>
#include <map>
#include <string>
#include <vector>

#include "modemsim/profiles.h"

namespace modemsim {

// Flow control toward and from the program.
enum class Flow { None, Hardware, XonXoff };

struct Settings {
  bool Echo = true, Quiet = false, Verbose = true;
  int Fclass = 0;
  int Vsm = 0;      // the +VSM mode (its first value)
  int VsmRate = 0;  // the sample rate asked for; 0: the mode's default
  int Vls = 0;
  Flow FlowControl = Flow::Hardware;
  int Vcid = 0;           // caller ID: 0 none, 1 formatted, 2 unformatted
  int VsdSensitivity = 128;
  int VsdTime = 0;        // silence detection time in 0.1 s; 0: off
  std::array<int, 100> S{};
  // Everything that is only stored and shown, by name (X, &C, +VGT, -STE...).
  std::map<std::string, std::string> Stored;
};

// What a command line asks of the modem besides changing settings.
enum class Action { None, Transmit, Receive, Answer, Hangup, Dial, Online };

struct Reply {
  std::vector<std::string> Info;   // information text sent before the result
  std::vector<std::string> Notes;  // for the transcript
  std::string Why;                 // the reason of an ERROR
  std::string Result;              // a result other than OK (e.g. "VCON"); empty: OK
  double ToneSeconds = 0;
  std::string Dialled;    // ATD: the number, digits only
  bool StayInCommand = false;  // ATD...; (a voice call)
  bool Reset = false;          // Z: back on hook with the stored settings
  Action Act = Action::None;
};

// The settings after AT&F.
Settings FactorySettings(const Profile& profile);

// Runs the commands of one line (the text after nothing was stripped: it
// starts with "AT"). Settings before an error stay changed, as on a modem.
// False with the reason in reply.Why on an error.
bool RunLine(const std::string& line, const Profile& profile, Settings& settings, Settings& saved,
             Reply& reply);

// The mode +VSM chose, never nullptr (the profile's default if the setting
// is not one of its modes).
const VsmMode& ActiveVsm(const Profile& profile, const Settings& settings);
int ActiveRate(const Profile& profile, const Settings& settings);

}  // namespace modemsim
