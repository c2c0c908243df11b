// What answerd web changes on disk besides the log: the lists (read) and the greeting (an upload converted, checked and put in
// place in one rename), and the greeting as a WAV for the browser.
#pragma once
#include <string>

// The list file's text ("" when it is missing); not through a symlink.
bool ListFileRead(const std::string& path, std::string* text, std::string* error);

// Converts an uploaded sound file (any format tamro reads: a voice file,
// VOC, WAV, FLAC, Ogg, ...) into a voice file and puts it in place of dest
// with one rename. False with *why in plain words; dest is unchanged then.
bool GreetingInstall(const std::string& upload, const std::string& dest, std::string* why);
// A greeting file (voice file or WAV) as a 16-bit WAV for the browser.
bool GreetingAsWav(const std::string& path, std::string* wav, std::string* why);
