// Recurrence both ways: an RRULE as Gammu's repeat sub-entries, and those
// sub-entries as an RRULE. libical's parse arrives as a RecurrenceRule.

#include "calendar/icalinternal.h"

namespace IcalDetail {

namespace {

// Indexed by the day number 1 to 7, Monday first; the empty entry at 0 lets that number be the
// index without subtracting one.
const char* const kWeekdays[] = {"", "MO", "TU", "WE", "TH", "FR", "SA", "SU"};

} // namespace

// Gathers the parts in locals where -1 means "not given", checks them against the frequency and
// appends to `subs` after the last refusal, so a false result leaves `subs` as it was. No
// sub-entry holds FREQ itself: RuleOf infers it from the parts present. A part the rule leaves out
// must therefore be filled from `start`; a weekly rule stored without its weekday would come back
// as FREQ=DAILY.
bool MapRule(const RecurrenceRule& rule, const LocalTime& start, std::vector<PendingSub>& subs)
{
    // A part is kept as one number below, so a list such as BYDAY=MO,WE is refused instead of
    // being cut to its first value.
    if (rule.bFinerParts || !rule.bySetPos.empty() || rule.byDay.size() > 1 || rule.byMonthDay.size() > 1 ||
        rule.byMonth.size() > 1 || rule.byYearDay.size() > 1)
        return false;
    const int interval = rule.interval > 0 ? rule.interval : 1;
    int dayOfWeek = -1, day = -1, weekOfMonth = -1, month = -1, dayOfYear = -1;
    // Position 0 is a plain weekday, 1 to 5 the week of the month: BYDAY=2TU gives dayOfWeek 2 and
    // weekOfMonth 2. BYDAY=-1FR counts from the end of the month and is refused.
    if (!rule.byDay.empty()) {
        const int position = rule.byDay[0].position;
        dayOfWeek = rule.byDay[0].weekday;
        if (dayOfWeek < 1 || dayOfWeek > 7 || position < 0 || position > 5)
            return false;
        if (position > 0)
            weekOfMonth = position;
    }
    if (!rule.byMonthDay.empty()) {
        if (rule.byMonthDay[0] < 1)
            return false;
        day = rule.byMonthDay[0];
    }
    if (!rule.byMonth.empty()) {
        if (rule.bLeapMonth)
            return false;
        month = rule.byMonth[0];
    }
    if (!rule.byYearDay.empty()) {
        if (rule.byYearDay[0] < 1)
            return false;
        dayOfYear = rule.byYearDay[0];
    }
    switch (rule.freq) {
    case RecurFreq::Daily:
        if (dayOfWeek != -1 || day != -1 || month != -1 || dayOfYear != -1)
            return false;
        break;
    case RecurFreq::Weekly:
        if (weekOfMonth != -1 || day != -1 || month != -1 || dayOfYear != -1)
            return false;
        // timegm fills in tm_wday from the date and works in UTC, so the local time zone cannot
        // shift the day. It numbers Sunday 0, which becomes 7 here.
        if (dayOfWeek == -1) {
            std::tm t = ToTm(start.date);
            t.tm_isdst = 0;
            timegm(&t);
            dayOfWeek = t.tm_wday == 0 ? 7 : t.tm_wday;
        }
        break;
    case RecurFreq::Monthly:
        // A weekday without a week would read back as a weekly rule, and RuleOf has no form for a
        // weekday combined with a day of the month.
        if (month != -1 || dayOfYear != -1 || (dayOfWeek != -1 && weekOfMonth == -1) ||
            (dayOfWeek != -1 && day != -1))
            return false;
        if (dayOfWeek == -1 && day == -1)
            day = start.date.Day;
        break;
    case RecurFreq::Yearly:
        if (dayOfYear != -1) {
            if (dayOfWeek != -1 || day != -1 || month != -1)
                return false;
            break;
        }
        if (dayOfWeek != -1 && weekOfMonth == -1)
            return false;
        if (dayOfWeek != -1 && day != -1)
            return false;
        // A bare FREQ=YEARLY starting on 24 December gets month 12 and, below, day 24.
        if (month == -1)
            month = start.date.Month;
        if (dayOfWeek == -1 && day == -1)
            day = start.date.Day;
        break;
    default:
        return false;
    }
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

std::string RuleOf(const GSM_CalendarEntry& entry, bool bAllDay)
{
    int frequency = 0, dayOfWeek = 0, day = 0, weekOfMonth = 0, month = 0, dayOfYear = 0, count = 0;
    // A number outside its range counts as absent; for dayOfWeek this also keeps the kWeekdays
    // lookup within bounds.
    const bool bFrequency = NumberOf(entry, CAL_REPEAT_FREQUENCY, frequency);
    const bool bDayOfWeek = NumberOf(entry, CAL_REPEAT_DAYOFWEEK, dayOfWeek) && dayOfWeek >= 1 && dayOfWeek <= 7;
    const bool bDay = NumberOf(entry, CAL_REPEAT_DAY, day) && day >= 1 && day <= 31;
    const bool bWeek = NumberOf(entry, CAL_REPEAT_WEEKOFMONTH, weekOfMonth) && weekOfMonth >= 1 && weekOfMonth <= 5;
    const bool bMonth = NumberOf(entry, CAL_REPEAT_MONTH, month) && month >= 1 && month <= 12;
    const bool bYearDay = NumberOf(entry, CAL_REPEAT_DAYOFYEAR, dayOfYear) && dayOfYear >= 1 && dayOfYear <= 366;
    const bool bCount = NumberOf(entry, CAL_REPEAT_COUNT, count) && count > 0;
    const GSM_DateTime* stop = DateOf(entry, CAL_REPEAT_STOPDATE);
    // A stop date or a count alone is no repetition, so the result is empty.
    if (!bFrequency && !bDayOfWeek && !bDay && !bWeek && !bMonth && !bYearDay)
        return {};
    const std::string byDay =
        bDayOfWeek ? (bWeek ? std::to_string(weekOfMonth) : std::string()) + kWeekdays[dayOfWeek] : std::string();
    std::string rule;
    // The order of these tests decides FREQ. Month comes before day because a yearly rule carries
    // both; tested the other way round, month 12 with day 24 would turn into a monthly rule.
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
    // CAL_REPEAT_FREQUENCY holds the interval, not FREQ: 2 with dayOfWeek 1 gives
    // RRULE:FREQ=WEEKLY;BYDAY=MO;INTERVAL=2. An interval of 1 is the default and is left out.
    if (bFrequency && frequency > 1)
        rule += ";INTERVAL=" + std::to_string(frequency);
    // A rule may carry UNTIL or COUNT but not both, so the stop date wins. An all-day entry needs
    // the date form, to match its start.
    if (stop)
        rule += ";UNTIL=" + (bAllDay ? FormatDate(*stop) : FormatDateTime(*stop));
    else if (bCount)
        rule += ";COUNT=" + std::to_string(count);
    return "RRULE:" + rule;
}

} // namespace IcalDetail
