/*
 * Checks how an entry edited on a phone is merged back into the iCalendar block it came from, and
 * how an entry's identity is taken from such a block. A merge case holds a block, an edit and the
 * lines expected afterwards. CheckMerge reads the block into an entry, applies the edit to copies,
 * hands the states to MergePhoneChange, then examines the merged text and reads it back to compare
 * fields. Events and to-dos share that path through templates over the entry type. The expected
 * values rest on one fixed clock value and on the local zone being Europe/Berlin.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>

#include "formats/icalmerge.h"
#include "model/calendarentry.h"
#include "tests/calendar/test_icalsupport.h"

namespace
{

// 2026-12-15 12:00:00 UTC.
constexpr std::time_t kNow = 1797336000;
// The same instant as kNow in iCalendar's UTC form. The two must be changed together, because
// CheckMerge passes in the one and looks for the other.
const std::string kStamp = "20261215T120000Z";

// A meeting from someone else's calendar: a zone, people, a link, a long
// description folded where its exporter folded it, properties Merilo does not know.
const std::string kMeeting =
    "BEGIN:VEVENT\r\n"
    "UID:planung-2026-12@example.org\r\n"
    "DTSTAMP:20250101T080000Z\r\n"
    "SEQUENCE:2\r\n"
    "DTSTART;TZID=America/New_York:20261201T100000\r\n"
    "DTEND;TZID=America/New_York:20261201T110000\r\n"
    "SUMMARY:Planung\r\n"
    "DESCRIPTION:Tagesordnung: Budget\\, Termine\\, Verschiedenes. Bitte die Unte\r\n"
    " rlagen vorher lesen\\, sie liegen im gemeinsamen Ordner.\r\n"
    "LOCATION:Raum 4\r\n"
    "ORGANIZER;CN=Chefin:mailto:chefin@example.org\r\n"
    "ATTENDEE;CN=Max;PARTSTAT=ACCEPTED:mailto:max@example.org\r\n"
    "URL:https://example.org/planung\r\n"
    "CATEGORIES:Arbeit\r\n"
    "X-CUSTOM-THING:bleibt\r\n"
    "FOO-UNKNOWN;X-P=1:auch\r\n"
    "BEGIN:VALARM\r\n"
    "ACTION:DISPLAY\r\n"
    "DESCRIPTION:Gleich Planung\r\n"
    "TRIGGER:-PT15M\r\n"
    "END:VALARM\r\n"
    "END:VEVENT\r\n";

// Returns the first sub-entry of the type, or null when there is none. The pointer goes into the
// entry's own array, so after RemoveSub has shifted that array it may point at a different
// sub-entry.
template <class Entry> auto* FindSubOf(Entry& e, int type)
{
    for (int i = 0; i < e.EntriesNum; ++i)
        if (e.Entries[i].EntryType == type)
            return &e.Entries[i];
    // The cast gives this return the same pointer type as the one in the loop; a bare nullptr
    // would break the deduction of auto*.
    return static_cast<decltype(&e.Entries[0])>(nullptr);
}
// Overwrites the existing sub-entry, or appends one if the type is missing. A plain append would
// leave two sub-entries of the same type, for example two start times.
template <class Entry> void SetDate(Entry& e, int type, const GSM_DateTime& d)
{
    if (auto* sub = FindSubOf(e, type))
        sub->Date = d;
    else
        SubDate(e, type, d);
}
// Works like SetDate. The buffer size is passed along because Text is a fixed array inside the
// sub-entry.
template <class Entry> void SetText(Entry& e, int type, const std::string& text)
{
    if (auto* sub = FindSubOf(e, type))
        Utf8ToGammuText(text, sub->Text, sizeof sub->Text);
    else
        SubText(e, type, text);
}
template <class Entry> void SetNumber(Entry& e, int type, int number)
{
    if (auto* sub = FindSubOf(e, type))
        sub->Number = number;
    else
        SubNumber(e, type, number);
}
// Removes the first sub-entry of the type and keeps the order of the others. With four
// sub-entries, removing index 1 moves 2 and 3 down to 1 and 2, and the count becomes 3.
template <class Entry> void RemoveSub(Entry& e, int type)
{
    auto* sub = FindSubOf(e, type);
    // Stops a case whose block never had the field, which would otherwise copy from a null
    // pointer. The assertion leaves only this helper: the test is marked as failed, but CheckMerge
    // carries on.
    ASSERT_NE(sub, nullptr);
    std::copy(sub + 1, e.Entries + e.EntriesNum, sub);
    --e.EntriesNum;
}

// The logical lines of a block, each as written (folds and CR LF included).
std::vector<std::string> RawLines(const std::string& block)
{
    // Lines are split at CR LF only, so a block with bare LF has to go through NormalizeLineEnds
    // first or it comes back as a single line. The folds stay in so that a line can be searched
    // for byte for byte in the merged text.
    std::vector<std::string> out;
    for (std::size_t pos = 0; pos < block.size();) {
        std::size_t end = block.find("\r\n", pos);
        // A last line without a line end runs to the end of the block. The test for npos has to
        // come before the addition, since npos + 2 wraps round to 1.
        end = end == std::string::npos ? block.size() : end + 2;
        // A leading space or tab marks a continuation of the line before. If the very first line
        // starts that way there is nothing to append to, so it becomes a line of its own.
        if (!out.empty() && (block[pos] == ' ' || block[pos] == '\t'))
            out.back() += block.substr(pos, end - pos);
        else
            out.push_back(block.substr(pos, end - pos));
        pos = end;
    }
    return out;
}

// Gives the upper-case property name without parameters or value:
// "DTSTART;TZID=America/New_York:20261201T100000" becomes "DTSTART". A line with neither colon nor
// semicolon is returned whole, line end included.
std::string NameOf(const std::string& line)
{
    std::string name = line.substr(0, line.find_first_of(":;"));
    // The parameter is an unsigned char because toupper is undefined for negative values, which a
    // plain char can hold for UTF-8 bytes.
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::toupper(c); });
    return name;
}

// Sub-entries as sorted lines, the modification time left out (it becomes the merge's time).
template <class Entry> std::vector<std::string> Fields(const Entry& e)
{
    std::vector<std::string> lines = Describe(e);
    std::erase_if(lines, [](const std::string& l) { return l.rfind("LASTMODIFIED", 0) == 0; });
    // Sorting makes the comparison independent of sub-entry order, which may differ between an
    // entry edited in memory and one read back from the merged text.
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Reads a bare component by wrapping it first, and returns null unless exactly one entry of the
// requested kind comes out. A to-do block read as an event therefore gives null.
template <class Entry> std::unique_ptr<Entry> ReadOne(const std::string& block)
{
    CCollectingSink sink;
    // The fixed time keeps the result repeatable. It matters for a series that is read as its next
    // occurrence, since that choice depends on the current time.
    ReadIcalText(Wrap(block), sink, kNow);
    // The choice has to be made at compile time: the two branches return different pointer types,
    // and only one of them fits Entry.
    if constexpr (std::is_same_v<Entry, GSM_CalendarEntry>)
        return sink.events.size() == 1 ? std::move(sink.events[0]) : nullptr;
    else
        return sink.todos.size() == 1 ? std::move(sink.todos[0]) : nullptr;
}

template <class Entry> struct MergeCase {
    // Becomes the last part of the test's name, so it has to be unique within the suite and made
    // of letters, digits and underscores.
    const char* name;
    std::string block;
    // Run twice by CheckMerge, on two different copies, so it must do the same thing each time. As
    // a plain function pointer it takes only lambdas without captures.
    void (*edit)(Entry&);           // what the user changed on the phone
    void (*store)(Entry&);          // what the phone itself altered when it stored the entry; may be null
    // Names are in upper case, as NameOf returns them. An empty list means that each other line
    // has to survive, as in ToneAlarmAdded, where the old alarm stays beside the new one.
    std::vector<std::string> names; // properties that may change (beside DTSTAMP, LAST-MODIFIED, SEQUENCE)
    std::vector<std::string> lines; // content lines the result has (unfolded)
};
// Found by GoogleTest through the argument's namespace; it makes failure messages show the case's
// name instead of a dump of the struct.
template <class Entry> void PrintTo(const MergeCase<Entry>& c, std::ostream* os)
{
    *os << c.name;
}

template <class Entry>
using RecordOf = std::conditional_t<std::is_same_v<Entry, GSM_CalendarEntry>, CCalendarEntry, CToDoEntry>;

// Merges the case's edit and checks what every merge must keep: the lines of
// the fields left alone byte for byte, the stamp, the folding, and a
// read-back that has the phone's edit and nothing else changed.
template <class Entry> void CheckMerge(const MergeCase<Entry>& c)
{
    using R = RecordOf<Entry>;
    // Four states are built from the block: before as read, stored as the phone kept it, after as
    // stored plus the edit, and expected as before plus the edit.
    const std::unique_ptr<Entry> before = ReadOne<Entry>(c.block);
    ASSERT_NE(before, nullptr);
    auto stored = std::make_unique<Entry>(*before);
    if (c.store)
        c.store(*stored);
    auto after = std::make_unique<Entry>(*stored);
    c.edit(*after);
    // Built from before and not from stored, because what the phone altered by itself must not
    // reach the result. In DescriptionCutByThePhoneStays the phone holds "Tagesordnung: Budget,
    // Ter", yet the full description is expected back.
    auto expected = std::make_unique<Entry>(*before);
    c.edit(*expected);
    // Stays empty when the phone altered nothing, and the merge then gets a null pointer. It is a
    // named variable because the pointer passed below refers into it.
    const std::optional<R> storedRecord = c.store ? std::optional<R>(R(*stored)) : std::nullopt;

    const std::string merged =
        MergePhoneChange(c.block, R(*before), storedRecord ? &*storedRecord : nullptr, R(*after), kNow);
    ASSERT_FALSE(merged.empty());

    std::vector<std::string> kept = c.names;
    // The merge updates these three itself. The two stamps are checked below; SEQUENCE is checked
    // only where a case lists it, as the first one does with 2 becoming 3.
    kept.insert(kept.end(), {"DTSTAMP", "LAST-MODIFIED", "SEQUENCE"});
    // The block is normalised before the search because the merged text uses CR LF throughout,
    // while kTask is written with LF.
    for (const std::string& raw : RawLines(NormalizeLineEnds(c.block))) {
        // Names are compared without regard to nesting, so listing DESCRIPTION exempts both the
        // entry's own and its alarm's. Cases that remove one of them therefore name the survivor
        // in their expected lines.
        if (std::find(kept.begin(), kept.end(), NameOf(raw)) == kept.end()) {
            EXPECT_NE(merged.find(raw), std::string::npos) << "verloren: " << raw << merged;
        }
    }
    const std::vector<std::string> lines = ContentLines(merged);
    // Whole lines are compared, so "SUMMARY:Planung 2" is not satisfied by a longer summary that
    // merely starts that way.
    for (const std::string& line : c.lines)
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line << "\n" << merged;
    // The leading line break ties the match to the start of a line.
    EXPECT_NE(merged.find("\r\nDTSTAMP:" + kStamp + "\r\n"), std::string::npos) << merged;
    EXPECT_NE(merged.find("\r\nLAST-MODIFIED:" + kStamp + "\r\n"), std::string::npos) << merged;
    for (std::size_t pos = 0, end; pos < merged.size(); pos = end + 2) {
        end = merged.find("\r\n", pos);
        // Has to be fatal: with end at npos, the step to end + 2 would wrap round to 1 and the
        // loop would start again near the beginning.
        ASSERT_NE(end, std::string::npos) << merged;
        const std::string physical = merged.substr(pos, end - pos);
        // The search above stops at CR LF pairs, so this catches a lone CR or LF left inside a
        // line.
        EXPECT_EQ(physical.find_first_of("\r\n"), std::string::npos) << physical;
        // iCalendar limits a line to 75 octets without its line break; size() counts bytes, so an
        // umlaut in UTF-8 counts as two.
        EXPECT_LE(physical.size(), 75u) << physical;
    }

    const std::unique_ptr<Entry> read = ReadOne<Entry>(merged);
    ASSERT_NE(read, nullptr) << merged;
    EXPECT_EQ(Fields(*read), Fields(*expected)) << merged;
    // Type is a member of the entry and not a sub-entry, and NoteTypeChanged edits nothing else,
    // so it gets a check of its own.
    EXPECT_EQ(read->Type, expected->Type);
}

using EventCase = MergeCase<GSM_CalendarEntry>;
class MergeEvent : public testing::TestWithParam<EventCase> {};

// Edits are in local time, results in the block's own form. In UtcStartWithDuration 15:00Z is read
// as 16:00; moving the start to 16:30 gives 15:30Z, and as the end stays at 17:00 the duration
// shrinks from PT1H to PT30M.
TEST_P(MergeEvent, CarriesThePhonesEditOnly)
{
    CheckMerge(GetParam());
}

// Replaces the first occurrence only. The text to replace must occur in the block, since otherwise
// the block comes back unchanged and the case would run on the plain input.
std::string WithLines(std::string block, const std::string& from, const std::string& to)
{
    const std::size_t at = block.find(from);
    return at == std::string::npos ? block : block.replace(at, from.size(), to);
}

// The meeting at 10:00 in New York is 16:00 on this computer (TZ=Europe/Berlin).
INSTANTIATE_TEST_SUITE_P(
    Cases, MergeEvent,
    testing::Values(
        EventCase{"SummaryKeepsEverythingElse",
                  kMeeting,
                  [](GSM_CalendarEntry& e) { SetText(e, CAL_TEXT, "Planung (verschoben?)"); },
                  nullptr,
                  {"SUMMARY"},
                  {"SUMMARY:Planung (verschoben?)", "SEQUENCE:3"}},
        // The phone moves the alarm with the meeting.
        EventCase{
            "StartMovedStaysInItsZone",
            kMeeting,
            [](GSM_CalendarEntry& e) {
                // New York is six hours behind in December, so 17:30 here is written as 11:30
                // there, and the end at 18:30 as 12:30.
                SetDate(e, CAL_START_DATETIME, Date(2026, 12, 1, 17, 30));
                SetDate(e, CAL_END_DATETIME, Date(2026, 12, 1, 18, 30));
                // 17:15 is again 15 minutes before the start, so TRIGGER:-PT15M still holds; it is
                // not listed as changeable and has to survive as written. In the next case the
                // alarm stays at 15:45 while the start moves to 16:30, which gives -PT45M.
                SetDate(e, CAL_SILENT_ALARM_DATETIME, Date(2026, 12, 1, 17, 15));
            },
            nullptr,
            {"DTSTART", "DTEND"},
            {"DTSTART;TZID=America/New_York:20261201T113000", "DTEND;TZID=America/New_York:20261201T123000"}},
        // The alarm stays where it was, so its trigger counts from the new start.
        EventCase{"StartMovedAlarmStays",
                  kMeeting,
                  [](GSM_CalendarEntry& e) { SetDate(e, CAL_START_DATETIME, Date(2026, 12, 1, 16, 30)); },
                  nullptr,
                  {"DTSTART", "TRIGGER"},
                  {"DTSTART;TZID=America/New_York:20261201T103000", "TRIGGER:-PT45M"}},
        EventCase{"DescriptionCutByThePhoneStays",
                  kMeeting,
                  [](GSM_CalendarEntry& e) { SetText(e, CAL_TEXT, "Planung 2"); },
                  [](GSM_CalendarEntry& e) { SetText(e, CAL_DESCRIPTION, "Tagesordnung: Budget, Ter"); },
                  {"SUMMARY"},
                  {"SUMMARY:Planung 2"}},
        EventCase{"DescriptionClearedIsRemoved",
                  kMeeting,
                  [](GSM_CalendarEntry& e) { RemoveSub(e, CAL_DESCRIPTION); },
                  nullptr,
                  {"DESCRIPTION"},
                  {"DESCRIPTION:Gleich Planung"}},
        EventCase{
            "AlarmChangedKeepsItsVAlarm",
            kMeeting,
            [](GSM_CalendarEntry& e) { SetDate(e, CAL_SILENT_ALARM_DATETIME, Date(2026, 12, 1, 15, 30)); },
            nullptr,
            {"TRIGGER"},
            {"TRIGGER:-PT30M"}},
        EventCase{
            "AlarmRemoved",
            kMeeting,
            [](GSM_CalendarEntry& e) { RemoveSub(e, CAL_SILENT_ALARM_DATETIME); },
            nullptr,
            {"BEGIN", "END", "ACTION", "DESCRIPTION", "TRIGGER"},
            {"DESCRIPTION:Tagesordnung: Budget\\, Termine\\, Verschiedenes. Bitte die Unterlagen vorher "
             "lesen\\, sie liegen im gemeinsamen Ordner."}},
        EventCase{"ToneAlarmAdded",
                  kMeeting,
                  [](GSM_CalendarEntry& e) { SetDate(e, CAL_TONE_ALARM_DATETIME, Date(2026, 12, 1, 14, 0)); },
                  nullptr,
                  {},
                  {"ACTION:AUDIO", "TRIGGER:-PT2H"}},
        EventCase{"AllDayStaysDays",
                  "BEGIN:VEVENT\r\nUID:urlaub\r\nDTSTART;VALUE=DATE:20261224\r\nDTEND;VALUE=DATE:20261226\r\n"
                  "SUMMARY:Urlaub\r\nEND:VEVENT\r\n",
                  [](GSM_CalendarEntry& e) {
                      SetDate(e, CAL_START_DATETIME, Date(2026, 12, 27));
                      // DTEND of an all-day event names the day after the last one, while the
                      // phone's end is the last day itself. The block's 26 December is thus read
                      // as the 25th, and an end on the 29th is written as the 30th.
                      SetDate(e, CAL_END_DATETIME, Date(2026, 12, 29));
                  },
                  nullptr,
                  {"DTSTART", "DTEND"},
                  {"DTSTART;VALUE=DATE:20261227", "DTEND;VALUE=DATE:20261230"}},
        // A start in UTC stays UTC; DURATION stays DURATION and keeps the end.
        EventCase{"UtcStartWithDuration",
                  "BEGIN:VEVENT\r\nUID:utc\r\nDTSTART:20261201T150000Z\r\nDURATION:PT1H\r\nSUMMARY:x\r\nEND:"
                  "VEVENT\r\n",
                  [](GSM_CalendarEntry& e) { SetDate(e, CAL_START_DATETIME, Date(2026, 12, 1, 16, 30)); },
                  nullptr,
                  {"DTSTART", "DURATION"},
                  {"DTSTART:20261201T153000Z", "DURATION:PT30M"}},
        // A zone that neither the system nor the component knows: the new time in UTC.
        EventCase{
            "UnknownZoneBecomesUtc",
            "BEGIN:VEVENT\r\nUID:z\r\nDTSTART;TZID=Irgendwo:20261201T100000\r\nSUMMARY:x\r\nEND:VEVENT\r\n",
            [](GSM_CalendarEntry& e) { SetDate(e, CAL_START_DATETIME, Date(2026, 12, 1, 11, 0)); },
            nullptr,
            {"DTSTART"},
            {"DTSTART:20261201T100000Z"}},
        EventCase{
            "InstanceKeepsRecurrenceId",
            "BEGIN:VEVENT\r\nUID:serie@example.org\r\nRECURRENCE-ID;TZID=Europe/Berlin:20261208T100000\r\n"
            "DTSTART;TZID=Europe/Berlin:20261208T120000\r\nDTEND;TZID=Europe/Berlin:20261208T130000\r\n"
            "SUMMARY:Jour fixe\r\nEND:VEVENT\r\n",
            [](GSM_CalendarEntry& e) {
                SetText(e, CAL_TEXT, "Jour fixe (online)");
                // Only the end moves. DTSTART is not listed, so its line at 12:00 has to stay as
                // written, and RECURRENCE-ID keeps naming the original 10:00 slot.
                SetDate(e, CAL_END_DATETIME, Date(2026, 12, 8, 13, 30));
            },
            nullptr,
            {"SUMMARY", "DTEND"},
            {"RECURRENCE-ID;TZID=Europe/Berlin:20261208T100000", "DTEND;TZID=Europe/Berlin:20261208T133000"}},
        EventCase{"RepeatChanged",
                  "BEGIN:VEVENT\r\nUID:r\r\nDTSTART;TZID=Europe/Berlin:20261201T100000\r\n"
                  "RRULE:FREQ=WEEKLY;BYDAY=TU;COUNT=5\r\nSUMMARY:x\r\nEND:VEVENT\r\n",
                  [](GSM_CalendarEntry& e) { SetNumber(e, CAL_REPEAT_COUNT, 10); },
                  nullptr,
                  {"RRULE"},
                  {"RRULE:FREQ=WEEKLY;BYDAY=TU;COUNT=10"}},
        // The phone holds the next occurrence of a rule its fields cannot
        // hold (the last Friday); moving it moves the series' time of day.
        EventCase{"SeriesOnThePhoneAsOneOccurrence",
                  "BEGIN:VEVENT\r\nUID:monatlich\r\nDTSTART;TZID=Europe/Berlin:20260130T100000\r\n"
                  "DTEND;TZID=Europe/Berlin:20260130T110000\r\nRRULE:FREQ=MONTHLY;BYDAY=-1FR\r\n"
                  "SUMMARY:Abrechnung\r\nEND:VEVENT\r\n",
                  [](GSM_CalendarEntry& e) {
                      // Seen from 15 December 2026, the next last Friday is the 25th, at 10:00.
                      // Moving that occurrence to 11:00 turns the series' DTSTART into 11:00 on
                      // its first date, 30 January; RRULE is not listed and must stay as it was.
                      SetDate(e, CAL_START_DATETIME, Date(2026, 12, 25, 11, 0));
                      SetDate(e, CAL_END_DATETIME, Date(2026, 12, 25, 12, 0));
                  },
                  nullptr,
                  {"DTSTART", "DTEND"},
                  {"DTSTART;TZID=Europe/Berlin:20260130T110000", "DTEND;TZID=Europe/Berlin:20260130T120000"}},
        // An entry Merilo wrote for a phone's task that has only a due day:
        // its DTSTART stands in for the end the phone holds.
        EventCase{
            "PhoneEntryWithoutStart",
            "BEGIN:VEVENT\r\nUID:merilo-1\r\nDTSTAMP:20250101T000000Z\r\nDTSTART;VALUE=DATE:20261210\r\n"
            "SUMMARY:Aufgabe\r\nCATEGORIES:MEMO\r\nX-MERILO-DERIVED:DTSTART-FROM-END\r\nEND:VEVENT\r\n",
            [](GSM_CalendarEntry& e) { SetDate(e, CAL_END_DATETIME, Date(2026, 12, 12)); },
            nullptr,
            {"DTSTART"},
            {"DTSTART;VALUE=DATE:20261212"}},
        // The user's own categories stay beside the new type.
        EventCase{"NoteTypeChanged",
                  WithLines(kMeeting, "CATEGORIES:Arbeit", "CATEGORIES:Arbeit,MEETING"),
                  [](GSM_CalendarEntry& e) { e.Type = GSM_CAL_CALL; },
                  nullptr,
                  {"CATEGORIES"},
                  {"CATEGORIES:CALL", "CATEGORIES:Arbeit"}}),
    [](const testing::TestParamInfo<EventCase>& info) { return std::string(info.param.name); });

using ToDoCase = MergeCase<GSM_ToDoEntry>;
// A separate fixture is needed because a parameterised suite is bound to one parameter type.
class MergeToDo : public testing::TestWithParam<ToDoCase> {};

TEST_P(MergeToDo, CarriesThePhonesEditOnly)
{
    CheckMerge(GetParam());
}

// Written with LF line ends, as some programs keep them.
const std::string kTask = "BEGIN:VTODO\nUID:steuer@example.org\nDTSTAMP:20250101T080000Z\n"
                          "DUE;TZID=Europe/Berlin:20261210T170000\nSUMMARY:Steuer\nSTATUS:NEEDS-ACTION\n"
                          "PERCENT-COMPLETE:40\nPRIORITY:5\nX-ORG-LIST:Privat\nEND:VTODO\n";

// The alarm rings at the start, 09:00, since the trigger is PT0S. Moved to 10:00, it takes DTSTART
// along and the trigger stays PT0S. With a due time of 11 December 17:00, the alarm is 32 hours
// before it, hence -P1DT8H relative to the end.
const std::string kAlarmOnly =
    "BEGIN:VTODO\r\nUID:merilo-2\r\nDTSTAMP:20250101T000000Z\r\nDTSTART:20261210T090000\r\n"
    "X-MERILO-DERIVED:DTSTART-FROM-ALARM\r\nSUMMARY:Anruf\r\nCATEGORIES:MEMO\r\n"
    "BEGIN:VALARM\r\nACTION:AUDIO\r\nTRIGGER:PT0S\r\nEND:VALARM\r\nEND:VTODO\r\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, MergeToDo,
    testing::Values(
        ToDoCase{"DueChanged",
                 kTask,
                 [](GSM_ToDoEntry& e) { SetDate(e, TODO_END_DATETIME, Date(2026, 12, 11, 9, 0)); },
                 nullptr,
                 {"DUE"},
                 {"DUE;TZID=Europe/Berlin:20261211T090000"}},
        ToDoCase{"Completed",
                 kTask,
                 [](GSM_ToDoEntry& e) {
                     // This single field has to change two properties: STATUS from NEEDS-ACTION to
                     // COMPLETED and PERCENT-COMPLETE from 40 to 100.
                     SetNumber(e, TODO_COMPLETED, 1);
                     e.Priority = GSM_Priority_High;
                 },
                 nullptr,
                 {"STATUS", "PERCENT-COMPLETE", "PRIORITY"},
                 {"STATUS:COMPLETED", "PERCENT-COMPLETE:100", "PRIORITY:1"}},
        // A phone's to-do with nothing but an alarm: the start Merilo
        // made up for it follows the alarm, and gives way to a due date.
        ToDoCase{"AlarmOnlyMoved",
                 kAlarmOnly,
                 [](GSM_ToDoEntry& e) { SetDate(e, TODO_ALARM_DATETIME, Date(2026, 12, 10, 10, 0)); },
                 nullptr,
                 {"DTSTART"},
                 {"DTSTART:20261210T100000", "TRIGGER:PT0S"}},
        ToDoCase{"AlarmOnlyGetsDue",
                 kAlarmOnly,
                 [](GSM_ToDoEntry& e) { SetDate(e, TODO_END_DATETIME, Date(2026, 12, 11, 17, 0)); },
                 nullptr,
                 {"DTSTART", "X-MERILO-DERIVED", "TRIGGER"},
                 {"DUE:20261211T170000", "TRIGGER;RELATED=END:-P1DT8H"}}),
    [](const testing::TestParamInfo<ToDoCase>& info) { return std::string(info.param.name); });

// A block the reader cannot take for an entry of that kind gives nothing, so
// that the caller falls back.
TEST(MergePhoneChange, UnreadableBlockGivesNothing)
{
    const std::unique_ptr<GSM_CalendarEntry> event = ReadOne<GSM_CalendarEntry>(kMeeting);
    ASSERT_NE(event, nullptr);
    // A valid record serves as both the earlier and the later state, so an empty result comes from
    // the block and not from the records.
    const CCalendarEntry record(*event);
    // In turn: an event without a start, text that is no calendar, an empty string, a component
    // opened inside the alarm and never closed, and a to-do given with an event record. The to-do
    // is normalised so that its kind, not its line ends, sets it apart.
    for (const std::string& block :
         {std::string("BEGIN:VEVENT\r\nSUMMARY:ohne Beginn\r\nEND:VEVENT\r\n"), std::string("kein Kalender"),
          std::string(), WithLines(kMeeting, "BEGIN:VALARM", "BEGIN:VALARM\r\nBEGIN:X"),
          NormalizeLineEnds(kTask)})
        EXPECT_EQ(MergePhoneChange(block, record, nullptr, record, kNow), "") << block;
}

// The expected identity is the UID, followed by a newline and the RECURRENCE-ID's time if there is
// one; without a UID it is empty.
struct IdentityCase {
    const char* name;
    std::string block;
    std::string identity;
};
void PrintTo(const IdentityCase& c, std::ostream* os)
{
    *os << c.name;
}
class EntryIdentityOf : public testing::TestWithParam<IdentityCase> {};

TEST_P(EntryIdentityOf, Block)
{
    EXPECT_EQ(EntryIdentity(GetParam().block), GetParam().identity);
}

// The cases cover a lower-case name with folds by space and by tab, which join without a gap, and
// a RECURRENCE-ID standing before the UID. Its zone is left out and the small t becomes a capital,
// so the zoned and the floating form both give "20261201T100000" after the UID.
INSTANTIATE_TEST_SUITE_P(
    Cases, EntryIdentityOf,
    testing::Values(
        IdentityCase{"Plain", "BEGIN:VEVENT\r\nUID:abc@example.org\r\nEND:VEVENT\r\n", "abc@example.org"},
        IdentityCase{
            "FoldedLf",
            "BEGIN:VEVENT\nuid:040000008200E00074C5B7101A82E0080000\n 0000ABCDEF\n\tXYZ\nEND:VEVENT\n",
            "040000008200E00074C5B7101A82E00800000000ABCDEFXYZ"},
        IdentityCase{
            "RecurrenceIdWithZone",
            "BEGIN:VEVENT\r\nRECURRENCE-ID;TZID=\"Europe/Berlin\":20261201t100000\r\nUID:s\r\nEND:VEVENT\r\n",
            "s\n20261201T100000"},
        IdentityCase{"RecurrenceIdFloating",
                     "BEGIN:VEVENT\r\nUID:s\r\nRECURRENCE-ID:20261201T100000\r\nEND:VEVENT\r\n",
                     "s\n20261201T100000"},
        // A UID inside an alarm (RFC 9074) is the alarm's.
        IdentityCase{
            "AlarmUidIsNotTheEntrys",
            "BEGIN:VEVENT\r\nBEGIN:VALARM\r\nUID:alarm-1\r\nEND:VALARM\r\nUID:entry\r\nEND:VEVENT\r\n",
            "entry"},
        IdentityCase{"NoUid", "BEGIN:VEVENT\r\nRECURRENCE-ID:20261201T100000\r\nEND:VEVENT\r\n", ""}),
    [](const testing::TestParamInfo<IdentityCase>& info) { return std::string(info.param.name); });

} // namespace
