/*
 * Writes a calendar out as a snapshot file, alters that file and checks that ReadFileSameAs gives
 * the file's content and not that of the calendar passed for comparison. An ordinary ReadFile of
 * the same snapshot is the yardstick: both must agree on the appointments and write identical
 * bytes. The other tests pass a calendar with an entry that did not come from a file, and names
 * that cannot be read.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/profilestore.h"
#include "model/calendar.h"
#include "tests/support/dummyphone.h"
#include "tests/support/tempdir.h"

namespace fs = std::filesystem;

namespace {
const std::string kHead = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test//DE\r\n";
// Left without END:VCALENDAR, which the tests append. The CRLF line ends matter: the cases below
// search for them and count them when cutting out an entry.
const std::string kEvents = "BEGIN:VEVENT\r\nUID:a-1\r\nDTSTART:20990110T100000Z\r\nSUMMARY:Erster\r\nEND:VEVENT\r\n"
                            "BEGIN:VEVENT\r\nUID:a-2\r\nDTSTART:20990111T100000Z\r\nSUMMARY:Zweiter\r\nEND:VEVENT\r\n"
                            "BEGIN:VTODO\r\nUID:a-3\r\nDUE:20990112T100000Z\r\nSUMMARY:Aufgabe\r\nEND:VTODO\r\n";

// Appointments come first and to-dos after them with a prefix, wherever they stand in the file, so
// expected lists must follow that order.
std::vector<std::string> Texts(CCalendar& calendar)
{
    std::vector<std::string> texts;
    for (const auto& entry : calendar.CalendarEntries()) {
        std::string text;
        entry->GetText(text);
        texts.push_back(text);
    }
    for (const auto& entry : calendar.ToDoEntries()) {
        std::string text;
        entry->GetText(text);
        texts.push_back("todo " + text);
    }
    return texts;
}

// A snapshot taken of a side: what it holds is read from it, whether it
// still equals the side byte for byte or not; equal content never stands
// in for a file that says something else.
TEST(SnapshotRead, SnapshotGivesWhatItHolds)
{
    // Must exist before the reads: the tests write to WorkDir() but pass bare file names to the
    // calendars.
    CIsolatedEnv env;
    CMemoryProfile profile;
    struct Case {
        const char* name;
        // Changes the snapshot file after it was written from the side.
        std::function<void(std::string&)> change;
        std::vector<std::string> expected;
    };
    const std::vector<std::string> all = {"Erster", "Zweiter", "todo Aufgabe"};
    // "Zweites" is as long as "Zweiter", so that case keeps the file size and only the content can
    // tell the two apart. The last two cases change bytes but no entry, hence the full list.
    const std::vector<Case> cases = {
        {"unchanged", [](std::string&) {}, all},
        {"one letter", [](std::string& text) { text.replace(text.find("Zweiter"), 7, "Zweites"); },
         {"Erster", "Zweites", "todo Aufgabe"}},
        {"an entry fewer",
         [](std::string& text) {
             // The 12 is "END:VEVENT" (10 characters) plus CRLF, so the cut runs from the first
             // BEGIN:VEVENT through its whole last line and takes out "Erster".
             const std::size_t at = text.find("BEGIN:VEVENT");
             text.erase(at, text.find("END:VEVENT", at) + 12 - at);
         },
         {"Zweiter", "todo Aufgabe"}},
        {"an entry more",
         [](std::string& text) {
             text.insert(text.rfind("END:VCALENDAR"),
                         "BEGIN:VEVENT\r\nUID:a-4\r\nDTSTART:20990113T100000Z\r\nSUMMARY:Vierter\r\nEND:VEVENT\r\n");
         },
         {"Erster", "Zweiter", "Vierter", "todo Aufgabe"}},
        {"line ends", [](std::string& text) { text.replace(text.find("\r\n"), 2, "\n"); }, all},
        {"a byte at the end", [](std::string& text) { text += "\r\n"; }, all},
    };
    for (const Case& c : cases) {
        // Written afresh for each case, so no change carries over to the next.
        WriteWholeFile(env.WorkDir() / "kalender.ics", kHead + kEvents + "END:VCALENDAR\r\n");
        CCalendar side(profile);
        ASSERT_EQ(side.ReadFile("kalender.ics", "", ""), ERR_NONE);
        side.SetFileName("snapshot.ics");
        ASSERT_TRUE(side.WriteFile(false));
        // Only the file is altered; side keeps in memory what it wrote, which makes the two
        // differ.
        std::string text = ReadWholeFile(env.WorkDir() / "snapshot.ics");
        c.change(text);
        WriteWholeFile(env.WorkDir() / "snapshot.ics", text);

        CCalendar snapshot(profile);
        EXPECT_EQ(snapshot.ReadFileSameAs("snapshot.ics", side), ERR_NONE) << c.name;
        EXPECT_EQ(Texts(snapshot), c.expected) << c.name;
        CCalendar parsed(profile);
        ASSERT_EQ(parsed.ReadFile("snapshot.ics", "", ""), ERR_NONE) << c.name;
        // Has to stop the test on a mismatch, since the loop below advances an iterator over
        // parsed without checking for its end.
        ASSERT_EQ(parsed.GetCalendarCount(), snapshot.GetCalendarCount()) << c.name;
        auto it = parsed.CalendarEntries().begin();
        for (const auto& entry : snapshot.CalendarEntries())
            EXPECT_TRUE(entry->Compare(**it++, false)) << c.name;
        // The snapshot is written back as it was read.
        snapshot.SetFileName("again.ics");
        // Comparing the written files also covers the to-dos, which the loop above leaves out.
        ASSERT_TRUE(snapshot.WriteFile(false));
        parsed.SetFileName("parsed.ics");
        ASSERT_TRUE(parsed.WriteFile(false));
        EXPECT_EQ(ReadWholeFile(env.WorkDir() / "again.ics"), ReadWholeFile(env.WorkDir() / "parsed.ics")) << c.name;
    }
}

// A side with an entry that has no file text yet (from the phone) is not
// compared; the snapshot is parsed.
TEST(SnapshotRead, SideWithoutTextIsParsed)
{
    CIsolatedEnv env;
    CMemoryProfile profile;
    WriteWholeFile(env.WorkDir() / "kalender.ics", kHead + kEvents + "END:VCALENDAR\r\n");
    CCalendar side(profile);
    ASSERT_EQ(side.ReadFile("kalender.ics", "", ""), ERR_NONE);
    // Expected third although added last, because Texts puts the to-do at the end.
    side.AddCalendarEntry(CCalendarEntry(*MakeCalendarEntry(GSM_CAL_MEETING, MakeDate(2099, 2, 1, 9, 0), "Vom Telefon")));
    side.SetFileName("snapshot.ics");
    ASSERT_TRUE(side.WriteFile(false));
    CCalendar snapshot(profile);
    EXPECT_EQ(snapshot.ReadFileSameAs("snapshot.ics", side), ERR_NONE);
    EXPECT_EQ(Texts(snapshot), (std::vector<std::string>{"Erster", "Zweiter", "Vom Telefon", "todo Aufgabe"}));
    // Entries parsed from the snapshot carry their file text, including the one that had none in
    // side.
    for (const auto& entry : snapshot.CalendarEntries())
        EXPECT_FALSE(entry->GetSourceBlock().empty());
}

// Missing and unreadable snapshots are failures, as for any read.
TEST(SnapshotRead, MissingSnapshotIsNotRead)
{
    CIsolatedEnv env;
    CMemoryProfile profile;
    CCalendar side(profile);
    CCalendar snapshot(profile);
    EXPECT_EQ(snapshot.ReadFileSameAs("fehlt.ics", side), ERR_CANTOPENFILE);
    // The failed read must not leave an empty calendar behind under that name.
    EXPECT_FALSE(fs::exists(env.WorkDir() / "fehlt.ics"));
    // A folder exists under its name but cannot be read as a file, so this is a different failure
    // from the missing name.
    fs::create_directory(env.WorkDir() / "ordner.ics");
    EXPECT_EQ(snapshot.ReadFileSameAs("ordner.ics", side), ERR_CANTOPENFILE);
    EXPECT_FALSE(snapshot.TakeMessages().empty());
}
} // namespace
