#pragma once

#include <map>
#include <string>
#include <vector>

#include "calendar/httpclient.h"

// One calendar resource of a CalDAV collection as it was read.
struct CalDavResource {
    std::string csHref; // as the server named it, a path below the collection
    std::string csEtag;
    // Per UID the resource's components of it, in one normalised form.
    std::map<std::string, std::string> byUid;
};

// What a read of a collection learnt, for writing back only what changed
// and only over the versions that were read.
struct CalDavState {
    std::string csOrigin;     // "https://host:port"
    std::string csCollection; // escaped path, with "/" at both ends
    std::vector<CalDavResource> resources;
};

// Reads every VEVENT and VTODO of the collection at `request.csUrl` into
// one iCalendar text. Empty when it worked, else the German reason.
std::string CalDavRead(const HttpRequest& request, CalDavState& state, std::string& icalText);

// Writes back what `icalText` changes against `state`: PUT with If-Match
// for a changed resource, PUT with If-None-Match: * for a new one, DELETE
// with If-Match for a resource whose entries are all gone. Stops at the
// first failure; `bConflict` tells a 412 (changed on the server meanwhile).
std::string CalDavWrite(const HttpRequest& request, const CalDavState& state, const std::string& icalText,
                        bool& bConflict);
