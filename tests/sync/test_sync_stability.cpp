/*
 * Checks that a sync settles: once a run has brought the phone and kalender.ics into step, a
 * further run must find no work and leave the files as they are. Helpers load the dummy phone and
 * write an iCalendar file by hand, both with done to-dos if asked. Each test fills the two sides,
 * connects, makes the run that may change things and then calls the checking helper, which records
 * the state before starting a run of its own. The check therefore only means something straight
 * after a successful run.
 */
#include "tests/sync/syncfixture.h"

namespace fs = std::filesystem;

namespace {
// Counts pieces, not bytes: Repeat("Ä", 140) is 140 characters but 280 bytes in UTF-8.
std::string Repeat(const std::string& piece, std::size_t count)
{
    std::string text;
    for (std::size_t i = 0; i < count; ++i)
        text += piece;
    return text;
}

// iCalendar folding: lines of at most 75 bytes, never inside a UTF-8 character.
std::string Folded(const std::string& line)
{
    std::string out;
    std::size_t width = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(line[i]);
        // UTF-8 continuation bytes have the form 10xxxxxx, so anything else begins a character and
        // may follow a break.
        const bool bStart = (c & 0xC0) != 0x80;
        // The break waits for the start of a character, so the threshold sits below 75: with 69
        // bytes written, a four-byte character still goes on the line and brings it to 73.
        if (bStart && width >= 70) {
            out += "\r\n ";
            // The space that marks a continuation line counts as its first byte.
            width = 1;
        }
        out += line[i];
        ++width;
    }
    return out + "\r\n";
}

// The texts on the two sides differ, so the first run has entries to carry either way.
class SyncStabilityTest : public SyncTest {
protected:
    // Entries of every Gammu note type, timed and all-day, with alarms, end
    // dates, places and descriptions; to-dos of each priority, open and, when
    // asked for, done.
    void FillPhone(bool bWithDone = false)
    {
        // The remainders mix the features across the types. Type value 10, for instance, is timed,
        // falls on 11 March at 8:15, and gets a silent alarm (10 % 4 is 2) and a place (10 % 5 is
        // 0).
        for (int type = GSM_CAL_REMINDER; type <= GSM_CAL_SHOPPING; ++type) {
            const bool bAllDay = type % 3 == 0;
            const int day = 1 + type % 28;
            auto entry = MakeCalendarEntry(GSM_CalendarNoteType(type),
                                           bAllDay ? MakeDate(2099, 3, day) : MakeDate(2099, 3, day, 8 + type % 10, 15),
                                           "Termin Typ " + std::to_string(type) + " – Größe, Übung, Straße");
            // Timed entries start between 8:15 and 17:15, so 19:45 lies after each start and the
            // alarms at 7:30 and 7:00 before it.
            if (!bAllDay)
                AddDateSub(*entry, CAL_END_DATETIME, MakeDate(2099, 3, day, 19, 45));
            if (type % 4 == 1)
                AddDateSub(*entry, CAL_TONE_ALARM_DATETIME, MakeDate(2099, 3, day, 7, 30));
            if (type % 4 == 2)
                AddDateSub(*entry, CAL_SILENT_ALARM_DATETIME, MakeDate(2099, 3, day, 7, 0));
            if (type % 5 == 0)
                AddTextSub(*entry, CAL_LOCATION, "Bürgerhaus Köln-Mülheim");
            if (type % 5 == 1)
                AddTextSub(*entry, CAL_DESCRIPTION, "Bitte Unterlagen mitbringen; Anfahrt über Brückenstraße.");
            m_Phone.AddCalendar(*entry);
        }
        // Near the longest texts the dummy phone stores (916 plain characters,
        // 146 umlauts).
        m_Phone.AddCalendar(*MakeCalendarEntry(GSM_CAL_MEMO, MakeDate(2099, 4, 1, 12, 0), Repeat("Ä", 140)));
        m_Phone.AddCalendar(*MakeCalendarEntry(GSM_CAL_MEETING, MakeDate(2099, 4, 2, 12, 0), Repeat("x", 900)));

        const GSM_ToDo_Priority priorities[] = {GSM_Priority_High, GSM_Priority_Medium, GSM_Priority_Low};
        // Numbers the to-dos and is also their due day in May 2099: 1 to 3 without done ones, 1 to
        // 6 with them.
        int i = 0;
        for (const GSM_ToDo_Priority priority : priorities) {
            std::vector<bool> states = {false};
            if (bWithDone)
                states.push_back(true);
            for (const bool bDone : states) {
                auto todo = MakeToDoEntry("Aufgabe " + std::to_string(++i) + (bDone ? " erledigt" : " offen") + " – Wäsche",
                                          priority);
                AddDateSub(*todo, TODO_END_DATETIME, MakeDate(2099, 5, i, 18, 0));
                if (bDone) {
                    GSM_SubToDoEntry& sub = todo->Entries[todo->EntriesNum++];
                    sub.EntryType = TODO_COMPLETED;
                    sub.Number = 1;
                }
                if (i == 1)
                    AddDateSub(*todo, TODO_ALARM_DATETIME, MakeDate(2099, 5, 1, 9, 0));
                m_Phone.AddToDo(*todo);
            }
        }
        m_Phone.AddToDo(*MakeToDoEntry(Repeat("ö", 140)));
    }

    // The same variety as a user's iCalendar file, with properties Merilo
    // does not know.
    void WriteLocalFile(bool bWithDone = false)
    {
        std::string ics = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test//Stabil//DE\r\n";
        ics += "BEGIN:VEVENT\r\nUID:zeit@test\r\nDTSTART:20990610T093000\r\nDTEND:20990610T110000\r\n"
               "SUMMARY:Besprechung mit Jürgen\r\nLOCATION:Büro 3\r\nDESCRIPTION:Tagesordnung: Haushalt\\, Umzug\r\n"
               "BEGIN:VALARM\r\nACTION:AUDIO\r\nTRIGGER:-PT15M\r\nEND:VALARM\r\nEND:VEVENT\r\n";
        // For dates without a time DTEND is exclusive: this is one day, 12 June, and the entry
        // below lasts 14 days, from 1 to 14 July.
        ics += "BEGIN:VEVENT\r\nUID:ganztags@test\r\nDTSTART;VALUE=DATE:20990612\r\nDTEND;VALUE=DATE:20990613\r\n"
               "SUMMARY:Geburtstag Käthe\r\nCATEGORIES:Familie\r\nEND:VEVENT\r\n";
        ics += "BEGIN:VEVENT\r\nUID:mehrtags@test\r\nDTSTART;VALUE=DATE:20990701\r\nDTEND;VALUE=DATE:20990715\r\n"
               "SUMMARY:Urlaub Südtirol\r\nX-UNBEKANNT:bleibt\r\nEND:VEVENT\r\n";
        ics += "BEGIN:VEVENT\r\nUID:wiederholt@test\r\nDTSTART:20990802T070000\r\nRRULE:FREQ=WEEKLY;COUNT=4\r\n"
               "SUMMARY:Frühsport\r\nEND:VEVENT\r\n";
        // The SUMMARY line has 841 bytes (8 for the name and colon, 7 times 19, and 700), so it
        // has to be folded; Folded also adds its line end.
        ics += "BEGIN:VEVENT\r\nUID:lang@test\r\nDTSTART:20990803T120000\r\n" +
               Folded("SUMMARY:" + Repeat("Lange Überschrift ", 7) + Repeat("y", 700)) + "END:VEVENT\r\n";
        ics += "BEGIN:VTODO\r\nUID:todo1@test\r\nSUMMARY:Rechnung prüfen\r\nPRIORITY:1\r\nDUE:20990901T170000\r\n"
               "END:VTODO\r\n";
        if (bWithDone)
            ics += "BEGIN:VTODO\r\nUID:todo2@test\r\nSUMMARY:Keller aufräumen\r\nPRIORITY:9\r\nSTATUS:COMPLETED\r\n"
                   "COMPLETED:20990101T100000Z\r\nEND:VTODO\r\n";
        else
            ics += "BEGIN:VTODO\r\nUID:todo2@test\r\nSUMMARY:Keller aufräumen\r\nPRIORITY:9\r\nEND:VTODO\r\n";
        ics += "BEGIN:VTODO\r\nUID:todo3@test\r\nSUMMARY:Öl wechseln\r\nPRIORITY:5\r\nEND:VTODO\r\n";
        ics += "END:VCALENDAR\r\n";
        WriteWholeFile(Work("kalender.ics"), ics);
    }

    // Another run with nothing changed adds and deletes nothing and leaves
    // every file as it was; the master gets only its time-stamped copy.
    void ExpectSecondRunChangesNothing(const char* after)
    {
        SCOPED_TRACE(after);
        // Taken before the run, as are the master text and the names of existing copies, so that a
        // copy made by this run can be told from older ones.
        const auto before = State();
        const std::string master = ReadWholeFile(Work("kalender.ics"));
        std::set<std::string> copies;
        for (const auto& item : fs::directory_iterator(m_Env.WorkDir()))
            if (IsTimeStampedCopy(item.path().filename().string()))
                copies.insert(item.path().filename().string());
        // A failed ASSERT ends only this helper; the calling test goes on.
        ASSERT_TRUE(Run()) << m_View.GetStatus();
        EXPECT_TRUE(ResultListsEmpty()) << m_View.GetStatus();
        const auto now = State();
        // Equal size together with finding each old name below rules out new names as well as
        // missing ones.
        EXPECT_EQ(now.size(), before.size());
        for (const auto& [name, content] : before) {
            auto it = now.find(name);
            ASSERT_NE(it, now.end()) << name;
            EXPECT_TRUE(it->second == content) << name << " changed";
        }
        EXPECT_TRUE(ReadWholeFile(Work("kalender.ics")) == master);
        int iNewCopies = 0;
        for (const auto& item : fs::directory_iterator(m_Env.WorkDir())) {
            const std::string name = item.path().filename().string();
            if (IsTimeStampedCopy(name) && copies.count(name) == 0) {
                ++iNewCopies;
                EXPECT_TRUE(ReadWholeFile(item.path()) == master);
            }
        }
        EXPECT_LE(iNewCopies, 1);
    }
};

// Both sides full of every kind of entry: after the first run, after a
// change on each side and after a deletion on each side, the next run is
// quiet.
TEST_F(SyncStabilityTest, SecondRunChangesNothing)
{
    FillPhone();
    WriteLocalFile();
    Connect();
    ASSERT_TRUE(Run()) << m_View.GetStatus();
    ExpectSecondRunChangesNothing("first run");

    // The additions cross over in the next run, and the deletions further down rely on it: each
    // side then deletes the entry that came from the other.
    AddToPhone("Neu im Telefon – Grüße");
    AddToFile(Work("kalender.ics"), "Neu im Kalender");
    ASSERT_TRUE(Run()) << m_View.GetStatus();
    ExpectSecondRunChangesNothing("additions");

    DeleteFromPhoneByText("Neu im Kalender");
    RemoveFromFile(Work("kalender.ics"), "Neu im Telefon – Grüße");
    ASSERT_TRUE(Run()) << m_View.GetStatus();
    // A deleted entry must vanish from the side where it was first added, not be carried back to
    // the side it was deleted from.
    EXPECT_EQ(PhoneTexts().count("Neu im Telefon – Grüße"), 0u);
    EXPECT_EQ(FileTexts(Work("kalender.ics")).count("Neu im Kalender"), 0u);
    ExpectSecondRunChangesNothing("deletions");
}

// The same with one direction or one kind of entry switched off.
TEST_F(SyncStabilityTest, SecondRunChangesNothingUnderEachOption)
{
    for (const char* option : {"CalToPhone", "PhoneToCal", "SyncCalendar", "SyncToDoTo"}) {
        SCOPED_TRACE(option);
        // Each round starts without the backup files of the round before; for a file that is not
        // there fs::remove just returns false, as in the first round.
        for (const char* name : {"phone_backup.ics", "local_backup.ics"})
            fs::remove(Work(name));
        for (const auto& entry : m_Phone.Calendar())
            m_Phone.DeleteCalendar(entry->Location);
        FillPhone();
        WriteLocalFile();
        // All options go back on before one goes off; otherwise the option of the round before
        // would stay off too.
        for (const char* other : {"CalToPhone", "PhoneToCal", "SyncCalendar", "SyncToDoTo"})
            SetOption(other, 1);
        SetOption(option, 0);
        Connect();
        ASSERT_TRUE(Run()) << m_View.GetStatus();
        ExpectSecondRunChangesNothing(option);
    }
}

// Done to-dos on both sides: whatever date a driver leaves in the completion
// flag must not make a done to-do stop matching its own snapshot.
TEST_F(SyncStabilityTest, SecondRunChangesNothingWithDoneToDos)
{
    FillPhone(true);
    WriteLocalFile(true);
    Connect();
    ASSERT_TRUE(Run()) << m_View.GetStatus();
    ExpectSecondRunChangesNothing("first run");
}
} // namespace
