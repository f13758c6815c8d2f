// Edits on the dummy phone and in the master carried as changes: each
// scenario runs three times, and the runs after the first change nothing.

#include <functional>
#include <ostream>

#include "base/syncinfo.h"
#include "tests/sync/syncfixture.h"

namespace fs = std::filesystem;

namespace {

// Drives the two-way sync with edits to single calendar entries and checks what arrives on the
// other side. Every test writes this master calendar to the work folder, connects the dummy phone
// and syncs at least once before it edits, because a change can only be told from an addition
// against an earlier run. The fixture's helpers then alter the phone's entries or the text of the
// file, and further runs must bring both sides to the same titles. A table of scenarios feeds one
// parameterized test; three separate tests cover the wording of results, a reset and a conflict
// the phone wins.
const char* const kMaster =
    "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test//Chor//DE\r\n"
    "BEGIN:VEVENT\r\nUID:chor-1@example.org\r\nDTSTAMP:20991101T080000Z\r\n"
    "DTSTART;TZID=Europe/Berlin:20991210T190000\r\nDTEND;TZID=Europe/Berlin:20991210T210000\r\n"
    "SUMMARY:Chorprobe\r\nLOCATION:Gemeindehaus\r\nDESCRIPTION:Noten mitbringen\r\nCATEGORIES:Verein\r\n"
    "ATTENDEE;CN=Anna:mailto:anna@example.org\r\nURL:https://chor.example.org/\r\nX-CHOR-ID:42\r\n"
    "END:VEVENT\r\n"
    "BEGIN:VEVENT\r\nUID:turnen-1@example.org\r\nDTSTAMP:20991101T080000Z\r\n"
    "DTSTART:20991211T180000\r\nDTEND:20991211T190000\r\nSUMMARY:Turnen\r\nEND:VEVENT\r\n"
    "BEGIN:VEVENT\r\nDTSTART:20991212T100000\r\nSUMMARY:Ohne UID\r\nEND:VEVENT\r\n"
    "BEGIN:VEVENT\r\nUID:serie-1@example.org\r\nDTSTAMP:20991101T080000Z\r\n"
    "DTSTART:20991213T090000\r\nRRULE:FREQ=WEEKLY;COUNT=10\r\nSUMMARY:Serie\r\nEND:VEVENT\r\n"
    "BEGIN:VEVENT\r\nUID:serie-1@example.org\r\nDTSTAMP:20991101T080000Z\r\nRECURRENCE-ID:20991220T090000\r\n"
    "DTSTART:20991220T100000\r\nSUMMARY:Serie einmal später\r\nEND:VEVENT\r\n"
    // The dummy phone stores "=41" as "A": not an edit.
    "BEGIN:VEVENT\r\nUID:konzert-1@example.org\r\nDTSTAMP:20991101T080000Z\r\n"
    "DTSTART:20991214T200000\r\nSUMMARY:Konzert\r\nDESCRIPTION:Eintritt =41 Euro\r\nEND:VEVENT\r\n"
    "END:VCALENDAR\r\n";

// The titles of the master's six events, the one without a UID and the moved occurrence of the
// series included. Must stay above kScenarios, whose initializers copy it while the program
// starts.
const Texts kBaseline = {"Chorprobe", "Turnen", "Ohne UID", "Serie", "Serie einmal später", "Konzert"};

// Builds an expected list from another by swapping one title. With an empty `to` it only removes;
// a `from` that is not in the list removes nothing, yet `to` is still added, so a misspelt title
// shows up as a failed comparison.
Texts With(Texts texts, const std::string& from, const std::string& to)
{
    auto it = texts.find(from);
    if (it != texts.end())
        texts.erase(it);
    if (!to.empty())
        texts.insert(to);
    return texts;
}

// The helpers are public because the scenario lambdas call them from outside the class, through a
// reference to the running test.
class SyncChangesTest : public SyncTest {
public:
    // The phone's entry with `text` gets `newText` (empty: kept) and moves
    // by `days`, as an edit on the phone does.
    void EditOnPhone(const std::string& text, const std::string& newText, int days = 0)
    {
        // Only the first entry whose whole title equals `text` is edited, so "Serie" does not hit
        // "Serie einmal später". The entry is altered in place and then handed to SetCalendar.
        for (auto& entry : m_Phone.Calendar()) {
            const int t = FindSub(*entry, CAL_TEXT);
            if (t < 0 || TextOf(entry->Entries[t].Text) != text)
                continue;
            if (!newText.empty())
                SetUnicodeText(entry->Entries[t].Text, sizeof entry->Entries[t].Text, newText);
            // Start and end move together, so the length of the appointment stays. The day is
            // added without any carry into the next month, so the result must still be a day of
            // the same month: 10 December plus 1 gives 11 December.
            for (int i = 0; i < entry->EntriesNum; ++i)
                if (entry->Entries[i].EntryType == CAL_START_DATETIME || entry->Entries[i].EntryType == CAL_END_DATETIME)
                    entry->Entries[i].Date.Day += days;
            ASSERT_TRUE(m_Phone.SetCalendar(*entry));
            return;
        }
        // Like the ASSERT above, this ends only the helper, not the calling test, which carries on
        // with its runs after the failure is recorded.
        FAIL() << "not on the phone: " << text;
    }
    void EditInMaster(const std::string& from, const std::string& to)
    {
        std::string content = ReadWholeFile(Work("kalender.ics"));
        // Replaces the first match only, so `from` has to be specific: callers pass a whole
        // SUMMARY line with its line end, or a start time that occurs once. DTSTAMP is left as it
        // was, so nothing but the changed content tells of the edit.
        const std::size_t at = content.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        content.replace(at, from.size(), to);
        WriteWholeFile(Work("kalender.ics"), content);
    }
    std::string Master() { return ReadWholeFile(Work("kalender.ics")); }
    std::string ConflictsFile()
    {
        // No conflicts file reads as empty text, so a search in it fails as an expectation instead
        // of on a missing file.
        return fs::exists(Work("Konflikte.ics")) ? ReadWholeFile(Work("Konflikte.ics")) : std::string();
    }
    // Gives the start as day and hour without padding, "11.17" for the 11th at 17:00, or an empty
    // string if no entry with that title has a start.
    std::string StartOnPhone(const std::string& text)
    {
        for (auto& entry : m_Phone.Calendar()) {
            const int t = FindSub(*entry, CAL_TEXT);
            const int s = FindSub(*entry, CAL_START_DATETIME);
            if (t >= 0 && s >= 0 && TextOf(entry->Entries[t].Text) == text)
                return std::to_string(entry->Entries[s].Date.Day) + "." + std::to_string(entry->Entries[s].Date.Hour);
        }
        return std::string();
    }

private:
    // Index of the first sub-entry of this type, or -1; callers must check for -1 before they
    // index with it.
    static int FindSub(const GSM_CalendarEntry& entry, int type)
    {
        for (int i = 0; i < entry.EntriesNum; ++i)
            if (entry.Entries[i].EntryType == type)
                return i;
        return -1;
    }
    static std::string TextOf(const unsigned char* text)
    {
        // Room for four UTF-8 bytes per character and a terminator, zeroed beforehand.
        char utf8[4 * GSM_MAX_CALENDAR_TEXT_LENGTH + 4] = {};
        DecodeUnicodeString(text);
        EncodeUTF8(utf8, text);
        return utf8;
    }
};

// One row of the table: an edit and what both sides must hold after each of the three runs that
// follow it. Empty `kept` or `masterLines` means that check is skipped, not that the text must be
// absent.
struct Scenario {
    const char* name;
    std::function<void(SyncChangesTest&)> change;
    Texts phone;
    Texts master;
    // Texts that the conflicts file must hold afterwards.
    std::vector<std::string> kept;
    // Lines of the master that must be there after the change.
    std::vector<std::string> masterLines;
};
// GoogleTest finds this overload by its argument's type and prints the name in failure messages;
// otherwise it would dump the struct's raw bytes.
void PrintTo(const Scenario& s, std::ostream* os)
{
    *os << s.name;
}

const Scenario kScenarios[] = {
    {"ChangedOnPhone", [](SyncChangesTest& t) { t.EditOnPhone("Chorprobe", "Chorprobe fällt aus"); },
     With(kBaseline, "Chorprobe", "Chorprobe fällt aus"), With(kBaseline, "Chorprobe", "Chorprobe fällt aus"), {},
     {"UID:chor-1@example.org", "DTSTART;TZID=Europe/Berlin:20991210T190000", "ATTENDEE;CN=Anna:mailto:anna@example.org",
      "URL:https://chor.example.org/", "X-CHOR-ID:42", "CATEGORIES:Verein", "LOCATION:Gemeindehaus"}},
    {"ChangedInCalendar", [](SyncChangesTest& t) { t.EditInMaster("SUMMARY:Turnen\r\n", "SUMMARY:Turnen (Halle 2)\r\n"); },
     With(kBaseline, "Turnen", "Turnen (Halle 2)"), With(kBaseline, "Turnen", "Turnen (Halle 2)"), {}, {}},
    {"ChangedDifferentlyOnBoth",
     [](SyncChangesTest& t) {
         // Both titles change after the last common run, and this scenario sets no preference, so
         // the calendar's version is expected on both sides and the phone's in the conflicts file.
         t.EditOnPhone("Chorprobe", "Chorprobe – fällt aus");
         t.EditInMaster("SUMMARY:Chorprobe\r\n", "SUMMARY:Chorprobe im Gemeindehaus (Raum 2)\r\n");
     },
     With(kBaseline, "Chorprobe", "Chorprobe im Gemeindehaus (Raum 2)"),
     With(kBaseline, "Chorprobe", "Chorprobe im Gemeindehaus (Raum 2)"), {"SUMMARY:Chorprobe – fällt aus"},
     {"UID:chor-1@example.org"}},
    {"ChangedAlikeOnBoth",
     [](SyncChangesTest& t) {
         // Both sides arrive at the same title by themselves, so there is no losing version to
         // look for and `kept` stays empty.
         t.EditOnPhone("Turnen", "Turnen fällt aus");
         t.EditInMaster("SUMMARY:Turnen\r\n", "SUMMARY:Turnen fällt aus\r\n");
     },
     With(kBaseline, "Turnen", "Turnen fällt aus"), With(kBaseline, "Turnen", "Turnen fällt aus"), {}, {}},
    {"ChangedOnPhoneDeletedInCalendar",
     [](SyncChangesTest& t) {
         // An edit outweighs a deletion: the entry removed from the calendar has to come back
         // there with the phone's new title.
         t.EditOnPhone("Turnen", "Turnen fällt aus");
         SyncTest::RemoveFromFile(t.Work("kalender.ics"), "Turnen");
     },
     With(kBaseline, "Turnen", "Turnen fällt aus"), With(kBaseline, "Turnen", "Turnen fällt aus"), {}, {}},
    {"ChangedInCalendarDeletedOnPhone",
     [](SyncChangesTest& t) {
         // The mirror case: the calendar's edit outweighs the deletion, so the phone gets the
         // entry again.
         t.DeleteFromPhoneByText("Turnen");
         t.EditInMaster("SUMMARY:Turnen\r\n", "SUMMARY:Turnen (Halle 2)\r\n");
     },
     With(kBaseline, "Turnen", "Turnen (Halle 2)"), With(kBaseline, "Turnen", "Turnen (Halle 2)"), {}, {}},
    {"MovedOnPhone", [](SyncChangesTest& t) { t.EditOnPhone("Chorprobe", "", 1); }, kBaseline, kBaseline, {},
     {"UID:chor-1@example.org", "DTSTART;TZID=Europe/Berlin:20991211T190000", "X-CHOR-ID:42"}},
    {"MovedInCalendar",
     [](SyncChangesTest& t) { t.EditInMaster("DTSTART:20991211T180000", "DTSTART:20991211T170000"); }, kBaseline,
     kBaseline, {}, {}},
    {"OneOccurrenceChangedInCalendar",
     [](SyncChangesTest& t) {
         // This occurrence shares its UID with the series, so the UID alone cannot identify it.
         // The series' own title must stay, and so must the RECURRENCE-ID line that ties the
         // occurrence to its date.
         t.EditInMaster("SUMMARY:Serie einmal später\r\n", "SUMMARY:Serie einmal viel später\r\n");
     },
     With(kBaseline, "Serie einmal später", "Serie einmal viel später"),
     With(kBaseline, "Serie einmal später", "Serie einmal viel später"), {}, {"RECURRENCE-ID:20991220T090000"}},
    {"MovedOnAPhoneThatAltersTexts", [](SyncChangesTest& t) { t.EditOnPhone("Konzert", "Konzert im Saal", 1); },
     With(kBaseline, "Konzert", "Konzert im Saal"), With(kBaseline, "Konzert", "Konzert im Saal"), {},
     {"DESCRIPTION:Eintritt =41 Euro", "DTSTART:20991215T200000", "UID:konzert-1@example.org"}},
    {"WithoutUidChangedInCalendar",
     [](SyncChangesTest& t) { t.EditInMaster("SUMMARY:Ohne UID\r\n", "SUMMARY:Ohne UID neu\r\n"); },
     With(kBaseline, "Ohne UID", "Ohne UID neu"), With(kBaseline, "Ohne UID", "Ohne UID neu"), {}, {}},
    {"WithoutUidChangedOnPhone", [](SyncChangesTest& t) { t.EditOnPhone("Ohne UID", "Ohne UID am Telefon"); },
     With(kBaseline, "Ohne UID", "Ohne UID am Telefon"), With(kBaseline, "Ohne UID", "Ohne UID am Telefon"), {}, {}},
};

class SyncChangeScenario : public SyncChangesTest, public ::testing::WithParamInterface<Scenario> {};

TEST_P(SyncChangeScenario, CarriedAsAChangeAndSettled)
{
    const Scenario& s = GetParam();
    WriteWholeFile(Work("kalender.ics"), kMaster);
    Connect();
    ASSERT_TRUE(Run()) << m_View.GetStatus();
    ASSERT_EQ(PhoneTexts(), kBaseline);
    // A further run before the edit, so that the edit meets a state which has already been read
    // back from both sides once.
    ASSERT_TRUE(Run()) << m_View.GetStatus();

    s.change(*this);
    // Holds the state after the previous run. It is still empty in run 1, which is why the
    // comparison below starts with run 2.
    std::map<std::string, std::string> last;
    for (int iRun = 1; iRun <= 3; ++iRun) {
        ASSERT_TRUE(Run()) << "run " << iRun << m_View.GetStatus();
        EXPECT_EQ(PhoneTexts(), s.phone) << "run " << iRun;
        EXPECT_EQ(FileTexts(Work("kalender.ics")), s.master) << "run " << iRun << Master();
        // The line end is part of the search, so a line with something appended to its value does
        // not count as kept.
        for (const std::string& line : s.masterLines)
            EXPECT_NE(Master().find(line + "\r\n"), std::string::npos) << line << "\n" << Master();
        for (const std::string& text : s.kept)
            EXPECT_NE(ConflictsFile().find(text), std::string::npos) << text;
        // 19700101 is the zero of Unix time; finding it would mean an entry was written with an
        // unset time stamp.
        EXPECT_EQ(Master().find("DTSTAMP:19700101"), std::string::npos) << Master();
        // Run 1 carries the edit and may report it. From run 2 on the lists must be empty, the
        // summary all zeros and the state identical to the one before.
        if (iRun > 1) {
            EXPECT_TRUE(ResultListsEmpty()) << "run " << iRun << m_View.GetStatus();
            EXPECT_EQ(CountLines("0 neu, 0 geändert, 0 gelöscht, 0 Fehler"), 1) << m_View.GetStatus();
            EXPECT_EQ(State(), last) << "run " << iRun;
        }
        last = State();
    }
}

// The scenario's name becomes part of the test's name, so it must be unique and made of letters
// and digits only.
INSTANTIATE_TEST_SUITE_P(Edits, SyncChangeScenario, ::testing::ValuesIn(kScenarios),
                         [](const auto& info) { return std::string(info.param.name); });

// An edit on one side is a change in the summary and the lists, never a
// deletion plus an addition.
TEST_F(SyncChangesTest, AnEditIsSaidAsAChange)
{
    WriteWholeFile(Work("kalender.ics"), kMaster);
    Connect();
    ASSERT_TRUE(Run()) << m_View.GetStatus();
    // One edit on each side, to different entries, so each direction has exactly one change and
    // there is no conflict.
    EditOnPhone("Chorprobe", "Chorprobe fällt aus");
    EditInMaster("DTSTART:20991211T180000", "DTSTART:20991211T170000");
    // The preview must leave both edits pending: the real run after it still has to report them.
    ASSERT_TRUE(m_View.OnSyncPreview()) << m_View.GetStatus();
    EXPECT_EQ(m_View.GetLastResult(),
              "Vorschau: zum Telefon 0 neu, 1 geändert, 0 gelöscht; zum Kalender 0 neu, 1 geändert, 0 gelöscht.");
    EXPECT_EQ(CountLines("Im Telefon geänderte Einträge:"), 1) << m_View.GetStatus();
    EXPECT_EQ(CountLines("Im Kalender geänderte Einträge:"), 1) << m_View.GetStatus();
    ASSERT_TRUE(Run()) << m_View.GetStatus();
    // The summary of a run adds both directions: one change to the phone and one to the calendar
    // make two.
    EXPECT_EQ(m_View.GetLastResult(), "0 neu, 2 geändert, 0 gelöscht, 0 Fehler");
    // Turnen began at 18:00 on the 11th; the master's edit to 17:00 has reached the phone.
    EXPECT_EQ(StartOnPhone("Turnen"), "11.17");
    // The snapshot names the phone's locations; the user's safety copy does not.
    EXPECT_NE(ReadWholeFile(Work("phone_backup.ics")).find("X-MERILO-LOCATION:"), std::string::npos);
    int copies = 0;
    for (const auto& item : fs::directory_iterator(Work(".")))
        if (item.path().filename().string().ends_with("_phone.ics")) {
            ++copies;
            EXPECT_EQ(ReadWholeFile(item.path()).find("X-MERILO-LOCATION"), std::string::npos) << item.path();
        }
    // Without this the loop would pass even if no safety copy had been written.
    EXPECT_GT(copies, 0);
}

// A reset's snapshot names the phone's entries as a run's does: an edit on
// the phone after it is still a change.
TEST_F(SyncChangesTest, AfterAResetAnEditIsStillAChange)
{
    WriteWholeFile(Work("kalender.ics"), kMaster);
    Connect();
    ASSERT_TRUE(Run()) << m_View.GetStatus();
    // The answer is laid ready before the reset is called.
    m_Questions.m_Answers = {true};
    ASSERT_TRUE(m_View.OnResetSyncState()) << m_View.GetStatus();
    EditOnPhone("Chorprobe", "Chorprobe fällt aus");
    ASSERT_TRUE(Run()) << m_View.GetStatus();
    // If the reset had lost the link between the two sides, the edited entry would count as new
    // here instead of changed.
    EXPECT_EQ(m_View.GetLastResult(), "0 neu, 1 geändert, 0 gelöscht, 0 Fehler");
    EXPECT_NE(Master().find("ATTENDEE;CN=Anna:mailto:anna@example.org\r\n"), std::string::npos) << Master();
}

// The losing version of a conflict is kept, and the setting picks the winner.
TEST_F(SyncChangesTest, ThePhoneCanWinAConflict)
{
    // Set before the first run; the edits below are the same kind of conflict as in
    // ChangedDifferentlyOnBoth, but now the phone's title must end up on both sides.
    m_Profile.WriteProfileString("Settings", kConflictsValue, "Telefon");
    WriteWholeFile(Work("kalender.ics"), kMaster);
    Connect();
    ASSERT_TRUE(Run()) << m_View.GetStatus();
    EditOnPhone("Chorprobe", "Chorprobe fällt aus");
    EditInMaster("SUMMARY:Chorprobe\r\n", "SUMMARY:Chorprobe im Gemeindehaus (Raum 2)\r\n");
    ASSERT_TRUE(Run()) << m_View.GetStatus();
    EXPECT_NE(m_View.GetLastResult().find("1 Konflikt, die andere Fassung steht in "), std::string::npos)
        << m_View.GetLastResult();
    EXPECT_EQ(PhoneTexts(), With(kBaseline, "Chorprobe", "Chorprobe fällt aus"));
    EXPECT_EQ(FileTexts(Work("kalender.ics")), With(kBaseline, "Chorprobe", "Chorprobe fällt aus"));
    // The phone wins the title, but the entry in the master keeps its identity.
    EXPECT_NE(Master().find("UID:chor-1@example.org\r\n"), std::string::npos) << Master();
    // The calendar's version, whole, with its UID.
    EXPECT_NE(ConflictsFile().find("SUMMARY:Chorprobe im Gemeindehaus (Raum 2)\r\n"), std::string::npos);
    EXPECT_NE(ConflictsFile().find("ATTENDEE;CN=Anna"), std::string::npos);
    // A settled conflict must not come up again: the next run has nothing to list.
    ASSERT_TRUE(Run()) << m_View.GetStatus();
    EXPECT_TRUE(ResultListsEmpty()) << m_View.GetStatus();
}

} // namespace
