// Merilo beside the bare tools it is built on, side by side in one run, each
// figure the median of three: a run that changes nothing against one libical
// parse of the master (processor time), `show --json` against the same parse,
// reading a CalDAV collection against curl's PROPFIND and REPORT (wall time,
// Radicale on 127.0.0.1) and reading a dummy phone against Gammu's own
// getallcalendar and getalltodo (processor time, connecting included). Run
// from a release build: bench_ratios [events of the larger run].

#include <libical/ical.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/profilestore.h"
#include "base/syncinfo.h"
#include "bench/cpuclock.h"
#include "model/calendar.h"
#include "settings/calendarinfo.h"
#include "view/meriloview.h"

#include "tests/support/dummyphone.h"
#include "tests/support/radicaleserver.h"
#include "tests/support/tempdir.h"

namespace fs = std::filesystem;

namespace {

// Sorts its own copy, so the caller's list keeps its order. The list must not be empty; with an
// even count the upper of the two middle values is taken.
double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The braces fix the order, so the three measurements run one after another. A single outlier has
// no effect: 1.0, 5.0 and 1.1 give 1.1.
double MedianOf3(const std::function<double()>& measure)
{
    return Median({measure(), measure(), measure()});
}

// The steady clock doesn't jump when the system time is set. Wall time suits the CalDAV rows,
// where much of the work is done by the server and not by this process.
double WallSeconds(const std::function<void()>& step)
{
    const auto start = std::chrono::steady_clock::now();
    step();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double CpuSecondsOf(const std::function<void()>& step)
{
    const double start = CpuSeconds();
    step();
    return CpuSeconds() - start;
}

// Processor time of a child program, its output thrown away.
double ChildCpuSeconds(const std::vector<std::string>& args)
{
    // wait4 below reports the usage of this one child, so children that ran earlier don't add to
    // the figure.
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        // execv wants a null-terminated array of non-const pointers but leaves the strings
        // unchanged. It doesn't search PATH, so args[0] has to be a path to the program.
        std::vector<char*> argv;
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        // Reached only when execv fails. _exit leaves the output buffers inherited from the parent
        // unwritten, and 127 makes the parent report the failure.
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    // A failure is only reported on stderr; the time is still returned and goes into the row.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::fprintf(stderr, "%s failed\n", args[0].c_str());
    // User and system time together: 1 s and 250000 µs give 1.25.
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// Drops the processor time and keeps the elapsed time, which includes starting the program and
// waiting for its end.
double ChildWallSeconds(const std::vector<std::string>& args)
{
    return WallSeconds([&] { ChildCpuSeconds(args); });
}

// Past events spread over the years 2001 to 2020, the others all lie in 2099. Number 25 in the
// past starts on 2006-02-26 at 13:00 UTC and ends at 13:30. Days stop at 28, so every month has
// them.
std::string Event(int i, bool bPast)
{
    char buf[1024];
    const int year = bPast ? 2001 + i % 20 : 2099;
    std::snprintf(buf, sizeof buf,
                  "BEGIN:VEVENT\r\nUID:%d-bench@example.org\r\nDTSTAMP:20200101T000000Z\r\n"
                  "DTSTART:%04d%02d%02dT%02d0000Z\r\nDTEND:%04d%02d%02dT%02d3000Z\r\n"
                  "SUMMARY:Termin %d mit Jörg\\, Anna und Björn\r\nLOCATION:Raum %d\r\n"
                  "DESCRIPTION:Eine längere Beschreibung\\nmit zwei Zeilen\r\n"
                  "BEGIN:VALARM\r\nACTION:DISPLAY\r\nDESCRIPTION:Erinnerung\r\nTRIGGER:-PT15M\r\n"
                  "END:VALARM\r\nEND:VEVENT\r\n",
                  i, year, 1 + i % 12, 1 + i % 28, 8 + i % 10, year, 1 + i % 12, 1 + i % 28, 8 + i % 10, i, i % 50);
    return buf;
}

// `events` events, all but `future` of them in the past (never carried to
// the phone).
std::string CalendarText(int events, int future)
{
    // The events ahead come first: with 20000 events and 50 in the future, numbers 0 to 49 lie in
    // 2099 and the rest in the past.
    std::string text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Merilo//Bench//DE\r\n";
    for (int i = 0; i < events; ++i)
        text += Event(i, i >= future);
    return text + "END:VCALENDAR\r\n";
}

// The text is already in memory, so this is parsing and freeing without any file access.
double LibicalParse(const std::string& text)
{
    return CpuSecondsOf([&] { icalcomponent_free(icalparser_parse_string(text.c_str())); });
}

// Both figures must be in the same unit. The last column is Merilo's time divided by the bare
// tool's, so 2.00x means twice as long.
void Ratio(const char* what, double merilo, const char* against, double base, const char* unit)
{
    std::printf("%-44s %8.3f %s | %-36s %8.3f %s | %5.2fx\n", what, merilo, unit, against, base, unit, merilo / base);
}

// A run that changes nothing, the master a local file that is the only source.
void NoChangeRun(int events)
{
    CIsolatedEnv env;
    CDummyPhone dummy;
    const std::string text = CalendarText(events, 50);
    WriteWholeFile(env.WorkDir() / "kalender.ics", text);
    CMemoryProfile profile;
    CCalendarInfoList sources;
    sources.Add(CCalendarInfo("kalender.ics", "", ""));
    sources.Save(profile, kSourceCalendarSection);
    CCalendarInfo("kalender.ics", "", "").Save(profile, kDestinationCalendarSection);
    CMeriloView view(profile);
    view.SetGammuConfigPath(dummy.GammuRC());
    view.SetSyncPause(0);
    view.OnInitialUpdate();
    if (!view.ConnectPhone()) {
        std::fprintf(stderr, "no dummy phone\n");
        return;
    }
    // This run is left out of the figures: it brings the events ahead to the phone, so that the
    // measured runs after it find nothing left to change.
    if (!view.OnSyncCalendar())
        std::fprintf(stderr, "first run failed\n");
    const double run = MedianOf3([&] {
        return CpuSecondsOf([&] {
            if (!view.OnSyncCalendar())
                std::fprintf(stderr, "run failed\n");
        });
    });
    view.DisconnectPhone();
    rusage usage{};
    // Taken before the libical parses, so that their trees can't raise the peak reported for the
    // sync runs.
    getrusage(RUSAGE_SELF, &usage);
    const double parse = MedianOf3([&] { return LibicalParse(text); });
    char what[64];
    std::snprintf(what, sizeof what, "run without changes, %d events", events);
    Ratio(what, run, "one libical parse of the master", parse, "s CPU");
    std::printf("%-44s %8.1f MB peak resident (first run and three more)\n", "", usage.ru_maxrss / 1024.0);
}

// In a child of its own, so that its peak memory is its own.
void InChild(const std::function<void()>& step)
{
    // Text still in the buffer would be copied by fork and printed by both processes.
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        step();
        // _exit doesn't flush stdio, so without this the child's row would be lost when the output
        // goes to a pipe or file.
        std::fflush(stdout);
        _exit(0);
    }
    int status = 0;
    // Waiting keeps the measurements from overlapping.
    waitpid(pid, &status, 0);
}

// All events lie ahead here. Merilo's side includes starting the program and reading the file,
// while the parse works on text in memory.
void ShowJson(int events)
{
    CIsolatedEnv env;
    const std::string text = CalendarText(events, events);
    const fs::path file = env.WorkDir() / "kalender.ics";
    WriteWholeFile(file, text);
    const double show = MedianOf3([&] { return ChildCpuSeconds({MERILO_CLI_PATH, "show", "--json", file.string()}); });
    const double parse = MedianOf3([&] { return LibicalParse(text); });
    char what[64];
    std::snprintf(what, sizeof what, "show --json, %d events", events);
    Ratio(what, show, "one libical parse of the file", parse, "s CPU");
}

void CalDavRead(int events)
{
    CIsolatedEnv env;
    CRadicaleServer server(false);
    server.MakeCalendar("bench");
    // The events are written straight into the server's storage, one file each, which spares
    // thousands of uploads. The collection has to be created first.
    const fs::path folder = server.Storage() / "collection-root" / server.User() / "bench";
    for (int i = 0; i < events; ++i)
        WriteWholeFile(folder / (std::to_string(i) + "-bench.ics"),
                       "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Merilo//Bench//DE\r\n" + Event(i, false) +
                           "END:VCALENDAR\r\n");
    CMemoryProfile profile;
    // Starts with an empty calendar each time and compares the count, so an incomplete read shows
    // up on stderr instead of passing as a fast one.
    auto Read = [&] {
        CCalendar calendar(profile);
        if (calendar.ReadFile(server.Name("bench"), server.User(), server.Password()) != ERR_NONE ||
            int(calendar.GetCalendarCount()) != events) {
            std::fprintf(stderr, "CalDAV read failed (%zu of %d)\n", calendar.GetCalendarCount(), events);
            for (const std::string& line : calendar.TakeMessages())
                std::fprintf(stderr, "  %s\n", line.c_str());
        }
    };
    Read(); // Radicale fills its cache
    const double merilo = MedianOf3([&] { return WallSeconds(Read); });
    const std::string login = server.User() + ":" + server.Password();
    const std::string url = server.Url("bench");
    // Adds up two separate curl processes, each with its own start and connection. With -f an HTTP
    // error gives a non-zero exit status, which ChildCpuSeconds reports.
    const double curl = MedianOf3([&] {
        return ChildWallSeconds({"/usr/bin/curl", "-sf", "-o", "/dev/null", "-u", login, "-X", "PROPFIND", "-H",
                                 "Depth: 0", "-H", "Content-Type: application/xml; charset=utf-8", "--data-binary",
                                 R"(<?xml version="1.0" encoding="utf-8"?>
<d:propfind xmlns:d="DAV:"><d:prop><d:resourcetype/></d:prop></d:propfind>)",
                                 url}) +
               ChildWallSeconds({"/usr/bin/curl", "-sf", "-o", "/dev/null", "-u", login, "-X", "REPORT", "-H",
                                 "Depth: 1", "-H", "Content-Type: application/xml; charset=utf-8", "--data-binary",
                                 R"(<?xml version="1.0" encoding="utf-8"?>
<c:calendar-query xmlns:d="DAV:" xmlns:c="urn:ietf:params:xml:ns:caldav">
<d:prop><d:getetag/><c:calendar-data/></d:prop>
<c:filter><c:comp-filter name="VCALENDAR"/></c:filter>
</c:calendar-query>)",
                                 url});
    });
    char what[64];
    std::snprintf(what, sizeof what, "CalDAV read, %d events", events);
    Ratio(what, merilo, "curl PROPFIND + REPORT", curl, "s wall");
}

// The dummy phone's entries are files: one made by Gammu, the rest copies.
void PhoneRead(int entries)
{
    CIsolatedEnv env;
    CDummyPhone dummy;
    dummy.AddCalendar(*MakeCalendarEntry(GSM_CAL_MEETING, MakeDate(2099, 3, 4, 10, 0), "Telefontermin X000000"));
    const fs::path first = dummy.PhoneDir() / "calendar" / "1";
    const std::string entry = ReadWholeFile(first);
    // The placeholder in the summary is looked up once, and its position holds for every copy.
    const std::size_t at = entry.find("X000000");
    for (int i = 2; i <= entries; ++i) {
        std::string copy = entry;
        if (at != std::string::npos) {
            char number[16];
            // The replacement has the same seven characters as the placeholder, such as X000042
            // for 42, so nothing else in the entry shifts.
            std::snprintf(number, sizeof number, "X%06d", i);
            copy.replace(at, 7, number);
        }
        // The file name is the entry's location, so the copies take up locations 2 to the
        // requested count.
        WriteWholeFile(dummy.PhoneDir() / "calendar" / std::to_string(i), copy);
    }
    auto Read = [&] {
        // Each read sets up and closes its own connection, because each gammu command it is
        // compared with does so too.
        GSM_StateMachine* s = GSM_AllocStateMachine();
        INI_Section* config = nullptr;
        if (GSM_FindGammuRC(&config, dummy.GammuRC().c_str()) != ERR_NONE ||
            GSM_ReadConfig(config, GSM_GetConfig(s, 0), 0) != ERR_NONE) {
            std::fprintf(stderr, "no gammurc\n");
            return;
        }
        GSM_SetConfigNum(s, 1);
        if (GSM_InitConnection(s, 1) != ERR_NONE) {
            std::fprintf(stderr, "no dummy phone\n");
            return;
        }
        CMemoryProfile profile;
        CCalendar phone(profile);
        if (phone.ReadFromPhone(s) != ERR_NONE || int(phone.GetCalendarCount()) != entries)
            std::fprintf(stderr, "phone read failed (%zu)\n", phone.GetCalendarCount());
        // The connection has to be closed while its state machine still exists.
        GSM_TerminateConnection(s);
        GSM_FreeStateMachine(s);
        INI_Free(config);
    };
    const double merilo = MedianOf3([&] { return CpuSecondsOf(Read); });
    const double gammu = MedianOf3([&] {
        // Two processes, since gammu reads calendar and to-do entries with separate commands,
        // while ReadFromPhone is called once.
        return ChildCpuSeconds({"/usr/bin/gammu", "-c", dummy.GammuRC(), "getallcalendar"}) +
               ChildCpuSeconds({"/usr/bin/gammu", "-c", dummy.GammuRC(), "getalltodo"});
    });
    char what[64];
    std::snprintf(what, sizeof what, "phone read, %d entries", entries);
    Ratio(what, merilo, "gammu getallcalendar + getalltodo", gammu, "s CPU");
}

} // namespace

int main(int argc, char** argv)
{
    const int large = argc > 1 ? std::atoi(argv[1]) : 100000;
    // "bench_ratios 2000 caldav" runs just the CalDAV comparison, with 2000 events, and skips the
    // rest.
    if (argc > 2 && std::string(argv[2]) == "caldav") {
        CalDavRead(large);
        return 0;
    }
    std::printf("bench_ratios: Merilo | the bare tool | ratio (medians of three)\n");
    // Each size gets its own process because the peak never falls: in a shared one, the second row
    // could not show less than the first.
    InChild([] { NoChangeRun(20000); });
    InChild([&] { NoChangeRun(large); });
    ShowJson(20000);
    // Two sizes of the same measurement show whether the ratio holds as the number of entries
    // grows.
    CalDavRead(1000);
    CalDavRead(5000);
    PhoneRead(1000);
    PhoneRead(5000);
    return 0;
}
