/*
 * Turns the multistatus XML of a CalDAV server into checked data: whether an address is a
 * calendar, an ETag, the entries of a listing, or the properties of collections. Each parsing
 * function first insists on a DAV: multistatus root. Paths from the server go through Classify or
 * CalDavSoundPath before they are handed out as paths. CalDavParseAnswer needs csOrigin and
 * csCollection set in the state beforehand, because Classify measures each href against them; what
 * it cannot read is noted in state.unread and does not fail the whole listing.
 */
#include "stores/caldavanswer.h"
#include "formats/icalmapping.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string_view>
#include <vector>

namespace {

constexpr const char* kDav = "DAV:";
constexpr const char* kCalDav = "urn:ietf:params:xml:ns:caldav";

// Frees the tree on every return path. The xmlNode pointers used below belong to this tree and are
// valid only while it lives.
struct XmlDocDeleter {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using XmlDocPtr = std::unique_ptr<xmlDoc, XmlDocDeleter>;

// libxml2 reports a broken encoding on stderr even with XML_PARSE_NOERROR;
// the answer is judged by what the parse returns instead.
void Silent(void*, const char*, ...) {}

// No network, no entity expansion, no DTD: the server's XML is only data.
XmlDocPtr ParseXml(const std::string& text)
{
    xmlSetGenericErrorFunc(nullptr, Silent);
    // Without the recover option a truncated or malformed answer gives a null document, so callers
    // do not work on half a listing.
    return XmlDocPtr(xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                                   XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
}

// Compares the namespace, not the prefix, so "d:href", "D:href" and an unprefixed href in DAV: are
// all the same. A null node gives false.
bool Is(const xmlNode* node, const char* ns, const char* name)
{
    return node != nullptr && node->type == XML_ELEMENT_NODE && node->ns != nullptr &&
           xmlStrEqual(node->ns->href, BAD_CAST ns) && xmlStrEqual(node->name, BAD_CAST name);
}

// Direct children only, in document order. A null node gives an empty list.
std::vector<xmlNode*> Children(xmlNode* node, const char* ns, const char* name)
{
    std::vector<xmlNode*> found;
    for (xmlNode* child = node != nullptr ? node->children : nullptr; child != nullptr; child = child->next)
        if (Is(child, ns, name))
            found.push_back(child);
    return found;
}

// Takes and returns null, so calls can be nested: a missing level anywhere in the chain ends in
// null without a check at each step.
xmlNode* Child(xmlNode* node, const char* ns, const char* name)
{
    const auto found = Children(node, ns, name);
    return found.empty() ? nullptr : found.front();
}

std::string Text(xmlNode* node)
{
    if (node == nullptr)
        return {};
    // This is an allocated copy of all text below the node, CDATA included, and has to be released
    // with xmlFree.
    xmlChar* content = xmlNodeGetContent(node);
    std::string text = content != nullptr ? reinterpret_cast<const char*>(content) : "";
    xmlFree(content);
    return text;
}

std::string Trim(const std::string& text)
{
    const auto start = text.find_first_not_of(" \t\r\n");
    if (start == std::string::npos)
        return {};
    const auto end = text.find_last_not_of(" \t\r\n");
    return text.substr(start, end - start + 1);
}

bool IsControl(unsigned char c)
{
    // Bytes from 0x80 up do not count, so UTF-8 letters pass.
    return c < 0x20 || c == 0x7f;
}

bool HasControl(std::string_view text)
{
    for (const char c : text)
        if (IsControl(static_cast<unsigned char>(c)))
            return true;
    return false;
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// False for a "%" without two hex digits: servers read those differently.
bool Unescape(std::string_view text, std::string& plain)
{
    plain.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            plain += text[i];
            continue;
        }
        // A cut-off escape is refused: "%4" has index 0 and size 2, so 2 >= 2. "%41" has size 3,
        // passes, and gives 4 * 16 + 1 = 65, the letter A.
        if (i + 2 >= text.size())
            return false;
        const int high = HexValue(text[i + 1]);
        const int low = HexValue(text[i + 2]);
        if (high < 0 || low < 0)
            return false;
        plain += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return true;
}

// The unescaped segments of an absolute path; false when one of them could
// make a server or libcurl go elsewhere than the path says: a dot segment,
// an empty one, an escaped "/", a backslash or a control byte.
bool SoundSegments(std::string_view path, std::vector<std::string>& segments)
{
    segments.clear();
    if (path.empty() || path.front() != '/')
        return false;
    std::size_t start = 1;
    // Start may equal the size, which gives an empty last segment. "/a/b" yields a and b, while
    // "/a/" and "/" are refused, so callers strip a trailing slash first.
    while (start <= path.size()) {
        const std::size_t slash = std::min(path.find('/', start), path.size());
        const std::string_view raw = path.substr(start, slash - start);
        std::string plain;
        // The tests run on the unescaped text, so "%2e%2e" and "%2F" are caught just like their
        // plain forms.
        if (raw.empty() || !Unescape(raw, plain) || plain == "." || plain == ".." ||
            plain.find_first_of("/\\") != std::string::npos || HasControl(plain))
            return false;
        segments.push_back(std::move(plain));
        start = slash + 1;
    }
    return true;
}

enum class EHref { Resource, Collection, Refused };

// What an href names; `path` is the escaped path of a resource, `plain`
// its unescaped form (also for the collection itself).
EHref Classify(const std::string& href, const CalDavState& state, std::string& path, std::string& plain)
{
    path.clear();
    plain.clear();
    std::string raw = Trim(href);
    if (raw.starts_with(state.csOrigin + "/"))
        raw.erase(0, state.csOrigin.size());
    // libcurl never sends a fragment and a query names something else
    // than the resource listed; the raw text is checked for what libcurl
    // would strip or refuse.
    if (!raw.starts_with("/") || raw.starts_with("//") || HasControl(raw) ||
        raw.find_first_of(" ?#\"<>\\") != std::string::npos)
        return EHref::Refused;
    std::string collectionPath = state.csCollection;
    // The collection may be written with or without closing slashes; both must give the same
    // segments.
    while (collectionPath.size() > 1 && collectionPath.back() == '/')
        collectionPath.pop_back();
    std::vector<std::string> collection;
    // A collection path that is itself unsound refuses every href, as nothing can be placed below
    // it.
    if (!SoundSegments(collectionPath, collection))
        return EHref::Refused;
    std::string trimmed = raw;
    // Drops one slash only. A second one leaves an empty segment, which SoundSegments refuses.
    if (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    std::vector<std::string> segments;
    if (!SoundSegments(trimmed, segments))
        return EHref::Refused;
    for (const std::string& segment : segments)
        plain += "/" + segment;
    // Compared by unescaped segments, so "%C3%BC" and "%c3%bc" name the same collection.
    if (segments == collection)
        return EHref::Collection;
    // A closing slash marks a folder, not an entry. Whole segments are compared, so "/cal2/a.ics"
    // does not pass as lying below "/cal".
    if (trimmed != raw || segments.size() <= collection.size() ||
        !std::equal(collection.begin(), collection.end(), segments.begin()))
        return EHref::Refused;
    // The server's own escaping is kept, since this is the path later requests send.
    path = raw;
    return EHref::Resource;
}

bool IsUtf8(std::string_view text)
{
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Number of continuation bytes the lead byte announces, -1 for a byte that cannot lead.
        // 0xC3 announces one, so 0xC3 0xBC passes and a lone 0xC3 at the end fails.
        const int more = c < 0x80 ? 0 : (c & 0xe0) == 0xc0 ? 1 : (c & 0xf0) == 0xe0 ? 2 : (c & 0xf8) == 0xf0 ? 3 : -1;
        if (more < 0 || i + static_cast<std::size_t>(more) >= text.size())
            return false;
        for (int k = 1; k <= more; ++k)
            if ((static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]) & 0xc0) != 0x80)
                return false;
        i += static_cast<std::size_t>(more) + 1;
    }
    return true;
}

// A name for lines: the unescaped path when it is plain text, else the
// server's text with control bytes escaped, and never endless.
std::string Shown(const std::string& href, const std::string& plain)
{
    if (!plain.empty() && IsUtf8(plain))
        return plain;
    std::string shown;
    for (const char c : Trim(href)) {
        // The limit is tested before each character, so an escape is not cut in half.
        if (shown.size() >= 200) {
            shown += "...";
            break;
        }
        if (IsControl(static_cast<unsigned char>(c))) {
            static const char digits[] = "0123456789ABCDEF";
            // A line feed, 0x0A, is shown as "%0A".
            shown += '%';
            shown += digits[static_cast<unsigned char>(c) >> 4];
            shown += digits[static_cast<unsigned char>(c) & 15];
        } else {
            shown += c;
        }
    }
    return shown.empty() ? "(ohne Namen)" : shown;
}

// Takes the three digits after the first space: "HTTP/1.1 207 Multi-Status" gives 207. A missing
// or malformed status gives 0, which callers treat as no known code.
int StatusCode(const std::string& status)
{
    const std::string line = Trim(status);
    const auto space = line.find(' ');
    if (space == std::string::npos || line.size() < space + 4)
        return 0;
    int code = 0;
    for (std::size_t i = space + 1; i < space + 4; ++i) {
        if (line[i] < '0' || line[i] > '9')
            return 0;
        code = code * 10 + (line[i] - '0');
    }
    return code;
}

// The ETag is sent back in an If-Match header, where a control byte such as a line break would
// damage the request. An unusable one becomes empty, and CalDavWrite then asks the server for the
// current one. Its quotes belong to it and stay.
std::string UsableEtag(const std::string& text)
{
    const std::string etag = Trim(text);
    return HasControl(etag) || etag.size() > 1024 ? std::string() : etag;
}

// Zones first, in the order of their names, then entries in their recorded order. Both the read
// and the check before a write use this, so the two results can be compared as text.
std::string NormalOf(const IcalByUid& parsed)
{
    std::string normal;
    for (const auto& [tzid, zone] : parsed.zones)
        normal += zone;
    for (const std::string& uid : parsed.order)
        normal += parsed.byUid.at(uid);
    return normal;
}

// A resource that was read but not yet accepted: it enters the state only once its name is known
// to occur once in the listing.
struct Listed {
    CalDavResource resource;
    // Unescaped path, the key by which duplicates are found.
    std::string csPlain;
    std::map<std::string, std::string> zones;
    // UIDs in their recorded order, which the map in `resource` does not keep.
    std::vector<std::string> order;
};

} // namespace

// Builds the name from the UID with everything but unreserved characters escaped: "a b@c" becomes
// "a%20b%40c.ics". The collection must end in "/", as the name is simply appended.
std::string CalDavNewResourcePath(const std::string& uid, const CalDavState& state)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string path = state.csCollection;
    for (const char c : uid) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
            c == '-' || c == '_' || c == '.' || c == '~') {
            path += c;
        } else {
            path += '%';
            path += digits[byte >> 4];
            path += digits[byte & 15];
        }
    }
    path += ".ics";
    // Escaping is not always enough: a UID with a slash gives "%2F", which SoundSegments refuses.
    // Such a UID gets a name made from its hash.
    if (!CalDavResourcePath(path, state).empty())
        return path;
    return state.csCollection + "merilo-" + std::to_string(std::hash<std::string>()(uid)) + ".ics";
}

// Empty for the collection itself as well as for a refused href, so a result is a path below the
// collection.
std::string CalDavResourcePath(const std::string& href, const CalDavState& state)
{
    std::string path;
    std::string plain;
    return Classify(href, state, path, plain) == EHref::Resource ? path : std::string();
}

bool CalDavIsCalendar(const std::string& body)
{
    XmlDocPtr doc = ParseXml(body);
    if (!doc || !Is(xmlDocGetRootElement(doc.get()), kDav, "multistatus"))
        return false;
    // An ordinary WebDAV folder also has a resourcetype; only the CalDAV calendar element in it
    // makes the address a calendar.
    for (xmlNode* response : Children(xmlDocGetRootElement(doc.get()), kDav, "response"))
        for (xmlNode* propstat : Children(response, kDav, "propstat"))
            if (Child(Child(Child(propstat, kDav, "prop"), kDav, "resourcetype"), kCalDav, "calendar") != nullptr)
                return true;
    return false;
}

std::string CalDavEtagOf(const std::string& body)
{
    XmlDocPtr doc = ParseXml(body);
    if (!doc || !Is(xmlDocGetRootElement(doc.get()), kDav, "multistatus"))
        return {};
    const auto responses = Children(xmlDocGetRootElement(doc.get()), kDav, "response");
    // The question was about one resource. With several answers it would be unclear whose ETag
    // this is.
    if (responses.size() != 1)
        return {};
    // Servers group properties by status, and a 404 group may name getetag without a value, so
    // only a 200 group counts.
    for (xmlNode* propstat : Children(responses.front(), kDav, "propstat"))
        if (StatusCode(Text(Child(propstat, kDav, "status"))) == 200)
            if (xmlNode* etag = Child(Child(propstat, kDav, "prop"), kDav, "getetag"))
                return UsableEtag(Text(etag));
    return {};
}

// False when the text cannot be parsed; `normal` then keeps its old value.
bool CalDavNormalForm(const std::string& calendarData, std::string& normal)
{
    IcalByUid parsed;
    if (!CollectByUid(calendarData, parsed))
        return false;
    normal = NormalOf(parsed);
    return true;
}

// Works in two passes: the first reads each href into `listed` or state.unread, the second drops
// names that occur more than once and builds the calendar text. One bad entry does not fail the
// listing. When the answer is not a listing at all, the reason is returned and icalText is left
// untouched.
std::string CalDavParseAnswer(const std::string& body, CalDavState& state, std::string& icalText)
{
    state.resources.clear();
    state.unread.clear();
    XmlDocPtr doc = ParseXml(body);
    if (!doc || !Is(xmlDocGetRootElement(doc.get()), kDav, "multistatus"))
        return "Unerwartete Antwort des Servers (keine gültige Liste der Einträge)";

    std::vector<Listed> listed;
    auto Unread = [&](const std::string& shown, const std::string& plain, const std::string& line) {
        state.unread.push_back({shown, plain, line});
    };
    for (xmlNode* response : Children(xmlDocGetRootElement(doc.get()), kDav, "response")) {
        const auto hrefs = Children(response, kDav, "href");
        const auto propstats = Children(response, kDav, "propstat");
        if (hrefs.empty())
            Unread("(ohne Namen)", "",
                   "Der Server nennt einen Eintrag ohne Namen; er wurde nicht gelesen und bleibt unverändert.");
        for (xmlNode* hrefNode : hrefs) {
            const std::string href = Text(hrefNode);
            std::string path;
            std::string plain;
            const EHref kind = Classify(href, state, path, plain);
            const std::string shown = Shown(href, plain);
            // The propstat that hands the resource over, and the first status
            // that says why not.
            xmlNode* delivered = nullptr;
            // A status directly below the response counts only when there are no propstats;
            // otherwise each propstat has its own.
            int refusal = propstats.empty() ? StatusCode(Text(Child(response, kDav, "status"))) : 0;
            for (xmlNode* propstat : propstats) {
                const int code = StatusCode(Text(Child(propstat, kDav, "status")));
                if (code == 200 && Child(Child(propstat, kDav, "prop"), kCalDav, "calendar-data") != nullptr) {
                    if (delivered == nullptr)
                        delivered = propstat;
                } else if (code != 200 && refusal == 0) {
                    // Keeps the first error only. It matters just when nothing was delivered: a
                    // 404 for getetag beside a 200 with calendar-data does no harm.
                    refusal = code;
                }
            }
            // The collection itself with an error status: the server cut the
            // listing short (507), so an entry missing from it says nothing.
            if (kind == EHref::Collection && delivered == nullptr) {
                if (refusal != 0 && refusal != 200)
                    Unread(shown, "",
                           "Der Server hat die Liste der Einträge nicht vollständig geliefert (HTTP " +
                               std::to_string(refusal) + "); was fehlt, bleibt unverändert.");
                // Without an error the collection merely lists itself, which is normal at Depth 1
                // and needs no line.
                continue;
            }
            if (kind != EHref::Resource) {
                // The plain path stays empty, so this entry takes no part in the duplicate count
                // or in the name check of CalDavWrite.
                Unread(shown, "",
                       "Der Server nennt einen Eintrag mit unzulässigem Namen (" + shown +
                           "); er wurde nicht gelesen und es wird nichts dorthin geschrieben.");
                continue;
            }
            // Several hrefs sharing one set of properties leave open whose content it is. Several
            // hrefs with only a status go on and are reported with that status below.
            if (hrefs.size() > 1 && !propstats.empty()) {
                Unread(shown, plain,
                       "Der Eintrag " + shown +
                           " wurde vom Server nicht eindeutig geliefert und bleibt unverändert.");
                continue;
            }
            const std::string data =
                delivered != nullptr ? Text(Child(Child(delivered, kDav, "prop"), kCalDav, "calendar-data")) : "";
            // Blank content is not taken as an empty calendar: the entry would seem to have no
            // UIDs and could not be told from a deleted one.
            if (delivered == nullptr || Trim(data).empty()) {
                if (refusal != 0 && refusal != 200)
                    Unread(shown, plain,
                           "Der Eintrag " + shown + " wurde vom Server nicht geliefert (HTTP " +
                               std::to_string(refusal) + ") und bleibt unverändert.");
                else
                    Unread(shown, plain,
                           "Der Eintrag " + shown + " wurde vom Server ohne Inhalt geliefert und bleibt unverändert.");
                continue;
            }
            IcalByUid one;
            if (!CollectByUid(data, one)) {
                Unread(shown, plain,
                       "Der Eintrag " + shown + " ist keine lesbare iCalendar-Datei und bleibt unverändert.");
                continue;
            }
            Listed item;
            item.resource.csHref = path;
            // The ETag may sit in another 200 group than the content, so all are searched and the
            // first one found is used.
            for (xmlNode* propstat : propstats)
                if (StatusCode(Text(Child(propstat, kDav, "status"))) == 200)
                    if (xmlNode* etag = Child(Child(propstat, kDav, "prop"), kDav, "getetag")) {
                        item.resource.csEtag = UsableEtag(Text(etag));
                        break;
                    }
            item.resource.byUid = one.byUid;
            item.resource.csNormal = NormalOf(one);
            item.csPlain = plain;
            item.zones = std::move(one.zones);
            item.order = std::move(one.order);
            listed.push_back(std::move(item));
        }
    }

    // A name listed twice has no one version to write over.
    std::map<std::string, int> uses;
    for (const Listed& item : listed)
        ++uses[item.csPlain];
    for (const CalDavUnread& unread : state.unread)
        if (!unread.csPlain.empty())
            ++uses[unread.csPlain];

    std::map<std::string, std::string> zones;
    std::string entries;
    for (Listed& item : listed) {
        // Every copy goes to state.unread, so neither content enters the text and nothing is
        // written to that name.
        if (uses[item.csPlain] > 1) {
            const std::string shown = Shown(item.resource.csHref, item.csPlain);
            Unread(shown, item.csPlain,
                   "Der Server nennt den Eintrag " + shown + " mehrmals; er bleibt unverändert.");
            continue;
        }
        for (const std::string& uid : item.order)
            entries += item.resource.byUid[uid];
        // insert keeps the definition already there, so when two resources define the same TZID
        // the first one is used.
        zones.insert(item.zones.begin(), item.zones.end());
        // Moved last, because the loop above still reads byUid from it.
        state.resources.push_back(std::move(item.resource));
    }
    icalText = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Vendrel//Merilo//DE\r\n";
    for (const auto& [tzid, zone] : zones)
        icalText += zone;
    icalText += entries + "END:VCALENDAR\r\n";
    return {};
}

// Checks a path as Classify does, but without a collection to compare it with, so folders and the
// root are allowed. Returns the escaped path as the server wrote it, or empty when refused.
std::string CalDavSoundPath(const std::string& href, const std::string& origin, std::string* plain)
{
    std::string raw = Trim(href);
    if (raw.starts_with(origin + "/"))
        raw.erase(0, origin.size());
    if (plain != nullptr)
        plain->clear();
    // The root has no segments and SoundSegments would refuse it, so it is handled first.
    if (raw == "/") {
        if (plain != nullptr)
            *plain = raw;
        return raw;
    }
    std::string trimmed = raw;
    if (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    std::vector<std::string> segments;
    if (raw.starts_with("//") || HasControl(raw) || raw.find_first_of(" ?#\"<>\\") != std::string::npos ||
        !SoundSegments(trimmed, segments))
        return {};
    if (plain != nullptr) {
        for (const std::string& segment : segments)
            *plain += "/" + segment;
        // The closing slash was cut for the segment check and is put back, so `plain` still shows
        // a folder as one.
        if (raw.back() == '/')
            *plain += "/";
    }
    return raw;
}

// Adds one item per response, even when its path is refused and csPath stays empty. False only
// when the answer is not a multistatus document.
bool CalDavParseProperties(const std::string& body, const std::string& origin,
                           std::vector<CalDavProperties>& responses)
{
    responses.clear();
    XmlDocPtr doc = ParseXml(body);
    if (!doc || !Is(xmlDocGetRootElement(doc.get()), kDav, "multistatus"))
        return false;
    // Drops control bytes, so a line break inside a display name cannot split a line it is shown
    // in.
    auto Clean = [](const std::string& text) {
        std::string clean;
        for (const char c : Trim(text))
            if (!IsControl(static_cast<unsigned char>(c)))
                clean += c;
        return clean;
    };
    for (xmlNode* response : Children(xmlDocGetRootElement(doc.get()), kDav, "response")) {
        CalDavProperties item;
        item.csPath = CalDavSoundPath(Text(Child(response, kDav, "href")), origin, &item.csPlain);
        for (xmlNode* propstat : Children(response, kDav, "propstat")) {
            if (StatusCode(Text(Child(propstat, kDav, "status"))) != 200)
                continue;
            xmlNode* prop = Child(propstat, kDav, "prop");
            if (xmlNode* type = Child(prop, kDav, "resourcetype")) {
                // Joined with the earlier value, so a later group without the element does not
                // undo what a previous one said.
                item.bCollection = item.bCollection || Child(type, kDav, "collection") != nullptr;
                item.bCalendar = item.bCalendar || Child(type, kCalDav, "calendar") != nullptr;
            }
            if (xmlNode* name = Child(prop, kDav, "displayname"))
                item.csDisplayName = Clean(Text(name));
            // The href text as the server gave it, trimmed and without control bytes. Unlike
            // csPath it has not been through CalDavSoundPath.
            if (xmlNode* principal = Child(prop, kDav, "current-user-principal"))
                item.csPrincipal = Clean(Text(Child(principal, kDav, "href")));
            if (xmlNode* home = Child(prop, kCalDav, "calendar-home-set"))
                item.csHome = Clean(Text(Child(home, kDav, "href")));
            if (xmlNode* set = Child(prop, kCalDav, "supported-calendar-component-set"))
                for (xmlNode* comp : Children(set, kCalDav, "comp"))
                    if (xmlChar* name = xmlGetProp(comp, BAD_CAST "name")) {
                        // xmlGetProp returns an allocated copy, which may be freed once Clean has
                        // made a string of it. A comp without a name is passed over.
                        item.components.push_back(Clean(reinterpret_cast<const char*>(name)));
                        xmlFree(name);
                    }
        }
        responses.push_back(std::move(item));
    }
    return true;
}
