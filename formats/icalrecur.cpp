// Recurrence both ways: an RRULE as Gammu's repeat sub-entries, and those
// sub-entries as an RRULE. libical's parse arrives as a RecurrenceRule.

#include "formats/icalinternal.h"

namespace IcalDetail {

namespace {

// The numbers start at Monday = 1, and the empty slot 0 lets a weekday index the table directly.
// RuleOf drops numbers outside 1 to 7 before it looks here.
const char* const kWeekdays[] = {"", "MO", "TU", "WE", "TH", "FR", "SA", "SU"};

} // namespace

// Returns false for a rule the sub-entries can't express. Nothing is added to subs until every
// check has passed, so a refusal leaves the caller's list as it was.
bool MapRule(const RecurrenceRule& rule, const LocalTime& start, std::vector<PendingSub>& subs)
{
    // Each of these lists is read through its element 0 below, so a second value would be lost
    // silently; such a rule is refused instead.
    if (rule.bFinerParts || rule.bLeapMonth || rule.bySetPos.size() > 1 || rule.byMonthDay.size() > 1 ||
        rule.byMonth.size() > 1 || rule.byYearDay.size() > 1)
        return false;
    const int interval = rule.interval > 0 ? rule.interval : 1;

    // The nth (1 to 5) or last (-1) weekday, from "2FR" or from
    // "BYSETPOS=2;BYDAY=FR"; several weekdays only without a position.
    std::vector<int> weekdays;
    int position = 0;
    for (const RecurDay& day : rule.byDay) {
        if (day.weekday < 1 || day.weekday > 7)
            return false;
        // There is one position for the whole rule, so "2FR" passes but "2FR,4FR" and "MO,2FR"
        // don't. A position given both here and in BYSETPOS is refused as well.
        if (day.position != 0) {
            if (rule.byDay.size() > 1 || !rule.bySetPos.empty())
                return false;
            position = day.position;
        }
        if (std::find(weekdays.begin(), weekdays.end(), day.weekday) == weekdays.end())
            weekdays.push_back(day.weekday);
    }
    if (!rule.bySetPos.empty()) {
        if (rule.byDay.size() != 1)
            return false;
        position = rule.bySetPos[0];
    }
    // "Last" has no form that survives Gammu's own vCalendar codec, through
    // which many phones store entries: it comes back as "every week". Such a
    // series goes to the phone as its next occurrence instead.
    if (position != 0 && (position < 1 || position > 5))
        return false;

    // -1 means "not given" for all three and decides at the end which sub-entries are written.
    // Values below 1, which count back from the end of the month or year, are refused, so they
    // can't be mistaken for it.
    int day = -1, month = -1, dayOfYear = -1;
    if (!rule.byMonthDay.empty()) {
        if (rule.byMonthDay[0] < 1)
            return false;
        day = rule.byMonthDay[0];
    }
    if (!rule.byMonth.empty())
        month = rule.byMonth[0];
    if (!rule.byYearDay.empty()) {
        if (rule.byYearDay[0] < 1)
            return false;
        dayOfYear = rule.byYearDay[0];
    }
    // A copy, because a daily or monthly rule can turn out to be a weekly one.
    RecurFreq freq = rule.freq;
    switch (freq) {
    case RecurFreq::Daily:
        if (position != 0 || day != -1 || month != -1 || dayOfYear != -1)
            return false;
        // Every day, but only on these weekdays: a weekly rule.
        if (!weekdays.empty()) {
            // With INTERVAL=2 and BYDAY=MO only every second day is looked at, so a Monday matches
            // once in 14 days; a plain weekly rule would give twice as many.
            if (interval != 1)
                return false;
            freq = RecurFreq::Weekly;
        }
        break;
    case RecurFreq::Weekly:
        if (position != 0 || day != -1 || month != -1 || dayOfYear != -1)
            return false;
        // Which weeks count depends on the first day of the week; Gammu knows only Monday.
        if (weekdays.size() > 1 && interval > 1 && rule.weekStart != 1)
            return false;
        if (weekdays.empty()) {
            // Without BYDAY the series repeats on the weekday of its start. timegm is called only
            // because it fills in tm_wday; its Sunday is 0, which becomes 7 here.
            std::tm t = ToTm(start.date);
            t.tm_isdst = 0;
            timegm(&t);
            weekdays.push_back(t.tm_wday == 0 ? 7 : t.tm_wday);
        }
        break;
    case RecurFreq::Monthly:
        // BYDAY together with BYMONTHDAY means days that satisfy both, such as a Friday the 13th.
        // Separate sub-entries can't say that.
        if (month != -1 || dayOfYear != -1 || (!weekdays.empty() && day != -1))
            return false;
        if (!weekdays.empty() && position == 0) {
            // Every Sunday of every month is every Sunday.
            if (interval != 1)
                return false;
            freq = RecurFreq::Weekly;
        } else if (weekdays.empty() && day == -1) {
            // A bare FREQ=MONTHLY repeats on the start's day: a start on the 15th gives day 15.
            day = start.date.Day;
        }
        break;
    case RecurFreq::Yearly:
        if (dayOfYear != -1) {
            if (!weekdays.empty() || day != -1 || month != -1)
                return false;
            break;
        }
        if (!weekdays.empty() && day != -1)
            return false;
        if (!weekdays.empty()) {
            // Every Monday of a year, or of one month in each year, has no counterpart here.
            if (position == 0)
                return false;
            // Without a month the position counts in the year: the first to
            // fourth weekday of a year lie in January, the last in December.
            if (month == -1) {
                // "2MO" becomes month 1, position 2. The fifth is refused because it can fall in
                // February: if the first Monday is January 7, the fifth is February 4.
                if (position >= 1 && position <= 4)
                    month = 1;
                else if (position == -1)
                    month = 12;
                else
                    return false;
            }
        } else {
            // A bare FREQ=YEARLY takes both from the start: March 3 gives month 3 and day 3.
            if (month == -1)
                month = start.date.Month;
            if (day == -1)
                day = start.date.Day;
        }
        break;
    default:
        return false;
    }
    if (freq == RecurFreq::Weekly)
        position = 0;
    const auto add = [&](int type, int number) {
        PendingSub sub;
        sub.type = type;
        sub.number = number;
        subs.push_back(sub);
    };
    // Written even when it is 1. For a plain daily rule it is the only sub-entry that marks a
    // repeat, and RuleOf needs it to get FREQ=DAILY back.
    add(CAL_REPEAT_FREQUENCY, interval);
    for (int weekday : weekdays)
        add(CAL_REPEAT_DAYOFWEEK, weekday);
    if (day != -1)
        add(CAL_REPEAT_DAY, day);
    if (position != 0)
        add(CAL_REPEAT_WEEKOFMONTH, position);
    if (month != -1)
        add(CAL_REPEAT_MONTH, month);
    if (dayOfYear != -1)
        add(CAL_REPEAT_DAYOFYEAR, dayOfYear);
    // An end date takes precedence over a count, as in RuleOf.
    if (rule.bUntil) {
        if (rule.bUntilValid) {
            PendingSub sub;
            sub.type = CAL_REPEAT_STOPDATE;
            sub.date = rule.until;
            subs.push_back(sub);
        }
    } else if (rule.count > 0) {
        add(CAL_REPEAT_COUNT, rule.count);
    }
    return true;
}

// The sub-entries don't name a frequency like "monthly", so it is inferred from which kinds are
// present. The result has no line end, and is empty if nothing but a count or stop date is found.
std::string RuleOf(const GSM_CalendarEntry& entry, bool bAllDay)
{
    int frequency = 0, day = 0, weekOfMonth = 0, month = 0, dayOfYear = 0, count = 0;
    std::vector<int> weekdays;
    // EntriesNum is kept within the array, and a negative number counts as none.
    const int n = std::clamp(entry.EntriesNum, 0, static_cast<int>(sizeof(entry.Entries) / sizeof(entry.Entries[0])));
    for (int i = 0; i < n; ++i) {
        const int weekday = static_cast<int>(entry.Entries[i].Number);
        if (RawInt(entry.Entries[i].EntryType) == CAL_REPEAT_DAYOFWEEK && weekday >= 1 && weekday <= 7 &&
            std::find(weekdays.begin(), weekdays.end(), weekday) == weekdays.end())
            weekdays.push_back(weekday);
    }
    // No range check here: a frequency of 0 still marks a repeat and simply gets no INTERVAL
    // below.
    const bool bFrequency = NumberOf(entry, CAL_REPEAT_FREQUENCY, frequency);
    const bool bDayOfWeek = !weekdays.empty();
    const bool bDay = NumberOf(entry, CAL_REPEAT_DAY, day) && day >= 1 && day <= 31;
    const bool bWeek = NumberOf(entry, CAL_REPEAT_WEEKOFMONTH, weekOfMonth) &&
                       ((weekOfMonth >= 1 && weekOfMonth <= 5) || weekOfMonth == -1);
    const bool bMonth = NumberOf(entry, CAL_REPEAT_MONTH, month) && month >= 1 && month <= 12;
    const bool bYearDay = NumberOf(entry, CAL_REPEAT_DAYOFYEAR, dayOfYear) && dayOfYear >= 1 && dayOfYear <= 366;
    const bool bCount = NumberOf(entry, CAL_REPEAT_COUNT, count) && count > 0;
    const GSM_DateTime* stop = DateOf(entry, CAL_REPEAT_STOPDATE);
    if (!bFrequency && !bDayOfWeek && !bDay && !bWeek && !bMonth && !bYearDay)
        return {};
    std::string byDay;
    // The position goes in front of each weekday: week 2 with Friday gives "2FR", and without a
    // week Monday and Friday give "MO,FR".
    for (int weekday : weekdays)
        byDay += (byDay.empty() ? "" : ",") + (bWeek ? std::to_string(weekOfMonth) : std::string()) + kWeekdays[weekday];
    std::string rule;
    // The order matters, from the most specific to the least: a month must be seen before a day,
    // or "May 3 each year" would become the 3rd of every month. Weekdays without a week come after
    // the day of the month, which wins over them.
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
        // Typically only a frequency is left: 3 gives "FREQ=DAILY;INTERVAL=3".
        rule = "FREQ=DAILY";
    }
    if (bFrequency && frequency > 1)
        rule += ";INTERVAL=" + std::to_string(frequency);
    // iCalendar forbids UNTIL and COUNT in one rule, so the stop date wins. UNTIL must have the
    // same type as DTSTART, hence a bare date for all-day entries.
    if (stop)
        rule += ";UNTIL=" + (bAllDay ? FormatDate(*stop) : FormatDateTime(*stop));
    else if (bCount)
        rule += ";COUNT=" + std::to_string(count);
    return "RRULE:" + rule;
}

} // namespace IcalDetail
