// `answerd web`: the owner's web page on the spool (the call log, the
// messages, the lists, the greeting), served until SIGTERM or SIGINT, the
// settings read again on SIGHUP.
#pragma once
#include <string>

#include "answerd/service.h"
#include "answerd/settings.h"

// listen: the --listen option ("" for the settings' key). Exit status: 0
// when stopped, 2 for settings that cannot be served (a non-loopback
// address without a password), 1 when the address or the spool fail.
int RunWeb(const SettingsSource& src, Settings s, const std::string& listen);
