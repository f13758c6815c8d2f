// A full synchronisation run with 1,000 entries on a dummy phone and 20,000
// entries in the local calendar: wall time split into the phone, the files
// and the comparisons, and the peak memory of the process.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "base/profilestore.h"
#include "model/calendar.h"
#include "phone/gammuapi.h"
#include "settings/calendarinfo.h"
#include "view/meriloview.h"

#include "tests/support/dummyphone.h"
#include "tests/support/tempdir.h"

namespace {
using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// Adds up the time spent inside Gammu's calendar calls.
class CTimedGammu : public CGammuApi {
public:
    // Grows with every timed call until TimedRun sets it back to zero.
    Clock::duration m_Spent{};
    // Runs the call, adds its time to m_Spent and hands the error code on unchanged, so the view
    // sees the same results as without timing. Calls that are not overridden below count towards
    // the total time but not towards the phone's share.
    template <typename F>
    GSM_Error Timed(F f)
    {
        const auto start = Clock::now();
        const GSM_Error error = f();
        m_Spent += Clock::now() - start;
        return error;
    }
    GSM_Error GetCalendarStatus(GSM_StateMachine* s, GSM_CalendarStatus* st) override
    {
        // The class name before the call is essential: a plain virtual call would come back to
        // this override and never end. The same holds for the overrides below.
        return Timed([&] { return CGammuApi::GetCalendarStatus(s, st); });
    }
    GSM_Error GetNextCalendar(GSM_StateMachine* s, GSM_CalendarEntry* n, gboolean b) override
    {
        return Timed([&] { return CGammuApi::GetNextCalendar(s, n, b); });
    }
    GSM_Error AddCalendar(GSM_StateMachine* s, GSM_CalendarEntry* n) override
    {
        return Timed([&] { return CGammuApi::AddCalendar(s, n); });
    }
    GSM_Error DeleteCalendar(GSM_StateMachine* s, GSM_CalendarEntry* n) override
    {
        return Timed([&] { return CGammuApi::DeleteCalendar(s, n); });
    }
    GSM_Error GetToDoStatus(GSM_StateMachine* s, GSM_ToDoStatus* st) override
    {
        return Timed([&] { return CGammuApi::GetToDoStatus(s, st); });
    }
    GSM_Error GetNextToDo(GSM_StateMachine* s, GSM_ToDoEntry* n, gboolean b) override
    {
        return Timed([&] { return CGammuApi::GetNextToDo(s, n, b); });
    }
    GSM_Error AddToDo(GSM_StateMachine* s, GSM_ToDoEntry* n) override
    {
        return Timed([&] { return CGammuApi::AddToDo(s, n); });
    }
    GSM_Error DeleteToDo(GSM_StateMachine* s, GSM_ToDoEntry* n) override
    {
        return Timed([&] { return CGammuApi::DeleteToDo(s, n); });
    }
};

// The highest resident size since the process began, which Linux reports in KiB. It never falls,
// so the figure of the second run also covers everything before it.
long PeakKilobytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Builds iPast entries in the years 2000 to 2019, followed by iFuture entries in 2099, each an
// hour long with its own UID. Entry 25, if past, runs on 26 February 2005 from 13:25 to 14:25.
// Days stop at 28 and end hours at 18, so every date is valid and no entry passes midnight.
std::string LocalCalendarText(int iPast, int iFuture)
{
    std::string ics = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Merilo//Bench//DE\r\n";
    char line[256];
    for (int i = 0; i < iPast + iFuture; ++i) {
        const bool bPast = i < iPast;
        const int year = bPast ? 2000 + i % 20 : 2099;
        std::snprintf(line, sizeof(line),
                      "BEGIN:VEVENT\r\nUID:bench-%d@merilo\r\nDTSTART:%04d%02d%02dT%02d%02d00\r\n"
                      "DTEND:%04d%02d%02dT%02d%02d00\r\nSUMMARY:Termin %d im Büro\r\nLOCATION:Raum %d\r\nEND:VEVENT\r\n",
                      i, year, 1 + i % 12, 1 + i % 28, 8 + i % 10, i % 60, year, 1 + i % 12, 1 + i % 28, 9 + i % 10,
                      i % 60, i, i % 50);
        ics += line;
    }
    return ics + "END:VCALENDAR\r\n";
}

// Times are in seconds. The files and comparisons are timed again after the run, so together with
// the phone they need not add up to the total.
struct RunFigures {
    double total, phone, files, comparisons;
    long peakKb;
};

// Times the pieces the run is made of, on the files the run left behind.
void TimeFilesAndComparisons(IProfileStore& profile, double& files, double& comparisons)
{
    const auto start = Clock::now();
    CCalendar local(profile), localBackup(profile), phone(profile), phoneBackup(profile), master(profile);
    // The local calendar is read twice, as local and as master, so the reading time covers five
    // calendars.
    local.ReadFile("kalender.ics", "", "");
    localBackup.ReadFile("local_backup.ics", "", "");
    phone.ReadFile("phone.ics", "", "");
    phoneBackup.ReadFile("phone_backup.ics", "", "");
    master.ReadFile("kalender.ics", "", "");
    const auto read = Clock::now();
    CCalendar a(profile), b(profile), c(profile), d(profile);
    // The first two calls look for entries that one side has and the backup of the other side
    // lacks. The last two look for entries that a side's own backup still has but the side itself
    // has lost.
    phoneBackup.CollectMissing(local, a);
    localBackup.CollectMissing(phone, b);
    phone.CollectMissing(phoneBackup, c);
    local.CollectMissing(localBackup, d);
    const auto compared = Clock::now();
    for (CCalendar* calendar : {&phone, &local, &master, &phoneBackup, &localBackup}) {
        // Writing under other names leaves the files of the run as they were, which the second run
        // needs to find nothing changed.
        calendar->SetFileName(calendar->GetFileName() + ".bench");
        calendar->WriteFile(false);
    }
    const auto written = Clock::now();
    // The comparisons lie between reading and writing, so the time for files is the sum of the two
    // outer spans.
    files = Seconds(read - start) + Seconds(written - compared);
    comparisons = Seconds(compared - read);
}

RunFigures TimedRun(CMeriloView& view, CTimedGammu& gammu, IProfileStore& profile)
{
    // Without this the second run would also count the phone time of the first.
    gammu.m_Spent = {};
    const auto start = Clock::now();
    if (!view.OnSyncCalendar())
        std::fprintf(stderr, "run failed:%s\n", view.GetStatus().c_str());
    RunFigures figures{};
    // Total and peak are taken before TimeFilesAndComparisons, so that its five extra calendars do
    // not count towards this run.
    figures.total = Seconds(Clock::now() - start);
    figures.phone = Seconds(gammu.m_Spent);
    figures.peakKb = PeakKilobytes();
    TimeFilesAndComparisons(profile, figures.files, figures.comparisons);
    return figures;
}

void Print(const char* name, const RunFigures& f)
{
    std::printf("%-38s total %7.2f s | phone (Gammu) %6.2f s | files %6.2f s | comparisons %6.2f s | peak RSS %6.1f MB\n",
                name, f.total, f.phone, f.files, f.comparisons, f.peakKb / 1024.0);
}
} // namespace

int main()
{
    CIsolatedEnv env;
    CDummyPhone dummy;
    for (int i = 0; i < 1000; ++i) {
        // These dates lie in 2099 like the local entries to come, but the texts differ, so neither
        // side starts with the entries of the other.
        auto entry = MakeCalendarEntry(GSM_CAL_MEETING, MakeDate(2099, 1 + i % 12, 1 + i % 28, 8 + i % 10, i % 60),
                                       "Telefontermin " + std::to_string(i));
        AddTextSub(*entry, CAL_LOCATION, "Besprechungsraum " + std::to_string(i % 20));
        dummy.AddCalendar(*entry);
    }
    WriteWholeFile(env.WorkDir() / "kalender.ics", LocalCalendarText(19000, 1000));

    CMemoryProfile profile;
    CCalendarInfoList sources;
    // The same file serves as source and destination. Both settings are in the profile before the
    // view is created on it.
    sources.Add(CCalendarInfo("kalender.ics", "", ""));
    sources.Save(profile, kSourceCalendarSection);
    CCalendarInfo("kalender.ics", "", "").Save(profile, kDestinationCalendarSection);

    // Declared before the view, which is given its address, and therefore destroyed after it.
    CTimedGammu gammu;
    CMeriloView view(profile);
    view.SetGammuApi(&gammu);
    view.SetGammuConfigPath(dummy.GammuRC());
    view.SetSyncPause(0);
    view.OnInitialUpdate();
    if (!view.ConnectPhone()) {
        std::fprintf(stderr, "no dummy phone:%s\n", view.GetStatus().c_str());
        return 1;
    }

    std::printf("bench_sync: 1,000 phone entries, 20,000 local entries (19,000 past, 1,000 to come)\n");
    // The second run works on the phone and the files as the first one left them, so the order of
    // these two lines matters.
    Print("first run (1,000 added each way)", TimedRun(view, gammu, profile));
    Print("second run (nothing changed)", TimedRun(view, gammu, profile));
    view.DisconnectPhone();
    return 0;
}
