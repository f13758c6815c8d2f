#include "tests/sync/syncfixture.h"

#include <algorithm>

#include "calendar/phonetext.h"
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

} // namespace
