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
bool AppendNumber(const std::string& path, const std::string& entry, bool* already, std::string* error);
