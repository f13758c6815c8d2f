/*
 * Checks how calendar files in the vCalendar 1.0 form are read, translated, merged with a phone's
 * change and written back. Text goes through ReadIcalText into a CCollectingSink, and Describe
 * turns the collected entries into lines the tests can compare. Recurrence rules are tested on
 * their own through VCalendar10Rule, then inside events next to an RFC 5545 twin. Where the
 * outcome depends on the current time, June2024 supplies a fixed one. Old and Wrap put the same
 * block into a file that says 1.0 or 2.0, which shows what the version line decides and what the
 * block itself does.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "base/profilestore.h"
#include "formats/icalmerge.h"
#include "formats/vcalendar10.h"
#include "model/calendar.h"
#include "tests/calendar/test_icalsupport.h"
#include "tests/support/tempdir.h"

namespace fs = std::filesystem;

namespace {
const std::string kExport = std::string(MERILO_SOURCE_DIR) + "/tests/calendar/data/telefon-export.vcs";

// Compares whole lines, not parts of them: "COUNT 1" is not found in a list that holds only "COUNT
// 10".
bool Has(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// A phone's vCalendar 1.0 export: quoted-printable texts in UTF-8 and
// Latin-1, a soft line break, AALARM and DALARM, "NEEDS ACTION".
TEST(VCalendar10, PhoneExportReadWithUmlautsAndAlarms)
{
    CCollectingSink sink;
    const IcalReadResult result = ReadIcalText(ReadWholeFile(kExport), sink);
    EXPECT_TRUE(result.bComplete);
    EXPECT_EQ(result.iSkipped, 0);
    // ASSERT ends the test here, because the code below indexes element 0 of both lists.
    ASSERT_EQ(sink.events.size(), 1u);
    ASSERT_EQ(sink.todos.size(), 1u);

    const std::vector<std::string> event = Describe(*sink.events[0]);
    EXPECT_TRUE(Has(event, "START 2099-04-15T08:30:00")) << testing::PrintToString(event);
    EXPECT_TRUE(Has(event, "TEXT Grüße an Frau Müller")) << testing::PrintToString(event);
    EXPECT_TRUE(Has(event, "LOCATION Büro Köln")) << testing::PrintToString(event);
    // The line break is part of one list element, so the description must arrive as a single text
    // with a real newline in it.
    EXPECT_TRUE(Has(event, "DESCRIPTION Erste Zeile\nzweite Zeile, die beim Export umgebrochen wurde"))
        << testing::PrintToString(event);
    // Alarms are expected as absolute times: this one is 15 minutes before the 08:30 start, the
    // to-do's below one hour before its 12:00 due time.
    EXPECT_TRUE(Has(event, "TONE 2099-04-15T08:15:00")) << testing::PrintToString(event);

    const std::vector<std::string> todo = Describe(*sink.todos[0]);
    EXPECT_TRUE(Has(todo, "TEXT Straße fegen")) << testing::PrintToString(todo);
    EXPECT_TRUE(Has(todo, "DUE 2099-04-20T12:00:00")) << testing::PrintToString(todo);
    EXPECT_TRUE(Has(todo, "SILENT 2099-04-20T11:00:00")) << testing::PrintToString(todo);
    EXPECT_TRUE(Has(todo, "COMPLETED 0")) << testing::PrintToString(todo);
}

// As a source it is written back as it came, block for block.
TEST(VCalendar10, BlocksWrittenBackUnchanged)
{
    CIsolatedEnv env;
    CMemoryProfile profile;
    const std::string original = ReadWholeFile(kExport);
    WriteWholeFile(env.WorkDir() / "export.vcs", original);
    // The profile is declared before the calendar built on it, so it is also destroyed after it.
    CCalendar calendar(profile);
    ASSERT_EQ(calendar.ReadFile((env.WorkDir() / "export.vcs").string(), "", ""), ERR_NONE);
    // Writing under a second name leaves the source file alone, so the text compared below can
    // only come from WriteFile.
    calendar.SetFileName((env.WorkDir() / "zurueck.ics").string());
    ASSERT_TRUE(calendar.WriteFile(false));
    const std::string written = ReadWholeFile(env.WorkDir() / "zurueck.ics");
    for (const char* kind : {"VEVENT", "VTODO"}) {
        // The end marker includes its CRLF, so the comparison covers the block's last line ending
        // too. The lines outside the two blocks, such as the file header, are not compared.
        const std::string begin = std::string("BEGIN:") + kind, end = std::string("END:") + kind + "\r\n";
        const std::size_t from = original.find(begin);
        // The export must contain a block of both kinds: if BEGIN were not found, from would be
        // npos and substr would throw std::out_of_range. The search for END starts at from, so an
        // earlier END cannot be picked up.
        const std::string block = original.substr(from, original.find(end, from) + end.size() - from);
        EXPECT_NE(written.find(block), std::string::npos) << kind << "\n" << written;
    }
}

// Plain iCalendar is left as it is by the vCalendar reading.
TEST(VCalendar10, ICalendarWithoutOldFormsUntouched)
{
    CCollectingSink sink;
    // Read as quoted-printable, =C3=BC would become "ü". The SUMMARY has no ENCODING parameter, so
    // these characters are plain text and must survive.
    ReadIcalText(Wrap("BEGIN:VEVENT\r\nDTSTART:20990101T100000\r\nSUMMARY:Gleich=C3=BC bleibt\r\n"
                      "BEGIN:VALARM\r\nACTION:AUDIO\r\nTRIGGER:-PT5M\r\nEND:VALARM\r\nEND:VEVENT\r\n"),
                 sink);
    ASSERT_EQ(sink.events.size(), 1u);
    EXPECT_TRUE(Has(Describe(*sink.events[0]), "TEXT Gleich=C3=BC bleibt"));
}

// ------------------------------------------------------------------ rules

struct OldRuleCase {
    const char* name;
    const char* value;   // the vCalendar 1.0 rule as written
    bool bDateStart;     // DTSTART is a date
    const char* rule;    // the RFC 5545 rule; empty: none (the rule stays unread)
};
// GoogleTest finds PrintTo by argument-dependent lookup and uses it to show the parameter. It must
// therefore stay in the same namespace as the struct; without it a failure would list raw bytes
// instead of the case name.
void PrintTo(const OldRuleCase& c, std::ostream* os)
{
    *os << c.name;
}

class VCalendar10Rules : public testing::TestWithParam<OldRuleCase> {};

TEST_P(VCalendar10Rules, SaidAsRfc5545)
{
    const OldRuleCase& c = GetParam();
    std::string rule;
    const bool bDone = VCalendar10Rule(c.value, c.bDateStart, rule);
    // A refused rule counts as the empty string, whatever VCalendar10Rule may have left in the
    // output, so the cases expecting "" need no second test body.
    EXPECT_EQ(bDone ? rule : std::string(), c.rule);
}

// In "MP2 1+ 2- MO TU 3+ FR #0" the positions 1+ and 2- apply to both MO and TU, and 3+ opens a
// new group for FR. #0 gives no COUNT. A bare end date becomes T235959 for a timed start, so that
// day's occurrence still counts, but stays a date for a date start. RFC 5545 forbids COUNT
// together with UNTIL, so "#5 20261231" is refused while "#0" with an end date is not. TH20260817
// is split into weekday and date; TUESDAY is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, VCalendar10Rules,
    testing::Values(
        OldRuleCase{"WeeklyTuesdayTenTimes", "W1 TU #10", false, "FREQ=WEEKLY;BYDAY=TU;COUNT=10"},
        OldRuleCase{"WeeklyFridayNineTimes", "W1 FR #9", false, "FREQ=WEEKLY;BYDAY=FR;COUNT=9"},
        OldRuleCase{"YearlyForever", "YM1 #0", true, "FREQ=YEARLY"},
        OldRuleCase{"MonthlyOnTheFirstForever", "MD1 1 #0", false, "FREQ=MONTHLY;BYMONTHDAY=1"},
        OldRuleCase{"DailyFiveTimes", "D1 #5", false, "FREQ=DAILY;COUNT=5"},
        OldRuleCase{"EveryOtherDayWithoutDuration", "D2", false, "FREQ=DAILY;INTERVAL=2"},
        OldRuleCase{"FirstMonday", "MP1 1+ MO #0", false, "FREQ=MONTHLY;BYDAY=1MO"},
        OldRuleCase{"LastFridayThreeTimes", "MP1 1- FR #3", false, "FREQ=MONTHLY;BYDAY=-1FR;COUNT=3"},
        OldRuleCase{"PositionGroups", "MP2 1+ 2- MO TU 3+ FR #0", false,
                    "FREQ=MONTHLY;INTERVAL=2;BYDAY=1MO,-2MO,1TU,-2TU,3FR"},
        OldRuleCase{"LastDayOfMonth", "MD1 LD #0", false, "FREQ=MONTHLY;BYMONTHDAY=-1"},
        OldRuleCase{"DaysFromBothEnds", "MD1 1 15+ 2- #6", false, "FREQ=MONTHLY;BYMONTHDAY=1,15,-2;COUNT=6"},
        OldRuleCase{"DaysOfTheYear", "YD1 1 100 #5", true, "FREQ=YEARLY;BYYEARDAY=1,100;COUNT=5"},
        OldRuleCase{"YearlyBareDayNumberAsTheStartsDay", "YD1 #0", true, "FREQ=YEARLY"},
        OldRuleCase{"JuneAndJuly", "YM1 6 7 #10", true, "FREQ=YEARLY;BYMONTH=6,7;COUNT=10"},
        OldRuleCase{"SecondSundayOfMay", "YM1 5 MP1 2+ SU #0", true, "FREQ=YEARLY;BYMONTH=5;BYDAY=2SU"},
        OldRuleCase{"EndDateIncludesItsDay", "W1 MO WE 20261231", false,
                    "FREQ=WEEKLY;BYDAY=MO,WE;UNTIL=20261231T235959"},
        OldRuleCase{"EndDateOfADateStart", "D1 20261231T000000", true, "FREQ=DAILY;UNTIL=20261231"},
        OldRuleCase{"ForeverUpToAnEndDate", "W1 MO #0 20261231T080000Z", false,
                    "FREQ=WEEKLY;BYDAY=MO;UNTIL=20261231T080000Z"},
        OldRuleCase{"EndDateGluedOnAWeekday", "W1 TU TH20260817", false,
                    "FREQ=WEEKLY;BYDAY=TU,TH;UNTIL=20260817T235959"},
        OldRuleCase{"EndTimeGluedOnAWeekday", "W1 TU TH20260817T100000Z", false,
                    "FREQ=WEEKLY;BYDAY=TU,TH;UNTIL=20260817T100000Z"},
        OldRuleCase{"MarkersAndLowerCase", "w1 mo$ we$ #4", false, "FREQ=WEEKLY;BYDAY=MO,WE;COUNT=4"},
        OldRuleCase{"TimeListStaysUnread", "D1 0800 1200 #5", false, ""},
        OldRuleCase{"CountAndEndDateStayUnread", "W1 TU #5 20261231", false, ""},
        OldRuleCase{"PositionsWithoutWeekdayStayUnread", "MP1 1+ #2", false, ""},
        OldRuleCase{"MonthlyByPositionWithoutPositionsStaysUnread", "MP1 #0", false, ""},
        OldRuleCase{"IntervalZeroStaysUnread", "W0 TU", false, ""},
        OldRuleCase{"UnknownWordStaysUnread", "W1 TUESDAY #2", false, ""},
        OldRuleCase{"NestedOtherThanYearlyStaysUnread", "MD1 1 W1 TU", false, ""}));

// Saturday, 15 June 2024, 12:00 in Berlin (the tests' zone).
std::time_t June2024()
{
    std::tm t{};
    t.tm_year = 2024 - 1900;
    // tm_mon counts from 0, so 5 is June; tm_year above counts from 1900.
    t.tm_mon = 5;
    t.tm_mday = 15;
    // Berlin is on summer time in June, two hours ahead of UTC, so 10 here is 12:00 there. timegm
    // takes the fields as UTC, which makes the result independent of the process's time zone.
    t.tm_hour = 10;
    return timegm(&t);
}

// The body has to end in CRLF, or END:VCALENDAR would be joined to its last line.
std::string Old(const std::string& body)
{
    return "BEGIN:VCALENDAR\r\nVERSION:1.0\r\n" + body + "END:VCALENDAR\r\n";
}

// Keeps the order Describe gives, so the expected lists in the cases must follow it. rfind with
// position 0 is a prefix test: "END ..." is dropped, while "START ..." stays. A line of another
// kind is kept and would make the comparison fail.
std::vector<std::string> RepeatAndStart(const GSM_CalendarEntry& e)
{
    std::vector<std::string> out;
    for (const std::string& line : Describe(e))
        if (line.rfind("TEXT", 0) != 0 && line.rfind("END", 0) != 0)
            out.push_back(line);
    return out;
}

struct OldEventCase {
    const char* name;
    std::string lines;             // DTSTART, RRULE, EXDATE as written
    std::string rfc;               // the same in RFC 5545 terms
    std::vector<std::string> subs; // start and repeat sub-entries
    int single;                    // read as its next occurrence only
};
void PrintTo(const OldEventCase& c, std::ostream* os)
{
    *os << c.name;
}

class VCalendar10Series : public testing::TestWithParam<OldEventCase> {};

// In a file that says 1.0 the rule reaches the same records as an RFC 5545 one.
TEST_P(VCalendar10Series, ReadLikeRfc5545)
{
    const OldEventCase& c = GetParam();
    CCollectingSink sink, rfc;
    const IcalReadResult result =
        ReadIcalText(Old("BEGIN:VEVENT\r\n" + c.lines + "SUMMARY:x\r\nEND:VEVENT\r\n"), sink, June2024());
    // Only the RFC 5545 twin gets a DTSTAMP. That property marks a block as iCalendar, so adding
    // one to the 1.0 block as well would change what is being tested.
    ReadIcalText(Wrap("BEGIN:VEVENT\r\nDTSTAMP:20240101T000000Z\r\n" + c.rfc + "SUMMARY:x\r\nEND:VEVENT\r\n"), rfc,
                 June2024());
    ASSERT_EQ(sink.events.size(), 1u);
    ASSERT_EQ(rfc.events.size(), 1u);
    // The fixed list is needed besides the comparison with the twin: if both forms were misread in
    // the same way, the comparison alone would still pass. The comparison in turn covers the lines
    // RepeatAndStart leaves out.
    EXPECT_EQ(RepeatAndStart(*sink.events[0]), c.subs);
    EXPECT_EQ(Describe(*sink.events[0]), Describe(*rfc.events[0]));
    EXPECT_EQ(result.iSingleOccurrence, c.single);
}

// The expected starts assume the clock of June2024, 15 June at 12:00. For "MD1 LD" from 31 May the
// next month's end is 30 June. In the case with two rules, 15 June at 10:00 is already past and
// also excepted, 16 June is excepted, so 17 June remains. EXDATE separates its values with
// semicolons in the 1.0 form and with commas in RFC 5545. A rule that can't be translated leaves
// the plain start and is not counted as a single occurrence.
INSTANTIATE_TEST_SUITE_P(
    Cases, VCalendar10Series,
    testing::Values(
        OldEventCase{"WeeklyTuesdayTenTimes", "DTSTART:20240618T100000\r\nRRULE:W1 TU #10\r\n",
                     "DTSTART:20240618T100000\r\nRRULE:FREQ=WEEKLY;BYDAY=TU;COUNT=10\r\n",
                     {"START 2024-06-18T10:00:00", "FREQUENCY 1", "DAYOFWEEK 2", "COUNT 10"}, 0},
        // A phone's birthday from long ago is current every year.
        OldEventCase{"PastBirthdayYearly", "DTSTART:19800620\r\nRRULE:YM1 #0\r\n",
                     "DTSTART;VALUE=DATE:19800620\r\nRRULE:FREQ=YEARLY\r\n",
                     {"START 1980-06-20T00:00:00", "FREQUENCY 1", "DAY 20", "MONTH 6"}, 0},
        OldEventCase{"MonthlyOnTheFirst", "DTSTART:20240601T090000\r\nRRULE:MD1 1 #0\r\n",
                     "DTSTART:20240601T090000\r\nRRULE:FREQ=MONTHLY;BYMONTHDAY=1\r\n",
                     {"START 2024-06-01T09:00:00", "FREQUENCY 1", "DAY 1"}, 0},
        OldEventCase{"FirstMonday", "DTSTART:20240603T090000\r\nRRULE:MP1 1+ MO #0\r\n",
                     "DTSTART:20240603T090000\r\nRRULE:FREQ=MONTHLY;BYDAY=1MO\r\n",
                     {"START 2024-06-03T09:00:00", "FREQUENCY 1", "DAYOFWEEK 1", "WEEKOFMONTH 1"}, 0},
        // Beyond the phone's fields, as an RFC 5545 rule is: its next occurrence.
        OldEventCase{"LastDayOfMonth", "DTSTART:20240531T090000\r\nRRULE:MD1 LD #0\r\n",
                     "DTSTART:20240531T090000\r\nRRULE:FREQ=MONTHLY;BYMONTHDAY=-1\r\n",
                     {"START 2024-06-30T09:00:00"}, 1},
        OldEventCase{"GluedEndDate", "DTSTART:20240618T100000\r\nRRULE:W1 TU TH20260817\r\n",
                     "DTSTART:20240618T100000\r\nRRULE:FREQ=WEEKLY;BYDAY=TU,TH;UNTIL=20260817T235959\r\n",
                     {"START 2024-06-18T10:00:00", "FREQUENCY 1", "DAYOFWEEK 2", "DAYOFWEEK 4",
                      "STOPDATE 2026-08-17T23:59:59"},
                     0},
        OldEventCase{"TwoRuleLinesWithExceptions",
                     "DTSTART:20240610T100000\r\nRRULE:D1 #0\r\nRRULE:W1 MO #0\r\n"
                     "EXDATE:20240615T100000;20240616T100000\r\n",
                     "DTSTART:20240610T100000\r\nRRULE:FREQ=DAILY\r\nRRULE:FREQ=WEEKLY;BYDAY=MO\r\n"
                     "EXDATE:20240615T100000,20240616T100000\r\n",
                     {"START 2024-06-17T10:00:00"}, 1},
        OldEventCase{"UntranslatableStaysUnread", "DTSTART:20240620T100000\r\nRRULE:D1 0800 #5\r\n",
                     "DTSTART:20240620T100000\r\n", {"START 2024-06-20T10:00:00"}, 0}));

// A file that says 2.0 is not searched: the same rule there is no rule.
TEST(VCalendar10, OldRuleInAnICalendarFileStaysUnread)
{
    CCollectingSink sink;
    // The block has a DTSTAMP, and the rule is its only old form. The last test has the opposite
    // situation: a block without DTSTAMP and with a quoted-printable summary, whose old rule is
    // read even in a 2.0 file.
    const IcalReadResult result = ReadIcalText(
        Wrap("BEGIN:VEVENT\r\nDTSTAMP:20240101T000000Z\r\nDTSTART:20240620T100000\r\nRRULE:D1 #5\r\n"
             "SUMMARY:x\r\nEND:VEVENT\r\n"),
        sink, June2024());
    ASSERT_EQ(sink.events.size(), 1u);
    // The event itself is kept and only its repetition is missing; the zero below shows that it is
    // not reported as a series cut down to one date.
    EXPECT_EQ(RepeatAndStart(*sink.events[0]), std::vector<std::string>{"START 2024-06-20T10:00:00"});
    EXPECT_EQ(result.iSingleOccurrence, 0);
}

// ------------------------------------------------------------------ priority

struct PriorityCase {
    const char* name;
    const char* version; // of the file
    std::string lines;   // besides DUE and SUMMARY
    int priority;        // as Gammu holds it
};
void PrintTo(const PriorityCase& c, std::ostream* os)
{
    *os << c.name;
}

class VCalendar10Priority : public testing::TestWithParam<PriorityCase> {};

TEST_P(VCalendar10Priority, ReadOnItsVersionsScale)
{
    const PriorityCase& c = GetParam();
    CCollectingSink sink;
    // The header is assembled here because the version varies by case. The case's lines follow DUE
    // and SUMMARY, so each of them must bring its own CRLF.
    ReadIcalText(std::string("BEGIN:VCALENDAR\r\nVERSION:") + c.version +
                     "\r\nBEGIN:VTODO\r\nDUE:20990420T120000\r\nSUMMARY:x\r\n" + c.lines +
                     "END:VTODO\r\nEND:VCALENDAR\r\n",
                 sink);
    ASSERT_EQ(sink.todos.size(), 1u);
    EXPECT_EQ(static_cast<int>(sink.todos[0]->Priority), c.priority);
}

// On the 1.0 scale 1, 2 and 3 are high, medium and low. On the 2.0 scale 2 and 4 are high, 5 is
// medium, 6 and 9 are low; 0 is none on both. PRIORITY:2 shows the difference: medium in an old
// file, high in a new one, and high again in an old file when the block carries a DTSTAMP. The
// quoted-text case makes sure that decoding another property doesn't disturb the scale.
INSTANTIATE_TEST_SUITE_P(
    Cases, VCalendar10Priority,
    testing::Values(PriorityCase{"OldOneIsHigh", "1.0", "PRIORITY:1\r\n", GSM_Priority_High},
                    PriorityCase{"OldTwoIsMedium", "1.0", "PRIORITY:2\r\n", GSM_Priority_Medium},
                    PriorityCase{"OldThreeIsLow", "1.0", "PRIORITY:3\r\n", GSM_Priority_Low},
                    PriorityCase{"OldZeroIsNone", "1.0", "PRIORITY:0\r\n", GSM_Priority_None},
                    PriorityCase{"OldTwoWithQuotedText", "1.0",
                                 "DESCRIPTION;ENCODING=QUOTED-PRINTABLE:a=3Db\r\nPRIORITY:2\r\n",
                                 GSM_Priority_Medium},
                    PriorityCase{"ICalendarBlockInAnOldFileKeepsItsScale", "1.0",
                                 "DTSTAMP:20240101T000000Z\r\nPRIORITY:2\r\n", GSM_Priority_High},
                    PriorityCase{"NewTwoIsHigh", "2.0", "PRIORITY:2\r\n", GSM_Priority_High},
                    PriorityCase{"NewFourIsHigh", "2.0", "PRIORITY:4\r\n", GSM_Priority_High},
                    PriorityCase{"NewFiveIsMedium", "2.0", "PRIORITY:5\r\n", GSM_Priority_Medium},
                    PriorityCase{"NewSixIsLow", "2.0", "PRIORITY:6\r\n", GSM_Priority_Low},
                    PriorityCase{"NewNineIsLow", "2.0", "PRIORITY:9\r\n", GSM_Priority_Low},
                    PriorityCase{"NewZeroIsNone", "2.0", "PRIORITY:0\r\n", GSM_Priority_None}));

struct PriorityMergeCase {
    const char* name;
    std::string lines;        // of the old to-do, besides DUE and SUMMARY
    int before;               // as the old block is read
    const char* summary;      // the phone's new summary, or null
    int after;                // the phone's priority
    const char* line;         // the merged block's PRIORITY line
};
void PrintTo(const PriorityMergeCase& c, std::ostream* os)
{
    *os << c.name;
}

class VCalendar10PriorityMerge : public testing::TestWithParam<PriorityMergeCase> {};

void SetSummary(GSM_ToDoEntry& e, const std::string& text)
{
    for (int i = 0; i < e.EntriesNum; ++i)
        if (e.Entries[i].EntryType == TODO_TEXT)
            Utf8ToGammuText(text, e.Entries[i].Text, sizeof e.Entries[i].Text);
}

// A phone's change merged into an old to-do: the merged block is an
// iCalendar one (it gets a DTSTAMP), so its PRIORITY is on that scale and
// it reads the same in a file that says 1.0 and in one that says 2.0.
TEST_P(VCalendar10PriorityMerge, MeansTheSameInEitherFile)
{
    const PriorityMergeCase& c = GetParam();
    const std::string block = "BEGIN:VTODO\r\nDUE:20990420T120000\r\nSUMMARY:Alt\r\n" + c.lines + "END:VTODO\r\n";
    CCollectingSink sink;
    ReadIcalText(Old(block), sink);
    ASSERT_EQ(sink.todos.size(), 1u);
    // A reference, not a copy: the changes below are made to the sink's own entry.
    GSM_ToDoEntry& read = *sink.todos[0];
    EXPECT_EQ(static_cast<int>(read.Priority), c.before);
    // Has to be built before the summary and priority are changed, since both states come from the
    // same entry. Built later, before and after would not differ and there would be no change to
    // merge.
    const CToDoEntry before(read);
    // A null summary means the phone changed nothing but the priority. The cases with a new
    // summary keep the priority, so they show that a change of text alone also moves PRIORITY to
    // the new scale.
    if (c.summary)
        SetSummary(read, c.summary);
    read.Priority = static_cast<GSM_ToDo_Priority>(c.after);
    const CToDoEntry after(read);

    const std::string merged = MergePhoneChange(block, before, nullptr, after, std::time(nullptr));
    ASSERT_FALSE(merged.empty());
    // The CRLF on both sides forces a match of the complete line, so PRIORITY:1 would not be found
    // inside PRIORITY:10.
    EXPECT_NE(merged.find(std::string("\r\n") + c.line + "\r\n"), std::string::npos) << merged;
    for (const std::string& file : {Old(merged), Wrap(merged)}) {
        // A new sink for each file, as the check for exactly one to-do would fail if the second
        // reading were added to the first.
        CCollectingSink again;
        ReadIcalText(file, again);
        ASSERT_EQ(again.todos.size(), 1u) << file;
        EXPECT_EQ(static_cast<int>(again.todos[0]->Priority), c.after) << file;
    }
}

// High, medium and low are written as 1, 5 and 9. The unchanged priorities matter most: an old 3
// for low must become 9 and an old 2 for medium must become 5, because with the DTSTAMP the merged
// block gains, both old numbers would be read as high.
INSTANTIATE_TEST_SUITE_P(
    Cases, VCalendar10PriorityMerge,
    testing::Values(
        PriorityMergeCase{"MediumMadeHigh", "PRIORITY:2\r\n", GSM_Priority_Medium, nullptr, GSM_Priority_High,
                          "PRIORITY:1"},
        PriorityMergeCase{"HighMadeLow", "PRIORITY:1\r\n", GSM_Priority_High, nullptr, GSM_Priority_Low,
                          "PRIORITY:9"},
        PriorityMergeCase{"LowKeptWhileTheTextChanges", "PRIORITY:3\r\n", GSM_Priority_Low, "Neu",
                          GSM_Priority_Low, "PRIORITY:9"},
        PriorityMergeCase{"MediumKeptBesideOldForms", "STATUS:NEEDS ACTION\r\nPRIORITY:2\r\n", GSM_Priority_Medium,
                          "Neu", GSM_Priority_Medium, "PRIORITY:5"}));

// ------------------------------------------------------------------ files written here

const std::string kSeries = std::string(MERILO_SOURCE_DIR) + "/tests/calendar/data/telefon-serien.vcs";

// Lists events first and to-dos after them, whatever their order in the text, so a comparison of
// two results does not notice if the two kinds changed places. The fixed time keeps both readings
// on the same next occurrences.
std::vector<std::vector<std::string>> ReadAll(const std::string& text)
{
    CCollectingSink sink;
    ReadIcalText(text, sink, June2024());
    std::vector<std::vector<std::string>> out;
    for (const auto& e : sink.events)
        out.push_back(Describe(*e));
    for (const auto& t : sink.todos)
        out.push_back(Describe(*t));
    return out;
}

// Written back, an export still says 1.0 and means what it meant.
TEST(VCalendar10, WrittenBackSayingItsVersion)
{
    CIsolatedEnv env;
    CMemoryProfile profile;
    const std::string original = ReadWholeFile(kSeries);
    WriteWholeFile(env.WorkDir() / "serien.vcs", original);
    CCalendar calendar(profile);
    ASSERT_EQ(calendar.ReadFile((env.WorkDir() / "serien.vcs").string(), "", ""), ERR_NONE);
    // No new file name is set, so the export is overwritten and the reading below sees the
    // rewritten file.
    ASSERT_TRUE(calendar.WriteFile(false));
    const std::string written = ReadWholeFile(env.WorkDir() / "serien.vcs");
    // rfind with position 0 succeeds only if the text begins with this header, so VERSION must
    // come directly after BEGIN:VCALENDAR.
    EXPECT_EQ(written.rfind("BEGIN:VCALENDAR\r\nVERSION:1.0\r\n", 0), 0u) << written;
    // Compares the entries read from both texts and not their bytes, so a different layout is
    // allowed as long as the meaning is the same.
    EXPECT_EQ(ReadAll(written), ReadAll(original));
}

// A block of an export kept in a file that says 2.0 (as written before
// such files kept their version) is still read as what it is.
TEST(VCalendar10, OldBlockInAnICalendarFileStillRead)
{
    // The block has no DTSTAMP but does have an encoded summary and an old rule. Gr=C3=BC=C3=9Fe
    // is the UTF-8 form of "Grüße", and "#10" should arrive as a count of 10.
    const std::string block = "BEGIN:VEVENT\r\nDTSTART:20240618T100000\r\n"
                              "SUMMARY;ENCODING=QUOTED-PRINTABLE;CHARSET=UTF-8:Gr=C3=BC=C3=9Fe\r\n"
                              "RRULE:W1 TU #10\r\nEND:VEVENT\r\n";
    EXPECT_EQ(ReadAll(Wrap(block)), ReadAll(Old(block)));
    // Equal results would also come from two readings that both lost the text or the rule, so the
    // content is checked as well.
    const auto read = ReadAll(Wrap(block));
    ASSERT_EQ(read.size(), 1u);
    EXPECT_TRUE(Has(read[0], "TEXT Grüße")) << testing::PrintToString(read[0]);
    EXPECT_TRUE(Has(read[0], "COUNT 10")) << testing::PrintToString(read[0]);
}
} // namespace
