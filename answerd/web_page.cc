/*
 * Builds the pages as strings and checks the text that requests bring in, without input, output or
 * state of its own. Each page function assembles a body and passes it to PageFrame, which escapes
 * the title but inserts the body as it stands, so outside text must go through HtmlEscape before
 * it joins the body. The forms that POST carry a token in their csrf field, and SameSite is the
 * check that compares such a token with the expected one.
 */
#include "answerd/web_page.h"

#include <cstdio>

namespace {

// The carriage return counts as a blank, so a list file with CRLF line ends gives the same
// entries. Once a is found, the search from the end finds something too, so the length cannot
// wrap.
std::string Trim(const std::string& t) {
  const size_t a = t.find_first_not_of(" \t\r");
  if (a == std::string::npos) return "";
  return t.substr(a, t.find_last_not_of(" \t\r") - a + 1);
}

// A form with one button that POSTs to action with the token and the fields.
std::string Button(const std::string& action, const std::string& label, const std::string& token,
                   const std::vector<std::pair<std::string, std::string>>& fields, const char* cls = "") {
  // Only the token and the field values are escaped. The action, label, field names and class go
  // in raw and have to stay literals, as they are in the calls below.
  std::string f = "<form method=\"post\" action=\"" + action + "\" class=\"inline\">";
  f += "<input type=\"hidden\" name=\"csrf\" value=\"" + HtmlEscape(token) + "\">";
  for (const auto& [name, value] : fields)
    f += "<input type=\"hidden\" name=\"" + name + "\" value=\"" + HtmlEscape(value) + "\">";
  f += "<button type=\"submit\" class=\"" + std::string(cls) + "\">" + label + "</button></form>";
  return f;
}

// Null means an action this table does not know; CallsPage then shows the stored word itself,
// escaped.
const char* ActionText(const std::string& action) {
  if (action == "allowed") return "rang through (allowed)";
  if (action == "blocked") return "blocked";
  if (action == "message") return "message";
  if (action == "missed") return "missed";
  return nullptr;
}

// The caller as the page shows it: the number, or what stands for none.
std::string NumberText(const std::string& number) {
  if (number == "P") return "withheld";
  if (number == "O") return "out of area";
  if (number.empty()) return "unknown";
  return number;
}

// "2026-12-25T09:15:00+01:00" as "2026-12-25 09:15:00" (the daemon's local time).
std::string TimeText(const std::string& iso) {
  // Characters 0 to 9 are the date and 11 to 18 the clock time; the zone offset is cut off, not
  // applied. Text of another shape is shown unchanged.
  if (iso.size() >= 19 && iso[10] == 'T') return iso.substr(0, 10) + " " + iso.substr(11, 8);
  return iso;
}

// Minutes are not split into hours: 75 seconds gives "1:15" and 3600 gives "60:00".
std::string Length(int64_t seconds) {
  char b[32];
  std::snprintf(b, sizeof b, "%lld:%02lld", static_cast<long long>(seconds / 60), static_cast<long long>(seconds % 60));
  return b;
}

}  // namespace

std::string HtmlEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  // One pass over the input, so the ampersands of the entities it writes are not escaped again.
  // Text that is already escaped would be, so each value must pass through here once.
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// The reason is set before any test, so every false return carries it; it is meaningful only then.
// host may already be overwritten when the result is false.
bool ParseListen(const std::string& text, std::string* host, int* port, std::string* why) {
  *why = "'" + text + "' is not ADDRESS:PORT (for example 127.0.0.1:8023)";
  size_t colon;
  // "[::1]:8023" has its bracket at 4 and its colon at 5, which gives the host "::1" without
  // brackets, the form that IsLoopback compares with.
  if (!text.empty() && text[0] == '[') {
    const size_t close = text.find(']');
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') return false;
    *host = text.substr(1, close - 1);
    colon = close + 1;
  } else {
    colon = text.rfind(':');
    // A second colon means an IPv6 address without brackets, where the port could not be told from
    // the last group.
    if (colon == std::string::npos || text.find(':') != colon) return false;
    *host = text.substr(0, colon);
  }
  const std::string p = text.substr(colon + 1);
  // Five digits at most keep stoi from overflowing; 65536 to 99999 still get through here and are
  // refused after the conversion.
  if (host->empty() || p.empty() || p.size() > 5 || p.find_first_not_of("0123456789") != std::string::npos) return false;
  *port = std::stoi(p);
  if (*port > 65535) return false;
  return true;
}

bool IsLoopback(const std::string& host) {
  if (host == "localhost" || host == "::1") return true;
  // 127.x.y.z written as four decimal parts.
  if (host.rfind("127.", 0) != 0) return false;
  int parts = 2;
  for (size_t i = 4; i < host.size(); ++i) {
    if (host[i] == '.') ++parts;
    else if (host[i] < '0' || host[i] > '9') return false;
  }
  return parts == 4 && host.back() != '.';
}

bool HostIsAddress(const std::string& host) {
  std::string name = host;
  if (!name.empty() && name[0] == '[') {
    const size_t close = name.find(']');
    if (close == std::string::npos) return false;
    // What follows the bracket may be nothing or a colon with digits: "[::1]:8023" leaves ":8023"
    // here and "::1" as the name.
    const std::string rest = name.substr(close + 1);
    name = name.substr(1, close - 1);
    if (!rest.empty() && (rest[0] != ':' || rest.find_first_not_of("0123456789", 1) != std::string::npos))
      return false;
    return !name.empty() && name.find_first_not_of("0123456789abcdefABCDEF:.") == std::string::npos;
  }
  const size_t colon = name.find(':');
  if (colon != std::string::npos) {
    // Everything after the first colon must be digits, so an IPv6 address without brackets is
    // refused here.
    if (name.find_first_not_of("0123456789", colon + 1) != std::string::npos) return false;
    name.erase(colon);
  }
  if (name == "localhost") return true;
  int dots = 0;
  for (char c : name) {
    if (c == '.') ++dots;
    else if (c < '0' || c > '9') return false;
  }
  return dots == 3 && name.front() != '.' && name.back() != '.' && name.find("..") == std::string::npos;
}

bool ParseCallId(const std::string& t, int64_t* id) {
  // Eighteen digits always fit in an int64_t, so stoll cannot throw. "0" passes this line and is
  // refused by the last one.
  if (t.empty() || t.size() > 18 || t.find_first_not_of("0123456789") != std::string::npos) return false;
  *id = std::stoll(t);
  return *id > 0;
}

bool SameSite(const std::string& token, const std::string& expected, const std::string& origin,
              const std::string& host, const std::string& fetchSite) {
  // An empty expected token matches nothing; without this test an empty token would equal it.
  if (expected.empty() || token.size() != expected.size()) return false;
  unsigned diff = 0;
  // The differences are gathered over the whole length instead of stopping at the first, so the
  // time taken does not tell how much of a guess was right.
  for (size_t i = 0; i < token.size(); ++i) diff |= static_cast<unsigned char>(token[i] ^ expected[i]);
  if (diff != 0) return false;
  // same-site is refused as well: it covers other hosts of the same domain and other ports of this
  // one. An absent header passes, as do "same-origin" and "none".
  if (fetchSite == "cross-site" || fetchSite == "same-site") return false;
  // A browser's Origin of "null" fails this comparison, and so does an https one.
  return origin.empty() || origin == "http://" + host;
}

std::string EntryFor(const CallRow& row) {
  if (row.Number == "P") return "private";
  // NumberText words these two cases differently, but on the lists one entry stands for both.
  if (row.Number.empty() || row.Number == "O") return "unknown";
  return row.Number;
}

std::vector<ListLine> ParseListText(const std::string& text) {
  std::vector<ListLine> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    // For a last line without a newline this puts at one past the size, which ends the loop.
    at = end + 1;
    const size_t hash = line.find('#');
    // " 1900* # premium" gives the entry "1900*" and the comment "premium"; later # signs stay in
    // the comment. Without a # the first substr takes the whole line. Blank lines and lines
    // holding only a comment have no entry and are dropped.
    ListLine l{Trim(line.substr(0, hash)), hash == std::string::npos ? "" : Trim(line.substr(hash + 1))};
    if (!l.Entry.empty()) out.push_back(l);
  }
  return out;
}

std::string PageFrame(const std::string& title, const std::string& body) {
  return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
         "<title>" + HtmlEscape(title) + " - answerd</title><link rel=\"stylesheet\" href=\"/style.css\"></head>\n"
         "<body><nav><a href=\"/\">Calls</a> <a href=\"/lists\">Lists</a> <a href=\"/greeting\">Greeting</a> "
         "<a href=\"/calls.json\">JSON</a></nav>\n<main><h1>" + HtmlEscape(title) + "</h1>\n" + body +
         "</main></body></html>\n";
}

std::string CallsPage(const std::vector<CallRow>& rows, int64_t olderThan, bool newerLink, const std::string& token) {
  std::string b;
  if (rows.empty()) b += "<p>No calls yet.</p>\n";
  else b += "<table class=\"calls\"><thead><tr><th>Time</th><th>Number</th><th>Name</th><th>What happened</th>"
            "<th>Length</th><th></th></tr></thead><tbody>\n";
  for (const CallRow& r : rows) {
    const std::string id = std::to_string(r.Id);
    const char* what = ActionText(r.Action);
    // The class is what StyleSheet colours rows by. A stored action is used only if ActionText
    // knows it, so unknown text never lands in this attribute.
    b += "<tr id=\"call-" + id + "\" class=\"" + (what != nullptr ? r.Action : std::string("other")) + "\">";
    b += "<td class=\"time\">" + HtmlEscape(TimeText(r.Started)) + "</td>";
    b += "<td class=\"number\">" + HtmlEscape(NumberText(r.Number)) + "</td>";
    b += "<td class=\"name\">" + HtmlEscape(r.Name) + "</td>";
    b += "<td class=\"action\">" + HtmlEscape(what != nullptr ? what : r.Action);
    if (!r.Message.empty())
      b += "<br><audio controls preload=\"metadata\" src=\"/message/" + id + ".wav\"></audio>"
           " <a class=\"download\" href=\"/message/" + id + ".wav?download=1\">download</a>";
    b += "</td><td class=\"seconds\">" + Length(r.Seconds) + "</td><td class=\"buttons\">";
    b += Button("/block", "Block", token, {{"id", id}});
    b += Button("/allow", "Allow", token, {{"id", id}});
    // Unlike the two buttons above, this is a GET without the token, as it carries no confirmation
    // yet; the POST to /delete with the token is the button on ConfirmDeletePage.
    if (!r.Message.empty())
      b += "<form method=\"get\" action=\"/delete\" class=\"inline\"><input type=\"hidden\" name=\"id\" value=\"" + id +
           "\"><button type=\"submit\" class=\"danger\">Delete</button></form>";
    b += "</td></tr>\n";
  }
  if (!rows.empty()) b += "</tbody></table>\n";
  b += "<p class=\"pages\">";
  if (newerLink) b += "<a href=\"/\">Newest calls</a> ";
  // 0 is free to mean "no older calls" because valid call IDs begin at 1. The other link leads to
  // the newest page, not one page back.
  if (olderThan != 0) b += "<a href=\"/?before=" + std::to_string(olderThan) + "\">Older calls</a>";
  b += "</p>\n";
  return PageFrame("Calls", b);
}

std::string ConfirmDeletePage(const CallRow& r, const std::string& token) {
  // The name and the message are mentioned only when the row has them: a withheld call with a
  // message but no name reads "from withheld and its message?".
  std::string b = "<p>Delete the call of " + HtmlEscape(TimeText(r.Started)) + " from " +
                  HtmlEscape(NumberText(r.Number)) + (r.Name.empty() ? "" : " (" + HtmlEscape(r.Name) + ")") +
                  (r.Message.empty() ? "" : " and its message") + "? This cannot be undone.</p>\n<p>";
  b += Button("/delete", "Delete", token, {{"id", std::to_string(r.Id)}}, "danger");
  b += " <a href=\"/\">Keep it</a></p>\n";
  return PageFrame("Delete a call", b);
}

std::string ListsPage(const std::vector<ListLine>& blocked, const std::vector<ListLine>& allowed,
                      const std::string& token) {
  std::string b;
  // The pairs hold pointers so the vectors are not copied. The first pair spells out its type
  // because it cannot be deduced from the bare braces of the second.
  for (const auto& [list, lines] : {std::pair<const char*, const std::vector<ListLine>*>{"blocked", &blocked},
                                    {"allowed", &allowed}}) {
    // The first letter is compared because == on two const char pointers would compare addresses.
    // The same word also becomes the list's id and the forms' list field.
    b += list[0] == 'b' ? "<h2>Blocked</h2>\n" : "<h2>Allowed</h2>\n";
    if (lines->empty()) b += "<p>None.</p>\n";
    else b += "<ul class=\"list\" id=\"" + std::string(list) + "\">\n";
    for (const ListLine& l : *lines) {
      b += "<li><span class=\"entry\">" + HtmlEscape(l.Entry) + "</span>";
      if (!l.Comment.empty()) b += " <span class=\"comment\">" + HtmlEscape(l.Comment) + "</span>";
      b += ' ';
      // The entry is sent without its comment, which is the form ListFileRemove matches lines by.
      b += Button("/lists/remove", "Remove", token, {{"list", list}, {"entry", l.Entry}});
      b += "</li>\n";
    }
    if (!lines->empty()) b += "</ul>\n";
    b += "<form method=\"post\" action=\"/lists/add\" class=\"add\"><input type=\"hidden\" name=\"csrf\" value=\"" +
         HtmlEscape(token) + "\"><input type=\"hidden\" name=\"list\" value=\"" + list +
         "\"><input name=\"entry\" placeholder=\"number or prefix*\" required> "
         "<button type=\"submit\">Add</button></form>\n";
  }
  b += "<p class=\"hint\">A prefix ends in * (1900* is every number that begins with 1900); the words private and "
       "unknown stand for calls without a number. The daemon uses the lists at the next call.</p>\n";
  return PageFrame("Lists", b);
}

std::string GreetingPage(bool uploaded, bool configured, const std::string& token) {
  std::string b;
  // When both flags are set, the uploaded greeting is the one named.
  if (uploaded || configured)
    b += std::string("<p>The greeting callers hear now") + (uploaded ? " (uploaded here)" : " (from the settings)") +
         ":</p><p><audio controls preload=\"metadata\" src=\"/greeting.wav\"></audio></p>\n";
  else
    b += "<p>There is no greeting: callers hear the beep alone.</p>\n";
  // The multipart encoding is needed for the file's contents; an ordinary form would send only its
  // name.
  b += "<h2>A new greeting</h2>\n<form method=\"post\" action=\"/greeting\" enctype=\"multipart/form-data\">"
       "<input type=\"hidden\" name=\"csrf\" value=\"" + HtmlEscape(token) +
       "\"><input type=\"file\" name=\"greeting\" required> <button type=\"submit\">Upload</button></form>\n"
       "<p class=\"hint\">Any sound file: WAV, FLAC, Ogg, MP3, a voice file. It is converted to the modem's format "
       "and the next caller hears it.</p>\n";
  return PageFrame("Greeting", b);
}

// Both text and back are escaped here, so callers pass plain text; markup in text would show as
// characters.
std::string ResultPage(const std::string& title, const std::string& text, const std::string& back) {
  return PageFrame(title, "<p class=\"result\">" + HtmlEscape(text) + "</p>\n<p><a href=\"" + HtmlEscape(back) +
                              "\">Back</a></p>\n");
}

// The selectors repeat class names written by the page functions above, so a renamed class must
// change in both places. Below 40em the table header is hidden and each cell becomes a block of
// its own.
const char* StyleSheet() {
  return "body{font-family:system-ui,sans-serif;margin:0;background:#f6f6f3;color:#222}\n"
         "nav{background:#24476b;padding:.6em 1em}nav a{color:#fff;margin-right:1.2em;text-decoration:none;"
         "font-weight:600}\n"
         "main{padding:0 1em 2em;max-width:70em}h1{font-size:1.4em}h2{font-size:1.15em}\n"
         "table{border-collapse:collapse;width:100%;background:#fff}th,td{padding:.45em .5em;text-align:left;"
         "border-bottom:1px solid #ddd;vertical-align:top}th{background:#e8ecf0}\n"
         "tr.message td.action{font-weight:600}tr.blocked td.action{color:#a33}tr.missed td.action{color:#777}\n"
         "audio{max-width:100%;margin-top:.3em}form.inline{display:inline}button{margin:.1em;padding:.3em .7em}\n"
         "button.danger{background:#b33;color:#fff;border:1px solid #922;border-radius:3px}\n"
         ".comment{color:#666;font-style:italic}.hint{color:#555;font-size:.9em}\n"
         "@media (max-width:40em){thead{display:none}tr{display:block;border-bottom:2px solid #ccc}"
         "td{display:block;border:none;padding:.2em .5em}td.time{font-size:.85em;color:#555}}\n";
}
