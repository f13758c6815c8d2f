/*
 * Supplies the current time from one process-wide override, or from the system clock while that
 * override is 0.
 */
#include "base/clock.h"

#include <atomic>

namespace Clock {

namespace {
std::atomic<std::time_t> g_Fixed{0};
} // namespace

std::time_t Now()
{
    const std::time_t fixed = g_Fixed.load(std::memory_order_relaxed);
    return fixed != 0 ? fixed : std::time(nullptr);
}

GSM_DateTime Today()
{
    GSM_DateTime today{};
    Fill_GSM_DateTime(&today, Now());
    return today;
}

std::time_t NoonOf(const GSM_DateTime& day)
{
    std::tm noon{};
    noon.tm_year = day.Year - 1900;
    noon.tm_mon = day.Month - 1;
    noon.tm_mday = day.Day;
    noon.tm_hour = 12;
    // -1 lets mktime decide whether daylight saving applies that day; 0 would shift noon by an
    // hour in summer.
    noon.tm_isdst = -1;
    return std::mktime(&noon);
}

void SetNowForTests(std::time_t now)
{
    g_Fixed.store(now, std::memory_order_relaxed);
}

} // namespace Clock
