// `answerd run`: serves calls on the modem until stopped (or for N calls).
#pragma once
#include <string>

#include "answerd/settings.h"

// Everything that reloading the settings needs: the file and the options.
struct SettingsSource {
  std::string ConfigPath;
  bool ConfigGiven = false;  // --config: the file must be there
  std::vector<std::pair<std::string, std::string>> Options;  // key, value
};

// Reads the file (if any) and applies the options. False with *error.
bool LoadSettings(const SettingsSource& src, Settings* s, std::string* error);

// Exit status: 0 when stopped or done, 1 when the spool cannot be used.
int RunService(const SettingsSource& src, Settings s, long calls);

// One line on standard error, from any thread.
void LogLine(const std::string& line);
