#include "modemsim/commands.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

namespace modemsim {
namespace {

// The forms of a command: ATX (action, or a basic command without its
// number), ATX=v / ATXn (set), ATX? (read), ATX=? (test).
enum Form : unsigned { kAction = 1, kSet = 2, kRead = 4, kTest = 8 };

// Declared ahead because the two types need each other: Ctx refers to a Row, and the handler
// pointer in Row takes a Ctx.
struct Row;

// What a handler gets for one command. The references reach the caller's own objects, so a change
// to S or Saved is effective at once, and R gathers the output of the whole line, not of this
// command alone.
struct Ctx {
  const Profile& P;
  Settings& S;
  Settings& Saved;
  Reply& R;
  const Row& Cmd;
  // Exactly one Form bit, so handlers compare it with == instead of masking. RunLine has checked
  // it against the row's Forms before the handler runs.
  unsigned F;
  std::string Args;  // the number of a basic command, the text after '=' of an extended one
  // Set by a handler that ends the line; RunLine looks at it only after the handler returned true.
  bool StopLine = false;
};

using Handler = bool (*)(Ctx&);

// One command. Name must be in upper case, since RunLine upper-cases the line before the lookup,
// and several handlers serve more than one row and tell them apart by single characters of Name.
struct Row {
  const char* Name;
  unsigned Forms;
  bool Voice;         // only in the voice class (+FCLASS=8)
  bool TextArgs;      // its arguments run to ';' or the end, letters included
  const char* Range;  // what =? answers (after "NAME: "); nullptr: nothing
  Handler Run;
};

// Returns false so that a handler can reject a command in one statement, "return Fail(...)".
bool Fail(Ctx& c, const std::string& why) {
  c.R.Why = why;
  return false;
}

// Comma-separated decimal numbers; an empty field gives -1. False on
// anything else or a number over 9 digits.
bool Numbers(const std::string& s, std::vector<long>& out) {
  // Starts with one empty field, so the result has at least one element even for an empty string
  // and callers may read the first one unchecked. "8000,,5" gives 8000, -1, 5.
  out.assign(1, -1);
  for (char ch : s) {
    if (ch == ',') {
      out.push_back(-1);
    } else if (ch >= '0' && ch <= '9') {
      long& v = out.back();
      // Tested before the multiplication: a value of at most 99999999 grows to at most 999999999,
      // which fits a 32-bit long. A tenth digit after nine significant ones is refused here.
      if (v > 99999999) return false;
      v = (v < 0 ? 0 : v * 10) + (ch - '0');
    } else {
      return false;
    }
  }
  return true;
}

// The one number of a basic command (none: 0), which must be at most max.
bool BasicNumber(Ctx& c, long max, long& v) {
  std::vector<long> n;
  // A comma would make two fields, so the size test keeps a basic command to a single number.
  if (!Numbers(c.Args, n) || n.size() != 1) return Fail(c, std::string(c.Cmd.Name) + c.Args + " is not known");
  // The -1 of an empty field becomes 0, which makes ATE the same as ATE0 and ATH the same as ATH0.
  v = n[0] < 0 ? 0 : n[0];
  if (v > max) return Fail(c, std::string(c.Cmd.Name) + c.Args + " is out of range (0-" + std::to_string(max) + ")");
  return true;
}

// Takes the name from the row, so a handler shared by two commands answers under the one that was
// typed, as in "+VCID: 1" and "#CID: 1".
std::string Prefixed(const Ctx& c, const std::string& value) { return std::string(c.Cmd.Name) + ": " + value; }

// ---------------------------------------------------------- basic commands

bool Flag(Ctx& c) {
  long v = 0;
  if (!BasicNumber(c, 1, v)) return false;
  bool on = v == 1;
  // One handler for three rows, told apart by the letter; V falls to the default, so a further row
  // using Flag would need its own case.
  switch (c.Cmd.Name[0]) {
    case 'E': c.S.Echo = on; break;
    case 'Q': c.S.Quiet = on; break;
    default: c.S.Verbose = on; break;
  }
  return true;
}

// Speaker, call standard, dial modifiers and the like: nothing to do on a
// pseudo-terminal, the value is kept for &V.
bool StoreBasic(Ctx& c) {
  long v = 0;
  // The highest number allowed: 4 for X, 1 for &C, 3 for &D and 9 for the others. For a one-letter
  // name, Name[1] is the terminating zero, so the read stays within the string and matches neither
  // C nor D.
  long max = c.Cmd.Name[0] == 'X' ? 4 : c.Cmd.Name[1] == 'C' ? 1 : c.Cmd.Name[1] == 'D' ? 3 : 9;
  if (!BasicNumber(c, max, v)) return false;
  c.S.Stored[c.Cmd.Name] = std::to_string(v);
  return true;
}

bool Answer(Ctx& c) {
  c.R.Act = Action::Answer;
  c.R.Result = "VCON";  // ATA, not +VLS: answered with VCON
  return true;
}

// H or H0 hangs up. H1 goes off hook, which is requested as the same action as ATA but without the
// VCON result.
bool Hook(Ctx& c) {
  long v = 0;
  if (!BasicNumber(c, 1, v)) return false;
  c.R.Act = v == 0 ? Action::Hangup : Action::Answer;
  return true;
}

bool Reset(Ctx& c) {
  long v = 0;
  if (!BasicNumber(c, 1, v)) return false;
  // Restores what &W last stored, not the factory values; those come from &F.
  c.S = c.Saved;
  c.R.Notes.push_back("reset");
  c.R.Reset = true;  // a reset modem is on hook: a call in progress ends
  c.R.Act = Action::Hangup;
  c.StopLine = true;  // the rest of a line after Z is not looked at
  return true;
}

// Replaces the active settings only. The stored ones stay as they are until &W, so AT&F&W resets
// both.
bool Factory(Ctx& c) {
  if (c.Args != "" && c.Args != "0") return Fail(c, "unknown command &F" + c.Args);
  c.S = FactorySettings(c.P);
  c.R.Notes.push_back("factory settings");
  return true;
}

// Copies the settings as they stand at this point of the line: in ATE0&WQ1 the stored copy has
// echo off but not the Q1.
bool Write(Ctx& c) {
  long v = 0;
  if (!BasicNumber(c, 1, v)) return false;
  c.Saved = c.S;
  c.R.Notes.push_back("settings stored");
  return true;
}

bool Identify(Ctx& c) {
  long v = 0;
  if (!BasicNumber(c, 9, v)) return false;
  // The limit of 9 above is also the bound of this index, so a profile needs entries 0 to 9, with
  // nullptr for a number the modem does not answer.
  const char* text = c.P.Ati[v];
  if (!text) return Fail(c, "I" + std::to_string(v) + " is not answered by this modem");
  std::string t = text;
  // Splits the text at its newlines into one Info entry per line; "a\nb" gives "a" and "b". On the
  // last piece nl is npos, the length becomes huge and substr cuts it at the end of the text.
  for (size_t start = 0;;) {
    size_t nl = t.find('\n', start);
    c.R.Info.push_back(t.substr(start, nl - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return true;
}

// Takes the numbering of &K: 0 none, 3 hardware, 4 XON/XOFF. Store translates the values of +IFC
// into it before calling, and any other number is an error.
bool SetFlow(Ctx& c, long v) {
  if (v == 0) c.S.FlowControl = Flow::None;
  else if (v == 3) c.S.FlowControl = Flow::Hardware;
  else if (v == 4) c.S.FlowControl = Flow::XonXoff;
  else return Fail(c, "unknown command " + std::string(c.Cmd.Name) + c.Args);
  c.R.Notes.push_back(v == 0 ? "no flow control" : v == 3 ? "flow control CTS/RTS" : "flow control XON/XOFF");
  return true;
}

bool FlowBasic(Ctx& c) {
  long v = 0;
  return BasicNumber(c, 9, v) && SetFlow(c, v);
}

// The reverse of SetFlow, giving the &K number that View shows.
std::string FlowName(Flow f) { return f == Flow::None ? "0" : f == Flow::Hardware ? "3" : "4"; }

bool View(Ctx& c) {
  long v = 0;
  if (!BasicNumber(c, 0, v)) return false;
  // Run once for the active and once for the stored settings, so both listings have the same
  // layout and can be compared line by line.
  auto listing = [&](const Settings& s, const char* title) {
    auto get = [&](const char* k) {
      // Uses find instead of operator[], because the settings are const here and looking at them
      // must not add entries. A name that is not stored shows as 0.
      auto it = s.Stored.find(k);
      return it == s.Stored.end() ? std::string("0") : it->second;
    };
    c.R.Info.push_back(title);
    c.R.Info.push_back(std::string("E") + (s.Echo ? "1" : "0") + " Q" + (s.Quiet ? "1" : "0") + " V" +
                       (s.Verbose ? "1" : "0") + " X" + get("X") + " &C" + get("&C") + " &D" + get("&D") + " &K" +
                       FlowName(s.FlowControl) + " +FCLASS=" + std::to_string(s.Fclass) +
                       " +VCID=" + std::to_string(s.Vcid) + " +IFC=" + get("+IFC") + " +IPR=" + get("+IPR"));
    std::string regs;
    // Shows S0 to S12, the registers FactorySettings gives values to, as "S00:000 S01:000 S02:043"
    // and so on.
    for (int i = 0; i < 13; ++i) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "%sS%02d:%03d", i ? " " : "", i, s.S[static_cast<size_t>(i)]);
      regs += buf;
    }
    c.R.Info.push_back(regs);
  };
  listing(c.S, "ACTIVE PROFILE:");
  listing(c.Saved, "STORED PROFILE:");
  return true;
}

// Sn=v sets a register, Sn? reads it; Args holds "n=v" or "n?".
bool Register(Ctx& c) {
  size_t i = 0;
  // Reads at most three digits, which keeps n small. A fourth digit stays in the rest, where it is
  // neither '?' nor '=', so the command fails.
  long n = 0;
  while (i < c.Args.size() && std::isdigit(static_cast<unsigned char>(c.Args[i])) && i < 3) n = n * 10 + (c.Args[i++] - '0');
  if (i == 0 || n >= static_cast<long>(c.S.S.size())) return Fail(c, "S" + c.Args + ": no such register");
  std::string rest = c.Args.substr(i);
  // Taken only after n was checked against the array size; a read and a write both go through this
  // reference.
  int& reg = c.S.S[static_cast<size_t>(n)];
  if (rest == "?") {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%03d", reg);
    c.R.Info.push_back(buf);
    return true;
  }
  std::vector<long> v;
  // "S7=" is accepted: the text after '=' is empty, Numbers gives -1 and the register is set to 0.
  // A plain "S7" is refused, as it neither reads nor sets.
  if (rest.empty() || rest[0] != '=' || !Numbers(rest.substr(1), v) || v.size() != 1)
    return Fail(c, "S" + c.Args + ": say Sn=v or Sn?");
  if (v[0] > 255) return Fail(c, "S" + std::to_string(n) + " takes 0 to 255");
  reg = static_cast<int>(v[0] < 0 ? 0 : v[0]);
  return true;
}

// D: the rest of the line is the dial string. Digits, * # A-D and + are
// dialled; T P W , @ ! spaces and - ( ) . are dial modifiers and formatting;
// a ';' at the end keeps the modem in command state (a voice call).
bool Dial(Ctx& c) {
  for (char ch : c.Args) {
    // Only capitals need to be listed, since RunLine has upper-cased the line. Formatting is left
    // out of the number: "T555-12;" gives 55512 and keeps the command state.
    if (std::isdigit(static_cast<unsigned char>(ch)) || std::strchr("*#ABCD+", ch)) {
      c.R.Dialled += ch;
    } else if (ch == ';') {
      c.R.StayInCommand = true;
    } else if (!std::strchr("TPW,@! -().", ch)) {
      return Fail(c, std::string("D: '") + ch + "' is not a digit or dial modifier");
    }
  }
  if (c.R.Dialled.size() > 40) return Fail(c, "D: over 40 digits");
  c.R.Act = Action::Dial;
  // RunLine has already handed over the whole rest of the line as Args, so nothing is left to
  // parse.
  c.StopLine = true;
  return true;
}

bool Online(Ctx& c) {
  long v = 0;
  if (!BasicNumber(c, 1, v)) return false;
  c.R.Act = Action::Online;
  return true;
}

// ------------------------------------------------------- extended commands

bool Fclass(Ctx& c) {
  // Built before the form is looked at, because both the =? answer and the error message of a bad
  // value show it.
  std::string list;
  for (size_t i = 0; i < c.P.FclassCount; ++i) {
    if (i) list += ',';
    list += std::to_string(c.P.Fclasses[i]);
  }
  if (c.F == kTest) {
    c.R.Info.push_back(list);
    return true;
  }
  if (c.F == kRead) {
    c.R.Info.push_back(std::to_string(c.S.Fclass));
    return true;
  }
  std::vector<long> v;
  if (!Numbers(c.Args, v) || v.size() != 1 || v[0] < 0 || !HasFclass(c.P, static_cast<int>(v[0])))
    return Fail(c, "+FCLASS takes " + list + ", not '" + c.Args + "'");
  c.S.Fclass = static_cast<int>(v[0]);
  // Leaving the voice class also drops the chosen line, so a later return to class 8 starts from
  // +VLS value 0.
  if (v[0] != 8) c.S.Vls = 0;
  c.R.Notes.push_back(v[0] == 8 ? "voice class" : v[0] == 1 ? "fax class 1 (no fax peer is simulated)" : "data class");
  return true;
}

bool Vsm(Ctx& c) {
  const Profile& p = c.P;
  if (c.F == kTest) {
    // One method a line: cml,"name",bits,0, then the rates and the silence
    // settings, in V.253's parenthesised lists or as bare values.
    for (size_t i = 0; i < p.VsmCount; ++i) {
      const VsmMode& m = p.Vsm[i];
      std::vector<int> rates;
      for (int r : m.Rates)
        if (r) rates.push_back(r);
      // Sorted in a copy, since the order in the profile has a meaning: Rates[0] is the default.
      // Zeros are unused places and are left out, so rates 8000, 7200, 0 are listed as 7200,8000.
      std::sort(rates.begin(), rates.end());
      std::string list;
      for (int r : rates) {
        if (!list.empty()) list += ',';
        list += std::to_string(r);
      }
      std::string head = std::to_string(m.Cml) + ",\"" + m.Name + "\"," + std::to_string(m.Bits) + ",0,";
      c.R.Info.push_back(head + (p.VsmTest == VsmList::Ranges ? "(" + list + "),(0),(0)"
                                                              : std::to_string(m.Rates[0]) + ",0,0"));
    }
    return true;
  }
  if (c.F == kRead) {
    // Shows the rate in effect, not the one asked for, so a mode set without a rate reports its
    // default.
    std::string value = std::to_string(c.S.Vsm) + "," + std::to_string(ActiveRate(p, c.S)) + ",0,0";
    c.R.Info.push_back(p.VsmReadPrefix ? Prefixed(c, value) : value);
    return true;
  }
  std::vector<long> v;
  if (!Numbers(c.Args, v) || v.size() > 4 || v[0] < 0) return Fail(c, "+VSM takes cml[,rate[,scs,sel]]");
  const VsmMode* m = FindVsm(p, static_cast<int>(v[0]));
  if (!m) return Fail(c, "+VSM=" + std::to_string(v[0]) + " is not a mode of this modem (AT+VSM=? lists them)");
  int rate = 0;
  // An empty or zero rate leaves 0, the mode's default. For ADPCM a given rate is ignored without
  // an error, so Rates[0] applies there too. The scs and sel values are accepted and not kept.
  if (v.size() > 1 && v[1] > 0 && !IsAdpcm(m->Codec)) {
    bool known = false;
    // v[1] is above 0 here, so the zeros that fill unused places in Rates cannot match.
    for (int r : m->Rates) known = known || r == v[1];
    if (!known) return Fail(c, "+VSM: " + std::to_string(v[1]) + " Hz is not a rate of " + m->Name);
    rate = static_cast<int>(v[1]);
  }
  // Both fields are set before the note is written, because ActiveRate reads them from the
  // settings. Setting the rate each time also keeps a rate of the previous mode from carrying
  // over.
  c.S.Vsm = m->Cml;
  c.S.VsmRate = rate;
  char note[96];
  std::snprintf(note, sizeof note, ", %.0f bytes/s", ByteRate(m->Codec, ActiveRate(p, c.S)));
  c.R.Notes.push_back(CodecName(m->Codec) + note);
  return true;
}

bool Vls(Ctx& c) {
  const Profile& p = c.P;
  if (c.F == kTest) {
    // One label a line, as V.253 has it: the label, its devices and the
    // three event masks (not modelled: zero).
    for (size_t i = 0; i < p.VlsCount; ++i)
      c.R.Info.push_back(std::to_string(p.Vls[i].Value) + ",\"" + p.Vls[i].Devices +
                         "\",00000000,00000000,00000000");
    return true;
  }
  if (c.F == kRead) {
    c.R.Info.push_back(Prefixed(c, std::to_string(c.S.Vls)));
    return true;
  }
  std::vector<long> v;
  // Stays nullptr for malformed arguments as well as for an unknown label, so one message covers
  // both.
  const VlsMode* m = nullptr;
  if (Numbers(c.Args, v) && v.size() == 1 && v[0] >= 0) m = FindVls(p, static_cast<int>(v[0]));
  if (!m) return Fail(c, "+VLS=" + c.Args + " is not a line of this modem (AT+VLS=? lists them)");
  c.S.Vls = m->Value;
  // The profile decides whether a label means off hook. Choosing such a line answers the call, and
  // any other one hangs up.
  c.R.Act = m->OffHook ? Action::Answer : Action::Hangup;
  c.R.Notes.push_back(m->Name);
  return true;
}

bool IsDtmf(char ch) { return std::isdigit(static_cast<unsigned char>(ch)) || ch == '*' || ch == '#' || (ch >= 'A' && ch <= 'D'); }

// A list of DTMF keys and [f1,f2,d] tones, d in 10 ms.
bool Vts(Ctx& c) {
  const std::string& s = c.Args;
  size_t pos = 0;
  // Reads up to six digits at pos and moves past them, which keeps the value far from overflow.
  // Without a digit the value becomes 0, replacing whatever was there before.
  auto number = [&](long& v) {
    size_t start = pos;
    v = 0;
    while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos])) && pos - start < 6) v = v * 10 + (s[pos++] - '0');
    return pos > start;
  };
  while (true) {
    if (pos < s.size() && s[pos] == '[') {
      ++pos;
      // The 10 (100 ms) counts only if the third field is not reached: [440,480] lasts 100 ms,
      // while [440,480,] reads an empty field and lasts 0.
      long f[3] = {0, 0, 10};
      for (int k = 0; k < 3; ++k) {
        number(f[k]);
        if (pos < s.size() && s[pos] == ',') ++pos;
        else break;
      }
      if (pos >= s.size() || s[pos++] != ']') return Fail(c, "+VTS: bad tone, say [f1,f2,d]");
      if (f[0] > 4000 || f[1] > 4000 || f[2] > 1000) return Fail(c, "+VTS: tone out of range");
      // Adds up over all tones of the line. [440,480,50] adds 0.5 s and is noted as "tone 440+480
      // Hz 500 ms"; a DTMF key adds 0.1 s.
      c.R.ToneSeconds += f[2] / 100.0;
      c.R.Notes.push_back("tone " + std::to_string(f[0]) + (f[1] ? "+" + std::to_string(f[1]) : "") + " Hz " +
                          std::to_string(f[2] * 10) + " ms");
    } else if (pos < s.size() && IsDtmf(s[pos])) {
      c.R.ToneSeconds += 0.1;
      c.R.Notes.push_back(std::string("DTMF ") + s[pos++]);
    } else {
      return Fail(c, "+VTS: expected a key 0-9 * # A-D or [f1,f2,d]");
    }
    // A comma demands another element, so a trailing one fails on the next round. Without a comma
    // the list ends, and "12" is refused below with the 2 left over.
    if (pos < s.size() && s[pos] == ',') ++pos;
    else break;
  }
  if (pos != s.size()) return Fail(c, "+VTS: unexpected '" + s.substr(pos) + "'");
  return true;
}

bool Vbt(Ctx& c) {
  std::vector<long> v;
  if (!Numbers(c.Args, v) || v.size() > 2 || v[0] < 0) return Fail(c, "+VBT needs a number");
  // Goes into the transcript only; no setting is changed.
  c.R.Notes.push_back("beep tone timer " + std::to_string(v[0]));
  return true;
}

bool Stream(Ctx& c) {
  // Tells +VTX from +VRX by the third character. The form is not looked at, so this handler must
  // not be run for =?; ListsItself sees to that.
  c.R.Act = c.Cmd.Name[2] == 'T' ? Action::Transmit : Action::Receive;
  return true;
}

bool Vcid(Ctx& c) {
  // Comes before the forms are told apart, so that a modem without #CID refuses its =? and ? as
  // well.
  if (c.Cmd.Name[0] == '#' && !c.P.HashCid) return Fail(c, "unknown command #CID");
  if (c.F == kTest) {
    c.R.Info.push_back(Prefixed(c, "(0-2)"));
    return true;
  }
  if (c.F == kRead) {
    c.R.Info.push_back(Prefixed(c, std::to_string(c.S.Vcid)));
    return true;
  }
  std::vector<long> v;
  if (!Numbers(c.Args, v) || v.size() != 1 || v[0] < 0 || v[0] > 2) return Fail(c, "+VCID takes 0, 1 or 2");
  c.S.Vcid = static_cast<int>(v[0]);
  c.R.Notes.push_back(v[0] == 0 ? "no caller ID" : v[0] == 1 ? "caller ID formatted" : "caller ID unformatted");
  return true;
}

// Country of installation (T.35 code in hex): some modems show caller ID
// only after AT+GCI=B5.
bool Gci(Ctx& c) {
  if (!c.P.GciList) return Fail(c, "unknown command +GCI");
  std::string& value = c.S.Stored["+GCI"];
  if (c.F == kTest) {
    c.R.Info.push_back(Prefixed(c, c.P.GciList));
  } else if (c.F == kRead) {
    c.R.Info.push_back(Prefixed(c, value));
  } else {
    std::string code = c.Args;
    // The shape is checked first, because the search in the list below finds any substring: an
    // empty code or a lone comma would otherwise be able to match.
    bool hex = code.size() == 2 && std::isxdigit(static_cast<unsigned char>(code[0])) &&
               std::isxdigit(static_cast<unsigned char>(code[1]));
    if (!hex || std::string(c.P.GciList).find(code) == std::string::npos)
      return Fail(c, "+GCI takes a country code of " + std::string(c.P.GciList) + ", not '" + code + "'");
    value = code;
  }
  return true;
}

// Fax class 1 (T.31): the modulations +FTM/+FRM (V.27ter, V.29, V.17) and
// +FTH/+FRH (V.21 HDLC) list, and +FTS/+FRS (a silence). A fax call never
// gets as far as using them: no fax peer is simulated.
bool FaxClass1(Ctx& c) {
  // Applies to =? too, so the modulations are listed only in class 1. The class may have been set
  // earlier on the same line.
  if (c.S.Fclass != 1) return Fail(c, std::string(c.Cmd.Name) + " needs fax class 1 (+FCLASS=1)");
  bool hdlc = c.Cmd.Name[3] == 'H';
  if (c.F == kTest) {
    bool silence = c.Cmd.Name[3] == 'S';
    c.R.Info.push_back(silence ? "0-255" : hdlc ? "3" : "24,48,72,73,74,96,97,98,121,122,145,146");
    return true;
  }
  return Fail(c, std::string(c.Cmd.Name) + ": no fax peer is on the line");
}

bool Gcap(Ctx& c) {
  if (!c.P.Gcap) return Fail(c, "unknown command +GCAP");
  // With =? nothing is listed and the result is OK, but the check above has still run, so a modem
  // without +GCAP gives an error for both forms.
  if (c.F == kAction) c.R.Info.push_back(c.P.Gcap);
  return true;
}

bool Vsd(Ctx& c) {
  if (c.F == kTest) {
    c.R.Info.push_back(Prefixed(c, c.P.VsdTest));
    return true;
  }
  if (c.F == kRead) {
    c.R.Info.push_back(Prefixed(c, std::to_string(c.S.VsdSensitivity) + "," + std::to_string(c.S.VsdTime)));
    return true;
  }
  std::vector<long> v;
  if (!Numbers(c.Args, v) || v.size() > 2 || v[0] < 0 || v[0] > 255 || (v.size() == 2 && v[1] > 255))
    return Fail(c, "+VSD takes sensitivity,time (0-255 each)");
  bool level = c.P.VsdLevels == nullptr;
  for (size_t i = 0; i < c.P.VsdLevelCount; ++i) level = level || c.P.VsdLevels[i] == v[0];
  if (!level) return Fail(c, "+VSD: this modem's sensitivities are " + std::string(c.P.VsdTest));
  if (c.P.VsdIgnored) {
    c.R.Notes.push_back("taken and ignored: " + std::to_string(c.S.VsdSensitivity) + "," +
                        std::to_string(c.S.VsdTime) + " kept, no silence detection");
    return true;
  }
  c.S.VsdSensitivity = static_cast<int>(v[0]);
  if (v.size() == 2 && v[1] >= 0) c.S.VsdTime = static_cast<int>(v[1]);
  c.R.Notes.push_back(c.S.VsdTime ? "silence detection after " + std::to_string(c.S.VsdTime * 100) + " ms"
                                  : "no silence detection");
  return true;
}

// Accepted, kept and shown; numbers (and quoted strings) only.
bool Store(Ctx& c) {
  std::string& value = c.S.Stored[c.Cmd.Name];
  if (c.F == kRead) {
    c.R.Info.push_back(Prefixed(c, value));
    return true;
  }
  std::vector<long> v;
  // Text with a quote in it passes although Numbers refuses it. An empty value passes as well and
  // is stored as an empty string.
  if (!Numbers(c.Args, v) && c.Args.find('"') == std::string::npos)
    return Fail(c, std::string(c.Cmd.Name) + " takes numbers, not '" + c.Args + "'");
  value = c.Args;
  // +IFC also drives the real flow control. Its first value is turned into the &K numbering: 0 to
  // 0, 1 (XON/XOFF) to 4, 2 (hardware) to 3; anything else becomes 9, which SetFlow refuses.
  if (std::strcmp(c.Cmd.Name, "+IFC") == 0 && v.size() == 2 && v[0] >= 0)
    return SetFlow(c, v[0] == 0 ? 0 : v[0] == 1 ? 4 : v[0] == 2 ? 3 : 9);
  return true;
}

bool VoiceDefaults(Ctx& c) {
  // A full factory set is built just to copy from, which keeps the default values in one place.
  // The class, the +VSM mode and the line are left alone.
  Settings f = FactorySettings(c.P);
  for (const char* k : {"+VGT", "+VGR", "+VIT", "+VRA", "+VRN", "+VNH", "+VEM", "+VTD"}) c.S.Stored[k] = f.Stored[k];
  c.S.VsdSensitivity = f.VsdSensitivity;
  c.S.VsdTime = f.VsdTime;
  c.R.Notes.push_back("voice parameters reset");
  return true;
}

bool Ident(Ctx& c) {
  const char* n = c.Cmd.Name;
  c.R.Info.push_back(n[3] == 'I' ? c.P.Gmi : n[3] == 'M' ? c.P.Gmm : c.P.Gmr);
  return true;
}

// The usual sets of forms: a basic command with or without a number, and an extended parameter
// that can be set, read and tested.
constexpr unsigned kBasic = kAction | kSet;
constexpr unsigned kValue = kSet | kRead | kTest;

// Find compares whole names, so the order is free. A new row that allows =? needs a Range, or a
// handler that answers it and is named in ListsItself; otherwise =? gives a bare OK. TextArgs is
// needed where letters are values: without it the arguments of +GCI=B5 would end before the B.
const Row kRows[] = {
    {"A", kAction, false, false, nullptr, Answer},
    {"B", kBasic, false, false, nullptr, StoreBasic},
    {"D", kBasic, false, false, nullptr, Dial},
    {"E", kBasic, false, false, nullptr, Flag},
    {"H", kBasic, false, false, nullptr, Hook},
    {"I", kBasic, false, false, nullptr, Identify},
    {"L", kBasic, false, false, nullptr, StoreBasic},
    {"M", kBasic, false, false, nullptr, StoreBasic},
    {"N", kBasic, false, false, nullptr, StoreBasic},
    {"O", kBasic, false, false, nullptr, Online},
    {"Q", kBasic, false, false, nullptr, Flag},
    {"S", kSet, false, false, nullptr, Register},
    {"V", kBasic, false, false, nullptr, Flag},
    {"X", kBasic, false, false, nullptr, StoreBasic},
    {"Z", kBasic, false, false, nullptr, Reset},
    {"&C", kBasic, false, false, nullptr, StoreBasic},
    {"&D", kBasic, false, false, nullptr, StoreBasic},
    {"&F", kBasic, false, false, nullptr, Factory},
    {"&H", kBasic, false, false, nullptr, FlowBasic},
    {"&K", kBasic, false, false, nullptr, FlowBasic},
    {"&V", kBasic, false, false, nullptr, View},
    {"&W", kBasic, false, false, nullptr, Write},
    {"#CID", kValue, false, false, nullptr, Vcid},
    {"+FCLASS", kValue, false, false, nullptr, Fclass},
    {"+FRH", kSet | kTest, false, false, nullptr, FaxClass1},
    {"+FRM", kSet | kTest, false, false, nullptr, FaxClass1},
    {"+FRS", kSet | kTest, false, false, nullptr, FaxClass1},
    {"+FTH", kSet | kTest, false, false, nullptr, FaxClass1},
    {"+FTM", kSet | kTest, false, false, nullptr, FaxClass1},
    {"+FTS", kSet | kTest, false, false, nullptr, FaxClass1},
    {"+GCAP", kAction | kTest, false, false, nullptr, Gcap},
    {"+GCI", kValue, false, true, nullptr, Gci},
    {"+GMI", kAction | kTest, false, false, nullptr, Ident},
    {"+GMM", kAction | kTest, false, false, nullptr, Ident},
    {"+GMR", kAction | kTest, false, false, nullptr, Ident},
    {"+IFC", kValue, false, false, "(0-2),(0-2)", Store},
    {"+IPR", kValue, false, false, "(0,300,1200,2400,4800,9600,19200,38400,57600,115200)", Store},
    {"+VBT", kSet | kTest, true, false, "(0-255),(0-255)", Vbt},
    {"+VCID", kValue, false, false, nullptr, Vcid},
    {"+VEM", kValue, false, false, "(0-255)", Store},
    {"+VGR", kValue, false, false, "(0-255)", Store},
    {"+VGT", kValue, false, false, "(0-255)", Store},
    {"+VIP", kAction | kTest, false, false, nullptr, VoiceDefaults},
    {"+VIT", kValue, false, false, "(0-255)", Store},
    {"+VLS", kValue, true, false, nullptr, Vls},
    {"+VNH", kValue, false, false, "(0-2)", Store},
    {"+VRA", kValue, false, false, "(0-255)", Store},
    {"+VRN", kValue, false, false, "(0-255)", Store},
    {"+VRX", kAction | kTest, true, false, nullptr, Stream},
    {"+VSD", kValue, false, false, nullptr, Vsd},
    {"+VSM", kValue, true, false, nullptr, Vsm},
    {"+VTD", kValue, false, false, "(5-500)", Store},
    {"+VTS", kSet | kTest, true, true, "(200-3300),(200-3300),(0-1000)", Vts},
    {"+VTX", kAction | kTest, true, false, nullptr, Stream},
};

// The commands whose handler answers =? itself (per profile).
bool ListsItself(const Row& r) {
  for (Handler h : {Vsm, Vls, Fclass, Vsd, Vcid, Gci, Gcap, FaxClass1})
    if (r.Run == h) return true;
  return false;
}

// A profile's own extended commands are stored like +VGT.
thread_local Row g_vendor{"", kValue, false, false, "(0-255)", Store};

// The built-in rows are searched before the profile's own names. For those, the one g_vendor row
// of the thread is given the name and returned, so the pointer describes that command only until
// the next vendor name is found.
const Row* Find(const Profile& p, const std::string& name) {
  for (const Row& r : kRows)
    if (name == r.Name) return &r;
  for (size_t i = 0; i < p.VendorCount; ++i)
    if (name == p.Vendor[i]) {
      g_vendor.Name = p.Vendor[i];
      return &g_vendor;
    }
  return nullptr;
}

// The text after '=': digits, commas, quoted strings and bracketed groups
// (the next command may follow without ';'), or everything to ';'.
std::string Arguments(const std::string& s, size_t& pos, bool text) {
  // In "128+VGR=128" the arguments end at the '+', and pos is left there for the next command.
  size_t start = pos;
  while (pos < s.size() && s[pos] != ';') {
    char ch = s[pos];
    if (ch == '"' || ch == '[') {
      // Jumps over a quoted or bracketed group as a whole, so a ';' inside it does not end the
      // arguments. If the group is not closed, the rest of the line belongs to it.
      size_t close = s.find(ch == '"' ? '"' : ']', pos + 1);
      pos = close == std::string::npos ? s.size() : close + 1;
    } else if (text || std::isdigit(static_cast<unsigned char>(ch)) || ch == ',') {
      ++pos;
    } else {
      break;
    }
  }
  return s.substr(start, pos - start);
}

// Stops after nine digits, as many as Numbers is sure to accept, and returns an empty string if
// there are none.
std::string Digits(const std::string& s, size_t& pos) {
  size_t start = pos;
  while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos])) && pos - start < 9) ++pos;
  return s.substr(start, pos - start);
}

}  // namespace

// VsmRate is left at 0, so the default mode also runs at its default rate. Whatever is not set
// here keeps the initial value of Settings.
Settings FactorySettings(const Profile& p) {
  Settings s;
  s.Vsm = p.DefaultVsm;
  static const int kRegs[] = {0, 0, 43, 13, 10, 8, 2, 50, 2, 6, 14, 95, 50};
  // Fills S0 to S12; the other registers remain 0.
  for (size_t i = 0; i < std::size(kRegs); ++i) s.S[i] = kRegs[i];
  s.Stored = {{"X", "4"},      {"&C", "1"},     {"&D", "2"},    {"B", "0"},      {"L", "2"},
              {"M", "1"},      {"N", "1"},      {"+IFC", "2,2"}, {"+IPR", "0"},   {"+VGT", "128"},
              {"+VGR", "128"}, {"+VIT", "0"},   {"+VRA", "50"}, {"+VRN", "10"},  {"+VNH", "0"},
              {"+VEM", "0"},   {"+VTD", "100"}};
  // Uses emplace, which does not replace an entry, so a vendor name that is also in the list above
  // keeps the value from there.
  for (size_t i = 0; i < p.VendorCount; ++i) s.Stored.emplace(p.Vendor[i], std::string(1, '0'));
  if (p.GciList) s.Stored["+GCI"] = "B5";
  s.VsdSensitivity = p.VsdDefault[0];
  s.VsdTime = p.VsdDefault[1];
  return s;
}

const VsmMode& ActiveVsm(const Profile& p, const Settings& s) {
  const VsmMode* m = FindVsm(p, s.Vsm);
  // The fallback is dereferenced without a check, so DefaultVsm of every profile must be the
  // number of one of its own modes.
  return m ? *m : *FindVsm(p, p.DefaultVsm);
}

int ActiveRate(const Profile& p, const Settings& s) {
  const VsmMode& m = ActiveVsm(p, s);
  // Rates[0] is therefore the default rate of a mode and must not be 0.
  return s.VsmRate ? s.VsmRate : m.Rates[0];
}

// Nothing here clears the reply, so the caller passes a fresh one for each line: an Act left at
// Transmit or Receive would make the first command fail.
bool RunLine(const std::string& text, const Profile& profile, Settings& settings, Settings& saved, Reply& reply) {
  std::string s = text;
  // Works on an upper-cased copy, so lower-case commands are understood; text in quotes is changed
  // as well.
  for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  if (s.size() < 2 || s[0] != 'A' || s[1] != 'T') {
    reply.Why = "not an AT command";
    return false;
  }
  size_t pos = 2;
  // A bare "AT" does not enter the loop and succeeds with an empty reply.
  while (pos < s.size()) {
    char ch = s[pos];
    if (ch == ' ') {
      ++pos;
      continue;
    }
    if (ch == ';') {
      if (!profile.Semicolon) {
        reply.Why = "this modem does not join commands with ';'";
        return false;
      }
      ++pos;
      continue;
    }
    // Placed after the skipping of spaces and semicolons, so those may still follow +VTX or +VRX;
    // only another command is refused.
    if (reply.Act == Action::Transmit || reply.Act == Action::Receive) {
      reply.Why = "+VTX and +VRX must end the line";
      return false;
    }
    std::string name;
    bool extended = false;
    if (ch == '+' || ch == '-' || ch == '#' || ch == '%') {
      size_t start = pos++;
      while (pos < s.size() && std::isalpha(static_cast<unsigned char>(s[pos]))) ++pos;
      name = s.substr(start, pos - start);
      extended = true;
    } else if (ch == '&' && pos + 1 < s.size()) {
      name = s.substr(pos, 2);
      pos += 2;
    } else {
      name = s.substr(pos++, 1);
    }
    const Row* row = Find(profile, name);
    if (!row) {
      reply.Why = "unknown command " + (name.size() == 1 && !std::isalpha(static_cast<unsigned char>(name[0]))
                                            ? "'" + name + "'"
                                            : name);
      return false;
    }
    // Looks at the class as it is now, which lets AT+FCLASS=8+VLS=1 work: the first command has
    // already switched to 8 when the second is checked.
    if (row->Voice && settings.Fclass != 8) {
      reply.Why = name + " needs the voice class (+FCLASS=8)";
      return false;
    }
    Ctx c{profile, settings, saved, reply, *row, kAction, ""};
    if (name == "D") {
      c.Args = s.substr(pos);  // the dial string runs to the end of the line
      pos = s.size();
      c.F = kSet;
    } else if (!extended) {
      c.Args = Digits(s, pos);
      if (name == "S") {
        if (pos < s.size() && s[pos] == '?') c.Args += s[pos++];
        else if (pos < s.size() && s[pos] == '=') {
          ++pos;
          c.Args += "=" + Digits(s, pos);
        }
      }
      // S has no action form, so a bare S is treated as a set and rejected by Register with its
      // own message.
      c.F = c.Args.empty() && (row->Forms & kAction) ? kAction : kSet;
    } else if (s.compare(pos, 2, "=?") == 0) {
      pos += 2;
      c.F = kTest;
    } else if (pos < s.size() && s[pos] == '=') {
      ++pos;
      c.Args = Arguments(s, pos, row->TextArgs);
      c.F = kSet;
    } else if (pos < s.size() && s[pos] == '?') {
      ++pos;
      c.F = kRead;
    }
    if (!(row->Forms & c.F)) {
      // Indexed by the Form bit itself, so only places 1, 2, 4 and 8 hold a text.
      static const char* const kFormName[] = {"", "an action", "a value", "", "'?'", "", "", "", "'=?'"};
      reply.Why = name + " does not take " + kFormName[c.F];
      return false;
    }
    // Answered from the table, without calling the handler.
    if (c.F == kTest && row->Range) {
      reply.Info.push_back(name + ": " + row->Range);
      continue;
    }
    if (c.F == kTest && !ListsItself(*row)) continue;  // known, nothing to list
    if (!row->Run(c)) return false;
    if (c.StopLine) break;
  }
  return true;
}

}  // namespace modemsim
