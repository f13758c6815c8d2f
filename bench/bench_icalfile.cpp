// Reading and writing a 20,000-entry iCalendar file, reading side by side
// with libical's own parse of the same file. Run from a release build:
// bench_icalfile [entries]. Times are processor time, the best of three runs
// (of five for the reads); memory is the peak resident size of the process
// after each step.

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>

#include <libical/ical.h>

#include "base/profilestore.h"
#include "bench/cpuclock.h"
#include "formats/icalmapping.h"
#include "model/calendar.h"

namespace
{

// The kernel keeps this figure, KiB on Linux, as a high-water mark for the whole process. It never
// falls, so each later row also carries the peak of the steps before it.
long PeakKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Keeps the smallest processor time of the runs, the one least disturbed by other load. The start
// value of 1e30 only has to lie above any real time; with no runs it would be returned as it is.
double BestOf(int runs, const std::function<void()>& step)
{
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        const double start = CpuSeconds();
        step();
        best = std::min(best, CpuSeconds() - start);
    }
    return best;
}

double BestOfThree(const std::function<void()>& step)
{
    return BestOf(3, step);
}

// Used for Merilo's reads and for libical's alike, so both sides of a printed ratio are the
// minimum of the same number of runs.
constexpr int kReadRuns = 5;

// Turns a running day number into a date that exists in any calendar, by giving every month 28
// days and every year 336. Day 340 gives year 2099 + 1, month 1 + 12 % 12 = 1 and day 1 + 4, which
// is 2100-01-05. Seconds and time zone stay zero.
GSM_DateTime Date(int day, int hour, int minute)
{
    GSM_DateTime d{};
    d.Year = 2099 + day / 336;
    d.Month = 1 + (day / 28) % 12;
    d.Day = 1 + day % 28;
    d.Hour = hour;
    d.Minute = minute;
    return d;
}

// A typical phone entry: start, end, alarm, a 60-character text with umlauts
// and a description.
void FillEvent(GSM_CalendarEntry& e, int seed)
{
    // The caller refills one structure for every entry, so whatever the previous entry left in it
    // has to go first.
    std::memset(&e, 0, sizeof e);
    e.Type = GSM_CAL_MEETING;
    // Has to match the number of slots filled below.
    e.EntriesNum = 5;
    e.Entries[0].EntryType = CAL_START_DATETIME;
    // Six entries share a day, one per hour from 8:00. Seed 20 gives day 3 at 10:00, with the end
    // at 11:30 and the alarm at 9:45, a quarter of an hour before the start.
    e.Entries[0].Date = Date(seed / 6, 8 + seed % 6, 0);
    e.Entries[1].EntryType = CAL_END_DATETIME;
    e.Entries[1].Date = Date(seed / 6, 9 + seed % 6, 30);
    e.Entries[2].EntryType = CAL_TONE_ALARM_DATETIME;
    e.Entries[2].Date = Date(seed / 6, 7 + seed % 6, 45);
    e.Entries[3].EntryType = CAL_TEXT;
    // The number makes each text different; without it entries would differ in their dates alone.
    Utf8ToGammuText("Besprechung Nr. " + std::to_string(seed) + " mit Jörg Müller über die Größe der Straße",
                    e.Entries[3].Text, sizeof e.Entries[3].Text);
    e.Entries[4].EntryType = CAL_DESCRIPTION;
    Utf8ToGammuText("Raum 2.14, bitte Unterlagen mitbringen; danach Mittagessen.", e.Entries[4].Text,
                    sizeof e.Entries[4].Text);
}

// Same scheme as the events, but all six entries of a day are due at 17:00.
void FillToDo(GSM_ToDoEntry& e, int seed)
{
    std::memset(&e, 0, sizeof e);
    e.Type = GSM_CAL_MEMO;
    e.Priority = GSM_Priority_Medium;
    e.EntriesNum = 2;
    e.Entries[0].EntryType = TODO_END_DATETIME;
    e.Entries[0].Date = Date(seed / 6, 17, 0);
    e.Entries[1].EntryType = TODO_TEXT;
    Utf8ToGammuText("Aufgabe " + std::to_string(seed) + ": Belege für die Steuer sortieren", e.Entries[1].Text,
                    sizeof e.Entries[1].Text);
}

// What a calendar program writes: time zones, recurrence, attendees, alarms.
std::string ProgramFile(int entries)
{
    std::string text = "BEGIN:VCALENDAR\r\nPRODID:-//Bench//DE\r\nVERSION:2.0\r\n"
                       "BEGIN:VTIMEZONE\r\nTZID:Europe/Berlin\r\nBEGIN:STANDARD\r\nDTSTART:19701025T030000\r\n"
                       "TZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\nRRULE:FREQ=YEARLY;BYDAY=-1SU;BYMONTH=10\r\n"
                       "END:STANDARD\r\nBEGIN:DAYLIGHT\r\nDTSTART:19700329T020000\r\nTZOFFSETFROM:+0100\r\n"
                       "TZOFFSETTO:+0200\r\nRRULE:FREQ=YEARLY;BYDAY=-1SU;BYMONTH=3\r\nEND:DAYLIGHT\r\n"
                       "END:VTIMEZONE\r\n";
    // One block stays well below this size even with large numbers, so nothing is cut off.
    char buf[1024];
    for (int i = 0; i < entries; ++i) {
        const GSM_DateTime d = Date(i / 6, 8 + i % 6, 0);
        // The doubled backslashes put "\," and "\n" into the file as iCalendar escapes, which the
        // reader has to undo. The end reuses the start's hour with minute 30, so each event lasts
        // half an hour.
        std::snprintf(buf, sizeof buf,
                      "BEGIN:VEVENT\r\nUID:%d-bench@example.org\r\nDTSTAMP:20990101T000000Z\r\n"
                      "DTSTART;TZID=Europe/Berlin:%04d%02d%02dT%02d0000\r\n"
                      "DTEND;TZID=Europe/Berlin:%04d%02d%02dT%02d3000\r\n"
                      "SUMMARY:Termin %d mit Jörg\\, Anna und Björn\r\nLOCATION:Raum %d\r\n"
                      "DESCRIPTION:Eine längere Beschreibung\\nmit zwei Zeilen\r\n"
                      "RRULE:FREQ=WEEKLY;BYDAY=MO;COUNT=10\r\n"
                      "ATTENDEE;CN=Anna;PARTSTAT=ACCEPTED:mailto:anna@example.org\r\n"
                      "BEGIN:VALARM\r\nACTION:DISPLAY\r\nDESCRIPTION:Erinnerung\r\nTRIGGER:-PT15M\r\n"
                      "END:VALARM\r\nEND:VEVENT\r\n",
                      i, d.Year, d.Month, d.Day, d.Hour, d.Year, d.Month, d.Day, d.Hour, i, i % 50);
        text += buf;
    }
    return text + "END:VCALENDAR\r\n";
}

// Binary mode keeps the CRLF line ends as they are. A file that can't be opened yields an empty
// string.
std::string ReadWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// libical alone on the same file: read it and parse it into components.
double PlainLibicalParse(const std::string& path)
{
    // Keeps libical from aborting the process on a parse error. The setting is global and stays in
    // force for everything that runs afterwards.
    icalerror_set_errors_are_fatal(0);
    return BestOf(kReadRuns, [&] {
        // Reading the file and freeing the tree are timed too, because the timed ReadFile step
        // also opens the file and destroys its calendar.
        const std::string text = ReadWhole(path);
        icalcomponent* calendar = icalparser_parse_string(text.c_str());
        icalcomponent_free(calendar);
    });
}

} // namespace

// The steps build on each other: the first writes phone.ics, the second reads it and writes
// copy.ics, and the last writes to copy.ics again.
int main(int argc, char** argv)
{
    const int entries = argc > 1 ? std::atoi(argv[1]) : 20000;
    // A writable array, since mkdtemp puts the real name in place of the X's.
    char folderTemplate[] = "/tmp/bench_icalfile.XXXXXX";
    if (!mkdtemp(folderTemplate)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::filesystem::path folder = folderTemplate;
    const std::string phoneFile = (folder / "phone.ics").string();
    const std::string copyFile = (folder / "copy.ics").string();
    const std::string programFile = (folder / "program.ics").string();
    CMemoryProfile profile;
    // Integer division gives the to-do entries the remainder: 20000 splits into 16000 and 4000, 7
    // into 5 and 2.
    std::printf("%d entries (%d calendar, %d to-do)\n", entries, entries * 4 / 5, entries - entries * 4 / 5);

    // From Gammu structures (as read from a phone): every block is encoded.
    {
        CCalendar calendar(profile, phoneFile);
        auto event = std::make_unique<GSM_CalendarEntry>();
        auto todo = std::make_unique<GSM_ToDoEntry>();
        for (int i = 0; i < entries * 4 / 5; ++i) {
            FillEvent(*event, i);
            calendar.AppendCalendarEntry(std::make_unique<CCalendarEntry>(*event));
        }
        // The seeds carry on where the events stopped, so no number is used twice.
        for (int i = entries * 4 / 5; i < entries; ++i) {
            FillToDo(*todo, i);
            calendar.AppendToDoEntry(std::make_unique<CToDoEntry>(*todo));
        }
        const double t = BestOfThree([&] { calendar.WriteFile(false); });
        std::printf("write, encoding every entry:     %7.3f s  %6.1f MB file  peak %6ld KiB\n", t,
                    std::filesystem::file_size(phoneFile) / 1e6, PeakKiB());
    }

    // Read back: every block mapped; then written again from the kept blocks.
    {
        // The calendar is created inside the step, so every run starts empty and its destruction
        // counts as well.
        double t = BestOf(kReadRuns, [&] {
            CCalendar calendar(profile);
            calendar.ReadFile(phoneFile, "", "");
        });
        std::printf("read that file:                  %7.3f s                   peak %6ld KiB\n", t, PeakKiB());
        // Has to come before t is reused for the write below, as the ratio still needs the read
        // time.
        const double plain = PlainLibicalParse(phoneFile);
        std::printf("  libical alone on that file:    %7.3f s  (read: %.2f times that; goal: at most 1.2)\n", plain,
                    t / plain);
        // The calendars of the timed reads are gone, so one more read, untimed, supplies the
        // blocks to write.
        CCalendar calendar(profile);
        calendar.ReadFile(phoneFile, "", "");
        calendar.SetFileName(copyFile);
        t = BestOfThree([&] { calendar.WriteFile(false); });
        std::printf("write it again from kept blocks: %7.3f s                   peak %6ld KiB\n", t, PeakKiB());
    }

    // A calendar program's file: time zones, recurrence, attendees, alarms.
    {
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the first read.
        std::ofstream(programFile, std::ios::binary) << ProgramFile(entries);
        const double t = BestOf(kReadRuns, [&] {
            CCalendar calendar(profile);
            calendar.ReadFile(programFile, "", "");
        });
        std::printf("read a calendar program's file:  %7.3f s  %6.1f MB file  peak %6ld KiB\n", t,
                    std::filesystem::file_size(programFile) / 1e6, PeakKiB());
        const double plain = PlainLibicalParse(programFile);
        std::printf("  libical alone on that file:    %7.3f s  (read: %.2f times that; goal: at most 1.2)\n", plain,
                    t / plain);
    }

    // A phone with many identical entries: every block needs a UID of its own.
    {
        // Caps this part at 8000 entries, whatever larger number was asked for.
        const int same = std::min(entries, 8000);
        CCalendar calendar(profile, copyFile);
        auto event = std::make_unique<GSM_CalendarEntry>();
        FillEvent(*event, 1);
        for (int i = 0; i < same; ++i)
            calendar.AppendCalendarEntry(std::make_unique<CCalendarEntry>(*event));
        const double t = BestOfThree([&] { calendar.WriteFile(false); });
        std::printf("write %d identical entries:     %7.3f s\n", same, t);
    }
    std::filesystem::remove_all(folder);
    return 0;
}
