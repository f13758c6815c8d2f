// Splitting an iCalendar text into its components and reading a
// component's raw content lines: plain text work, no libical.

#include "formats/icalinternal.h"

namespace {

// The next CR or LF from pos on, or npos. std::string::find_first_of calls
// memchr once per character, which made splitting slower than parsing.
std::size_t FindLineEnd(std::string_view text, std::size_t pos)
{
    // A pos at or past the end gives npos, so NormalizeLineEnds can step over a final CR LF
    // without a check of its own.
    for (; pos < text.size(); ++pos)
        if (text[pos] == '\r' || text[pos] == '\n')
            return pos;
    return std::string_view::npos;
}

} // namespace

namespace IcalDetail {

// Only ASCII letters change, whatever the locale, so the bytes of UTF-8 characters stay intact.
std::string Upper(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// On entry next must be at the start of the line after the property. It ends up at the first line
// that doesn't continue the value, or one past the end of the block if the last line has no LF.
void AppendFoldedLines(const std::string& block, std::size_t& next, std::string& value)
{
    while (next < block.size() && (block[next] == ' ' || block[next] == '\t')) {
        std::size_t e = block.find('\n', next);
        if (e == std::string::npos)
            e = block.size();
        // Exactly one blank is dropped, the one that marks the fold; further blanks belong to the
        // value. "Meet" followed by the line " ing" gives "Meeting".
        std::string_view more(block.data() + next + 1, e - next - 1);
        if (!more.empty() && more.back() == '\r')
            more.remove_suffix(1);
        value.append(more);
        next = e + 1;
    }
}

std::string_view TrimRight(std::string_view text)
{
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

bool IsBlank(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t'; });
}

// The keyword must be in upper case, since only the line's letters are raised. "begin:vevent "
// with "BEGIN:" gives the name "VEVENT"; a marker without a name doesn't match. The name may be
// overwritten even when the result is false.
bool MatchMarker(std::string_view line, std::string_view keyword, std::string& name)
{
    if (line.size() <= keyword.size())
        return false;
    for (std::size_t i = 0; i < keyword.size(); ++i) {
        char c = line[i];
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        if (c != keyword[i])
            return false;
    }
    name = Upper(TrimRight(line.substr(keyword.size())));
    return !name.empty();
}

namespace {

std::string PropertyName(std::string_view line)
{
    // With neither sign in the line, end is npos and the whole line is the name.
    const std::size_t end = line.find_first_of(":;");
    return Upper(line.substr(0, end));
}

// Hands out the physical lines without copying. The lines are views into the text, which is held
// by reference and must outlive both the splitter and the lines.
class CLineSplitter {
public:
    explicit CLineSplitter(const std::string& text) : m_Text(text)
    {
        // A UTF-8 byte order mark would otherwise stick to the first line and hide its BEGIN.
        if (m_Text.compare(0, 3, "\xEF\xBB\xBF") == 0)
            m_Pos = 3;
    }
    bool Next(std::string_view& line)
    {
        // A line end at the very end of the text therefore yields no extra empty line.
        if (m_Pos >= m_Text.size())
            return false;
        std::size_t end = FindLineEnd(m_Text, m_Pos);
        if (end == std::string::npos)
            end = m_Text.size();
        line = std::string_view(m_Text).substr(m_Pos, end - m_Pos);
        m_Pos = end;
        // CR LF, a lone CR and a lone LF each count as one line end: "a\r\n\nb" gives "a", an
        // empty line and "b".
        if (m_Pos < m_Text.size() && m_Text[m_Pos] == '\r')
            ++m_Pos;
        if (m_Pos < m_Text.size() && m_Text[m_Pos] == '\n' && (end == m_Pos || m_Text[m_Pos - 1] == '\r'))
            ++m_Pos;
        return true;
    }

private:
    const std::string& m_Text;
    std::size_t m_Pos = 0;
};

// Far more than a Gammu text holds, even escaped and in four-byte characters.
constexpr std::size_t kMaxValueBytes = 64 * 1024;

std::string Unescape(std::string_view value)
{
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        // Done in one pass, so an escaped backslash followed by n stays a backslash and an n
        // rather than becoming a line break. A backslash that ends the value is kept.
        if (value[i] == '\\' && i + 1 < value.size()) {
            const char next = value[++i];
            out += next == 'n' || next == 'N' ? '\n' : next;
        } else {
            out += value[i];
        }
    }
    return out;
}

} // namespace

// Goes through the lines once, either inside a component (bInBlock) or between components. Items
// keep the order of the text and their folds, with each line end written as CR LF. The VCALENDAR
// wrapper lines are dropped, and components without a wrapper are accepted too.
SplitResult Split(const std::string& text)
{
    SplitResult result;
    CLineSplitter lines(text);
    std::string_view line;
    bool bInCalendar = false;

    bool bInBlock = false;
    RawItem block;
    std::vector<std::string> stack; // names of open components of the block
    int depth = 0;                  // may exceed the names kept

    bool bInProperty = false;
    RawItem property;
    // A property can only be stored once the next line shows that it isn't continued, so it waits
    // here. The fresh RawItem clears what the move left behind.
    const auto flushProperty = [&] {
        if (bInProperty)
            result.items.push_back(std::move(property));
        bInProperty = false;
        property = RawItem();
    };

    std::string name;
    while (lines.Next(line)) {
        const bool bContinuation = !line.empty() && (line[0] == ' ' || line[0] == '\t');
        if (bInBlock) {
            // If the component itself holds an open VCALENDAR, this END belongs to that one and is
            // handled below. Otherwise the unfinished block is dropped, not stored.
            if (!bContinuation && MatchMarker(line, "END:", name) && name == "VCALENDAR" && bInCalendar &&
                std::find(stack.begin(), stack.end(), name) == stack.end()) {
                // The calendar ends inside a component: that component is cut short.
                result.bComplete = false;
                bInBlock = false;
                bInCalendar = false;
                continue;
            }
            block.text.append(line);
            block.text += "\r\n";
            if (bContinuation)
                continue;
            if (MatchMarker(line, "BEGIN:", name)) {
                ++depth;
                // The cap keeps deeply nested input from growing the list without limit; beyond it
                // only depth counts on.
                if (stack.size() < static_cast<std::size_t>(kMaxNesting) * 4)
                    stack.push_back(name);
                if (depth > kMaxNesting)
                    block.bTooDeep = true;
            } else if (MatchMarker(line, "END:", name)) {
                // The innermost components have no stored names, so an END just counts one level
                // down, whatever its name.
                if (depth > static_cast<int>(stack.size())) {
                    --depth;
                } else {
                    // Searched from the innermost outwards. With VEVENT and VALARM open,
                    // END:VEVENT gives keep = 0: both are closed, and since keep + 1 is not 2, the
                    // result is incomplete. An END that matches no open name changes nothing but
                    // stays in the text.
                    auto it = std::find(stack.rbegin(), stack.rend(), name);
                    if (it != stack.rend()) {
                        const std::size_t keep = static_cast<std::size_t>(stack.rend() - it) - 1;
                        if (keep + 1 != stack.size())
                            result.bComplete = false; // components inside without their END
                        stack.resize(keep);
                        depth = static_cast<int>(keep);
                    }
                }
                if (depth == 0) {
                    result.items.push_back(std::move(block));
                    block = RawItem();
                    bInBlock = false;
                }
            }
            continue;
        }
        // Continuations of a line that wasn't kept, such as VERSION, are dropped with it.
        if (bContinuation) {
            if (bInProperty) {
                property.text.append(line);
                property.text += "\r\n";
            }
            continue;
        }
        flushProperty();
        if (MatchMarker(line, "BEGIN:", name)) {
            result.bAnyComponent = true;
            // A BEGIN:VCALENDAR inside an open calendar is not a wrapper but starts an ordinary
            // component.
            if (name == "VCALENDAR" && !bInCalendar) {
                bInCalendar = true;
                continue;
            }
            bInBlock = true;
            block = RawItem();
            block.bComponent = true;
            block.name = name;
            block.text.assign(line);
            block.text += "\r\n";
            // assign also discards names left over from a component that was cut short.
            stack.assign(1, name);
            depth = 1;
            continue;
        }
        if (MatchMarker(line, "END:", name)) {
            if (name == "VCALENDAR" && bInCalendar)
                bInCalendar = false;
            continue;
        }
        if (IsBlank(line))
            continue;
        if (bInCalendar) {
            // VERSION is reported separately and never becomes an item; the first one with a value
            // wins.
            if (PropertyName(line) == "VERSION") {
                if (result.version.empty()) {
                    const std::size_t colon = line.find(':');
                    result.version = colon == std::string_view::npos ? std::string()
                                                                      : std::string(TrimRight(line.substr(colon + 1)));
                }
                continue;
            }
            bInProperty = true;
            property.text.assign(line);
            property.text += "\r\n";
        } else {
            result.bGarbage = true;
        }
    }
    // If the text stops right after a property, no later line has stored it.
    flushProperty();
    if (bInBlock || bInCalendar)
        result.bComplete = false;
    return result;
}

// Expects one component, starting with its BEGIN line. Depth 1 is the component itself, where the
// kept properties are read; at depth 2 only the TRIGGER of a VALARM counts. Values are stored
// still escaped.
CRawProperties::CRawProperties(const std::string& block)
{
    int depth = 0;
    bool bInAlarm = false;
    std::string name;
    const auto take = [&](std::string_view line) {
        if (MatchMarker(line, "BEGIN:", name)) {
            ++depth;
            bInAlarm = depth == 2 && name == "VALARM";
            // Added before any TRIGGER is seen, so an alarm without one still has its place and
            // the positions match the order of the alarms.
            if (bInAlarm)
                m_AlarmTriggers.emplace_back();
            return;
        }
        if (MatchMarker(line, "END:", name)) {
            --depth;
            bInAlarm = false;
            return;
        }
        if (depth != 1 && !(depth == 2 && bInAlarm))
            return;
        std::size_t nameEnd = 0;
        while (nameEnd < line.size() && line[nameEnd] != ':' && line[nameEnd] != ';')
            ++nameEnd;
        if (nameEnd == line.size())
            return;
        const std::string_view rawName = line.substr(0, nameEnd);
        const int kept = depth == 2 ? -1 : KeptIndex(rawName);
        if (depth == 2 ? !EqualsUpper(rawName, "TRIGGER") : kept < 0)
            return;
        bool bQuoted = false;
        std::size_t colon = nameEnd;
        // A colon inside quotes belongs to a parameter: in
        // DTSTART;TZID="GMT+01:00":20240501T090000 the value starts after the second quote's
        // colon.
        for (; colon < line.size(); ++colon) {
            if (line[colon] == '"')
                bQuoted = !bQuoted;
            else if (line[colon] == ':' && !bQuoted)
                break;
        }
        if (colon >= line.size())
            return;
        // The leading semicolon stays, as in ";VALUE=DATE"; IsDate searches for it.
        std::string params = Upper(line.substr(nameEnd, colon - nameEnd));
        if (depth == 2) {
            RawProperty& trigger = m_AlarmTriggers.back();
            if (!trigger.bPresent) {
                trigger.bPresent = true;
                trigger.params = std::move(params);
                trigger.value = line.substr(colon + 1);
            }
            return;
        }
        KeptProperty& property = m_Kept[kept];
        // The parameters are those of the first occurrence, which is also the value First and
        // IsDate use. Later occurrences only add values.
        if (property.values.empty())
            property.params = std::move(params);
        property.values.emplace_back(line.substr(colon + 1));
    };

    // One logical line at a time; only a line that goes on in the next ones
    // is copied.
    std::string folded;
    std::string_view logical;
    bool bLogical = false;
    bool bFolded = false;
    std::size_t pos = 0;
    while (pos < block.size()) {
        std::size_t end = FindLineEnd(block, pos);
        if (end == std::string::npos)
            end = block.size();
        std::string_view line(block.data() + pos, end - pos);
        // A blank at the start of the very first line has nothing to continue, so that line is
        // taken as a line of its own.
        if (!line.empty() && (line[0] == ' ' || line[0] == '\t') && bLogical) {
            if (!bFolded) {
                folded.assign(logical);
                bFolded = true;
            }
            // The size is checked before appending and each piece is capped too, so a folded line
            // stays below twice kMaxValueBytes.
            if (folded.size() < kMaxValueBytes)
                folded.append(line.substr(1, kMaxValueBytes));
            // Set again after every append, because folded may have moved its buffer and its
            // length has changed.
            logical = folded;
        } else {
            if (bLogical)
                take(logical);
            logical = line.substr(0, kMaxValueBytes);
            bLogical = true;
            bFolded = false;
        }
        pos = end + 1;
        if (end + 1 < block.size() && block[end] == '\r' && block[end + 1] == '\n')
            ++pos;
    }
    // A line is handed over only when the next one begins, so the last is still waiting.
    if (bLogical)
        take(logical);
}

// Compares without making an upper-case copy; the second argument must already be in upper case.
bool CRawProperties::EqualsUpper(std::string_view name, std::string_view upper)
{
    if (name.size() != upper.size())
        return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        if (c != upper[i])
            return false;
    }
    return true;
}

namespace {
// A name's place here is its index in m_Kept. Names must be in upper case, or EqualsUpper never
// matches them.
constexpr std::string_view kKept[] = {"SUMMARY",       "DESCRIPTION",        "LOCATION",
                                      "DTSTART",       "DUE",                "X-MERILO-PHONE",
                                      "X-MERILO-LUID", "X-MERILO-CONTACTID", "X-MERILO-CATEGORY"};
} // namespace

int CRawProperties::KeptIndex(std::string_view name)
{
    static_assert(std::size(kKept) == kKeptCount);
    for (std::size_t i = 0; i < kKeptCount; ++i)
        if (EqualsUpper(name, kKept[i]))
            return static_cast<int>(i);
    return -1;
}

// Null means either a name outside kKept or a property the component doesn't have. Otherwise there
// is at least one value, which is why callers may use front() unchecked.
const CRawProperties::KeptProperty* CRawProperties::Find(std::string_view name) const
{
    const int i = KeptIndex(name);
    return i < 0 || m_Kept[i].values.empty() ? nullptr : &m_Kept[i];
}

bool CRawProperties::IsDate(std::string_view name) const
{
    const KeptProperty* property = Find(name);
    if (property == nullptr)
        return false;
    const std::string& params = property->params;
    const std::string_view value = TrimRight(property->values.front());
    for (std::size_t at = params.find(";VALUE="); at != std::string::npos; at = params.find(";VALUE=", at + 1)) {
        const std::string_view type = std::string_view(params).substr(at + 7);
        // The character after DATE must be checked, since VALUE=DATE-TIME starts the same way.
        if (type.substr(0, 4) == "DATE" && (type.size() == 4 || type[4] == ';'))
            return true;
    }
    // Without the parameter the form decides: "20240501" is a date, "20240501T090000" is not.
    return value.size() == 8 && std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A missing property and an empty one both give an empty string.
std::string CRawProperties::First(std::string_view name) const
{
    const KeptProperty* property = Find(name);
    return property == nullptr ? std::string() : Unescape(property->values.front());
}

std::string CRawProperties::Joined(std::string_view name) const
{
    const KeptProperty* property = Find(name);
    if (property == nullptr)
        return {};
    std::string out;
    for (std::size_t i = 0; i < property->values.size(); ++i) {
        if (i)
            out += '\n';
        // Each value is unescaped separately, so a backslash at the end of one can't swallow the
        // line break that joins it to the next.
        out += Unescape(property->values[i]);
    }
    return out;
}

} // namespace IcalDetail

// An empty block stays empty; any other result ends in CR LF and contains no lone CR or LF.
std::string NormalizeLineEnds(const std::string& block)
{
    if (block.empty())
        return block;
    bool bClean = block.size() >= 2 && block.compare(block.size() - 2, 2, "\r\n") == 0;
    // Stepping by 2 passes over a whole CR LF. The first lone CR or LF ends the check, and only
    // then is the text rebuilt.
    for (std::size_t i = FindLineEnd(block, 0); bClean && i != std::string::npos; i = FindLineEnd(block, i + 2))
        bClean = block[i] == '\r' && i + 1 < block.size() && block[i + 1] == '\n';
    if (bClean)
        return block;
    std::string out;
    out.reserve(block.size() + block.size() / 32 + 2);
    for (std::size_t i = 0; i < block.size(); ++i) {
        const char c = block[i];
        // A CR takes a following LF with it, so the pair isn't written twice: "a\rb\n" becomes
        // "a\r\nb\r\n".
        if (c == '\r') {
            if (i + 1 < block.size() && block[i + 1] == '\n')
                ++i;
            out += "\r\n";
        } else if (c == '\n') {
            out += "\r\n";
        } else {
            out += c;
        }
    }
    // Closes a last line that had no line end.
    if (out.size() < 2 || out.compare(out.size() - 2, 2, "\r\n") != 0)
        out += "\r\n";
    return out;
}
