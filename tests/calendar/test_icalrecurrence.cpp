/*
 * Feeds small iCalendar texts to the reader and checks which Gammu sub-entries come out. Rules
 * that fit Gammu's repeat fields are also encoded and read again, while other rules must shrink to
 * one occurrence that depends on the current time. Further groups cover series that are over,
 * alarms, all-day detection and impossible dates. Most groups are tables of cases run by one
 * parameterised test each, with helpers that wrap the property lines into components. Expected
 * times are in the tests' zone, Berlin, and results that depend on today use a fixed clock passed
 * to the reader.
 */
#include "formats/icalmapping.h"

#include <gtest/gtest.h>

#include <ctime>

#include "model/calendarentry.h"
#include "tests/calendar/test_icalsupport.h"

// Recurrence, alarms and dates as exporters write them (Google, Outlook and
// Exchange, Evolution, KOrganizer, Apple, Thunderbird, RFC 5545's examples).

namespace {

using Lines = std::vector<std::string>;

// Saturday, 15 June 2024, 12:00 in Berlin (the tests' zone).
std::time_t FixedNow()
{
    // The fields are in UTC and timegm ignores the local zone: 10:00 UTC is 12:00 in Berlin in
    // summer. Months count from 0, so 5 is June.
    std::tm t{};
    t.tm_year = 2024 - 1900;
    t.tm_mon = 5;
    t.tm_mday = 15;
    t.tm_hour = 10;
    return timegm(&t);
}

// The lines must each end with CRLF, the last one too, because END:VEVENT follows directly. Every
// event gets the same UID, even when a test puts several into one calendar.
std::string Event(const std::string& lines)
{
    return "BEGIN:VEVENT\r\nUID:r\r\n" + lines + "END:VEVENT\r\n";
}

// The space after each name makes it match as a whole word, so DAY does not also catch DAYOFWEEK.
// Searching backwards from position 0 can only match at the start of the line.
bool IsRepeatLine(const std::string& line)
{
    for (const char* name : {"DAYOFWEEK ", "DAY ", "DAYOFYEAR ", "WEEKOFMONTH ", "MONTH ", "FREQUENCY ", "STOPDATE ",
                             "COUNT "})
        if (line.rfind(name, 0) == 0)
            return true;
    return false;
}

// Keeps the order in which Describe lists the sub-entries, so the tables have to state them in
// that order too.
Lines RepeatLines(const GSM_CalendarEntry& e)
{
    Lines out;
    for (const std::string& line : Describe(e))
        if (IsRepeatLine(line))
            out.push_back(line);
    return out;
}

// The expected list leaves out start and text, since only the repeat lines are compared with it.
struct RuleCase {
    const char* name;
    std::string lines; // DTSTART and RRULE as the exporter wrote them
    Lines repeat;      // Gammu's repeat sub-entries
};

class IcalRuleShape : public testing::TestWithParam<RuleCase> {};

// A rule Gammu's fields can hold becomes its repeat sub-entries; written
// back and read again it gives the same sub-entries.
TEST_P(IcalRuleShape, MapsAndReadsBackEqual)
{
    const RuleCase& c = GetParam();
    CCollectingSink sink;
    // The summary is appended to the case's lines, so these must end with CRLF.
    const IcalReadResult result = ReadIcalText(Wrap(Event(c.lines + "SUMMARY:x\r\n")), sink, FixedNow());
    ASSERT_EQ(sink.events.size(), 1u);
    // Zero means that the rule itself was taken over. A reader that fell back to one occurrence
    // would be caught here, even before the lines are compared.
    EXPECT_EQ(result.iSingleOccurrence, 0);
    EXPECT_EQ(RepeatLines(*sink.events[0]), c.repeat);

    CIcalEncoder encoder;
    // Only the Gammu entry goes into the encoder, not the text it was read from. The rule
    // therefore has to be rebuilt from the sub-entries alone.
    const std::string written = encoder.EncodeEvent(*sink.events[0]);
    CCollectingSink again;
    ReadIcalText(Wrap(written), again, FixedNow());
    ASSERT_EQ(again.events.size(), 1u) << written;
    // Compares all sub-entries in order, not just the repeat ones, so a start or text changed by
    // the second pass fails as well.
    EXPECT_EQ(Describe(*again.events[0]), Describe(*sink.events[0])) << written;
}

// UNTIL in UTC becomes local time: 08:00Z on 22 July 2015 is 10:00 in Berlin. Parts a rule omits
// come from the start: a monthly rule from 2 January gets DAY 2, and the yearly 2SU gets MONTH 1,
// as the year's second Sunday is in January. Different spellings may give the same fields: DAILY
// limited to MO to FR looks like the weekly workday rule, and BYSETPOS=3 with WE gives WEEKOFMONTH
// 3. Every Sunday of every month has no WEEKOFMONTH, just like a weekly rule.
INSTANTIATE_TEST_SUITE_P(
    Cases, IcalRuleShape,
    testing::Values(
        RuleCase{"GoogleWorkdays",
                 "DTSTART;TZID=Europe/Berlin:20120305T090000\r\nRRULE:FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR\r\n",
                 {"FREQUENCY 1", "DAYOFWEEK 1", "DAYOFWEEK 2", "DAYOFWEEK 3", "DAYOFWEEK 4", "DAYOFWEEK 5"}},
        RuleCase{"ExchangeDailyOnWorkdays",
                 "DTSTART:20150601T080000Z\r\nRRULE:FREQ=DAILY;UNTIL=20150722T080000Z;INTERVAL=1;BYDAY=MO,TU,WE,"
                 "TH,FR\r\n",
                 {"FREQUENCY 1", "DAYOFWEEK 1", "DAYOFWEEK 2", "DAYOFWEEK 3", "DAYOFWEEK 4", "DAYOFWEEK 5",
                  "STOPDATE 2015-07-22T10:00:00"}},
        RuleCase{"EvolutionMondayWednesdayFriday",
                 "DTSTART:20040705T160000Z\r\nRRULE:FREQ=WEEKLY;INTERVAL=1;UNTIL=20040719T180000Z;BYDAY=MO,WE,FR;"
                 "WKST=MO\r\n",
                 {"FREQUENCY 1", "DAYOFWEEK 1", "DAYOFWEEK 3", "DAYOFWEEK 5", "STOPDATE 2004-07-19T20:00:00"}},
        RuleCase{"EveryOtherTuesdayAndThursday",
                 "DTSTART:20240604T100000\r\nRRULE:FREQ=WEEKLY;INTERVAL=2;BYDAY=TU,TH;WKST=MO;COUNT=8\r\n",
                 {"FREQUENCY 2", "DAYOFWEEK 2", "DAYOFWEEK 4", "COUNT 8"}},
        RuleCase{"OutlookThirdWednesday",
                 "DTSTART:20240117T150000\r\nRRULE:FREQ=MONTHLY;INTERVAL=1;BYSETPOS=3;BYDAY=WE\r\n",
                 {"FREQUENCY 1", "DAYOFWEEK 3", "WEEKOFMONTH 3"}},
        RuleCase{"KOrganizerFirstMondayOfMay",
                 "DTSTART;VALUE=DATE:20040503\r\nRRULE:FREQ=YEARLY;INTERVAL=1;UNTIL=20100502;BYMONTH=5;BYDAY=1MO\r\n",
                 {"FREQUENCY 1", "DAYOFWEEK 1", "WEEKOFMONTH 1", "MONTH 5", "STOPDATE 2010-05-02T00:00:00"}},
        RuleCase{"SecondSundayOfTheYear", "DTSTART;VALUE=DATE:20240114\r\nRRULE:FREQ=YEARLY;BYDAY=2SU\r\n",
                 {"FREQUENCY 1", "DAYOFWEEK 7", "WEEKOFMONTH 2", "MONTH 1"}},
        RuleCase{"EveryOtherMonthOnTheTenthTwice",
                 "DTSTART:20070110T100000Z\r\nRRULE:FREQ=MONTHLY;COUNT=2;INTERVAL=2;BYMONTHDAY=10\r\n",
                 {"FREQUENCY 2", "DAY 10", "COUNT 2"}},
        RuleCase{"MonthlySixTimes", "DTSTART:20070102T100000Z\r\nRRULE:FREQ=MONTHLY;COUNT=6\r\n",
                 {"FREQUENCY 1", "DAY 2", "COUNT 6"}},
        RuleCase{"EverySundayOfEveryMonth",
                 "DTSTART:20120701T070000Z\r\nRRULE:FREQ=MONTHLY;BYDAY=SU;UNTIL=20120730T065959Z\r\n",
                 {"FREQUENCY 1", "DAYOFWEEK 7", "STOPDATE 2012-07-30T08:59:59"}},
        RuleCase{"WeeklyTwice", "DTSTART:20240603T100000\r\nRRULE:FREQ=WEEKLY;COUNT=2;INTERVAL=1;BYDAY=MO\r\n",
                 {"FREQUENCY 1", "DAYOFWEEK 1", "COUNT 2"}},
        RuleCase{"DailyOnce", "DTSTART:20240603T100000\r\nRRULE:FREQ=DAILY;INTERVAL=1;COUNT=1\r\n",
                 {"FREQUENCY 1", "COUNT 1"}},
        RuleCase{"GoogleBirthday", "DTSTART;VALUE=DATE:19700704\r\nRRULE:FREQ=YEARLY\r\n",
                 {"FREQUENCY 1", "DAY 4", "MONTH 7"}}),
    [](const testing::TestParamInfo<RuleCase>& info) { return std::string(info.param.name); });

// Here the expected list is the complete entry, so a repeat line left over from the rule would
// make the comparison fail.
struct SingleCase {
    const char* name;
    std::string ics; // the components inside VCALENDAR
    Lines subs;      // the whole entry the phone gets
};

class IcalRuleThePhoneCannotHold : public testing::TestWithParam<SingleCase> {};

// A rule Gammu cannot hold stays in the file; the phone gets the next
// occurrence from today on as a single entry, or the first one when the
// series is over.
TEST_P(IcalRuleThePhoneCannotHold, GivesTheNextOccurrence)
{
    const SingleCase& c = GetParam();
    CCollectingSink sink;
    const IcalReadResult result = ReadIcalText(Wrap(c.ics), sink, FixedNow());
    ASSERT_EQ(sink.events.size(), 1u);
    // Counts the entries that were reduced to one occurrence. It tells the caller that the phone
    // gets less than the file holds.
    EXPECT_EQ(result.iSingleOccurrence, 1);
    EXPECT_EQ(Describe(*sink.events[0]), c.subs);
    // The blocks run parallel to the events, so index 0 is the text belonging to events[0]. The
    // loss of the rule can be recognised from that text later, when the entry no longer shows it.
    EXPECT_TRUE(IsSingleOccurrenceOnPhone(sink.eventBlocks[0]));
}

// The search starts at the beginning of today, not at noon: the rent on 15 June at 00:00 still
// counts, and every eight hours from 14 June 06:00 gives 15 June 06:00. End and alarm move along:
// the choir on 17 June keeps its 90 minutes. A rule is worked out in the zone of its start, so
// 09:00 in New York on 16 June becomes 15:00. In the case without room, nine other sub-entries
// would be joined by the frequency, seven weekdays and the stop date, 18 in all.
INSTANTIATE_TEST_SUITE_P(
    Cases, IcalRuleThePhoneCannotHold,
    testing::Values(
        SingleCase{"FirstAndThirdMonday",
                   Event("DTSTART:20240101T180000\r\nDTEND:20240101T193000\r\nRRULE:FREQ=MONTHLY;BYDAY=1MO,3MO\r\n"
                         "SUMMARY:Chor\r\n"),
                   {"START 2024-06-17T18:00:00", "END 2024-06-17T19:30:00", "TEXT Chor"}},
        SingleCase{"TodayCounts",
                   Event("DTSTART;VALUE=DATE:20240101\r\nRRULE:FREQ=MONTHLY;BYMONTHDAY=1,15\r\nSUMMARY:Miete\r\n"),
                   {"START 2024-06-15T00:00:00", "TEXT Miete"}},
        // "Last" does not survive the phones' own codec (it comes back weekly).
        SingleCase{"LastSundayOfTheMonth",
                   Event("DTSTART:20240128T100000\r\nRRULE:FREQ=MONTHLY;BYDAY=-1SU\r\nSUMMARY:Flohmarkt\r\n"),
                   {"START 2024-06-30T10:00:00", "TEXT Flohmarkt"}},
        SingleCase{"OutlookLastFridayEveryThirdMonth",
                   Event("DTSTART:20240126T150000\r\nRRULE:FREQ=MONTHLY;INTERVAL=3;BYDAY=FR;BYSETPOS=-1;COUNT=4\r\n"),
                   {"START 2024-07-26T15:00:00"}},
        SingleCase{"LastDayOfTheMonthInUtc",
                   Event("DTSTART:20240131T080000Z\r\nRRULE:FREQ=MONTHLY;BYMONTHDAY=-1\r\n"),
                   {"START 2024-06-30T10:00:00"}},
        SingleCase{"EveryEightHours", Event("DTSTART:20240614T060000\r\nRRULE:FREQ=HOURLY;INTERVAL=8\r\n"),
                   {"START 2024-06-15T06:00:00"}},
        SingleCase{"ExcludedOccurrenceIsSkipped",
                   Event("DTSTART:20240101T180000\r\nRRULE:FREQ=MONTHLY;BYDAY=1MO,3MO\r\nEXDATE:20240617T180000\r\n"),
                   {"START 2024-07-01T18:00:00"}},
        SingleCase{"AlarmMovesWithTheOccurrence",
                   Event("DTSTART:20240101T180000\r\nRRULE:FREQ=MONTHLY;BYDAY=1MO,3MO\r\nBEGIN:VALARM\r\n"
                         "ACTION:AUDIO\r\nTRIGGER:-PT15M\r\nEND:VALARM\r\n"),
                   {"START 2024-06-17T18:00:00", "TONE 2024-06-17T17:45:00"}},
        SingleCase{"RuleInTheZoneOfTheStart",
                   Event("DTSTART;TZID=America/New_York:20240101T090000\r\nRRULE:FREQ=MONTHLY;BYMONTHDAY=1,16\r\n"),
                   {"START 2024-06-16T15:00:00"}},
        SingleCase{"DatesListedByRdate",
                   Event("DTSTART:20240101T100000\r\nRDATE:20240701T100000,20250101T100000\r\n"),
                   {"START 2024-07-01T10:00:00"}},
        SingleCase{"TwoRules",
                   Event("DTSTART:20240101T100000\r\nRRULE:FREQ=YEARLY\r\nRRULE:FREQ=YEARLY;BYMONTH=7;BYMONTHDAY=1\r\n"),
                   {"START 2024-07-01T10:00:00"}},
        SingleCase{"RuleWithoutRoomInTheSubEntries",
                   Event("DTSTART:20240101T100000\r\nDTEND:20240101T110000\r\nSUMMARY:a\r\nDESCRIPTION:b\r\n"
                         "LOCATION:c\r\nCLASS:PRIVATE\r\nX-MERILO-PHONE:1\r\n"
                         "RRULE:FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR,SA,SU;UNTIL=20241231T000000\r\n"
                         "BEGIN:VALARM\r\nACTION:AUDIO\r\nTRIGGER:-PT5M\r\nEND:VALARM\r\n"
                         "BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT1M\r\nDESCRIPTION:d\r\nEND:VALARM\r\n"),
                   {"START 2024-06-15T10:00:00", "END 2024-06-15T11:00:00", "TONE 2024-06-15T09:55:00",
                    "SILENT 2024-06-15T09:59:00", "TEXT a", "DESCRIPTION b", "LOCATION c", "PRIVATE 1", "PHONE 1"}},
        SingleCase{"EverySecondSinceLongAgo", Event("DTSTART:20000101T000000\r\nRRULE:FREQ=SECONDLY\r\n"),
                   {"START 2024-06-15T00:00:00"}},
        // The walk through a rule is bounded: too far to walk keeps the first.
        SingleCase{"EverySecondCountedFromLongAgo",
                   Event("DTSTART:20000101T000000\r\nRRULE:FREQ=SECONDLY;COUNT=100000000\r\n"),
                   {"START 2000-01-01T00:00:00"}},
        SingleCase{"SeriesOverKeepsTheFirst",
                   Event("DTSTART:20010105T100000\r\nRRULE:FREQ=MONTHLY;BYMONTHDAY=5,20;COUNT=4\r\n"),
                   {"START 2001-01-05T10:00:00"}}),
    [](const testing::TestParamInfo<SingleCase>& info) { return std::string(info.param.name); });

// The lines hold start and rule of one series, and the flag says whether its last occurrence lies
// before the day of the fixed clock.
struct PastCase {
    const char* name;
    std::string lines;
    bool bOver;
};

class IcalSeriesPast : public testing::TestWithParam<PastCase> {};

// A series is past only when its last occurrence is (before today).
TEST_P(IcalSeriesPast, OnlyWhenTheLastOccurrenceIs)
{
    CCollectingSink sink;
    ReadIcalText(Wrap(Event(GetParam().lines)), sink, FixedNow());
    ASSERT_EQ(sink.events.size(), 1u);
    // Starts as false so that the check below proves the call has set it. Without it, a rule lost
    // while reading could pass unnoticed in the cases that expect false.
    bool bRepeats = false;
    EXPECT_EQ(IsRepeatOver(*sink.events[0], FixedNow(), bRepeats), GetParam().bOver);
    EXPECT_TRUE(bRepeats);
}

// Five days from 11 June end on 15 June at 08:00, which is earlier than the clock's noon but still
// today, so the series is not over; four end on the 14th. Monday, Wednesday and Friday from 3 June
// reach 14 June with the sixth occurrence and 17 June with the seventh. The fourth Sundays from
// January on are 28 January, 25 February, 24 March, 28 April, 26 May and 23 June, so a count of 5
// is over and a count of 6 is not. An UNTIL ahead is not enough: yearly on 10 March has nothing
// left before the end of 2024.
INSTANTIATE_TEST_SUITE_P(
    Cases, IcalSeriesPast,
    testing::Values(PastCase{"CountEndedLongAgo", "DTSTART:20010105T100000\r\nRRULE:FREQ=WEEKLY;COUNT=5\r\n", true},
                    PastCase{"CountEndsToday", "DTSTART:20240611T080000\r\nRRULE:FREQ=DAILY;COUNT=5\r\n", false},
                    PastCase{"CountEndedYesterday", "DTSTART:20240611T080000\r\nRRULE:FREQ=DAILY;COUNT=4\r\n", true},
                    PastCase{"UntilAheadButNoOccurrenceLeft",
                             "DTSTART:20240310T080000\r\nRRULE:FREQ=YEARLY;UNTIL=20241231T000000\r\n", true},
                    PastCase{"UntilAheadWithOccurrencesLeft",
                             "DTSTART:20240310T080000\r\nRRULE:FREQ=MONTHLY;UNTIL=20241231T000000\r\n", false},
                    PastCase{"UntilPast", "DTSTART:20010105T100000\r\nRRULE:FREQ=DAILY;UNTIL=20010301T000000\r\n",
                             true},
                    PastCase{"WithoutEnd", "DTSTART:20010105T100000\r\nRRULE:FREQ=DAILY\r\n", false},
                    PastCase{"CountReachesFarAhead", "DTSTART;VALUE=DATE:20010105\r\nRRULE:FREQ=YEARLY;COUNT=300\r\n",
                             false},
                    PastCase{"SeveralWeekdaysCountEnded",
                             "DTSTART:20240603T100000\r\nRRULE:FREQ=WEEKLY;BYDAY=MO,WE,FR;COUNT=6\r\n", true},
                    PastCase{"SeveralWeekdaysCountGoesOn",
                             "DTSTART:20240603T100000\r\nRRULE:FREQ=WEEKLY;BYDAY=MO,WE,FR;COUNT=7\r\n", false},
                    PastCase{"FourthSundayCountGoesOn",
                             "DTSTART:20240128T100000\r\nRRULE:FREQ=MONTHLY;BYDAY=4SU;COUNT=6\r\n", false},
                    PastCase{"FourthSundayUntilAfterTheNextOne",
                             "DTSTART:20240128T100000\r\nRRULE:FREQ=MONTHLY;BYDAY=4SU;UNTIL=20240630T235959\r\n",
                             false},
                    PastCase{"FourthSundayUntilBeforeTheNextOne",
                             "DTSTART:20240128T100000\r\nRRULE:FREQ=MONTHLY;BYDAY=4SU;UNTIL=20240620T000000\r\n",
                             true},
                    PastCase{"FourthSundayCountEnded",
                             "DTSTART:20240128T100000\r\nRRULE:FREQ=MONTHLY;BYDAY=4SU;COUNT=5\r\n", true}),
    [](const testing::TestParamInfo<PastCase>& info) { return std::string(info.param.name); });

// The record's past test on the real clock: a series bounded by a count that
// ended long ago is past (Gammu alone took it as current); an open series and
// one that runs for centuries are not; a single entry is left to Gammu.
TEST(IcalSeriesPast, RecordsOnTheRealClock)
{
    // No clock is passed here, so the expected answers have to hold on whatever day the test runs.
    // The dates are chosen far enough in the past or future for that.
    CCollectingSink sink;
    // The checks below address the events by position, so their order in this text matters.
    ReadIcalText(Wrap(Event("DTSTART:20010105T100000\r\nRRULE:FREQ=WEEKLY;COUNT=5\r\n") +
                      Event("DTSTART:20010105T100000\r\nRRULE:FREQ=WEEKLY\r\n") +
                      Event("DTSTART;VALUE=DATE:20010105\r\nRRULE:FREQ=YEARLY;COUNT=500\r\n") +
                      Event("DTSTART:20010105T100000\r\n") + Event("DTSTART:20990105T100000\r\n")),
                 sink);
    ASSERT_EQ(sink.events.size(), 5u);
    // Pins down what Gammu answers by itself for the ended series, which is the reason the record
    // needs its own test. If this line fails, Gammu's behaviour has changed.
    EXPECT_FALSE(GSM_IsCalendarNoteFromThePast(sink.events[0].get())) << "Gammu's own answer";
    // The five weekly dates run from 5 January to 2 February 2001.
    EXPECT_TRUE(CCalendarEntry(*sink.events[0]).IsFromThePast());
    EXPECT_FALSE(CCalendarEntry(*sink.events[1]).IsFromThePast());
    // 500 yearly dates from 2001 on reach the year 2500.
    EXPECT_FALSE(CCalendarEntry(*sink.events[2]).IsFromThePast());
    EXPECT_TRUE(CCalendarEntry(*sink.events[3]).IsFromThePast());
    EXPECT_FALSE(CCalendarEntry(*sink.events[4]).IsFromThePast());
}

// The text may be an event or a to-do, and the expected list is the whole entry, including the
// dates the triggers are counted from.
struct AlarmCase {
    const char* name;
    std::string ics;
    Lines subs;
};

class IcalAlarm : public testing::TestWithParam<AlarmCase> {};

// Alarms on events and to-dos: absolute and relative triggers, every action,
// an alarm without ACTION as a silent (display) one.
TEST_P(IcalAlarm, IsKept)
{
    CCollectingSink sink;
    ReadIcalText(Wrap(GetParam().ics), sink, FixedNow());
    // Exactly one entry in both lists together. The next line relies on this: when there is no
    // event, the first to-do must exist.
    ASSERT_EQ(sink.events.size() + sink.todos.size(), 1u);
    EXPECT_EQ(sink.events.empty() ? Describe(*sink.todos[0]) : Describe(*sink.events[0]), GetParam().subs);
}

// Same rule as for Event: the lines bring their own CRLF. An alarm is passed in as part of them
// and so ends up nested in the to-do.
std::string ToDo(const std::string& lines)
{
    return "BEGIN:VTODO\r\nUID:t\r\n" + lines + "END:VTODO\r\n";
}

// Returns a complete component ending in CRLF, so several alarms can simply be joined one after
// the other.
std::string Alarm(const std::string& lines)
{
    return "BEGIN:VALARM\r\n" + lines + "END:VALARM\r\n";
}

// Absolute triggers in UTC become local time: 12:00Z on 3 April 1998 is 14:00 in Berlin. Relative
// ones count from the start, from the end with RELATED=END, and from the due date if a to-do has
// no start: -P3D before 1 July is 28 June. Email and procedure alarms end up as silent ones, but a
// display alarm takes that place even if it comes later in the file. Tone and silent alarms are
// kept side by side, and the tone is listed first whatever their order in the file. ACTION:NONE
// gives no alarm.
INSTANTIATE_TEST_SUITE_P(
    Cases, IcalAlarm,
    testing::Values(
        AlarmCase{"Rfc5545ToDoAbsoluteWithoutValueType",
                  ToDo("DUE:19980415T000000\r\nSUMMARY:Submit Income Taxes\r\n" +
                       Alarm("ACTION:AUDIO\r\nTRIGGER:19980403T120000Z\r\nREPEAT:4\r\nDURATION:PT1H\r\n")),
                  {"DUE 1998-04-15T00:00:00", "TONE 1998-04-03T14:00:00", "TEXT Submit Income Taxes"}},
        AlarmCase{"AbsoluteWithValueTypeOnToDo",
                  ToDo("DUE:19980415T000000\r\n" +
                       Alarm("ACTION:DISPLAY\r\nDESCRIPTION:x\r\nTRIGGER;VALUE=DATE-TIME:19980403T120000Z\r\n")),
                  {"DUE 1998-04-15T00:00:00", "SILENT 1998-04-03T14:00:00"}},
        AlarmCase{"EventAlarmWithoutAction",
                  Event("DTSTART:20240701T100000\r\n" + Alarm("TRIGGER;VALUE=DURATION:-P3D\r\n")),
                  {"START 2024-07-01T10:00:00", "SILENT 2024-06-28T10:00:00"}},
        AlarmCase{"ToDoAlarmWithoutActionBeforeDue",
                  ToDo("DUE:20240701T100000\r\n" + Alarm("TRIGGER;VALUE=DURATION:-P3D\r\n")),
                  {"DUE 2024-07-01T10:00:00", "SILENT 2024-06-28T10:00:00"}},
        AlarmCase{"ToDoRelatedToDue",
                  ToDo("DTSTART:20240620T080000\r\nDUE:20240701T100000\r\n" +
                       Alarm("ACTION:AUDIO\r\nTRIGGER;RELATED=END:-PT30M\r\n")),
                  {"START 2024-06-20T08:00:00", "DUE 2024-07-01T10:00:00", "TONE 2024-07-01T09:30:00"}},
        AlarmCase{"ToDoRelatedToStart",
                  ToDo("DTSTART:20240620T080000\r\nDUE:20240701T100000\r\n" + Alarm("ACTION:AUDIO\r\nTRIGGER:PT0S\r\n")),
                  {"START 2024-06-20T08:00:00", "DUE 2024-07-01T10:00:00", "TONE 2024-06-20T08:00:00"}},
        AlarmCase{"EmailAlarmIsSilent",
                  Event("DTSTART:20240701T100000\r\n" +
                        Alarm("ACTION:EMAIL\r\nTRIGGER:-PT1H\r\nSUMMARY:s\r\nDESCRIPTION:d\r\n"
                              "ATTENDEE:mailto:a@example.org\r\n")),
                  {"START 2024-07-01T10:00:00", "SILENT 2024-07-01T09:00:00"}},
        AlarmCase{"ProcedureAlarmIsSilent",
                  Event("DTSTART:20240701T100000\r\n" + Alarm("ACTION:PROCEDURE\r\nTRIGGER:-PT2H\r\n"
                                                              "ATTACH;VALUE=URI:file:///x\r\n")),
                  {"START 2024-07-01T10:00:00", "SILENT 2024-07-01T08:00:00"}},
        AlarmCase{"DisplayAlarmWinsOverAnEarlierEmail",
                  Event("DTSTART:20240701T100000\r\n" + Alarm("ACTION:EMAIL\r\nTRIGGER:-PT1H\r\n") +
                        Alarm("ACTION:DISPLAY\r\nTRIGGER:-P0DT0H30M0S\r\nDESCRIPTION:x\r\n")),
                  {"START 2024-07-01T10:00:00", "SILENT 2024-07-01T09:30:00"}},
        AlarmCase{"AppleNoneAlarmIsNoAlarm",
                  Event("DTSTART:20240701T100000\r\n" +
                        Alarm("ACTION:NONE\r\nTRIGGER;VALUE=DATE-TIME:19760401T005545Z\r\n")),
                  {"START 2024-07-01T10:00:00"}},
        AlarmCase{"ToneAndSilentBothKept",
                  Event("DTSTART:20240701T100000\r\nDTEND:20240701T110000\r\n" +
                        Alarm("TRIGGER;RELATED=END:PT5M\r\n") + Alarm("ACTION:AUDIO\r\nTRIGGER:-PT10M\r\n")),
                  {"START 2024-07-01T10:00:00", "END 2024-07-01T11:00:00", "TONE 2024-07-01T09:50:00",
                   "SILENT 2024-07-01T11:05:00"}}),
    [](const testing::TestParamInfo<AlarmCase>& info) { return std::string(info.param.name); });

// A floating time at midnight stays a time; a date stays a date.
TEST(IcalDates, FloatingMidnightStaysATime)
{
    // Events and to-dos are mixed in one text but collected in separate lists, each in file order,
    // so the indexes below count within their own kind.
    CCollectingSink sink;
    ReadIcalText(Wrap(ToDo("DUE:19980415T000000\r\n") + ToDo("DUE;VALUE=DATE:19980415\r\n") +
                      ToDo("DTSTART:19980410T000000\r\nDUE;VALUE=DATE:19980415\r\n") +
                      Event("DTSTART:20010315T000000\r\nCATEGORIES:BIRTHDAY\r\n") +
                      Event("DTSTART;VALUE=DATE:20010315\r\nCATEGORIES:BIRTHDAY\r\n")),
                 sink);
    ASSERT_EQ(sink.todos.size(), 3u);
    ASSERT_EQ(sink.events.size(), 2u);
    EXPECT_EQ(Describe(*sink.todos[0]), Lines{"DUE 1998-04-15T00:00:00"});
    // The fields show nothing but midnight, as the line above confirms. Only the text in the block
    // can tell that a time was written and not a date.
    EXPECT_FALSE(IsAllDayToDo(*sink.todos[0], sink.todoBlocks[0]));
    EXPECT_TRUE(IsAllDayToDo(*sink.todos[1], sink.todoBlocks[1]));
    // The due date is a plain date, but the start has a time, and one time is enough to make the
    // to-do not all-day.
    EXPECT_FALSE(IsAllDayToDo(*sink.todos[2], sink.todoBlocks[2]));
    // Both birthdays fall on the same midnight. The category alone must not turn the first one
    // into an all-day entry.
    EXPECT_FALSE(IsAllDayEntry(*sink.events[0], sink.eventBlocks[0]));
    EXPECT_TRUE(IsAllDayEntry(*sink.events[1], sink.eventBlocks[1]));
    // Entries from the phone have no block: their fields decide.
    EXPECT_TRUE(IsAllDayToDo(*sink.todos[0], ""));
}

// Holds a complete component rather than loose lines, because the test compares the skipped text
// with it character by character.
struct ImpossibleCase {
    const char* name;
    std::string component;
};

class IcalImpossibleDate : public testing::TestWithParam<ImpossibleCase> {};

// A date no calendar has makes its component unread and counted, like a
// missing start; it is never moved into the next month. The next component
// is read.
TEST_P(IcalImpossibleDate, LeavesTheComponentUnread)
{
    CCollectingSink sink;
    // A good event follows the bad component, which shows that the reader picks up again at the
    // right place. Its date, 29 February 2024, exists because 2024 is a leap year, so a check that
    // is too strict fails as well.
    const IcalReadResult result =
        ReadIcalText(Wrap(GetParam().component + Event("DTSTART:20240229T100000\r\nSUMMARY:gut\r\n")), sink);
    // The count is per component, not per bad date.
    EXPECT_EQ(result.iSkipped, 1);
    ASSERT_EQ(sink.events.size(), 1u);
    EXPECT_EQ(Describe(*sink.events[0]), (Lines{"START 2024-02-29T10:00:00", "TEXT gut"}));
    ASSERT_EQ(sink.skipped.size(), 1u);
    // The unread component is handed over with its text unchanged, including the line ends, so
    // nothing of it is lost.
    EXPECT_EQ(sink.skipped[0], GetParam().component);
}

// One impossible date is enough wherever it stands: in the start, the end, the due date, the UNTIL
// of a rule or the trigger of a nested alarm. The event with an alarm on 30 February is dropped as
// a whole although its start on 1 March is fine. 29 February 2023 fails because 2023 is a common
// year, and 31 April because April has 30 days.
INSTANTIATE_TEST_SUITE_P(
    Cases, IcalImpossibleDate,
    testing::Values(ImpossibleCase{"ThirtiethOfFebruaryInUtc", Event("DTSTART:20240230T100000Z\r\n")},
                    ImpossibleCase{"TwentyNinthOfFebruaryInACommonYear",
                                   Event("DTSTART;VALUE=DATE:20230228\r\nDTEND;VALUE=DATE:20230229\r\n")},
                    ImpossibleCase{"ThirtyFirstOfApril", ToDo("DUE:20240431T120000\r\nSUMMARY:x\r\n")},
                    ImpossibleCase{"AlarmOnTheThirtiethOfFebruary",
                                   Event("DTSTART:20240301T100000\r\n" +
                                         Alarm("ACTION:AUDIO\r\nTRIGGER;VALUE=DATE-TIME:20240230T100000Z\r\n"))},
                    ImpossibleCase{"AlarmWithoutValueTypeOnTheThirtiethOfFebruary",
                                   ToDo("DUE:20240301T100000\r\n" +
                                        Alarm("ACTION:AUDIO\r\nTRIGGER:20240230T100000Z\r\n"))},
                    ImpossibleCase{"RuleUntilTheThirtiethOfFebruary",
                                   Event("DTSTART:20240101T100000\r\nRRULE:FREQ=DAILY;UNTIL=20240230T000000Z\r\n")}),
    [](const testing::TestParamInfo<ImpossibleCase>& info) { return std::string(info.param.name); });

} // namespace
