// What voicedemo writes to its screen, for the end-to-end tests.
#pragma once
#include <string>

// Holds the exact screen bytes that the tests expect, control characters included, so a changed
// line end (\n, \r\n and \n\r all occur) is a changed expectation.
inline const std::string kBanner =
    "\r\nKovra Voice DEMO sample . \r\n"
    "You must install FOSSIL driver before run this sample. \r\n"
    "Use the another phone to call the modem. \r\n";
inline const std::string kOpened =
    "open the port successful. Status = 1\n"
    "Initialize modem successfully\r\n"
    "Start to DEMO \r\n"
    "Press the '1' phone key to record voice \n\r"
    "Press the '2' phone key to listen voice \n\r"
    "Press the '3' phone key to test DTMF generate \n\r";
inline const std::string kKeyboard =
    "Generate DTMF DEMO, Press the 0-9 and * # on keyboard \n\r"
    "to generate the DTMF code \n\r";
inline const std::string kPlayedOk = "Play voice file successfully !\n\r";
inline const std::string kPlayError = "Play voice file error !\n\r";
// The key goes in front as one character: '5' gives "5 DTMF code had been detected" and its \n\r.
inline std::string Detected(char key) { return std::string(1, key) + " DTMF code had been detected\n\r"; }
