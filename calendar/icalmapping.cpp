/*
 * Translates between iCalendar text and Gammu's calendar and to-do structures, in both directions.
 * Reading cuts the text into raw components and properties, collects the time zones, then has
 * libical parse each VEVENT or VTODO by itself; the values found become a list of pending
 * sub-entries, which is copied into the fixed array of the Gammu entry and handed to the sink with
 * the raw text. Writing turns the sub-entries into content lines and derives the UID from them.
 * Gammu entries hold local clock times without a zone, and their texts are UTF-16 with the high
 * byte first.
 */
#include "calendar/icalmapping.h"

#include <libical/ical.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <string_view>
#include <vector>

namespace {

// Components nested deeper than this are not handed to libical, whose
// parser and destructor recurse.
constexpr int kMaxNesting = 16;

// The index is the number kept in an entry's Type; index 0 stays empty and stands for no type. The
// names are written to CATEGORIES and recognised there again, so a changed name would no longer be
// found in files written before.
constexpr std::array<const char*, 30> kNoteTypeNames = {
    "",       "REMINDER", "CALL",   "MEETING", "BIRTHDAY", "MEMO",   "TRAVEL",  "VACATION",
    "T_ATHL", "T_BALL",   "T_CYCL", "T_BUDO",  "T_DANC",   "T_EXTR", "T_FOOT",  "T_GOLF",
    "T_GYM",  "T_HORS",   "T_HOCK", "T_RACE",  "T_RUGB",   "T_SAIL", "T_STRE",  "T_SWIM",
    "T_TENN", "T_TRAV",   "T_WINT", "ALARM",   "DAILY_ALARM", "SHOPPING"};

// Gammu's structures come from C code and a phone; an enum field may hold a
// number the enum does not name, which C++ must not load as the enum.
template <typename Enum> int RawInt(const Enum& value)
{
    static_assert(sizeof(Enum) == sizeof(int));
    int out = 0;
    std::memcpy(&out, &value, sizeof out);
    return out;
}

template <typename Enum> void SetRawInt(Enum& value, int number)
{
    static_assert(sizeof(Enum) == sizeof(int));
    std::memcpy(&value, &number, sizeof number);
}

// ------------------------------------------------------------------ texts

void PutUnit(unsigned char* field, std::size_t& at, unsigned unit)
{
    field[at++] = static_cast<unsigned char>(unit >> 8);
    field[at++] = static_cast<unsigned char>(unit & 0xff);
}

// The character at i, and i moved past it; a byte that starts no valid
// UTF-8 sequence is taken as a Latin-1 character.
char32_t NextCodePoint(std::string_view text, std::size_t& i)
{
    // "ü" comes out as U+00FC from both encodings: C3 BC gives (0x03 << 6) | 0x3c, while the
    // single byte FC fits no length pattern and is returned as it is.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    int len = 0;
    char32_t cp = 0;
    if (c < 0x80) {
        len = 1;
        cp = c;
    } else if ((c & 0xe0) == 0xc0) {
        len = 2;
        cp = c & 0x1f;
    } else if ((c & 0xf0) == 0xe0) {
        len = 3;
        cp = c & 0x0f;
    } else if ((c & 0xf8) == 0xf0) {
        len = 4;
        cp = c & 0x07;
    }
    // A sequence cut off by the end of the text fails here, before the loop could read past it.
    bool ok = len > 0 && i + len <= text.size();
    for (int k = 1; ok && k < len; ++k) {
        const unsigned char cc = static_cast<unsigned char>(text[i + k]);
        if ((cc & 0xc0) != 0x80)
            ok = false;
        else
            cp = (cp << 6) | (cc & 0x3f);
    }
    if (ok) {
        // Indexed by the length: the smallest value that needs that many bytes. This refuses
        // overlong forms such as C0 80; surrogates and values above 0x10ffff are refused as well.
        const char32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
        ok = cp >= minimum[len] && cp <= 0x10ffff && (cp < 0xd800 || cp > 0xdfff);
    }
    if (!ok) {
        // Just one byte is used up, so the bytes after a broken lead byte are examined again on
        // their own.
        ++i;
        return c;
    }
    i += len;
    return cp;
}

// Expects a value up to 0x10ffff that is no surrogate. NextCodePoint returns only such values, and
// GammuTextToUtf8 replaces lone surrogates before the call. Example: U+20AC becomes E2 82 AC.
void AppendUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xc0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xe0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    }
}

// Changes ASCII letters only, so the result does not depend on the locale and the bytes of UTF-8
// sequences stay as they are.
std::string Upper(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return out;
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

// ------------------------------------------------------------ date helpers

bool IsValidDate(const GSM_DateTime& d)
{
    // The upper limit of the year keeps the four-digit date format at its fixed width. Second 60
    // is let in for a leap second; FormatDateTime writes it as 59.
    return d.Year >= 1 && d.Year <= 9999 && d.Month >= 1 && d.Month <= 12 && d.Day >= 1 && d.Day <= 31 &&
           d.Hour >= 0 && d.Hour <= 23 && d.Minute >= 0 && d.Minute <= 59 && d.Second >= 0 && d.Second <= 60;
}

bool IsMidnight(const GSM_DateTime& d)
{
    return d.Hour == 0 && d.Minute == 0 && d.Second == 0;
}

// struct tm counts years from 1900 and months from 0: May 2024 is tm_year 124 and tm_mon 4.
GSM_DateTime FromTm(const std::tm& t)
{
    GSM_DateTime d{};
    d.Year = t.tm_year + 1900;
    d.Month = t.tm_mon + 1;
    d.Day = t.tm_mday;
    d.Hour = t.tm_hour;
    d.Minute = t.tm_min;
    d.Second = t.tm_sec;
    return d;
}

std::tm ToTm(const GSM_DateTime& d)
{
    std::tm t{};
    t.tm_year = d.Year - 1900;
    t.tm_mon = d.Month - 1;
    t.tm_mday = d.Day;
    t.tm_hour = d.Hour;
    t.tm_min = d.Minute;
    t.tm_sec = d.Second;
    t.tm_isdst = -1;
    return t;
}

// Wall-clock seconds, free of daylight saving steps: the local fields read as UTC.
long long WallSeconds(const GSM_DateTime& d)
{
    std::tm t = ToTm(d);
    t.tm_isdst = 0;
    return static_cast<long long>(timegm(&t));
}

GSM_DateTime FromWallSeconds(long long seconds)
{
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    return FromTm(tm);
}

// A day has 86400 seconds on this scale even when the clocks change. 30 March 2024 10:00 plus
// 86400 is 31 March 10:00, although that night has an hour less in Berlin. All-day ends and alarm
// offsets rely on this.
GSM_DateTime AddWallSeconds(const GSM_DateTime& d, long long seconds)
{
    return FromWallSeconds(WallSeconds(d) + seconds);
}

// The time of day is cleared first so that the division leaves no remainder, which also gives the
// right number for days before 1970.
long long DayNumber(const GSM_DateTime& d)
{
    GSM_DateTime day = d;
    day.Hour = day.Minute = day.Second = 0;
    return WallSeconds(day) / 86400;
}

std::string FormatDate(const GSM_DateTime& d)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d", d.Year, d.Month, d.Day);
    return buf;
}

std::string FormatDateTime(const GSM_DateTime& d)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d%02d%02dT%02d%02d%02d", d.Year, d.Month, d.Day, d.Hour, d.Minute,
                  std::min(d.Second, 59));
    return buf;
}

// A local clock time as UTC with "Z", for the properties that RFC 5545 wants in UTC.
std::string FormatUtcFromLocal(const GSM_DateTime& d)
{
    std::tm t = ToTm(d);
    // mktime uses the time zone of the process and finds out by itself whether daylight saving
    // time applies: 12:00 on 1 July in Berlin is written as 100000Z.
    std::time_t when = std::mktime(&t);
    std::tm u{};
    gmtime_r(&when, &u);
    return FormatDateTime(FromTm(u)) + "Z";
}

// Examples: -900 gives "-PT15M", 86400 gives "P1D", 90000 gives "P1DT1H". Zero needs "PT0S",
// because "P" with nothing after it is not a valid duration.
std::string FormatDuration(long long seconds)
{
    std::string out = seconds < 0 ? "-P" : "P";
    unsigned long long s = static_cast<unsigned long long>(seconds < 0 ? -seconds : seconds);
    const unsigned long long days = s / 86400, hours = s / 3600 % 24, minutes = s / 60 % 60, secs = s % 60;
    if (days)
        out += std::to_string(days) + "D";
    if (hours || minutes || secs || !days) {
        out += "T";
        if (hours)
            out += std::to_string(hours) + "H";
        if (minutes)
            out += std::to_string(minutes) + "M";
        if (secs || (!hours && !minutes))
            out += std::to_string(secs) + "S";
    }
    return out;
}

// --------------------------------------------------------------- splitting

struct RawItem {
    bool bComponent = false;
    std::string name; // component name, upper case
    std::string text; // lines with CR LF
    // Nested beyond kMaxNesting. The text is still collected, but ReadIcalText does not have it
    // parsed: a time zone is then not registered, and an entry counts as skipped.
    bool bTooDeep = false;
};

// The items keep the order of the file. bComplete turns false when a component or the calendar is
// cut short. bGarbage marks text outside a calendar; together with bAnyComponent it lets
// ReadIcalText tell a foreign file from a calendar.
struct SplitResult {
    std::vector<RawItem> items;
    bool bComplete = true;
    bool bAnyComponent = false;
    bool bGarbage = false;
};

// "BEGIN:NAME" / "END:NAME" in any case; the name in upper case.
bool MatchMarker(std::string_view line, std::string_view keyword, std::string& name)
{
    // The keyword has to be passed in upper case, since only the line's letters are converted. A
    // keyword with no name after it is no marker, and blanks after the name are ignored.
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

std::string PropertyName(std::string_view line)
{
    const std::size_t end = line.find_first_of(":;");
    return Upper(line.substr(0, end));
}

class CLineSplitter {
public:
    // A UTF-8 byte order mark is skipped, because the first line would otherwise not match
    // "BEGIN:". The text is held by reference and the lines returned are views into it, so it has
    // to outlive both.
    explicit CLineSplitter(const std::string& text) : m_Text(text)
    {
        if (m_Text.compare(0, 3, "\xEF\xBB\xBF") == 0)
            m_Pos = 3;
    }
    bool Next(std::string_view& line)
    {
        if (m_Pos >= m_Text.size())
            return false;
        std::size_t end = m_Text.find_first_of("\r\n", m_Pos);
        if (end == std::string::npos)
            end = m_Text.size();
        line = std::string_view(m_Text).substr(m_Pos, end - m_Pos);
        // CR LF, LF and a lone CR each end a line, and the pair counts as one end. "\n\n"
        // therefore gives two empty lines.
        m_Pos = end;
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

// Goes through the lines with two possible open items: a component (bInBlock) or a calendar
// property (bInProperty). A component is copied with everything nested in it until depth is back
// at 0, so VALARMs stay inside their entry. Components outside VCALENDAR are accepted too, and so
// is a second VCALENDAR after the first has ended.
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
    // A property may go on in folded lines, so it is stored only when the next unfolded line or
    // the end of the text shows that it is finished. The fresh RawItem replaces the one that was
    // moved away.
    const auto flushProperty = [&] {
        if (bInProperty)
            result.items.push_back(std::move(property));
        bInProperty = false;
        property = RawItem();
    };

    std::string name;
    while (lines.Next(line)) {
        // A line starting with a blank continues the value before it, so an "END:VEVENT" in folded
        // text is not taken for a marker.
        const bool bContinuation = !line.empty() && (line[0] == ' ' || line[0] == '\t');
        if (bInBlock) {
            if (!bContinuation && MatchMarker(line, "END:", name) && name == "VCALENDAR" && bInCalendar &&
                std::find(stack.begin(), stack.end(), name) == stack.end()) {
                // The calendar ends inside a component: that component is cut short.
                result.bComplete = false;
                // The open block is not added to the items. It is lost to the result, which is why
                // bComplete has to be false for the caller.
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
                // Names are kept for 16 * 4 = 64 levels, which bounds the stack however deeply the
                // input nests. Beyond that only depth is counted, and an END takes off one level
                // whatever its name.
                if (stack.size() < static_cast<std::size_t>(kMaxNesting) * 4)
                    stack.push_back(name);
                if (depth > kMaxNesting)
                    block.bTooDeep = true;
            } else if (MatchMarker(line, "END:", name)) {
                if (depth > static_cast<int>(stack.size())) {
                    --depth;
                } else {
                    // The search runs from the innermost component outwards. With VEVENT and
                    // VALARM open, "END:VEVENT" is found at keep = 0: both are closed, and since 0
                    // + 1 differs from the stack size 2, the missing END:VALARM is noted. An END
                    // that matches nothing closes nothing and just stays in the text.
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
        // With no property open, the continuation belongs to a line that was left out, such as
        // VERSION, and is left out with it.
        if (bContinuation) {
            if (bInProperty) {
                property.text.append(line);
                property.text += "\r\n";
            }
            continue;
        }
        flushProperty();
        if (MatchMarker(line, "BEGIN:", name)) {
            // Also set for BEGIN:VCALENDAR itself, so a calendar without entries still counts as a
            // calendar.
            result.bAnyComponent = true;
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
            // CCalendar::WriteFile writes its own VERSION line; keeping the one read would put it
            // into the file twice.
            if (PropertyName(line) == "VERSION")
                continue;
            bInProperty = true;
            property.text.assign(line);
            property.text += "\r\n";
        } else {
            result.bGarbage = true;
        }
    }
    flushProperty();
    // The text ended before the last component or the calendar was closed. An unfinished component
    // is not among the items.
    if (bInBlock || bInCalendar)
        result.bComplete = false;
    return result;
}

// ------------------------------------------------------------- time zones

class CZones {
public:
    // The map owns its zones and the destructor frees them, so copying is forbidden: two copies
    // would free the same zones.
    CZones() = default;
    CZones(const CZones&) = delete;
    CZones& operator=(const CZones&) = delete;
    ~CZones()
    {
        for (auto& [tzid, zone] : m_Own)
            icaltimezone_free(zone, 1);
    }

    void Add(const std::string& block)
    {
        icalcomponent* comp = icalparser_parse_string(block.c_str());
        if (!comp)
            return;
        icalproperty* prop = icalcomponent_isa(comp) == ICAL_VTIMEZONE_COMPONENT
                                 ? icalcomponent_get_first_property(comp, ICAL_TZID_PROPERTY)
                                 : nullptr;
        const char* tzid = prop ? icalproperty_get_tzid(prop) : nullptr;
        // The first definition of a TZID wins. A component that is no VTIMEZONE or has no TZID
        // ends up here as well, because prop is then null.
        if (!tzid || !*tzid || m_Own.count(tzid)) {
            icalcomponent_free(comp);
            return;
        }
        // tzid points into the parsed component, so the key is copied before that component
        // changes hands.
        std::string key = tzid;
        icaltimezone* zone = icaltimezone_new();
        // On success the zone takes over comp and releases it later, so it must not be freed here
        // as well. On failure it still belongs to this method.
        if (!icaltimezone_set_component(zone, comp)) {
            icalcomponent_free(comp);
            icaltimezone_free(zone, 1);
            return;
        }
        m_Own.emplace(std::move(key), zone);
    }

    // A zone the system's zone data knows by that name (also behind a vendor
    // prefix such as "/mozilla.org/20050126_1/Europe/Berlin") is taken from
    // there: exporters often write incomplete VTIMEZONEs for well-known zones.
    // Other names (Outlook's "W. Europe Standard Time") need the file's own.
    icaltimezone* Find(const char* tzid) const
    {
        if (!tzid || !*tzid)
            return nullptr;
        std::string_view id(tzid);
        if (id.size() <= 200) {
            if (icaltimezone* zone = icaltimezone_get_builtin_timezone(std::string(id).c_str()))
                return zone;
            // Takes one leading part off per round. "/mozilla.org/20050126_1/Europe/Berlin"
            // becomes "20050126_1/Europe/Berlin", which is unknown, then "Europe/Berlin", which is
            // found. The last part alone ("Berlin") is not tried.
            while (true) {
                const std::size_t slash = id.find('/', 1);
                if (slash == std::string_view::npos)
                    break;
                id.remove_prefix(slash + 1);
                if (id.find('/') == std::string_view::npos)
                    break;
                if (icaltimezone* zone = icaltimezone_get_builtin_timezone(std::string(id).c_str()))
                    return zone;
            }
        }
        // The file's own zones are stored under the full TZID, so the lookup uses the name as
        // written, not the shortened one.
        auto it = m_Own.find(tzid);
        return it == m_Own.end() ? nullptr : it->second;
    }

private:
    // std::less<> allows a lookup by C string without building a std::string first.
    std::map<std::string, icaltimezone*, std::less<>> m_Own;
};

// ------------------------------------------------------------------ mapping

struct PendingSub {
    // Decides which of the fields below counts; the others stay zero or empty.
    int type = 0;
    GSM_DateTime date{};
    int number = 0;
    std::string text;
};

struct LocalTime {
    GSM_DateTime date{};
    // True for a day without a time of day; date then holds midnight.
    bool bDate = false;
};

// Converts a value to the clock time of this computer. 14:00 in July with the TZID
// America/New_York becomes 20:00 on a computer in Berlin. A plain date is not shifted, since it
// means the same day everywhere. False means a missing value or fields out of range, and out must
// then not be used.
bool TimeFromValue(icalproperty* prop, icaltimetype t, const CZones& zones, LocalTime& out)
{
    if (icaltime_is_null_time(t))
        return false;
    GSM_DateTime d{};
    d.Year = t.year;
    d.Month = t.month;
    d.Day = t.day;
    if (!t.is_date) {
        d.Hour = t.hour;
        d.Minute = t.minute;
        d.Second = t.second;
    }
    if (!IsValidDate(d))
        return false;
    out.bDate = t.is_date != 0;
    out.date = d;
    if (t.is_date)
        return true;
    // A TZID wins over a "Z" written beside it, as other readers do.
    const icaltimezone* zone = nullptr;
    if (prop) {
        icalparameter* param = icalproperty_get_first_parameter(prop, ICAL_TZID_PARAMETER);
        if (param)
            zone = zones.Find(icalparameter_get_tzid(param));
    }
    if (!zone && icaltime_is_utc(t))
        zone = icaltimezone_get_utc_timezone();
    if (!zone)
        return true; // floating, or a zone nobody knows: as written
    // The zone to convert from is passed separately, so the one attached to the value is cleared;
    // it may be the UTC that a TZID has just overruled.
    t.zone = nullptr;
    std::time_t when = icaltime_as_timet_with_zone(t, zone);
    std::tm local{};
    if (!localtime_r(&when, &local))
        return false;
    out.date = FromTm(local);
    return IsValidDate(out.date);
}

bool PropertyTime(icalcomponent* comp, icalproperty_kind kind, const CZones& zones, LocalTime& out)
{
    icalproperty* prop = icalcomponent_get_first_property(comp, kind);
    if (!prop)
        return false;
    icalvalue* value = icalproperty_get_value(prop);
    if (!value)
        return false;
    // These properties may hold a date or a date with time, and the getter has to match the kind.
    // A value of another kind counts as if the property were missing.
    const icalvalue_kind vk = icalvalue_isa(value);
    if (vk == ICAL_DATETIME_VALUE)
        return TimeFromValue(prop, icalvalue_get_datetime(value), zones, out);
    if (vk == ICAL_DATE_VALUE)
        return TimeFromValue(prop, icalvalue_get_date(value), zones, out);
    return false;
}

bool PropertyDuration(icalcomponent* comp, long long& seconds)
{
    icalproperty* prop = icalcomponent_get_first_property(comp, ICAL_DURATION_PROPERTY);
    // libical keeps a property whose value it could not parse, so the value and its kind are
    // checked before it is read as a duration.
    if (!prop || !icalproperty_get_value(prop) || icalvalue_isa(icalproperty_get_value(prop)) != ICAL_DURATION_VALUE)
        return false;
    const icaldurationtype d = icalproperty_get_duration(prop);
    if (icaldurationtype_is_bad_duration(d))
        return false;
    seconds = icaldurationtype_as_int(d);
    return true;
}

// The values of a component's own content lines (not those of its alarms),
// unfolded. libical trims blanks at both ends of a value; a blank typed on
// the phone must survive the way through a file, so texts are taken from here.
class CRawProperties {
    // Far more than a Gammu text holds, even escaped and in four-byte characters.
    static constexpr std::size_t kMaxValueBytes = 64 * 1024;

public:
    // Works in two passes: the first joins folded lines, the second keeps the values of the
    // outermost component. The names are stored in upper case, so Has, First and Joined have to be
    // asked with upper-case names.
    explicit CRawProperties(const std::string& block)
    {
        std::vector<std::string> lines;
        std::size_t pos = 0;
        while (pos < block.size()) {
            std::size_t end = block.find_first_of("\r\n", pos);
            if (end == std::string::npos)
                end = block.size();
            std::string_view line(block.data() + pos, end - pos);
            if (!line.empty() && (line[0] == ' ' || line[0] == '\t') && !lines.empty()) {
                // Text is added only while the line is below 64 KiB, and at most 64 KiB at a time,
                // so a joined line stays below 128 KiB however often the input folds it.
                if (lines.back().size() < kMaxValueBytes)
                    lines.back().append(line.substr(1, kMaxValueBytes));
            } else if (line.size() > kMaxValueBytes) {
                lines.emplace_back(line.substr(0, kMaxValueBytes));
            } else
                lines.emplace_back(line);
            pos = end + 1;
            if (end + 1 < block.size() && block[end] == '\r' && block[end + 1] == '\n')
                ++pos;
        }
        // BEGIN:VEVENT raises the depth to 1, BEGIN:VALARM to 2. Lines are taken at depth 1 only,
        // so the DESCRIPTION of an alarm does not mix with that of its entry.
        int depth = 0;
        std::string name;
        for (const std::string& line : lines) {
            if (MatchMarker(line, "BEGIN:", name)) {
                ++depth;
                continue;
            }
            if (MatchMarker(line, "END:", name)) {
                --depth;
                continue;
            }
            if (depth != 1)
                continue;
            const std::size_t nameEnd = line.find_first_of(":;");
            if (nameEnd == std::string::npos)
                continue;
            // A colon inside a quoted parameter does not start the value:
            // SUMMARY;ALTREP="cid:part1":Party gives "Party". Without a colon outside quotes the
            // line is left out.
            bool bQuoted = false;
            std::size_t colon = nameEnd;
            for (; colon < line.size(); ++colon) {
                if (line[colon] == '"')
                    bQuoted = !bQuoted;
                else if (line[colon] == ':' && !bQuoted)
                    break;
            }
            if (colon >= line.size())
                continue;
            m_Values[Upper(std::string_view(line).substr(0, nameEnd))].push_back(line.substr(colon + 1));
        }
    }

    bool Has(std::string_view name) const { return m_Values.find(name) != m_Values.end(); }

    std::string First(std::string_view name) const
    {
        // A name is in the map only together with at least one value, so front() has something to
        // return.
        auto it = m_Values.find(name);
        return it == m_Values.end() ? std::string() : Unescape(it->second.front());
    }

    // Several values (DESCRIPTION written more than once) joined by line breaks.
    std::string Joined(std::string_view name) const
    {
        auto it = m_Values.find(name);
        if (it == m_Values.end())
            return {};
        std::string out;
        for (std::size_t i = 0; i < it->second.size(); ++i) {
            if (i)
                out += '\n';
            out += Unescape(it->second[i]);
        }
        return out;
    }

private:
    static std::string Unescape(std::string_view value)
    {
        std::string out;
        out.reserve(value.size());
        for (std::size_t i = 0; i < value.size(); ++i) {
            // A backslash followed by n or N is a line break; before another character it just
            // falls away, so "\," gives a comma and "\\" one backslash. A backslash at the very
            // end is kept.
            if (value[i] == '\\' && i + 1 < value.size()) {
                const char next = value[++i];
                out += next == 'n' || next == 'N' ? '\n' : next;
            } else {
                out += value[i];
            }
        }
        return out;
    }

    std::map<std::string, std::vector<std::string>, std::less<>> m_Values;
};

// Returns 0 for an unknown name. The search starts at 1 so that an empty category does not match
// the empty name at index 0. The aliases are read but not written: "HOLIDAY" comes back out as
// "VACATION".
int NoteTypeFromName(std::string_view name)
{
    const std::string upper = Upper(TrimRight(name));
    for (std::size_t i = 1; i < kNoteTypeNames.size(); ++i)
        if (upper == kNoteTypeNames[i])
            return static_cast<int>(i);
    static const std::pair<const char*, int> aliases[] = {
        {"APPOINTMENT", GSM_CAL_MEETING}, {"PHONE CALL", GSM_CAL_CALL}, {"ANNIVERSARY", GSM_CAL_BIRTHDAY},
        {"HOLIDAY", GSM_CAL_VACATION},   {"HOLIDAYS", GSM_CAL_VACATION}};
    for (const auto& [alias, type] : aliases)
        if (upper == alias)
            return type;
    return 0;
}

// The note type named by CATEGORIES (first name Gammu knows), or by our own
// X-MERILO-TYPE for a number Gammu has no name for.
int NoteTypeOf(icalcomponent* comp)
{
    // The X property is searched first, so it wins over CATEGORIES when both are present.
    for (icalproperty* prop = icalcomponent_get_first_property(comp, ICAL_X_PROPERTY); prop;
         prop = icalcomponent_get_next_property(comp, ICAL_X_PROPERTY)) {
        const char* name = icalproperty_get_x_name(prop);
        const char* value = icalproperty_get_x(prop);
        // Only numbers the enum can hold (its range is 0 to 31).
        if (name && value && Upper(name) == "X-MERILO-TYPE") {
            const int type = std::atoi(value);
            if (type > 0 && type < 32)
                return type;
        }
    }
    for (icalproperty* prop = icalcomponent_get_first_property(comp, ICAL_CATEGORIES_PROPERTY); prop;
         prop = icalcomponent_get_next_property(comp, ICAL_CATEGORIES_PROPERTY)) {
        const char* value = icalproperty_get_value(prop) ? icalproperty_get_categories(prop) : nullptr;
        if (!value)
            continue;
        std::string_view rest(value);
        while (true) {
            const std::size_t comma = rest.find(',');
            // Unknown names are passed over: "Work,MEETING" gives 0 for the first part and then 3.
            // Without a comma, substr takes the whole rest.
            if (int type = NoteTypeFromName(rest.substr(0, comma)))
                return type;
            if (comma == std::string_view::npos)
                break;
            rest.remove_prefix(comma + 1);
        }
    }
    return 0;
}

// bFound tells a stated PUBLIC from no statement, as both return 0. A class other than the three
// handled here counts as not stated, so the caller adds no sub-entry for it.
int PrivateOf(icalcomponent* comp, bool& bFound)
{
    icalproperty* prop = icalcomponent_get_first_property(comp, ICAL_CLASS_PROPERTY);
    bFound = prop && icalproperty_get_value(prop);
    if (!bFound)
        return 0;
    const icalproperty_class c = icalproperty_get_class(prop);
    if (c == ICAL_CLASS_PRIVATE || c == ICAL_CLASS_CONFIDENTIAL)
        return 1;
    if (c == ICAL_CLASS_PUBLIC)
        return 0;
    bFound = false;
    return 0;
}

// Gammu numbers week days from Monday (1) to Sunday (7).
int GammuWeekday(icalrecurrencetype_weekday day)
{
    // libical counts from Sunday (1) to Saturday (7), so Monday 2 becomes 1 and Saturday 7 becomes
    // 6; Sunday has to be treated apart.
    return day == ICAL_SUNDAY_WEEKDAY ? 7 : static_cast<int>(day) - 1;
}

// libical ends a list with ICAL_RECURRENCE_ARRAY_MAX unless the array is full, so both the mark
// and the length N stop the loop.
template <std::size_t N> std::vector<short> Listed(const short (&values)[N])
{
    std::vector<short> out;
    for (std::size_t i = 0; i < N && values[i] != ICAL_RECURRENCE_ARRAY_MAX; ++i)
        out.push_back(values[i]);
    return out;
}

// Gammu's repeat sub-entries for a rule they can express; false otherwise.
bool MapRule(const icalrecurrencetype& rule, const LocalTime& start, const CZones& zones,
             std::vector<PendingSub>& subs)
{
    const auto byDay = Listed(rule.by_day);
    const auto byMonthDay = Listed(rule.by_month_day);
    const auto byMonth = Listed(rule.by_month);
    const auto byYearDay = Listed(rule.by_year_day);
    // A Gammu entry is given one number per kind here, so a list such as BYDAY=MO,WE cannot be
    // carried over and the whole rule is turned down rather than half kept.
    if (!Listed(rule.by_second).empty() || !Listed(rule.by_minute).empty() || !Listed(rule.by_hour).empty() ||
        !Listed(rule.by_week_no).empty() || !Listed(rule.by_set_pos).empty() || byDay.size() > 1 ||
        byMonthDay.size() > 1 || byMonth.size() > 1 || byYearDay.size() > 1)
        return false;
    const int interval = rule.interval > 0 ? rule.interval : 1;
    int dayOfWeek = -1, day = -1, weekOfMonth = -1, month = -1, dayOfYear = -1;
    if (!byDay.empty()) {
        // "2TU" has position 2 and weekday 2; a plain "TU" has position 0. Positions counted from
        // the end of the month, such as -1FR, are turned down.
        const int position = icalrecurrencetype_day_position(byDay[0]);
        dayOfWeek = GammuWeekday(icalrecurrencetype_day_day_of_week(byDay[0]));
        if (dayOfWeek < 1 || dayOfWeek > 7 || position < 0 || position > 5)
            return false;
        if (position > 0)
            weekOfMonth = position;
    }
    if (!byMonthDay.empty()) {
        // Negative days count from the end of the month (-1 is the last day) and have no
        // counterpart here.
        if (byMonthDay[0] < 1)
            return false;
        day = byMonthDay[0];
    }
    if (!byMonth.empty()) {
        if (icalrecurrencetype_month_is_leap(byMonth[0]))
            return false;
        month = icalrecurrencetype_month_month(byMonth[0]);
    }
    if (!byYearDay.empty()) {
        if (byYearDay[0] < 1)
            return false;
        dayOfYear = byYearDay[0];
    }
    // Checks that the parts fit the frequency and fills in what the rule leaves to the start date.
    // FREQ=WEEKLY starting on a Wednesday gets weekday 3; FREQ=YEARLY starting on 5 May gets month
    // 5 and day 5.
    switch (rule.freq) {
    case ICAL_DAILY_RECURRENCE:
        if (dayOfWeek != -1 || day != -1 || month != -1 || dayOfYear != -1)
            return false;
        break;
    case ICAL_WEEKLY_RECURRENCE:
        if (weekOfMonth != -1 || day != -1 || month != -1 || dayOfYear != -1)
            return false;
        if (dayOfWeek == -1) {
            // timegm is called for its side effect: it sets tm_wday from the date. Sunday is 0
            // there and 7 in Gammu.
            std::tm t = ToTm(start.date);
            t.tm_isdst = 0;
            timegm(&t);
            dayOfWeek = t.tm_wday == 0 ? 7 : t.tm_wday;
        }
        break;
    case ICAL_MONTHLY_RECURRENCE:
        // A weekday without a position would mean every such weekday of the month, which the
        // single week-of-month number cannot say.
        if (month != -1 || dayOfYear != -1 || (dayOfWeek != -1 && weekOfMonth == -1) ||
            (dayOfWeek != -1 && day != -1))
            return false;
        if (dayOfWeek == -1 && day == -1)
            day = start.date.Day;
        break;
    case ICAL_YEARLY_RECURRENCE:
        if (dayOfYear != -1) {
            if (dayOfWeek != -1 || day != -1 || month != -1)
                return false;
            break;
        }
        if (dayOfWeek != -1 && weekOfMonth == -1)
            return false;
        if (dayOfWeek != -1 && day != -1)
            return false;
        if (month == -1)
            month = start.date.Month;
        if (dayOfWeek == -1 && day == -1)
            day = start.date.Day;
        break;
    default:
        return false;
    }
    // No check after this point returns false, so a rule that is turned down leaves subs
    // untouched. MapEvent relies on that when it ignores the result.
    const auto add = [&](int type, int number) {
        PendingSub sub;
        sub.type = type;
        sub.number = number;
        subs.push_back(sub);
    };
    add(CAL_REPEAT_FREQUENCY, interval);
    if (dayOfWeek != -1)
        add(CAL_REPEAT_DAYOFWEEK, dayOfWeek);
    if (day != -1)
        add(CAL_REPEAT_DAY, day);
    if (weekOfMonth != -1)
        add(CAL_REPEAT_WEEKOFMONTH, weekOfMonth);
    if (month != -1)
        add(CAL_REPEAT_MONTH, month);
    if (dayOfYear != -1)
        add(CAL_REPEAT_DAYOFYEAR, dayOfYear);
    if (!icaltime_is_null_time(rule.until)) {
        LocalTime until;
        // An all-day series ends on the day written, even when the end is
        // given in UTC (a common export of all-day series).
        icaltimetype last = rule.until;
        if (start.bDate) {
            last.is_date = 1;
            last.zone = nullptr;
        }
        // No property is passed, so no TZID applies here: an end in UTC is turned into local time,
        // and one without a zone is taken as written.
        if (TimeFromValue(nullptr, last, zones, until)) {
            PendingSub sub;
            sub.type = CAL_REPEAT_STOPDATE;
            sub.date = until.date;
            subs.push_back(sub);
        }
    } else if (rule.count > 0) {
        add(CAL_REPEAT_COUNT, rule.count);
    }
    return true;
}

struct AlarmFound {
    bool bTone = false, bSilent = false;
    GSM_DateTime tone{}, silent{};
};

// The first audio and the first display alarm, at local clock times.
AlarmFound FindAlarms(icalcomponent* comp, const CZones& zones, const LocalTime* start, const LocalTime* end)
{
    // With a start at 10:00, "TRIGGER:-PT15M" gives 09:45. The offset is applied to the clock
    // time, just as RelativeTrigger measures it when writing.
    AlarmFound found;
    for (icalcomponent* alarm = icalcomponent_get_first_component(comp, ICAL_VALARM_COMPONENT); alarm;
         alarm = icalcomponent_get_next_component(comp, ICAL_VALARM_COMPONENT)) {
        icalproperty* action = icalcomponent_get_first_property(alarm, ICAL_ACTION_PROPERTY);
        if (!action || !icalproperty_get_value(action))
            continue;
        const icalproperty_action kind = icalproperty_get_action(action);
        const bool bTone = kind == ICAL_ACTION_AUDIO;
        if (!bTone && kind != ICAL_ACTION_DISPLAY)
            continue;
        // A kind counts as found only once an alarm gave a usable time, so after a broken first
        // audio alarm the next one still gets its chance.
        if (bTone ? found.bTone : found.bSilent)
            continue;
        icalproperty* trigger = icalcomponent_get_first_property(alarm, ICAL_TRIGGER_PROPERTY);
        if (!trigger || !icalproperty_get_value(trigger))
            continue;
        const icaltriggertype t = icalproperty_get_trigger(trigger);
        GSM_DateTime when{};
        if (!icaltime_is_null_time(t.time)) {
            LocalTime absolute;
            if (!TimeFromValue(trigger, t.time, zones, absolute))
                continue;
            when = absolute.date;
        } else {
            if (icaldurationtype_is_bad_duration(t.duration))
                continue;
            icalparameter* related = icalproperty_get_first_parameter(trigger, ICAL_RELATED_PARAMETER);
            const bool bEnd = related && icalparameter_get_related(related) == ICAL_RELATED_END;
            // A trigger refers to the start unless RELATED=END is given. If the wanted side is
            // missing, the other one serves; with neither, the alarm is passed over.
            const LocalTime* base = bEnd ? (end ? end : start) : (start ? start : end);
            if (!base)
                continue;
            when = AddWallSeconds(base->date, icaldurationtype_as_int(t.duration));
            if (!IsValidDate(when))
                continue;
        }
        if (bTone) {
            found.bTone = true;
            found.tone = when;
        } else {
            found.bSilent = true;
            found.silent = when;
        }
    }
    return found;
}

// Copies the pending sub-entries into the entry's fixed array and stops when it is full. The order
// in which the callers collect them therefore decides what is lost: the start comes first, notes
// such as the modification time come late.
template <typename Entry, typename Sub>
void Emit(const std::vector<PendingSub>& subs, Entry& entry, std::size_t textBytes)
{
    entry.EntriesNum = 0;
    for (const PendingSub& pending : subs) {
        if (entry.EntriesNum >= static_cast<int>(sizeof(entry.Entries) / sizeof(entry.Entries[0])))
            break;
        Sub& sub = entry.Entries[entry.EntriesNum++];
        // The entry is reused from one component to the next, so what the last one left in this
        // slot is cleared first.
        std::memset(&sub, 0, sizeof sub);
        SetRawInt(sub.EntryType, pending.type);
        sub.Date = pending.date;
        sub.Number = pending.number;
        Utf8ToGammuText(pending.text, sub.Text, textBytes);
    }
}

PendingSub DateSub(int type, const GSM_DateTime& date)
{
    PendingSub sub;
    sub.type = type;
    sub.date = date;
    return sub;
}

PendingSub TextSub(int type, std::string text)
{
    PendingSub sub;
    sub.type = type;
    sub.text = std::move(text);
    return sub;
}

PendingSub NumberSub(int type, int number)
{
    PendingSub sub;
    sub.type = type;
    sub.number = number;
    return sub;
}

bool MapEvent(icalcomponent* comp, const CRawProperties& raw, const CZones& zones, GSM_CalendarEntry& entry)
{
    LocalTime start;
    // Without a readable start there is no event. ReadIcalText then counts the component as
    // skipped and passes its text on.
    if (!PropertyTime(comp, ICAL_DTSTART_PROPERTY, zones, start))
        return false;
    std::vector<PendingSub> subs;
    subs.push_back(DateSub(CAL_START_DATETIME, start.date));

    // All-day entries keep their last day (DTEND is the day after it).
    LocalTime end;
    bool bEnd = PropertyTime(comp, ICAL_DTEND_PROPERTY, zones, end);
    long long duration = 0;
    // DTEND wins; DURATION is used only when no readable DTEND is there.
    if (!bEnd && PropertyDuration(comp, duration)) {
        end.date = AddWallSeconds(start.date, duration);
        end.bDate = start.bDate;
        bEnd = IsValidDate(end.date);
    }
    // Keeps the end as written. An alarm with RELATED=END refers to this moment and not to the
    // last day worked out below.
    LocalTime alarmEnd = end;
    if (bEnd) {
        GSM_DateTime last = end.date;
        if (start.bDate) {
            last.Hour = last.Minute = last.Second = 0;
            // DTSTART 1 May and DTEND 3 May give 2 May as the last day. An end that is not after
            // the start gives the start day itself, so the last day is not before the first.
            last = DayNumber(last) > DayNumber(start.date) ? AddWallSeconds(last, -86400) : start.date;
        }
        subs.push_back(DateSub(CAL_END_DATETIME, last));
    }

    const AlarmFound alarms = FindAlarms(comp, zones, &start, bEnd ? &alarmEnd : nullptr);
    if (alarms.bTone)
        subs.push_back(DateSub(CAL_TONE_ALARM_DATETIME, alarms.tone));
    if (alarms.bSilent)
        subs.push_back(DateSub(CAL_SILENT_ALARM_DATETIME, alarms.silent));

    if (raw.Has("SUMMARY"))
        subs.push_back(TextSub(CAL_TEXT, raw.First("SUMMARY")));
    if (raw.Has("DESCRIPTION"))
        subs.push_back(TextSub(CAL_DESCRIPTION, raw.Joined("DESCRIPTION")));
    if (raw.Has("LOCATION"))
        subs.push_back(TextSub(CAL_LOCATION, raw.First("LOCATION")));
    bool bFound = false;
    const int priv = PrivateOf(comp, bFound);
    if (bFound)
        subs.push_back(NumberSub(CAL_PRIVATE, priv));
    if (raw.Has("X-MERILO-PHONE"))
        subs.push_back(TextSub(CAL_PHONE, raw.First("X-MERILO-PHONE")));

    int rules = 0;
    for (icalproperty* p = icalcomponent_get_first_property(comp, ICAL_RRULE_PROPERTY); p;
         p = icalcomponent_get_next_property(comp, ICAL_RRULE_PROPERTY))
        ++rules;
    // With several rules, or one that MapRule turns down, the entry carries no repetition. The
    // rule is still in the raw text that goes to the sink along with the entry.
    if (rules == 1) {
        icalproperty* prop = icalcomponent_get_first_property(comp, ICAL_RRULE_PROPERTY);
        if (icalproperty_get_value(prop) && icalvalue_isa(icalproperty_get_value(prop)) == ICAL_RECUR_VALUE)
            MapRule(icalproperty_get_rrule(prop), start, zones, subs);
    }

    LocalTime modified;
    if (PropertyTime(comp, ICAL_LASTMODIFIED_PROPERTY, zones, modified))
        subs.push_back(DateSub(CAL_LAST_MODIFIED, modified.date));
    if (raw.Has("X-MERILO-CONTACTID"))
        subs.push_back(NumberSub(CAL_CONTACTID, std::atoi(raw.First("X-MERILO-CONTACTID").c_str())));
    if (raw.Has("X-MERILO-LUID"))
        subs.push_back(TextSub(CAL_LUID, raw.First("X-MERILO-LUID")));

    int type = NoteTypeOf(comp);
    // Without a known category an all-day event becomes a memo and a timed one a meeting.
    // IsAllDayEntry treats meetings as timed, so the two choices belong together.
    if (type == 0)
        type = start.bDate ? GSM_CAL_MEMO : GSM_CAL_MEETING;
    SetRawInt(entry.Type, type);
    entry.Location = 0;
    Emit<GSM_CalendarEntry, GSM_SubCalendarEntry>(subs, entry, sizeof(entry.Entries[0].Text));
    return true;
}

bool MapToDo(icalcomponent* comp, const CRawProperties& raw, const CZones& zones, GSM_ToDoEntry& entry)
{
    std::vector<PendingSub> subs;
    LocalTime start, due;
    const bool bStart = PropertyTime(comp, ICAL_DTSTART_PROPERTY, zones, start);
    bool bDue = PropertyTime(comp, ICAL_DUE_PROPERTY, zones, due);
    long long duration = 0;
    // A duration says nothing about the due time unless there is a start to add it to.
    if (!bDue && bStart && PropertyDuration(comp, duration)) {
        due.date = AddWallSeconds(start.date, duration);
        due.bDate = start.bDate;
        bDue = IsValidDate(due.date);
    }
    if (bStart)
        subs.push_back(DateSub(TODO_START_DATETIME, start.date));
    if (bDue)
        subs.push_back(DateSub(TODO_END_DATETIME, due.date));
    const AlarmFound alarms = FindAlarms(comp, zones, bStart ? &start : nullptr, bDue ? &due : nullptr);
    if (alarms.bTone)
        subs.push_back(DateSub(TODO_ALARM_DATETIME, alarms.tone));
    if (alarms.bSilent)
        subs.push_back(DateSub(TODO_SILENT_ALARM_DATETIME, alarms.silent));
    if (raw.Has("SUMMARY"))
        subs.push_back(TextSub(TODO_TEXT, raw.First("SUMMARY")));
    if (raw.Has("DESCRIPTION"))
        subs.push_back(TextSub(TODO_DESCRIPTION, raw.Joined("DESCRIPTION")));
    if (raw.Has("LOCATION"))
        subs.push_back(TextSub(TODO_LOCATION, raw.First("LOCATION")));
    bool bFound = false;
    const int priv = PrivateOf(comp, bFound);
    if (bFound)
        subs.push_back(NumberSub(TODO_PRIVATE, priv));
    if (raw.Has("X-MERILO-PHONE"))
        subs.push_back(TextSub(TODO_PHONE, raw.First("X-MERILO-PHONE")));

    icalproperty* status = icalcomponent_get_first_property(comp, ICAL_STATUS_PROPERTY);
    icalproperty* percent = icalcomponent_get_first_property(comp, ICAL_PERCENTCOMPLETE_PROPERTY);
    LocalTime completed;
    const bool bCompletedDate = PropertyTime(comp, ICAL_COMPLETED_PROPERTY, zones, completed);
    // -1 means that the component says nothing about completion, and no sub-entry is added then.
    int done = -1;
    if (status && icalproperty_get_value(status)) {
        const icalproperty_status s = icalproperty_get_status(status);
        if (s == ICAL_STATUS_COMPLETED)
            done = 1;
        else if (s == ICAL_STATUS_NEEDSACTION || s == ICAL_STATUS_INPROCESS)
            done = 0;
    }
    // A completion date or 100 percent outweighs a status that says otherwise: NEEDS-ACTION
    // together with a COMPLETED date gives 1.
    if (done != 1 && (bCompletedDate || (percent && icalproperty_get_value(percent) &&
                                         icalproperty_get_percentcomplete(percent) >= 100)))
        done = 1;
    if (done != -1)
        subs.push_back(NumberSub(TODO_COMPLETED, done));
    if (bCompletedDate)
        subs.push_back(DateSub(TODO_COMPLETED_DATETIME, completed.date));

    if (raw.Has("X-MERILO-CATEGORY"))
        subs.push_back(NumberSub(TODO_CATEGORY, std::atoi(raw.First("X-MERILO-CATEGORY").c_str())));
    if (raw.Has("X-MERILO-CONTACTID"))
        subs.push_back(NumberSub(TODO_CONTACTID, std::atoi(raw.First("X-MERILO-CONTACTID").c_str())));
    if (raw.Has("X-MERILO-LUID"))
        subs.push_back(TextSub(TODO_LUID, raw.First("X-MERILO-LUID")));
    LocalTime modified;
    if (PropertyTime(comp, ICAL_LASTMODIFIED_PROPERTY, zones, modified))
        subs.push_back(DateSub(TODO_LAST_MODIFIED, modified.date));

    // A to-do may lack dates, but one without a single usable value is turned down and counted as
    // skipped.
    if (subs.empty())
        return false;
    int type = NoteTypeOf(comp);
    SetRawInt(entry.Type, type ? type : static_cast<int>(GSM_CAL_MEMO));
    entry.Priority = GSM_Priority_None;
    icalproperty* priority = icalcomponent_get_first_property(comp, ICAL_PRIORITY_PROPERTY);
    if (priority && icalproperty_get_value(priority)) {
        const int p = icalproperty_get_priority(priority);
        // 1 to 4 are high, 5 medium, 6 to 9 low; 0 and other numbers leave no priority. EncodeToDo
        // writes 1, 5 and 9, which come back as the same three levels.
        if (p >= 1 && p <= 4)
            entry.Priority = GSM_Priority_High;
        else if (p == 5)
            entry.Priority = GSM_Priority_Medium;
        else if (p >= 6 && p <= 9)
            entry.Priority = GSM_Priority_Low;
    }
    entry.Location = 0;
    Emit<GSM_ToDoEntry, GSM_SubToDoEntry>(subs, entry, sizeof(entry.Entries[0].Text));
    return true;
}

// libical's line reader takes time quadratic in the length of a physical
// line and stops at a zero byte; folding is transparent to it, so long lines
// are folded and zero bytes dropped in the copy it parses.
std::string ForLibical(const std::string& block)
{
    constexpr std::size_t kFold = 998;
    bool bNeeded = block.find('\0') != std::string::npos;
    // Looks for a long line first so that an ordinary block is returned unchanged. The length here
    // includes a CR before the LF, so a line of just 998 characters is still sent through the loop
    // below, which then leaves it as it is.
    for (std::size_t pos = 0; !bNeeded && pos < block.size();) {
        std::size_t end = block.find('\n', pos);
        if (end == std::string::npos)
            end = block.size();
        bNeeded = end - pos > kFold;
        pos = end + 1;
    }
    if (!bNeeded)
        return block;
    std::string out;
    out.reserve(block.size() + block.size() / kFold * 3 + 16);
    std::size_t run = 0;
    for (char c : block) {
        if (c == '\0')
            continue;
        if (c == '\r' || c == '\n') {
            run = 0;
        } else if (++run > kFold) {
            out += "\r\n ";
            // The new line already holds the blank and the character about to be added, so it too
            // stays within 998.
            run = 2;
        }
        out += c;
    }
    return out;
}

struct LibicalSetup {
    // Keeps libical from aborting the program when it meets an error in the input. ReadIcalText
    // holds one static object of this type, so it runs once, before the first parse.
    LibicalSetup() { icalerror_set_errors_are_fatal(0); }
};

// ----------------------------------------------------------------- writing

std::string EscapeText(const std::string& text)
{
    // The counterpart of CRawProperties::Unescape: "a;b" becomes "a\;b", and a line break becomes
    // a backslash and n. An unescaped line break would end the content line and turn the rest of
    // the text into a line of its own.
    std::string out;
    out.reserve(text.size() + 8);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case ';':
            out += "\\;";
            break;
        case ',':
            out += "\\,";
            break;
        case '\r':
            // CR LF is one line break, so the LF is skipped and only one escape is written.
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            out += "\\n";
            break;
        case '\n':
            out += "\\n";
            break;
        default:
            // RFC 5545 allows no control characters in texts but the tab.
            if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f)
                break;
            out += c;
        }
    }
    return out;
}

// One content line, folded after 75 octets without splitting a UTF-8 sequence.
void AddLine(std::string& out, const std::string& line)
{
    std::size_t pos = 0;
    std::size_t limit = 75;
    // A plain line of 200 octets comes out as 75, 74 and 51: later pieces have 74 because the
    // blank in front counts too.
    while (line.size() - pos > limit) {
        std::size_t cut = pos + limit;
        // Steps back while the next piece would begin with a UTF-8 continuation byte. The lower
        // bound pos + 1 makes sure that at least one octet is written per round, so the loop ends
        // even for broken text.
        while (cut > pos + 1 && (static_cast<unsigned char>(line[cut]) & 0xc0) == 0x80)
            --cut;
        out.append(line, pos, cut - pos);
        out += "\r\n ";
        pos = cut;
        limit = 74;
    }
    out.append(line, pos, std::string::npos);
    out += "\r\n";
}

std::string ValidUtf8(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    // Decodes and encodes again, which turns stray Latin-1 bytes into proper sequences: FC becomes
    // C3 BC.
    for (std::size_t i = 0; i < text.size();)
        AppendUtf8(out, NextCodePoint(text, i));
    return out;
}

void AddText(std::string& out, const char* name, const std::string& utf8)
{
    // The text is made valid before it is folded, since AddLine finds the places to cut by the
    // form of the UTF-8 bytes.
    AddLine(out, std::string(name) + ":" + EscapeText(ValidUtf8(utf8)));
}

void AddTime(std::string& out, const char* name, const GSM_DateTime& d, bool bDate)
{
    // The time is written without a zone or "Z", so TimeFromValue takes it back as it stands, as
    // local clock time.
    if (bDate)
        AddLine(out, std::string(name) + ";VALUE=DATE:" + FormatDate(d));
    else
        AddLine(out, std::string(name) + ":" + FormatDateTime(d));
}

template <typename Entry> int FindSub(const Entry& entry, int type)
{
    // EntriesNum comes with the entry, so it is held to the size of the array before it is used as
    // a limit. If a type occurs more than once, the first one counts.
    const int n = std::clamp(entry.EntriesNum, 0, static_cast<int>(sizeof(entry.Entries) / sizeof(entry.Entries[0])));
    for (int i = 0; i < n; ++i)
        if (RawInt(entry.Entries[i].EntryType) == type)
            return i;
    return -1;
}

template <typename Entry> const GSM_DateTime* DateOf(const Entry& entry, int type)
{
    // An invalid date gives the same null as a missing one. The pointer leads into the entry, so
    // it holds only as long as the entry is neither changed nor gone.
    const int i = FindSub(entry, type);
    return i >= 0 && IsValidDate(entry.Entries[i].Date) ? &entry.Entries[i].Date : nullptr;
}

template <typename Entry> bool TextOfSub(const Entry& entry, int type, std::string& text)
{
    const int i = FindSub(entry, type);
    if (i < 0)
        return false;
    text = GammuTextToUtf8(entry.Entries[i].Text, sizeof(entry.Entries[i].Text));
    return true;
}

template <typename Entry> bool NumberOf(const Entry& entry, int type, int& number)
{
    const int i = FindSub(entry, type);
    if (i < 0)
        return false;
    number = static_cast<int>(entry.Entries[i].Number);
    return true;
}

void AddTypeLine(std::string& out, int type)
{
    // A number without a name, such as 30, is written as X-MERILO-TYPE, where NoteTypeOf finds it
    // again.
    const std::string name = NoteTypeName(type);
    if (!name.empty())
        AddLine(out, "CATEGORIES:" + name);
    else
        AddLine(out, "X-MERILO-TYPE:" + std::to_string(type));
}

// Indexed by Gammu's week day, Monday 1 to Sunday 7. RuleOf checks this range before it looks
// here.
const char* const kWeekdays[] = {"", "MO", "TU", "WE", "TH", "FR", "SA", "SU"};

// Builds the rule from whichever repeat sub-entries are present and in range. Frequency 2 with
// weekday 2 gives "RRULE:FREQ=WEEKLY;BYDAY=TU;INTERVAL=2"; weekday 2 with week 3 gives
// "RRULE:FREQ=MONTHLY;BYDAY=3TU".
std::string RuleOf(const GSM_CalendarEntry& entry, bool bAllDay)
{
    int frequency = 0, dayOfWeek = 0, day = 0, weekOfMonth = 0, month = 0, dayOfYear = 0, count = 0;
    const bool bFrequency = NumberOf(entry, CAL_REPEAT_FREQUENCY, frequency);
    const bool bDayOfWeek = NumberOf(entry, CAL_REPEAT_DAYOFWEEK, dayOfWeek) && dayOfWeek >= 1 && dayOfWeek <= 7;
    const bool bDay = NumberOf(entry, CAL_REPEAT_DAY, day) && day >= 1 && day <= 31;
    const bool bWeek = NumberOf(entry, CAL_REPEAT_WEEKOFMONTH, weekOfMonth) && weekOfMonth >= 1 && weekOfMonth <= 5;
    const bool bMonth = NumberOf(entry, CAL_REPEAT_MONTH, month) && month >= 1 && month <= 12;
    const bool bYearDay = NumberOf(entry, CAL_REPEAT_DAYOFYEAR, dayOfYear) && dayOfYear >= 1 && dayOfYear <= 366;
    const bool bCount = NumberOf(entry, CAL_REPEAT_COUNT, count) && count > 0;
    const GSM_DateTime* stop = DateOf(entry, CAL_REPEAT_STOPDATE);
    // An end date or a count alone makes no repetition, so the result is empty and EncodeEvent
    // writes no rule.
    if (!bFrequency && !bDayOfWeek && !bDay && !bWeek && !bMonth && !bYearDay)
        return {};
    const std::string byDay =
        bDayOfWeek ? (bWeek ? std::to_string(weekOfMonth) : std::string()) + kWeekdays[dayOfWeek] : std::string();
    std::string rule;
    // The order matters: the day of the year and the month make the rule yearly, so they are
    // tested before the parts that also occur in monthly and weekly rules. A frequency alone means
    // daily.
    if (bYearDay) {
        rule = "FREQ=YEARLY;BYYEARDAY=" + std::to_string(dayOfYear);
    } else if (bMonth) {
        rule = "FREQ=YEARLY;BYMONTH=" + std::to_string(month);
        if (bDayOfWeek && bWeek)
            rule += ";BYDAY=" + byDay;
        else if (bDay)
            rule += ";BYMONTHDAY=" + std::to_string(day);
    } else if (bDayOfWeek && bWeek) {
        rule = "FREQ=MONTHLY;BYDAY=" + byDay;
    } else if (bDay) {
        rule = "FREQ=MONTHLY;BYMONTHDAY=" + std::to_string(day);
    } else if (bDayOfWeek) {
        rule = "FREQ=WEEKLY;BYDAY=" + byDay;
    } else {
        rule = "FREQ=DAILY";
    }
    if (bFrequency && frequency > 1)
        rule += ";INTERVAL=" + std::to_string(frequency);
    // UNTIL and COUNT may not stand in one rule, so the stop date wins. It takes the same form as
    // DTSTART, a plain date for all-day entries.
    if (stop)
        rule += ";UNTIL=" + (bAllDay ? FormatDate(*stop) : FormatDateTime(*stop));
    else if (bCount)
        rule += ";COUNT=" + std::to_string(count);
    return "RRULE:" + rule;
}

void AddAlarm(std::string& out, bool bTone, const std::string& trigger, const std::string& summary)
{
    out += "BEGIN:VALARM\r\n";
    out += bTone ? "ACTION:AUDIO\r\n" : "ACTION:DISPLAY\r\n";
    // A display alarm has to carry a description. The summary serves for it, or a fixed word when
    // the entry has none.
    if (!bTone)
        AddText(out, "DESCRIPTION", summary.empty() ? std::string("Erinnerung") : summary);
    AddLine(out, trigger);
    out += "END:VALARM\r\n";
}

std::string RelativeTrigger(const GSM_DateTime& alarm, const GSM_DateTime& base, bool bEnd)
{
    // Measured in clock time: an alarm at 09:45 for 10:00 is -900 seconds, hence "TRIGGER:-PT15M".
    return std::string(bEnd ? "TRIGGER;RELATED=END:" : "TRIGGER:") +
           FormatDuration(WallSeconds(alarm) - WallSeconds(base));
}

std::uint64_t Fnv1a(std::string_view text, std::uint64_t hash)
{
    // unsigned char matters here: with a signed char, bytes from 0x80 up would be extended with
    // ones and change the hash from one platform to another.
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

} // namespace

// ------------------------------------------------------------ public parts

void Utf8ToGammuText(const std::string& utf8, unsigned char* field, std::size_t fieldBytes)
{
    if (!field || fieldBytes < 2)
        return;
    // A field of 10 bytes holds 4 units and the terminator. A field below 2 bytes has no room even
    // for that and is left alone.
    const std::size_t limit = fieldBytes / 2 - 1; // units before the terminator
    std::size_t at = 0;
    for (std::size_t i = 0; i < utf8.size();) {
        char32_t cp = NextCodePoint(utf8, i);
        const std::size_t units = cp >= 0x10000 ? 2 : 1;
        // A character that no longer fits in full ends the text, so a surrogate pair is not split
        // at the end of the field.
        if (at / 2 + units > limit)
            break;
        if (cp >= 0x10000) {
            // U+1F600 leaves 0xf600 after the subtraction, which gives the pair D83D DE00.
            cp -= 0x10000;
            PutUnit(field, at, 0xd800 + (cp >> 10));
            PutUnit(field, at, 0xdc00 + (cp & 0x3ff));
        } else {
            PutUnit(field, at, cp);
        }
    }
    field[at] = 0;
    field[at + 1] = 0;
}

std::string GammuTextToUtf8(const unsigned char* field, std::size_t fieldBytes)
{
    std::string out;
    if (!field)
        return out;
    // Ends at a zero unit or at the end of the field, so a text without a terminator is not read
    // past its array.
    for (std::size_t i = 0; i + 1 < fieldBytes; i += 2) {
        char32_t unit = (static_cast<char32_t>(field[i]) << 8) | field[i + 1];
        if (unit == 0)
            break;
        // A high surrogate is joined only with a low one that lies inside the field and directly
        // follows it; the extra step then passes over the second unit.
        if (unit >= 0xd800 && unit <= 0xdbff && i + 3 < fieldBytes) {
            const char32_t low = (static_cast<char32_t>(field[i + 2]) << 8) | field[i + 3];
            if (low >= 0xdc00 && low <= 0xdfff) {
                AppendUtf8(out, 0x10000 + ((unit - 0xd800) << 10) + (low - 0xdc00));
                i += 2;
                continue;
            }
        }
        // Half of a pair has no valid UTF-8 form, so the replacement character U+FFFD stands in
        // for it.
        if (unit >= 0xd800 && unit <= 0xdfff)
            unit = 0xfffd;
        AppendUtf8(out, unit);
    }
    return out;
}

std::string NoteTypeName(int type)
{
    if (type < 1 || type >= static_cast<int>(kNoteTypeNames.size()))
        return {};
    return kNoteTypeNames[static_cast<std::size_t>(type)];
}

bool IsAllDayEntry(const GSM_CalendarEntry& entry)
{
    // Meetings and calls are timed by nature: one at 00:00 is written with its time and not as a
    // whole day. Other types count as all-day when the dates they have are at midnight.
    if (RawInt(entry.Type) == GSM_CAL_MEETING || RawInt(entry.Type) == GSM_CAL_CALL)
        return false;
    const GSM_DateTime* start = DateOf(entry, CAL_START_DATETIME);
    if (!start || !IsMidnight(*start))
        return false;
    // FindSub asks whether there is an end at all, DateOf whether it is usable. An end that is
    // present but invalid, not at midnight or before the start rules out an all-day entry, while a
    // missing one does not.
    if (FindSub(entry, CAL_END_DATETIME) >= 0) {
        const GSM_DateTime* end = DateOf(entry, CAL_END_DATETIME);
        if (!end || !IsMidnight(*end) || DayNumber(*end) < DayNumber(*start))
            return false;
    }
    if (FindSub(entry, CAL_REPEAT_STOPDATE) >= 0) {
        const GSM_DateTime* stop = DateOf(entry, CAL_REPEAT_STOPDATE);
        if (!stop || !IsMidnight(*stop))
            return false;
    }
    return true;
}

bool IsAllDayToDo(const GSM_ToDoEntry& entry)
{
    const GSM_DateTime* start = DateOf(entry, TODO_START_DATETIME);
    const GSM_DateTime* due = DateOf(entry, TODO_END_DATETIME);
    if (!start && !due)
        return false;
    // At least one date exists here, and a missing one does not stand in the way. The type plays
    // no part, unlike for events.
    return (!start || IsMidnight(*start)) && (!due || IsMidnight(*due));
}

IcalReadResult ReadIcalText(const std::string& text, IIcalSink& sink)
{
    static LibicalSetup setup;
    IcalReadResult result;
    SplitResult split = Split(text);
    result.bComplete = split.bComplete;
    // Text without a single component is refused as no calendar at all. Empty text gets past this
    // check, as it contains no garbage either.
    if (!split.bAnyComponent && split.bGarbage) {
        result.bCalendar = false;
        result.bComplete = false;
        return result;
    }
    CZones zones;
    // The zones are collected in a pass of their own, because an event may stand before the
    // VTIMEZONE it refers to.
    for (const RawItem& item : split.items)
        if (item.bComponent && item.name == "VTIMEZONE" && !item.bTooDeep)
            zones.Add(item.text);

    auto event = std::make_unique<GSM_CalendarEntry>();
    auto todo = std::make_unique<GSM_ToDoEntry>();
    for (RawItem& item : split.items) {
        // Properties and other components go to the sink untouched, and VTIMEZONE blocks are among
        // them although they were used above.
        if (!item.bComponent || (item.name != "VEVENT" && item.name != "VTODO")) {
            sink.OnOther(std::move(item.text));
            continue;
        }
        const bool bEvent = item.name == "VEVENT";
        bool bMapped = false;
        if (!item.bTooDeep) {
            icalcomponent* comp = icalparser_parse_string(ForLibical(item.text).c_str());
            if (comp) {
                // The structure is parsed from the folded copy, while the texts are taken from the
                // raw item, where blanks at the ends are still present. The parsed type is
                // compared with the name as well, so a component that libical reads as something
                // else is not mapped.
                if (bEvent && icalcomponent_isa(comp) == ICAL_VEVENT_COMPONENT)
                    bMapped = MapEvent(comp, CRawProperties(item.text), zones, *event);
                else if (!bEvent && icalcomponent_isa(comp) == ICAL_VTODO_COMPONENT)
                    bMapped = MapToDo(comp, CRawProperties(item.text), zones, *todo);
                icalcomponent_free(comp);
            }
        }
        // Each component goes to exactly one sink method. Its text is moved away only now, after
        // the mapping has finished with it.
        if (!bMapped) {
            ++result.iSkipped;
            sink.OnSkipped(std::move(item.text));
        } else if (bEvent) {
            sink.OnEvent(*event, std::move(item.text));
        } else {
            sink.OnToDo(*todo, std::move(item.text));
        }
    }
    return result;
}

std::string NormalizeLineEnds(const std::string& block)
{
    if (block.empty())
        return block;
    // First checks whether each line already ends in CR LF, so that a block in good order is
    // returned as it is.
    bool bClean = block.size() >= 2 && block.compare(block.size() - 2, 2, "\r\n") == 0;
    for (std::size_t i = block.find_first_of("\r\n"); bClean && i != std::string::npos;
         i = block.find_first_of("\r\n", i + 2))
        bClean = block[i] == '\r' && i + 1 < block.size() && block[i + 1] == '\n';
    if (bClean)
        return block;
    std::string out;
    out.reserve(block.size() + block.size() / 32 + 2);
    for (std::size_t i = 0; i < block.size(); ++i) {
        const char c = block[i];
        // "A\nB\r" becomes "A\r\nB\r\n": each kind of line end turns into one CR LF.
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
    // Blocks are written one after another, so a missing last line end would join two of them in
    // one line.
    if (out.size() < 2 || out.compare(out.size() - 2, 2, "\r\n") != 0)
        out += "\r\n";
    return out;
}

void CIcalEncoder::AddUsedUidOf(const std::string& block)
{
    std::size_t pos = 0;
    while (pos < block.size()) {
        std::size_t end = block.find('\n', pos);
        if (end == std::string::npos)
            end = block.size();
        std::string_view line(block.data() + pos, end - pos);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // Only the first UID of the block is taken; the method returns once it has been
        // registered.
        if (line.size() > 4 && Upper(line.substr(0, 4)) == "UID:") {
            std::string uid(line.substr(4));
            // Folded continuation lines belong to the value.
            std::size_t next = end + 1;
            while (next < block.size() && (block[next] == ' ' || block[next] == '\t')) {
                std::size_t e = block.find('\n', next);
                if (e == std::string::npos)
                    e = block.size();
                // The blank that marks the folding is left out, so a UID spread over two lines is
                // registered in one piece.
                std::string_view more(block.data() + next + 1, e - next - 1);
                if (!more.empty() && more.back() == '\r')
                    more.remove_suffix(1);
                uid.append(more);
                next = e + 1;
            }
            m_Used.insert(uid);
            return;
        }
        pos = end + 1;
    }
}

// Wraps the body into a component. The UID comes from two hashes of the body, so an unchanged
// entry gets the same UID at the next write. A change to the order or form of the body lines in
// EncodeEvent or EncodeToDo changes the UIDs of the entries encoded there.
std::string CIcalEncoder::Finish(const char* kind, std::string body, const GSM_DateTime* modified)
{
    const std::uint64_t a = Fnv1a(body, 0xcbf29ce484222325ULL);
    const std::uint64_t b = Fnv1a(body, 0x84222325cbf29ce4ULL);
    char hex[40];
    std::snprintf(hex, sizeof hex, "%016llx%016llx", static_cast<unsigned long long>(a),
                  static_cast<unsigned long long>(b));
    std::string uid = std::string("merilo-") + hex;
    // Two entries with equal content have equal hashes; the second gets the ending "-2", the third
    // "-3". This depends on the order of the calls, and on AddUsedUidOf having registered the UIDs
    // of kept blocks before.
    for (int n = 2; m_Used.count(uid); ++n)
        uid = std::string("merilo-") + hex + "-" + std::to_string(n);
    m_Used.insert(uid);
    std::string out = std::string("BEGIN:") + kind + "\r\n";
    AddLine(out, "UID:" + uid);
    // The same entry gives the same bytes at every write: the stamp is the
    // entry's own modification time, or the epoch when it has none.
    AddLine(out, "DTSTAMP:" + (modified ? FormatUtcFromLocal(*modified) : std::string("19700101T000000Z")));
    out += body;
    out += std::string("END:") + kind + "\r\n";
    return out;
}

std::string CIcalEncoder::EncodeEvent(const GSM_CalendarEntry& entry)
{
    const bool bAllDay = IsAllDayEntry(entry);
    std::string body;
    const GSM_DateTime* start = DateOf(entry, CAL_START_DATETIME);
    const GSM_DateTime* end = DateOf(entry, CAL_END_DATETIME);
    if (start)
        AddTime(body, "DTSTART", *start, bAllDay);
    // Undoes the step made in MapEvent: a last day of 2 May is written as DTEND 3 May, because
    // DTEND names the day after it.
    if (end)
        AddTime(body, "DTEND", bAllDay ? AddWallSeconds(*end, 86400) : *end, bAllDay);
    std::string summary, text;
    if (TextOfSub(entry, CAL_TEXT, summary))
        AddText(body, "SUMMARY", summary);
    if (TextOfSub(entry, CAL_DESCRIPTION, text))
        AddText(body, "DESCRIPTION", text);
    if (TextOfSub(entry, CAL_LOCATION, text))
        AddText(body, "LOCATION", text);
    int number = 0;
    if (NumberOf(entry, CAL_PRIVATE, number))
        AddLine(body, number ? "CLASS:PRIVATE" : "CLASS:PUBLIC");
    AddTypeLine(body, RawInt(entry.Type));
    if (const std::string rule = RuleOf(entry, bAllDay); !rule.empty())
        AddLine(body, rule);
    if (TextOfSub(entry, CAL_PHONE, text))
        AddText(body, "X-MERILO-PHONE", text);
    if (NumberOf(entry, CAL_CONTACTID, number))
        AddLine(body, "X-MERILO-CONTACTID:" + std::to_string(number));
    if (TextOfSub(entry, CAL_LUID, text))
        AddText(body, "X-MERILO-LUID", text);
    if (const GSM_DateTime* modified = DateOf(entry, CAL_LAST_MODIFIED))
        AddLine(body, "LAST-MODIFIED:" + FormatUtcFromLocal(*modified));
    // Alarms are written relative to the start, so they move along when another program shifts the
    // event. Without a start only a fixed time in UTC is left. The summary read above serves as
    // the text of a display alarm.
    for (const auto& [type, bTone] : {std::pair{CAL_TONE_ALARM_DATETIME, true}, {CAL_SILENT_ALARM_DATETIME, false}}) {
        const GSM_DateTime* alarm = DateOf(entry, type);
        if (!alarm)
            continue;
        GSM_DateTime base{};
        if (start) {
            base = *start;
            if (bAllDay)
                base.Hour = base.Minute = base.Second = 0;
        }
        AddAlarm(body, bTone,
                 start ? RelativeTrigger(*alarm, base, false)
                       : "TRIGGER;VALUE=DATE-TIME:" + FormatUtcFromLocal(*alarm),
                 summary);
    }
    return Finish("VEVENT", std::move(body), DateOf(entry, CAL_LAST_MODIFIED));
}

std::string CIcalEncoder::EncodeToDo(const GSM_ToDoEntry& entry)
{
    const bool bAllDay = IsAllDayToDo(entry);
    std::string body;
    const GSM_DateTime* start = DateOf(entry, TODO_START_DATETIME);
    const GSM_DateTime* due = DateOf(entry, TODO_END_DATETIME);
    if (start)
        AddTime(body, "DTSTART", *start, bAllDay);
    // Written as it is stored: DUE names the day itself, so unlike DTEND for events no day is
    // added, and MapToDo takes none off.
    if (due)
        AddTime(body, "DUE", *due, bAllDay);
    std::string summary, text;
    if (TextOfSub(entry, TODO_TEXT, summary))
        AddText(body, "SUMMARY", summary);
    if (TextOfSub(entry, TODO_DESCRIPTION, text))
        AddText(body, "DESCRIPTION", text);
    if (TextOfSub(entry, TODO_LOCATION, text))
        AddText(body, "LOCATION", text);
    int number = 0;
    if (NumberOf(entry, TODO_PRIVATE, number))
        AddLine(body, number ? "CLASS:PRIVATE" : "CLASS:PUBLIC");
    AddTypeLine(body, RawInt(entry.Type));
    switch (RawInt(entry.Priority)) {
    case GSM_Priority_High:
        AddLine(body, "PRIORITY:1");
        break;
    case GSM_Priority_Medium:
        AddLine(body, "PRIORITY:5");
        break;
    case GSM_Priority_Low:
        AddLine(body, "PRIORITY:9");
        break;
    default:
        break;
    }
    // Left out when the entry has no such sub-entry, so that an unknown state does not turn into
    // an open to-do.
    if (NumberOf(entry, TODO_COMPLETED, number))
        AddLine(body, number ? "STATUS:COMPLETED" : "STATUS:NEEDS-ACTION");
    if (const GSM_DateTime* completed = DateOf(entry, TODO_COMPLETED_DATETIME))
        AddLine(body, "COMPLETED:" + FormatUtcFromLocal(*completed));
    if (TextOfSub(entry, TODO_PHONE, text))
        AddText(body, "X-MERILO-PHONE", text);
    if (NumberOf(entry, TODO_CATEGORY, number))
        AddLine(body, "X-MERILO-CATEGORY:" + std::to_string(number));
    if (NumberOf(entry, TODO_CONTACTID, number))
        AddLine(body, "X-MERILO-CONTACTID:" + std::to_string(number));
    if (TextOfSub(entry, TODO_LUID, text))
        AddText(body, "X-MERILO-LUID", text);
    if (const GSM_DateTime* modified = DateOf(entry, TODO_LAST_MODIFIED))
        AddLine(body, "LAST-MODIFIED:" + FormatUtcFromLocal(*modified));
    // The start is the first choice as the base and the due time the second. RELATED=END is needed
    // for the latter because a plain trigger refers to the start; FindAlarms reads it back against
    // the due time.
    for (const auto& [type, bTone] : {std::pair{TODO_ALARM_DATETIME, true}, {TODO_SILENT_ALARM_DATETIME, false}}) {
        const GSM_DateTime* alarm = DateOf(entry, type);
        if (!alarm)
            continue;
        std::string trigger;
        if (start)
            trigger = RelativeTrigger(*alarm, *start, false);
        else if (due)
            trigger = RelativeTrigger(*alarm, *due, true);
        else
            trigger = "TRIGGER;VALUE=DATE-TIME:" + FormatUtcFromLocal(*alarm);
        AddAlarm(body, bTone, trigger, summary);
    }
    return Finish("VTODO", std::move(body), DateOf(entry, TODO_LAST_MODIFIED));
}
