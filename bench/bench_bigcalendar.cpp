// Memory for one very large calendar file (default 200 MB): peak resident
// size while it is read, and while it is read and written back. Each step
// runs in a child process of its own so that the peaks do not mix. Run from
// a release build: bench_bigcalendar [megabytes].

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "base/profilestore.h"
#include "model/calendar.h"

namespace
{

// Peak resident size of a child that runs `step`, in KiB; -1 if it failed.
long ChildPeakKiB(const std::function<bool()>& step)
{
    const pid_t pid = fork();
    // _exit skips stdio flushing and static destructors; a normal exit could print the parent's
    // buffered output a second time.
    if (pid == 0)
        _exit(step() ? 0 : 1);
    int status = 0;
    rusage usage{};
    // wait4 gives the usage of this one child, whereas getrusage(RUSAGE_CHILDREN) would report the
    // largest of all children waited for so far.
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return usage.ru_maxrss;
}

std::string Event(int i)
{
    char buf[1024];
    // Days stay within 1 to 28 so that every month is valid, and hours within 8 to 17. For i = 13
    // the event runs on 14 February from 11:00 to 11:30 UTC.
    std::snprintf(buf, sizeof buf,
                  "BEGIN:VEVENT\r\nUID:%d-bench@example.org\r\nDTSTAMP:20990101T000000Z\r\n"
                  "DTSTART:2099%02d%02dT%02d0000Z\r\nDTEND:2099%02d%02dT%02d3000Z\r\n"
                  "SUMMARY:Termin %d mit Jörg\\, Anna und Björn\r\nLOCATION:Raum %d\r\n"
                  "DESCRIPTION:Eine längere Beschreibung\\nmit zwei Zeilen\r\n"
                  "BEGIN:VALARM\r\nACTION:DISPLAY\r\nDESCRIPTION:Erinnerung\r\nTRIGGER:-PT15M\r\n"
                  "END:VALARM\r\nEND:VEVENT\r\n",
                  i, 1 + i % 12, 1 + i % 28, 8 + i % 10, 1 + i % 12, 1 + i % 28, 8 + i % 10, i, i % 50);
    return buf;
}

} // namespace

int main(int argc, char** argv)
{
    const long megabytes = argc > 1 ? std::atol(argv[1]) : 200;
    // A writable array, because mkdtemp replaces the X characters in place.
    char folderTemplate[] = "/tmp/bench_bigcalendar.XXXXXX";
    if (!mkdtemp(folderTemplate)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::filesystem::path folder = folderTemplate;
    const std::string file = (folder / "gross.ics").string();
    int entries = 0;
    {
        // The enclosing block closes the stream, so the whole file is on hand before its size is
        // taken and the children read it.
        std::ofstream out(file, std::ios::binary);
        out << "BEGIN:VCALENDAR\r\nPRODID:-//Bench//DE\r\nVERSION:2.0\r\n";
        // Counts decimal megabytes of events, while the report uses MiB: the default 200 prints as
        // about 190.7 MiB.
        for (long size = 0; size < megabytes * 1000 * 1000; ++entries) {
            const std::string event = Event(entries);
            out << event;
            size += static_cast<long>(event.size());
        }
        out << "END:VCALENDAR\r\n";
    }
    const double fileMiB = std::filesystem::file_size(file) / (1024.0 * 1024.0);
    std::printf("%.1f MiB, %d entries\n", fileMiB, entries);

    CMemoryProfile profile;
    // Twice the file's size keeps the reader's limit out of the way; the default of 64 MB is below
    // the 200 MB file.
    profile.WriteProfileInt("Settings", "MaxCalendarSizeMB", static_cast<int>(megabytes * 2));
    // The baseline: what a forked child occupies without doing any work, against which the other
    // two peaks are read.
    const long baseKiB = ChildPeakKiB([] { return true; });
    const long readKiB = ChildPeakKiB([&] {
        CCalendar calendar(profile);
        return calendar.ReadFile(file, "", "") == ERR_NONE;
    });
    const long writeKiB = ChildPeakKiB([&] {
        CCalendar calendar(profile);
        // Reads the file again because nothing from the previous child's memory survives; this
        // peak therefore covers both reading and writing.
        if (calendar.ReadFile(file, "", "") != ERR_NONE)
            return false;
        // The copy gets its own name, so the generated input is not the file being written.
        calendar.SetFileName((folder / "kopie.ics").string());
        return calendar.WriteFile(false);
    });
    const auto show = [&](const char* what, long kib) {
        if (kib < 0)
            std::printf("%-24s failed\n", what);
        else
            std::printf("%-24s peak %8.1f MiB = %4.1f x file\n", what, kib / 1024.0, kib / 1024.0 / fileMiB);
    };
    show("empty process:", baseKiB);
    show("read:", readKiB);
    show("read and write back:", writeKiB);
    std::filesystem::remove_all(folder);
    return 0;
}
