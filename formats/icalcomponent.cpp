/*
 * Recognises a VTIMEZONE component in calendar text and reads its TZID; TimeZoneIdOf unfolds the
 * text first, so that a value split over several lines is found whole.
 */
#include "formats/icalcomponent.h"

#include <cctype>

namespace {
bool StartsWithNoCase(const std::string& text, std::size_t at, const char* prefix)
{
    // prefix must be in upper case, as only the text is converted.
    for (std::size_t i = 0; prefix[i] != '\0'; ++i, ++at)
        if (at >= text.size() || std::toupper(static_cast<unsigned char>(text[at])) != prefix[i])
            return false;
    return true;
}

// The text with folded lines joined (CRLF or LF followed by a blank or tab).
std::string Unfolded(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 2 < text.size() && text[i + 1] == '\n' && (text[i + 2] == ' ' || text[i + 2] == '\t')) {
            // Together with the loop's ++i this skips CR, LF and the blank: "TZID:Eur\r\n ope"
            // becomes "TZID:Europe".
            i += 2;
            continue;
        }
        if (text[i] == '\n' && i + 1 < text.size() && (text[i + 1] == ' ' || text[i + 1] == '\t')) {
            ++i;
            continue;
        }
        out += text[i];
    }
    return out;
}
} // namespace

bool IsTimeZoneComponent(const std::string& component)
{
    return StartsWithNoCase(component, 0, "BEGIN:VTIMEZONE");
}

std::string TimeZoneIdOf(const std::string& component)
{
    const std::string text = Unfolded(component);
    std::size_t line = 0;
    while (line < text.size()) {
        std::size_t end = text.find('\n', line);
        if (end == std::string::npos)
            end = text.size();
        // "TZID:" or "TZID;param=...:"
        if (StartsWithNoCase(text, line, "TZID") && line + 4 < text.size() &&
            (text[line + 4] == ':' || text[line + 4] == ';')) {
            const std::size_t colon = text.find(':', line);
            // The search can run into a later line, so a colon past end doesn't count.
            if (colon != std::string::npos && colon < end) {
                std::string value = text.substr(colon + 1, end - colon - 1);
                // Lines are cut at the LF, so CRLF text leaves a CR at the end.
                if (!value.empty() && value.back() == '\r')
                    value.pop_back();
                return value;
            }
        }
        line = end + 1;
    }
    // Empty when no TZID line was found, the same as for a TZID without a value.
    return std::string();
}
