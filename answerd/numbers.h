// The blocked and allowed lists: files of numbers or prefixes, one a line,
// `#` comments. An entry is a number (digits, an optional leading +), a
// prefix (a number followed by *: 1900* matches every number that begins
// with 1900), or one of the words private and unknown, which match a call
// whose caller ID says the number is withheld (P) or out of area / missing.
#pragma once
#include <string>
#include <vector>

struct NumberList {
  std::vector<std::string> Exact, Prefixes;
  bool Private = false, Unknown = false;

  // noNumber: 'P' withheld, 'O' out of area, 0 when a number may be there.
  bool Matches(const std::string& number, char noNumber) const;
};

// Checks one entry's form; false with *why.
bool NumberEntryValid(const std::string& entry, std::string* why);

// Reads a list. A missing file is an empty list. False with *error as one
// line naming the file and line.
bool LoadNumberList(const std::string& path, NumberList* list, std::string* error);

// Appends an entry to a list file (made if missing), under an exclusive lock
// so that two writers never lose a line. *already is set when the entry is
// in the file already (nothing is written then). False with *error.
// Neither reading nor appending follows a symbolic link: the spool's user
// could point one anywhere, so a list that is a link is refused.
bool AppendNumber(const std::string& path, const std::string& entry, bool* already, std::string* error);

// Text from the telephone line is data. LineText keeps printable UTF-8 and
// shows everything else as \xHH: control characters (C0, DEL, C1) and bytes
// that are not UTF-8. The result has no control character, is valid UTF-8,
// and LineText(LineText(t)) == LineText(t), so it is safe in the log, in a
// table on a terminal and in JSON.
std::string LineText(const std::string& raw);

// A number from the line, as the log holds it: digits, +, * and # only;
// anything else is no number (empty, so the call counts as unknown).
std::string LineNumber(const std::string& raw);

// The length of the valid UTF-8 sequence that starts at t[at] (1 to 4), or 0
// when the byte there starts none (overlong forms and surrogates are none).
size_t Utf8SequenceAt(const std::string& t, size_t at);
