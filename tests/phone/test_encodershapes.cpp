#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "model/calendar.h"
#include "model/phonetext.h"
#include "phone/encodershapes.h"
#include "tests/support/dummyphone.h"
#include "tests/support/viewfixture.h"

namespace {

// Shapes sent to the dummy phone, which stores them through Gammu's own
// vCalendar encoder and reads them back through its decoder.
struct ShapeCase {
    const char* name;
    // The component's lines between BEGIN and END.
    std::string lines;
    bool bToDo;
    // Gammu's codec changes the meaning of the entry as Merilo has it.
    bool bCodecBreaks;
    // What the phone still cannot hold, as named in the listing; empty when
    // the phone holds what the calendar means.
    std::string limit;
    // The title the phone shows, when it is not the calendar's.
    std::string phoneTitle = {};
};
void PrintTo(const ShapeCase& c, std::ostream* os)
{
    *os << c.name;
}

std::string Event(const std::string& lines)
{
    const std::string summary = lines.find("SUMMARY:") == std::string::npos ? "SUMMARY:Serie\r\n" : "";
    return "BEGIN:VEVENT\r\nUID:x@test\r\n" + summary + "DTSTART:" + lines + "\r\nEND:VEVENT\r\n";
}
std::string ToDo(const std::string& lines)
{
    return "BEGIN:VTODO\r\nUID:t@test\r\nSUMMARY:Aufgabe\r\n" + lines + "\r\nEND:VTODO\r\n";
}

class EncoderShapes : public MeriloViewTest, public ::testing::WithParamInterface<ShapeCase> {
protected:
    void Connect()
    {
        m_View.SetGammuConfigPath(m_Phone.GammuRC());
        ASSERT_TRUE(m_View.ConnectPhone());
        ASSERT_TRUE(m_View.m_PhoneAbilities.bVCalendarCodec);
    }

    // Each send with the shapes fitted or as Merilo holds the entry; what the
    // phone gives back, compared with what was meant.
    template <class Record, class Gammu>
    std::vector<std::string> Sent(const Record& record, bool bFitted, std::string& phoneTitle)
    {
        CCalendar calendar(m_Profile);
        if constexpr (std::is_same_v<Record, CToDoEntry>)
            calendar.AddToDoEntry(record);
        else
            calendar.AddCalendarEntry(record);
        m_View.m_PhoneAbilities.bVCalendarCodec = bFitted;
        EXPECT_TRUE(m_View.WriteToPhone(calendar)) << m_View.GetStatus();
        m_View.m_PhoneAbilities.bVCalendarCodec = true;
        CCalendar back(m_Profile);
        EXPECT_EQ(back.ReadFromPhone(m_View.m_pStateMachine, m_Gammu), ERR_NONE);
        auto meant = std::make_unique<Gammu>();
        auto held = std::make_unique<Gammu>();
        record.GetEntry(*meant);
        std::vector<std::string> none{"nothing on the phone"};
        if constexpr (std::is_same_v<Record, CToDoEntry>) {
            if (back.ToDoEntries().empty())
                return none;
            back.ToDoEntries().back()->GetEntry(*held);
            back.ToDoEntries().back()->GetText(phoneTitle);
        } else {
            if (back.CalendarEntries().empty())
                return none;
            back.CalendarEntries().back()->GetEntry(*held);
            back.CalendarEntries().back()->GetText(phoneTitle);
        }
        return ShapeDifferences(*meant, *held);
    }

    CDummyPhone m_Phone;
};

std::string Joined(const std::vector<std::string>& parts)
{
    std::string out;
    for (const std::string& part : parts)
        out += (out.empty() ? "" : "; ") + part;
    return out;
}

TEST_P(EncoderShapes, ComeBackMeaningTheSameOrNamed)
{
    const ShapeCase& c = GetParam();
    Connect();
    CCalendar file(m_Profile);
    ASSERT_EQ(file.ReadText("BEGIN:VCALENDAR\r\nVERSION:2.0\r\n" + (c.bToDo ? ToDo(c.lines) : Event(c.lines)) +
                            "END:VCALENDAR\r\n"),
              ERR_NONE);
    ASSERT_EQ(file.GetCalendarCount() + file.GetToDoCount(), 1u);
    std::string rawTitle, title;
    std::vector<std::string> raw, fitted;
    if (c.bToDo) {
        const CToDoEntry record(*file.ToDoEntries().front());
        raw = Sent<CToDoEntry, GSM_ToDoEntry>(record, false, rawTitle);
        fitted = Sent<CToDoEntry, GSM_ToDoEntry>(record, true, title);
    } else {
        const CCalendarEntry record(*file.CalendarEntries().front());
        raw = Sent<CCalendarEntry, GSM_CalendarEntry>(record, false, rawTitle);
        fitted = Sent<CCalendarEntry, GSM_CalendarEntry>(record, true, title);
    }
    EXPECT_EQ(!raw.empty(), c.bCodecBreaks) << Joined(raw);
    if (c.limit.empty()) {
        EXPECT_TRUE(fitted.empty()) << Joined(fitted);
    } else {
        EXPECT_NE(Joined(fitted).find(c.limit), std::string::npos) << Joined(fitted);
    }
    if (!c.phoneTitle.empty()) {
        EXPECT_EQ(title, c.phoneTitle);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Dummy, EncoderShapes,
    ::testing::Values(
        // An end date glued onto a rule that ends in a number is read as
        // part of that number: the interval, the day, the month.
        ShapeCase{"DailyUntil", "20300302T100000\r\nRRULE:FREQ=DAILY;UNTIL=20300310T235959", false, true, ""},
        ShapeCase{"DailyUntilFarAhead", "20300302T100000\r\nRRULE:FREQ=DAILY;UNTIL=20500301T100000", false, true,
                  ""},
        ShapeCase{"EveryThirdDayUntil", "20300302T100000\r\nRRULE:FREQ=DAILY;INTERVAL=3;UNTIL=20300401T100000",
                  false, true, ""},
        ShapeCase{"MonthlyByDayUntil", "20300315T100000\r\nRRULE:FREQ=MONTHLY;BYMONTHDAY=15;UNTIL=20301216",
                  false, true, ""},
        ShapeCase{"YearlyUntil", "20300315\r\nRRULE:FREQ=YEARLY;UNTIL=20350101", false, true, ""},
        ShapeCase{"AllDayWeeklyUntil", "20300305\r\nRRULE:FREQ=WEEKLY;BYDAY=TU,TH;UNTIL=20300817", false, false,
                  ""},
        ShapeCase{"MonthlyByWeekdayUntil", "20300308T180000\r\nRRULE:FREQ=MONTHLY;BYDAY=2FR;UNTIL=20301231T235959",
                  false, false, ""},
        // No yearly rule by weekday in the encoder: it turns monthly.
        ShapeCase{"YearlySecondFridayOfMarch", "20300308T180000\r\nRRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=2FR", false,
                  true, ""},
        ShapeCase{"EveryOtherYearFirstSundayOfMay", "20300505\r\nRRULE:FREQ=YEARLY;INTERVAL=2;BYMONTH=5;BYDAY=1SU",
                  false, true, ""},
        ShapeCase{"YearlyWeekdayUntil",
                  "20301128T090000\r\nRRULE:FREQ=YEARLY;BYMONTH=11;BYDAY=4TH;UNTIL=20351231T000000", false, true,
                  ""},
        ShapeCase{"WeeklyCountKept", "20300305T100000\r\nRRULE:FREQ=WEEKLY;BYDAY=TU;COUNT=10", false, false, ""},
        // Every birthday comes back as yearly.
        ShapeCase{"OneDayBirthday", "20300302\r\nCATEGORIES:BIRTHDAY", false, true, ""},
        ShapeCase{"BirthdayFiveTimes", "20300302\r\nCATEGORIES:BIRTHDAY\r\nRRULE:FREQ=YEARLY;COUNT=5", false,
                  true, ""},
        ShapeCase{"YearlyBirthday", "20300302\r\nCATEGORIES:BIRTHDAY\r\nRRULE:FREQ=YEARLY", false, false, ""},
        // A due date with 23 o'clock or minute 59 in it is dropped; the day
        // alone is kept, which is what 23:59 means.
        ShapeCase{"DueAt2359", "DUE:20301015T235900", true, true, ""},
        ShapeCase{"AllDayDue", "DUE;VALUE=DATE:20301015", true, false, ""},
        ShapeCase{"DueAt2330", "DUE:20301015T233000", true, true, "ohne die Uhrzeit 23:30"},
        // No form carries a due date in December or on the 31st.
        ShapeCase{"DueInDecember", "DUE:20301215T100000", true, true, "die Fälligkeit (15.12.2030 10:00) fehlt dort"},
        ShapeCase{"DueOnThe31st", "DUE:20301031T100000", true, true, "die Fälligkeit (31.10.2030 10:00) fehlt dort"},
        // Emoji reach the phone as a mark it can show, once per emoji.
        ShapeCase{"EmojiSummary", "20300302T100000\r\nSUMMARY:🎉 Party", false, true,
                  "der Titel erscheint dort als \"? Party\"", "? Party"},
        ShapeCase{"JoinedEmojiAndFlag", "20300302T100000\r\nSUMMARY:👨‍👩‍👧 Familie 🇩🇪👍🏽", false, true,
                  "der Titel erscheint dort als \"? Familie ??\"", "? Familie ??"},
        ShapeCase{"HeartWithSelector", "20300302T100000\r\nSUMMARY:❤️ Mama", false, true,
                  "der Titel erscheint dort als \"❤ Mama\"", "❤ Mama"}),
    [](const auto& info) { return std::string(info.param.name); });

// The count stands for the end date: occurrences up to and including it,
// the start's time of day against the end's.
TEST(EncoderShapesCount, OccurrencesUpToTheEnd)
{
    auto entry = MakeCalendarEntry(GSM_CAL_MEETING, MakeDate(2030, 3, 2, 10), "x");
    auto add = [&](GSM_CalendarType type, int number) {
        entry->Entries[entry->EntriesNum].EntryType = type;
        entry->Entries[entry->EntriesNum++].Number = number;
    };
    add(CAL_REPEAT_FREQUENCY, 1);
    EXPECT_EQ(OccurrencesUpTo(*entry, MakeDate(2030, 3, 10, 10)), 9);
    EXPECT_EQ(OccurrencesUpTo(*entry, MakeDate(2030, 3, 10, 9, 59)), 8);
    EXPECT_EQ(OccurrencesUpTo(*entry, MakeDate(2030, 3, 1)), 0);
    // However far the end lies.
    EXPECT_EQ(OccurrencesUpTo(*entry, MakeDate(2050, 3, 1, 10)), 7305);
    add(CAL_REPEAT_DAYOFWEEK, 1); // Mondays: 4, 11, 18, 25 March
    EXPECT_EQ(OccurrencesUpTo(*entry, MakeDate(2030, 3, 31)), 4);
    add(CAL_REPEAT_WEEKOFMONTH, -1); // the last Monday of each month
    EXPECT_EQ(OccurrencesUpTo(*entry, MakeDate(2030, 12, 31)), 10);
}

} // namespace
