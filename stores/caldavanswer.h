#pragma once

#include <string>

#include "stores/caldav.h"

// The server's answers to CalDAV requests, read without a server.

// The REPORT answer of the collection: fills state.resources and
// state.unread (state.csOrigin and csCollection set before) and the
// iCalendar text of what was read. Empty when it worked, else the German
// reason.
std::string CalDavParseAnswer(const std::string& body, CalDavState& state, std::string& icalText);

// The server's href of a resource as the escaped path to write to, or
// empty when it is not a sound name of a resource inside the collection:
// a query or fragment, a "." or ".." or empty segment, a control byte or
// backslash before or after unescaping, a broken escape, another origin.
std::string CalDavResourcePath(const std::string& href, const CalDavState& state);

// The escaped path of a new resource for an entry of this UID: its UID
// escaped, or a made name when that would not be a sound one.
std::string CalDavNewResourcePath(const std::string& uid, const CalDavState& state);

// Whether a PROPFIND answer (Depth 0) names a calendar collection.
bool CalDavIsCalendar(const std::string& body);

// The ETag a PROPFIND answer (Depth 0) gives with status 200; empty when
// none, or one that cannot go into a header line.
std::string CalDavEtagOf(const std::string& body);

// An iCalendar text's VEVENT, VTODO and VTIMEZONE components in one
// normalised form; false when libical cannot read it.
bool CalDavNormalForm(const std::string& calendarData, std::string& normal);

// One response of a PROPFIND answer with what it says in its propstat of
// status 200, for finding an account's calendars.
struct CalDavProperties {
    std::string csPath;  // the href as an escaped path of `origin`, empty when not a sound one
    std::string csPlain; // the same unescaped
    bool bCollection = false;
    bool bCalendar = false;
    std::string csDisplayName; // without control bytes
    std::string csPrincipal;   // current-user-principal's href, as the server wrote it
    std::string csHome;        // the first calendar-home-set href, as the server wrote it
    std::vector<std::string> components; // supported-calendar-component-set; empty: not said
};

// An href as an escaped path on `origin` ("https://host:port"), and in
// `plain` unescaped; empty when it names another origin or is no sound
// path (see CalDavResourcePath). A closing "/" is kept.
std::string CalDavSoundPath(const std::string& href, const std::string& origin, std::string* plain = nullptr);

// False when the answer is no multistatus.
bool CalDavParseProperties(const std::string& body, const std::string& origin,
                           std::vector<CalDavProperties>& responses);
