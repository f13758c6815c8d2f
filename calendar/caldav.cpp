/*
 * Reads a CalDAV calendar into one iCalendar text and later sends the changes in such a text back
 * to the server. CalDavRead makes sure that the address is a calendar, fetches its resources and
 * notes the path, ETag and entries of each in CalDavState. CalDavWrite needs that state: it
 * compares the new text with it by UID and sends a PUT or DELETE only where something differs. The
 * ETags let the server refuse a change to a resource that is no longer the one that was read. Both
 * return an empty string on success and a German reason otherwise.
 */
#include "calendar/caldav.h"
#include "calendar/icalmapping.h"

#include <curl/curl.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string_view>

namespace {

constexpr const char* kDav = "DAV:";
constexpr const char* kCalDav = "urn:ietf:params:xml:ns:caldav";

// The xmlNode pointers used below belong to the document and are valid only until it is freed or
// replaced.
struct XmlDocDeleter {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using XmlDocPtr = std::unique_ptr<xmlDoc, XmlDocDeleter>;

// No network, no entity expansion, no DTD: the server's XML is only data.
XmlDocPtr ParseXml(const std::string& text)
{
    return XmlDocPtr(xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                                   XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
}

// Compares the namespace itself and not the prefix, which each server may choose freely. A null
// node matches nothing.
bool Is(const xmlNode* node, const char* ns, const char* name)
{
    return node != nullptr && node->type == XML_ELEMENT_NODE && node->ns != nullptr &&
           xmlStrEqual(node->ns->href, BAD_CAST ns) && xmlStrEqual(node->name, BAD_CAST name);
}

// Looks at direct children only and keeps their order. A null node gives an empty list, so calls
// to Child can be nested without checking each level.
std::vector<xmlNode*> Children(xmlNode* node, const char* ns, const char* name)
{
    std::vector<xmlNode*> found;
    for (xmlNode* child = node != nullptr ? node->children : nullptr; child != nullptr; child = child->next)
        if (Is(child, ns, name))
            found.push_back(child);
    return found;
}

xmlNode* Child(xmlNode* node, const char* ns, const char* name)
{
    const auto found = Children(node, ns, name);
    return found.empty() ? nullptr : found.front();
}

// libxml2 returns an allocated copy, which has to be freed here. A missing node gives an empty
// string.
std::string Text(xmlNode* node)
{
    if (node == nullptr)
        return {};
    xmlChar* content = xmlNodeGetContent(node);
    std::string text = content != nullptr ? reinterpret_cast<const char*>(content) : "";
    xmlFree(content);
    return text;
}

std::string Trim(std::string text)
{
    const auto start = text.find_first_not_of(" \t\r\n");
    if (start == std::string::npos)
        return {};
    const auto end = text.find_last_not_of(" \t\r\n");
    return text.substr(start, end - start + 1);
}

// Uses the length from curl, because a decoded %00 would otherwise cut the text short and
// ResourcePath could not find it.
std::string Unescape(const std::string& text)
{
    int length = 0;
    char* plain = curl_easy_unescape(nullptr, text.c_str(), static_cast<int>(text.size()), &length);
    std::string result = plain != nullptr ? std::string(plain, static_cast<std::size_t>(length)) : std::string();
    curl_free(plain);
    return result;
}

// Also encodes slashes, so a UID such as "a/b" becomes "a%2Fb" and stays a single path segment.
std::string Escape(const std::string& text)
{
    char* escaped = curl_easy_escape(nullptr, text.c_str(), static_cast<int>(text.size()));
    std::string result = escaped != nullptr ? escaped : "";
    curl_free(escaped);
    return result;
}

// The server's name of a resource as a path below the collection, or empty
// when it points anywhere else (another server would get the password).
std::string ResourcePath(const std::string& href, const CalDavState& state)
{
    std::string path = Trim(href);
    // Cuts a full address down to its path. The slash in the comparison keeps out a host whose
    // name merely begins with this one.
    if (path.starts_with(state.csOrigin + "/"))
        path.erase(0, state.csOrigin.size());
    if (!path.starts_with("/") || path.find_first_of(" \t\r\n\"<>\\") != std::string::npos)
        return {};
    // Compared in decoded form, because server and settings may encode the same character
    // differently, for example "%40" and "@".
    const std::string plain = Unescape(path);
    const std::string collection = Unescape(state.csCollection);
    // The path must be longer than the collection's, so that no later PUT or DELETE is aimed at
    // the collection itself. Dot segments could lead out of it again.
    if (!plain.starts_with(collection) || plain.size() == collection.size() ||
        plain.find("/../") != std::string::npos || plain.find("/./") != std::string::npos ||
        plain.find('\0') != std::string::npos)
        return {};
    // Returned as the server encoded it, so that later requests use the server's own spelling.
    return path;
}

// A VCALENDAR of the entries with the time zones they name.
std::string CalendarOf(const std::string& entries, const std::map<std::string, std::string>& zones)
{
    std::string text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Vendrel//Merilo//DE\r\n";
    // Takes along only zones that the entries refer to, whether the TZID is written plain or in
    // quotes.
    for (const auto& [tzid, zone] : zones)
        if (entries.find("TZID=" + tzid) != std::string::npos || entries.find("TZID=\"" + tzid) != std::string::npos)
            text += zone;
    return text + entries + "END:VCALENDAR\r\n";
}

// Everything except the address is kept from the original request.
HttpRequest At(const HttpRequest& request, const std::string& url)
{
    HttpRequest copy = request;
    copy.csUrl = url;
    return copy;
}

// Searches for the first slash after the "://", hence the 3. An address without a path is returned
// whole.
std::string Origin(const std::string& url)
{
    const auto slash = url.find('/', url.find("://") + 3);
    return url.substr(0, slash);
}

constexpr const char* kPropfind = R"(<?xml version="1.0" encoding="utf-8"?>
<d:propfind xmlns:d="DAV:"><d:prop><d:resourcetype/></d:prop></d:propfind>)";

// Sets no time range, so past entries are returned as well.
constexpr const char* kQuery = R"(<?xml version="1.0" encoding="utf-8"?>
<c:calendar-query xmlns:d="DAV:" xmlns:c="urn:ietf:params:xml:ns:caldav">
<d:prop><d:getetag/><c:calendar-data/></d:prop>
<c:filter><c:comp-filter name="VCALENDAR"/></c:filter>
</c:calendar-query>)";

const std::vector<std::string> kXmlHeaders = {"Content-Type: application/xml; charset=utf-8"};

// Empty for a status such as "HTTP/1.1 200 OK", otherwise the status text. A server reports
// properties it could not supply in a propstat of their own with another status.
std::string PropstatOk(xmlNode* propstat)
{
    const std::string status = Text(Child(propstat, kDav, "status"));
    return status.find(" 200") != std::string::npos ? std::string() : status;
}

} // namespace

std::string CalDavRead(const HttpRequest& request, CalDavState& state, std::string& icalText)
{
    // Clears what an earlier read left. The origin and collection must be set before ResourcePath
    // is called further down.
    state = CalDavState();
    state.csOrigin = Origin(request.csUrl);
    state.csCollection = request.csUrl.substr(state.csOrigin.size());

    std::string body;
    std::vector<std::string> headers = kXmlHeaders;
    // Depth 0 asks about the collection alone; the later query uses depth 1 to reach the resources
    // in it.
    headers.push_back("Depth: 0");
    HttpResult result = HttpCall(request, "PROPFIND", kPropfind, headers, body);
    if (!result.bOk)
        return result.lStatus == 404 ? "Den Kalender gibt es auf dem Server nicht" : result.csReason;
    XmlDocPtr doc = ParseXml(body);
    bool bCalendar = false;
    if (doc && Is(xmlDocGetRootElement(doc.get()), kDav, "multistatus"))
        for (xmlNode* response : Children(xmlDocGetRootElement(doc.get()), kDav, "response"))
            for (xmlNode* propstat : Children(response, kDav, "propstat"))
                bCalendar = bCalendar ||
                            Child(Child(Child(propstat, kDav, "prop"), kDav, "resourcetype"), kCalDav, "calendar");
    if (!bCalendar)
        return "Die Adresse ist kein CalDAV-Kalender (bitte die Adresse des Kalenders selbst eintragen)";

    // Starts again from the common headers, or the request would carry both Depth values.
    headers = kXmlHeaders;
    headers.push_back("Depth: 1");
    result = HttpCall(request, "REPORT", kQuery, headers, body);
    if (!result.bOk)
        return result.csReason;
    doc = ParseXml(body);
    if (!doc || !Is(xmlDocGetRootElement(doc.get()), kDav, "multistatus"))
        return "Unerwartete Antwort des Servers (keine gültige Liste der Einträge)";
    body.clear();

    IcalByUid all;
    std::string entries;
    for (xmlNode* response : Children(xmlDocGetRootElement(doc.get()), kDav, "response")) {
        const std::string href = Text(Child(response, kDav, "href"));
        for (xmlNode* propstat : Children(response, kDav, "propstat")) {
            xmlNode* prop = Child(propstat, kDav, "prop");
            xmlNode* data = Child(prop, kCalDav, "calendar-data");
            // Passes over answers without calendar data and those whose status is not 200.
            if (data == nullptr || !PropstatOk(propstat).empty())
                continue;
            const std::string path = ResourcePath(href, state);
            // Ends the whole read, because CalDavWrite later sends its requests to the paths
            // stored here.
            if (path.empty())
                return "Der Server nennt einen Eintrag außerhalb des Kalenders (" + Trim(href) + ")";
            CalDavResource resource;
            resource.csHref = path;
            // Keeps the quotes around the ETag, since it goes back unchanged in If-Match.
            resource.csEtag = Trim(Text(Child(prop, kDav, "getetag")));
            IcalByUid one;
            // Fails here instead of leaving the entry out of the text unnoticed.
            if (!CollectByUid(Text(data), one))
                return "Der Eintrag " + path + " auf dem Server ist keine lesbare iCalendar-Datei";
            // A resource may hold several UIDs. The text of each is stored as the basis for the
            // comparison in CalDavWrite and also added to the common text.
            for (const std::string& uid : one.order) {
                resource.byUid[uid] = one.byUid[uid];
                entries += one.byUid[uid];
            }
            // insert keeps the first definition of a TZID, so a zone used by many resources
            // appears once in the result.
            all.zones.insert(one.zones.begin(), one.zones.end());
            state.resources.push_back(std::move(resource));
        }
    }
    // Put together only now, so icalText stays untouched when the read fails.
    icalText = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Vendrel//Merilo//DE\r\n";
    for (const auto& [tzid, zone] : all.zones)
        icalText += zone;
    icalText += entries + "END:VCALENDAR\r\n";
    return {};
}

// Handles the resources known from the read first and then the new UIDs. It stops at the first
// failure, and requests sent before that remain in effect. The state is not updated, so its ETags
// are out of date after a successful change and the next write needs a new read.
std::string CalDavWrite(const HttpRequest& request, const CalDavState& state, const std::string& icalText,
                        bool& bConflict)
{
    bConflict = false;
    IcalByUid now;
    if (!CollectByUid(icalText, now))
        return "Der Kalender konnte für den Server nicht aufbereitet werden (libical kann ihn nicht lesen)";

    std::string body;
    auto Call = [&](const std::string& path, const char* method, const std::string& content,
                    std::vector<std::string> headers) -> std::string {
        const HttpResult result = HttpCall(At(request, state.csOrigin + path), method, content, headers, body);
        if (result.bOk)
            return {};
        bConflict = result.bConflict;
        if (result.bConflict)
            return "Der Eintrag " + Unescape(path) +
                   " wurde auf dem Server seit dem Lesen geändert und wurde nicht überschrieben; der nächste Lauf "
                   "liest die neue Fassung";
        return Unescape(path) + ": " + result.csReason;
    };
    const std::vector<std::string> calendarType = {"Content-Type: text/calendar; charset=utf-8"};

    std::set<std::string> known;
    for (const CalDavResource& resource : state.resources) {
        std::string entries;
        bool bChanged = false;
        for (const auto& [uid, old] : resource.byUid) {
            // Noted even if the entry is gone from the new text, so that the second loop creates
            // only UIDs that no resource held.
            known.insert(uid);
            const auto found = now.byUid.find(uid);
            if (found == now.byUid.end()) {
                bChanged = true;
                continue;
            }
            bChanged = bChanged || found->second != old;
            entries += found->second;
        }
        // One changed or missing UID is enough to send the whole resource again. If it held A and
        // B and only B is gone, a PUT with A follows; if both are gone, entries is empty and the
        // resource is deleted.
        if (!bChanged)
            continue;
        std::vector<std::string> headers = calendarType;
        // The server carries out the request only if the resource still has the ETag from the
        // read; otherwise Call reports a conflict.
        headers.push_back("If-Match: " + resource.csEtag);
        const std::string reason = entries.empty()
                                       ? Call(resource.csHref, "DELETE", "", {"If-Match: " + resource.csEtag})
                                       : Call(resource.csHref, "PUT", CalendarOf(entries, now.zones), headers);
        if (!reason.empty())
            return reason;
    }
    for (const std::string& uid : now.order) {
        if (known.count(uid) != 0)
            continue;
        std::vector<std::string> headers = calendarType;
        // Allows the PUT only if nothing exists under this name yet, so a new entry cannot
        // overwrite a resource that appeared since the read.
        headers.push_back("If-None-Match: *");
        std::string entries = now.byUid[uid];
        // A resource on a CalDAV server needs a UID.
        if (now.keyed.count(uid) != 0)
            entries = WithUid(entries, uid);
        const std::string reason =
            Call(state.csCollection + Escape(uid) + ".ics", "PUT", CalendarOf(entries, now.zones), headers);
        if (!reason.empty())
            return reason;
    }
    return {};
}
