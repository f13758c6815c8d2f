#pragma once

#include <string>
#include <vector>

// Finding the calendars of a CalDAV account from the address a server shows
// its users ("https://server/" or just "server"): the typed address, the
// well-known address (/.well-known/caldav) and the principal's calendar home.

// One calendar of the account.
struct SCalDavCalendar {
    std::string csName;        // as Merilo stores it: "caldav+https://host/path/"
    std::string csDisplayName; // the server's name for it, may be empty
};

enum class ECalDavDiscovery {
    Calendars,   // calendars holds at least one
    IcsFile,     // the address answers with an iCalendar file: csName, an "HTTPS-Datei"
    Untrusted,   // nothing trusts the certificate: csHost shows csKey
    Failed,      // csLine says why
};

struct SCalDavDiscovery {
    ECalDavDiscovery eResult = ECalDavDiscovery::Failed;
    std::vector<SCalDavCalendar> calendars;
    std::string csName; // IcsFile: the name to store
    std::string csHost; // Untrusted: host or host:port, the key under which the pin is kept (TrustKey)
    std::string csKey;  // Untrusted: "sha256//BASE64", to be stored as the pin when the user trusts it
    std::string csLine; // German; Failed: the reason, Untrusted: what the server shows
};

struct SCalDavDiscoveryRequest {
    std::string csAddress; // as typed
    std::string csUser;
    std::string csPassword;
    std::string csTrust; // what the profile trusts for the server, as HttpRequest::csTrust
    long lDeadlineSeconds = 60;
    long lStallSeconds = 30;
};

// Whether a typed address is looked at as a CalDAV account first: an
// "https://" address that names no ".ics" file and has no query, or a bare
// host name (with port), without scheme or path.
bool WantsCalDavDiscovery(const std::string& typed);

// Asks the server; blocks up to the deadline per request, so it belongs on
// a worker thread in the window.
SCalDavDiscovery DiscoverCalDav(const SCalDavDiscoveryRequest& request);

// The host (with port, lower case) of an address WantsCalDavDiscovery takes,
// under which the profile keeps what it trusts for the server (TrustKey).
std::string CalDavDiscoveryHost(const std::string& typed);
