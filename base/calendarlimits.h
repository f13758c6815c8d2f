#pragma once

#include <cstdint>
#include <string>

class IProfileStore;

// Limits of the "Settings" section that keep odd inputs from hanging a run or
// exhausting memory.
inline constexpr const char* kMaxCalendarSizeMBValue = "MaxCalendarSizeMB";
inline constexpr int kDefaultMaxCalendarSizeMB = 64;
inline constexpr const char* kTransferDeadlineValue = "TransferDeadlineSeconds";
inline constexpr int kDefaultTransferDeadlineSeconds = 600;
inline constexpr const char* kTransferStallValue = "TransferStallSeconds";
inline constexpr int kDefaultTransferStallSeconds = 30;
// How many time-stamped copies of the master calendar stay.
inline constexpr const char* kKeptMasterCopiesValue = "KeptMasterCopies";
inline constexpr int kDefaultKeptMasterCopies = 30;

// How many weeks ahead a series the phone cannot hold is shown there as
// single entries.
inline constexpr const char* kSeriesHorizonWeeksValue = "SeriesHorizonWeeks";
inline constexpr int kDefaultSeriesHorizonWeeks = 8;

// A calendar file larger than this is refused before it is read.
std::int64_t MaxCalendarBytes(const IProfileStore& profile);
int MaxCalendarSizeMB(const IProfileStore& profile);
// A whole remote transfer must end within this many seconds.
int TransferDeadlineSeconds(const IProfileStore& profile);
// A transfer that moves no byte for this many seconds ends.
int TransferStallSeconds(const IProfileStore& profile);
int SeriesHorizonWeeks(const IProfileStore& profile);
int SeriesHorizonDays(const IProfileStore& profile);
// "`what` ist größer als N MB und wird nicht gelesen (Einstellung ...)" for
// the limit of MaxCalendarSizeMB in bytes.
std::string TooLargeLine(const std::string& what, std::int64_t limitBytes);
