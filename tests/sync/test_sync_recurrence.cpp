#include "calendar/phonetext.h"
#include "tests/sync/syncfixture.h"

namespace {

// A user's file with series as exporters write them: rules Gammu's fields
// hold, a rule they cannot hold, a series bounded by a count that ended long
// ago, alarms without ACTION.
const char* const kSeries =
    "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n"
    "BEGIN:VEVENT\r\nUID:werktage@test\r\nDTSTART;TZID=Europe/Berlin:20240304T080000\r\n"
    "RRULE:FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR\r\nSUMMARY:Werktags Zeitung\r\nEND:VEVENT\r\n"
    "BEGIN:VEVENT\r\nUID:letzter@test\r\nDTSTART:20240128T100000\r\nRRULE:FREQ=MONTHLY;BYDAY=-1SU\r\n"
    "SUMMARY:Letzter Sonntag\r\nBEGIN:VALARM\r\nTRIGGER;VALUE=DURATION:-P1D\r\nEND:VALARM\r\nEND:VEVENT\r\n"
    "BEGIN:VEVENT\r\nUID:dritter@test\r\nDTSTART:20240117T150000\r\n"
    "RRULE:FREQ=MONTHLY;INTERVAL=1;BYSETPOS=3;BYDAY=WE\r\nSUMMARY:Dritter Mittwoch\r\nEND:VEVENT\r\n"
    "BEGIN:VEVENT\r\nUID:chor@test\r\nDTSTART:20240101T180000\r\nDTEND:20240101T193000\r\n"
    "RRULE:FREQ=MONTHLY;BYDAY=1MO,3MO\r\nSUMMARY:Chor\r\nEND:VEVENT\r\n"
    "BEGIN:VEVENT\r\nUID:alt@test\r\nDTSTART:20010105T100000\r\nRRULE:FREQ=WEEKLY;COUNT=5\r\n"
    "SUMMARY:Alt Serie\r\nEND:VEVENT\r\n"
    "BEGIN:VTODO\r\nUID:steuer@test\r\nDUE:20990415T000000\r\nSUMMARY:ToDo Steuer\r\n"
    "BEGIN:VALARM\r\nACTION:AUDIO\r\nTRIGGER:20990403T120000Z\r\nEND:VALARM\r\nEND:VTODO\r\n"
    "END:VCALENDAR\r\n";

// Series reach the phone (the one Gammu cannot hold as a single entry, the
// ended one not at all); the file keeps every block; the next two runs
// change nothing.
TEST_F(SyncTest, SeriesReachThePhoneAndStayQuiet)
{
    WriteWholeFile(Work("kalender.ics"), kSeries);
    Connect();
    ASSERT_TRUE(Run()) << m_View.GetStatus();
    EXPECT_EQ(PhoneTexts(), (Texts{"Werktags Zeitung", "Letzter Sonntag", "Dritter Mittwoch", "Chor", "ToDo Steuer"}))
        << m_View.GetStatus();
    EXPECT_NE(m_View.GetStatus().find("Chor (Wiederholung, die das Telefon nicht fassen kann"), std::string::npos)
        << m_View.GetStatus();
    const std::string master = ReadWholeFile(Work("kalender.ics"));
    for (const char* uid : {"werktage", "letzter", "dritter", "chor", "alt", "steuer"})
        EXPECT_NE(master.find(std::string("UID:") + uid + "@test"), std::string::npos) << uid;

    for (const char* run : {"second run", "third run"}) {
        SCOPED_TRACE(run);
        const auto before = State();
        ASSERT_TRUE(Run()) << m_View.GetStatus();
        EXPECT_TRUE(ResultListsEmpty()) << m_View.GetStatus();
        const auto after = State();
        EXPECT_EQ(after.size(), before.size());
        for (const auto& [name, content] : before) {
            auto it = after.find(name);
            ASSERT_NE(it, after.end()) << name;
            EXPECT_TRUE(it->second == content) << name << " changed";
        }
        EXPECT_TRUE(ReadWholeFile(Work("kalender.ics")) == master);
    }
}


// Shapes Gammu's vCalendar codec (the dummy phone's) would give back with
// another meaning: end dates glued onto the rule, a yearly weekday rule, a
// due time at 23:59, a birthday that is no yearly series, emoji; and two the
// phone cannot hold at all.
const char* const kShapes =
    "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n"
    "BEGIN:VEVENT\r\nUID:kur@test\r\nDTSTART:20990302T080000\r\nRRULE:FREQ=DAILY;UNTIL=20990320T080000\r\n"
    "SUMMARY:Kur\r\nEND:VEVENT\r\n"
    "BEGIN:VEVENT\r\nUID:miete@test\r\nDTSTART;VALUE=DATE:20990315\r\n"
    "RRULE:FREQ=MONTHLY;BYMONTHDAY=15;UNTIL=20991115\r\nSUMMARY:Miete\r\nEND:VEVENT\r\n"
    "BEGIN:VEVENT\r\nUID:fest@test\r\nDTSTART:20990313T190000\r\nRRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=2FR\r\n"
    "SUMMARY:Frühlingsfest\r\nEND:VEVENT\r\n"
    "BEGIN:VEVENT\r\nUID:feier@test\r\nDTSTART;VALUE=DATE:20990502\r\nCATEGORIES:BIRTHDAY\r\n"
    "SUMMARY:Omas Feier\r\nEND:VEVENT\r\n"
    "BEGIN:VEVENT\r\nUID:party@test\r\nDTSTART:20990401T200000\r\nSUMMARY:🎉 Party\r\nEND:VEVENT\r\n"
    "BEGIN:VTODO\r\nUID:abgabe@test\r\nDUE:20990415T235900\r\nSUMMARY:ToDo Abgabe\r\nEND:VTODO\r\n"
    "BEGIN:VTODO\r\nUID:geschenke@test\r\nDUE:20991215T100000\r\nSUMMARY:ToDo Geschenke\r\nEND:VTODO\r\n"
    "END:VCALENDAR\r\n";

// The phone holds each series with its end and its month, the due day, and
// a title it can show; what it cannot hold is named once; the next two runs
// change nothing and name nothing again.
TEST_F(SyncTest, ShapesTheCodecBreaksArriveMeaningTheSame)
{
    WriteWholeFile(Work("kalender.ics"), kShapes);
    const std::string master = ReadWholeFile(Work("kalender.ics"));
    Connect();
    ASSERT_TRUE(Run()) << m_View.GetStatus();
    EXPECT_EQ(PhoneTexts(),
              (Texts{"Kur", "Miete", "Frühlingsfest", "Omas Feier", "? Party", "ToDo Abgabe", "ToDo Geschenke"}))
        << m_View.GetStatus();
    const std::string status = m_View.GetStatus();
    EXPECT_NE(status.find("Grenze des Telefons bei der Aufgabe \"ToDo Geschenke\": die Fälligkeit (15.12.2099 "
                          "10:00) fehlt dort."),
              std::string::npos)
        << status;
    EXPECT_NE(status.find("Grenze des Telefons beim Eintrag \"🎉 Party\": der Titel erscheint dort als \"? Party\"."),
              std::string::npos)
        << status;
    for (const char* kept : {"\"Kur\":", "\"Miete\":", "\"Frühlingsfest\":", "\"Omas Feier\":"})
        EXPECT_EQ(status.find(std::string("Grenze des Telefons beim Eintrag ") + kept), std::string::npos) << kept;
    EXPECT_EQ(status.find("bei der Aufgabe \"ToDo Abgabe\""), std::string::npos) << status;

    // On the phone: counts for the end dates, every 12 months for the
    // yearly weekday, the due day.
    for (const auto& entry : m_Phone.Calendar()) {
        std::map<int, int> numbers;
        bool bStop = false;
        std::string text;
        for (int i = 0; i < entry->EntriesNum; ++i) {
            numbers[entry->Entries[i].EntryType] = entry->Entries[i].Number;
            bStop = bStop || entry->Entries[i].EntryType == CAL_REPEAT_STOPDATE;
            if (entry->Entries[i].EntryType == CAL_TEXT)
                text = GammuTextToUtf8(entry->Entries[i].Text, sizeof entry->Entries[i].Text);
        }
        EXPECT_FALSE(bStop) << text;
        if (text == "Kur") {
            EXPECT_EQ(numbers[CAL_REPEAT_COUNT], 19);
        }
        if (text == "Miete") {
            EXPECT_EQ(numbers[CAL_REPEAT_COUNT], 9);
        }
        if (text == "Omas Feier") {
            EXPECT_EQ(numbers.count(CAL_REPEAT_FREQUENCY), 0u) << "a one-day birthday repeats on the phone";
        }
        if (text == "Frühlingsfest") {
            EXPECT_EQ(numbers[CAL_REPEAT_FREQUENCY], 12);
            EXPECT_EQ(numbers[CAL_REPEAT_WEEKOFMONTH], 2);
            EXPECT_EQ(numbers[CAL_REPEAT_DAYOFWEEK], 5);
        }
    }
    bool bDue = false;
    for (const auto& todo : m_Phone.ToDos())
        for (int i = 0; i < todo->EntriesNum; ++i)
            if (todo->Entries[i].EntryType == TODO_END_DATETIME) {
                const GSM_DateTime& d = todo->Entries[i].Date;
                EXPECT_EQ(std::vector<int>({d.Year, d.Month, d.Day}), std::vector<int>({2099, 4, 15}));
                bDue = true;
            }
    EXPECT_TRUE(bDue);

    for (const char* run : {"second run", "third run"}) {
        SCOPED_TRACE(run);
        const auto before = State();
        m_View.ClearStatus();
        ASSERT_TRUE(Run()) << m_View.GetStatus();
        EXPECT_TRUE(ResultListsEmpty()) << m_View.GetStatus();
        EXPECT_EQ(m_View.GetStatus().find("Grenze des Telefons"), std::string::npos) << m_View.GetStatus();
        EXPECT_EQ(m_View.GetStatus().find("verändert gespeichert"), std::string::npos) << m_View.GetStatus();
        const auto after = State();
        EXPECT_EQ(after.size(), before.size());
        for (const auto& [name, content] : before) {
            auto it = after.find(name);
            ASSERT_NE(it, after.end()) << name;
            EXPECT_TRUE(it->second == content) << name << " changed";
        }
        EXPECT_TRUE(ReadWholeFile(Work("kalender.ics")) == master);
    }
}

} // namespace
