/*
 * Rewrites a component line by line into iCalendar form, after a cheap scan has shown that it
 * holds something to rewrite. Physical lines are first joined to logical ones, then split into
 * name, parameters and value; encoded values are decoded, converted to UTF-8 and escaped again as
 * iCalendar text. Alarm properties are taken out of the stream and collected as VALARM blocks,
 * which go in just before the component's closing END. Joining has to come before decoding, since
 * a quoted-printable value can run over several physical lines.
 */
#include "calendar/vcalendar10.h"

#include <iconv.h>

#include <string_view>
#include <vector>

namespace {

// Names and keywords are ASCII; the process locale must not change them.
char AsciiUpper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string Upper(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = AsciiUpper(c);
    return out;
}

// `what` must be given in upper case, as only `text` is converted.
bool ContainsNoCase(std::string_view text, std::string_view what)
{
    return Upper(text).find(what) != std::string::npos;
}

// The component's lines with RFC folding undone; a quoted-printable value
// that ends in "=" goes on in the next physical line.
std::vector<std::string> LogicalLines(const std::string& text)
{
    std::vector<std::string> physical;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        physical.push_back(std::move(line));
        pos = end + 1;
    }
    std::vector<std::string> lines;
    bool bSoftBreak = false;
    for (std::string& line : physical) {
        // The soft break is tested before folding because the next line then belongs to the value
        // as a whole, a leading space included. With folding first, that space would be lost and
        // the "=" would stay in the text.
        if (!lines.empty() && bSoftBreak) {
            lines.back().pop_back(); // the "="
            lines.back() += line;
        } else if (!lines.empty() && !line.empty() && (line[0] == ' ' || line[0] == '\t')) {
            lines.back() += line.substr(1);
        } else {
            lines.push_back(std::move(line));
        }
        const std::string& last = lines.back();
        const std::size_t colon = last.find(':');
        // The "=" counts as a soft break only if the part before the colon names the encoding;
        // base64 data or plain text may end in "=" too. It is worked out again after each join, so
        // a value can continue over many lines.
        bSoftBreak = colon != std::string::npos && !last.empty() && last.back() == '=' &&
                     ContainsNoCase(last.substr(0, colon), "QUOTED-PRINTABLE");
    }
    return lines;
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// "=C3" becomes the byte 12 * 16 + 3 = 195. A "=" without two hex digits after it is kept
// literally. The result is raw bytes, still in the property's own character set.
std::string DecodeQuotedPrintable(std::string_view value)
{
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '=' && i + 2 < value.size() + 0 && HexValue(value[i + 1]) >= 0 && HexValue(value[i + 2]) >= 0) {
            out += static_cast<char>(HexValue(value[i + 1]) * 16 + HexValue(value[i + 2]));
            i += 2;
        } else {
            out += value[i];
        }
    }
    return out;
}

// Bytes in the named character set as UTF-8; unknown sets and bytes that
// do not fit are left as they are.
std::string ToUtf8(const std::string& bytes, const std::string& charset)
{
    const std::string upper = Upper(charset);
    if (upper.empty() || upper == "UTF-8" || upper == "UTF8" || upper == "US-ASCII")
        return bytes;
    iconv_t cd = iconv_open("UTF-8", charset.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1))
        return bytes;
    // A UTF-8 character takes at most four bytes, hence the factor.
    std::string out(bytes.size() * 4 + 4, '\0');
    char* in = const_cast<char*>(bytes.data());
    std::size_t inLeft = bytes.size();
    char* to = out.data();
    std::size_t outLeft = out.size();
    const std::size_t done = iconv(cd, &in, &inLeft, &to, &outLeft);
    iconv_close(cd);
    // All or nothing: after a failed conversion the partly filled buffer is dropped and the input
    // returned.
    if (done == static_cast<std::size_t>(-1))
        return bytes;
    out.resize(out.size() - outLeft);
    return out;
}

// Decoded text as an iCalendar TEXT value.
std::string EscapeText(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // The CR of a CRLF pair is skipped so that the pair yields one \n escape; a lone CR or LF
        // yields one as well.
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        if (c == '\\' || c == ';' || c == ',')
            out += '\\';
        if (c == '\n' || c == '\r')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

struct Line {
    std::string name;                // upper case
    std::vector<std::string> params; // as written
    std::string value;
};

// Splits at the first colon: "DTSTART;VALUE=DATE:20300501" gives the name DTSTART, the parameter
// VALUE=DATE and the value 20300501. Parameters are appended, so `line` must be fresh.
bool Parse(const std::string& text, Line& line)
{
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos)
        return false;
    const std::string head = text.substr(0, colon);
    line.value = text.substr(colon + 1);
    std::size_t pos = head.find(';');
    line.name = Upper(head.substr(0, pos));
    while (pos != std::string::npos) {
        const std::size_t next = head.find(';', pos + 1);
        line.params.push_back(head.substr(pos + 1, next == std::string::npos ? std::string::npos : next - pos - 1));
        pos = next;
    }
    return true;
}

// Counts from 0 and returns an empty string when there are too few fields: index 2 of "a;b;c" is
// "c", index 3 is empty.
std::string Field(const std::string& value, int index)
{
    std::size_t start = 0;
    for (int i = 0; i < index; ++i) {
        start = value.find(';', start);
        if (start == std::string::npos)
            return std::string();
        ++start;
    }
    const std::size_t end = value.find(';', start);
    return value.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Whether the component has anything to say in iCalendar terms. Every
// component read passes through here, so it is searched without a copy.
bool HasVCalendar10Parts(std::string_view text)
{
    // "ALARM:" and "ALARM;" match all four old alarm names by their ending, but not BEGIN:VALARM,
    // where the line ends after the word. The filter below lists the first letters of these signs;
    // a new sign with another initial must be added there too.
    static constexpr std::string_view kSigns[] = {"QUOTED-PRINTABLE", "CHARSET=", "ALARM:", "ALARM;", "NEEDS ACTION"};
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = AsciiUpper(text[i]);
        if (c != 'Q' && c != 'C' && c != 'A' && c != 'N')
            continue;
        for (std::string_view sign : kSigns) {
            if (sign[0] != c || text.size() - i < sign.size())
                continue;
            std::size_t k = 1;
            while (k < sign.size() && AsciiUpper(text[i + k]) == sign[k])
                ++k;
            if (k == sign.size())
                return true;
        }
    }
    return false;
}

} // namespace

bool VCalendar10AsICalendar(const std::string& component, std::string& out)
{
    if (!HasVCalendar10Parts(component))
        return false;

    out.clear();
    std::string alarms;
    int depth = 0;
    for (const std::string& text : LogicalLines(component)) {
        Line line;
        if (!Parse(text, line)) {
            out += text + "\r\n";
            continue;
        }
        // `depth` is 1 between the component's own BEGIN and END and higher inside nested blocks.
        // The END that brings it back to 0 is where the collected alarms belong.
        if (line.name == "BEGIN")
            ++depth;
        if (line.name == "END" && --depth == 0) {
            out += alarms;
            out += text + "\r\n";
            continue;
        }
        std::string charset;
        bool bQuoted = false;
        std::vector<std::string> kept;
        // Encoding and character set are dropped because the value written out no longer has them;
        // other parameters stay as written.
        for (const std::string& param : line.params) {
            const std::string upper = Upper(param);
            if (upper == "ENCODING=QUOTED-PRINTABLE" || upper == "QUOTED-PRINTABLE")
                bQuoted = true;
            else if (upper.rfind("CHARSET=", 0) == 0)
                charset = param.substr(8);
            else if (upper != "ENCODING=8BIT" && upper != "8BIT")
                kept.push_back(param);
        }
        std::string value = line.value;
        // A value that was not encoded passes through unescaped, as it may already hold escapes.
        if (bQuoted || !charset.empty()) {
            value = ToUtf8(bQuoted ? DecodeQuotedPrintable(value) : value, charset);
            value = EscapeText(value);
        }
        // The run time is taken from line.value because EscapeText may have put a backslash before
        // each semicolon of `value`, which would end up in the trigger. An alarm without a run
        // time is dropped.
        if (depth == 1 && (line.name == "AALARM" || line.name == "PALARM" || line.name == "DALARM" ||
                           line.name == "MALARM")) {
            // runTime;snoozeTime;repeatCount;content
            const std::string runTime = Field(line.value, 0);
            if (!runTime.empty()) {
                const bool bDisplay = line.name == "DALARM" || line.name == "MALARM";
                alarms += "BEGIN:VALARM\r\nACTION:" + std::string(bDisplay ? "DISPLAY" : "AUDIO") +
                          "\r\nTRIGGER;VALUE=DATE-TIME:" + runTime + "\r\n";
                if (bDisplay)
                    alarms += "DESCRIPTION:" + EscapeText(Field(value, 3)) + "\r\n";
                alarms += "END:VALARM\r\n";
            }
            continue;
        }
        if (line.name == "STATUS" && Upper(value) == "NEEDS ACTION")
            value = "NEEDS-ACTION";
        std::string rebuilt = text.substr(0, text.find_first_of(";:"));
        for (const std::string& param : kept)
            rebuilt += ";" + param;
        out += rebuilt + ":" + value + "\r\n";
    }
    return true;
}
