// Reading components through libical and mapping them to Gammu's
// structures. The only file that includes libical.

#include "calendar/icalinternal.h"
#include "calendar/phonetext.h"

#include <libical/ical.h>

#include <cstdlib>
#include <memory>

using namespace IcalDetail;

namespace {

// ------------------------------------------------------------- time zones

class CZones {
public:
    CZones() = default;
    // The destructor frees the zones in m_Own, so a copy would free them a second time.
    CZones(const CZones&) = delete;
    CZones& operator=(const CZones&) = delete;
    ~CZones()
    {
        for (auto& [tzid, zone] : m_Own)
            icaltimezone_free(zone, 1);
    }

    // Takes ownership of one parsed VTIMEZONE. The first definition of a TZID wins; a repeated
    // one, another component or one without a TZID is freed and ignored.
    void Add(const std::string& block)
    {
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
        // Copied here because tzid points into memory that belongs to the component.
        std::string key = tzid;
        icaltimezone* zone = icaltimezone_new();
        // On success the zone owns the component and frees it along with itself. On failure both
        // are still ours, so each is freed separately.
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
        for (const std::string& name : SystemZoneNames(tzid))
            if (icaltimezone* zone = icaltimezone_get_builtin_timezone(name.c_str()))
                return zone;
        // The map compares with std::less<>, so a plain C string can be looked up without building
        // a std::string first.
        auto it = m_Own.find(tzid);
        return it == m_Own.end() ? nullptr : it->second;
    }

private:
    std::map<std::string, icaltimezone*, std::less<>> m_Own;
};

// Turns a libical time into the local clock time of this machine. Returns false for a null or
// invalid date. prop may be null when the value has no parameters to look at, as with the UNTIL of
// a rule.
bool TimeFromValue(icalproperty* prop, icaltimetype t, const CZones& zones, LocalTime& out)
{
    if (icaltime_is_null_time(t))
        return false;
    // Starts at zero, so a value that is only a date comes out as midnight.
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
    // Plain dates leave before any zone is applied, so 1 May stays 1 May wherever the file is
    // read.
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
    // The zone to use goes in as an argument, so the value itself carries none. For example, 09:00
    // in Berlin in January is 08:00 UTC, and a machine set to London time gets 08:00 in out.
    t.zone = nullptr;
    std::time_t when = icaltime_as_timet_with_zone(t, zone);
    std::tm local{};
    if (!localtime_r(&when, &local))
        return false;
    out.date = FromTm(local);
    return IsValidDate(out.date);
}

// Reads the first property of the given kind. False means it is missing, has no value, holds
// something other than a date or date-time, or fails the checks in TimeFromValue; callers treat
// all of these as "not given".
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

// Sets seconds only when it returns true. The sign is kept, so -PT15M gives -900.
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
            // atoi gives 0 for text that isn't a number, which the range check turns away, and the
            // search then goes on to the next property.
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
            // One property may list several names separated by commas. With no comma left, the
            // npos length makes substr take the whole rest, so the last name is tried before the
            // loop ends.
            const std::size_t comma = rest.find(',');
            if (int type = NoteTypeFromName(rest.substr(0, comma)))
                return type;
            if (comma == std::string_view::npos)
                break;
            rest.remove_prefix(comma + 1);
        }
    }
    // Zero means no type was named; MapEvent and MapToDo then choose their own default.
    return 0;
}

// bFound separates "stated as public" from "not stated": both return 0, but callers write a
// privacy field only when bFound is true. A CLASS value other than public, private or confidential
// counts as not stated.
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
    // libical counts from Sunday (1) to Saturday (7), so Monday goes from 2 to 1 and Saturday from
    // 7 to 6, while Sunday needs its own case.
    return day == ICAL_SUNDAY_WEEKDAY ? 7 : static_cast<int>(day) - 1;
}

// Copies the used part of one of libical's fixed rule arrays, which is closed by
// ICAL_RECURRENCE_ARRAY_MAX. The bound N covers an array filled to its last place, which has no
// end mark.
template <std::size_t N> std::vector<short> Listed(const short (&values)[N])
{
    std::vector<short> out;
    for (std::size_t i = 0; i < N && values[i] != ICAL_RECURRENCE_ARRAY_MAX; ++i)
        out.push_back(values[i]);
    return out;
}

// Copies libical's rule into our own structure, which MapRule then works on. Nothing is judged
// here: parts that are merely noted, such as bFinerParts or bLeapMonth, are left for the later
// step to weigh.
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
    // Hourly and finer frequencies keep the value a new RecurrenceRule starts with.
    default:
        break;
    }
    out.interval = rule.interval;
    out.count = rule.count;
    // libical packs the weekday and its position into one number. 2MO is stored as 18 and splits
    // into weekday 2, which becomes Gammu's 1, and position 2. A day without a number gets
    // position 0.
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
    // Only the fact that such parts exist is kept, not their values.
    out.bFinerParts = !Listed(rule.by_second).empty() || !Listed(rule.by_minute).empty() ||
                      !Listed(rule.by_hour).empty() || !Listed(rule.by_week_no).empty();
    if (!icaltime_is_null_time(rule.until)) {
        // Set even if the date turns out unusable, so a series with an unreadable end can be told
        // from one without an end. bUntilValid says whether until may be used.
        out.bUntil = true;
        LocalTime until;
        // An all-day series ends on the day written, even when the end is
        // given in UTC (a common export of all-day series).
        icaltimetype last = rule.until;
        // With UNTIL=20240510T220000Z, converting to Berlin time would give 11 May at 00:00, one
        // day too many. Marked as a date, it stays 10 May.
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

// A time here means something only when its flag is set.
struct AlarmFound {
    bool bTone = false, bSilent = false;
    GSM_DateTime tone{}, silent{};
};

// The first audio and the first display alarm, at local clock times.
AlarmFound FindAlarms(icalcomponent* comp, const CZones& zones, const LocalTime* start, const LocalTime* end)
{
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
        // The flag is set only once a trigger has given a valid time, so an alarm passed over for
        // a bad trigger doesn't block a later one of the same kind.
        if (bTone ? found.bTone : found.bSilent)
            continue;
        icalproperty* trigger = icalcomponent_get_first_property(alarm, ICAL_TRIGGER_PROPERTY);
        if (!trigger || !icalproperty_get_value(trigger))
            continue;
        const icaltriggertype t = icalproperty_get_trigger(trigger);
        GSM_DateTime when{};
        // A trigger holds either a fixed time or an offset; a null time means the offset applies.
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
            // The offset counts from the start unless RELATED=END is given. If the wanted side is
            // missing the other one is used, which lets a to-do with only a due date keep its
            // alarm. With neither, the alarm is dropped.
            const LocalTime* base = bEnd ? (end ? end : start) : (start ? start : end);
            if (!base)
                continue;
            // For a start at 09:00, -PT15M adds -900 seconds and gives 08:45.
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

// Writes the collected fields into the entry's fixed array. textBytes is the size of one Text
// buffer in bytes, not in characters. Slots past EntriesNum keep what an earlier component left
// there, so readers must go by the count.
template <typename Entry, typename Sub>
void Emit(const std::vector<PendingSub>& subs, Entry& entry, std::size_t textBytes)
{
    entry.EntriesNum = 0;
    for (const PendingSub& pending : subs) {
        // Fields that no longer fit are dropped from the end of the list. The order in which
        // MapEvent and MapToDo add them is therefore their order of importance.
        if (entry.EntriesNum >= static_cast<int>(sizeof(entry.Entries) / sizeof(entry.Entries[0])))
            break;
        Sub& sub = entry.Entries[entry.EntriesNum++];
        // The entry is used again for the next component, so old contents of the slot have to go
        // first.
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

// Fills entry from one VEVENT. Times, class, type and the rule come from libical; texts and most
// X-MERILO fields come from the raw block. An event without a usable DTSTART returns false before
// entry is touched.
bool MapEvent(icalcomponent* comp, const CRawProperties& raw, const CZones& zones, GSM_CalendarEntry& entry)
{
    LocalTime start;
    if (!PropertyTime(comp, ICAL_DTSTART_PROPERTY, zones, start))
        return false;
    std::vector<PendingSub> subs;
    subs.push_back(DateSub(CAL_START_DATETIME, start.date));

    // All-day entries keep their last day (DTEND is the day after it).
    LocalTime end;
    bool bEnd = PropertyTime(comp, ICAL_DTEND_PROPERTY, zones, end);
    long long duration = 0;
    // DURATION counts only when DTEND gave no usable time. The computed end takes over the start's
    // date-only mark.
    if (!bEnd && PropertyDuration(comp, duration)) {
        end.date = AddWallSeconds(start.date, duration);
        end.bDate = start.bDate;
        bEnd = IsValidDate(end.date);
    }
    // Keeps the end as written, before the last day is worked out below. An alarm related to the
    // end of an event with DTEND 3 May counts from 3 May at 00:00, though the stored last day is 2
    // May.
    LocalTime alarmEnd = end;
    if (bEnd) {
        GSM_DateTime last = end.date;
        if (start.bDate) {
            // DTEND may carry a time even when DTSTART is a date, so the time is cleared before
            // days are compared. For a start on 1 May, DTEND 3 May gives 2 May, and DTEND 1 May or
            // earlier gives 1 May, so the end can't fall before the start.
            last.Hour = last.Minute = last.Second = 0;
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
    // With more than one RRULE none is mapped, as picking one would show a different series. The
    // event itself is still read, without those rules.
    if (rules == 1) {
        icalproperty* prop = icalcomponent_get_first_property(comp, ICAL_RRULE_PROPERTY);
        if (icalproperty_get_value(prop) && icalvalue_isa(icalproperty_get_value(prop)) == ICAL_RECUR_VALUE)
            MapRule(RuleFromLibical(icalproperty_get_rrule(prop), start, zones), start, subs);
    }

    LocalTime modified;
    if (PropertyTime(comp, ICAL_LASTMODIFIED_PROPERTY, zones, modified))
        subs.push_back(DateSub(CAL_LAST_MODIFIED, modified.date));
    if (raw.Has("X-MERILO-CONTACTID"))
        subs.push_back(NumberSub(CAL_CONTACTID, std::atoi(raw.First("X-MERILO-CONTACTID").c_str())));
    if (raw.Has("X-MERILO-LUID"))
        subs.push_back(TextSub(CAL_LUID, raw.First("X-MERILO-LUID")));

    // If the file names no type, an all-day event becomes a memo and a timed one a meeting.
    int type = NoteTypeOf(comp);
    if (type == 0)
        type = start.bDate ? GSM_CAL_MEMO : GSM_CAL_MEETING;
    SetRawInt(entry.Type, type);
    entry.Location = 0;
    Emit<GSM_CalendarEntry, GSM_SubCalendarEntry>(subs, entry, sizeof(entry.Entries[0].Text));
    return true;
}

// Fills entry from one VTODO. Unlike an event it needs no start; it fails only if not a single
// field was found.
bool MapToDo(icalcomponent* comp, const CRawProperties& raw, const CZones& zones, GSM_ToDoEntry& entry)
{
    std::vector<PendingSub> subs;
    LocalTime start, due;
    const bool bStart = PropertyTime(comp, ICAL_DTSTART_PROPERTY, zones, start);
    bool bDue = PropertyTime(comp, ICAL_DUE_PROPERTY, zones, due);
    long long duration = 0;
    // A duration needs a start to count from, so without DTSTART it is ignored.
    if (!bDue && bStart && PropertyDuration(comp, duration)) {
        due.date = AddWallSeconds(start.date, duration);
        due.bDate = start.bDate;
        bDue = IsValidDate(due.date);
    }
    if (bStart)
        subs.push_back(DateSub(TODO_START_DATETIME, start.date));
    if (bDue)
        subs.push_back(DateSub(TODO_END_DATETIME, due.date));
    // A null pointer tells FindAlarms that this side is missing. The initial value of due or start
    // would otherwise be taken for a real date.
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
    // -1 means nothing was said about completion, and then no field is written. Other statuses,
    // such as CANCELLED, leave it at -1 too.
    int done = -1;
    if (status && icalproperty_get_value(status)) {
        const icalproperty_status s = icalproperty_get_status(status);
        if (s == ICAL_STATUS_COMPLETED)
            done = 1;
        else if (s == ICAL_STATUS_NEEDSACTION || s == ICAL_STATUS_INPROCESS)
            done = 0;
    }
    // A completion date or 100 percent outweighs an open status: STATUS:IN-PROCESS with
    // PERCENT-COMPLETE:100 gives 1.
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

    // Checked before entry is changed, so a false return leaves it as it was.
    if (subs.empty())
        return false;
    int type = NoteTypeOf(comp);
    SetRawInt(entry.Type, type ? type : static_cast<int>(GSM_CAL_MEMO));
    // Set first because entry still holds the previous to-do's priority. It stays for a missing
    // PRIORITY, for 0 and for values outside 1 to 9.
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
    Emit<GSM_ToDoEntry, GSM_SubToDoEntry>(subs, entry, sizeof(entry.Entries[0].Text));
    return true;
}

// libical's line reader takes time quadratic in the length of a physical
// line and stops at a zero byte; folding is transparent to it, so long lines
// are folded and zero bytes dropped in the copy it parses.
std::string ForLibical(const std::string& block)
{
    constexpr std::size_t kFold = 998;
    // Looks for a reason to copy first; a block with short lines and no zero byte is returned
    // unchanged.
    bool bNeeded = block.find('\0') != std::string::npos;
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
    // Each fold adds three bytes: CR, LF and a space.
    out.reserve(block.size() + block.size() / kFold * 3 + 16);
    std::size_t run = 0;
    for (char c : block) {
        if (c == '\0')
            continue;
        if (c == '\r' || c == '\n') {
            run = 0;
        } else if (++run > kFold) {
            out += "\r\n ";
            // Counts the space just added and the character appended below. In a line of 1000
            // characters, the 999th starts the new line at 2 and the 1000th makes it 3.
            run = 2;
        }
        out += c;
    }
    return out;
}

// By default libical may abort the process on an error; with this off, bad input comes back as a
// failed call that the code here can check.
struct LibicalSetup {
    LibicalSetup() { icalerror_set_errors_are_fatal(0); }
};

} // namespace

// Splits the text, collects its time zones, then hands each item to exactly one sink method, in
// the order the split gave them. The sink gets the item's original text, not the folded copy made
// for libical.
IcalReadResult ReadIcalText(const std::string& text, IIcalSink& sink)
{
    // A static local is built once, on the first call and before anything is parsed.
    static LibicalSetup setup;
    IcalReadResult result;
    SplitResult split = Split(text);
    result.bComplete = split.bComplete;
    // Text with garbage and no component at all isn't taken for a calendar, and the sink isn't
    // called.
    if (!split.bAnyComponent && split.bGarbage) {
        result.bCalendar = false;
        result.bComplete = false;
        return result;
    }
    CZones zones;
    // Done in a pass of its own, since a VTIMEZONE may stand after the events that use it. The
    // text is only read here because the next loop still passes it to OnOther.
    for (const RawItem& item : split.items)
        if (item.bComponent && item.name == "VTIMEZONE" && !item.bTooDeep)
            zones.Add(item.text);

    // One event and one to-do serve the whole run, each overwritten by the next component of its
    // kind.
    auto event = std::make_unique<GSM_CalendarEntry>();
    auto todo = std::make_unique<GSM_ToDoEntry>();
    for (RawItem& item : split.items) {
        if (!item.bComponent || (item.name != "VEVENT" && item.name != "VTODO")) {
            sink.OnOther(std::move(item.text));
            continue;
        }
        const bool bEvent = item.name == "VEVENT";
        bool bMapped = false;
        // An item nested too deeply isn't given to libical at all; it ends up in OnSkipped with
        // its text intact.
        if (!item.bTooDeep) {
            icalcomponent* comp = icalparser_parse_string(ForLibical(item.text).c_str());
            if (comp) {
                // The name found by the splitter isn't enough: libical must also see this kind of
                // component, or the item counts as skipped.
                if (bEvent && icalcomponent_isa(comp) == ICAL_VEVENT_COMPONENT)
                    bMapped = MapEvent(comp, CRawProperties(item.text), zones, *event);
                else if (!bEvent && icalcomponent_isa(comp) == ICAL_VTODO_COMPONENT)
                    bMapped = MapToDo(comp, CRawProperties(item.text), zones, *todo);
                // Can be freed before the sink is called, since the mapping has copied what it
                // needs into the entry.
                icalcomponent_free(comp);
            }
        }
        if (!bMapped) {
            ++result.iSkipped;
            sink.OnSkipped(std::move(item.text));
        } else if (bEvent) {
            // The entry holds these values only until the next component is mapped, so a sink that
            // keeps it must copy it. The text is moved and belongs to the sink.
            sink.OnEvent(*event, std::move(item.text));
        } else {
            sink.OnToDo(*todo, std::move(item.text));
        }
    }
    return result;
}
