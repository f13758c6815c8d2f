// Reading components through libical and mapping them to Gammu's
// structures: zones, times, alarms, the walk through a rule's occurrences;
// and grouping a text's components by UID for CalDAV. Longer than the other
// parts because most of the libical work is here (icalmerge.cpp has the
// rest); what needs no libical lives in the other ical*.cpp files.

#include "base/clock.h"
#include "formats/icalinternal.h"
#include "formats/vcalendar10.h"
#include "model/phonetext.h"

#include <libical/ical.h>

#include <cstddef>
#include <cstdlib>
#include <functional>
#include <memory>
#include <type_traits>

using namespace IcalDetail;

namespace {

// ------------------------------------------------------------- time zones

class CZones {
public:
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
        m_Found.clear();
        icalcomponent* comp = icalparser_parse_string(block.c_str());
        if (!comp)
            return;
        icalproperty* prop = icalcomponent_isa(comp) == ICAL_VTIMEZONE_COMPONENT
                                 ? icalcomponent_get_first_property(comp, ICAL_TZID_PROPERTY)
                                 : nullptr;
        const char* tzid = prop ? icalproperty_get_tzid(prop) : nullptr;
        if (!tzid || !*tzid || m_Own.count(tzid)) {
            icalcomponent_free(comp);
            return;
        }
        std::string key = tzid;
        icaltimezone* zone = icaltimezone_new();
        if (!icaltimezone_set_component(zone, comp)) {
            icalcomponent_free(comp);
            icaltimezone_free(zone, 1);
            return;
        }
        m_Own.emplace(std::move(key), zone);
    }

    // The system's zone data first (see SystemZoneNames); other names
    // (Outlook's "W. Europe Standard Time") need the file's own.
    icaltimezone* Find(const char* tzid) const
    {
        if (!tzid || !*tzid)
            return nullptr;
        // libical looks a system zone up by a linear search; files name few zones.
        auto known = m_Found.find(std::string_view(tzid));
        if (known != m_Found.end())
            return known->second;
        icaltimezone* found = nullptr;
        for (const std::string& name : SystemZoneNames(tzid))
            if ((found = icaltimezone_get_builtin_timezone(name.c_str())))
                break;
        if (!found) {
            auto it = m_Own.find(tzid);
            found = it == m_Own.end() ? nullptr : it->second;
        }
        if (m_Found.size() < kMaxRemembered)
            m_Found.emplace(tzid, found);
        return found;
    }

private:
    static constexpr std::size_t kMaxRemembered = 1000;

    std::map<std::string, icaltimezone*, std::less<>> m_Own;
    mutable std::map<std::string, icaltimezone*, std::less<>> m_Found;
};

// A value's fields as a clock time in the computer's zone; zone null for a
// floating time (kept as written).
bool ToLocal(icaltimetype t, const icaltimezone* zone, LocalTime& out)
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
    if (t.is_date || !zone)
        return true;
    t.zone = nullptr;
    std::time_t when = icaltime_as_timet_with_zone(t, zone);
    std::tm local{};
    if (!localtime_r(&when, &local))
        return false;
    out.date = FromTm(local);
    return IsValidDate(out.date);
}

// The zone a value is written in: a TZID wins over a "Z" written beside it,
// as other readers do; null for floating times and zones nobody knows.
const icaltimezone* ZoneOf(icalproperty* prop, icaltimetype t, const CZones& zones)
{
    if (t.is_date)
        return nullptr;
    const icaltimezone* zone = nullptr;
    if (prop) {
        icalparameter* param = icalproperty_get_first_parameter(prop, ICAL_TZID_PARAMETER);
        if (param)
            zone = zones.Find(icalparameter_get_tzid(param));
    }
    if (!zone && icaltime_is_utc(t))
        zone = icaltimezone_get_utc_timezone();
    return zone;
}

bool TimeFromValue(icalproperty* prop, icaltimetype t, const CZones& zones, LocalTime& out)
{
    return ToLocal(t, ZoneOf(prop, t, zones), out);
}

// A date that no calendar has (30 February, hour 24): libical would move it
// into the next month.
bool IsImpossible(const icaltimetype& t)
{
    if (icaltime_is_null_time(t))
        return false;
    if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > icaltime_days_in_month(t.month, t.year))
        return true;
    return !t.is_date && (t.hour < 0 || t.hour > 23 || t.minute < 0 || t.minute > 59 || t.second < 0 ||
                          t.second > 60);
}

bool HasImpossibleValue(icalproperty* prop)
{
    icalvalue* value = icalproperty_get_value(prop);
    if (!value)
        return false;
    switch (icalvalue_isa(value)) {
    case ICAL_DATE_VALUE:
        return IsImpossible(icalvalue_get_date(value));
    case ICAL_DATETIME_VALUE:
        return IsImpossible(icalvalue_get_datetime(value));
    case ICAL_DATETIMEPERIOD_VALUE: {
        const icaldatetimeperiodtype p = icalvalue_get_datetimeperiod(value);
        return IsImpossible(p.time) || IsImpossible(p.period.start) || IsImpossible(p.period.end);
    }
    case ICAL_PERIOD_VALUE: {
        const icalperiodtype p = icalvalue_get_period(value);
        return IsImpossible(p.start) || IsImpossible(p.end);
    }
    case ICAL_RECUR_VALUE:
        return IsImpossible(icalvalue_get_recur(value).until);
    case ICAL_TRIGGER_VALUE:
        return IsImpossible(icalvalue_get_trigger(value).time);
    default:
        return false;
    }
}

// Any date of the component or of its alarms that no calendar has.
bool HasImpossibleDate(icalcomponent* comp)
{
    for (icalproperty* p = icalcomponent_get_first_property(comp, ICAL_ANY_PROPERTY); p;
         p = icalcomponent_get_next_property(comp, ICAL_ANY_PROPERTY))
        if (HasImpossibleValue(p))
            return true;
    for (icalcomponent* alarm = icalcomponent_get_first_component(comp, ICAL_VALARM_COMPONENT); alarm;
         alarm = icalcomponent_get_next_component(comp, ICAL_VALARM_COMPONENT))
        for (icalproperty* p = icalcomponent_get_first_property(alarm, ICAL_ANY_PROPERTY); p;
             p = icalcomponent_get_next_property(alarm, ICAL_ANY_PROPERTY))
            if (HasImpossibleValue(p))
                return true;
    return false;
}

bool PropertyTime(icalcomponent* comp, icalproperty_kind kind, const CZones& zones, LocalTime& out)
{
    icalproperty* prop = icalcomponent_get_first_property(comp, kind);
    if (!prop)
        return false;
    icalvalue* value = icalproperty_get_value(prop);
    if (!value)
        return false;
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
    if (!prop || !icalproperty_get_value(prop) || icalvalue_isa(icalproperty_get_value(prop)) != ICAL_DURATION_VALUE)
        return false;
    const icaldurationtype d = icalproperty_get_duration(prop);
    if (icaldurationtype_is_bad_duration(d))
        return false;
    seconds = icaldurationtype_as_int(d);
    return true;
}

// The note type named by CATEGORIES (first name Gammu knows), or by our own
// X-MERILO-TYPE for a number Gammu has no name for.
int NoteTypeOf(icalcomponent* comp)
{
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
            if (int type = NoteTypeFromName(rest.substr(0, comma)))
                return type;
            if (comma == std::string_view::npos)
                break;
            rest.remove_prefix(comma + 1);
        }
    }
    return 0;
}

// The parts of a phone entry that the writer made up (see kDerivedProperty).
struct Derived {
    bool bStartFromEnd = false;
    bool bStartMadeUp = false; // from the alarm or from nothing
    bool bRule = false;
};

Derived DerivedOf(icalcomponent* comp)
{
    Derived out;
    for (icalproperty* prop = icalcomponent_get_first_property(comp, ICAL_X_PROPERTY); prop;
         prop = icalcomponent_get_next_property(comp, ICAL_X_PROPERTY)) {
        const char* name = icalproperty_get_x_name(prop);
        const char* value = icalproperty_get_x(prop);
        if (!name || !value || Upper(name) != kDerivedProperty)
            continue;
        std::string_view rest(value);
        while (!rest.empty()) {
            const std::size_t comma = rest.find(',');
            const std::string token = Upper(TrimRight(rest.substr(0, comma)));
            out.bStartFromEnd = out.bStartFromEnd || token == "DTSTART-FROM-END";
            out.bStartMadeUp = out.bStartMadeUp || token == "DTSTART-FROM-ALARM" || token == "DTSTART-FROM-NONE";
            out.bRule = out.bRule || token == "RRULE";
            if (comma == std::string_view::npos)
                break;
            rest.remove_prefix(comma + 1);
        }
    }
    return out;
}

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
    return day == ICAL_SUNDAY_WEEKDAY ? 7 : static_cast<int>(day) - 1;
}

template <std::size_t N> std::vector<short> Listed(const short (&values)[N])
{
    std::vector<short> out;
    for (std::size_t i = 0; i < N && values[i] != ICAL_RECURRENCE_ARRAY_MAX; ++i)
        out.push_back(values[i]);
    return out;
}

RecurrenceRule RuleFromLibical(const icalrecurrencetype& rule, const LocalTime& start, const CZones& zones)
{
    RecurrenceRule out;
    switch (rule.freq) {
    case ICAL_DAILY_RECURRENCE:
        out.freq = RecurFreq::Daily;
        break;
    case ICAL_WEEKLY_RECURRENCE:
        out.freq = RecurFreq::Weekly;
        break;
    case ICAL_MONTHLY_RECURRENCE:
        out.freq = RecurFreq::Monthly;
        break;
    case ICAL_YEARLY_RECURRENCE:
        out.freq = RecurFreq::Yearly;
        break;
    default:
        break;
    }
    out.interval = rule.interval;
    out.count = rule.count;
    if (rule.week_start != ICAL_NO_WEEKDAY)
        out.weekStart = GammuWeekday(rule.week_start);
    for (short day : Listed(rule.by_day))
        out.byDay.push_back({GammuWeekday(icalrecurrencetype_day_day_of_week(day)),
                             icalrecurrencetype_day_position(day)});
    for (short month : Listed(rule.by_month)) {
        out.bLeapMonth = out.bLeapMonth || icalrecurrencetype_month_is_leap(month);
        out.byMonth.push_back(icalrecurrencetype_month_month(month));
    }
    for (short day : Listed(rule.by_month_day))
        out.byMonthDay.push_back(day);
    for (short day : Listed(rule.by_year_day))
        out.byYearDay.push_back(day);
    for (short pos : Listed(rule.by_set_pos))
        out.bySetPos.push_back(pos);
    out.bFinerParts = !Listed(rule.by_second).empty() || !Listed(rule.by_minute).empty() ||
                      !Listed(rule.by_hour).empty() || !Listed(rule.by_week_no).empty();
    if (!icaltime_is_null_time(rule.until)) {
        out.bUntil = true;
        LocalTime until;
        // An all-day series ends on the day written, even when the end is
        // given in UTC (a common export of all-day series).
        icaltimetype last = rule.until;
        if (start.bDate) {
            last.is_date = 1;
            last.zone = nullptr;
        }
        if (TimeFromValue(nullptr, last, zones, until)) {
            out.bUntilValid = true;
            out.until = until.date;
        }
    }
    return out;
}

struct AlarmFound {
    bool bTone = false;
    int iSilentRank = 0; // 0 none, 1 another action (EMAIL, ...), 2 a display alarm
    GSM_DateTime tone{}, silent{};
};

// A trigger that libical dropped because its value does not fit the VALUE
// type (an absolute "TRIGGER:19980403T120000Z" without VALUE=DATE-TIME, as
// many exporters write it), read from the raw text.
bool RawTrigger(const CRawProperties::RawProperty& raw, icaltriggertype& out, bool& bEnd)
{
    if (!raw.bPresent)
        return false;
    const std::string value(TrimRight(raw.value));
    bEnd = raw.params.find(";RELATED=END") != std::string::npos;
    out = icaltriggertype{};
    out.time = icaltime_null_time();
    out.duration = icaldurationtype_null_duration();
    if (value.empty())
        return false;
    if (value[0] == 'P' || value[0] == 'p' || value[0] == '+' || value[0] == '-') {
        out.duration = icaldurationtype_from_string(value.c_str());
        return !icaldurationtype_is_bad_duration(out.duration);
    }
    if (value.size() > 64)
        return false;
    out.time = icaltime_from_string(value.c_str());
    return !icaltime_is_null_time(out.time);
}

// Also the triggers libical dropped (see RawTrigger).
bool HasImpossibleTrigger(const CRawProperties& raw)
{
    for (const CRawProperties::RawProperty& trigger : raw.AlarmTriggers()) {
        icaltriggertype t{};
        bool bEnd = false;
        if (RawTrigger(trigger, t, bEnd) && IsImpossible(t.time))
            return true;
    }
    return false;
}

// The first tone alarm (ACTION:AUDIO) and the first silent one (a display
// alarm, also a VALARM without ACTION as older exports write it; else the
// first of any other action), at local clock times. Relative triggers count from the start, or from the end (a
// to-do's due time) with RELATED=END; a missing base is replaced by the other.
AlarmFound FindAlarms(icalcomponent* comp, const CRawProperties& raw, const CZones& zones, const LocalTime* start,
                      const LocalTime* end)
{
    AlarmFound found;
    std::size_t index = 0;
    for (icalcomponent* alarm = icalcomponent_get_first_component(comp, ICAL_VALARM_COMPONENT); alarm;
         alarm = icalcomponent_get_next_component(comp, ICAL_VALARM_COMPONENT), ++index) {
        icalproperty* action = icalcomponent_get_first_property(alarm, ICAL_ACTION_PROPERTY);
        bool bTone = false;
        int rank = 2;
        if (action && icalproperty_get_value(action)) {
            const char* name = icalproperty_get_value_as_string(action);
            if (name && Upper(TrimRight(name)) == "NONE")
                continue; // an alarm that is meant not to go off
            const icalproperty_action kind = icalproperty_get_action(action);
            bTone = kind == ICAL_ACTION_AUDIO;
            rank = kind == ICAL_ACTION_DISPLAY ? 2 : 1;
        }
        if (bTone ? found.bTone : found.iSilentRank >= rank)
            continue;
        icaltriggertype t{};
        bool bEnd = false;
        icalproperty* trigger = icalcomponent_get_first_property(alarm, ICAL_TRIGGER_PROPERTY);
        if (trigger && icalproperty_get_value(trigger)) {
            t = icalproperty_get_trigger(trigger);
            icalparameter* related = icalproperty_get_first_parameter(trigger, ICAL_RELATED_PARAMETER);
            bEnd = related && icalparameter_get_related(related) == ICAL_RELATED_END;
        } else if (index >= raw.AlarmTriggers().size() || !RawTrigger(raw.AlarmTriggers()[index], t, bEnd)) {
            continue;
        }
        GSM_DateTime when{};
        if (!icaltime_is_null_time(t.time)) {
            LocalTime absolute;
            if (!TimeFromValue(trigger, t.time, zones, absolute))
                continue;
            when = absolute.date;
        } else {
            if (icaldurationtype_is_bad_duration(t.duration))
                continue;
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
            found.iSilentRank = rank;
            found.silent = when;
        }
    }
    return found;
}

// One Gammu structure serves every component of a text. A fresh one is all
// zeros; clearing a sub-entry's whole text field (8 KB) for each component
// took longer than libical's parse, so only the bytes that the field's last
// text can have reached are cleared, which leaves it as clean.
template <typename Entry> struct ReusedEntry {
    std::unique_ptr<Entry> entry = std::make_unique<Entry>();
    std::size_t textUsed[sizeof(Entry::Entries) / sizeof(Entry::Entries[0])] = {};
};

template <typename Entry> void Emit(const std::vector<PendingSub>& subs, ReusedEntry<Entry>& reused)
{
    Entry& entry = *reused.entry;
    entry.EntriesNum = 0;
    for (const PendingSub& pending : subs) {
        if (entry.EntriesNum >= static_cast<int>(sizeof(entry.Entries) / sizeof(entry.Entries[0])))
            break;
        const int i = entry.EntriesNum++;
        auto& sub = entry.Entries[i];
        using Sub = std::remove_reference_t<decltype(sub)>;
        std::memset(static_cast<void*>(&sub), 0, offsetof(Sub, Text));
        std::memset(sub.Text, 0, reused.textUsed[i]);
        SetRawInt(sub.EntryType, pending.type);
        sub.Date = pending.date;
        sub.Number = pending.number;
        Utf8ToGammuText(pending.text, sub.Text, sizeof sub.Text);
        // A UTF-8 byte becomes at most one UTF-16 unit; then the terminator.
        reused.textUsed[i] = std::min(sizeof sub.Text, 2 * pending.text.size() + 2);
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

// Occurrences looked at in one rule before giving up, and in all rules of
// one file: a rule by the second would otherwise make reading take minutes.
constexpr int kMaxOccurrences = 10000;
constexpr int kMaxOccurrencesPerFile = 200000;

long long TodayNumber(std::time_t now)
{
    std::tm local{};
    localtime_r(&now, &local);
    return DayNumber(FromTm(local));
}

// An hour before today's midnight on the computer's clock, as a wall time of
// the zone (the computer's for floating times): where the iterator may start
// instead of at DTSTART.
icaltimetype IteratorStart(std::time_t now, const icaltimezone* zone, bool bDate)
{
    std::tm midnight{};
    localtime_r(&now, &midnight);
    midnight.tm_hour = midnight.tm_min = midnight.tm_sec = 0;
    midnight.tm_isdst = -1;
    now = std::mktime(&midnight) - 3600;
    icaltimetype t = icaltime_null_time();
    if (zone) {
        t = icaltime_from_timet_with_zone(now, 0, zone);
    } else {
        std::tm local{};
        localtime_r(&now, &local);
        t.year = local.tm_year + 1900;
        t.month = local.tm_mon + 1;
        t.day = local.tm_mday;
        t.hour = local.tm_hour;
        t.minute = local.tm_min;
        t.second = local.tm_sec;
    }
    t.zone = nullptr;
    t.is_date = bDate ? 1 : 0;
    if (bDate)
        t.hour = t.minute = t.second = 0;
    return t;
}

// Walks a rule's occurrences from dtstart (a wall time of zone) until
// `stop` says so; skips ahead to near today when the rule has no COUNT.
// False when the occurrences ran out (or the bound was reached: bLimit).
// budget: the occurrences still allowed, lowered by those looked at.
template <typename Stop>
bool WalkRule(const icalrecurrencetype& rule, icaltimetype dtstart, const icaltimezone* zone, std::time_t now,
              int& budget, bool& bLimit, Stop stop)
{
    bLimit = false;
    icalrecur_iterator* it = icalrecur_iterator_new(rule, dtstart);
    if (!it)
        return false;
    if (rule.count == 0) {
        const icaltimetype from = IteratorStart(now, zone, dtstart.is_date != 0);
        icaltimetype until = rule.until;
        until.zone = nullptr;
        if (!icaltime_is_null_time(rule.until) && icaltime_compare(from, until) > 0) {
            icalrecur_iterator_free(it);
            return false; // ended before today
        }
        if (icaltime_compare(from, dtstart) > 0)
            icalrecur_iterator_set_start(it, from);
    }
    bool bStopped = false;
    int steps = 0;
    const int limit = std::min(kMaxOccurrences, budget);
    for (; steps < limit && !bStopped; ++steps) {
        const icaltimetype o = icalrecur_iterator_next(it);
        if (icaltime_is_null_time(o))
            break;
        LocalTime local;
        if (ToLocal(o, zone, local))
            bStopped = stop(local);
    }
    bLimit = steps >= limit;
    budget -= steps;
    icalrecur_iterator_free(it);
    return bStopped;
}

// The occurrences (DTSTART, RRULE, RDATE; EXDATE left out) that start today
// or later by the computer's clock and less than `days` days ahead, in
// order, at most kMaxOneOffsPerSeries; at least the first one from today on,
// however far ahead. Empty when there is none.
std::vector<LocalTime> SeriesOccurrences(icalcomponent* comp, const CZones& zones, std::time_t now, int days,
                                         int& budget)
{
    std::vector<LocalTime> found;
    icalproperty* prop = icalcomponent_get_first_property(comp, ICAL_DTSTART_PROPERTY);
    if (!prop || !icalproperty_get_value(prop))
        return found;
    icaltimetype dtstart = icalproperty_get_dtstart(prop);
    const icaltimezone* zone = ZoneOf(prop, dtstart, zones);
    dtstart.zone = nullptr;
    const long long today = TodayNumber(now);
    const long long horizon = today + std::max(days, 0);

    std::vector<LocalTime> excluded;
    for (icalproperty* p = icalcomponent_get_first_property(comp, ICAL_EXDATE_PROPERTY); p;
         p = icalcomponent_get_next_property(comp, ICAL_EXDATE_PROPERTY)) {
        LocalTime x;
        if (icalproperty_get_value(p) && TimeFromValue(p, icalproperty_get_exdate(p), zones, x))
            excluded.push_back(x);
    }
    const auto isExcluded = [&](const LocalTime& o) {
        for (const LocalTime& x : excluded)
            if (x.bDate || o.bDate ? DayNumber(x.date) == DayNumber(o.date) : WallSeconds(x.date) == WallSeconds(o.date))
                return true;
        return false;
    };
    // Each source of dates in order: the walk ends at the first date beyond
    // the horizon, which is kept in case nothing lies within it.
    const auto consider = [&](const LocalTime& o) {
        if (DayNumber(o.date) < today || isExcluded(o))
            return false;
        found.push_back(o);
        return DayNumber(o.date) >= horizon ||
               static_cast<int>(found.size()) >= kMaxOneOffsPerSeries * 4;
    };
    LocalTime first;
    if (ToLocal(dtstart, zone, first))
        consider(first);
    for (icalproperty* p = icalcomponent_get_first_property(comp, ICAL_RRULE_PROPERTY); p;
         p = icalcomponent_get_next_property(comp, ICAL_RRULE_PROPERTY)) {
        if (!icalproperty_get_value(p) || icalvalue_isa(icalproperty_get_value(p)) != ICAL_RECUR_VALUE)
            continue;
        bool bLimit = false;
        WalkRule(icalproperty_get_rrule(p), dtstart, zone, now, budget, bLimit, consider);
    }
    for (icalproperty* p = icalcomponent_get_first_property(comp, ICAL_RDATE_PROPERTY); p;
         p = icalcomponent_get_next_property(comp, ICAL_RDATE_PROPERTY)) {
        if (!icalproperty_get_value(p))
            continue;
        const icaldatetimeperiodtype r = icalproperty_get_rdate(p);
        LocalTime o;
        if (TimeFromValue(p, icaltime_is_null_time(r.time) ? r.period.start : r.time, zones, o))
            consider(o);
    }
    std::stable_sort(found.begin(), found.end(), [](const LocalTime& a, const LocalTime& b) {
        return WallSeconds(a.date) < WallSeconds(b.date);
    });
    found.erase(std::unique(found.begin(), found.end(),
                            [](const LocalTime& a, const LocalTime& b) {
                                return WallSeconds(a.date) == WallSeconds(b.date);
                            }),
                found.end());
    std::size_t keep = 0;
    while (keep < found.size() && DayNumber(found[keep].date) < horizon)
        ++keep;
    found.resize(std::min<std::size_t>(std::max<std::size_t>(keep, 1), kMaxOneOffsPerSeries));
    return found;
}

// `at`: for a series Gammu cannot hold, the occurrence to map, found by
// SeriesOccurrences; without it the next one. `bSingle` tells that the
// series went as one occurrence.
bool MapEvent(icalcomponent* comp, const CRawProperties& raw, const CZones& zones, std::time_t now, int& budget,
              ReusedEntry<GSM_CalendarEntry>& reused, bool& bSingle, const LocalTime* at = nullptr)
{
    GSM_CalendarEntry& entry = *reused.entry;
    bSingle = false;
    LocalTime start;
    if (!PropertyTime(comp, ICAL_DTSTART_PROPERTY, zones, start))
        return false;

    LocalTime end;
    bool bEnd = PropertyTime(comp, ICAL_DTEND_PROPERTY, zones, end);
    long long duration = 0;
    if (!bEnd && PropertyDuration(comp, duration)) {
        end.date = AddWallSeconds(start.date, duration);
        end.bDate = start.bDate;
        bEnd = IsValidDate(end.date);
    }

    // Start, end, alarms and texts, in this order.
    const auto head = [&](const LocalTime& from, const LocalTime& to) {
        std::vector<PendingSub> subs;
        subs.push_back(DateSub(CAL_START_DATETIME, from.date));
        // All-day entries keep their last day (DTEND is the day after it).
        if (bEnd) {
            GSM_DateTime last = to.date;
            if (from.bDate) {
                last.Hour = last.Minute = last.Second = 0;
                last = DayNumber(last) > DayNumber(from.date) ? AddWallSeconds(last, -86400) : from.date;
            }
            subs.push_back(DateSub(CAL_END_DATETIME, last));
        }
        const AlarmFound alarms = FindAlarms(comp, raw, zones, &from, bEnd ? &to : nullptr);
        if (alarms.bTone)
            subs.push_back(DateSub(CAL_TONE_ALARM_DATETIME, alarms.tone));
        if (alarms.iSilentRank > 0)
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
        return subs;
    };
    std::vector<PendingSub> subs = head(start, end);

    int rules = 0;
    for (icalproperty* p = icalcomponent_get_first_property(comp, ICAL_RRULE_PROPERTY); p;
         p = icalcomponent_get_next_property(comp, ICAL_RRULE_PROPERTY))
        ++rules;
    const bool bRecurs = rules > 0 || icalcomponent_get_first_property(comp, ICAL_RDATE_PROPERTY);
    bool bMapped = false;
    std::vector<PendingSub> ruleSubs;
    if (rules == 1) {
        icalproperty* prop = icalcomponent_get_first_property(comp, ICAL_RRULE_PROPERTY);
        if (icalproperty_get_value(prop) && icalvalue_isa(icalproperty_get_value(prop)) == ICAL_RECUR_VALUE)
            bMapped = MapRule(RuleFromLibical(icalproperty_get_rrule(prop), start, zones), start, ruleSubs);
        // A rule cut short by the room for sub-entries would be another rule.
        if (subs.size() + ruleSubs.size() > sizeof(entry.Entries) / sizeof(entry.Entries[0])) {
            bMapped = false;
            ruleSubs.clear();
        }
    }
    if (bRecurs && !bMapped) {
        // The phone gets occurrences on their own; the file keeps the rule.
        LocalTime next;
        bool bNext = at != nullptr;
        if (at != nullptr) {
            next = *at;
        } else {
            const std::vector<LocalTime> found = SeriesOccurrences(comp, zones, now, 0, budget);
            if (!found.empty())
                next = found.front(), bNext = true;
        }
        if (bNext) {
            const long long shift = WallSeconds(next.date) - WallSeconds(start.date);
            LocalTime to = end;
            to.date = AddWallSeconds(end.date, shift);
            if (IsValidDate(next.date) && (!bEnd || IsValidDate(to.date))) {
                next.bDate = start.bDate;
                subs = head(next, to);
            }
        }
        bSingle = true;
    }
    const Derived derived = DerivedOf(comp);
    if (!derived.bRule)
        subs.insert(subs.end(), ruleSubs.begin(), ruleSubs.end());
    if (derived.bStartFromEnd || derived.bStartMadeUp) {
        // The phone's form: no start; the start written for iCalendar is its end.
        std::erase_if(subs, [&](const PendingSub& sub) {
            return sub.type == CAL_START_DATETIME ? !derived.bStartFromEnd
                                                  : sub.type == CAL_END_DATETIME && derived.bStartFromEnd;
        });
        for (PendingSub& sub : subs)
            if (sub.type == CAL_START_DATETIME)
                sub.type = CAL_END_DATETIME;
    }

    LocalTime modified;
    if (PropertyTime(comp, ICAL_LASTMODIFIED_PROPERTY, zones, modified))
        subs.push_back(DateSub(CAL_LAST_MODIFIED, modified.date));
    if (raw.Has("X-MERILO-CONTACTID"))
        subs.push_back(NumberSub(CAL_CONTACTID, std::atoi(raw.First("X-MERILO-CONTACTID").c_str())));
    if (raw.Has("X-MERILO-LUID"))
        subs.push_back(TextSub(CAL_LUID, raw.First("X-MERILO-LUID")));

    int type = NoteTypeOf(comp);
    if (type == 0)
        type = start.bDate ? GSM_CAL_MEMO : GSM_CAL_MEETING;
    SetRawInt(entry.Type, type);
    entry.Location = 0;
    Emit(subs, reused);
    return true;
}

bool MapToDo(icalcomponent* comp, const CRawProperties& raw, const CZones& zones, ReusedEntry<GSM_ToDoEntry>& reused)
{
    GSM_ToDoEntry& entry = *reused.entry;
    std::vector<PendingSub> subs;
    LocalTime start, due;
    const bool bStart = PropertyTime(comp, ICAL_DTSTART_PROPERTY, zones, start);
    bool bDue = PropertyTime(comp, ICAL_DUE_PROPERTY, zones, due);
    long long duration = 0;
    if (!bDue && bStart && PropertyDuration(comp, duration)) {
        due.date = AddWallSeconds(start.date, duration);
        due.bDate = start.bDate;
        bDue = IsValidDate(due.date);
    }
    if (bStart && !DerivedOf(comp).bStartMadeUp)
        subs.push_back(DateSub(TODO_START_DATETIME, start.date));
    if (bDue)
        subs.push_back(DateSub(TODO_END_DATETIME, due.date));
    const AlarmFound alarms = FindAlarms(comp, raw, zones, bStart ? &start : nullptr, bDue ? &due : nullptr);
    if (alarms.bTone)
        subs.push_back(DateSub(TODO_ALARM_DATETIME, alarms.tone));
    if (alarms.iSilentRank > 0)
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
    int done = -1;
    if (status && icalproperty_get_value(status)) {
        const icalproperty_status s = icalproperty_get_status(status);
        if (s == ICAL_STATUS_COMPLETED)
            done = 1;
        else if (s == ICAL_STATUS_NEEDSACTION || s == ICAL_STATUS_INPROCESS)
            done = 0;
    }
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

    if (subs.empty())
        return false;
    int type = NoteTypeOf(comp);
    SetRawInt(entry.Type, type ? type : static_cast<int>(GSM_CAL_MEMO));
    entry.Priority = GSM_Priority_None;
    icalproperty* priority = icalcomponent_get_first_property(comp, ICAL_PRIORITY_PROPERTY);
    if (priority && icalproperty_get_value(priority)) {
        const int p = icalproperty_get_priority(priority);
        if (p >= 1 && p <= 4)
            entry.Priority = GSM_Priority_High;
        else if (p == 5)
            entry.Priority = GSM_Priority_Medium;
        else if (p >= 6 && p <= 9)
            entry.Priority = GSM_Priority_Low;
    }
    entry.Location = 0;
    Emit(subs, reused);
    return true;
}

// libical's line reader takes time quadratic in the length of a physical
// line and stops at a zero byte; folding is transparent to it, so long lines
// are folded and zero bytes dropped in the copy it parses. False when the
// block can go to libical as it is.
bool ForLibical(const std::string& block, std::string& out)
{
    constexpr std::size_t kFold = 998;
    bool bNeeded = block.find('\0') != std::string::npos;
    for (std::size_t pos = 0; !bNeeded && pos < block.size();) {
        std::size_t end = block.find('\n', pos);
        if (end == std::string::npos)
            end = block.size();
        bNeeded = end - pos > kFold;
        pos = end + 1;
    }
    if (!bNeeded)
        return false;
    out.clear();
    out.reserve(block.size() + block.size() / kFold * 3 + 16);
    std::size_t run = 0;
    for (char c : block) {
        if (c == '\0')
            continue;
        if (c == '\r' || c == '\n') {
            run = 0;
        } else if (++run > kFold) {
            out += "\r\n ";
            run = 2;
        }
        out += c;
    }
    return true;
}

struct LibicalSetup {
    LibicalSetup() { icalerror_set_errors_are_fatal(0); }
};

} // namespace

IcalReadResult ReadIcalText(const std::string& text, IIcalSink& sink)
{
    return ReadIcalText(text, sink, Clock::Now());
}

IcalReadResult ReadIcalText(const std::string& text, IIcalSink& sink, std::time_t now)
{
    return ReadIcalText(text, sink, now, 0);
}

IcalReadResult ReadIcalText(const std::string& text, IIcalSink& sink, std::time_t now, int occurrenceDays)
{
    static LibicalSetup setup;
    IcalReadResult result;
    SplitResult split = Split(text);
    result.bComplete = split.bComplete;
    if (!split.bAnyComponent && split.bGarbage) {
        result.bCalendar = false;
        result.bComplete = false;
        return result;
    }
    CZones zones;
    for (const RawItem& item : split.items)
        if (item.bComponent && item.name == "VTIMEZONE" && !item.bTooDeep)
            zones.Add(item.text);

    ReusedEntry<GSM_CalendarEntry> event;
    ReusedEntry<GSM_ToDoEntry> todo;
    int budget = kMaxOccurrencesPerFile;
    std::string converted;
    std::string folded;
    std::vector<LocalTime> occurrences;
    // A file that says 1.0 is vCalendar 1.0 throughout; one without VERSION
    // is searched block by block. In any other file only a block without
    // DTSTAMP can be an old one (kept from a .vcs in a file written here).
    const EVCalendar10 old = split.version == "1.0" ? EVCalendar10::Yes
                             : split.version.empty() ? EVCalendar10::Signs
                                                     : EVCalendar10::No;
    result.bVCalendar10 = old == EVCalendar10::Yes;
    for (RawItem& item : split.items) {
        if (!item.bComponent || (item.name != "VEVENT" && item.name != "VTODO")) {
            sink.OnOther(std::move(item.text));
            continue;
        }
        const bool bEvent = item.name == "VEVENT";
        bool bMapped = false;
        bool bSeries = false;
        if (!item.bTooDeep) {
            // The kept block stays as written; an old vCalendar 1.0 one is read
            // in iCalendar terms.
            const EVCalendar10 mode = old != EVCalendar10::No || HasStamp(item.text) ? old : EVCalendar10::Signs;
            const std::string& text = VCalendar10AsICalendar(item.text, converted, mode) ? converted : item.text;
            const std::string& parsed = ForLibical(text, folded) ? folded : text;
            icalcomponent* comp = icalparser_parse_string(parsed.c_str());
            const CRawProperties raw(text);
            // An impossible date is refused like a missing start, never moved.
            if (comp && !HasImpossibleDate(comp) && !HasImpossibleTrigger(raw)) {
                bool bSingle = false;
                if (bEvent && icalcomponent_isa(comp) == ICAL_VEVENT_COMPONENT)
                    bMapped = MapEvent(comp, raw, zones, now, budget, event, bSingle);
                else if (!bEvent && icalcomponent_isa(comp) == ICAL_VTODO_COMPONENT)
                    bMapped = MapToDo(comp, raw, zones, todo);
                if (bMapped && bSingle) {
                    ++result.iSingleOccurrence;
                    bSeries = true;
                    occurrences = SeriesOccurrences(comp, zones, now, occurrenceDays, budget);
                    if (occurrences.empty()) {
                        sink.OnOccurrence(*event.entry, item.text, true);
                    } else {
                        for (std::size_t i = 0; i < occurrences.size(); ++i) {
                            bool bAgain = false;
                            if (i == 0 || MapEvent(comp, raw, zones, now, budget, event, bAgain, &occurrences[i]))
                                sink.OnOccurrence(*event.entry, item.text, i == 0);
                        }
                    }
                }
            }
            if (comp)
                icalcomponent_free(comp);
        }
        if (bSeries) {
            // Handed over occurrence by occurrence.
        } else if (!bMapped) {
            ++result.iSkipped;
            sink.OnSkipped(std::move(item.text));
        } else if (bEvent) {
            sink.OnEvent(*event.entry, std::move(item.text));
        } else {
            sink.OnToDo(*todo.entry, std::move(item.text));
        }
    }
    return result;
}

bool IsRepeatOver(const GSM_CalendarEntry& entry, std::time_t now, bool& bRepeats)
{
    static LibicalSetup setup;
    bRepeats = false;
    const GSM_DateTime* start = DateOf(entry, CAL_START_DATETIME);
    const bool bAllDay = IsAllDayEntry(entry);
    const std::string text = RuleOf(entry, bAllDay);
    if (!start || text.empty())
        return false;
    bRepeats = true;
    const icalrecurrencetype rule = icalrecurrencetype_from_string(text.c_str() + 6); // after "RRULE:"
    if (rule.freq == ICAL_NO_RECURRENCE)
        return false;
    if (rule.count == 0 && icaltime_is_null_time(rule.until))
        return false; // without end
    icaltimetype dtstart = icaltime_null_time();
    dtstart.year = start->Year;
    dtstart.month = start->Month;
    dtstart.day = start->Day;
    if (bAllDay) {
        dtstart.is_date = 1;
    } else {
        dtstart.hour = start->Hour;
        dtstart.minute = start->Minute;
        dtstart.second = std::min(start->Second, 59);
    }
    const long long today = TodayNumber(now);
    bool bLimit = false;
    int budget = kMaxOccurrences;
    const bool bCurrent = WalkRule(rule, dtstart, nullptr, now, budget, bLimit,
                                   [&](const LocalTime& o) { return DayNumber(o.date) >= today; });
    // A rule too long to walk counts as current: carried rather than lost.
    return !bCurrent && !bLimit;
}

bool IsSingleOccurrenceOnPhone(const std::string& block)
{
    class CNoSink : public IIcalSink {
    public:
        void OnEvent(GSM_CalendarEntry&, std::string) override {}
        void OnToDo(GSM_ToDoEntry&, std::string) override {}
        void OnOther(std::string) override {}
        void OnSkipped(std::string) override {}
    } sink;
    const std::string upper = Upper(block);
    if (upper.find("RRULE") == std::string::npos && upper.find("RDATE") == std::string::npos)
        return false;
    return ReadIcalText("BEGIN:VCALENDAR\r\n" + block + "END:VCALENDAR\r\n", sink).iSingleOccurrence > 0;
}

namespace {

struct IcalDeleter {
    void operator()(icalcomponent* component) const { icalcomponent_free(component); }
};
using IcalPtr = std::unique_ptr<icalcomponent, IcalDeleter>;

std::string Serialize(icalcomponent* component)
{
    char* text = icalcomponent_as_ical_string_r(component);
    std::string result = text != nullptr ? text : "";
    std::free(text);
    return result;
}

} // namespace

bool CollectByUid(const std::string& text, IcalByUid& out)
{
    static LibicalSetup setup;
    IcalPtr root(icalparser_parse_string(text.c_str()));
    if (!root)
        return false;
    std::vector<icalcomponent*> calendars;
    if (icalcomponent_isa(root.get()) == ICAL_VCALENDAR_COMPONENT) {
        calendars.push_back(root.get());
    } else {
        for (icalcomponent* c = icalcomponent_get_first_component(root.get(), ICAL_VCALENDAR_COMPONENT); c != nullptr;
             c = icalcomponent_get_next_component(root.get(), ICAL_VCALENDAR_COMPONENT))
            calendars.push_back(c);
    }
    for (icalcomponent* calendar : calendars) {
        for (icalcomponent* c = icalcomponent_get_first_component(calendar, ICAL_ANY_COMPONENT); c != nullptr;
             c = icalcomponent_get_next_component(calendar, ICAL_ANY_COMPONENT)) {
            const icalcomponent_kind kind = icalcomponent_isa(c);
            if (kind == ICAL_VTIMEZONE_COMPONENT) {
                icalproperty* tzid = icalcomponent_get_first_property(c, ICAL_TZID_PROPERTY);
                if (tzid != nullptr && icalproperty_get_tzid(tzid) != nullptr)
                    out.zones.emplace(icalproperty_get_tzid(tzid), Serialize(c));
                continue;
            }
            if (kind != ICAL_VEVENT_COMPONENT && kind != ICAL_VTODO_COMPONENT)
                continue;
            const char* uid = icalcomponent_get_uid(c);
            std::string block = Serialize(c);
            std::string key = uid != nullptr ? uid : "";
            if (key.empty()) {
                key = "merilo-" + std::to_string(std::hash<std::string>()(block));
                out.keyed.insert(key);
            }
            if (out.byUid.find(key) == out.byUid.end())
                out.order.push_back(key);
            out.byUid[key] += block;
        }
    }
    return true;
}

std::string WithUid(const std::string& component, const std::string& uid)
{
    static LibicalSetup setup;
    IcalPtr parsed(icalcomponent_new_from_string(component.c_str()));
    if (!parsed)
        return component;
    icalcomponent_set_uid(parsed.get(), uid.c_str());
    return Serialize(parsed.get());
}
