/*
 * Rewrites vCalendar 1.0 components as iCalendar text. VCalendar10AsICalendar first decides, by
 * its mode and by a cheap search for old forms, whether there is work to do. It then joins the
 * physical lines, splits each into name, parameters and value, decodes the value to UTF-8 and
 * writes the line again. Recurrence rules go through VCalendar10Rule, and old alarm properties are
 * gathered to become VALARM blocks before the closing END. Nothing is kept between calls: results
 * come back through reference parameters, and the bool tells whether they count.
 */
#include "formats/vcalendar10.h"

#include <iconv.h>

#include <algorithm>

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

// Just `text` is raised to upper case, so `what` has to be given in upper case.
bool ContainsNoCase(std::string_view text, std::string_view what)
{
    return Upper(text).find(what) != std::string::npos;
}

// The component's lines with RFC folding undone; a quoted-printable value
// that ends in "=" goes on in the next physical line.
std::vector<std::string> LogicalLines(const std::string& text)
{
    // Works in two passes: first the text is cut into physical lines without their line ends, then
    // those that continue a value are joined to the one before.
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
        // Tested before folding, because after a soft break a leading space belongs to the value
        // and must stay. A value "Caf=" followed by the line "=C3=A9" becomes "Caf=C3=A9".
        if (!lines.empty() && bSoftBreak) {
            lines.back().pop_back(); // the "="
            lines.back() += line;
        } else if (!lines.empty() && !line.empty() && (line[0] == ' ' || line[0] == '\t')) {
            lines.back() += line.substr(1);
        } else {
            lines.push_back(std::move(line));
        }
        // Asked again after each join, since a continued value may itself end in "=". The
        // parameters before the colon must name the encoding; elsewhere a final "=" is ordinary
        // text, as in base64 padding.
        const std::string& last = lines.back();
        const std::size_t colon = last.find(':');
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

// Yields bytes in the sender's character set, not yet UTF-8: "=C3=A9" gives the two bytes C3 A9. A
// "=" without two hex digits after it is kept as it stands.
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
    // An empty name means that no CHARSET was given. For it and the UTF-8 and ASCII names there is
    // nothing to convert, so iconv is not asked.
    const std::string upper = Upper(charset);
    if (upper.empty() || upper == "UTF-8" || upper == "UTF8" || upper == "US-ASCII")
        return bytes;
    iconv_t cd = iconv_open("UTF-8", charset.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1))
        return bytes;
    // Room for four bytes of output per input byte, plus a few. Should it still not suffice, iconv
    // fails and the input is returned.
    std::string out(bytes.size() * 4 + 4, '\0');
    char* in = const_cast<char*>(bytes.data());
    std::size_t inLeft = bytes.size();
    char* to = out.data();
    std::size_t outLeft = out.size();
    const std::size_t done = iconv(cd, &in, &inLeft, &to, &outLeft);
    iconv_close(cd);
    // All or nothing: after a failure the part already converted is dropped, so no text comes out
    // cut short.
    if (done == static_cast<std::size_t>(-1))
        return bytes;
    // outLeft is the unused rest of the buffer; without this cut the text would end in zero bytes.
    out.resize(out.size() - outLeft);
    return out;
}

// Decoded text as an iCalendar TEXT value.
std::string EscapeText(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // The CR of a CR LF pair is skipped and the LF writes the break, so a pair gives one "\n"
        // and not two.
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

// One logical line taken apart by Parse. The value is raw: still encoded, and in the sender's
// character set.
struct Line {
    std::string name;                // upper case
    std::vector<std::string> params; // as written
    std::string value;
};

// Splits at the first colon, then cuts what stands before it at the semicolons:
// "DTSTART;TZID=Europe/Berlin:20260817T120000" gives the name DTSTART, one parameter and the date.
// Without a colon it returns false and leaves `line` untouched.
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

// Counts from 0; a field that is missing gives an empty string, just like one that is empty. In
// "20260817T080000;;0;Tea" field 1 is empty and field 3 is "Tea".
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
// component of a file without VERSION passes through here, so it is
// searched without a copy.
bool HasVCalendar10Parts(std::string_view text)
{
    // The signs are in upper case, and the test of the first letter below lists their initials. A
    // new sign with another initial has to be added there too, or it will not be found.
    static constexpr std::string_view kSigns[] = {"QUOTED-PRINTABLE", "CHARSET=", "ALARM:", "ALARM;", "NEEDS ACTION"};
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = AsciiUpper(text[i]);
        if (c != 'Q' && c != 'C' && c != 'A' && c != 'N')
            continue;
        for (std::string_view sign : kSigns) {
            // The length test keeps text[i + k] within the text during the comparison.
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

bool IsDigits(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "20260817", "20260817T120000" or the same with "Z".
bool IsEndDate(std::string_view text)
{
    // Checks the shape alone; whether month and day exist is not asked. The length decides which
    // shape is meant, after a final "Z" has been put aside.
    if (text.size() == 8)
        return IsDigits(text);
    if (!text.empty() && text.back() == 'Z')
        text.remove_suffix(1);
    return text.size() == 15 && IsDigits(text.substr(0, 8)) && text[8] == 'T' && IsDigits(text.substr(9));
}

bool IsWeekday(std::string_view text)
{
    static constexpr std::string_view kDays[] = {"SU", "MO", "TU", "WE", "TH", "FR", "SA"};
    return std::find(std::begin(kDays), std::end(kDays), text) != std::end(kDays);
}

// "1", "1+" or "1-" within 1..limit as a signed number; "LD" (last day) as -1.
bool SignedNumber(std::string_view text, int limit, bool bLastDay, int& number)
{
    // "LD" counts as a number where the caller allows it, which is for days of the month:
    // iCalendar writes the last day as -1.
    if (bLastDay && text == "LD") {
        number = -1;
        return true;
    }
    int sign = 1;
    if (!text.empty() && (text.back() == '+' || text.back() == '-')) {
        sign = text.back() == '-' ? -1 : 1;
        text.remove_suffix(1);
    }
    // At most three digits, so std::stoi cannot overflow. After a false, `number` may still hold a
    // value that was out of range.
    if (!IsDigits(text) || text.size() > 3)
        return false;
    number = std::stoi(std::string(text));
    if (number < 1 || number > limit)
        return false;
    number *= sign;
    return true;
}

// One rule of the old grammar while its words are read. `kind` decides which words may follow,
// `freq` is the iCalendar word for it, and the lists hold values in their iCalendar form, such as
// "2SU" in byDay.
struct OldRule {
    std::string freq; // DAILY ... YEARLY
    std::string kind; // D, W, MP, MD, YM, YD
    int interval = 1;
    std::vector<std::string> byDay, byMonthDay, byMonth, byYearDay;
    int count = -1; // -1 none given, 0 forever
    std::string until;
};

// The frequency word of a rule ("W2", "MP1"); false for any other word.
bool RuleHead(std::string_view token, OldRule& rule)
{
    static constexpr std::pair<std::string_view, std::string_view> kKinds[] = {
        {"MP", "MONTHLY"}, {"MD", "MONTHLY"}, {"YM", "YEARLY"}, {"YD", "YEARLY"}, {"D", "DAILY"}, {"W", "WEEKLY"}};
    for (const auto& [kind, freq] : kKinds) {
        // Digits must follow the letters, which keeps the weekday "WE" from being read as a weekly
        // rule. An interval of 0 is refused below.
        if (token.substr(0, kind.size()) != kind || !IsDigits(token.substr(kind.size())) ||
            token.size() - kind.size() > 3)
            continue;
        rule = OldRule();
        rule.kind = kind;
        rule.freq = freq;
        rule.interval = std::stoi(std::string(token.substr(kind.size())));
        return rule.interval > 0;
    }
    return false;
}

std::string Joined(const std::vector<std::string>& items)
{
    std::string out;
    for (const std::string& item : items)
        out += (out.empty() ? "" : ",") + item;
    return out;
}

} // namespace

// Reads the rule word by word into one or two OldRule values, merges two into one, and writes that
// as an RRULE value. Anything it does not understand gives false rather than half a rule. `result`
// is set after the last check, so it is unchanged on failure. Example: "MP1 1+ 3- MO FR #5" gives
// "FREQ=MONTHLY;BYDAY=1MO,-3MO,1FR,-3FR;COUNT=5".
bool VCalendar10Rule(std::string_view value, bool bDateStart, std::string& result)
{
    std::vector<std::string> tokens;
    for (std::size_t pos = 0; pos < value.size();) {
        const std::size_t end = std::min(value.find_first_of(" \t", pos), value.size());
        std::string token = Upper(value.substr(pos, end - pos));
        pos = end + 1;
        // A "$" marker after an item names no other date.
        while (!token.empty() && token.back() == '$')
            token.pop_back();
        if (!token.empty())
            tokens.push_back(std::move(token));
    }
    // Gammu's encoder glues the end date onto a last weekday: "TU TH20260817".
    if (!tokens.empty() && tokens.back().size() > 2 && IsWeekday(tokens.back().substr(0, 2)) &&
        IsEndDate(tokens.back().substr(2))) {
        // The date is copied before the resize cuts it off; the word "TH20260817" becomes "TH" and
        // "20260817".
        std::string date = tokens.back().substr(2);
        tokens.back().resize(2);
        tokens.push_back(std::move(date));
    }

    std::vector<OldRule> rules;
    std::vector<int> occurrences; // an MP group's positions
    bool bDaysSeen = false;       // ... and whether weekdays followed them
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const std::string& token = tokens[i];
        OldRule head;
        if (RuleHead(token, head)) {
            // Positions have a meaning just together with weekdays, so a group still waiting for
            // its weekday makes the rule unreadable. The same test stands before a duration and
            // after the last word.
            if (!occurrences.empty() && !bDaysSeen)
                return false;
            occurrences.clear();
            rules.push_back(std::move(head));
            continue;
        }
        if (rules.empty())
            return false;
        OldRule& rule = rules.back();
        if (rule.count >= 0 || !rule.until.empty())
            return false; // nothing follows a duration but another rule
        int number = 0;
        // A duration closes the group of positions, whatever form it has.
        if (token[0] == '#' || IsEndDate(token)) {
            if (!occurrences.empty() && !bDaysSeen)
                return false;
            occurrences.clear();
        }
        if (token[0] == '#') {
            // At most five digits after the "#", so that std::stoi cannot overflow.
            if (!IsDigits(std::string_view(token).substr(1)) || token.size() > 6)
                return false;
            rule.count = std::stoi(token.substr(1));
            if (i + 1 < tokens.size() && IsEndDate(tokens[i + 1])) {
                // "#0 20261231": forever, but only up to that date.
                if (rule.count != 0)
                    return false;
                // The step of i takes the date along with the count, or the next round would
                // refuse it as a word after a duration.
                rule.until = tokens[++i];
            }
        } else if (IsEndDate(token)) {
            rule.until = token;
        } else if (rule.kind == "W" && IsWeekday(token)) {
            rule.byDay.push_back(token);
        } else if (rule.kind == "MP" && SignedNumber(token, 5, false, number)) {
            if (bDaysSeen)
                occurrences.clear(); // "1+ MO 3- FR": a new group
            bDaysSeen = false;
            occurrences.push_back(number);
        } else if (rule.kind == "MP" && IsWeekday(token) && !occurrences.empty()) {
            // Each weekday is paired with each position of its group: "1+ 3-" before MO gives 1MO
            // and -3MO. The positions stay, as another weekday may follow.
            for (int n : occurrences)
                rule.byDay.push_back(std::to_string(n) + token);
            bDaysSeen = true;
        } else if (rule.kind == "MD" && SignedNumber(token, 31, true, number)) {
            rule.byMonthDay.push_back(std::to_string(number));
        } else if (rule.kind == "YM" && SignedNumber(token, 12, false, number) && number > 0) {
            // A month has no count from the end, so "5-" is refused here, while days of the month
            // and of the year may be negative.
            rule.byMonth.push_back(std::to_string(number));
        } else if (rule.kind == "YD" && SignedNumber(token, 366, false, number)) {
            rule.byYearDay.push_back(std::to_string(number));
        } else {
            return false; // time lists, stray words
        }
    }
    if (rules.empty() || (!occurrences.empty() && !bDaysSeen))
        return false;
    // Without positions a monthly-by-position rule would need the start's.
    for (const OldRule& rule : rules)
        if (rule.kind == "MP" && rule.byDay.empty())
            return false;

    OldRule rule = rules[0];
    if (rules.size() == 2) {
        // A yearly rule by months refined by a monthly one within them:
        // "YM1 5 MP1 2+ SU" is the second Sunday of May.
        const OldRule& inner = rules[1];
        // Two rules merge just when the outer one lists months and has no duration, and the inner
        // one is monthly at interval 1. Anything else has no single RRULE that this code writes.
        if (rule.kind != "YM" || rule.byMonth.empty() || inner.interval != 1 ||
            (inner.kind != "MP" && inner.kind != "MD") || rule.count >= 0 || !rule.until.empty())
            return false;
        // Interval and months stay those of the yearly rule; days and duration come from the
        // monthly one. With "#0" at its end the example gives "FREQ=YEARLY;BYMONTH=5;BYDAY=2SU".
        rule.byDay = inner.byDay;
        rule.byMonthDay = inner.byMonthDay;
        rule.count = inner.count;
        rule.until = inner.until;
    } else if (rules.size() > 2) {
        return false;
    }

    result = "FREQ=" + rule.freq;
    if (rule.interval > 1)
        result += ";INTERVAL=" + std::to_string(rule.interval);
    if (!rule.byMonth.empty())
        result += ";BYMONTH=" + Joined(rule.byMonth);
    if (!rule.byYearDay.empty())
        result += ";BYYEARDAY=" + Joined(rule.byYearDay);
    if (!rule.byMonthDay.empty())
        result += ";BYMONTHDAY=" + Joined(rule.byMonthDay);
    if (!rule.byDay.empty())
        result += ";BYDAY=" + Joined(rule.byDay);
    // A count of 0 means forever, which iCalendar says by leaving COUNT out. COUNT and UNTIL,
    // which RFC 5545 forbids together, cannot both be written: the loop above refuses a date after
    // a count other than 0.
    if (rule.count > 0)
        result += ";COUNT=" + std::to_string(rule.count);
    if (!rule.until.empty()) {
        // UNTIL takes the start's form; a bare end date includes that day.
        if (bDateStart)
            result += ";UNTIL=" + rule.until.substr(0, 8);
        else
            result += ";UNTIL=" + (rule.until.size() == 8 ? rule.until + "T235959" : rule.until);
    }
    return true;
}

namespace {

// The value of the first line called `name` (upper case, no parameters), or
// npos when there is none.
std::size_t FindValue(std::string_view text, std::string_view name)
{
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t end = std::min(text.find('\n', pos), text.size());
        // The cheap test for the colon at the right place comes first and spares comparing most
        // lines. Because of that colon, a line with parameters is not found. The length test keeps
        // the index within the line.
        if (end - pos > name.size() && text[pos + name.size()] == ':') {
            std::size_t k = 0;
            while (k < name.size() && AsciiUpper(text[pos + k]) == name[k])
                ++k;
            if (k == name.size())
                return pos + name.size() + 1;
        }
        pos = end + 1;
    }
    return std::string_view::npos;
}

// Stops at the first line end, so of a folded value just its first physical line is seen.
std::string_view ValueAt(std::string_view text, std::size_t pos)
{
    const std::size_t end = std::min(text.find_first_of("\r\n", pos), text.size());
    return text.substr(pos, end - pos);
}

// Forms only vCalendar 1.0 has: a rule without "=", dates listed with ";".
bool HasOldRuleOrList(std::string_view text)
{
    for (std::string_view name : {"RRULE", "EXDATE", "RDATE"}) {
        const std::size_t pos = FindValue(text, name);
        if (pos == std::string_view::npos)
            continue;
        const std::string_view value = ValueAt(text, pos);
        // "D1 #10" has no "=", while an iCalendar rule has one in "FREQ=DAILY". For the date lists
        // the sign is the ";", where iCalendar puts a comma.
        if (name == "RRULE" ? value.find('=') == std::string_view::npos : value.find(';') != std::string_view::npos)
            return true;
    }
    return false;
}

// Whether DTSTART is a date without a time.
bool HasDateStart(const std::vector<std::string>& lines)
{
    // The first DTSTART decides. Without one the answer is false, and an end date in a rule then
    // gets a time.
    for (const std::string& text : lines) {
        Line line;
        if (Parse(text, line) && line.name == "DTSTART")
            return line.value.find('T') == std::string::npos && line.value.find('t') == std::string::npos;
    }
    return false;
}

} // namespace

bool IsVCalendar10Block(std::string_view component)
{
    return HasVCalendar10Parts(component) || HasOldRuleOrList(component);
}

// The name counts just right after a line feed and before ":" or ";", so the word within a
// description is not taken for the property.
bool HasStamp(std::string_view component)
{
    // RFC 5545 asks every VEVENT and VTODO for a DTSTAMP; vCalendar 1.0 has
    // none. Found with a plain search: this runs for every block of a file.
    for (std::size_t pos = component.find("DTSTAMP"); pos != std::string_view::npos;
         pos = component.find("DTSTAMP", pos + 1))
        if (pos > 0 && component[pos - 1] == '\n' && pos + 7 < component.size() &&
            (component[pos + 7] == ':' || component[pos + 7] == ';'))
            return true;
    return false;
}

// With mode No nothing is converted, with Signs just a component that shows old forms; any other
// mode converts without looking. On false `out` is left as it was, and the caller keeps its own
// text.
bool VCalendar10AsICalendar(const std::string& component, std::string& out, EVCalendar10 mode)
{
    if (mode == EVCalendar10::No || (mode == EVCalendar10::Signs && !IsVCalendar10Block(component)))
        return false;

    out.clear();
    std::string alarms;
    // 1 within the component itself, more within a nested block such as a VALARM. Alarm
    // properties, rules, date lists and priorities are rewritten at depth 1 alone.
    int depth = 0;
    const std::vector<std::string> lines = LogicalLines(component);
    const bool bDateStart = HasDateStart(lines);
    // An iCalendar block kept in a file that says 1.0 keeps its own scale.
    const bool bStamp = HasStamp(component);
    for (const std::string& text : lines) {
        Line line;
        // A line without a colon is passed on as it is, so nothing is lost that cannot be parsed.
        if (!Parse(text, line)) {
            out += text + "\r\n";
            continue;
        }
        if (line.name == "BEGIN")
            ++depth;
        // The depth falls at each END, but just the one that closes the component gets the
        // gathered alarms put before it, as a VALARM must lie inside. An inner END goes on below
        // like any other line.
        if (line.name == "END" && --depth == 0) {
            out += alarms;
            out += text + "\r\n";
            continue;
        }
        std::string charset;
        bool bQuoted = false;
        std::vector<std::string> kept;
        // Parameters that describe the old encoding are dropped, since the value leaves here as
        // plain UTF-8 and a reader would otherwise decode it twice. The rest keep their order and
        // spelling.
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
        // Just a value that named an encoding or a character set is escaped. Any other passes as
        // written, because escaping it again would double the backslashes it may already have.
        if (bQuoted || !charset.empty()) {
            value = ToUtf8(bQuoted ? DecodeQuotedPrintable(value) : value, charset);
            value = EscapeText(value);
        }
        if (depth == 1 && (line.name == "AALARM" || line.name == "PALARM" || line.name == "DALARM" ||
                           line.name == "MALARM")) {
            // runTime;snoozeTime;repeatCount;content
            const std::string runTime = Field(line.value, 0);
            // Without a run time there is nothing to ring at, so no VALARM is made.
            if (!runTime.empty()) {
                const bool bDisplay = line.name == "DALARM" || line.name == "MALARM";
                alarms += "BEGIN:VALARM\r\nACTION:" + std::string(bDisplay ? "DISPLAY" : "AUDIO") +
                          "\r\nTRIGGER;VALUE=DATE-TIME:" + runTime + "\r\n";
                // A display alarm must have a DESCRIPTION, even an empty one; the fourth field
                // holds its text.
                if (bDisplay)
                    alarms += "DESCRIPTION:" + EscapeText(Field(value, 3)) + "\r\n";
                alarms += "END:VALARM\r\n";
            }
            // The old property is left out either way, as iCalendar has no such name.
            continue;
        }
        if (line.name == "STATUS" && Upper(value) == "NEEDS ACTION")
            value = "NEEDS-ACTION";
        // A rule that cannot be converted keeps its old text. Priorities 2 and 3 become 5 and 9
        // just in a block without DTSTAMP; with one, they are already on the iCalendar scale.
        if (depth == 1) {
            std::string rule;
            if (line.name == "RRULE" && value.find('=') == std::string::npos &&
                VCalendar10Rule(value, bDateStart, rule))
                value = rule;
            else if (line.name == "EXDATE" || line.name == "RDATE")
                std::replace(value.begin(), value.end(), ';', ',');
            else if (line.name == "PRIORITY" && (value == "2" || value == "3") && !bStamp)
                value = value == "2" ? "5" : "9";
        }
        // Takes the name in the case it was written in; line.name is in upper case and serves the
        // comparisons.
        std::string rebuilt = text.substr(0, text.find_first_of(";:"));
        for (const std::string& param : kept)
            rebuilt += ";" + param;
        out += rebuilt + ":" + value + "\r\n";
    }
    // True means that `out` holds the component, even if no line needed a change.
    return true;
}
