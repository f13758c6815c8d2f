#pragma once

#include <string>

class CGammuApi;

// Gammu's own debug log, for a user to send when a phone misbehaves. It goes
// through Gammu's process-wide debug output, as Gammu's own command line
// does: a state machine's own output is reset by GSM_InitConnection.

// Gammu's log level for a log Merilo opens: the gammurc's "logformat" when it
// names one, else everything ("textall").
std::string GammuLogLevel(const std::string& logformat);

// Opens `path` (a leading "~/" is the home folder) for Gammu's log at `level`:
// created with mode 0600, an existing file is emptied and made 0600, except
// for the "errors" levels, which append as Gammu's do. False with a German
// line in csError when the file cannot be opened or the level is unknown;
// then Gammu logs nothing.
bool OpenGammuLog(CGammuApi& gammu, const std::string& path, const std::string& level, std::string& csError);

// Ends the log and closes its file.
void CloseGammuLog(CGammuApi& gammu);
