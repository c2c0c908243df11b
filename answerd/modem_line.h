// The line on a voice modem, through the toolkit's modem library.
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "answerd/line.h"

struct ModemLineOptions {
  std::string Device;
  std::string Modem;   // auto or a profile name
  int SilenceTenths;   // silence detection time; 0: off
  std::function<void(const std::string&)> Verbose;  // the modem dialogue, or empty
};

std::unique_ptr<Line> MakeModemLine(const ModemLineOptions& options);

// Asks the operation under way (a greeting, a recording) to end as soon as
// it can; safe to call from the shutdown catcher.
void ModemLineInterrupt();
