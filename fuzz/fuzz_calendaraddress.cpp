// Calendar addresses: taken apart, checked, shown and stored. Two shapes of input,
// chosen by the first byte: any bytes as a name, or a name built as
// scheme://user:SECRET@host/path from fuzzed parts. Aborts when a name is
// taken that holds a password, when a password shows in a display name or
// reason, or when a path taken names anything but what the address shows.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "stores/calendaraddress.h"

namespace
{

void Require(bool bHolds, const char* what, const std::string& name)
{
    if (bHolds)
        return;
    std::fprintf(stderr, "%s: [%s]\n", what, name.c_str());
    std::abort();
}

std::string Unescaped(const std::string& text)
{
    std::string plain;
    for (std::size_t i = 0; i < text.size(); ++i) {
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

std::string Lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// A taken name: nothing from "//" to an "@" that could be a user part with
// a password, and a path without "." or ".." segments or control bytes.
void CheckTaken(const std::string& name, bool bConfirmed)
{
    CCalendarAddress parsed;
    const std::string reason = ParseCalendarAddress(name, parsed, bConfirmed);
    Require(reason == CheckCalendarName(name, bConfirmed) || name.empty(), "check and parse differ", name);
    if (!reason.empty() || parsed.eKind == ECalendarKind::Local)
        return;
    Require(CalendarDisplayName(name) == name, "a taken name is shown otherwise", name);
    const auto start = name.find("://");
    Require(start != std::string::npos, "remote name without //", name);
    const std::string rest = name.substr(start + 3);
    const auto lastAt = rest.rfind('@');
    if (lastAt != std::string::npos) {
        const std::string before = Lower(rest.substr(0, lastAt));
        Require(before.find(':') == std::string::npos && before.find("%3a") == std::string::npos,
                "taken with a possible password", name);
        Require(rest.find_first_of("/?#") < rest.find('@'), "taken with a user part", name);
    }
    Require(CheckRemoteHost(parsed.csHost).empty(), "taken with a bad host", name);
    Require(parsed.csHost.find('@') == std::string::npos, "host with @", name);
    std::size_t from = 0;
    while (true) {
        const auto slash = parsed.csPath.find('/', from);
        const std::string segment =
            Unescaped(parsed.csPath.substr(from, slash == std::string::npos ? slash : slash - from));
        Require(segment != "." && segment != "..", "dot segment taken", name);
        for (const char c : segment)
            Require(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f, "control byte in path", name);
        if (slash == std::string::npos)
            break;
        from = slash + 1;
    }
    Require(parsed.csQuery.find('#') == std::string::npos, "fragment in the query", name);
}

const char* const kSchemes[] = {"ftp://",    "ftps://",         "sftp://",        "https://", "HTTPS://",
                                "webcal://", "caldav+https://", "caldav+http://", "http://",  "gopher://"};

std::vector<std::string> Split(const std::string& text, char separator, std::size_t count)
{
    std::vector<std::string> parts;
    std::size_t from = 0;
    while (parts.size() + 1 < count) {
        const auto at = text.find(separator, from);
        if (at == std::string::npos)
            break;
        parts.push_back(text.substr(from, at - from));
        from = at + 1;
    }
    parts.push_back(text.substr(from));
    parts.resize(count);
    return parts;
}

bool HasDigit(const std::string& text)
{
    for (const char c : text)
        if (std::isdigit(static_cast<unsigned char>(c)))
            return true;
    return false;
}

void CheckBuilt(const std::string& data)
{
    if (data.empty())
        return;
    const std::string scheme = kSchemes[static_cast<unsigned char>(data[0]) % std::size(kSchemes)];
    const std::vector<std::string> parts = Split(data.substr(1), '\0', 4);
    const std::string& user = parts[0];
    const std::string& secret = parts[1];
    const std::string& host = parts[2];
    const std::string& path = parts[3];
    const std::string name = scheme + user + ":" + secret + "@" + host + "/" + path;
    CheckTaken(name, false);
    CheckTaken(name, true);
    // A password in the address is never taken, whatever it holds.
    Require(!CheckCalendarName(name, true).empty(), "taken with user:password@", name);
    Require(HasCredentials(name), "user:password@ not seen", name);
    // Only a secret that shows nowhere else in the name and holds what no
    // reason holds (a digit) is sure to be the password when it shows.
    if (secret.size() < 6 || !HasDigit(secret) ||
        (host + "/" + path + scheme).find(secret) != std::string::npos)
        return;
    CCalendarAddress parsed;
    const std::string shown = CalendarDisplayName(name);
    for (const std::string& text : {shown, StoredCalendarName(name), CheckCalendarName(name),
                                    CheckCalendarName(name, true), ParseCalendarAddress(name, parsed)})
        Require(text.find(secret) == std::string::npos, "password shown", name);
    Require(parsed.csHost.find(secret) == std::string::npos &&
                parsed.csPath.find(secret) == std::string::npos,
            "password in the parts", name);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] & 1) {
        CheckBuilt(text);
    } else {
        CheckTaken(text, false);
        CheckTaken(text, true);
        const std::string shown = CalendarDisplayName(text);
        Require(!HasCredentials(shown), "display name keeps a user part", text);
        // The stored form shows as the name does, and is either without a
        // user part or still refused.
        const std::string stored = StoredCalendarName(text);
        Require(CalendarDisplayName(stored) == shown, "stored form shown otherwise", text);
        Require(!HasCredentials(stored) || !CheckCalendarName(stored, true).empty(), "stored form taken",
                text);
        Require(stored.size() <= text.size(), "stored form longer", text);
        (void)NeedsUnencryptedConfirmation(text);
    }
    return 0;
}
