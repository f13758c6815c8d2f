/*
 * Reads a CalDAV calendar into one iCalendar text and later writes back only the resources whose
 * entries differ from what was read. CalDavRead fills the CalDavState with paths, ETags and
 * per-UID texts, and CalDavWrite needs that state to find the differences and the versions to
 * write over. Each PUT and DELETE carries a condition, so a change on the server in between ends
 * as a conflict instead of being overwritten. An empty return means success; a write that stops at
 * an error leaves the resources already sent as they are.
 */
#include "stores/caldav.h"
#include "formats/icalmapping.h"
#include "stores/caldavanswer.h"

#include <curl/curl.h>

#include <algorithm>
#include <set>
#include <string_view>

namespace {

std::string Unescape(const std::string& text)
{
    int length = 0;
    char* plain = curl_easy_unescape(nullptr, text.c_str(), static_cast<int>(text.size()), &length);
    // Built with the returned length, so a decoded zero byte does not cut the text short. A failed
    // decode gives an empty string.
    std::string result = plain != nullptr ? std::string(plain, static_cast<std::size_t>(length)) : std::string();
    curl_free(plain);
    return result;
}

// A VCALENDAR of the entries with the time zones they name.
std::string CalendarOf(const std::string& entries, const std::map<std::string, std::string>& zones)
{
    std::string text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Vendrel//Merilo//DE\r\n";
    for (const auto& [tzid, zone] : zones)
        if (entries.find("TZID=" + tzid) != std::string::npos || entries.find("TZID=\"" + tzid) != std::string::npos)
            text += zone;
    return text + entries + "END:VCALENDAR\r\n";
}

HttpRequest At(const HttpRequest& request, const std::string& url)
{
    HttpRequest copy = request;
    copy.csUrl = url;
    return copy;
}

std::string Origin(const std::string& url)
{
    const auto slash = url.find('/', url.find("://") + 3);
    return url.substr(0, slash);
}

constexpr const char* kPropfind = R"(<?xml version="1.0" encoding="utf-8"?>
<d:propfind xmlns:d="DAV:"><d:prop><d:resourcetype/></d:prop></d:propfind>)";

// The filter names no component inside VCALENDAR, so events and tasks both match. ETag and content
// come in one answer and so belong together.
constexpr const char* kQuery = R"(<?xml version="1.0" encoding="utf-8"?>
<c:calendar-query xmlns:d="DAV:" xmlns:c="urn:ietf:params:xml:ns:caldav">
<d:prop><d:getetag/><c:calendar-data/></d:prop>
<c:filter><c:comp-filter name="VCALENDAR"/></c:filter>
</c:calendar-query>)";

constexpr const char* kEtagPropfind = R"(<?xml version="1.0" encoding="utf-8"?>
<d:propfind xmlns:d="DAV:"><d:prop><d:getetag/></d:prop></d:propfind>)";

const std::vector<std::string> kXmlHeaders = {"Content-Type: application/xml; charset=utf-8"};

} // namespace

std::string CalDavRead(const HttpRequest& request, CalDavState& state, std::string& icalText)
{
    state = CalDavState();
    state.csOrigin = Origin(request.csUrl);
    state.csCollection = request.csUrl.substr(state.csOrigin.size());

    std::string body;
    std::vector<std::string> headers = kXmlHeaders;
    // Depth 0 asks about the address itself, to tell a calendar from a plain folder before its
    // entries are requested.
    headers.push_back("Depth: 0");
    HttpResult result = HttpCall(request, "PROPFIND", kPropfind, headers, body);
    if (!result.bOk)
        return result.lStatus == 404 ? "Den Kalender gibt es auf dem Server nicht" : result.csReason;
    if (!CalDavIsCalendar(body))
        return "Die Adresse ist kein CalDAV-Kalender (bitte die Adresse des Kalenders selbst eintragen)";

    headers = kXmlHeaders;
    // Depth 1 takes in the direct members of the collection.
    headers.push_back("Depth: 1");
    result = HttpCall(request, "REPORT", kQuery, headers, body);
    if (!result.bOk)
        return result.csReason;
    return CalDavParseAnswer(body, state, icalText);
}

std::string CalDavWrite(const HttpRequest& request, const CalDavState& state, const std::string& icalText,
                        bool& bConflict)
{
    bConflict = false;
    IcalByUid now;
    // CalDavParseAnswer uses the same CollectByUid, so an entry nobody touched compares equal as
    // text.
    if (!CollectByUid(icalText, now))
        return "Der Kalender konnte für den Server nicht aufbereitet werden (libical kann ihn nicht lesen)";

    std::string body;
    auto Changed = [&](const std::string& path) {
        bConflict = true;
        return "Der Eintrag " + Unescape(path) +
               " wurde auf dem Server seit dem Lesen geändert und wurde nicht überschrieben; der nächste Lauf "
               "liest die neue Fassung";
    };
    // Returns empty on success. `path` is already escaped and goes behind the origin as it is; it
    // is unescaped only for the message.
    auto Call = [&](const std::string& path, const char* method, const std::string& content,
                    std::vector<std::string> headers) -> std::string {
        const HttpResult result = HttpCall(At(request, state.csOrigin + path), method, content, headers, body);
        if (result.bOk)
            return {};
        if (result.bConflict)
            return Changed(path);
        return Unescape(path) + ": " + result.csReason;
    };
    // The version to write over: the listing's ETag, or when it gave none
    // the one the server names now, if the resource is still the version
    // read. The ETag is asked before the content is fetched, so a change
    // between the two makes the If-Match fail.
    auto VersionOf = [&](const CalDavResource& resource, std::string& etag) -> std::string {
        etag = resource.csEtag;
        if (!etag.empty())
            return {};
        std::vector<std::string> headers = kXmlHeaders;
        headers.push_back("Depth: 0");
        const HttpResult asked =
            HttpCall(At(request, state.csOrigin + resource.csHref), "PROPFIND", kEtagPropfind, headers, body);
        // A resource that has vanished since the read is a conflict as well, not a plain failure.
        if (asked.lStatus == 404)
            return Changed(resource.csHref);
        if (asked.bOk)
            etag = CalDavEtagOf(body);
        if (etag.empty())
            return Unescape(resource.csHref) + ": " + kNoVersionLine;
        const HttpResult result = HttpCall(At(request, state.csOrigin + resource.csHref), "GET", "", {}, body);
        if (result.lStatus == 404)
            return Changed(resource.csHref);
        if (!result.bOk)
            return Unescape(resource.csHref) + ": " + result.csReason;
        std::string normal;
        // Without an ETag from the read, the normalised content is the only proof that the server
        // still holds the version that was read.
        if (!CalDavNormalForm(body, normal) || normal != resource.csNormal)
            return Changed(resource.csHref);
        return {};
    };
    const std::vector<std::string> calendarType = {"Content-Type: text/calendar; charset=utf-8"};

    std::set<std::string> known;
    std::set<std::string> unread;
    // Parts without a sound path have nothing to compare with a new name, so they are left out.
    for (const CalDavUnread& part : state.unread)
        if (!part.csPlain.empty())
            unread.insert(part.csPlain);
    for (const CalDavResource& resource : state.resources) {
        std::string entries;
        bool bChanged = false;
        // Collects every remaining entry of the resource, changed or not, because a PUT replaces
        // the whole of it. With UIDs A and B, losing B sends a PUT with A alone; losing both
        // leaves `entries` empty and leads to a DELETE.
        for (const auto& [uid, old] : resource.byUid) {
            known.insert(uid);
            const auto found = now.byUid.find(uid);
            if (found == now.byUid.end()) {
                bChanged = true;
                continue;
            }
            bChanged = bChanged || found->second != old;
            entries += found->second;
        }
        if (!bChanged)
            continue;
        std::string etag;
        if (std::string reason = VersionOf(resource, etag); !reason.empty())
            return reason;
        std::vector<std::string> headers = calendarType;
        headers.push_back("If-Match: " + etag);
        const std::string reason = entries.empty()
                                       ? Call(resource.csHref, "DELETE", "", {"If-Match: " + etag})
                                       : Call(resource.csHref, "PUT", CalendarOf(entries, now.zones), headers);
        if (!reason.empty())
            return reason;
    }
    // UIDs that no read resource holds are new, and each gets a resource of its own.
    for (const std::string& uid : now.order) {
        if (known.count(uid) != 0)
            continue;
        std::vector<std::string> headers = calendarType;
        // Makes the server refuse the PUT when the name is already taken.
        headers.push_back("If-None-Match: *");
        std::string entries = now.byUid[uid];
        // A resource on a CalDAV server needs a UID.
        if (now.keyed.count(uid) != 0)
            entries = WithUid(entries, uid);
        const std::string path = CalDavNewResourcePath(uid, state);
        if (unread.count(Unescape(path)) != 0)
            return "Der neue Eintrag " + Unescape(path) +
                   " wird nicht geschrieben: den Namen trägt ein Eintrag auf dem Server, der nicht gelesen wurde";
        const std::string reason = Call(path, "PUT", CalendarOf(entries, now.zones), headers);
        if (!reason.empty())
            return reason;
    }
    return {};
}
