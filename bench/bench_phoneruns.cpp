// Large phones: matching the entries to delete with the phone's records, and
// the past test of the set operations. Run from a release build:
// bench_phoneruns [largest size]. Times are processor time, the best of three
// runs; Gammu's delete calls are left out (a phone that accepts every one).
// Beside the past test stands a bare walk that reads every record once: with
// records spread over a large heap, the walk alone grows faster than the
// number of entries (the processor's caches), and the past test with it.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "base/profilestore.h"
#include "bench/cpuclock.h"
#include "model/calendar.h"
#include "phone/gammuapi.h"
#include "view/meriloview.h"

namespace
{

// Accepts every deletion without a phone.
class CAcceptingPhone : public CGammuApi
{
  public:
    GSM_Error DeleteCalendar(GSM_StateMachine*, GSM_CalendarEntry*) override
    {
        ++m_iDeleted;
        return ERR_NONE;
    }
    GSM_Error DeleteToDo(GSM_StateMachine*, GSM_ToDoEntry*) override
    {
        ++m_iDeleted;
        return ERR_NONE;
    }
    long m_iDeleted = 0;
};

void SetText(unsigned char* field, const std::string& ascii)
{
    for (std::size_t i = 0; i < ascii.size(); ++i) {
        field[2 * i] = 0;
        field[2 * i + 1] = static_cast<unsigned char>(ascii[i]);
    }
    field[2 * ascii.size()] = 0;
    field[2 * ascii.size() + 1] = 0;
}

// A phone entry with start, end and text; entries with the same seed are
// equal. Years before 2020 lie in the past, 2099 ahead.
std::unique_ptr<CCalendarEntry> PhoneEntry(GSM_CalendarEntry& scratch, int seed, int year)
{
    std::memset(&scratch, 0, sizeof(scratch));
    scratch.Type = GSM_CAL_MEETING;
    scratch.Location = seed + 1;
    scratch.EntriesNum = 3;
    GSM_DateTime date{};
    date.Year = year;
    date.Month = 1 + (seed / 28) % 12;
    date.Day = 1 + seed % 28;
    date.Hour = 8 + seed % 10;
    date.Timezone = 7200;
    scratch.Entries[0].EntryType = CAL_START_DATETIME;
    scratch.Entries[0].Date = date;
    scratch.Entries[1].EntryType = CAL_END_DATETIME;
    date.Minute = 45;
    scratch.Entries[1].Date = date;
    scratch.Entries[2].EntryType = CAL_TEXT;
    SetText(scratch.Entries[2].Text, "Telefontermin " + std::to_string(seed));
    return std::make_unique<CCalendarEntry>(scratch);
}

void Fill(CCalendar& calendar, GSM_CalendarEntry& scratch, int count, bool bIdentical, int year)
{
    for (int i = 0; i < count; ++i)
        calendar.AppendCalendarEntry(PhoneEntry(scratch, bIdentical ? 7 : i, year));
}

// Every entry of the phone is to be deleted.
double DeleteAll(IProfileStore& profile, GSM_CalendarEntry& scratch, int n, bool bIdentical)
{
    double best = 1e30;
    for (int run = 0; run < 3; ++run) {
        CCalendar phone(profile), toDelete(profile);
        Fill(phone, scratch, n, bIdentical, 2099);
        Fill(toDelete, scratch, n, bIdentical, 2099);
        CAcceptingPhone gammu;
        CMeriloView view(profile);
        view.SetGammuApi(&gammu);
        GSM_StateMachine* pNoMachine = reinterpret_cast<GSM_StateMachine*>(&gammu);
        view.m_pStateMachine = pNoMachine;
        const double start = CpuSeconds();
        const bool bOk = view.DeleteFromPhone(toDelete, phone, false);
        best = std::min(best, CpuSeconds() - start);
        view.m_pStateMachine = nullptr;
        if (!bOk || gammu.m_iDeleted != n) {
            std::fprintf(stderr, "unexpected deletions: %ld of %d\n", gammu.m_iDeleted, n);
            std::exit(1);
        }
    }
    return best;
}

struct PastFigures {
    double walk;
    double append;
    double collectPast;
};

// Past entries: AppendFrom skips them, CollectPast takes them; both test
// every entry.
PastFigures PastTests(IProfileStore& profile, GSM_CalendarEntry& scratch, int n)
{
    PastFigures best{1e30, 1e30, 1e30};
    for (int run = 0; run < 3; ++run) {
        CCalendar phone(profile), appended(profile), past(profile);
        Fill(phone, scratch, n / 2, false, 2001);
        Fill(phone, scratch, n - n / 2, false, 2099);
        double start = CpuSeconds();
        long subEntries = 0;
        for (const auto& entry : phone.CalendarEntries())
            subEntries += entry->GetSubEntryCount();
        best.walk = std::min(best.walk, CpuSeconds() - start);
        if (subEntries != 3L * n) {
            std::fprintf(stderr, "unexpected walk\n");
            std::exit(1);
        }
        start = CpuSeconds();
        appended.AppendFrom(phone);
        best.append = std::min(best.append, CpuSeconds() - start);
        start = CpuSeconds();
        phone.CollectPast(past);
        best.collectPast = std::min(best.collectPast, CpuSeconds() - start);
        if (appended.GetCalendarCount() != std::size_t(n - n / 2) || past.GetCalendarCount() != std::size_t(n / 2)) {
            std::fprintf(stderr, "unexpected past test results\n");
            std::exit(1);
        }
    }
    return best;
}

} // namespace

int main(int argc, char** argv)
{
    const int largest = argc > 1 ? std::atoi(argv[1]) : 100000;
    CMemoryProfile profile;
    auto scratch = std::make_unique<GSM_CalendarEntry>();

    std::printf("%8s %18s %18s %14s %14s %14s\n", "entries", "delete distinct", "delete identical", "bare walk",
                "AppendFrom", "CollectPast");
    std::vector<std::pair<int, std::vector<double>>> rows;
    for (int n : {8000, 20000, 50000, 100000}) {
        if (n > largest)
            break;
        const double distinct = DeleteAll(profile, *scratch, n, false);
        const double identical = DeleteAll(profile, *scratch, n, true);
        const PastFigures past = PastTests(profile, *scratch, n);
        rows.push_back({n, {distinct, identical, past.walk, past.append, past.collectPast}});
        std::printf("%8d %16.4f s %16.4f s %12.4f s %12.4f s %12.4f s\n", n, distinct, identical, past.walk,
                    past.append, past.collectPast);
    }
    if (rows.size() >= 2 && rows.front().first == 8000 && rows.back().first == 100000) {
        const auto& small = rows[1].second;
        const auto& large = rows.back().second;
        std::printf("100,000 / 20,000 entries: %.1fx %.1fx %.1fx %.1fx %.1fx (linear: 5x)\n", large[0] / small[0],
                    large[1] / small[1], large[2] / small[2], large[3] / small[3], large[4] / small[4]);
    }
    std::printf("goal: 8,000 deletions matched in under 0.05 s\n");
    return 0;
}
