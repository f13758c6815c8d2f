/*
 * Tests CCalendar by way of the files it leaves: entries are built as Gammu structures or read
 * from text, written, and then checked as bytes, read back into a second calendar, or given to
 * python3-icalendar. Problems are checked through both the return value and the lines from
 * TakeMessages. Tests that depend on the clock take the time before and after the call and accept
 * what lies between. The last two tests leave plain local files: one counts how often pending
 * events are handed on, the other goes through an FTP server.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <ostream>
#include <regex>

#include "base/profilestore.h"
#include "model/calendar.h"
#include "tests/calendar/test_icalsupport.h"
#include "tests/support/ftpserver.h"
#include "tests/support/services.h"
#include "tests/support/tempdir.h"
#include "tests/support/viewfixture.h"

namespace fs = std::filesystem;

namespace {

const std::string kEmptyCalendar = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n\r\nEND:VCALENDAR\r\n";

// An ordinary one-hour meeting with start, end and text, used wherever a test needs some event.
// Callers may add further sub-entries before handing it to a calendar.
std::unique_ptr<GSM_CalendarEntry> Dentist()
{
    auto e = NewEvent(GSM_CAL_MEETING);
    SubDate(*e, CAL_START_DATETIME, Date(2001, 3, 15, 10, 0));
    SubDate(*e, CAL_END_DATETIME, Date(2001, 3, 15, 11, 0));
    SubText(*e, CAL_TEXT, "Zahnarzt");
    return e;
}

// The to-do counterpart: a priority, a due date, which Gammu calls the end, and a text, but no
// start.
std::unique_ptr<GSM_ToDoEntry> Taxes()
{
    auto e = NewToDo(GSM_Priority_High);
    SubDate(*e, TODO_END_DATETIME, Date(2001, 12, 31, 23, 59));
    SubText(*e, TODO_TEXT, "Steuer");
    return e;
}

// Cuts a text into its components with the reader itself. What does not begin with BEGIN: is left
// out, so single property lines are not compared as blocks. The result is grouped by kind, not in
// file order.
std::vector<std::string> Blocks(const std::string& text)
{
    std::vector<std::string> out;
    CCollectingSink sink;
    ReadIcalText(text, sink);
    for (auto* list : {&sink.others, &sink.skipped, &sink.eventBlocks, &sink.todoBlocks})
        for (const std::string& block : *list)
            if (block.rfind("BEGIN:", 0) == 0)
                out.push_back(block);
    return out;
}

// Each test gets a new fixture, and with it an empty folder and a fresh profile.
class IcalFile : public ::testing::Test {
protected:
    CTempDir m_Dir;
    CMemoryProfile m_Profile;
};

// An empty calendar is the 47 bytes of the frame.
TEST_F(IcalFile, EmptyCalendarIsFortySevenBytes)
{
    // Given a file name here, a calendar can be written without having read anything.
    CCalendar calendar(m_Profile, m_Dir / "leer.ics");
    EXPECT_TRUE(calendar.WriteFile(false));
    const std::string text = ReadWholeFile(m_Dir / "leer.ics");
    EXPECT_EQ(text, kEmptyCalendar);
    EXPECT_EQ(text.size(), 47u);
}

// One entry of each kind, added to-do first: the VEVENT block comes first and
// an empty line stands before END:VCALENDAR, exactly as the golden file. The
// stamps are the time of writing; the golden file has the epoch in their place.
TEST_F(IcalFile, EventThenToDoAsGoldenFile)
{
    CCalendar calendar(m_Profile, m_Dir / "neu.ics");
    calendar.AddToDoEntry(CToDoEntry(*Taxes()));
    calendar.AddCalendarEntry(CCalendarEntry(*Dentist()));
    // The stamps have whole seconds, and so do both limits; a write within the same second still
    // lies between them.
    const std::time_t before = std::time(nullptr);
    ASSERT_TRUE(calendar.WriteFile(false));
    const std::time_t after = std::time(nullptr);
    const std::string golden = ReadWholeFile(std::string(MERILO_SOURCE_DIR) + "/tests/calendar/data/event_then_todo.ics");
    std::string written = ReadWholeFile(m_Dir / "neu.ics");
    // Both line ends belong to the pattern, so just a complete DTSTAMP line in UTC form matches.
    static const std::regex stamp("\r\nDTSTAMP:([0-9]{8}T[0-9]{6}Z)\r\n");
    int stamps = 0;
    for (auto it = std::sregex_iterator(written.begin(), written.end(), stamp); it != std::sregex_iterator(); ++it) {
        std::tm when{};
        ASSERT_TRUE(strptime((*it)[1].str().c_str(), "%Y%m%dT%H%M%SZ", &when));
        // The Z means UTC, hence timegm; mktime would shift the value by the local offset.
        EXPECT_GE(timegm(&when), before);
        EXPECT_LE(timegm(&when), after);
        ++stamps;
    }
    // The loop also passes when nothing matches; this proves one stamp for each of the two
    // entries.
    EXPECT_EQ(stamps, 2);
    // With the stamps set to the epoch, the rest can be compared byte for byte.
    written = std::regex_replace(written, stamp, "\r\nDTSTAMP:19700101T000000Z\r\n");
    EXPECT_EQ(written, golden);
}

// Entries are numbered from the clock across both kinds in file order;
// calendar records get the fixed time zone, to-dos keep theirs.
TEST_F(IcalFile, NumbersEntriesInFileOrderAndStampsTimeZone)
{
    // Events and to-dos alternate, so numbering by file order and numbering by kind give different
    // results. The first event also carries two alarms and a modification time, for the time zone
    // check below.
    WriteWholeFile(m_Dir / "fuenf.ics",
                   Wrap("BEGIN:VEVENT\r\nDTSTART:20010101T100000\r\nDTEND:20010101T110000\r\nSUMMARY:e1\r\n"
                        "LAST-MODIFIED:20010101T000000Z\r\nBEGIN:VALARM\r\nACTION:AUDIO\r\nTRIGGER:-PT1M\r\n"
                        "END:VALARM\r\nBEGIN:VALARM\r\nACTION:DISPLAY\r\nDESCRIPTION:x\r\nTRIGGER:-PT2M\r\n"
                        "END:VALARM\r\nEND:VEVENT\r\n"
                        "BEGIN:VTODO\r\nSUMMARY:t1\r\nDUE:20010101T100000\r\nEND:VTODO\r\n"
                        "BEGIN:VEVENT\r\nDTSTART:20010102T100000\r\nSUMMARY:e2\r\nEND:VEVENT\r\n"
                        "BEGIN:VEVENT\r\nDTSTART:20010103T100000\r\nSUMMARY:e3\r\nEND:VEVENT\r\n"
                        "BEGIN:VTODO\r\nSUMMARY:t2\r\nEND:VTODO\r\n"));
    CCalendar calendar(m_Profile);
    const auto before = static_cast<std::uint32_t>(std::time(nullptr));
    ASSERT_EQ(calendar.ReadFile(m_Dir / "fuenf.ics", "", ""), ERR_NONE);
    const auto after = static_cast<std::uint32_t>(std::time(nullptr));
    ASSERT_EQ(calendar.GetCalendarCount(), 3u);
    ASSERT_EQ(calendar.GetToDoCount(), 2u);
    std::vector<std::string> texts;
    std::vector<int> events, todos;
    for (const auto& r : calendar.CalendarEntries()) {
        std::string text;
        r->GetText(text);
        texts.push_back(text);
        events.push_back(r->GetLocation());
    }
    for (const auto& r : calendar.ToDoEntries()) {
        std::string text;
        r->GetText(text);
        texts.push_back(text);
        todos.push_back(r->GetLocation());
    }
    // The calendar keeps the kinds apart, each in file order; the texts here are the events
    // followed by the to-dos.
    EXPECT_EQ(texts, (std::vector<std::string>{"e1", "e2", "e3", "t1", "t2"}));
    // The file order is e1, t1, e2, e3, t2. If e1 gets n, a second between before and after, then
    // t1 has n + 1, e2 n + 2, e3 n + 3 and t2 n + 4.
    const auto first = static_cast<std::uint32_t>(events[0]);
    EXPECT_GE(first, before);
    EXPECT_LE(first, after);
    EXPECT_EQ(todos[0], events[0] + 1);
    EXPECT_EQ(events[1], events[0] + 2);
    EXPECT_EQ(events[2], events[0] + 3);
    EXPECT_EQ(todos[1], events[0] + 4);

    GSM_CalendarEntry entry;
    calendar.CalendarEntries().front()->GetEntry(entry);
    // Start, end, text, modification time and two alarms.
    ASSERT_EQ(entry.EntriesNum, 6);
    for (int i = 0; i < entry.EntriesNum; ++i) {
        // A text sub-entry has no date to stamp, so its zone stays 0; the other five must have
        // 7200.
        const bool bStamped = entry.Entries[i].EntryType != CAL_TEXT;
        EXPECT_EQ(entry.Entries[i].Date.Timezone, bStamped ? 7200 : 0) << CalendarSubName(entry.Entries[i].EntryType);
    }
    GSM_ToDoEntry todo;
    calendar.ToDoEntries().front()->GetEntry(todo);
    EXPECT_EQ(todo.Entries[0].Date.Timezone, 0);
}

// A missing file is created empty and reported as not openable; read again
// it is an empty calendar. An empty file reads without entries.
TEST_F(IcalFile, MissingFileIsCreatedEmpty)
{
    // The file name is relative, so the test needs a working folder of its own.
    CIsolatedEnv env;
    CCalendar calendar(m_Profile);
    // The first read fails but leaves the file behind and keeps the name, so the same call
    // succeeds further down.
    EXPECT_EQ(calendar.ReadFile("phone_backup.ics", "", ""), ERR_CANTOPENFILE);
    EXPECT_EQ(calendar.GetCalendarCount() + calendar.GetToDoCount(), 0u);
    EXPECT_EQ(calendar.GetFileName(), "phone_backup.ics");
    ASSERT_TRUE(fs::exists(env.WorkDir() / "phone_backup.ics"));
    // Really empty, without even the calendar frame.
    EXPECT_EQ(fs::file_size(env.WorkDir() / "phone_backup.ics"), 0u);
    EXPECT_EQ(calendar.ReadFile("phone_backup.ics", "", ""), ERR_NONE);
    EXPECT_EQ(calendar.GetCalendarCount() + calendar.GetToDoCount(), 0u);
    // Creating the file is no reason for a message, and neither is reading an empty one.
    EXPECT_TRUE(calendar.TakeMessages().empty());
}

// Reading a file twice into one calendar holds every entry twice; a time
// zone and the calendar's properties are kept once.
TEST_F(IcalFile, ReadingTwiceAppends)
{
    WriteWholeFile(m_Dir / "a.ics", "BEGIN:VCALENDAR\r\nPRODID:-//Test//DE\r\nVERSION:2.0\r\n"
                                    "BEGIN:VTIMEZONE\r\nTZID:Europe/Berlin\r\nEND:VTIMEZONE\r\n"
                                    "BEGIN:VEVENT\r\nDTSTART:20010101T100000\r\nEND:VEVENT\r\n"
                                    "BEGIN:VTODO\r\nSUMMARY:x\r\nEND:VTODO\r\nEND:VCALENDAR\r\n");
    CCalendar calendar(m_Profile);
    EXPECT_EQ(calendar.ReadFile(m_Dir / "a.ics", "", ""), ERR_NONE);
    EXPECT_EQ(calendar.ReadFile(m_Dir / "a.ics", "", ""), ERR_NONE);
    EXPECT_EQ(calendar.GetCalendarCount(), 2u);
    EXPECT_EQ(calendar.GetToDoCount(), 2u);
    // VERSION is not in the list, though the file has it; the frame supplies that line on writing.
    EXPECT_EQ(calendar.m_OtherComponents,
              (std::vector<std::string>{"PRODID:-//Test//DE\r\n",
                                        "BEGIN:VTIMEZONE\r\nTZID:Europe/Berlin\r\nEND:VTIMEZONE\r\n"}));
}

// With backup set, the old file is copied byte for byte to a name with the
// time stamp in front, beside it; no copy when there was no file.
TEST_F(IcalFile, BackupCopyBesideTheFile)
{
    // Bare line feeds and an extra property make the old text differ from anything the calendar
    // would write, so a rewritten file could not pass as a copy.
    const std::string old = "BEGIN:VCALENDAR\nVERSION:2.0\nX-ALT:unverändert\nEND:VCALENDAR\n";
    WriteWholeFile(m_Dir / "master.ics", old);
    CCalendar calendar(m_Profile, m_Dir / "master.ics");
    const std::time_t before = std::time(nullptr);
    ASSERT_TRUE(calendar.WriteFile(true));
    const std::time_t after = std::time(nullptr);
    EXPECT_EQ(ReadWholeFile(m_Dir / "master.ics"), kEmptyCalendar);
    std::vector<std::string> copies;
    // Whatever lies beside master.ics is collected, so the count of one also shows that no helper
    // file is left over.
    for (const auto& e : fs::directory_iterator(m_Dir.Path()))
        if (e.path().filename() != "master.ics")
            copies.push_back(e.path().filename().string());
    ASSERT_EQ(copies.size(), 1u);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(copies[0], m, std::regex(R"((\d{4})_(\d\d)_(\d\d)_(\d\d)_(\d\d)_(\d\d)_master\.ics)")))
        << copies[0];
    std::tm stamp{};
    // std::tm counts years from 1900 and months from 0.
    stamp.tm_year = std::stoi(m[1]) - 1900;
    stamp.tm_mon = std::stoi(m[2]) - 1;
    stamp.tm_mday = std::stoi(m[3]);
    stamp.tm_hour = std::stoi(m[4]);
    stamp.tm_min = std::stoi(m[5]);
    stamp.tm_sec = std::stoi(m[6]);
    // The name holds local time without saying whether summer time applies; -1 lets mktime find
    // out. A fixed 0 could put the result an hour off.
    stamp.tm_isdst = -1;
    const std::time_t when = std::mktime(&stamp);
    EXPECT_GE(when, before);
    EXPECT_LE(when, after);
    EXPECT_EQ(ReadWholeFile(m_Dir / copies[0]), old);

    CTempDir other;
    CCalendar fresh(m_Profile, other / "neu.ics");
    ASSERT_TRUE(fresh.WriteFile(true));
    // Just neu.ics itself is there: asking for a backup without an old file is no failure.
    EXPECT_EQ(std::distance(fs::directory_iterator(other.Path()), fs::directory_iterator()), 1);
}

// A file that cannot be written leaves the old one whole, gives a German
// line naming it and makes WriteFile return false.
TEST_F(IcalFile, FailedWriteIsReported)
{
    // The folder "fehlt" was never made, so the file cannot be created.
    CCalendar calendar(m_Profile, m_Dir / "fehlt/master.ics");
    calendar.AddCalendarEntry(CCalendarEntry(*Dentist()));
    EXPECT_FALSE(calendar.WriteFile(false));
    const auto messages = calendar.TakeMessages();
    // Exactly one line; the checks below read messages[0] and need it to exist.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("master.ics"), std::string::npos);
    EXPECT_NE(messages[0].find("konnte nicht geschrieben werden"), std::string::npos);
}

// A master calendar with recurrence, time zones, attendees, X- properties and
// an entry Merilo cannot map is written back with all those blocks byte for
// byte; a new entry from a Gammu structure is a VEVENT that python3-icalendar
// reads with the same summary and start.
TEST_F(IcalFile, PreservesBlocksAndAddsReadableEvent)
{
    const std::string master = ReadWholeFile(std::string(MERILO_SOURCE_DIR) + "/tests/calendar/data/master.ics");
    // The test writes to the name it read from, so it works on a copy and leaves the data file
    // alone.
    WriteWholeFile(m_Dir / "master.ics", master);
    CCalendar calendar(m_Profile);
    ASSERT_EQ(calendar.ReadFile(m_Dir / "master.ics", "", ""), ERR_NONE);
    // The unmappable entry is counted on reading, yet Blocks below includes it, so it must be in
    // the written file as well.
    EXPECT_EQ(calendar.GetSkippedComponents(), 1);
    auto added = Dentist();
    SubDate(*added, CAL_TONE_ALARM_DATETIME, Date(2001, 3, 15, 9, 30));
    // Umlaut, comma and semicolon: the last two have to be escaped in iCalendar text.
    SubText(*added, CAL_DESCRIPTION, "Über den Hof, 2. Stock; links");
    calendar.AddCalendarEntry(CCalendarEntry(*added));
    ASSERT_TRUE(calendar.WriteFile(false));
    const std::string written = ReadWholeFile(m_Dir / "master.ics");
    for (const std::string& block : Blocks(master))
        EXPECT_NE(written.find(block), std::string::npos) << block;
    // rfind from position 0 asks whether the text starts this way; PRODID comes from the master
    // and stands right after VERSION.
    EXPECT_EQ(written.rfind("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:", 0), 0u);

    const PythonRead python = ReadWithPython(m_Dir / "master.ics", m_Dir / "reader.py");
    ASSERT_TRUE(python.bOk);
    ASSERT_EQ(python.components.size(), 4u); // the skipped event is still there
    // The new event is third of the four, not at the end of the file.
    const PythonComponent& last = python.components[2];
    EXPECT_EQ(last.kind, "VEVENT");
    EXPECT_EQ(last.summary, "Zahnarzt");
    EXPECT_EQ(last.start, "2001-03-15T10:00:00");
    EXPECT_FALSE(last.bAllDay);
}

// Calendar records written and read back compare equal both ways.
TEST_F(IcalFile, RecordsSurviveWriteAndRead)
{
    CCalendar calendar(m_Profile, m_Dir / "rund.ics");
    // An all-day entry with a yearly rule whose day and month agree with its start. The emoji lies
    // outside the 16-bit range and needs two units in Gammu's text.
    auto birthday = NewEvent(GSM_CAL_BIRTHDAY);
    SubDate(*birthday, CAL_START_DATETIME, Date(2001, 3, 15));
    SubText(*birthday, CAL_TEXT, "Oma 😀");
    SubNumber(*birthday, CAL_REPEAT_FREQUENCY, 1);
    SubNumber(*birthday, CAL_REPEAT_DAY, 15);
    SubNumber(*birthday, CAL_REPEAT_MONTH, 3);
    calendar.AddCalendarEntry(CCalendarEntry(*Dentist()));
    calendar.AddCalendarEntry(CCalendarEntry(*birthday));
    calendar.AddToDoEntry(CToDoEntry(*Taxes()));
    ASSERT_TRUE(calendar.WriteFile(false));
    CCalendar back(m_Profile);
    ASSERT_EQ(back.ReadFile(m_Dir / "rund.ics", "", ""), ERR_NONE);
    // The counts are asserted first because the loop below moves a along without checking for its
    // end.
    ASSERT_EQ(back.GetCalendarCount(), 2u);
    ASSERT_EQ(back.GetToDoCount(), 1u);
    auto a = calendar.CalendarEntries().begin();
    for (const auto& b : back.CalendarEntries()) {
        // Each side is asked once, as Compare need not be symmetric: a field known to one side
        // alone could go unnoticed from the other.
        EXPECT_TRUE((*a)->Compare(*b, false));
        EXPECT_TRUE(b->Compare(**a, false));
        ++a;
    }
    EXPECT_TRUE(calendar.ToDoEntries().front()->Compare(*back.ToDoEntries().front(), false));
    EXPECT_TRUE(back.ToDoEntries().front()->Compare(*calendar.ToDoEntries().front(), false));

    // Written again, the file is the same: source blocks go out unchanged.
    const std::string first = ReadWholeFile(m_Dir / "rund.ics");
    // Another name, so that the first file remains for comparison. The DTSTAMP lines must match
    // too, so they have to come from the blocks read, not from the clock.
    back.SetFileName(m_Dir / "wieder.ics");
    ASSERT_TRUE(back.WriteFile(false));
    EXPECT_EQ(ReadWholeFile(m_Dir / "wieder.ics"), first);
}

// One unusual input and everything ReadFile must leave behind for it: the return value, the number
// of events, the number skipped and the messages in order.
struct BadFileCase {
    const char* name;
    std::string text;
    GSM_Error result;
    std::size_t events;
    int skipped;
    std::vector<const char*> lines; // parts of the German lines expected
};
// GoogleTest finds this by its name and shows the case name instead of the raw bytes of the
// struct.
void PrintTo(const BadFileCase& c, std::ostream* os)
{
    *os << c.name;
}

// Joins the folder and profile of IcalFile with the case as parameter.
class IcalFileBad : public IcalFile, public testing::WithParamInterface<BadFileCase> {};

// Unmappable components are skipped and counted in one line; cut-short and
// foreign files are not read completely and say so.
TEST_P(IcalFileBad, ReportsWhatWasNotRead)
{
    const BadFileCase& c = GetParam();
    WriteWholeFile(m_Dir / "kaputt.ics", c.text);
    CCalendar calendar(m_Profile);
    EXPECT_EQ(calendar.ReadFile(m_Dir / "kaputt.ics", "", ""), c.result);
    EXPECT_EQ(calendar.GetCalendarCount(), c.events);
    EXPECT_EQ(calendar.GetSkippedComponents(), c.skipped);
    const auto messages = calendar.TakeMessages();
    // Stops here when the counts differ, since the loop uses one index for both lists.
    ASSERT_EQ(messages.size(), c.lines.size()) << testing::PrintToString(messages);
    for (std::size_t i = 0; i < messages.size(); ++i) {
        EXPECT_NE(messages[i].find(c.lines[i]), std::string::npos) << messages[i];
        EXPECT_NE(messages[i].find("kaputt.ics"), std::string::npos) << messages[i];
    }
}

// A broken start counts as a missing one, so the first case skips two entries and keeps one. The
// message has a singular and a plural form, hence a case for each. In the two cut-short files the
// finished event is kept although the read fails, and the event without an END is neither read nor
// counted as skipped. The case names become test names, so they may hold just letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, IcalFileBad,
    testing::Values(
        BadFileCase{"EventsWithoutStartAreSkipped",
                    Wrap("BEGIN:VEVENT\r\nSUMMARY:ohne Beginn\r\nEND:VEVENT\r\n"
                         "BEGIN:VEVENT\r\nDTSTART:INVALID\r\nEND:VEVENT\r\n"
                         "BEGIN:VEVENT\r\nDTSTART:20010101T100000\r\nEND:VEVENT\r\n"),
                    ERR_NONE, 1, 2, {"2 Einträge in"}},
        BadFileCase{"OneSkippedEntry", Wrap("BEGIN:VEVENT\r\nEND:VEVENT\r\n"), ERR_NONE, 0, 1, {"1 Eintrag in"}},
        BadFileCase{"NoEndOfCalendar", "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nDTSTART:20010101T100000\r\nEND:VEVENT\r\n",
                    ERR_FILENOTSUPPORTED, 1, 0, {"unvollständig"}},
        BadFileCase{"ComponentCutShort",
                    "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nDTSTART:20010101T100000\r\nEND:VEVENT\r\nBEGIN:VEVENT\r\n"
                    "DTSTART:20010102T100000\r\nEND:VCALENDAR\r\n",
                    ERR_FILENOTSUPPORTED, 1, 0, {"unvollständig"}},
        BadFileCase{"NoCalendarAtAll", "Das ist kein Kalender.\r\n", ERR_FILENOTSUPPORTED, 0, 0,
                    {"keine iCalendar-Datei"}}),
    [](const testing::TestParamInfo<BadFileCase>& info) { return std::string(info.param.name); });

// Takes the environment and the profile from the view fixture; a name of its own groups the test
// with this file's others.
class IcalFileView : public MeriloViewTest {};

// Reading and writing hand pending events on at least once per entry.
TEST(IcalFileProgress, PumpsPerEntry)
{
    CIsolatedEnv env;
    CMemoryProfile profile;
    CProgressProbe probe;
    CCalendar calendar(profile, "pump.ics");
    calendar.AddCalendarEntry(CCalendarEntry(*Dentist()));
    calendar.AddCalendarEntry(CCalendarEntry(*Dentist()));
    calendar.AddToDoEntry(CToDoEntry(*Taxes()));
    ASSERT_TRUE(calendar.WriteFile(false));
    // Two events and one to-do, so at least three; more is allowed.
    EXPECT_GE(probe.m_iPumps, 3);
    CCalendar back(profile);
    // Set back so that the pumps from writing cannot make the reading pass.
    probe.m_iPumps = 0;
    ASSERT_EQ(back.ReadFile("pump.ics", "", ""), ERR_NONE);
    EXPECT_GE(probe.m_iPumps, 3);
}

// An FTP calendar is fetched before reading; written with backup it is not
// sent, without backup it is sent back.
TEST_F(IcalFileView, FtpCalendarIsFetchedAndSentBack)
{
    CFtpServer server;
    WriteWholeFile(server.Root() / "termine.ics",
                   Wrap("BEGIN:VEVENT\r\nDTSTART:20010101T100000\r\nSUMMARY:fern\r\nEND:VEVENT\r\n"));
    CCalendar calendar(m_Profile);
    ASSERT_EQ(calendar.ReadFile("ftp://" + server.HostPort() + "/termine.ics", server.User(), server.Password()),
              ERR_NONE);
    ASSERT_EQ(calendar.GetCalendarCount(), 1u);
    // The added entry makes the local file differ from the server's; otherwise the checks below
    // could not tell whether it was sent.
    calendar.AddCalendarEntry(CCalendarEntry(*Dentist()));
    const std::string before = ReadWholeFile(server.Root() / "termine.ics");
    // The backup write comes first, while the server still has the old text.
    ASSERT_TRUE(calendar.WriteFile(true));
    EXPECT_EQ(ReadWholeFile(server.Root() / "termine.ics"), before);
    ASSERT_TRUE(calendar.WriteFile(false));
    // The local copy lies in the working folder under the last part of the address, and the server
    // must hold the same bytes.
    EXPECT_EQ(ReadWholeFile(server.Root() / "termine.ics"), ReadWholeFile(m_Env.WorkDir() / "termine.ics"));
    EXPECT_NE(ReadWholeFile(server.Root() / "termine.ics").find("SUMMARY:Zahnarzt"), std::string::npos);

    // With the server gone the same calendar fails on sending and a new one on fetching; the
    // address stays the one used before.
    server.Stop();
    EXPECT_FALSE(calendar.WriteFile(false)) << "a failed upload is a failed write";
    EXPECT_FALSE(calendar.TakeMessages().empty());
    CCalendar missing(m_Profile);
    EXPECT_EQ(missing.ReadFile("ftp://" + server.HostPort() + "/termine.ics", server.User(), server.Password()),
              ERR_CANTOPENFILE);
}

} // namespace
