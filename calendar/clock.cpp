/*
 * Supplies the current time, taken from the system clock unless a fixed non-zero value was stored;
 * storing 0 returns to the real clock.
 */
#include "calendar/clock.h"

#include <atomic>

namespace Clock {

namespace {
std::atomic<std::time_t> g_Fixed{0};
} // namespace

std::time_t Now()
{
    // Loaded once, so the check and the returned value agree even if another thread stores in
    // between.
    const std::time_t fixed = g_Fixed.load(std::memory_order_relaxed);
    return fixed != 0 ? fixed : std::time(nullptr);
}

GSM_DateTime Today()
{
    GSM_DateTime today{};
    Fill_GSM_DateTime(&today, Now());
    return today;
}

void SetNowForTests(std::time_t now)
{
    g_Fixed.store(now, std::memory_order_relaxed);
}

} // namespace Clock
