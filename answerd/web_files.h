// What answerd web changes on disk besides the log: the lists (read and an
// entry taken off) and the greeting (an upload converted, checked and put in
// place in one rename), and the greeting as a WAV for the browser.
#pragma once
#include <string>

// The list file's text ("" when it is missing); not through a symlink.
bool ListFileRead(const std::string& path, std::string* text, std::string* error);
// Takes every line whose entry is `entry` off the list, under the lock that
// AppendNumber takes, keeping the other lines and their comments. *found
// is false when no line had it (the file is left alone).
bool ListFileRemove(const std::string& path, const std::string& entry, bool* found, std::string* error);

// Converts an uploaded sound file (any format tamro reads: a voice file,
// VOC, WAV, FLAC, Ogg, ...) into a voice file and puts it in place of dest
// with one rename. False with *why in plain words; dest is unchanged then.
bool GreetingInstall(const std::string& upload, const std::string& dest, std::string* why);
// A greeting file (voice file or WAV) as a 16-bit WAV for the browser.
bool GreetingAsWav(const std::string& path, std::string* wav, std::string* why);
