// answerd web's pages as text: pure functions from the log's rows, the
// lists and the request's fields to HTML and JSON, every piece of outside
// text escaped on its way in (names and numbers come from strangers on the
// telephone line).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "answerd/store.h"

// Text for HTML content and attribute values (& < > " ').
std::string HtmlEscape(const std::string& text);

// "ADDR:PORT" (an IPv4 address, a name, or [IPv6]:PORT; port 0: any free
// port, which the log line names). False with *why.
bool ParseListen(const std::string& text, std::string* host, int* port, std::string* why);
// Whether the host is a loopback address (127.0.0.0/8, ::1, localhost).
bool IsLoopback(const std::string& host);

// Whether a request's Host header names this machine by an address (an IP
// literal, with or without the port) or as localhost. A page served without
// a password answers only those, so that a web site whose name is made to
// point at 127.0.0.1 (DNS rebinding) cannot read it through the browser.
bool HostIsAddress(const std::string& host);

// A call ID as a request gives it: digits only, 1 and up. False otherwise
// (a path, a sign, anything else).
bool ParseCallId(const std::string& text, int64_t* id);

// Whether a POST comes from our own page: its form token is ours, and its
// Origin (when the browser sent one) is this server (http://HOST with Host
// as the request gave it), and Sec-Fetch-Site, when sent, is not cross-site.
bool SameSite(const std::string& token, const std::string& expected, const std::string& origin,
              const std::string& host, const std::string& fetchSite);

// The list entry that blocks or allows a row's caller: the number, or the
// words private (withheld, "P") and unknown (out of area or none).
std::string EntryFor(const CallRow& row);

// One line of a list file as the page shows it.
struct ListLine {
  std::string Entry, Comment;
};
std::vector<ListLine> ParseListText(const std::string& text);

// The page frame: title, the navigation, the body; with the viewport for a
// telephone's screen and the style sheet.
std::string PageFrame(const std::string& title, const std::string& body);

// The call log page: rows newest first, a link to older calls when olderThan
// is not 0; token for the forms.
std::string CallsPage(const std::vector<CallRow>& rows, int64_t olderThan, bool newerLink, const std::string& token);
// The page that asks whether to delete a call.
std::string ConfirmDeletePage(const CallRow& row, const std::string& token);
// The lists page (blocked and allowed) and the greeting's form.
std::string ListsPage(const std::vector<ListLine>& blocked, const std::vector<ListLine>& allowed,
                      const std::string& token);
std::string GreetingPage(bool uploaded, bool configured, const std::string& token);
// A short page after a change or a refusal, with a link back.
std::string ResultPage(const std::string& title, const std::string& text, const std::string& back);

// The style sheet, served as /style.css.
const char* StyleSheet();
