#pragma once

#include <map>
#include <string>
#include <vector>

#include "stores/httpclient.h"

// One calendar resource of a CalDAV collection as it was read.
struct CalDavResource {
    std::string csHref; // as the server named it, a path below the collection
    std::string csEtag; // empty when the listing gave none (or none usable)
    // Per UID the resource's components of it, in one normalised form.
    std::map<std::string, std::string> byUid;
    // The whole resource in the normalised form, to tell at the write
    // whether a resource without ETag is still the version that was read.
    std::string csNormal;
};

// A resource the listing named but did not hand over. It is never written:
// not deleted, not overwritten, and no new entry is put at its name.
struct CalDavUnread {
    std::string csShown; // the name for lines, without control bytes
    std::string csPlain; // its unescaped path when that is a sound one, else empty
    std::string csLine;  // German: what happened to it
};

// What a read of a collection learnt, for writing back only what changed
// and only over the versions that were read.
struct CalDavState {
    std::string csOrigin;     // "https://host:port"
    std::string csCollection; // escaped path, with "/" at both ends
    std::vector<CalDavResource> resources;
    std::vector<CalDavUnread> unread;
};

// Reads every VEVENT and VTODO of the collection at `request.csUrl` into
// one iCalendar text. Empty when it worked, else the German reason. A
// resource the server does not hand over goes to state.unread, the rest is
// read.
std::string CalDavRead(const HttpRequest& request, CalDavState& state, std::string& icalText);

// Writes back what `icalText` changes against `state`: PUT with If-Match
// for a changed resource, PUT with If-None-Match: * for a new one, DELETE
// with If-Match for a resource whose entries are all gone. A resource the
// listing gave no ETag is written only when the server names one now and
// the resource is still the version read. Stops at the first failure;
// `bConflict` tells a change on the server meanwhile.
std::string CalDavWrite(const HttpRequest& request, const CalDavState& state, const std::string& icalText,
                        bool& bConflict);
