/*
 * Turns an address typed by the user into the names of the calendars behind it, or into one
 * calendar file, or into a German line saying why not. DiscoverCalDav checks the text, then lets
 * one CDiscovery try up to three paths in order: the typed one, the well-known one and the root.
 * Each try asks with PROPFIND, follows redirects on the same origin and goes from the answer to
 * the account, from there to its calendar home, and then lists that home. The tries share the
 * result object, and a try that returns Done has already filled it, for success and failure alike.
 */
#include "stores/caldavdiscovery.h"

#include <algorithm>
#include <cctype>

#include "stores/caldavanswer.h"
#include "stores/calendaraddress.h"
#include "stores/curlsupport.h"
#include "stores/httpclient.h"

namespace {

// Text of blanks alone gives an empty string. That case has to leave early, because
// find_first_not_of then returns npos, which substr does not accept as a start.
std::string Trimmed(const std::string& text)
{
    const auto start = text.find_first_not_of(" \t\r\n");
    if (start == std::string::npos)
        return {};
    return text.substr(start, text.find_last_not_of(" \t\r\n") - start + 1);
}



// The address split into host and path (from its "/", may be empty), with
// the scheme "https://" or none.
struct STyped {
    std::string csHost;
    std::string csPath;
};

bool SplitTyped(const std::string& typed, STyped& parts)
{
    std::string rest = Trimmed(typed);
    if (AsciiLower(rest).starts_with("https://"))
        rest.erase(0, 8);
    else if (rest.find("://") != std::string::npos)
        return false;
    const auto slash = rest.find('/');
    // Without a slash, `slash` is npos and the whole rest is the host.
    parts.csHost = AsciiLower(rest.substr(0, slash));
    parts.csPath = slash == std::string::npos ? std::string() : rest.substr(slash);
    return true;
}

// The calendar's name as Merilo stores one: the path unescaped, an "@" as
// %40 so that it cannot be read as the end of a user part.
std::string StoredCalDavName(const std::string& host, const std::string& plainPath)
{
    std::string path;
    for (const char c : plainPath)
        path += c == '@' ? std::string("%40") : std::string(1, c);
    // The closing "/" gives a collection the same name whether the server writes it with or
    // without one; the duplicate test in ListHome compares these names.
    if (path.empty() || path.back() != '/')
        path += '/';
    return "caldav+https://" + host + path;
}

constexpr const char* kPropfind = R"(<?xml version="1.0" encoding="utf-8"?>
<d:propfind xmlns:d="DAV:" xmlns:c="urn:ietf:params:xml:ns:caldav"><d:prop><d:resourcetype/><d:displayname/>
<d:current-user-principal/><c:calendar-home-set/><c:supported-calendar-component-set/></d:prop></d:propfind>)";

// Done ends the whole search, also after a failure, and the result object tells which it was. Next
// means that this address gave nothing and another may be tried.
enum class EStep { Done, Next };

// One search on one host. From may be called several times with different paths until it returns
// Done; NotFound is for when each of them returned Next. The result object is held by reference
// and must outlive the search.
class CDiscovery {
public:
    CDiscovery(const SCalDavDiscoveryRequest& request, const STyped& typed, SCalDavDiscovery& out)
        : m_Typed(typed), m_Out(out)
    {
        m_Request.csHost = typed.csHost;
        m_Request.csUser = request.csUser;
        m_Request.csPassword = request.csPassword;
        m_Request.csTrust = request.csTrust;
        m_Request.lDeadlineSeconds = request.lDeadlineSeconds;
        m_Request.lStallSeconds = request.lStallSeconds;
        // Listings of a few calendars; a calendar file is read whole.
        m_Request.iMaxBytes = 64 * 1024 * 1024;
        // No "/" at the end: the paths appended to it begin with one.
        m_Origin = "https://" + typed.csHost;
    }

    // The calendars reached from an escaped path; `bTyped` for the path the
    // user typed, which may also be a calendar file.
    EStep From(std::string path, bool bTyped)
    {
        std::string body;
        HttpResult result;
        for (int hop = 0;; ++hop) {
            result = Propfind(path, 0, body);
            if (result.csLocation.empty())
                break;
            // Five redirects are followed; a sixth, seen at hop 5, ends the search, so a loop
            // between two addresses cannot run forever.
            if (hop == 5)
                return Fail("Der Server leitet zu oft um");
            // The password goes to no other server than the one typed.
            if (!AsciiLower(result.csLocation).starts_with(AsciiLower(m_Origin) + "/"))
                return Fail("Der Server leitet auf eine andere Adresse um (" + result.csLocation +
                            "); bitte diese Adresse eintragen");
            // The test above included the "/" after the origin, so a longer host name that merely
            // begins like the typed one does not match, and the path cut out here begins with "/".
            path = result.csLocation.substr(m_Origin.size());
        }
        if (!result.bOk) {
            // Asked before the GET below, which would meet the same missing connection or refused
            // login.
            if (EStep step = EStep::Next; Stops(result, step))
                return step;
            if (bTyped && IsCalendarFile(path))
                return EStep::Done;
            // Kept for NotFound, since the later paths may fail too and the reason at the user's
            // own address says the most.
            if (bTyped && result.lStatus != 0)
                m_Reason = result.csReason;
            return EStep::Next;
        }
        std::vector<CalDavProperties> responses;
        // A successful answer that is no list of properties may still come from a server that just
        // holds a file, so the typed path gets a GET as well.
        if (!CalDavParseProperties(body, m_Origin, responses) || responses.empty())
            return bTyped && IsCalendarFile(path) ? EStep::Done : EStep::Next;
        // With Depth 0 the server describes the requested path alone, so the first response stands
        // for it.
        const CalDavProperties& self = responses.front();
        if (self.bCalendar) {
            if (self.csPlain.empty())
                return Fail("Der Server nennt den Kalender mit einem unzulässigen Namen");
            m_Out.eResult = ECalDavDiscovery::Calendars;
            m_Out.calendars.push_back({StoredCalDavName(m_Typed.csHost, self.csPlain), self.csDisplayName});
            return EStep::Done;
        }
        // The home may be named at once or only by the account. With csHome empty and a principal
        // "/p/me/", a second PROPFIND on "/p/me/" fetches the home.
        std::string home = self.csHome;
        if (home.empty() && !self.csPrincipal.empty()) {
            const std::string principal = PathOf(self.csPrincipal);
            if (principal.empty())
                return Fail("Der Server nennt das Konto mit einem unzulässigen Namen");
            result = Propfind(principal, 0, body);
            if (!result.bOk) {
                if (EStep step = EStep::Next; Stops(result, step))
                    return step;
                return Fail("Das Konto auf dem Server kann nicht gelesen werden: " + result.csReason);
            }
            std::vector<CalDavProperties> account;
            if (CalDavParseProperties(body, m_Origin, account) && !account.empty())
                home = account.front().csHome;
            if (home.empty())
                return Fail("Der Server nennt für das Konto keine Kalender (kein calendar-home-set)");
        }
        // A home the server itself named must hold a calendar, else the search fails; a typed
        // collection is only a guess, so an empty one lets the search go on.
        if (!home.empty())
            return ListHome(PathOf(home), true);
        // A collection typed by hand may be the home itself.
        if (bTyped && self.bCollection)
            return ListHome(path, false);
        return EStep::Next;
    }

    // Nothing found at any address: the line for it.
    void NotFound(const std::string& shown)
    {
        m_Out.eResult = ECalDavDiscovery::Failed;
        m_Out.csLine = "Unter " + shown + " wurde kein CalDAV-Kalender gefunden" +
                       (m_Reason.empty() ? std::string() : " (" + m_Reason + ")") +
                       "; für eine einzelne Kalenderdatei bitte die Adresse der .ics-Datei eintragen";
    }

private:
    HttpResult Propfind(const std::string& path, int depth, std::string& body)
    {
        HttpRequest request = m_Request;
        request.csUrl = m_Origin + path;
        return HttpCall(request, "PROPFIND", kPropfind,
                        {"Content-Type: application/xml; charset=utf-8", "Depth: " + std::to_string(depth)}, body);
    }

    // A failure that ends the search: no connection, a certificate, a
    // refused login.
    bool Stops(const HttpResult& result, EStep& step)
    {
        // Looked at before the status, so that the caller gets Untrusted with the host and key,
        // not a plain Failed.
        if (!result.csUntrustedKey.empty()) {
            m_Out.eResult = ECalDavDiscovery::Untrusted;
            m_Out.csHost = m_Typed.csHost;
            m_Out.csKey = result.csUntrustedKey;
            m_Out.csLine = m_Request.csTrust.empty()
                               ? "Dem Zertifikat von " + HostWithoutPort(m_Typed.csHost) + " vertraut nichts"
                               : "Das Zertifikat von " + HostWithoutPort(m_Typed.csHost) +
                                     " ist nicht das hinterlegte";
            m_Out.csLine += "; der Server zeigt den Schlüssel " + result.csUntrustedKey;
            step = EStep::Done;
            return true;
        }
        // Other statuses, such as 404, return false and leave the decision to the caller.
        if (result.lStatus == 0 || result.lStatus == 401) {
            step = Fail(result.csReason);
            return true;
        }
        return false;
    }

    // Returns Done so that a caller can end the search with "return Fail(...)".
    EStep Fail(const std::string& line)
    {
        m_Out.eResult = ECalDavDiscovery::Failed;
        m_Out.csLine = line;
        return EStep::Done;
    }

    // An href of the server as an escaped path of this server; empty when
    // it names another server or no sound path.
    std::string PathOf(const std::string& href)
    {
        std::string path = href;
        // Servers write an href either with the origin or as a bare path; the origin is cut off
        // here, and CalDavSoundPath judges what is left.
        if (AsciiLower(path).starts_with(AsciiLower(m_Origin) + "/"))
            path.erase(0, m_Origin.size());
        return CalDavSoundPath(path, m_Origin);
    }

    // Depth 1 returns the home together with its direct members, so entries that are no calendars
    // are expected and skipped.
    EStep ListHome(const std::string& home, bool bMustHold)
    {
        if (home.empty())
            return Fail("Der Server nennt die Kalender des Kontos mit einem unzulässigen Namen");
        std::string body;
        const HttpResult result = Propfind(home, 1, body);
        if (!result.bOk) {
            if (EStep step = EStep::Next; Stops(result, step))
                return step;
            return Fail("Die Kalender des Kontos können nicht gelesen werden: " + result.csReason);
        }
        std::vector<CalDavProperties> responses;
        if (!CalDavParseProperties(body, m_Origin, responses))
            return Fail("Unerwartete Antwort des Servers (keine gültige Liste der Kalender)");
        for (const CalDavProperties& item : responses) {
            // A server that names no components counts as usable. A calendar with VJOURNAL alone
            // is left out, one with VTODO alone is kept.
            const bool bUsable = item.components.empty() ||
                                 std::any_of(item.components.begin(), item.components.end(), [](const auto& comp) {
                                     return comp == "VEVENT" || comp == "VTODO";
                                 });
            if (!item.bCalendar || item.csPlain.empty() || !bUsable)
                continue;
            SCalDavCalendar calendar{StoredCalDavName(m_Typed.csHost, item.csPlain), item.csDisplayName};
            if (!CheckCalendarName(calendar.csName).empty() ||
                std::any_of(m_Out.calendars.begin(), m_Out.calendars.end(),
                            [&](const auto& known) { return known.csName == calendar.csName; }))
                continue;
            m_Out.calendars.push_back(std::move(calendar));
        }
        if (!m_Out.calendars.empty()) {
            m_Out.eResult = ECalDavDiscovery::Calendars;
            return EStep::Done;
        }
        if (!bMustHold)
            return EStep::Next;
        return Fail("Das Konto auf " + HostWithoutPort(m_Typed.csHost) +
                    " hat keinen Kalender für Termine oder Aufgaben");
    }

    // Whether the path answers a GET with an iCalendar file.
    bool IsCalendarFile(const std::string& path)
    {
        HttpRequest request = m_Request;
        request.csUrl = m_Origin + path;
        std::string body;
        if (!HttpCall(request, "GET", "", {}, body).bOk)
            return false;
        // A UTF-8 byte order mark and leading blanks are skipped, then 15 characters are kept, the
        // length of "begin:vcalendar".
        std::string start = Trimmed(body.starts_with("\xEF\xBB\xBF") ? body.substr(3) : body).substr(0, 15);
        if (AsciiLower(start) != "begin:vcalendar")
            return false;
        m_Out.eResult = ECalDavDiscovery::IcsFile;
        m_Out.csName = "https://" + m_Typed.csHost + UnescapedUrlText(path);
        return true;
    }

    // The template for each request: Propfind and IsCalendarFile copy it and set the URL in the
    // copy.
    HttpRequest m_Request;
    STyped m_Typed;
    SCalDavDiscovery& m_Out;
    std::string m_Origin;
    std::string m_Reason; // why the typed address gave nothing
};

} // namespace

bool WantsCalDavDiscovery(const std::string& typed)
{
    STyped parts;
    const std::string text = Trimmed(typed);
    if (text.empty() || !SplitTyped(text, parts) || !CheckRemoteHost(parts.csHost).empty())
        return false;
    if (!AsciiLower(text).starts_with("https://"))
        return parts.csPath.empty() || parts.csPath == "/";
    return parts.csPath.find_first_of("?#") == std::string::npos && !AsciiLower(parts.csPath).ends_with(".ics");
}

// The refusals before the search set only csLine and leave eResult at its initial value.
SCalDavDiscovery DiscoverCalDav(const SCalDavDiscoveryRequest& request)
{
    SCalDavDiscovery out;
    STyped typed;
    const std::string text = Trimmed(request.csAddress);
    // Tested before the split, which would take a user part as the beginning of the host. The
    // scheme is put back in one spelling, whether it was typed in capitals or left out.
    if (HasCredentials("https://" + (AsciiLower(text).starts_with("https://") ? text.substr(8) : text))) {
        out.csLine = "Die Adresse darf keinen Benutzernamen und kein Passwort enthalten; bitte die Felder "
                     "Benutzername und Passwort verwenden";
        return out;
    }
    if (!SplitTyped(text, typed)) {
        out.csLine = "Gesucht wird nur unter https://-Adressen";
        return out;
    }
    if (std::string reason = CheckRemoteHost(typed.csHost); !reason.empty()) {
        out.csLine = reason;
        return out;
    }
    // Tested while the path is still escaped, so that a "%3F" within a name is not taken for a
    // query.
    if (typed.csPath.find_first_of("?#") != std::string::npos) {
        out.csLine = "Die Adresse eines CalDAV-Kontos hat keinen Abfrageteil";
        return out;
    }
    // The path escaped segment by segment; "." and ".." would go elsewhere.
    const std::string plain = UnescapedUrlText(typed.csPath);
    // Runs over the unescaped path, so "%2e%2e" is caught too. For "/a/../b" the segments are "a"
    // and then "..", which is refused.
    for (std::size_t start = 1; start < plain.size();) {
        const auto slash = std::min(plain.find('/', start), plain.size());
        const std::string segment = plain.substr(start, slash - start);
        // The bytes are compared as unsigned char; as signed ones, those of an umlaut in UTF-8
        // would be negative and count as control bytes.
        if (segment == "." || segment == ".." ||
            std::any_of(segment.begin(), segment.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; })) {
            out.csLine = "Die Adresse enthält einen unzulässigen Abschnitt";
            return out;
        }
        start = slash + 1;
    }
    // Escaping the unescaped text brings "/My Cal" and "/My%20Cal" to the same path without
    // escaping a "%" twice.
    const std::string path = plain.size() > 1 ? EscapedUrlPath(plain.substr(1)) : std::string("/");

    CDiscovery discovery(request, typed, out);
    if (path != "/" && discovery.From(path, true) == EStep::Done)
        return out;
    if (discovery.From("/.well-known/caldav", false) == EStep::Done)
        return out;
    // The root counts as typed only when the user gave no path; then it may also be a calendar
    // file or the home itself.
    if (discovery.From("/", path == "/") == EStep::Done)
        return out;
    discovery.NotFound("https://" + typed.csHost + plain);
    return out;
}

// The host in lower case with its port, if one was typed; empty for another scheme.
// CheckRemoteHost is not asked here.
std::string CalDavDiscoveryHost(const std::string& typed)
{
    STyped parts;
    return SplitTyped(typed, parts) ? parts.csHost : std::string();
}
