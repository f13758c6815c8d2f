#pragma once

#include <string>

#include "base/calendarlimits.h"

// A calendar on a server with what the user typed for it, not yet stored:
// what "Verbindung testen" tries.
struct SRemoteCalendarTest {
    std::string csName;
    std::string csUser;
    std::string csPassword;
    // What to trust for the server's certificate, as the profile would hold
    // it for the server; empty: the system's certificates.
    std::string csTrust;
    // For an SSH server: the private key file to log in with, as the profile
    // would hold it for the server; empty: the first of ~/.ssh/id_*.
    std::string csKeyFile;
    bool bUnencryptedConfirmed = false;
    // The profile's limits, taken by the caller.
    int iTransferDeadlineSeconds = kDefaultTransferDeadlineSeconds;
    int iTransferStallSeconds = kDefaultTransferStallSeconds;
    int iMaxCalendarSizeMB = kDefaultMaxCalendarSizeMB;
};

struct SRemoteCalendarTestResult {
    bool bOk = false;
    // German; on success with the number of entries read, else with the
    // reason the read gives. Never the password.
    std::string csLine;
};

// Reads the calendar once, as a run would, into a temporary folder of its own
// that is removed afterwards; the run's copies and the profile stay as they
// are. Needs no profile, so it may run on a thread of its own.
SRemoteCalendarTestResult TestRemoteCalendar(const SRemoteCalendarTest& test);
