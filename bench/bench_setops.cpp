// Set operations on large calendars, and the memory a calendar takes.
// Run from a release build: bench_setops [largest size]. Times are processor
// time, the best of five runs.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/profilestore.h"
#include "bench/cpuclock.h"
#include "model/calendar.h"

namespace
{

// Finds the VmRSS line and lets atol skip the blanks after the six characters of "VmRSS:" and stop
// before the unit. Gives -1 where the status file or that line is absent.
long ResidentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return -1;
}

// Writes each character as two bytes, a zero and then the ASCII code, and ends with two zero
// bytes. The field must hold 2 * size + 2 bytes, so 60 characters take 122. Characters beyond
// ASCII would come out as separate bytes.
void SetText(unsigned char* field, const std::string& ascii)
{
    for (std::size_t i = 0; i < ascii.size(); ++i) {
        field[2 * i] = 0;
        field[2 * i + 1] = static_cast<unsigned char>(ascii[i]);
    }
    field[2 * ascii.size()] = 0;
    field[2 * ascii.size() + 1] = 0;
}

// Turns a running day number into a valid date by giving each month 28 days and so each year 336.
// Day 700 becomes year 2101, month 1 + 25 % 12 = 2, day 1.
GSM_DateTime Date(int day, int hour, int minute)
{
    GSM_DateTime d{};
    d.Year = 2099 + day / 336;
    d.Month = 1 + (day / 28) % 12;
    d.Day = 1 + day % 28;
    d.Hour = hour;
    d.Minute = minute;
    d.Timezone = 7200;
    return d;
}

// A typical entry: start, end, alarm, a 60-character text and a description.
// Entries with the same seed are equal.
std::unique_ptr<CCalendarEntry> TypicalEntry(GSM_CalendarEntry& scratch, int seed)
{
    scratch.Type = GSM_CAL_MEETING;
    scratch.Location = seed;
    // Must match the number of sub-entries filled in below.
    scratch.EntriesNum = 5;
    // Six entries fall on a day, at 8 to 13 o'clock. Seed 13 gives day 2, from 9:00 to 9:45, with
    // the alarm at 8:45.
    const int day = seed / 6;
    const int hour = 8 + seed % 6;
    GSM_SubCalendarEntry* sub = scratch.Entries;
    sub[0].EntryType = CAL_START_DATETIME;
    sub[0].Date = Date(day, hour, 0);
    sub[1].EntryType = CAL_END_DATETIME;
    sub[1].Date = Date(day, hour, 45);
    sub[2].EntryType = CAL_TONE_ALARM_DATETIME;
    sub[2].Date = Date(day, hour - 1, 45);
    sub[3].EntryType = CAL_TEXT;
    char text[128];
    std::snprintf(text, sizeof(text), "Besprechung Projekt %06d mit dem Team im Raum Nord, Ebene 2", seed);
    // With a six-digit number the text has 61 characters, so the cut drops the last one. The
    // number stands well before the cut and still tells the seeds apart.
    SetText(sub[3].Text, std::string(text).substr(0, 60));
    sub[4].EntryType = CAL_DESCRIPTION;
    SetText(sub[4].Text, "Unterlagen mitbringen; Protokoll schreibt die Vertretung.");
    return std::make_unique<CCalendarEntry>(scratch);
}

// Uses the seeds first to first + count - 1, so calendars filled from overlapping ranges share
// equal entries.
void Fill(CCalendar& calendar, GSM_CalendarEntry& scratch, int first, int count)
{
    for (int i = 0; i < count; ++i)
        calendar.AppendCalendarEntry(TypicalEntry(scratch, first + i));
}

struct Figures {
    double collect;
    double append;
    double remove;
};

// Source and calendar of n entries each; nine in ten of them are in both.
Figures Measure(IProfileStore& profile, GSM_CalendarEntry& scratch, int n)
{
    Figures best{1e9, 1e9, 1e9};
    const int runs = 5;
    for (int run = 0; run < runs; ++run) {
        // Each run needs fresh calendars, because the timed calls fill target and appended and
        // shrink reference.
        CCalendar source(profile), reference(profile), target(profile), appended(profile);
        // For n = 1000 the source has seeds 0 to 999 and the reference 100 to 1099, so 900 are
        // shared and each side has 100 of its own.
        Fill(source, scratch, 0, n);
        Fill(reference, scratch, n / 10, n);

        double start = CpuSeconds();
        // Has to come before RemoveMatching, which takes the shared entries out of reference and
        // would leave far more of them missing here.
        reference.CollectMissing(source, target);
        best.collect = std::min(best.collect, CpuSeconds() - start);

        start = CpuSeconds();
        appended.AppendFrom(source);
        best.append = std::min(best.append, CpuSeconds() - start);

        start = CpuSeconds();
        reference.RemoveMatching(source);
        best.remove = std::min(best.remove, CpuSeconds() - start);

        // Stops the program on a wrong count, so that no time is printed for a wrong result.
        if (target.GetCalendarCount() != std::size_t(n / 10) ||
            appended.GetCalendarCount() != std::size_t(n) ||
            reference.GetCalendarCount() != std::size_t(n / 10)) {
            std::fprintf(stderr, "unexpected result sizes\n");
            std::exit(1);
        }
    }
    return best;
}

} // namespace

int main(int argc, char** argv)
{
    const int largest = argc > 1 ? std::atoi(argv[1]) : 50000;
    CMemoryProfile profile;
    auto scratch = std::make_unique<GSM_CalendarEntry>();
    std::memset(scratch.get(), 0, sizeof(GSM_CalendarEntry));

    {
        // Measured before the timed runs, since memory they had freed could be reused and hide the
        // growth. The calendar is gone at the end of this block.
        const long before = ResidentKiB();
        CCalendar calendar(profile);
        Fill(calendar, *scratch, 0, largest);
        const long after = ResidentKiB();
        std::printf(
            "memory: %d entries, resident %ld KiB in all, %ld KiB for the calendar, %.0f bytes per entry\n",
            largest, after, after - before, (after - before) * 1024.0 / largest);
    }

    std::printf("%8s %14s %14s %14s\n", "entries", "CollectMissing", "AppendFrom", "RemoveMatching");
    std::vector<std::pair<int, Figures>> results;
    for (int n : {1000, 5000, 10000, 50000}) {
        if (n > largest)
            break;
        Figures f = Measure(profile, *scratch, n);
        results.emplace_back(n, f);
        std::printf("%8d %12.4f s %12.4f s %12.4f s\n", n, f.collect, f.append, f.remove);
    }
    // The pointer leads into results, which no longer grows from here on. Sizes that were not run
    // give nullptr, and ratio then prints nothing.
    const auto find = [&](int n) -> const Figures* {
        for (const auto& [size, f] : results)
            if (size == n)
                return &f;
        return nullptr;
    };
    const auto ratio = [&](int small, int large, const char* goal) {
        const Figures* a = find(small);
        const Figures* b = find(large);
        if (a && b)
            std::printf("%d / %d entries: CollectMissing %.1fx, AppendFrom %.1fx, RemoveMatching %.1fx%s\n",
                        large, small, b->collect / a->collect, b->append / a->append, b->remove / a->remove,
                        goal);
    };
    // Ten times the entries, so linear growth would show about 10x.
    ratio(5000, 50000, " (goal <= 15x)");
    ratio(10000, 50000, "");
    return 0;
}
