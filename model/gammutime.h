#pragma once

#include <gammu.h>

#include <ctime>

// Gammu's date fields and the C library's broken-down time (icaltime.cpp).
// ToTm leaves daylight saving time for mktime to find.
GSM_DateTime FromTm(const std::tm& t);
std::tm ToTm(const GSM_DateTime& d);

// Gammu's day comparison: the time of day is not looked at.
inline bool BeforeDay(const GSM_DateTime& date, const GSM_DateTime& today)
{
    if (date.Year != today.Year)
        return date.Year < today.Year;
    if (date.Month != today.Month)
        return date.Month < today.Month;
    return date.Day < today.Day;
}
