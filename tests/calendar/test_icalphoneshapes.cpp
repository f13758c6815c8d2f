// Entries in the shapes Gammu's drivers hand them out (Samsung's AT+ORGR
// parser, the vCalendar decoder of the OBEX and Siemens phones, memos
// without any date) become valid iCalendar and read back as themselves.

#include "formats/icalmapping.h"

#include <gtest/gtest.h>

#include <libical/ical.h>

#include <algorithm>
#include <functional>
#include <ostream>

#include "model/calendarentry.h"
#include "tests/calendar/test_icalsupport.h"

namespace {

using Lines = std::vector<std::string>;

// Takes its list by value, so the caller's list keeps its order. Two sorted lists are equal when
// they hold the same lines equally often, which lets the tests below ignore the order of
// sub-entries.
Lines Sorted(Lines lines)
{
    std::sort(lines.begin(), lines.end());
    return lines;
}

// What libical and RFC 5545 find wrong with a calendar text: parse errors
// (X-LIC-ERROR), the restriction check, a VEVENT without DTSTART, a TRIGGER
// in UTC beside floating times.
Lines Problems(const std::string& text)
{
    Lines out;
    // The parsed tree belongs to this function and has to be freed before it returns. A null root
    // has nothing to free, so the early return below leaks nothing.
    icalcomponent* root = icalparser_parse_string(text.c_str());
    if (!root)
        return {"unparsable"};
    if (!icalrestriction_check(root))
        out.push_back("restriction check failed");
    // A lambda cannot call itself by name, so it is stored in a std::function that it captures by
    // reference. The recursion reaches alarms nested in events and to-dos.
    std::function<void(icalcomponent*)> walk = [&](icalcomponent* c) {
        // libical keeps the property cursor inside the component. This loop has to finish before
        // the lookups below ask the same component for its first property, as that moves the
        // cursor.
        for (icalproperty* p = icalcomponent_get_first_property(c, ICAL_XLICERROR_PROPERTY); p;
             p = icalcomponent_get_next_property(c, ICAL_XLICERROR_PROPERTY))
            out.push_back(std::string("error: ") + icalproperty_get_xlicerror(p));
        if (icalcomponent_isa(c) == ICAL_VEVENT_COMPONENT &&
            !icalcomponent_get_first_property(c, ICAL_DTSTART_PROPERTY))
            out.push_back("VEVENT without DTSTART");
        // Every absolute trigger counts as a problem, whatever zone the start is in. A relative
        // one such as -PT15M fills only the duration and leaves the time null, so it passes.
        if (icalcomponent_isa(c) == ICAL_VALARM_COMPONENT) {
            icalproperty* trigger = icalcomponent_get_first_property(c, ICAL_TRIGGER_PROPERTY);
            if (!trigger)
                out.push_back("VALARM without TRIGGER");
            else if (!icaltime_is_null_time(icalproperty_get_trigger(trigger).time))
                out.push_back("absolute TRIGGER");
        }
        // The cursor over the children is kept in the parent component, so walking into a child
        // does not disturb the loop over its siblings.
        for (icalcomponent* sub = icalcomponent_get_first_component(c, ICAL_ANY_COMPONENT); sub;
             sub = icalcomponent_get_next_component(c, ICAL_ANY_COMPONENT))
            walk(sub);
    };
    walk(root);
    // The messages in the result are copies held in std::string, so they outlive the tree they
    // were read from.
    icalcomponent_free(root);
    return out;
}

// As the calendar file holds it.
std::string AsFile(const std::string& block)
{
    // The block is inserted unchanged and has to end with CRLF, or END:VCALENDAR would be glued to
    // its last line and the text would no longer parse.
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Vendrel//Merilo//DE\r\n" + block + "END:VCALENDAR\r\n";
}

// One entry as a phone driver fills it, with what the written block must and must not contain. The
// builder gets a zeroed entry and appends its sub-entries in the driver's order.
struct ShapeCase {
    const char* name;
    std::function<void(GSM_CalendarEntry&)> build;
    Lines expected; // lines the block holds
    Lines absent;   // lines it must not hold (prefixes)
};
// GoogleTest finds this through the namespace of its argument, so it has to stay beside the
// struct. It makes a failed case print its name instead of raw bytes.
void PrintTo(const ShapeCase& c, std::ostream* os)
{
    *os << c.name;
}

std::unique_ptr<GSM_CalendarEntry> Bare(GSM_CalendarNoteType type)
{
    auto entry = std::make_unique<GSM_CalendarEntry>();
    entry->Type = type;
    return entry;
}

class PhoneShape : public testing::TestWithParam<ShapeCase> {};

// Takes one entry through the full round trip: build it, encode it, check the text, let libical
// judge it, read it back, compare, and encode again. Whatever the encoder had to invent for
// validity must be gone after reading, because the result is compared with the entry the phone
// gave.
TEST_P(PhoneShape, IsValidAndReadsBackAsItself)
{
    const ShapeCase& c = GetParam();
    // make_unique without arguments zeroes the struct, so EntriesNum starts at 0 and the builders
    // can append.
    auto entry = std::make_unique<GSM_CalendarEntry>();
    c.build(*entry);
    CIcalEncoder encoder;
    const std::string block = encoder.EncodeEvent(*entry);
    // The CRLF in the search ties the match to the end of a line: DTSTART:20090402T090000 is not
    // found if the encoder writes a Z after it. The start of the line is not tied.
    for (const std::string& line : c.expected)
        EXPECT_NE(block.find(line + "\r\n"), std::string::npos) << line << "\n" << block;
    // Here the line break comes first, so the text matches only at the start of a line. DTEND then
    // rules out every form of that property, with or without parameters.
    for (const std::string& prefix : c.absent)
        EXPECT_EQ(block.find("\n" + prefix), std::string::npos) << prefix << "\n" << block;
    // Comparing with an empty list, rather than testing for emptiness, makes a failure print the
    // problems that were found.
    EXPECT_EQ(Problems(AsFile(block)), Lines{}) << block;

    CCollectingSink sink;
    const IcalReadResult result = ReadIcalText(Wrap(block), sink);
    EXPECT_EQ(result.iSkipped, 0);
    ASSERT_EQ(sink.events.size(), 1u) << block;
    const GSM_CalendarEntry& back = *sink.events[0];
    // Describe lists only the sub-entries, so the type needs a check of its own.
    EXPECT_EQ(back.Type, entry->Type);
    // The reader may deliver sub-entries in another order than the phone did; some builders add
    // the text before the start, for example. Only content and number have to agree.
    EXPECT_EQ(Sorted(Describe(back)), Sorted(Describe(*entry))) << block;
    const CCalendarEntry a(*entry), b(back);
    // Compared in both directions, so a difference that is noticed from one side only still fails
    // the test.
    EXPECT_TRUE(a.Compare(b, false) && b.Compare(a, false));
    // The next write of what was read is the same block.
    CIcalEncoder again;
    EXPECT_EQ(again.EncodeEvent(back), block);
}

// The last argument turns each case name into the test name. GoogleTest accepts only letters,
// digits and underscores there, and the names must be unique within the suite.
INSTANTIATE_TEST_SUITE_P(
    Shapes, PhoneShape,
    testing::Values(
        // Samsung type 1: text, description, start, end (the location is lost in Gammu).
        ShapeCase{"SamsungMeeting",
                  [](GSM_CalendarEntry& e) {
                      // Start and end both come from the phone, so nothing is derived and the
                      // marker line must be missing.
                      e.Type = GSM_CAL_MEETING;
                      AddTextSub(e, CAL_TEXT, "Comprar lagrimas");
                      AddTextSub(e, CAL_DESCRIPTION, "Farmacia");
                      AddDateSub(e, CAL_START_DATETIME, MakeDate(2009, 4, 2, 9, 0));
                      AddDateSub(e, CAL_END_DATETIME, MakeDate(2009, 4, 2, 9, 10));
                  },
                  {"DTSTART:20090402T090000", "DTEND:20090402T091000", "CATEGORIES:MEETING"},
                  {"X-MERILO-DERIVED"}},
        // Samsung type 2: only the text and the day (as an alarm) with its time.
        ShapeCase{"SamsungAnniversary",
                  [](GSM_CalendarEntry& e) {
                      e.Type = GSM_CAL_BIRTHDAY;
                      AddTextSub(e, CAL_TEXT, "Laura");
                      // The alarm holds the only date. Its day becomes an all-day start, and 09:00
                      // is then nine hours after that midnight, hence PT9H. Start and yearly rule
                      // are both invented, so the marker names both and the reader can drop them
                      // again.
                      AddDateSub(e, CAL_TONE_ALARM_DATETIME, MakeDate(2009, 11, 3, 9, 0));
                  },
                  {"DTSTART;VALUE=DATE:20091103", "RRULE:FREQ=YEARLY", "TRIGGER:PT9H", "ACTION:AUDIO",
                   "X-MERILO-DERIVED:DTSTART-FROM-ALARM,RRULE"},
                  {"DTEND"}},
        // Samsung type 3, handed out as a reminder: alarm and due day, no start.
        ShapeCase{"SamsungTask",
                  [](GSM_CalendarEntry& e) {
                      e.Type = GSM_CAL_REMINDER;
                      AddTextSub(e, CAL_TEXT, "Cemento");
                      AddDateSub(e, CAL_TONE_ALARM_DATETIME, MakeDate(2009, 3, 13, 10, 35));
                      // The due day has no time, so the start is a date, and the alarm at 10:35
                      // lies PT10H35M after its midnight. With both an alarm and a due day
                      // present, the start is taken from the due day.
                      AddDateSub(e, CAL_END_DATETIME, MakeDate(2009, 3, 13));
                  },
                  {"DTSTART;VALUE=DATE:20090313", "TRIGGER:PT10H35M", "CATEGORIES:REMINDER",
                   "X-MERILO-DERIVED:DTSTART-FROM-END"},
                  {"DTEND", "TRIGGER;VALUE=DATE-TIME"}},
        ShapeCase{"TaskDueAtAnHour",
                  [](GSM_CalendarEntry& e) {
                      e.Type = GSM_CAL_REMINDER;
                      AddTextSub(e, CAL_TEXT, "Abgabe");
                      // The due time has an hour, so the derived start keeps it. The alarm at
                      // 17:00 is one hour before 18:00, which gives -PT1H.
                      AddDateSub(e, CAL_END_DATETIME, MakeDate(2030, 1, 31, 18, 0));
                      AddDateSub(e, CAL_SILENT_ALARM_DATETIME, MakeDate(2030, 1, 31, 17, 0));
                  },
                  {"DTSTART:20300131T180000", "TRIGGER:-PT1H", "X-MERILO-DERIVED:DTSTART-FROM-END"},
                  {"DTEND"}},
        // Samsung type 4 goes through the appointment parser.
        ShapeCase{"SamsungMemo",
                  [](GSM_CalendarEntry& e) {
                      e.Type = GSM_CAL_MEMO;
                      AddTextSub(e, CAL_TEXT, "Curso");
                      AddTextSub(e, CAL_DESCRIPTION, "Averiguar");
                      AddDateSub(e, CAL_START_DATETIME, MakeDate(2009, 3, 13, 9, 50));
                      AddDateSub(e, CAL_END_DATETIME, MakeDate(2009, 3, 13, 9, 59));
                  },
                  {"DTSTART:20090313T095000", "DTEND:20090313T095900", "CATEGORIES:MEMO"},
                  {"X-MERILO-DERIVED"}},
        ShapeCase{"MemoWithoutAnyDate",
                  [](GSM_CalendarEntry& e) {
                      // A VEVENT needs a DTSTART, so a fixed placeholder day is written. Without
                      // the marker FROM-NONE the memo would come back dated 1 January 1970.
                      e.Type = GSM_CAL_MEMO;
                      AddTextSub(e, CAL_TEXT, "Schuhgröße 43");
                  },
                  {"DTSTART;VALUE=DATE:19700101", "X-MERILO-DERIVED:DTSTART-FROM-NONE"},
                  {"DTEND", "BEGIN:VALARM"}},
        ShapeCase{"ReminderWithOnlyAnAlarm",
                  [](GSM_CalendarEntry& e) {
                      e.Type = GSM_CAL_REMINDER;
                      AddTextSub(e, CAL_TEXT, "Tabletten");
                      // Unlike the birthday above, a reminder keeps the time of its alarm in the
                      // derived start, so the trigger is zero. A silent alarm is written as
                      // DISPLAY, a tone alarm as AUDIO.
                      AddDateSub(e, CAL_SILENT_ALARM_DATETIME, MakeDate(2030, 5, 6, 7, 30));
                  },
                  {"DTSTART:20300506T073000", "TRIGGER:PT0S", "ACTION:DISPLAY",
                   "X-MERILO-DERIVED:DTSTART-FROM-ALARM"},
                  {"RRULE"}},
        // A birthday with its day (Nokia- and OBEX-style) but no repeat fields.
        ShapeCase{"BirthdayWithItsDay",
                  [](GSM_CalendarEntry& e) {
                      e.Type = GSM_CAL_BIRTHDAY;
                      AddDateSub(e, CAL_START_DATETIME, MakeDate(1980, 6, 1));
                      AddTextSub(e, CAL_TEXT, "Oma");
                      // 18:00 on 31 May is six hours before the midnight that begins 1 June. The
                      // start is the phone's own here, so only the rule is marked as derived.
                      AddDateSub(e, CAL_TONE_ALARM_DATETIME, MakeDate(1980, 5, 31, 18, 0));
                  },
                  {"DTSTART;VALUE=DATE:19800601", "RRULE:FREQ=YEARLY", "TRIGGER:-PT6H",
                   "X-MERILO-DERIVED:RRULE"},
                  {"DTEND"}},
        // With its own repeat fields the rule is the phone's.
        ShapeCase{"BirthdayWithRepeatFields",
                  [](GSM_CalendarEntry& e) {
                      e.Type = GSM_CAL_BIRTHDAY;
                      AddDateSub(e, CAL_START_DATETIME, MakeDate(1980, 6, 1));
                      AddTextSub(e, CAL_TEXT, "Opa");
                      // Each pair of lines fills one slot: the counter moves on only in the second
                      // line, after the type has been set. Frequency 1, day 1 and month 6 together
                      // mean every year on 1 June.
                      e.Entries[e.EntriesNum].EntryType = CAL_REPEAT_FREQUENCY;
                      e.Entries[e.EntriesNum++].Number = 1;
                      e.Entries[e.EntriesNum].EntryType = CAL_REPEAT_DAY;
                      e.Entries[e.EntriesNum++].Number = 1;
                      e.Entries[e.EntriesNum].EntryType = CAL_REPEAT_MONTH;
                      e.Entries[e.EntriesNum++].Number = 6;
                  },
                  {"DTSTART;VALUE=DATE:19800601"},
                  {"X-MERILO-DERIVED"}},
        ShapeCase{"MeetingWithAlarm",
                  [](GSM_CalendarEntry& e) {
                      e.Type = GSM_CAL_MEETING;
                      AddDateSub(e, CAL_START_DATETIME, MakeDate(2030, 2, 3, 10, 0));
                      AddTextSub(e, CAL_TEXT, "Team");
                      AddDateSub(e, CAL_TONE_ALARM_DATETIME, MakeDate(2030, 2, 3, 9, 45));
                  },
                  {"DTSTART:20300203T100000", "TRIGGER:-PT15M"},
                  {"X-MERILO-DERIVED"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The counterpart of ShapeCase for to-dos, where the encoder may write DUE and does not need a
// start for every entry.
struct ToDoShapeCase {
    const char* name;
    std::function<void(GSM_ToDoEntry&)> build;
    Lines expected;
    Lines absent;
};
void PrintTo(const ToDoShapeCase& c, std::ostream* os)
{
    *os << c.name;
}

class PhoneToDoShape : public testing::TestWithParam<ToDoShapeCase> {};

TEST_P(PhoneToDoShape, IsValidAndReadsBackAsItself)
{
    const ToDoShapeCase& c = GetParam();
    // The entry already holds its text, so the builders add dates only. That is why the case
    // without dates still expects a SUMMARY.
    auto entry = MakeToDoEntry("Einkaufen");
    c.build(*entry);
    CIcalEncoder encoder;
    const std::string block = encoder.EncodeToDo(*entry);
    for (const std::string& line : c.expected)
        EXPECT_NE(block.find(line + "\r\n"), std::string::npos) << line << "\n" << block;
    for (const std::string& prefix : c.absent)
        EXPECT_EQ(block.find("\n" + prefix), std::string::npos) << prefix << "\n" << block;
    EXPECT_EQ(Problems(AsFile(block)), Lines{}) << block;
    CCollectingSink sink;
    ReadIcalText(Wrap(block), sink);
    ASSERT_EQ(sink.todos.size(), 1u) << block;
    // Sorted for the same reason as with events. A start derived from the alarm would show up here
    // as an extra line if the reader kept it.
    EXPECT_EQ(Sorted(Describe(*sink.todos[0])), Sorted(Describe(*entry))) << block;
    CIcalEncoder again;
    EXPECT_EQ(again.EncodeToDo(*sink.todos[0]), block);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, PhoneToDoShape,
    testing::Values(ToDoShapeCase{"OnlyAnAlarm",
                                  [](GSM_ToDoEntry& e) {
                                      // A relative trigger needs something to count from. With no
                                      // due date the alarm's own time becomes the start, and the
                                      // trigger is zero.
                                      AddDateSub(e, TODO_ALARM_DATETIME, MakeDate(2030, 2, 2, 8, 0));
                                  },
                                  {"DTSTART:20300202T080000", "TRIGGER:PT0S", "X-MERILO-DERIVED:DTSTART-FROM-ALARM"},
                                  {"DUE"}},
                    ToDoShapeCase{"DueWithAlarm",
                                  [](GSM_ToDoEntry& e) {
                                      // A trigger counts from the start unless RELATED=END says
                                      // otherwise. The due time serves as the anchor here, so no
                                      // start has to be derived.
                                      AddDateSub(e, TODO_END_DATETIME, MakeDate(2030, 2, 2, 12, 0));
                                      AddDateSub(e, TODO_ALARM_DATETIME, MakeDate(2030, 2, 2, 11, 0));
                                  },
                                  {"DUE:20300202T120000", "TRIGGER;RELATED=END:-PT1H"},
                                  {"DTSTART", "X-MERILO-DERIVED"}},
                    ToDoShapeCase{"NoDates", [](GSM_ToDoEntry&) {}, {"SUMMARY:Einkaufen"},
                                  {"DTSTART", "DUE", "BEGIN:VALARM"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The checks above catch what the writer used to produce.
TEST(PhoneShapeCheck, FindsTheOldFaults)
{
    // UID and DTSTAMP are present, so their absence is not what gets reported. The missing DTSTART
    // is.
    EXPECT_NE(Problems(AsFile("BEGIN:VEVENT\r\nUID:x\r\nDTSTAMP:19700101T000000Z\r\nDTEND:20090313T000000\r\n"
                            "END:VEVENT\r\n")),
              Lines{});
    // This event has its start, but its alarm names a fixed moment in UTC, which the walk reports
    // as an absolute trigger.
    EXPECT_NE(Problems(AsFile("BEGIN:VEVENT\r\nUID:x\r\nDTSTAMP:19700101T000000Z\r\nDTSTART:20090313T000000\r\n"
                            "BEGIN:VALARM\r\nACTION:AUDIO\r\nTRIGGER;VALUE=DATE-TIME:20090313T093500Z\r\n"
                            "END:VALARM\r\nEND:VEVENT\r\n")),
              Lines{});
}

} // namespace
