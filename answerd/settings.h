// answerd's settings: the configuration file (plain `key = value` lines,
// `#` comments) and the options that stand for its keys.
#pragma once
#include <map>
#include <string>
#include <vector>

struct Settings {
  std::string Device = "/dev/ttyACM0";
  std::string Modem = "auto";  // auto, kovra, usr5637, cx930xx
  std::string Spool = "/var/lib/answerd";
  int Rings = 4;               // answer after this many rings
  std::string Greeting;        // a voice file or a WAV; empty: none (the beep alone)
  std::string BlockedGreeting; // played to a blocked caller before hanging up; empty: none
  int MaxMessage = 120;        // seconds
  int Silence = 5;             // seconds of quiet that end a message; 0: off
  std::string Blocked;         // file of numbers or prefixes; empty: SPOOL/blocked
  std::string Allowed;         // likewise; empty: SPOOL/allowed
  std::string Screen = "off";   // off, unknown (callers without a number), all
  std::string ScreenGreeting;   // "press 1 to leave a message"
  int ScreenSeconds = 5;        // how long a screened caller has for the 1
  std::string Pin;             // the owner's PIN as its Argon2id hash; empty: no remote access
  int Tries = 3;               // modem set-up tries before a pause
  int RetryPause = 60;         // seconds between rounds of tries
  bool Verbose = false;
  // answerd web: the address to serve on, and the file with the password's
  // hash (needed for an address other than loopback).
  std::string Listen = "127.0.0.1:8023";
  std::string WebPasswordFile;
  // Commands run after each call is logged / after a message is stored, with
  // the call in ANSWERD_* environment variables; empty: none.
  std::string OnCall, OnMessage;
  // Where each key was set: "FILE:LINE" or "option --KEY", for messages.
  std::map<std::string, std::string> Origin;

  std::string BlockedFile() const { return Blocked.empty() ? Spool + "/blocked" : Blocked; }
  std::string AllowedFile() const { return Allowed.empty() ? Spool + "/allowed" : Allowed; }
  // The greeting uploaded on the web page; when it is there it is played in
  // place of `greeting`.
  std::string UploadedGreeting() const { return Spool + "/greeting.dat"; }
};

// The keys of the file, each also an option --KEY VALUE (with '-' or '_').
const std::vector<std::string>& SettingKeys();

// Sets one key from its text. False with *why saying what is wrong with the
// value (for the caller to put the file and line, or the option, in front).
bool SetSetting(Settings* s, const std::string& key, const std::string& value, std::string* why);

// Reads a configuration file into *s. False with *error as one line:
// "FILE:LINE: what is wrong" (or "FILE: what" when it cannot be read).
bool LoadSettingsFile(Settings* s, const std::string& path, std::string* error);

// Checks what the keys say together and what they name on disk (the greeting
// must be readable), for the file named `origin`. False with *error.
bool CheckSettings(const Settings& s, std::string* error);
