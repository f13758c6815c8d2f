/*
 * Reads a run's limits from the profile, each falling back to its built-in default when the stored
 * value is absent, not a number, zero or negative. Nothing is cached, so a changed profile value
 * counts from the next call on. The byte and day limits are derived from the megabyte and week
 * getters and inherit their fallback.
 */
#include "base/calendarlimits.h"

#include "base/profilestore.h"
#include "base/syncinfo.h"

namespace {
// A value of 0 or less would refuse everything; the default stands in for it.
int Positive(const IProfileStore& profile, const char* name, int def)
{
    const int value = profile.GetProfileInt(CSyncInfo::kSection, name, def);
    return value > 0 ? value : def;
}
} // namespace

int MaxCalendarSizeMB(const IProfileStore& profile)
{
    return Positive(profile, kMaxCalendarSizeMBValue, kDefaultMaxCalendarSizeMB);
}

std::int64_t MaxCalendarBytes(const IProfileStore& profile)
{
    // Widened before multiplying: 2048 MB is 2147483648 bytes, one more than a 32-bit int holds.
    return static_cast<std::int64_t>(MaxCalendarSizeMB(profile)) * 1024 * 1024;
}

int TransferDeadlineSeconds(const IProfileStore& profile)
{
    return Positive(profile, kTransferDeadlineValue, kDefaultTransferDeadlineSeconds);
}

int TransferStallSeconds(const IProfileStore& profile)
{
    return Positive(profile, kTransferStallValue, kDefaultTransferStallSeconds);
}

int SeriesHorizonWeeks(const IProfileStore& profile)
{
    return Positive(profile, kSeriesHorizonWeeksValue, kDefaultSeriesHorizonWeeks);
}

int SeriesHorizonDays(const IProfileStore& profile)
{
    return SeriesHorizonWeeks(profile) * 7;
}

std::string TooLargeLine(const std::string& what, std::int64_t limitBytes)
{
    return what + " ist größer als " + std::to_string(limitBytes / (1024 * 1024)) +
           " MB und wird nicht gelesen (Einstellung " + kMaxCalendarSizeMBValue + ")";
}
