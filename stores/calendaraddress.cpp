#include "stores/calendaraddress.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <set>
#include <string_view>

namespace {

bool IsPort(const std::string& text)
{
    if (text.empty() || text.size() > 5 ||
        !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); }))
        return false;
    const int port = std::stoi(text);
    return port > 0 && port <= 65535;
}

bool HasControl(const std::string& text)
{
    return std::any_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

// "%40" in a path is the way to write an "@" that cannot be taken for the
// end of a password (in "host:8443/dav/anna%40firma.de/"); the path is
// escaped again on its way into the URL.
std::string WithAtSigns(std::string path)
{
    for (auto at = path.find('%'); at != std::string::npos; at = path.find('%', at + 1))
        if (path.compare(at + 1, 2, "40") == 0)
            path.replace(at, 3, "@");
    return path;
}


// "scheme://" at the start, as URLs write it.
bool HasScheme(const std::string& lower)
{
    const auto sep = lower.find("://");
    if (sep == std::string::npos || sep == 0 || !std::isalpha(static_cast<unsigned char>(lower[0])))
        return false;
    return std::all_of(lower.begin(), lower.begin() + static_cast<std::ptrdiff_t>(sep), [](unsigned char c) {
        return std::isalnum(c) || c == '+' || c == '-' || c == '.';
    });
}

// Where the user part of a remote name ends (its last "@"), or npos. An "@"
// in the address part is a user part; an "@" further on is one as soon as a
// ":" (typed or escaped) stands before it, since "me:12/cd@host" is the user
// "me" with the password "12/cd" as much as the host "me:12". Only an "@"
// with no ":" before it, as in a path like /dav/anna@firma.de/, can hold no
// password.
std::string::size_type CredentialsEnd(const std::string& name, std::string::size_type start)
{
    const auto lastAt = name.rfind('@');
    if (lastAt == std::string::npos || lastAt < start)
        return std::string::npos;
    const auto authorityEnd = name.find_first_of("/?#", start);
    if (authorityEnd == std::string::npos || lastAt < authorityEnd)
        return lastAt;
    const std::string before = AsciiLower(name.substr(start, lastAt - start));
    if (before.find(':') != std::string::npos || before.find("%3a") != std::string::npos)
        return lastAt;
    return std::string::npos;
}

constexpr const char* kCredentialsLine =
    "Die Adresse darf keinen Benutzernamen und kein Passwort enthalten; bitte die Felder Benutzername und "
    "Passwort verwenden";

constexpr const char* kAmbiguousCredentialsLine =
    "Die Adresse darf keinen Benutzernamen und kein Passwort enthalten (ein \"@\" hinter einem \":\" kann sie "
    "bedeuten); bitte die Felder Benutzername und Passwort verwenden, ein \"@\" im Pfad als %40 schreiben";

constexpr const char* kUnconfirmedLine =
    "Unverschlüsselte Adressen (http://) gibt es nur für einen Server auf diesem Rechner oder nach der "
    "Bestätigung, dass das Passwort unverschlüsselt über das Netz gehen darf; bitte https:// verwenden";

std::string CredentialsReason(const std::string& name)
{
    if (!HasCredentials(name))
        return {};
    const auto start = name.find("://") + 3;
    const auto authorityEnd = name.find_first_of("/?#", start);
    return authorityEnd != std::string::npos && name.find('@', start) > authorityEnd ? kAmbiguousCredentialsLine
                                                                                     : kCredentialsLine;
}

} // namespace

std::string AsciiLower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string UnescapedUrlText(const std::string& text)
{
    std::string plain;
    for (std::string::size_type i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            plain += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            plain += text[i];
        }
    }
    return plain;
}

bool IsLoopbackHost(const std::string& host)
{
    std::string name = AsciiLower(host);
    if (name.starts_with("[::1]"))
        return name.size() == 5 || name[5] == ':';
    name = name.substr(0, name.find(':'));
    return name == "127.0.0.1" || name == "localhost";
}

namespace {
// The path goes into the URL escaped segment by segment; the query as it is,
// so it may only hold what a URL query holds.
std::string ParseWebName(const std::string& name, CCalendarAddress& parsed, bool bUnencryptedConfirmed)
{
    if (std::string reason = CredentialsReason(name); !reason.empty())
        return reason;
    const std::string rest = name.substr(name.find("://") + 3);
    const auto slash = rest.find('/');
    parsed.csHost = AsciiLower(rest.substr(0, slash));
    if (slash != std::string::npos)
        parsed.csPath = WithAtSigns(rest.substr(slash + 1));
    const bool bCalDav = IsCalDavKind(parsed.eKind);
    if (bCalDav && !parsed.csPath.empty() && parsed.csPath.back() == '/')
        parsed.csPath.pop_back();
    if (bCalDav && parsed.csPath.find('?') != std::string::npos)
        return "Die Adresse eines CalDAV-Kalenders hat keinen Abfrageteil";
    if (const auto hash = parsed.csPath.find('#'); hash != std::string::npos)
        return "Die Adresse darf keinen Abschnitt \"#\" enthalten";
    if (const auto question = parsed.csPath.find('?'); question != std::string::npos) {
        parsed.csQuery = parsed.csPath.substr(question + 1);
        parsed.csPath.erase(question);
        if (!std::all_of(parsed.csQuery.begin(), parsed.csQuery.end(), [](unsigned char c) {
                return std::isalnum(c) || std::string_view("-._~!$&'()*+,;=:@/?%").find(static_cast<char>(c)) !=
                                              std::string_view::npos;
            }))
            return "Der Abfrageteil der Adresse enthält unerlaubte Zeichen";
    }
    if (std::string reason = CheckRemoteHost(parsed.csHost); !reason.empty())
        return reason;
    if (std::string reason = CheckRemotePath(parsed.csPath); !reason.empty())
        return bCalDav && parsed.csPath.empty() ? "Kein Pfad des Kalenders angegeben" : reason;
    // Over plain HTTP the password would cross the network in clear.
    if ((parsed.eKind == ECalendarKind::Http || parsed.eKind == ECalendarKind::CalDavHttp) &&
        !IsLoopbackHost(parsed.csHost) && !bUnencryptedConfirmed)
        return kUnconfirmedLine;
    return {};
}
} // namespace

ECalendarKind CalendarNameKind(const std::string& name)
{
    const std::string lower = AsciiLower(name);
    if (lower.starts_with("ftp://"))
        return ECalendarKind::Ftp;
    if (lower.starts_with("ftps://"))
        return ECalendarKind::Ftps;
    if (lower.starts_with("https://"))
        return ECalendarKind::Https;
    if (lower.starts_with("webcal://"))
        return ECalendarKind::Webcal;
    if (lower.starts_with("http://"))
        return ECalendarKind::Http;
    if (lower.starts_with("caldav+https://"))
        return ECalendarKind::CalDav;
    if (lower.starts_with("caldav+http://"))
        return ECalendarKind::CalDavHttp;
    if (lower.starts_with("sftp://"))
        return ECalendarKind::Sftp;
    if (HasScheme(lower) || lower.find("ftp://") != std::string::npos)
        return ECalendarKind::Unsupported;
    return ECalendarKind::Local;
}

bool HasCredentials(const std::string& name)
{
    if (CalendarNameKind(name) == ECalendarKind::Local)
        return false;
    const auto sep = name.find("://");
    return sep != std::string::npos && CredentialsEnd(name, sep + 3) != std::string::npos;
}

std::string CalendarDisplayName(const std::string& name)
{
    if (!HasCredentials(name))
        return name;
    const auto start = name.find("://") + 3;
    return name.substr(0, start) + name.substr(CredentialsEnd(name, start) + 1);
}

std::string StoredCalendarName(const std::string& name)
{
    if (!HasCredentials(name))
        return name;
    const auto start = name.find("://") + 3;
    const auto end = CredentialsEnd(name, start);
    // An "ftp://" inside the user part made the name a server name; without
    // it the rest would read as a local path and be taken.
    const bool bKeepsKind = CalendarNameKind(CalendarDisplayName(name)) == CalendarNameKind(name);
    if (name.find_first_of("/?#", start) > end && bKeepsKind)
        return CalendarDisplayName(name);
    // The host is a guess ("host:8443/dav/anna@firma.de/" or "me:12/cd@host"):
    // an empty user part keeps the name refused until the user puts it right.
    return name.substr(0, start) + (bKeepsKind ? "" : "ftp://") + name.substr(end);
}

std::string CheckRemoteHost(const std::string& host)
{
    const std::string bad = "Ungültiger Servername (erlaubt sind nur Name oder Adresse und Port)";
    if (host.empty())
        return "Kein Servername angegeben";
    if (host.front() == '[') {
        const auto close = host.find(']');
        if (close == std::string::npos)
            return bad;
        const std::string name = host.substr(1, close - 1);
        const std::string rest = host.substr(close + 1);
        if (!rest.empty() && (rest.front() != ':' || !IsPort(rest.substr(1))))
            return bad;
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](unsigned char c) {
                return std::isxdigit(c) || c == ':' || c == '.';
            }))
            return bad;
        return {};
    }
    std::string name = host;
    const auto colon = host.find(':');
    if (colon != std::string::npos) {
        name = host.substr(0, colon);
        if (!IsPort(host.substr(colon + 1)))
            return bad;
    }
    // The host goes into a URL: nothing in it may change the URL's meaning.
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](unsigned char c) {
            return std::isalnum(c) || c == '.' || c == '-' || c == '_' || c >= 0x80;
        }))
        return bad;
    return {};
}

// The remote path is also the local name below the working folder, and goes
// into FTP commands.
std::string CheckRemotePath(const std::string& path)
{
    if (path.empty() || path.back() == '/')
        return "Kein Dateiname angegeben";
    if (path.front() == '/')
        return "Der Dateiname darf nicht mit \"/\" beginnen";
    if (HasControl(path))
        return "Der Dateiname enthält Steuerzeichen";
    std::string::size_type start = 0;
    while (true) {
        const auto slash = path.find('/', start);
        // Checked as a server that unescapes would read it; "." as much as
        // ".." would name another folder than the one typed.
        const std::string segment =
            UnescapedUrlText(path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (segment == "..")
            return "Der Dateiname darf keinen Abschnitt \"..\" enthalten";
        if (segment == ".")
            return "Der Dateiname darf keinen Abschnitt \".\" enthalten";
        if (HasControl(segment))
            return "Der Dateiname enthält Steuerzeichen";
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    return {};
}

namespace {
std::string ParseAddressParts(const std::string& name, CCalendarAddress& parsed, bool bUnencryptedConfirmed)
{
    parsed = CCalendarAddress();
    parsed.eKind = CalendarNameKind(name);
    switch (parsed.eKind) {
    case ECalendarKind::Local:
        return {};
    case ECalendarKind::Unsupported:
        if (std::string reason = CredentialsReason(name); !reason.empty())
            return reason;
        return "Nur lokale Dateien und Adressen der Formen ftp://, ftps://, sftp://, https:// und webcal:// "
               "(server/pfad/datei.ics) sowie caldav+https://server/pfad/ werden unterstützt";
    case ECalendarKind::Https:
    case ECalendarKind::Webcal:
    case ECalendarKind::Http:
    case ECalendarKind::CalDav:
    case ECalendarKind::CalDavHttp:
        return ParseWebName(name, parsed, bUnencryptedConfirmed);
    case ECalendarKind::Sftp: {
        if (std::string reason = CredentialsReason(name); !reason.empty())
            return reason;
        // Paths on an SSH server are case-sensitive; only the host is not.
        const std::string rest = name.substr(7);
        const auto slash = rest.find('/');
        parsed.csHost = AsciiLower(rest.substr(0, slash));
        if (slash != std::string::npos)
            parsed.csPath = WithAtSigns(rest.substr(slash + 1));
        if (std::string reason = CheckRemoteHost(parsed.csHost); !reason.empty())
            return reason;
        return CheckRemotePath(parsed.csPath);
    }
    case ECalendarKind::Ftp:
    case ECalendarKind::Ftps:
        break;
    }
    if (std::string reason = CredentialsReason(name); !reason.empty())
        return reason;
    // Everything up to the first "/" after "ftp://" is the host.
    const std::string rest = name.substr(name.find("://") + 3);
    const auto slash = rest.find('/');
    parsed.csHost = AsciiLower(rest.substr(0, slash));
    if (slash != std::string::npos)
        parsed.csPath = WithAtSigns(rest.substr(slash + 1));
    if (std::string reason = CheckRemoteHost(parsed.csHost); !reason.empty())
        return reason;
    return CheckRemotePath(parsed.csPath);
}


// "host:port" or "[v6]:port", already checked, into its two parts.
void SplitPort(CCalendarAddress& parsed)
{
    const auto colon = parsed.csHost.rfind(':');
    if (colon == std::string::npos || parsed.csHost.find(']', colon) != std::string::npos)
        return;
    parsed.iPort = std::stoi(parsed.csHost.substr(colon + 1));
    parsed.csHost.erase(colon);
}
} // namespace

std::string ParseCalendarAddress(const std::string& name, CCalendarAddress& parsed, bool bUnencryptedConfirmed)
{
    std::string reason = ParseAddressParts(name, parsed, bUnencryptedConfirmed);
    if (CheckRemoteHost(parsed.csHost).empty())
        SplitPort(parsed);
    return reason;
}

std::string CheckCalendarName(const std::string& name, bool bUnencryptedConfirmed)
{
    if (name.empty())
        return "Kein Kalendername angegeben";
    if (CalendarNameKind(name) == ECalendarKind::Local)
        return {};
    CCalendarAddress parsed;
    return ParseCalendarAddress(name, parsed, bUnencryptedConfirmed);
}

bool NeedsUnencryptedConfirmation(const std::string& name)
{
    const ECalendarKind kind = CalendarNameKind(name);
    CCalendarAddress parsed;
    // Plain FTP is not refused unconfirmed: profiles from before the question
    // hold such names without it and keep working (see UnencryptedFtpNotice).
    if (kind == ECalendarKind::Ftp)
        return ParseCalendarAddress(name, parsed).empty() && !IsLoopbackHost(parsed.csHost);
    if (kind != ECalendarKind::Http && kind != ECalendarKind::CalDavHttp)
        return false;
    return !ParseCalendarAddress(name, parsed).empty() && ParseCalendarAddress(name, parsed, true).empty();
}

namespace {
std::mutex g_NoticeMutex;
std::set<std::string> g_Noticed;
} // namespace

std::string UnencryptedFtpNotice(const std::string& name, bool bUnencryptedConfirmed)
{
    if (bUnencryptedConfirmed || CalendarNameKind(name) != ECalendarKind::Ftp || !NeedsUnencryptedConfirmation(name))
        return {};
    const std::string shown = CalendarDisplayName(name);
    const std::lock_guard<std::mutex> lock(g_NoticeMutex);
    if (!g_Noticed.insert(shown).second)
        return {};
    return "Der Kalender " + shown +
           " wird über unverschlüsseltes FTP gelesen: Benutzername und Passwort gehen im Klartext über das Netz. "
           "Bietet der Server verschlüsselte Verbindungen an, besser ftps:// verwenden (\"Verbindung testen\" "
           "zeigt, ob er es tut).";
}

void ForgetUnencryptedFtpNotices()
{
    const std::lock_guard<std::mutex> lock(g_NoticeMutex);
    g_Noticed.clear();
}
