// Clock times as Gammu holds them (local, without a zone), their iCalendar
// forms, and the names under which the system's zone data knows a TZID.

#include "formats/icalinternal.h"

#include <cstdio>

// tm counts years from 1900 and months from 0: tm_year 126 and tm_mon 7 become 2026 and 8. Members
// not set here stay zero.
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
    // -1 lets mktime find out whether daylight saving holds on that date; a fixed 0 would move
    // summer times by an hour.
    t.tm_isdst = -1;
    return t;
}

namespace IcalDetail {

// Each field is ranged by itself, the day not against the length of its month. Second 60 is let in
// as a leap second; FormatDateTime writes it as 59.
bool IsValidDate(const GSM_DateTime& d)
{
    return d.Year >= 1 && d.Year <= 9999 && d.Month >= 1 && d.Month <= 12 && d.Day >= 1 && d.Day <= 31 &&
           d.Hour >= 0 && d.Hour <= 23 && d.Minute >= 0 && d.Minute <= 59 && d.Second >= 0 && d.Second <= 60;
}

bool IsMidnight(const GSM_DateTime& d)
{
    return d.Hour == 0 && d.Minute == 0 && d.Second == 0;
}

// Reads the clock time as if it were UTC, so the difference of two results counts days of 24 hours
// and does not jump with daylight saving.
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

GSM_DateTime AddWallSeconds(const GSM_DateTime& d, long long seconds)
{
    return FromWallSeconds(WallSeconds(d) + seconds);
}

long long DayNumber(const GSM_DateTime& d)
{
    GSM_DateTime day = d;
    // With the time cleared the division below is exact, also before 1970, where it would
    // otherwise round towards zero.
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

std::string FormatUtcFromLocal(const GSM_DateTime& d)
{
    std::tm t = ToTm(d);
    return FormatUtc(std::mktime(&t));
}

std::string FormatUtc(std::time_t when)
{
    std::tm u{};
    gmtime_r(&when, &u);
    return FormatDateTime(FromTm(u)) + "Z";
}

// The sign stands before the P: 93600 gives "P1DT2H", -900 gives "-PT15M", and 0 gives "PT0S",
// since a duration needs at least one part.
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

// Exporters often write incomplete VTIMEZONEs for well-known zones, so the
// system's zone data is asked first, also behind a vendor prefix such as
// "/mozilla.org/20050126_1/Europe/Berlin".
std::vector<std::string> SystemZoneNames(std::string_view id)
{
    std::vector<std::string> names;
    if (id.empty() || id.size() > 200)
        return names;
    names.emplace_back(id);
    while (true) {
        // The search starts at 1 so that a leading slash is no cut. The id above yields itself,
        // "20050126_1/Europe/Berlin" and "Europe/Berlin"; the bare "Berlin" ends the loop.
        const std::size_t slash = id.find('/', 1);
        if (slash == std::string_view::npos)
            break;
        id.remove_prefix(slash + 1);
        if (id.find('/') == std::string_view::npos)
            break;
        names.emplace_back(id);
    }
    return names;
}

} // namespace IcalDetail
