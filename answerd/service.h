// `answerd run`: serves calls on the modem until stopped (or for N calls).
#pragma once
#include <memory>
#include <string>

#include "answerd/line.h"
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
// The line is the modem on s.Device unless one is given (the tests' fake).
int RunService(const SettingsSource& src, Settings s, long calls, std::unique_ptr<Line> line = nullptr);

// One line on standard error, from any thread.
void LogLine(const std::string& line);
