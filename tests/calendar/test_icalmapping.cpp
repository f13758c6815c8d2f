/*
 * Checks the conversion between iCalendar text and Gammu's calendar and to-do structures in both
 * directions. Reading tests wrap component text in a calendar, hand it to ReadIcalText with a
 * collecting sink and compare the sub-entries as printed lines; writing tests build a structure,
 * encode it with CIcalEncoder and compare the content lines. Round trips join both paths, so a
 * field has to survive writing and reading. Expected times assume a local zone one hour ahead of
 * UTC in winter and two in summer. Sub-entries are compared by position, which makes the reader's
 * fixed order part of what is tested.
 */
#include "formats/icalmapping.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <ostream>

#include "model/calendarentry.h"
#include "tests/calendar/test_icalsupport.h"

namespace {

using Lines = std::vector<std::string>;

// 2026-12-15 12:00:00 UTC.
constexpr std::time_t kWriteTime = 1797336000;

struct ReadCase {
    const char* name;
    std::string ics; // the components inside VCALENDAR
    int type;        // expected note type
    Lines subs;      // expected sub-entries, in order
};
// GoogleTest finds this function through the type's namespace and shows the case name in its
// output instead of the raw bytes of the struct.
void PrintTo(const ReadCase& c, std::ostream* os)
{
    *os << c.name;
}

// Both offsets are -0500 and there is no daylight part, so 08:00 in this zone is 13:00 UTC all
// year. ZoneOfTheFile therefore expects 14:00 local time in January.
const std::string kFakeZone = "BEGIN:VTIMEZONE\r\n"
                              "TZID:Fake/Minus5\r\n"
                              "BEGIN:STANDARD\r\n"
                              "DTSTART:19700101T000000\r\n"
                              "TZOFFSETFROM:-0500\r\n"
                              "TZOFFSETTO:-0500\r\n"
                              "END:STANDARD\r\n"
                              "END:VTIMEZONE\r\n";

// The lines are put directly before END:VEVENT, so the last one must end with its own line break.
// DTSTART is not added here; the caller supplies it.
std::string Event(const std::string& lines)
{
    return "BEGIN:VEVENT\r\nUID:x\r\n" + lines + "END:VEVENT\r\n";
}

class IcalReadEvent : public testing::TestWithParam<ReadCase> {};

// One VEVENT read into Gammu's structure: type and every sub-entry in order.
TEST_P(IcalReadEvent, MapsToGammuStructure)
{
    const ReadCase& c = GetParam();
    CCollectingSink sink;
    const IcalReadResult result = ReadIcalText(Wrap(c.ics), sink);
    EXPECT_TRUE(result.bComplete);
    EXPECT_EQ(result.iSkipped, 0);
    // Stops the test if the count is wrong, because the checks below index the first event.
    ASSERT_EQ(sink.events.size(), 1u);
    // A category that names a type decides, whatever its case: "Arbeit,call" gives GSM_CAL_CALL
    // although the first name is no type. Without such a category, the cases expect a meeting for
    // a start with a time and a memo for a start that is only a date.
    EXPECT_EQ(sink.events[0]->Type, c.type);
    // Comparing the whole list checks number, order and content at once. Recurrence rules show up
    // as several sub-entries, and parts missing from the rule come from the start. A weekly rule
    // without BYDAY that starts on Sunday 2001-03-18 gives DAYOFWEEK 7, and a yearly one starting
    // on 4 July gives DAY 4 and MONTH 7.
    EXPECT_EQ(Describe(*sink.events[0]), c.subs);
}

// UTC and zoned times become local: 08:00Z is 10:00 in July and 09:00 in January. Floating times
// and times in an unknown zone keep their digits. The end of an all-day event is exclusive in the
// file and inclusive in Gammu, so DTEND 16 March reads as 15 March, and P3D from 30 December ends
// on 1 January. Alarms become absolute times: -PT15H before midnight is 09:00 on the previous day.
// There is one tone and one silent alarm at most: the e-mail alarm counts as silent, and the
// second audio alarm is dropped.
INSTANTIATE_TEST_SUITE_P(
    Cases, IcalReadEvent,
    testing::Values(
        ReadCase{"UmlautsAndEmoji",
                 Event("DTSTART:20010315T100000\r\nSUMMARY:Grüße aus Köln 😀\r\nDESCRIPTION:Straße\\, "
                       "Tür\\; Ende\\nZeile 2\r\nLOCATION:Café\r\n"),
                 GSM_CAL_MEETING,
                 {"START 2001-03-15T10:00:00", "TEXT Grüße aus Köln 😀", "DESCRIPTION Straße, Tür; Ende\nZeile 2",
                  "LOCATION Café"}},
        ReadCase{"UtcInSummer", Event("DTSTART:20010715T080000Z\r\nDTEND:20010715T093000Z\r\n"), GSM_CAL_MEETING,
                 {"START 2001-07-15T10:00:00", "END 2001-07-15T11:30:00"}},
        ReadCase{"UtcInWinter", Event("DTSTART:20010115T080000Z\r\n"), GSM_CAL_MEETING,
                 {"START 2001-01-15T09:00:00"}},
        ReadCase{"SystemZoneInSummer", Event("DTSTART;TZID=America/New_York:20010715T080000\r\n"), GSM_CAL_MEETING,
                 {"START 2001-07-15T14:00:00"}},
        ReadCase{"SystemZoneInWinter", Event("DTSTART;TZID=America/New_York:20010115T080000\r\n"),
                 GSM_CAL_MEETING, {"START 2001-01-15T14:00:00"}},
        ReadCase{"VendorPrefixedZone",
                 Event("DTSTART;TZID=/mozilla.org/20050126_1/Europe/London:20010715T080000\r\n"), GSM_CAL_MEETING,
                 {"START 2001-07-15T09:00:00"}},
        ReadCase{"ZoneOfTheFile", kFakeZone + Event("DTSTART;TZID=Fake/Minus5:20010115T080000\r\n"),
                 GSM_CAL_MEETING, {"START 2001-01-15T14:00:00"}},
        ReadCase{"UnknownZoneStaysAsWritten", Event("DTSTART;TZID=Nowhere/Land:20010115T080000\r\n"),
                 GSM_CAL_MEETING, {"START 2001-01-15T08:00:00"}},
        ReadCase{"FloatingStaysAsWritten", Event("DTSTART:20010715T080000\r\nDURATION:PT1H30M\r\n"),
                 GSM_CAL_MEETING, {"START 2001-07-15T08:00:00", "END 2001-07-15T09:30:00"}},
        ReadCase{"AllDayOneDay", Event("DTSTART;VALUE=DATE:20010315\r\nDTEND;VALUE=DATE:20010316\r\n"),
                 GSM_CAL_MEMO, {"START 2001-03-15T00:00:00", "END 2001-03-15T00:00:00"}},
        ReadCase{"AllDayThreeDaysByDuration", Event("DTSTART;VALUE=DATE:20011230\r\nDURATION:P3D\r\n"),
                 GSM_CAL_MEMO, {"START 2001-12-30T00:00:00", "END 2002-01-01T00:00:00"}},
        ReadCase{"AllDayWithoutEnd", Event("DTSTART;VALUE=DATE:20010315\r\nCATEGORIES:Birthday\r\n"),
                 GSM_CAL_BIRTHDAY, {"START 2001-03-15T00:00:00"}},
        ReadCase{"CategoryNamesTheType",
                 Event("DTSTART:20010315T100000\r\nCATEGORIES:Arbeit,call\r\nCLASS:CONFIDENTIAL\r\n"), GSM_CAL_CALL,
                 {"START 2001-03-15T10:00:00", "PRIVATE 1"}},
        ReadCase{"AudioAlarmBeforeStart",
                 Event("DTSTART:20010315T100000\r\nBEGIN:VALARM\r\nACTION:AUDIO\r\nTRIGGER:-PT15M\r\nEND:VALARM\r\n"),
                 GSM_CAL_MEETING, {"START 2001-03-15T10:00:00", "TONE 2001-03-15T09:45:00"}},
        ReadCase{"DisplayAlarmAfterEnd",
                 Event("DTSTART:20010315T100000\r\nDTEND:20010315T110000\r\nBEGIN:VALARM\r\nTRIGGER;RELATED=END:"
                       "PT5M\r\nACTION:DISPLAY\r\nDESCRIPTION:x\r\nEND:VALARM\r\n"),
                 GSM_CAL_MEETING,
                 {"START 2001-03-15T10:00:00", "END 2001-03-15T11:00:00", "SILENT 2001-03-15T11:05:00"}},
        ReadCase{"AbsoluteAlarmInUtc",
                 Event("DTSTART:20010315T100000\r\nBEGIN:VALARM\r\nACTION:AUDIO\r\nTRIGGER;VALUE=DATE-TIME:"
                       "20010315T070000Z\r\nEND:VALARM\r\n"),
                 GSM_CAL_MEETING, {"START 2001-03-15T10:00:00", "TONE 2001-03-15T08:00:00"}},
        ReadCase{"AlarmOfAllDayEntry",
                 Event("DTSTART;VALUE=DATE:20010315\r\nBEGIN:VALARM\r\nACTION:DISPLAY\r\nDESCRIPTION:x\r\n"
                       "TRIGGER:-PT15H\r\nEND:VALARM\r\n"),
                 GSM_CAL_MEMO, {"START 2001-03-15T00:00:00", "SILENT 2001-03-14T09:00:00"}},
        ReadCase{"OnlyFirstAlarmOfEachKind",
                 Event("DTSTART:20010315T100000\r\nBEGIN:VALARM\r\nACTION:EMAIL\r\nTRIGGER:-PT1H\r\nEND:VALARM\r\n"
                       "BEGIN:VALARM\r\nACTION:AUDIO\r\nTRIGGER:-PT10M\r\nEND:VALARM\r\n"
                       "BEGIN:VALARM\r\nACTION:AUDIO\r\nTRIGGER:-PT20M\r\nEND:VALARM\r\n"),
                 GSM_CAL_MEETING,
                 {"START 2001-03-15T10:00:00", "TONE 2001-03-15T09:50:00", "SILENT 2001-03-15T09:00:00"}},
        ReadCase{"WeeklyWithEndDate",
                 Event("DTSTART:20010313T100000\r\nRRULE:FREQ=WEEKLY;BYDAY=TU;UNTIL=20011231T235959\r\n"),
                 GSM_CAL_MEETING,
                 {"START 2001-03-13T10:00:00", "FREQUENCY 1", "DAYOFWEEK 2", "STOPDATE 2001-12-31T23:59:59"}},
        ReadCase{"WeeklyFromStartDayWithUtcEnd",
                 Event("DTSTART:20010318T100000\r\nRRULE:FREQ=WEEKLY;INTERVAL=2;UNTIL=20010601T080000Z\r\n"),
                 GSM_CAL_MEETING,
                 {"START 2001-03-18T10:00:00", "FREQUENCY 2", "DAYOFWEEK 7", "STOPDATE 2001-06-01T10:00:00"}},
        ReadCase{"MonthlyWithEndDate",
                 Event("DTSTART;VALUE=DATE:20010115\r\nRRULE:FREQ=MONTHLY;BYMONTHDAY=15;UNTIL=20011215\r\n"),
                 GSM_CAL_MEMO,
                 {"START 2001-01-15T00:00:00", "FREQUENCY 1", "DAY 15", "STOPDATE 2001-12-15T00:00:00"}},
        ReadCase{"MonthlyOnSecondFriday", Event("DTSTART:20010112T100000\r\nRRULE:FREQ=MONTHLY;BYDAY=2FR;COUNT=5\r\n"),
                 GSM_CAL_MEETING,
                 {"START 2001-01-12T10:00:00", "FREQUENCY 1", "DAYOFWEEK 5", "WEEKOFMONTH 2", "COUNT 5"}},
        ReadCase{"YearlyBirthday",
                 Event("DTSTART;VALUE=DATE:19700704\r\nRRULE:FREQ=YEARLY\r\nCATEGORIES:BIRTHDAY\r\n"),
                 GSM_CAL_BIRTHDAY, {"START 1970-07-04T00:00:00", "FREQUENCY 1", "DAY 4", "MONTH 7"}},
        ReadCase{"SeveralWeekdays",
                 Event("DTSTART:20010312T100000\r\nRRULE:FREQ=WEEKLY;BYDAY=MO,WE,FR\r\nSUMMARY:Sport\r\n"),
                 GSM_CAL_MEETING,
                 {"START 2001-03-12T10:00:00", "TEXT Sport", "FREQUENCY 1", "DAYOFWEEK 1", "DAYOFWEEK 3",
                  "DAYOFWEEK 5"}},
        ReadCase{"LastModifiedInUtc", Event("DTSTART:20010315T100000\r\nLAST-MODIFIED:20010315T090000Z\r\n"),
                 GSM_CAL_MEETING, {"START 2001-03-15T10:00:00", "LASTMODIFIED 2001-03-15T10:00:00"}},
        ReadCase{"FixedOrderWhateverTheFileOrder",
                 Event("LOCATION:Ort\r\nDESCRIPTION:Text\r\nSUMMARY:Titel\r\nBEGIN:VALARM\r\nACTION:AUDIO\r\n"
                       "TRIGGER:-PT5M\r\nEND:VALARM\r\nDTEND:20010315T110000\r\nDTSTART:20010315T100000\r\n"),
                 GSM_CAL_MEETING,
                 {"START 2001-03-15T10:00:00", "END 2001-03-15T11:00:00", "TONE 2001-03-15T09:55:00",
                  "TEXT Titel", "DESCRIPTION Text", "LOCATION Ort"}}),
    [](const testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

struct ReadToDoCase {
    const char* name;
    // Unlike in ReadCase, these are only the lines inside the VTODO; the test adds the component
    // around them.
    std::string ics;
    GSM_ToDo_Priority priority;
    Lines subs;
};
void PrintTo(const ReadToDoCase& c, std::ostream* os)
{
    *os << c.name;
}

class IcalReadToDo : public testing::TestWithParam<ReadToDoCase> {};

// One VTODO read into Gammu's structure.
TEST_P(IcalReadToDo, MapsToGammuStructure)
{
    const ReadToDoCase& c = GetParam();
    CCollectingSink sink;
    ReadIcalText(Wrap("BEGIN:VTODO\r\nUID:t\r\n" + c.ics + "END:VTODO\r\n"), sink);
    ASSERT_EQ(sink.todos.size(), 1u);
    // The cases at the borders fix the ranges: 1 to 4 is high, 5 is medium, 6 to 9 is low, and 0
    // or no PRIORITY line means none.
    EXPECT_EQ(sink.todos[0]->Priority, c.priority);
    EXPECT_EQ(Describe(*sink.todos[0]), c.subs);
}

// Both STATUS:COMPLETED and a PERCENT-COMPLETE of 100 set the completed flag, while NEEDS-ACTION
// stores it as 0; without these lines there is no such sub-entry. The completion time is given in
// UTC and becomes local, 10:00Z in March reading as 11:00. An alarm related to the end counts from
// DUE: one hour before 23:59 is 22:59.
INSTANTIATE_TEST_SUITE_P(
    Cases, IcalReadToDo,
    testing::Values(
        ReadToDoCase{"DueOnNewYearsEve", "SUMMARY:Steuer\r\nDUE:20011231T235900\r\n", GSM_Priority_None,
                     {"DUE 2001-12-31T23:59:00", "TEXT Steuer"}},
        ReadToDoCase{"HighPriority", "SUMMARY:a\r\nPRIORITY:1\r\n", GSM_Priority_High, {"TEXT a"}},
        ReadToDoCase{"HighPriorityFour", "SUMMARY:a\r\nPRIORITY:4\r\n", GSM_Priority_High, {"TEXT a"}},
        ReadToDoCase{"MediumPriority", "SUMMARY:a\r\nPRIORITY:5\r\n", GSM_Priority_Medium, {"TEXT a"}},
        ReadToDoCase{"LowPriority", "SUMMARY:a\r\nPRIORITY:6\r\n", GSM_Priority_Low, {"TEXT a"}},
        ReadToDoCase{"LowPriorityNine", "SUMMARY:a\r\nPRIORITY:9\r\n", GSM_Priority_Low, {"TEXT a"}},
        ReadToDoCase{"UndefinedPriority", "SUMMARY:a\r\nPRIORITY:0\r\n", GSM_Priority_None, {"TEXT a"}},
        ReadToDoCase{"CompletedWithDate",
                     "SUMMARY:fertig\r\nSTATUS:COMPLETED\r\nCOMPLETED:20010315T100000Z\r\n"
                     "DTSTART;VALUE=DATE:20010301\r\nDUE;VALUE=DATE:20010310\r\n",
                     GSM_Priority_None,
                     {"START 2001-03-01T00:00:00", "DUE 2001-03-10T00:00:00", "TEXT fertig", "COMPLETED 1",
                      "COMPLETEDDATE 2001-03-15T11:00:00"}},
        ReadToDoCase{"CompletedByPercent", "SUMMARY:a\r\nPERCENT-COMPLETE:100\r\n", GSM_Priority_None,
                     {"TEXT a", "COMPLETED 1"}},
        ReadToDoCase{"NeedsAction", "SUMMARY:a\r\nSTATUS:NEEDS-ACTION\r\n", GSM_Priority_None,
                     {"TEXT a", "COMPLETED 0"}},
        ReadToDoCase{"AlarmBeforeDue",
                     "SUMMARY:a\r\nDUE:20011231T235900\r\nBEGIN:VALARM\r\nACTION:AUDIO\r\nTRIGGER;RELATED=END:-PT1H\r\n"
                     "END:VALARM\r\nCLASS:PRIVATE\r\n",
                     GSM_Priority_None, {"DUE 2001-12-31T23:59:00", "TONE 2001-12-31T22:59:00", "TEXT a", "PRIVATE 1"}}),
    [](const testing::TestParamInfo<ReadToDoCase>& info) { return std::string(info.param.name); });

// Seventeen DESCRIPTION lines and many properties stay within the 16
// sub-entries and keep start, end and summary first.
TEST(IcalMapping, SeventeenDescriptionsStayWithinSixteenSubEntries)
{
    std::string lines = "DTSTART:20010315T100000\r\nDTEND:20010315T110000\r\nSUMMARY:Viel\r\nLOCATION:Ort\r\n"
                        "CLASS:PRIVATE\r\nLAST-MODIFIED:20010315T090000Z\r\n"
                        "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=3TH;UNTIL=20051231T000000\r\n"
                        "X-MERILO-PHONE:+49 30 1234\r\nX-MERILO-CONTACTID:7\r\nX-MERILO-LUID:abc\r\n";
    for (int i = 1; i <= 17; ++i)
        lines += "DESCRIPTION:Teil " + std::to_string(i) + "\r\n";
    // The alarms carry descriptions of their own. These must not end up in the description of the
    // event, which the comparison with the joined text below would show.
    lines += "BEGIN:VALARM\r\nACTION:AUDIO\r\nTRIGGER:-PT5M\r\nDESCRIPTION:Alarmtext\r\nEND:VALARM\r\n"
             "BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT1M\r\nDESCRIPTION:Alarmtext\r\nEND:VALARM\r\n";
    CCollectingSink sink;
    ReadIcalText(Wrap(Event(lines)), sink);
    ASSERT_EQ(sink.events.size(), 1u);
    const GSM_CalendarEntry& e = *sink.events[0];
    // The seventeen descriptions share one sub-entry, so it is the other properties, the alarms
    // and the parts of the rule that fill the structure up to its limit.
    EXPECT_EQ(e.EntriesNum, 16);
    const Lines subs = Describe(e);
    EXPECT_EQ(subs[0], "START 2001-03-15T10:00:00");
    EXPECT_EQ(subs[1], "END 2001-03-15T11:00:00");
    // Places 2 and 3 belong to the two alarms, which come after the end and before the summary.
    EXPECT_EQ(subs[4], "TEXT Viel");
    // Repeated DESCRIPTION lines are expected as one text, in file order, with a line break
    // between each two and none at the ends.
    std::string joined;
    for (int i = 1; i <= 17; ++i)
        joined += (i > 1 ? "\n" : "") + std::string("Teil ") + std::to_string(i);
    EXPECT_EQ(subs[5], "DESCRIPTION " + joined);
    CCalendarEntry record(e);
    EXPECT_TRUE(record.Compare(record, true)) << "an entry read from a file matches itself";
}

// Texts longer than Gammu's fields are cut at a character boundary.
TEST(IcalMapping, LongTextsAreCutToTheField)
{
    std::string summary;
    for (int i = 0; i < 1000; ++i)
        summary += "äbc😀x"; // 5,000 characters, 6,000 UTF-16 units
    CCollectingSink sink;
    ReadIcalText(Wrap("BEGIN:VTODO\r\nSUMMARY:" + summary + "\r\nEND:VTODO\r\nBEGIN:VEVENT\r\nDTSTART:20010101T"
                      "100000\r\nDESCRIPTION:" + summary + summary + "\r\nEND:VEVENT\r\n"),
                 sink);
    ASSERT_EQ(sink.todos.size(), 1u);
    ASSERT_EQ(sink.events.size(), 1u);
    // The to-do has no dates, so its summary is the first sub-entry.
    const std::string todoText = GammuTextToUtf8(sink.todos[0]->Entries[0].Text, sizeof sink.todos[0]->Entries[0].Text);
    std::string expected; // 160 units: 26 times six, then three; the emoji pair would not fit
    for (int i = 0; i < 26; ++i)
        expected += "äbc😀x";
    EXPECT_EQ(todoText, expected + "äbc");
    // The start takes place 0 and there is no summary, so the description is at place 1.
    const std::string description =
        GammuTextToUtf8(sink.events[0]->Entries[1].Text, sizeof sink.events[0]->Entries[1].Text);
    // The result has to be an exact beginning of the input. A cut inside a character would leave a
    // tail that differs from it.
    EXPECT_EQ((summary + summary).compare(0, description.size(), description), 0);
    // Guards against cutting far too early. The size counts UTF-8 bytes: a field of 4,096 units
    // would hold 682 groups of nine bytes and "äbc", together 6,142 bytes.
    EXPECT_GT(description.size(), 4000u);
}

// UTF-8 to Gammu's UTF-16 and back, with surrogate pairs, limits and bad bytes.
TEST(IcalMapping, TextConversionKeepsCharactersAndBounds)
{
    unsigned char field[12];
    // Fills the field with a value other than zero, so the terminator checked below must have been
    // written by the conversion.
    std::memset(field, 0xee, sizeof field);
    Utf8ToGammuText("a😀bcdef", field, sizeof field); // room for 5 units
    // "a" takes one unit, the emoji two, "b" and "c" one each. That makes five, and the sixth unit
    // of the twelve bytes is kept for the terminator.
    EXPECT_EQ(GammuTextToUtf8(field, sizeof field), "a😀bc");
    EXPECT_EQ(field[10], 0);
    EXPECT_EQ(field[11], 0);
    // One unit is still free after "abcd", but the emoji needs two. It is left out whole, since
    // half a surrogate pair would not be a character.
    Utf8ToGammuText("abcd😀", field, sizeof field); // the pair does not fit after four units
    EXPECT_EQ(GammuTextToUtf8(field, sizeof field), "abcd");
    // The byte 0xf6 followed by "l" is not valid UTF-8. The conversion takes such a byte as
    // Latin-1, where it is "ö", instead of dropping it or the rest of the text.
    Utf8ToGammuText("K\xf6ln", field, sizeof field); // Latin-1 byte
    EXPECT_EQ(GammuTextToUtf8(field, sizeof field), "Köln");
    // Units are stored with the high byte first. There is no terminator here, so the size passed
    // in is what has to end the reading.
    const unsigned char unterminated[4] = {0, 'x', 0, 'y'};
    EXPECT_EQ(GammuTextToUtf8(unterminated, sizeof unterminated), "xy");
}

struct WriteCase {
    const char* name;
    // Builds the entry when the test runs and hands ownership to the caller. The lambdas in the
    // table convert to this plain function pointer only because they capture nothing.
    std::unique_ptr<GSM_CalendarEntry> (*build)();
    Lines lines; // content lines without UID and DTSTAMP
};
void PrintTo(const WriteCase& c, std::ostream* os)
{
    *os << c.name;
}

class IcalWriteEvent : public testing::TestWithParam<WriteCase> {};

// A Gammu calendar entry written as a VEVENT: floating local times, UTF-8
// texts escaped, the type as category.
TEST_P(IcalWriteEvent, WritesBlock)
{
    // A fixed time of writing makes the stamp predictable for the entries that have no
    // modification time of their own.
    CIcalEncoder encoder(kWriteTime);
    const std::string block = encoder.EncodeEvent(*GetParam().build());
    // UID and DTSTAMP are left out of this comparison; the stamp is checked separately below.
    EXPECT_EQ(ContentLines(block), GetParam().lines);
    // The stamp is the entry's own modification time, else the time of writing.
    const std::size_t modified = block.find("LAST-MODIFIED:");
    // 14 is the length of "LAST-MODIFIED:" and 16 that of a UTC time such as 20010701T100000Z.
    const std::string stamp =
        modified == std::string::npos ? "20261215T120000Z" : block.substr(modified + 14, 16);
    EXPECT_NE(block.find("\r\nDTSTAMP:" + stamp + "\r\n"), std::string::npos) << block;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IcalWriteEvent,
    testing::Values(
        WriteCase{"TimedMeeting",
                  [] {
                      auto e = NewEvent(GSM_CAL_MEETING);
                      SubDate(*e, CAL_START_DATETIME, Date(2001, 7, 15, 10, 0));
                      SubDate(*e, CAL_END_DATETIME, Date(2001, 7, 15, 11, 30));
                      // The alarm is stored as an absolute time but written relative to the start:
                      // 09:45 against 10:00 gives -PT15M. A tone alarm becomes ACTION:AUDIO.
                      SubDate(*e, CAL_TONE_ALARM_DATETIME, Date(2001, 7, 15, 9, 45));
                      // The comma, the semicolon and the single backslash of this text are each
                      // written with a backslash in front, and the line break in the description
                      // becomes "\n" as two characters.
                      SubText(*e, CAL_TEXT, "Grüße, 😀; a\\b");
                      SubText(*e, CAL_DESCRIPTION, "Zeile 1\nZeile 2");
                      SubText(*e, CAL_LOCATION, "Köln");
                      return e;
                  },
                  {"BEGIN:VEVENT", "DTSTART:20010715T100000", "DTEND:20010715T113000",
                   "SUMMARY:Grüße\\, 😀\\; a\\\\b", "DESCRIPTION:Zeile 1\\nZeile 2", "LOCATION:Köln",
                   "CATEGORIES:MEETING", "BEGIN:VALARM", "ACTION:AUDIO", "TRIGGER:-PT15M", "END:VALARM",
                   "END:VEVENT"}},
        WriteCase{"AllDayBirthdayEveryYear",
                  [] {
                      auto e = NewEvent(GSM_CAL_BIRTHDAY);
                      // A date without a time of day. Together with the birthday type it is
                      // written as VALUE=DATE, and as there is no end sub-entry, no DTEND appears.
                      SubDate(*e, CAL_START_DATETIME, Date(2001, 3, 15));
                      // A silent alarm becomes ACTION:DISPLAY and repeats the summary as its
                      // description. 09:00 on the previous day is 15 hours before the midnight at
                      // which the day starts.
                      SubDate(*e, CAL_SILENT_ALARM_DATETIME, Date(2001, 3, 14, 9, 0));
                      SubText(*e, CAL_TEXT, "Anna");
                      SubNumber(*e, CAL_REPEAT_FREQUENCY, 1);
                      // The frequency of the rule follows from which repeat fields are present:
                      // day and month give YEARLY, a weekday alone gives WEEKLY, and a weekday
                      // with a week of the month gives MONTHLY, as the cases below show.
                      SubNumber(*e, CAL_REPEAT_DAY, 15);
                      SubNumber(*e, CAL_REPEAT_MONTH, 3);
                      return e;
                  },
                  {"BEGIN:VEVENT", "DTSTART;VALUE=DATE:20010315", "SUMMARY:Anna", "CATEGORIES:BIRTHDAY",
                   "RRULE:FREQ=YEARLY;BYMONTH=3;BYMONTHDAY=15", "BEGIN:VALARM", "ACTION:DISPLAY",
                   "DESCRIPTION:Anna", "TRIGGER:-PT15H", "END:VALARM", "END:VEVENT"}},
        WriteCase{"AllDayVacationOverThreeDays",
                  [] {
                      auto e = NewEvent(GSM_CAL_VACATION);
                      SubDate(*e, CAL_START_DATETIME, Date(2001, 12, 30));
                      // Gammu stores the last day itself, while DTEND names the day after it, so 1
                      // January is written as 20020102.
                      SubDate(*e, CAL_END_DATETIME, Date(2002, 1, 1));
                      return e;
                  },
                  {"BEGIN:VEVENT", "DTSTART;VALUE=DATE:20011230", "DTEND;VALUE=DATE:20020102",
                   "CATEGORIES:VACATION", "END:VEVENT"}},
        WriteCase{"WeeklyWithEndDate",
                  [] {
                      auto e = NewEvent(GSM_CAL_MEETING);
                      SubDate(*e, CAL_START_DATETIME, Date(2001, 3, 13, 10, 0));
                      SubText(*e, CAL_TEXT, "Jour fixe");
                      // The repeat frequency is the interval, here every second week. In the other
                      // cases it is 1, and INTERVAL is left out because that is its default.
                      SubNumber(*e, CAL_REPEAT_FREQUENCY, 2);
                      SubNumber(*e, CAL_REPEAT_DAYOFWEEK, 2);
                      // Written like the start, as floating local time without a "Z".
                      SubDate(*e, CAL_REPEAT_STOPDATE, Date(2001, 12, 31, 23, 59, 59));
                      return e;
                  },
                  {"BEGIN:VEVENT", "DTSTART:20010313T100000", "SUMMARY:Jour fixe", "CATEGORIES:MEETING",
                   "RRULE:FREQ=WEEKLY;BYDAY=TU;INTERVAL=2;UNTIL=20011231T235959", "END:VEVENT"}},
        WriteCase{"MonthlyOnSecondFridayWithCount",
                  [] {
                      auto e = NewEvent(GSM_CAL_REMINDER);
                      SubDate(*e, CAL_START_DATETIME, Date(2001, 1, 12, 10, 0));
                      SubNumber(*e, CAL_REPEAT_FREQUENCY, 1);
                      SubNumber(*e, CAL_REPEAT_DAYOFWEEK, 5);
                      // Week 2 and weekday 5 merge into the single value BYDAY=2FR.
                      SubNumber(*e, CAL_REPEAT_WEEKOFMONTH, 2);
                      SubNumber(*e, CAL_REPEAT_COUNT, 5);
                      SubNumber(*e, CAL_PRIVATE, 1);
                      return e;
                  },
                  {"BEGIN:VEVENT", "DTSTART:20010112T100000", "CLASS:PRIVATE", "CATEGORIES:REMINDER",
                   "RRULE:FREQ=MONTHLY;BYDAY=2FR;COUNT=5", "END:VEVENT"}},
        WriteCase{"UnnamedTypeAndPhoneFields",
                  [] {
                      // This number has no category name, so it is written as X-MERILO-TYPE and
                      // the CATEGORIES line is missing.
                      auto e = NewEvent(static_cast<GSM_CalendarNoteType>(30));
                      SubDate(*e, CAL_START_DATETIME, Date(2001, 1, 12, 10, 0));
                      SubText(*e, CAL_PHONE, "+49 30 1234");
                      // Unlike the start, the modification time is written in UTC: 12:00 in July
                      // is 10:00Z. The DTSTAMP check in the test expects the same value.
                      SubDate(*e, CAL_LAST_MODIFIED, Date(2001, 7, 1, 12, 0));
                      return e;
                  },
                  {"BEGIN:VEVENT", "DTSTART:20010112T100000", "X-MERILO-TYPE:30", "X-MERILO-PHONE:+49 30 1234",
                   "LAST-MODIFIED:20010701T100000Z", "END:VEVENT"}}),
    [](const testing::TestParamInfo<WriteCase>& info) { return std::string(info.param.name); });

struct WriteToDoCase {
    const char* name;
    std::unique_ptr<GSM_ToDoEntry> (*build)();
    Lines lines;
};
void PrintTo(const WriteToDoCase& c, std::ostream* os)
{
    *os << c.name;
}

class IcalWriteToDo : public testing::TestWithParam<WriteToDoCase> {};

// A Gammu to-do written as a VTODO.
TEST_P(IcalWriteToDo, WritesBlock)
{
    // No time of writing is needed here, because the comparison leaves the stamp out.
    CIcalEncoder encoder;
    EXPECT_EQ(ContentLines(encoder.EncodeToDo(*GetParam().build())), GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IcalWriteToDo,
    testing::Values(
        WriteToDoCase{"DueOnNewYearsEveAtOneMinuteToMidnight",
                      [] {
                          // The three priorities are written as 1, 5 and 9. Each lies in the range
                          // that the reading cases map back to the same priority.
                          auto e = NewToDo(GSM_Priority_High);
                          SubDate(*e, TODO_END_DATETIME, Date(2001, 12, 31, 23, 59));
                          SubText(*e, TODO_TEXT, "Steuer");
                          return e;
                      },
                      {"BEGIN:VTODO", "DUE:20011231T235900", "SUMMARY:Steuer", "CATEGORIES:MEMO", "PRIORITY:1",
                       "END:VTODO"}},
        WriteToDoCase{"MediumCompleted",
                      [] {
                          auto e = NewToDo(GSM_Priority_Medium);
                          SubText(*e, TODO_TEXT, "fertig");
                          SubNumber(*e, TODO_COMPLETED, 1);
                          // The completion time goes out in UTC, 11:00 in March becoming 10:00Z,
                          // while a due time stays floating.
                          SubDate(*e, TODO_COMPLETED_DATETIME, Date(2001, 3, 15, 11, 0));
                          return e;
                      },
                      {"BEGIN:VTODO", "SUMMARY:fertig", "CATEGORIES:MEMO", "PRIORITY:5", "STATUS:COMPLETED",
                       "COMPLETED:20010315T100000Z", "END:VTODO"}},
        WriteToDoCase{"LowDateOnlyWithAlarm",
                      [] {
                          auto e = NewToDo(GSM_Priority_Low);
                          // A due time of midnight is written as a date only, without a time of
                          // day.
                          SubDate(*e, TODO_END_DATETIME, Date(2001, 3, 10));
                          // There is no start, so the trigger refers to the due time with
                          // RELATED=END. From 18:00 to the midnight that begins 10 March it is six
                          // hours.
                          SubDate(*e, TODO_ALARM_DATETIME, Date(2001, 3, 9, 18, 0));
                          SubText(*e, TODO_TEXT, "Brief");
                          SubNumber(*e, TODO_COMPLETED, 0);
                          return e;
                      },
                      {"BEGIN:VTODO", "DUE;VALUE=DATE:20010310", "SUMMARY:Brief", "CATEGORIES:MEMO", "PRIORITY:9",
                       "STATUS:NEEDS-ACTION", "BEGIN:VALARM", "ACTION:AUDIO", "TRIGGER;RELATED=END:-PT6H",
                       "END:VALARM", "END:VTODO"}}),
    [](const testing::TestParamInfo<WriteToDoCase>& info) { return std::string(info.param.name); });

// Long lines are folded at 75 octets without splitting a character, and
// unfold to the text.
TEST(IcalMapping, FoldsLongLinesAtSeventyFiveOctets)
{
    auto e = NewEvent(GSM_CAL_MEETING);
    SubDate(*e, CAL_START_DATETIME, Date(2001, 1, 1, 10, 0));
    std::string text;
    // Mixes characters of four and two bytes, 534 bytes in all, so the line needs several folds
    // and many byte positions lie inside a character.
    for (int i = 0; i < 200; ++i)
        text += i % 3 ? "ü" : "😀";
    SubText(*e, CAL_TEXT, text);
    CIcalEncoder encoder;
    const std::string block = encoder.EncodeEvent(*e);
    std::size_t pos = 0;
    while (pos < block.size()) {
        // Each physical line, the last one included, must end with CRLF. A bare line feed would
        // make the search run on and the length check fail.
        const std::size_t end = block.find("\r\n", pos);
        ASSERT_NE(end, std::string::npos);
        EXPECT_LE(end - pos, 75u);
        // The first byte after the fold, behind the CRLF and the space. On the last line nothing
        // follows; the index then falls back to a byte that exists, and the value is not used.
        const unsigned char next = static_cast<unsigned char>(block[end + 2 < block.size() ? end + 3 : end]);
        if (end + 2 < block.size() && block[end + 2] == ' ') {
            // In UTF-8 the bytes 10xxxxxx continue a character. Finding one here means that its
            // first byte stayed on the previous line.
            EXPECT_NE(next & 0xc0, 0x80) << "a fold splits a character";
        }
        pos = end + 2;
    }
    // Here the folds are undone. The text has no commas, semicolons, backslashes or line breaks,
    // so it must appear unescaped in one piece.
    const Lines lines = ContentLines(block);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "SUMMARY:" + text), lines.end());
}

// Two equal entries get two UIDs; a UID already in the file is never reused;
// the same entry written again gets the same UID.
TEST(IcalMapping, UidsAreUniqueAndStable)
{
    auto e = NewEvent(GSM_CAL_MEETING);
    SubDate(*e, CAL_START_DATETIME, Date(2001, 1, 1, 10, 0));
    SubText(*e, CAL_TEXT, "gleich");
    // Takes the value between "UID:" and the next line break. It relies on the UID fitting on one
    // unfolded line and on no earlier "UID:" in the block.
    const auto uidOf = [](const std::string& block) {
        const std::size_t at = block.find("UID:");
        return block.substr(at + 4, block.find("\r\n", at) - at - 4);
    };
    CIcalEncoder first;
    // One encoder remembers the UIDs it has given out, so the second, equal entry gets another
    // one. A new encoder starts without that memory, which is why the comparison with a below uses
    // a second object.
    const std::string a = uidOf(first.EncodeEvent(*e));
    const std::string b = uidOf(first.EncodeEvent(*e));
    EXPECT_NE(a, b);
    // Written later: another stamp, the same UID.
    CIcalEncoder second(std::time(nullptr) + 86400);
    EXPECT_EQ(uidOf(second.EncodeEvent(*e)), a);
    CIcalEncoder third;
    // Registers the UID found inside a whole block, as for a block that is already in the file.
    // After that even the first entry this encoder writes must avoid it.
    third.AddUsedUidOf("BEGIN:VEVENT\r\nUID:" + a + "\r\nEND:VEVENT\r\n");
    const std::string c = uidOf(third.EncodeEvent(*e));
    EXPECT_NE(c, a);
}

// A block Merilo builds is stamped with the time it is written, never the
// epoch, so that servers and other programs see when it was made.
TEST(IcalMapping, StampIsTheTimeOfWriting)
{
    auto e = NewEvent(GSM_CAL_MEETING);
    SubDate(*e, CAL_START_DATETIME, Date(2001, 1, 1, 10, 0));
    auto t = NewToDo(GSM_Priority_None);
    SubText(*t, TODO_TEXT, "x");
    // Read before the encoder is made and again after both blocks are written. The stamp must lie
    // between the two, whether the encoder takes the time when it is constructed or when it
    // encodes.
    const std::time_t before = std::time(nullptr);
    CIcalEncoder encoder;
    const std::string blocks = encoder.EncodeEvent(*e) + encoder.EncodeToDo(*t);
    const std::time_t after = std::time(nullptr);
    EXPECT_EQ(blocks.find("19700101T000000Z"), std::string::npos) << blocks;
    std::size_t stamps = 0;
    // The line break in the search text ties the match to the start of a line. Its ten characters
    // are skipped below to reach the value.
    for (std::size_t at = blocks.find("\r\nDTSTAMP:"); at != std::string::npos; at = blocks.find("\r\nDTSTAMP:", at + 1)) {
        // Set to zero first, because strptime fills in only the fields that its format names.
        std::tm written{};
        ASSERT_TRUE(strptime(blocks.substr(at + 10, 16).c_str(), "%Y%m%dT%H%M%SZ", &written)) << blocks;
        // timegm reads the fields as UTC, as the "Z" demands. mktime would take them as local time
        // and shift the result by the zone's offset.
        const std::time_t when = timegm(&written);
        // Stamps have whole seconds, just like the two limits, so equal values are normal and must
        // pass.
        EXPECT_GE(when, before);
        EXPECT_LE(when, after);
        ++stamps;
    }
    // Without this count the loop would also pass if no stamp were written at all.
    EXPECT_EQ(stamps, 2u);
}

// Many equal entries get numbered UIDs in order, past the numbers that
// blocks of the file already carry.
TEST(IcalMapping, EqualEntriesAreNumberedPastTheUsedOnes)
{
    auto e = NewEvent(GSM_CAL_MEETING);
    SubDate(*e, CAL_START_DATETIME, Date(2001, 1, 1, 10, 0));
    const auto uidOf = [](const std::string& block) {
        const std::size_t at = block.find("UID:");
        return block.substr(at + 4, block.find("\r\n", at) - at - 4);
    };
    // An encoder that has seen nothing yet gives the UID without a number; the numbered ones are
    // built on it.
    const std::string base = uidOf(CIcalEncoder().EncodeEvent(*e));
    CIcalEncoder encoder;
    encoder.AddUsedUid(base);
    // Leaves a gap in the numbers, since "-2" is still free and "-3" is not.
    encoder.AddUsedUid(base + "-3");
    Lines uids;
    for (int i = 0; i < 4; ++i)
        uids.push_back(uidOf(encoder.EncodeEvent(*e)));
    // Counting starts at 2, as the plain UID stands for the first entry. The taken 3 is skipped,
    // and the numbers then run on without a break.
    EXPECT_EQ(uids, (Lines{base + "-2", base + "-4", base + "-5", base + "-6"}));
}

struct RoundTripCase {
    const char* name;
    // One of the two builders is set in each case and the other is null; the test runs the part
    // that belongs to the one it finds.
    std::unique_ptr<GSM_CalendarEntry> (*event)();
    std::unique_ptr<GSM_ToDoEntry> (*todo)();
};
void PrintTo(const RoundTripCase& c, std::ostream* os)
{
    *os << c.name;
}

// A failed ASSERT leaves only this function, not the test that called it. GoogleTest allows ASSERT
// here because the function returns void.
void ExpectSameEvent(const GSM_CalendarEntry& a, const GSM_CalendarEntry& b)
{
    EXPECT_EQ(a.Type, b.Type);
    // The loop indexes both structures with one counter, so differing numbers of sub-entries must
    // end the comparison here.
    ASSERT_EQ(a.EntriesNum, b.EntriesNum) << testing::PrintToString(Describe(b));
    for (int i = 0; i < a.EntriesNum; ++i) {
        const auto &x = a.Entries[i], &y = b.Entries[i];
        EXPECT_EQ(x.EntryType, y.EntryType) << i;
        EXPECT_EQ(IsoDate(x.Date), IsoDate(y.Date)) << i;
        EXPECT_EQ(x.Date.Timezone, y.Date.Timezone) << i;
        EXPECT_EQ(x.Number, y.Number) << i;
        // Compares the whole field, including the bytes after the terminator. Remains of an
        // earlier, longer text fail here although the visible text is equal.
        EXPECT_EQ(std::memcmp(x.Text, y.Text, sizeof x.Text), 0) << i;
    }
}

// Works like ExpectSameEvent with the priority added; the time zone field of the dates is not
// compared.
void ExpectSameToDo(const GSM_ToDoEntry& a, const GSM_ToDoEntry& b)
{
    EXPECT_EQ(a.Type, b.Type);
    EXPECT_EQ(a.Priority, b.Priority);
    ASSERT_EQ(a.EntriesNum, b.EntriesNum) << testing::PrintToString(Describe(b));
    for (int i = 0; i < a.EntriesNum; ++i) {
        const auto &x = a.Entries[i], &y = b.Entries[i];
        EXPECT_EQ(x.EntryType, y.EntryType) << i;
        EXPECT_EQ(IsoDate(x.Date), IsoDate(y.Date)) << i;
        EXPECT_EQ(x.Number, y.Number) << i;
        EXPECT_EQ(std::memcmp(x.Text, y.Text, sizeof x.Text), 0) << i;
    }
}

class IcalRoundTrip : public testing::TestWithParam<RoundTripCase> {};

// A Gammu structure written and read back holds every field it held, and the
// records compare equal in both directions.
TEST_P(IcalRoundTrip, KeepsEveryField)
{
    const RoundTripCase& c = GetParam();
    CIcalEncoder encoder;
    if (c.event) {
        auto original = c.event();
        CCollectingSink sink;
        // The encoder writes only the component, so Wrap has to supply the calendar around it
        // before it can be read.
        const IcalReadResult result = ReadIcalText(Wrap(encoder.EncodeEvent(*original)), sink);
        EXPECT_TRUE(result.bComplete);
        ASSERT_EQ(sink.events.size(), 1u);
        ExpectSameEvent(*original, *sink.events[0]);
        CCalendarEntry before(*original), after(*sink.events[0]);
        // The comparison is called on each record in turn, since one direction passing does not
        // prove that the other does.
        EXPECT_TRUE(before.Compare(after, false));
        EXPECT_TRUE(after.Compare(before, false));
    }
    if (c.todo) {
        auto original = c.todo();
        CCollectingSink sink;
        ReadIcalText(Wrap(encoder.EncodeToDo(*original)), sink);
        ASSERT_EQ(sink.todos.size(), 1u);
        ExpectSameToDo(*original, *sink.todos[0]);
        CToDoEntry before(*original), after(*sink.todos[0]);
        EXPECT_TRUE(before.Compare(after, false));
        EXPECT_TRUE(after.Compare(before, false));
    }
}

// "z" takes one byte in UTF-8 and "ä" two, but both are a single UTF-16 unit. LongText(160) thus
// fills exactly 160 units of a Gammu field and 240 bytes of the file.
std::string LongText(int characters)
{
    std::string text;
    for (int i = 0; i < characters; ++i)
        text += i % 2 ? "ä" : "z";
    return text;
}

// The reader hands out one structure for all components of a text: an entry
// after one with longer texts carries nothing of them.
TEST(IcalRead, EntryAfterLongerTextsIsClean)
{
    auto longEvent = NewEvent(GSM_CAL_MEETING);
    SubDate(*longEvent, CAL_START_DATETIME, Date(2001, 7, 15, 10, 0));
    SubText(*longEvent, CAL_TEXT, LongText(300));
    SubText(*longEvent, CAL_DESCRIPTION, LongText(2000));
    auto shortEvent = NewEvent(GSM_CAL_MEETING);
    SubDate(*shortEvent, CAL_START_DATETIME, Date(2001, 7, 16, 10, 0));
    // This end takes place 1, where the long event has its summary, and "Kurz" takes place 2,
    // where the long event has 2,000 characters of description. Both places show remains if there
    // are any.
    SubDate(*shortEvent, CAL_END_DATETIME, Date(2001, 7, 16, 11, 0));
    SubText(*shortEvent, CAL_TEXT, "Kurz");
    auto longToDo = NewToDo(GSM_Priority_High);
    SubText(*longToDo, TODO_TEXT, LongText(150));
    auto shortToDo = NewToDo(GSM_Priority_High);
    SubText(*shortToDo, TODO_TEXT, "ab");
    CIcalEncoder encoder;
    CCollectingSink sink;
    // The order matters: each short entry has to come after the long one of its kind, or there
    // would be nothing left over to find.
    ReadIcalText(Wrap(encoder.EncodeEvent(*longEvent) + encoder.EncodeToDo(*longToDo) +
                      encoder.EncodeEvent(*shortEvent) + encoder.EncodeToDo(*shortToDo)),
                 sink);
    ASSERT_EQ(sink.events.size(), 2u);
    ASSERT_EQ(sink.todos.size(), 2u);
    // The long entries are checked only after everything has been read, so this also notices if a
    // later component had overwritten what the sink collected.
    ExpectSameEvent(*longEvent, *sink.events[0]);
    ExpectSameEvent(*shortEvent, *sink.events[1]);
    ExpectSameToDo(*longToDo, *sink.todos[0]);
    ExpectSameToDo(*shortToDo, *sink.todos[1]);
}

// Each builder adds its sub-entries in the order in which the reader returns them, because the
// comparison goes by position. A builder with another order would fail even if no value were lost.
INSTANTIATE_TEST_SUITE_P(
    Cases, IcalRoundTrip,
    testing::Values(
        RoundTripCase{"MeetingWithEverything",
                      [] {
                          auto e = NewEvent(GSM_CAL_MEETING);
                          SubDate(*e, CAL_START_DATETIME, Date(2001, 7, 15, 10, 0));
                          SubDate(*e, CAL_END_DATETIME, Date(2001, 7, 15, 11, 30));
                          SubDate(*e, CAL_TONE_ALARM_DATETIME, Date(2001, 7, 15, 9, 45));
                          // This alarm lies 24 hours, 14 minutes and 30 seconds before the start,
                          // so the trigger has to carry hours, minutes and seconds.
                          SubDate(*e, CAL_SILENT_ALARM_DATETIME, Date(2001, 7, 14, 9, 45, 30));
                          SubText(*e, CAL_TEXT, "Grüße 😀, \"Zitat\"; \\");
                          SubText(*e, CAL_DESCRIPTION, "Zeile 1\nZeile 2\tTab");
                          SubText(*e, CAL_LOCATION, "Köln");
                          // Zero is a value of its own here: the sub-entry must come back as 0 and
                          // not vanish.
                          SubNumber(*e, CAL_PRIVATE, 0);
                          SubText(*e, CAL_PHONE, "+49 30 1234");
                          SubNumber(*e, CAL_REPEAT_FREQUENCY, 2);
                          SubNumber(*e, CAL_REPEAT_DAYOFWEEK, 7);
                          SubDate(*e, CAL_REPEAT_STOPDATE, Date(2001, 12, 31, 23, 59, 59));
                          // A winter time in an entry that takes place in summer. It goes through
                          // UTC, so both directions must use the offset of this date and not that
                          // of the start.
                          SubDate(*e, CAL_LAST_MODIFIED, Date(2001, 1, 15, 9, 0));
                          SubNumber(*e, CAL_CONTACTID, 12);
                          SubText(*e, CAL_LUID, "luid-1");
                          return e;
                      },
                      nullptr},
        RoundTripCase{"AllDayBirthdayYearly",
                      [] {
                          auto e = NewEvent(GSM_CAL_BIRTHDAY);
                          SubDate(*e, CAL_START_DATETIME, Date(2001, 3, 15));
                          // Start and end on the same day mean one full day. The exclusive end in
                          // the file is 16 March, and reading has to take that day off again.
                          SubDate(*e, CAL_END_DATETIME, Date(2001, 3, 15));
                          SubText(*e, CAL_TEXT, "Anna");
                          SubNumber(*e, CAL_REPEAT_FREQUENCY, 1);
                          SubNumber(*e, CAL_REPEAT_DAY, 15);
                          SubNumber(*e, CAL_REPEAT_MONTH, 3);
                          SubDate(*e, CAL_REPEAT_STOPDATE, Date(2099, 3, 15));
                          return e;
                      },
                      nullptr},
        RoundTripCase{"MonthlyNthWeekdayWithCount",
                      [] {
                          auto e = NewEvent(GSM_CAL_REMINDER);
                          SubDate(*e, CAL_START_DATETIME, Date(2001, 1, 12, 10, 0));
                          SubText(*e, CAL_TEXT, "Treffen");
                          SubNumber(*e, CAL_PRIVATE, 1);
                          SubNumber(*e, CAL_REPEAT_FREQUENCY, 1);
                          SubNumber(*e, CAL_REPEAT_DAYOFWEEK, 5);
                          SubNumber(*e, CAL_REPEAT_WEEKOFMONTH, 2);
                          SubNumber(*e, CAL_REPEAT_COUNT, 5);
                          return e;
                      },
                      nullptr},
        RoundTripCase{"MidnightMeetingStaysTimed",
                      [] {
                          // Both times are midnight, which could be mistaken for an all-day entry.
                          // The meeting must return with its end on 16 March, not moved by the day
                          // that all-day ends are shifted.
                          auto e = NewEvent(GSM_CAL_MEETING);
                          SubDate(*e, CAL_START_DATETIME, Date(2001, 3, 15));
                          SubDate(*e, CAL_END_DATETIME, Date(2001, 3, 16));
                          SubText(*e, CAL_TEXT, "Nachtschicht");
                          return e;
                      },
                      nullptr},
        RoundTripCase{"LongDescription",
                      [] {
                          // Events that have only a date are read as memos, but this memo starts
                          // at 08:00 and has to keep both its type and its time.
                          auto e = NewEvent(GSM_CAL_MEMO);
                          SubDate(*e, CAL_START_DATETIME, Date(2099, 3, 15, 8, 0));
                          SubText(*e, CAL_TEXT, "lang");
                          // Fills the description to the 4,096 units it can hold, so losing even
                          // one character at the limit would show.
                          SubText(*e, CAL_DESCRIPTION, LongText(4096));
                          return e;
                      },
                      nullptr},
        RoundTripCase{"ToDoDueNewYearsEve", nullptr,
                      [] {
                          auto e = NewToDo(GSM_Priority_High);
                          SubDate(*e, TODO_END_DATETIME, Date(2001, 12, 31, 23, 59));
                          SubDate(*e, TODO_ALARM_DATETIME, Date(2001, 12, 31, 22, 59));
                          SubText(*e, TODO_TEXT, "Steuer 😀");
                          SubText(*e, TODO_DESCRIPTION, "Belege, Quittungen");
                          SubNumber(*e, TODO_PRIVATE, 1);
                          SubNumber(*e, TODO_COMPLETED, 0);
                          // The category is a plain number, separate from the type, and must be
                          // kept next to it.
                          SubNumber(*e, TODO_CATEGORY, 3);
                          return e;
                      }},
        RoundTripCase{"ToDoCompletedWithStart", nullptr,
                      [] {
                          auto e = NewToDo(GSM_Priority_Low);
                          SubDate(*e, TODO_START_DATETIME, Date(2001, 3, 1, 8, 0));
                          SubDate(*e, TODO_END_DATETIME, Date(2001, 3, 10, 17, 0));
                          // This to-do has both a start and a due time. The alarm is one hour
                          // before the start and nine days before the due time, and must return as
                          // the same moment whichever of them the trigger refers to.
                          SubDate(*e, TODO_SILENT_ALARM_DATETIME, Date(2001, 3, 1, 7, 0));
                          SubText(*e, TODO_TEXT, "fertig");
                          SubText(*e, TODO_LOCATION, "Büro");
                          SubText(*e, TODO_PHONE, "110");
                          SubNumber(*e, TODO_COMPLETED, 1);
                          SubDate(*e, TODO_COMPLETED_DATETIME, Date(2001, 3, 9, 12, 0));
                          SubNumber(*e, TODO_CONTACTID, 4);
                          SubText(*e, TODO_LUID, "l2");
                          // The five seconds have to survive, although the other times of this
                          // entry are full hours.
                          SubDate(*e, TODO_LAST_MODIFIED, Date(2001, 3, 9, 12, 0, 5));
                          return e;
                      }},
        RoundTripCase{"ToDoSummaryOfFullLength", nullptr,
                      [] {
                          auto e = NewToDo(GSM_Priority_None);
                          SubDate(*e, TODO_END_DATETIME, Date(2099, 1, 1));
                          // 160 units is exactly where LongTextsAreCutToTheField expects the cut,
                          // so a text of this length must pass through whole.
                          SubText(*e, TODO_TEXT, LongText(160));
                          return e;
                      }}),
    [](const testing::TestParamInfo<RoundTripCase>& info) { return std::string(info.param.name); });

} // namespace
