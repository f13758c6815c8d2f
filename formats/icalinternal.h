#pragma once

// What the iCalendar files of calendar/ share: text helpers, clock times,
// the components of a text, Gammu's sub-entries and recurrence rules in a
// form free of libical. Private to icalmapping.cpp and the ical*.cpp files.

#include "formats/icalmapping.h"
#include "model/gammuenum.h"
#include "model/gammutime.h"
#include "model/phonetext.h"

#include <gammu.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace IcalDetail {

// Components nested deeper than this are not handed to libical, whose
// parser and destructor recurse.
constexpr int kMaxNesting = 16;

// ------------------------------------------------------------------ texts (icalsplit.cpp)

std::string Upper(std::string_view text);
std::string_view TrimRight(std::string_view text);
// Appends the folded continuation lines that start at `next` in `block` to
// `value`; `next` ends after them.
void AppendFoldedLines(const std::string& block, std::size_t& next, std::string& value);
bool IsBlank(std::string_view text);
// "BEGIN:NAME" / "END:NAME" in any case; the name in upper case.
bool MatchMarker(std::string_view line, std::string_view keyword, std::string& name);

// --------------------------------------------------------- clock times (icaltime.cpp)

bool IsValidDate(const GSM_DateTime& d);
bool IsMidnight(const GSM_DateTime& d);
// Wall-clock seconds, free of daylight saving steps: the local fields read as UTC.
long long WallSeconds(const GSM_DateTime& d);
GSM_DateTime FromWallSeconds(long long seconds);
GSM_DateTime AddWallSeconds(const GSM_DateTime& d, long long seconds);
long long DayNumber(const GSM_DateTime& d);
std::string FormatDate(const GSM_DateTime& d);
std::string FormatDateTime(const GSM_DateTime& d);
// A local clock time as UTC with "Z", for the properties that RFC 5545 wants in UTC.
std::string FormatUtcFromLocal(const GSM_DateTime& d);
std::string FormatUtc(std::time_t when);
std::string FormatDuration(long long seconds);
// The names under which the system's zone data may know a TZID, in the order
// to try them: the TZID itself, then without vendor prefixes such as
// "/mozilla.org/20050126_1/".
std::vector<std::string> SystemZoneNames(std::string_view tzid);

struct LocalTime {
    GSM_DateTime date{};
    bool bDate = false;
};

// ---------------------------------------------------------- components (icalsplit.cpp)

struct RawItem {
    bool bComponent = false;
    std::string name; // component name, upper case
    std::string text; // lines with CR LF
    bool bTooDeep = false;
};

struct SplitResult {
    std::vector<RawItem> items;
    bool bComplete = true;
    bool bAnyComponent = false;
    bool bGarbage = false;
    std::string version; // the calendar's VERSION value, empty without one
};

SplitResult Split(const std::string& text);

// The values of a component's own content lines (not those of its alarms),
// unfolded; only of the properties the mapping reads as text (KeptIndex). libical trims blanks at both ends of a value; a blank typed on
// the phone must survive the way through a file, so texts are taken from here.
class CRawProperties {
public:
    explicit CRawProperties(const std::string& block);

    bool Has(std::string_view name) const { return Find(name) != nullptr; }
    std::string First(std::string_view name) const;
    // Several values (DESCRIPTION written more than once) joined by line breaks.
    std::string Joined(std::string_view name) const;
    // The property's first value is a date without a time (VALUE=DATE, or
    // eight digits as some exporters write it).
    bool IsDate(std::string_view name) const;

    struct RawProperty {
        bool bPresent = false;
        std::string params; // upper case, from the first ';' on
        std::string value;
    };
    // The first TRIGGER of each VALARM directly inside the component, in file
    // order: libical drops a trigger whose value does not fit its VALUE type.
    const std::vector<RawProperty>& AlarmTriggers() const { return m_AlarmTriggers; }

private:
    // A few properties per component: kept in place rather than in a map,
    // as every component read builds one of these.
    struct KeptProperty {
        std::string params; // of the first one
        std::vector<std::string> values;
    };
    static constexpr std::size_t kKeptCount = 9;

    static bool EqualsUpper(std::string_view name, std::string_view upper);
    // The property's place among the kept ones, the name in any case; -1 for others.
    static int KeptIndex(std::string_view name);
    const KeptProperty* Find(std::string_view name) const;

    KeptProperty m_Kept[kKeptCount];
    std::vector<RawProperty> m_AlarmTriggers;
};

// ------------------------------------------------------------ Gammu's sub-entries

struct PendingSub {
    int type = 0;
    GSM_DateTime date{};
    int number = 0;
    std::string text;
};

template <typename Entry> int FindSub(const Entry& entry, int type)
{
    const int n = std::clamp(entry.EntriesNum, 0, static_cast<int>(sizeof(entry.Entries) / sizeof(entry.Entries[0])));
    for (int i = 0; i < n; ++i)
        if (RawInt(entry.Entries[i].EntryType) == type)
            return i;
    return -1;
}

template <typename Entry> const GSM_DateTime* DateOf(const Entry& entry, int type)
{
    const int i = FindSub(entry, type);
    return i >= 0 && IsValidDate(entry.Entries[i].Date) ? &entry.Entries[i].Date : nullptr;
}

template <typename Entry> bool NumberOf(const Entry& entry, int type, int& number)
{
    const int i = FindSub(entry, type);
    if (i < 0)
        return false;
    number = static_cast<int>(entry.Entries[i].Number);
    return true;
}

// Written beside what a phone entry lacks and iCalendar requires (a start, an
// anniversary's rule): comma-separated DTSTART-FROM-END, DTSTART-FROM-ALARM,
// DTSTART-FROM-NONE and RRULE. Reading gives the entry back without them.
inline constexpr const char* kDerivedProperty = "X-MERILO-DERIVED";

// Gammu's note type named by a CATEGORIES value (or a common alias); 0 for none.
int NoteTypeFromName(std::string_view name);

// ------------------------------------------------------ writing lines (icalwrite.cpp)

std::string EscapeText(const std::string& text);
// Invalid UTF-8 sequences replaced, so that no writer puts them in a file.
std::string ValidUtf8(const std::string& text);
// One content line with its CR LF, folded after 75 octets.
void AddLine(std::string& out, const std::string& line);
void AddText(std::string& out, const char* name, const std::string& utf8);
void AddTime(std::string& out, const char* name, const GSM_DateTime& d, bool bDate);
// A CATEGORIES line with the note type's name, or X-MERILO-TYPE for a number without one.
void AddTypeLine(std::string& out, int type);
// A VALARM as Merilo writes it: AUDIO for a tone alarm, else DISPLAY with the summary.
void AddAlarm(std::string& out, bool bTone, const std::string& trigger, const std::string& summary);
std::string RelativeTrigger(const GSM_DateTime& alarm, const GSM_DateTime& base, bool bEnd);

template <typename Entry> bool TextOfSub(const Entry& entry, int type, std::string& text)
{
    const int i = FindSub(entry, type);
    if (i < 0)
        return false;
    text = GammuTextToUtf8(entry.Entries[i].Text, sizeof(entry.Entries[i].Text));
    return true;
}

// The DTSTART of an event, which RFC 5545 requires; phones hand out entries
// without a start (Samsung-style tasks with a due day, anniversaries with
// only their alarm, memos without any date). `derived` names where a start
// that the phone does not hold came from, so that reading drops it again.
struct PhoneStart {
    GSM_DateTime date{};
    bool bDate = false;
    std::string derived;
};
PhoneStart StartOfEvent(const GSM_CalendarEntry& entry, const GSM_DateTime* start, const GSM_DateTime* end,
                        const GSM_DateTime* alarm);

// ---------------------------------------------------------- recurrence (icalrecur.cpp)

enum class RecurFreq { Other, Daily, Weekly, Monthly, Yearly };

struct RecurDay {
    int weekday = -1; // Gammu's numbering: Monday 1 to Sunday 7; -1 for none
    int position = 0; // 1 for the first, -1 for the last, 0 for every
};

// An RRULE as read, in the parts Gammu's fields might hold.
struct RecurrenceRule {
    RecurFreq freq = RecurFreq::Other;
    int interval = 0; // 0 when not written
    int count = 0;
    bool bUntil = false;      // UNTIL written
    bool bUntilValid = false; // and readable as a local time
    GSM_DateTime until{};
    std::vector<RecurDay> byDay;
    std::vector<int> byMonthDay, byMonth, byYearDay, bySetPos;
    bool bLeapMonth = false;
    bool bFinerParts = false; // BYSECOND, BYMINUTE, BYHOUR or BYWEEKNO
    int weekStart = 1;        // WKST in Gammu's numbering
};

// Gammu's repeat sub-entries for a rule they can express; false otherwise,
// and then subs is left as it was. Several weekdays are several DAYOFWEEK
// sub-entries; the last weekday of a month is WEEKOFMONTH -1.
bool MapRule(const RecurrenceRule& rule, const LocalTime& start, std::vector<PendingSub>& subs);
// The RRULE line for an entry's repeat sub-entries; empty when it has none.
std::string RuleOf(const GSM_CalendarEntry& entry, bool bAllDay);

} // namespace IcalDetail
