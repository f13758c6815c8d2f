/*
 * Rewrites calendar and to-do entries in place into forms whose meaning survives Gammu's vCalendar
 * round trip, and puts into German words how a read-back entry differs from the one meant.
 * SeriesOf turns the separate repeat sub-entries into one SSeries, and Matches answers for a
 * single day whether the rule falls on it. OccurrencesUpTo and Occurrences both walk day by day
 * over Matches, so the conversion of an end date and the later comparison share one reading of a
 * rule. Dates are handled as day numbers from 1970-01-01. The small templates serve both entry
 * types, whose sub-entries use the same field names.
 */
#include "phone/encodershapes.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "model/phonetext.h"

namespace {

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
long long DayNumber(int y, int m, int d)
{
    // Years run from March here, so a leap day is the last day of its year; January and February
    // belong to the year before.
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const long long yoe = y - era * 400;
    // March has index 0 and February 11. (153 * index + 2) / 5 gives the days before that month,
    // for April (153 + 2) / 5 = 31.
    const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era of 400 years has 146097 days; 719468 moves day 0 from 0000-03-01 to 1970-01-01.
    return era * 146097 + doe - 719468;
}

void CivilDate(long long z, int& y, int& m, int& d)
{
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long doe = z - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    d = int(doy - (153 * mp + 2) / 5 + 1);
    m = int(mp < 10 ? mp + 3 : mp - 9);
    y = int(yoe + era * 400 + (m <= 2));
}

// Rounds down where C++ rounds toward zero: -3 by 7 gives -1, not 0. The week arithmetic in
// Matches needs this for days before 1970.
long long FloorDiv(long long a, long long b)
{
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// 1 Monday ... 7 Sunday, as Gammu counts.
int Weekday(long long z)
{
    // Day 0 was a Thursday: (0 + 3) % 7 + 1 = 4. Adding 7 and taking the remainder again keeps
    // days before 1970 in range.
    return int(((z + 3) % 7 + 7) % 7) + 1;
}

int DaysInMonth(int y, int m)
{
    return int(DayNumber(m == 12 ? y + 1 : y, m == 12 ? 1 : m + 1, 1) - DayNumber(y, m, 1));
}

long long DayOf(const GSM_DateTime& d)
{
    return DayNumber(d.Year, d.Month, d.Day);
}

int SecondsOf(const GSM_DateTime& d)
{
    return d.Hour * 3600 + d.Minute * 60 + d.Second;
}

bool ValidDate(const GSM_DateTime& d)
{
    return d.Year > 0 && d.Month >= 1 && d.Month <= 12 && d.Day >= 1 && d.Day <= DaysInMonth(d.Year, d.Month);
}

// Bounds the count an entry claims to its array, so the loops built on it stay inside even with a
// negative or oversized EntriesNum.
template <class Entry> int SubCount(const Entry& entry)
{
    return std::clamp(entry.EntriesNum, 0, int(std::size(entry.Entries)));
}

template <class Entry> int Find(const Entry& entry, int type)
{
    for (int i = 0; i < SubCount(entry); ++i)
        if (int(entry.Entries[i].EntryType) == type)
            return i;
    return -1;
}

// Closes the gaps in place and keeps the order of the rest, so an index found earlier may no
// longer hold afterwards.
template <class Entry> void Remove(Entry& entry, int type)
{
    int kept = 0;
    for (int i = 0; i < SubCount(entry); ++i)
        if (int(entry.Entries[i].EntryType) != type)
            entry.Entries[kept++] = entry.Entries[i];
    entry.EntriesNum = kept;
}

enum class EKind { Daily, Weekly, MonthlyDay, MonthlyPos, YearlyDay, YearlyPos, YearlyYearDay };

// A series as Merilo reads Gammu's repeat fields back into a rule.
struct SSeries {
    EKind kind = EKind::Daily;
    int interval = 1;
    std::vector<int> weekdays;
    // -1 stands for "not given", except for week and count, where 0 does: week -1 is a real value,
    // the last in the month.
    int day = -1, week = 0, month = -1, yearDay = -1, count = 0;
    bool bStop = false;
    GSM_DateTime stop{};
    GSM_DateTime start{};
};

// Returns false without a valid start or without a rule; an end date or a count alone makes no
// rule. s must come in fresh, because values already set are kept. For day, week, month, day of
// year, count and end date the first valid value wins, for the frequency the last one.
bool SeriesOf(const GSM_CalendarEntry& entry, SSeries& s)
{
    const int iStart = Find(entry, CAL_START_DATETIME);
    if (iStart < 0 || !ValidDate(entry.Entries[iStart].Date))
        return false;
    s.start = entry.Entries[iStart].Date;
    bool bRule = false;
    for (int i = 0; i < SubCount(entry); ++i) {
        const GSM_SubCalendarEntry& sub = entry.Entries[i];
        const int n = sub.Number;
        switch (sub.EntryType) {
        case CAL_REPEAT_FREQUENCY:
            bRule = true;
            // Matches divides by the interval, so it must be at least 1.
            s.interval = n > 0 ? n : 1;
            break;
        case CAL_REPEAT_DAYOFWEEK:
            if (n >= 1 && n <= 7 && std::find(s.weekdays.begin(), s.weekdays.end(), n) == s.weekdays.end())
                s.weekdays.push_back(n);
            bRule = bRule || (n >= 1 && n <= 7);
            break;
        case CAL_REPEAT_DAY:
            if (s.day == -1 && n >= 1 && n <= 31)
                s.day = n, bRule = true;
            break;
        case CAL_REPEAT_WEEKOFMONTH:
            if (s.week == 0 && ((n >= 1 && n <= 5) || n == -1))
                s.week = n, bRule = true;
            break;
        case CAL_REPEAT_MONTH:
            if (s.month == -1 && n >= 1 && n <= 12)
                s.month = n, bRule = true;
            break;
        case CAL_REPEAT_DAYOFYEAR:
            if (s.yearDay == -1 && n >= 1 && n <= 366)
                s.yearDay = n, bRule = true;
            break;
        case CAL_REPEAT_COUNT:
            if (s.count == 0 && n > 0)
                s.count = n;
            break;
        case CAL_REPEAT_STOPDATE:
            if (!s.bStop && ValidDate(sub.Date))
                s.bStop = true, s.stop = sub.Date;
            break;
        default:
            break;
        }
    }
    if (!bRule)
        return false;
    // The most specific field decides. Weekday 5 with week 2 is the 2nd Friday of a month, and
    // with month 3 added the 2nd Friday of March. A weekday without a week is weekly unless a
    // month, a day or a day of the year is set.
    const bool bPos = !s.weekdays.empty() && s.week != 0;
    if (s.yearDay != -1)
        s.kind = EKind::YearlyYearDay;
    else if (s.month != -1)
        s.kind = bPos ? EKind::YearlyPos : EKind::YearlyDay;
    else if (bPos)
        s.kind = EKind::MonthlyPos;
    else if (s.day != -1)
        s.kind = EKind::MonthlyDay;
    else if (!s.weekdays.empty())
        s.kind = EKind::Weekly;
    else
        s.kind = EKind::Daily;
    // A month without a day repeats on the day of the start.
    if (s.kind == EKind::YearlyDay && (bPos || s.day == -1))
        s.day = s.start.Day;
    return true;
}

bool HasWeekday(const SSeries& s, int weekday)
{
    return std::find(s.weekdays.begin(), s.weekdays.end(), weekday) != s.weekdays.end();
}

// Week -1 means the last seven days, the 25th to the 31st in a month of 31. Otherwise day 14 gives
// (14 - 1) / 7 + 1 = 2 and day 15 gives 3.
bool AtPosition(int week, int y, int m, int d)
{
    if (week == -1)
        return d + 7 > DaysInMonth(y, m);
    return (d - 1) / 7 + 1 == week;
}

// Tests the rule for day z alone; end date, count and time of day are left to the caller. The
// start day gets no special treatment and does not match when the rule misses it.
bool Matches(const SSeries& s, long long z)
{
    const long long start = DayOf(s.start);
    int y, m, d;
    CivilDate(z, y, m, d);
    const int weekday = Weekday(z);
    const long long months = (y * 12LL + m) - (s.start.Year * 12LL + s.start.Month);
    switch (s.kind) {
    case EKind::Daily:
        return (z - start) % s.interval == 0;
    case EKind::Weekly:
        // Compares the Mondays of both weeks, so the interval counts calendar weeks. With interval
        // 2 and a start on a Wednesday, the Monday five days later is one week on and does not
        // match, the Monday after that does.
        return HasWeekday(s, weekday) &&
               (FloorDiv(z - (weekday - 1), 7) - FloorDiv(start - (Weekday(start) - 1), 7)) % s.interval == 0;
    case EKind::MonthlyDay:
        return months % s.interval == 0 && d == s.day;
    case EKind::MonthlyPos:
        return months % s.interval == 0 && HasWeekday(s, weekday) && AtPosition(s.week, y, m, d);
    case EKind::YearlyDay:
        return (y - s.start.Year) % s.interval == 0 && m == s.month && d == s.day;
    case EKind::YearlyPos:
        return (y - s.start.Year) % s.interval == 0 && m == s.month && HasWeekday(s, weekday) &&
               AtPosition(s.week, y, m, d);
    case EKind::YearlyYearDay:
        return (y - s.start.Year) % s.interval == 0 && z - DayNumber(y, 1, 1) + 1 == s.yearDay;
    }
    return false;
}

// The walk through a series is bounded; beyond it both forms count as equal.
constexpr long long kHorizonDays = 60LL * 366;
constexpr std::size_t kMaxOccurrences = 3000;

// The end is inclusive: an occurrence at 10:00 counts when the stop is 10:00 that day, but not
// when it is 09:59.
bool AtOrBefore(long long z, int seconds, const GSM_DateTime& stop)
{
    const long long stopDay = DayOf(stop);
    return z < stopDay || (z == stopDay && seconds <= SecondsOf(stop));
}

// The days of the series' occurrences within the walk.
std::vector<long long> Occurrences(const SSeries& s)
{
    std::vector<long long> days;
    const long long start = DayOf(s.start);
    const int seconds = SecondsOf(s.start);
    // An end date takes precedence; the count is then ignored.
    const std::size_t count = !s.bStop && s.count > 0 ? std::size_t(s.count) : kMaxOccurrences;
    for (long long z = start; z < start + kHorizonDays && days.size() < std::min(count, kMaxOccurrences); ++z) {
        if (s.bStop && !AtOrBefore(z, seconds, s.stop))
            break;
        if (Matches(s, z))
            days.push_back(z);
    }
    return days;
}

std::string TwoDigits(int n)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02d", n);
    return buf;
}

std::string DateText(const GSM_DateTime& d)
{
    return TwoDigits(d.Day) + "." + TwoDigits(d.Month) + "." + std::to_string(d.Year);
}

std::string TimeText(const GSM_DateTime& d)
{
    return TwoDigits(d.Hour) + ":" + TwoDigits(d.Minute);
}

std::string WhenText(const GSM_DateTime& d)
{
    return DateText(d) + " " + TimeText(d);
}

bool SameWhen(const GSM_DateTime& a, const GSM_DateTime& b)
{
    return a.Year == b.Year && a.Month == b.Month && a.Day == b.Day && a.Hour == b.Hour && a.Minute == b.Minute &&
           a.Second == b.Second;
}

// Gammu's mark for a to-do without a due date; the seconds are not compared.
bool IsNoDue(const GSM_DateTime& d)
{
    return d.Year == 2037 && d.Month == 12 && d.Day == 31 && d.Hour == 23 && d.Minute == 59;
}

// Gammu's encoder writes no DUE when any one of these fields matches its
// "no due date" mark (it joins the tests with "and" where "or" was meant).
bool DueDropped(const GSM_DateTime& d)
{
    return d.Year == 2037 || d.Month == 12 || d.Day == 31 || d.Hour == 23 || d.Minute == 59;
}

// Trailing blanks go because FitTextsToEncoder may have added them as padding. A text of nothing
// but blanks becomes empty.
std::string TrimmedText(const unsigned char* text, std::size_t bytes)
{
    std::string s = GammuTextToUtf8(text, bytes);
    const std::size_t end = s.find_last_not_of(' ');
    return end == std::string::npos ? std::string() : s.substr(0, end + 1);
}

// Points into the entry, so the result holds only while the entry lives and its sub-entries stay
// in place.
template <class Entry> const GSM_DateTime* DateAt(const Entry& entry, int type)
{
    const int i = Find(entry, type);
    return i >= 0 ? &entry.Entries[i].Date : nullptr;
}

// On either side the first type of the list that is present counts, so a tone alarm meant and a
// silent one held for the same time are equal.
template <class Entry>
void CompareDate(const Entry& meant, const Entry& held, std::initializer_list<int> types, const char* name,
                 std::vector<std::string>& out)
{
    const GSM_DateTime *a = nullptr, *b = nullptr;
    for (int type : types) {
        a = a != nullptr ? a : DateAt(meant, type);
        b = b != nullptr ? b : DateAt(held, type);
    }
    if (a == nullptr && b == nullptr)
        return;
    if (b == nullptr)
        out.push_back(std::string(name) + " (" + WhenText(*a) + ") fehlt dort");
    else if (a == nullptr || !SameWhen(*a, *b))
        out.push_back(std::string(name) + " weicht ab (dort: " + WhenText(*b) + ")");
}

template <class Entry>
void CompareText(const Entry& meant, const Entry& held, int type, const char* name, std::vector<std::string>& out)
{
    const int i = Find(meant, type), j = Find(held, type);
    const std::string a = i >= 0 ? TrimmedText(meant.Entries[i].Text, sizeof meant.Entries[i].Text) : "";
    const std::string b = j >= 0 ? TrimmedText(held.Entries[j].Text, sizeof held.Entries[j].Text) : "";
    if (a == b)
        return;
    if (b.empty()) {
        out.push_back(std::string(name) + " fehlt dort");
        return;
    }
    // A short text is quoted on one line; a long one only said to differ.
    if (b.size() > 80 || b.find_first_of("\r\n") != std::string::npos)
        out.push_back(std::string(name) + " weicht dort ab");
    else
        out.push_back(std::string(name) + " erscheint dort als \"" + b + "\"");
}

} // namespace

// Counts without the limits of Occurrences and ignores the entry's own count and end date. A stop
// before the start gives 0.
int OccurrencesUpTo(const GSM_CalendarEntry& entry, const GSM_DateTime& stop)
{
    SSeries s;
    if (!SeriesOf(entry, s) || !ValidDate(stop))
        return -1;
    // Every one up to the end, however far: the count stands for all of them.
    int count = 0;
    const int seconds = SecondsOf(s.start);
    for (long long z = DayOf(s.start); AtOrBefore(z, seconds, stop); ++z)
        count += Matches(s, z) ? 1 : 0;
    return count;
}

SShapeFit FitShapesToEncoder(GSM_CalendarEntry& entry)
{
    SShapeFit fit;
    SSeries s;
    const bool bSeries = SeriesOf(entry, s);
    if (entry.Type == GSM_CAL_BIRTHDAY) {
        // The encoder writes every birthday as "every year on its start day",
        // whatever its own rule says: another one goes as a plain entry.
        const bool bYearly = bSeries && s.kind == EKind::YearlyDay && s.interval == 1 && !s.bStop &&
                             s.count == 0 && s.month == s.start.Month && s.day == s.start.Day;
        if (bYearly)
            return fit;
        entry.Type = GSM_CAL_MEMO;
        fit.bBirthdayAsMemo = true;
    }
    if (!bSeries)
        return fit;
    // The count keeps its own place in the rule ("#12") where the decoder
    // reads the end date into the last number before it.
    if (s.bStop) {
        // At least 1, since SeriesOf ignores a count of 0 and the series would have no end. A
        // daily series from the 1st at 10:00 that ends on the 5th at 09:00 gives 4.
        const int count = std::max(OccurrencesUpTo(entry, s.stop), 1);
        Remove(entry, CAL_REPEAT_STOPDATE);
        Remove(entry, CAL_REPEAT_COUNT);
        // Removing the end date has freed at least one slot, so the append stays within the array.
        GSM_SubCalendarEntry& sub = entry.Entries[entry.EntriesNum++];
        sub = GSM_SubCalendarEntry{};
        sub.EntryType = CAL_REPEAT_COUNT;
        sub.Number = count;
        fit.bUntilAsCount = true;
    }
    // Every 12 months from a start in the rule's month is the same series;
    // the encoder writes that ("MP12 2+ FR") and drops the month otherwise.
    const int iFrequency = Find(entry, CAL_REPEAT_FREQUENCY);
    if (s.kind == EKind::YearlyPos && s.month == s.start.Month && s.interval <= 99 &&
        (iFrequency >= 0 || entry.EntriesNum < int(std::size(entry.Entries)))) {
        Remove(entry, CAL_REPEAT_MONTH);
        // Looked up again, because Remove may have moved it.
        int i = Find(entry, CAL_REPEAT_FREQUENCY);
        if (i < 0) {
            i = entry.EntriesNum++;
            entry.Entries[i] = GSM_SubCalendarEntry{};
            entry.Entries[i].EntryType = CAL_REPEAT_FREQUENCY;
        }
        entry.Entries[i].Number = 12 * s.interval;
        fit.bYearlyAsMonths = true;
    }
    return fit;
}

// A due date in 2037, in December or on a 31st stays as it is, since clearing its time would not
// stop the encoder from dropping it. 14:59 on 4 May becomes 00:00 of that day.
SShapeFit FitShapesToEncoder(GSM_ToDoEntry& entry)
{
    SShapeFit fit;
    for (int i = 0; i < SubCount(entry); ++i) {
        GSM_DateTime& d = entry.Entries[i].Date;
        if (entry.Entries[i].EntryType != TODO_END_DATETIME || IsNoDue(d) || !DueDropped(d))
            continue;
        // Only the time is in the way: the day alone is kept, and 23:59 means
        // no more than "that day".
        if (d.Year == 2037 || d.Month == 12 || d.Day == 31)
            continue;
        d.Hour = d.Minute = d.Second = 0;
        fit.bDueAsDay = true;
    }
    return fit;
}

// The phrases are clauses for PhoneLimitLine to join. Series are compared by the days they
// produce, not field by field, which lets an end date equal a count; the time of day is covered by
// comparing the starts.
std::vector<std::string> ShapeDifferences(const GSM_CalendarEntry& meant, const GSM_CalendarEntry& held)
{
    std::vector<std::string> out;
    CompareText(meant, held, CAL_TEXT, "der Titel", out);
    CompareDate(meant, held, {CAL_START_DATETIME}, "der Beginn", out);
    CompareDate(meant, held, {CAL_END_DATETIME}, "das Ende", out);
    CompareDate(meant, held, {CAL_TONE_ALARM_DATETIME, CAL_SILENT_ALARM_DATETIME}, "die Erinnerung", out);
    SSeries a, b;
    const bool bMeant = SeriesOf(meant, a), bHeld = SeriesOf(held, b);
    if (bMeant && !bHeld)
        out.push_back("die Wiederholung fehlt dort");
    else if (bHeld && !bMeant)
        out.push_back("dort wiederholt sich der Termin");
    else if (bMeant && Occurrences(a) != Occurrences(b))
        out.push_back("die Wiederholung kommt mit anderen Terminen zurück");
    CompareText(meant, held, CAL_DESCRIPTION, "die Beschreibung", out);
    CompareText(meant, held, CAL_LOCATION, "der Ort", out);
    return out;
}

std::vector<std::string> ShapeDifferences(const GSM_ToDoEntry& meant, const GSM_ToDoEntry& held)
{
    std::vector<std::string> out;
    CompareText(meant, held, TODO_TEXT, "der Titel", out);
    const GSM_DateTime* a = DateAt(meant, TODO_END_DATETIME);
    const GSM_DateTime* b = DateAt(held, TODO_END_DATETIME);
    // The mark for "no due date" is treated like a missing one, here and for the held entry.
    if (a != nullptr && IsNoDue(*a))
        a = nullptr;
    if (b != nullptr && IsNoDue(*b))
        b = nullptr;
    if (a != nullptr && b == nullptr) {
        out.push_back("die Fälligkeit (" + WhenText(*a) + ") fehlt dort");
    } else if (a != nullptr && !SameWhen(*a, *b)) {
        // Midnight of the right day is what FitShapesToEncoder leaves when it clears a time. A
        // meant 23:59 then passes without a phrase; another lost time is reported.
        const bool bSameDay = DayOf(*a) == DayOf(*b) && SecondsOf(*b) == 0;
        if (!bSameDay)
            out.push_back("die Fälligkeit weicht ab (dort: " + WhenText(*b) + ")");
        else if (!(a->Hour == 23 && a->Minute == 59))
            out.push_back("die Fälligkeit steht dort nur mit dem Tag (" + DateText(*b) + "), ohne die Uhrzeit " +
                          TimeText(*a));
    } else if (a == nullptr && b != nullptr) {
        out.push_back("dort ist eine Fälligkeit (" + WhenText(*b) + ") eingetragen");
    }
    CompareDate(meant, held, {TODO_START_DATETIME}, "der Beginn", out);
    CompareDate(meant, held, {TODO_ALARM_DATETIME, TODO_SILENT_ALARM_DATETIME}, "die Erinnerung", out);
    CompareText(meant, held, TODO_DESCRIPTION, "die Beschreibung", out);
    CompareText(meant, held, TODO_LOCATION, "der Ort", out);
    // A missing completed mark equals one with the number 0.
    const int i = Find(meant, TODO_COMPLETED), j = Find(held, TODO_COMPLETED);
    if ((i >= 0 && meant.Entries[i].Number != 0) != (j >= 0 && held.Entries[j].Number != 0))
        out.push_back("der Erledigt-Stand weicht ab");
    return out;
}

std::string PhoneLimitLine(const std::string& text, bool bToDo, const std::vector<std::string>& differences)
{
    std::string line = std::string("Grenze des Telefons ") + (bToDo ? "bei der Aufgabe" : "beim Eintrag") + " \"" +
                       text + "\": ";
    for (std::size_t i = 0; i < differences.size(); ++i)
        line += (i == 0 ? "" : "; ") + differences[i];
    return line + ". Der Kalender behält den Eintrag, wie er ist.";
}
