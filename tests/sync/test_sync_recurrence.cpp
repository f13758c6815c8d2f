#include "tests/sync/syncfixture.h"

#include <algorithm>
#include <ctime>

#include "base/clock.h"
#include "model/phonetext.h"
#include "tests/support/tempdir.h"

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
    const Texts phone = PhoneTexts();
    EXPECT_EQ(phone.count("Werktags Zeitung"), 1u);
    EXPECT_EQ(phone.count("Dritter Mittwoch"), 1u);
    EXPECT_EQ(phone.count("ToDo Steuer"), 1u);
    EXPECT_EQ(phone.count("Alt Serie"), 0u);
    // Eight weeks hold two last Sundays and four first or third Mondays, give or take one.
    EXPECT_GE(phone.count("Letzter Sonntag"), 1u);
    EXPECT_LE(phone.count("Letzter Sonntag"), 2u);
    EXPECT_GE(phone.count("Chor"), 3u);
    EXPECT_LE(phone.count("Chor"), 5u);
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

// A series the phone cannot hold, as its one-offs within the horizon, while
// time passes, the series changes and the user touches a one-off on the phone.
class SeriesOneOffTest : public SyncTest {
protected:
    static constexpr const char* kFile =
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n"
        "BEGIN:VEVENT\r\nUID:chor@test\r\nDTSTART:20240101T180000\r\nDTEND:20240101T193000\r\n"
        "RRULE:FREQ=MONTHLY;BYDAY=1MO,3MO\r\nSUMMARY:Chor\r\nEND:VEVENT\r\n"
        "BEGIN:VEVENT\r\nUID:letzter@test\r\nDTSTART:20240128T100000\r\nRRULE:FREQ=MONTHLY;BYDAY=-1SU\r\n"
        "SUMMARY:Letzter Sonntag\r\nEND:VEVENT\r\n"
        "BEGIN:VEVENT\r\nUID:einmal@test\r\nDTSTART:20300301T090000\r\nSUMMARY:Einmal\r\nEND:VEVENT\r\n"
        "END:VCALENDAR\r\n";

    void SetUp() override
    {
        SetToday(2030, 1, 7); // a Monday: the first of January's
        WriteWholeFile(Work("kalender.ics"), kFile);
        Connect();
    }
    void TearDown() override { Clock::SetNowForTests(0); }

    static void SetToday(int year, int month, int day)
    {
        std::tm at{};
        at.tm_year = year - 1900;
        at.tm_mon = month - 1;
        at.tm_mday = day;
        at.tm_hour = 8;
        at.tm_isdst = -1;
        Clock::SetNowForTests(std::mktime(&at));
    }

    // The start days ("2030-01-07") of the phone's entries with this text.
    std::multiset<std::string> PhoneDays(const std::string& text)
    {
        std::multiset<std::string> days;
        for (const auto& entry : m_Phone.Calendar()) {
            std::string summary, day;
            for (int i = 0; i < entry->EntriesNum; ++i) {
                const auto& sub = entry->Entries[i];
                if (sub.EntryType == CAL_TEXT)
                    summary = GammuTextToUtf8(sub.Text, sizeof sub.Text);
                if (sub.EntryType == CAL_START_DATETIME) {
                    char buffer[16];
                    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", sub.Date.Year, sub.Date.Month,
                                  sub.Date.Day);
                    day = buffer;
                }
            }
            if (summary == text)
                days.insert(day);
        }
        return days;
    }

    // Two more runs leave the phone and the working folder as they are.
    void ExpectQuiet()
    {
        for (const char* run : {"next run", "the run after"}) {
            SCOPED_TRACE(run);
            const auto before = State();
            ASSERT_TRUE(Run()) << m_View.GetStatus();
            EXPECT_TRUE(ResultListsEmpty()) << m_View.GetStatus();
            EXPECT_TRUE(State() == before) << m_View.GetStatus();
        }
    }

    using Days = std::multiset<std::string>;
};

TEST_F(SeriesOneOffTest, OneOffsFollowTheHorizonAsTimePasses)
{
    ASSERT_TRUE(Run()) << m_View.GetStatus();
    EXPECT_EQ(PhoneDays("Chor"), (Days{"2030-01-07", "2030-01-21", "2030-02-04", "2030-02-18"}));
    EXPECT_EQ(PhoneDays("Letzter Sonntag"), (Days{"2030-01-27", "2030-02-24"}));
    EXPECT_EQ(PhoneDays("Einmal"), (Days{"2030-03-01"}));
    EXPECT_TRUE(ReadWholeFile(Work("kalender.ics")) == kFile) << "the series stay as the user wrote them";
    ExpectQuiet();

    // Five weeks on: the passed one-offs go, the new ones come; the file is untouched.
    SetToday(2030, 2, 11);
    ASSERT_TRUE(Run()) << m_View.GetStatus();
    EXPECT_EQ(PhoneDays("Chor"), (Days{"2030-02-18", "2030-03-04", "2030-03-18", "2030-04-01"}))
        << m_View.GetStatus();
    EXPECT_EQ(PhoneDays("Letzter Sonntag"), (Days{"2030-02-24", "2030-03-31"}));
    EXPECT_EQ(PhoneDays("Einmal"), (Days{"2030-03-01"}));
    EXPECT_TRUE(ReadWholeFile(Work("kalender.ics")) == kFile);
    ExpectQuiet();

    // A shorter horizon takes the one-offs beyond it off the phone, none into the file.
    SetOption("SeriesHorizonWeeks", 2);
    ASSERT_TRUE(Run()) << m_View.GetStatus();
    EXPECT_EQ(PhoneDays("Chor"), (Days{"2030-02-18"}));
    EXPECT_EQ(PhoneDays("Letzter Sonntag"), (Days{"2030-02-24"}));
    EXPECT_TRUE(ReadWholeFile(Work("kalender.ics")) == kFile);
    ExpectQuiet();
}

TEST_F(SeriesOneOffTest, ChangedSeriesReplacesItsOneOffs)
{
    ASSERT_TRUE(Run()) << m_View.GetStatus();
    std::string file = kFile;
    file.replace(file.find("DTSTART:20240101T180000"), 23, "DTSTART:20240101T190000");
    file.replace(file.find("DTEND:20240101T193000"), 21, "DTEND:20240101T203000");
    WriteWholeFile(Work("kalender.ics"), file);
    SetToday(2030, 1, 20);
    ASSERT_TRUE(Run()) << m_View.GetStatus();
    EXPECT_EQ(PhoneDays("Chor"), (Days{"2030-01-21", "2030-02-04", "2030-02-18", "2030-03-04"}));
    for (const auto& entry : m_Phone.Calendar())
        for (int i = 0; i < entry->EntriesNum; ++i)
            if (entry->Entries[i].EntryType == CAL_START_DATETIME && entry->Entries[i].Date.Hour == 18)
                ADD_FAILURE() << "a one-off of the old series is left";
    EXPECT_TRUE(ReadWholeFile(Work("kalender.ics")) == file);
    ExpectQuiet();

    // Gone from the file: its one-offs go from the phone.
    WriteWholeFile(Work("kalender.ics"), kFile);
    RemoveFromFile(Work("kalender.ics"), "Chor");
    const std::string without = ReadWholeFile(Work("kalender.ics"));
    ASSERT_TRUE(Run()) << m_View.GetStatus();
    EXPECT_EQ(PhoneDays("Chor"), Days{});
    EXPECT_TRUE(ReadWholeFile(Work("kalender.ics")) == without);
    ExpectQuiet();
}

// The user's hand on a one-off never costs the series: a deleted one comes
// back, a changed one is kept aside and the series stays.
TEST_F(SeriesOneOffTest, OneOffTouchedOnThePhoneKeepsTheSeries)
{
    ASSERT_TRUE(Run()) << m_View.GetStatus();
    int deleted = 0, changed = 0;
    for (const auto& entry : m_Phone.Calendar()) {
        std::string summary, day;
        for (int i = 0; i < entry->EntriesNum; ++i)
            if (entry->Entries[i].EntryType == CAL_TEXT)
                summary = GammuTextToUtf8(entry->Entries[i].Text, sizeof entry->Entries[i].Text);
        if (summary != "Chor")
            continue;
        if (deleted == 0) {
            deleted = entry->Location;
        } else if (changed == 0) {
            changed = entry->Location;
            for (int i = 0; i < entry->EntriesNum; ++i)
                if (entry->Entries[i].EntryType == CAL_TEXT)
                    SetUnicodeText(entry->Entries[i].Text, sizeof entry->Entries[i].Text, "Chor fällt aus");
            ASSERT_TRUE(m_Phone.SetCalendar(*entry));
        }
    }
    ASSERT_TRUE(m_Phone.DeleteCalendar(deleted));
    ASSERT_TRUE(Run()) << m_View.GetStatus();
    EXPECT_EQ(PhoneDays("Chor"), (Days{"2030-01-07", "2030-01-21", "2030-02-04", "2030-02-18"}))
        << m_View.GetStatus();
    EXPECT_EQ(PhoneDays("Chor fällt aus"), Days{});
    EXPECT_TRUE(ReadWholeFile(Work("kalender.ics")) == kFile) << m_View.GetStatus();
    EXPECT_NE(m_View.GetStatus().find("die Serie bleibt im Kalender und der Termin kommt wieder ins Telefon"),
              std::string::npos);
    EXPECT_NE(ReadWholeFile(Work("Konflikte.ics")).find("Chor fällt aus"), std::string::npos);
    ExpectQuiet();
}

} // namespace

namespace {

std::vector<std::string> RepeatOf(const GSM_CalendarEntry& entry)
{
    std::vector<std::string> out;
    for (int i = 0; i < entry.EntriesNum; ++i) {
        const GSM_SubCalendarEntry& sub = entry.Entries[i];
        switch (sub.EntryType) {
        case CAL_REPEAT_DAYOFWEEK:
            out.push_back("dayofweek " + std::to_string(sub.Number));
            break;
        case CAL_REPEAT_DAY:
            out.push_back("day " + std::to_string(sub.Number));
            break;
        case CAL_REPEAT_MONTH:
            out.push_back("month " + std::to_string(sub.Number));
            break;
        case CAL_REPEAT_FREQUENCY:
            out.push_back("frequency " + std::to_string(sub.Number));
            break;
        case CAL_REPEAT_COUNT:
            out.push_back("count " + std::to_string(sub.Number));
            break;
        default:
            break;
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

// A phone's vCalendar 1.0 export as source and master: its series reach the
// phone as series (a birthday from 1980 too), the medium to-do as medium,
// and the file stays as it was through three runs, the later two quiet.
TEST_F(SyncTest, VCalendarExportKeepsItsRules)
{
    const std::string original = ReadWholeFile(std::string(MERILO_SOURCE_DIR) + "/tests/calendar/data/telefon-serien.vcs");
    WriteWholeFile(Work("kalender.ics"), original);
    Connect();
    ASSERT_TRUE(Run()) << m_View.GetStatus();
    EXPECT_EQ(PhoneTexts(), (Texts{"Chorprobe", "Frühsport", "Geburtstag Anna", "Miete", "Kur", "Kurs",
                                   "Reifen wechseln"}))
        << m_View.GetStatus();
    using Repeat = std::vector<std::string>;
    const std::map<std::string, Repeat> expected = {
        {"Chorprobe", {"count 10", "dayofweek 2", "frequency 1"}},
        {"Frühsport", {"count 9", "dayofweek 5", "frequency 1"}},
        {"Geburtstag Anna", {"day 20", "frequency 1", "month 6"}},
        {"Miete", {"day 1", "frequency 1"}},
        {"Kur", {"count 5", "frequency 1"}}};
    for (const auto& entry : m_Phone.Calendar()) {
        std::string text;
        for (int i = 0; i < entry->EntriesNum; ++i)
            if (entry->Entries[i].EntryType == CAL_TEXT)
                text = GammuTextToUtf8(entry->Entries[i].Text, sizeof entry->Entries[i].Text);
        const auto it = expected.find(text);
        if (it != expected.end())
            EXPECT_EQ(RepeatOf(*entry), it->second) << text;
    }
    const auto todos = m_Phone.ToDos();
    ASSERT_EQ(todos.size(), 1u);
    EXPECT_EQ(todos[0]->Priority, GSM_Priority_Medium);
    EXPECT_TRUE(ReadWholeFile(Work("kalender.ics")) == original);

    for (const char* run : {"second run", "third run"}) {
        SCOPED_TRACE(run);
        const auto before = State();
        ASSERT_TRUE(Run()) << m_View.GetStatus();
        EXPECT_TRUE(ResultListsEmpty()) << m_View.GetStatus();
        EXPECT_TRUE(State() == before);
        EXPECT_TRUE(ReadWholeFile(Work("kalender.ics")) == original);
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
