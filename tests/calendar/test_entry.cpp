/*
 * Checks CCalendarEntry and CToDoEntry, the records made from Gammu's GSM_CalendarEntry and
 * GSM_ToDoEntry: how they match, give their text, rebuild the structure, share data between copies
 * and decide whether they are past. Calendar input comes from small CalBuilder functions that
 * append sub-entries to a zeroed structure and can be chained; BuildCalendar runs one and wraps
 * the result. The order of chaining is the order of the sub-entries, and several tests address
 * them by index. Fixed dates in the past tests lie in 2001 or 2099, so their outcome does not hang
 * on the current day; the random test builds its dates around today instead.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "formats/icalmapping.h"
#include "model/calendarentry.h"
#include "tests/support/dummyphone.h"

namespace
{

using CalBuilder = std::function<void(GSM_CalendarEntry&)>;

// Zeroes the whole structure, padding included, because GetEntryRebuildsTheStructure compares it
// byte by byte. With EntriesNum at 0 the builders fill it from the first slot.
std::unique_ptr<GSM_CalendarEntry> EmptyCalendar(GSM_CalendarNoteType type = GSM_CAL_MEETING)
{
    auto entry = std::make_unique<GSM_CalendarEntry>();
    std::memset(entry.get(), 0, sizeof(GSM_CalendarEntry));
    entry->Type = type;
    return entry;
}

// The Gammu structure is freed when this returns, so the record has to hold its own data and must
// not point into it.
CCalendarEntry BuildCalendar(const CalBuilder& build)
{
    auto entry = EmptyCalendar();
    build(*entry);
    return CCalendarEntry(*entry);
}

// Puts the start at index 0 and the text at index 1 of an empty entry. The arguments are captured
// by value, since the builder runs after they are gone.
CalBuilder StartText(const GSM_DateTime& start, const std::string& text)
{
    return [=](GSM_CalendarEntry& e) {
        AddDateSub(e, CAL_START_DATETIME, start);
        AddTextSub(e, CAL_TEXT, text);
    };
}

// Runs both builders on the same entry, so their sub-entries follow one another: Then(Text("A"),
// Text("B")) gives A at index 0 and B at index 1. Nest the calls to chain more than two.
CalBuilder Then(CalBuilder first, CalBuilder second)
{
    return [=](GSM_CalendarEntry& e) {
        first(e);
        second(e);
    };
}

CalBuilder Text(const std::string& text)
{
    return [=](GSM_CalendarEntry& e) { AddTextSub(e, CAL_TEXT, text); };
}

CalBuilder Sub(GSM_CalendarType type, const GSM_DateTime& date)
{
    return [=](GSM_CalendarEntry& e) { AddDateSub(e, type, date); };
}

CalBuilder SubText(GSM_CalendarType type, const std::string& text)
{
    return [=](GSM_CalendarEntry& e) { AddTextSub(e, type, text); };
}

// Common start of the comparison cases, which vary one field of it at a time to show whether that
// field counts.
const GSM_DateTime kStart = MakeDate(2099, 3, 4, 10, 30, 0);

// Evaluated as self.Compare(other, bLocation). The two sides are not interchangeable, because the
// sub-entries of self are the ones looked up in other.
struct CompareCase {
    const char* name;
    CalBuilder self;
    CalBuilder other;
    bool bLocation;
    bool expected;
};

} // namespace

// The matching rules of calendar records, case by case, in the direction given.
TEST(EntryCompare, CalendarCases)
{
    // Same clock time as kStart with only the zone changed, so a match shows that the zone is
    // ignored and no conversion takes place.
    const GSM_DateTime startZoned = [] {
        GSM_DateTime d = kStart;
        d.Timezone = 3600;
        return d;
    }();
    const GSM_DateTime startPlusSecond = MakeDate(2099, 3, 4, 10, 30, 1);
    // Overrides the GSM_CAL_MEETING that BuildCalendar starts with; a case that wraps one side
    // only therefore compares different types.
    const auto withType = [](GSM_CalendarNoteType type, CalBuilder b) {
        return CalBuilder([=](GSM_CalendarEntry& e) {
            e.Type = type;
            b(e);
        });
    };
    const auto atLocation = [](int location, CalBuilder b) {
        return CalBuilder([=](GSM_CalendarEntry& e) {
            e.Location = location;
            b(e);
        });
    };
    const CalBuilder base = StartText(kStart, "Zahnarzt");

    // Each compared sub-entry of self is held against the first one of the same type in other, and
    // a type that other lacks does not count against the match. Own text A against A then B
    // therefore matches, while own A then B against A fails, as B meets A. A record with nothing
    // to compare matches any other of its Type. Only ASCII letters are folded: "ÜBUNG" equals
    // "Übung" because just b, u, n and g differ in case, but "übung" does not.
    const std::vector<CompareCase> cases = {
        {"equal entries", base, base, false, true},
        {"different Type", withType(GSM_CAL_BIRTHDAY, base), base, false, false},
        {"different Type, no sub-entries", withType(GSM_CAL_CALL, [](GSM_CalendarEntry&) {}),
         [](GSM_CalendarEntry&) {}, false, false},
        {"location ignored without flag", atLocation(3, base), atLocation(7, base), false, true},
        {"location counts with flag", atLocation(3, base), atLocation(7, base), true, false},
        {"same location with flag", atLocation(3, base), atLocation(3, base), true, true},
        {"no compared sub-entries matches anything of its Type",
         Sub(CAL_REPEAT_STARTDATE, MakeDate(2001, 1, 1)), base, false, true},
        {"empty record matches anything of its Type", [](GSM_CalendarEntry&) {}, base, false, true},
        {"time zone only differs", StartText(startZoned, "Zahnarzt"), base, false, true},
        {"start one second apart", StartText(startPlusSecond, "Zahnarzt"), base, false, false},
        {"ASCII case differs", StartText(kStart, "ZAHNARZT"), base, false, true},
        {"umlaut case differs", StartText(kStart, "übung"), StartText(kStart, "Übung"), false, false},
        {"umlaut ASCII-folded rest", StartText(kStart, "ÜBUNG"), StartText(kStart, "Übung"), false, true},
        {"trailing blank", StartText(kStart, "Zahnarzt "), base, false, false},
        {"line break counts", StartText(kStart, "Zahn\narzt"), StartText(kStart, "Zahn arzt"), false, false},
        {"own text A, other A then B", Text("A"), Then(Text("A"), Text("B")), false, true},
        {"own A then B, other A", Then(Text("A"), Text("B")), Text("A"), false, false},
        {"description only here", Then(base, SubText(CAL_DESCRIPTION, "Kontrolle")), base, false, true},
        {"description only there", base, Then(base, SubText(CAL_DESCRIPTION, "Kontrolle")), false, true},
        {"descriptions differ", Then(base, SubText(CAL_DESCRIPTION, "a")),
         Then(base, SubText(CAL_DESCRIPTION, "b")), false, false},
        {"end differs", Then(base, Sub(CAL_END_DATETIME, MakeDate(2099, 3, 4, 11))),
         Then(base, Sub(CAL_END_DATETIME, MakeDate(2099, 3, 4, 12))), false, false},
        {"silent alarm differs", Then(base, Sub(CAL_SILENT_ALARM_DATETIME, MakeDate(2099, 3, 4, 9))),
         Then(base, Sub(CAL_SILENT_ALARM_DATETIME, MakeDate(2099, 3, 4, 8))), false, false},
        {"repeat start is not compared", Then(base, Sub(CAL_REPEAT_STARTDATE, MakeDate(2099, 1, 1))),
         Then(base, Sub(CAL_REPEAT_STARTDATE, MakeDate(2098, 1, 1))), false, true},
        {"location text is not compared", Then(base, SubText(CAL_LOCATION, "Praxis")),
         Then(base, SubText(CAL_LOCATION, "Klinik")), false, true},
        {"only the other's first start counts", Sub(CAL_START_DATETIME, kStart),
         Then(Sub(CAL_START_DATETIME, startPlusSecond), Sub(CAL_START_DATETIME, kStart)), false, false},
        {"own second start against other's first",
         Then(Sub(CAL_START_DATETIME, kStart), Sub(CAL_START_DATETIME, kStart)),
         Sub(CAL_START_DATETIME, kStart), false, true},
    };
    for (const CompareCase& c : cases) {
        SCOPED_TRACE(c.name);
        CCalendarEntry self = BuildCalendar(c.self);
        CCalendarEntry other = BuildCalendar(c.other);
        EXPECT_EQ(self.Compare(other, c.bLocation), c.expected);
    }
}

// Two tone alarms at different times: the second is held against the first, so
// the record does not even match itself.
TEST(EntryCompare, TwoDifferentAlarmsDoNotMatchThemselves)
{
    CCalendarEntry entry = BuildCalendar(Then(Sub(CAL_TONE_ALARM_DATETIME, MakeDate(2099, 5, 1, 8)),
                                              Sub(CAL_TONE_ALARM_DATETIME, MakeDate(2099, 5, 1, 9))));
    EXPECT_FALSE(entry.Compare(entry, false));
    // With both alarms at 8 o'clock the second equals the first as well, so the mismatch above
    // comes from the differing times and not from having two alarms.
    CCalendarEntry same = BuildCalendar(Then(Sub(CAL_TONE_ALARM_DATETIME, MakeDate(2099, 5, 1, 8)),
                                             Sub(CAL_TONE_ALARM_DATETIME, MakeDate(2099, 5, 1, 8))));
    EXPECT_TRUE(same.Compare(same, false));
}

// To-do records: numbers and priority never take part; types 1-6 compare as
// they stand.
TEST(EntryCompare, ToDoCases)
{
    // changeOther alters only the record on the other side; self keeps the common content.
    struct ToDoCase {
        const char* name;
        std::function<void(GSM_ToDoEntry&)> changeOther;
        bool expected;
    };
    // Yields the title at index 0, the completion date at index 1 and the description at index 2.
    // The cases below change sub-entries by these indexes, so the order must stay.
    const auto build = [](const std::function<void(GSM_ToDoEntry&)>& change) {
        auto entry = MakeToDoEntry("Steuer", GSM_Priority_High);
        AddDateSub(*entry, TODO_COMPLETED, MakeDate(2099, 6, 1));
        AddTextSub(*entry, TODO_DESCRIPTION, "Notiz");
        change(*entry);
        return CToDoEntry(*entry);
    };
    // Each case changes one thing, so its result belongs to that field alone. The title is
    // compared without regard to ASCII case, and the Type has to agree just as for calendar
    // records.
    const std::vector<ToDoCase> cases = {
        {"equal", [](GSM_ToDoEntry&) {}, true},
        {"numbers of types 2 and 6 differ",
         [](GSM_ToDoEntry& e) {
             e.Entries[1].Number = 42;
             e.Entries[2].Number = 7;
         },
         true},
        {"priority differs", [](GSM_ToDoEntry& e) { e.Priority = GSM_Priority_Low; }, true},
        {"location differs", [](GSM_ToDoEntry& e) { e.Location = 9; }, true},
        {"text case differs",
         [](GSM_ToDoEntry& e) { SetUnicodeText(e.Entries[0].Text, sizeof(e.Entries[0].Text), "STEUER"); },
         true},
        {"type 2 date differs", [](GSM_ToDoEntry& e) { e.Entries[1].Date.Day = 2; }, false},
        {"type 6 text differs",
         [](GSM_ToDoEntry& e) { SetUnicodeText(e.Entries[2].Text, sizeof(e.Entries[2].Text), "Notiz!"); },
         false},
        {"Type differs", [](GSM_ToDoEntry& e) { e.Type = GSM_CAL_CALL; }, false},
    };
    CToDoEntry self = build([](GSM_ToDoEntry&) {});
    for (const ToDoCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(self.Compare(build(c.changeOther), false), c.expected);
    }
    // The same change of location that passes in the table counts once the flag is set.
    EXPECT_FALSE(self.Compare(build([](GSM_ToDoEntry& e) { e.Location = 9; }), true));
}

// CompareDate and CompareText on chosen indexes.
TEST(EntryCompare, DateAndTextByIndex)
{
    // Here a holds start, text, end at indexes 0, 1, 2, and b holds end, text at 0, 1. The first
    // argument is the index in the record itself, the second the one in the other record.
    // CompareDate(0, 0, b) sets a start against an end and is still true, so the sub-entry types
    // play no part; CompareText(1, 0, b) sets "Kino" against a date without text and fails.
    CCalendarEntry a = BuildCalendar(Then(StartText(kStart, "Kino"), Sub(CAL_END_DATETIME, kStart)));
    CCalendarEntry b = BuildCalendar(Then(Sub(CAL_END_DATETIME, kStart), Text("KINO")));
    EXPECT_TRUE(a.CompareDate(0, 0, b));
    EXPECT_TRUE(a.CompareDate(2, 0, b));
    EXPECT_TRUE(a.CompareText(1, 1, b));
    EXPECT_FALSE(a.CompareText(1, 0, b));
}

// The display text is the last type-5 text; none gives an empty string.
TEST(EntryText, GetTextTakesLastTextSubEntry)
{
    // The string starts out filled and is used again for each call, so GetText has to replace the
    // old content. The second call has no text to give and must still clear "zweiter Ü".
    std::string text = "alt";
    BuildCalendar(Then(Text("erster"), Then(SubText(CAL_DESCRIPTION, "Beschreibung"), Text("zweiter Ü"))))
        .GetText(text);
    EXPECT_EQ(text, "zweiter Ü");
    BuildCalendar(Then(Sub(CAL_START_DATETIME, kStart), SubText(CAL_DESCRIPTION, "nur Beschreibung")))
        .GetText(text);
    EXPECT_EQ(text, "");

    // The to-do already holds "Milch" as its first text; the one added later wins here too.
    auto todo = MakeToDoEntry("Milch");
    AddTextSub(*todo, TODO_TEXT, "Brot");
    CToDoEntry(*todo).GetText(text);
    EXPECT_EQ(text, "Brot");
}

// UCS-2 big-endian to UTF-8 without help from the process locale.
TEST(EntryText, UnicodeToUtf8Cases)
{
    // The input has two bytes for each unit, high byte first, and ends with a unit of two zero
    // bytes.
    struct Case {
        const char* name;
        std::vector<unsigned char> ucs2;
        std::string utf8;
    };
    // A surrogate pair joins into one character: D83D DE00 is 0x10000 + 0x3D * 0x400 + 0x200 =
    // U+1F600, four bytes in UTF-8. A surrogate without its partner becomes U+FFFD (EF BF BD), and
    // the unit after it is kept, as the x shows. The text ends only where both bytes of a unit are
    // zero, so 0x0100 with its zero low byte is still a character.
    const std::vector<Case> cases = {
        {"empty", {0, 0}, ""},
        {"ASCII", {0, 'A', 0, 'b', 0, 0}, "Ab"},
        {"umlauts", {0, 0xFC, 0, 0xDF, 0, 0}, "\xC3\xBC\xC3\x9F"},
        {"euro sign", {0x20, 0xAC, 0, 0}, "\xE2\x82\xAC"},
        {"surrogate pair", {0xD8, 0x3D, 0xDE, 0x00, 0, 0}, "\xF0\x9F\x98\x80"},
        {"lone high surrogate", {0xD8, 0x3D, 0, 'x', 0, 0}, "\xEF\xBF\xBDx"},
        {"high surrogate at end", {0, 'x', 0xD8, 0x3D, 0, 0}, "x\xEF\xBF\xBD"},
        {"lone low surrogate", {0xDC, 0x01, 0, 0}, "\xEF\xBF\xBD"},
        {"stops at terminator", {0, 'a', 0, 0, 0, 'b', 0, 0}, "a"},
        {"zero high byte is no terminator", {0x01, 0x00, 0, 0}, "\xC4\x80"},
    };
    // The plain C locale knows no umlauts, so a conversion that leaned on the locale functions
    // would fail in these cases.
    std::setlocale(LC_ALL, "C");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(UnicodeToUtf8(c.ucs2.data()), c.utf8);
    }
}

// Texts with many multi-byte characters decode whole, beyond 4,097 bytes.
TEST(EntryText, LongUmlautTextDecodesWhole)
{
    // Each ä takes two bytes in UTF-8, so the 4,096 characters need 8,192 bytes. A buffer sized by
    // the number of characters would cut the text about halfway.
    std::string text;
    for (int i = 0; i < 4096; ++i)
        text += "ä";
    CCalendarEntry entry = BuildCalendar(Text(text));
    std::string decoded;
    entry.GetText(decoded);
    EXPECT_EQ(decoded, text);
    EXPECT_TRUE(entry.Compare(BuildCalendar(Text(text)), false));
}

// GetEntry gives back exactly the structure the record was built from, with
// everything unused zero, whatever the target held before.
TEST(EntryStorage, GetEntryRebuildsTheStructure)
{
    // Seven sub-entries of different kinds are gathered here: dates, texts, a bare number with an
    // error code, and a text without an end mark. The count is checked again after the copy.
    auto original = EmptyCalendar(GSM_CAL_REMINDER);
    original->Location = 17;
    AddDateSub(*original, CAL_START_DATETIME, kStart);
    AddDateSub(*original, CAL_END_DATETIME, MakeDate(2099, 3, 4, 11, 15));
    AddDateSub(*original, CAL_TONE_ALARM_DATETIME, MakeDate(2099, 3, 4, 10));
    AddTextSub(*original, CAL_TEXT, "Besprechung mit Müller");
    AddTextSub(*original, CAL_DESCRIPTION, "Raum 3 €");
    // Filled by hand because the helpers add only dates and texts; this one has to carry Number
    // and AddError through the record.
    GSM_SubCalendarEntry& repeat = original->Entries[original->EntriesNum++];
    repeat.EntryType = CAL_REPEAT_FREQUENCY;
    repeat.Number = 2;
    repeat.AddError = ERR_NOTSUPPORTED;
    original->Entries[0].Date.Timezone = 7200;
    // A text that fills its whole buffer, without a terminator.
    GSM_SubCalendarEntry& full = original->Entries[original->EntriesNum++];
    // With no zero unit to stop at, reading this text has to end at the size of the buffer.
    full.EntryType = CAL_LOCATION;
    std::memset(full.Text, 'x', sizeof(full.Text));

    CCalendarEntry record(*original);
    CCalendarEntry copy(record);
    // The target is filled with 0xAB first, so any byte that GetEntry leaves alone shows up in the
    // comparison.
    auto rebuilt = std::make_unique<GSM_CalendarEntry>();
    std::memset(rebuilt.get(), 0xAB, sizeof(GSM_CalendarEntry));
    copy.GetEntry(*rebuilt);
    // Compares every byte, including unused slots, the rest of each text buffer and padding. The
    // structure comes from the copy, so the copy constructor is covered as well.
    EXPECT_EQ(std::memcmp(rebuilt.get(), original.get(), sizeof(GSM_CalendarEntry)), 0);
    EXPECT_EQ(copy.GetLocation(), 17);
    EXPECT_EQ(copy.GetSubEntryCount(), 7);
    EXPECT_EQ(copy.GetSubEntryDate(0).Timezone, 7200);

    auto todo = MakeToDoEntry("Reifen wechseln", GSM_Priority_Low);
    todo->Location = 4;
    AddDateSub(*todo, TODO_END_DATETIME, MakeDate(2099, 10, 1));
    // The largest 32-bit value; keeping it in a narrower field would change it and fail the
    // comparison.
    todo->Entries[1].Number = 0xFFFFFFFFu;
    auto todoRebuilt = std::make_unique<GSM_ToDoEntry>();
    std::memset(todoRebuilt.get(), 0x5A, sizeof(GSM_ToDoEntry));
    CToDoEntry(*todo).GetEntry(*todoRebuilt);
    EXPECT_EQ(std::memcmp(todoRebuilt.get(), todo.get(), sizeof(GSM_ToDoEntry)), 0);
}

// A count beyond the array is read as the array's size, never past it.
TEST(EntryStorage, OversizedEntryCountIsBounded)
{
    auto entry = EmptyCalendar();
    entry->EntriesNum = 1000;
    CCalendarEntry record(*entry);
    EXPECT_EQ(record.GetSubEntryCount(), GSM_CALENDAR_ENTRIES);
    // A negative count is taken as no sub-entries at all.
    entry->EntriesNum = -3;
    EXPECT_EQ(CCalendarEntry(*entry).GetSubEntryCount(), 0);
}

// The original iCalendar block travels with copies and assignments; a copy's
// block can be changed without touching the others.
TEST(EntryStorage, SourceBlockTravelsWithCopies)
{
    // One block is handed to three records by setting, copying and assigning. Then the copy's is
    // cleared and the assigned one's replaced, and the first record is checked after each change.
    const std::string block = "BEGIN:VEVENT\r\nSUMMARY:x\r\nEND:VEVENT\r\n";
    CCalendarEntry entry = BuildCalendar(Text("x"));
    EXPECT_EQ(entry.GetSourceBlock(), "");
    entry.SetSourceBlock(block);
    CCalendarEntry copy(entry);
    CCalendarEntry assigned = BuildCalendar(Text("y"));
    assigned = entry;
    EXPECT_EQ(copy.GetSourceBlock(), block);
    EXPECT_EQ(assigned.GetSourceBlock(), block);
    copy.SetSourceBlock("");
    EXPECT_EQ(copy.GetSourceBlock(), "");
    EXPECT_EQ(entry.GetSourceBlock(), block);
    EXPECT_EQ(assigned.GetSourceBlock(), block);
    assigned.SetSourceBlock("BEGIN:VEVENT\r\nEND:VEVENT\r\n");
    EXPECT_EQ(entry.GetSourceBlock(), block);

    auto todo = MakeToDoEntry("t");
    CToDoEntry todoEntry(*todo);
    todoEntry.SetSourceBlock("BEGIN:VTODO\r\nEND:VTODO\r\n");
    CToDoEntry todoCopy(todoEntry);
    EXPECT_EQ(todoCopy.GetSourceBlock(), "BEGIN:VTODO\r\nEND:VTODO\r\n");
    // Clearing the copy's block must leave the to-do it was copied from as it was.
    todoCopy.SetSourceBlock("");
    EXPECT_EQ(todoEntry.GetSourceBlock(), "BEGIN:VTODO\r\nEND:VTODO\r\n");
}

// Copies share their data until one is changed: a changed location or time
// zone stays with the changed record, whichever of them it is.
TEST(EntryStorage, ChangesStayWithTheChangedCopy)
{
    auto original = EmptyCalendar(GSM_CAL_MEETING);
    original->Location = 5;
    AddDateSub(*original, CAL_START_DATETIME, kStart);
    CCalendarEntry entry(*original);
    CCalendarEntry copy(entry);
    CCalendarEntry assigned = BuildCalendar(Text("y"));
    assigned = entry;
    // Assigning a record to itself must keep its data; the later checks on assigned would fail if
    // it were released first.
    assigned = assigned;
    // The copy is changed twice and then the record it came from, while assigned is left alone. It
    // therefore has to show the original location 5 and the original zone at the end, with both
    // other holders of the data having moved on.
    copy.SetLocation(6);
    copy.SetSubEntryTimezone(0, 3600);
    entry.SetSubEntryTimezone(0, 7200);
    EXPECT_EQ(entry.GetLocation(), 5);
    EXPECT_EQ(assigned.GetLocation(), 5);
    EXPECT_EQ(copy.GetLocation(), 6);
    EXPECT_EQ(entry.GetSubEntryDate(0).Timezone, 7200);
    EXPECT_EQ(copy.GetSubEntryDate(0).Timezone, 3600);
    EXPECT_EQ(assigned.GetSubEntryDate(0).Timezone, original->Entries[0].Date.Timezone);
    // Zones 3600 and 7200 do not disturb the match, but locations 6 and 5 do once the flag is set.
    EXPECT_TRUE(copy.Compare(entry, false));
    EXPECT_FALSE(copy.Compare(entry, true));

    auto todo = MakeToDoEntry("t");
    todo->Location = 8;
    CToDoEntry todoEntry(*todo);
    CToDoEntry todoCopy(todoEntry);
    // This time the source is changed and the copy must stay at 8, the opposite direction to
    // SetLocation above.
    todoEntry.SetLocation(9);
    EXPECT_EQ(todoCopy.GetLocation(), 8);
    EXPECT_EQ(todoEntry.GetLocation(), 9);
}

// The past test is Gammu's, also when a larger entry was tested just before.
TEST(EntryPast, AgreesWithGammu)
{
    std::vector<std::unique_ptr<GSM_CalendarEntry>> entries;
    // Appends an empty entry and lets the builder fill it in place; the vector's order is used by
    // index below.
    const auto add = [&](const CalBuilder& build) {
        entries.push_back(EmptyCalendar());
        build(*entries.back());
    };
    // The entry with the most sub-entries comes first, and its last start lies in 2099. If
    // anything of it were still seen while the shorter entries after it are tested, a past one
    // could be taken for current.
    add(Then(
        Then(Sub(CAL_START_DATETIME, MakeDate(2001, 1, 1)), Sub(CAL_END_DATETIME, MakeDate(2001, 1, 1, 2))),
        Then(Sub(CAL_TONE_ALARM_DATETIME, MakeDate(2001, 1, 1)),
             Sub(CAL_START_DATETIME, MakeDate(2099, 1, 1)))));
    add(Sub(CAL_START_DATETIME, MakeDate(2001, 5, 5)));
    add(Sub(CAL_START_DATETIME, MakeDate(2099, 5, 5)));
    add(StartText(MakeDate(2001, 5, 5), "alt"));
    // A repeating entry that started in 2001 but stops only in 2099.
    add(Then(Sub(CAL_START_DATETIME, MakeDate(2001, 5, 5)), [](GSM_CalendarEntry& e) {
        GSM_SubCalendarEntry& sub = e.Entries[e.EntriesNum++];
        sub.EntryType = CAL_REPEAT_FREQUENCY;
        sub.Number = 1;
        AddDateSub(e, CAL_REPEAT_STOPDATE, MakeDate(2099, 1, 1));
    }));
    add([](GSM_CalendarEntry&) {});
    // Stops before the last entry, the one without any date, where the two tests are meant to
    // differ.
    for (std::size_t i = 0; i + 1 < entries.size(); ++i) {
        SCOPED_TRACE(i);
        // Gammu works on its own copy, so the entry the record is built from stays as it is
        // whatever the call does.
        auto copy = std::make_unique<GSM_CalendarEntry>(*entries[i]);
        EXPECT_EQ(CCalendarEntry(*entries[i]).IsFromThePast(),
                  bool(GSM_IsCalendarNoteFromThePast(copy.get())));
    }
    // Agreement alone would not show that the answer is right, so one clearly past and one clearly
    // future start are also checked against fixed results.
    EXPECT_TRUE(CCalendarEntry(*entries[1]).IsFromThePast());
    EXPECT_FALSE(CCalendarEntry(*entries[2]).IsFromThePast());
    // An entry without any date is not past (Gammu says it is).
    EXPECT_FALSE(CCalendarEntry(*entries.back()).IsFromThePast());
}

// An entry without a start, as phones give a task or a reminder, is past
// when its end (else its alarm) is; Gammu would call every one of them past,
// and the phone's tasks would never reach the calendar.
TEST(EntryPast, WithoutStartByEndOrAlarm)
{
    struct Case {
        const char* name;
        CalBuilder build;
        bool bPast;
    };
    // In the case where both are present the alarm stands first in the entry and lies ahead, yet
    // the passed end wins: the kind of date decides, not its position. Tone and silent alarms both
    // serve as the fallback.
    const Case cases[] = {
        {"end ahead", Sub(CAL_END_DATETIME, MakeDate(2099, 3, 13, 10, 35)), false},
        {"end passed", Sub(CAL_END_DATETIME, MakeDate(2001, 3, 13, 10, 35)), true},
        {"alarm ahead", Sub(CAL_TONE_ALARM_DATETIME, MakeDate(2099, 11, 3, 9)), false},
        {"alarm passed", Sub(CAL_SILENT_ALARM_DATETIME, MakeDate(2001, 11, 3, 9)), true},
        {"end decides over the alarm",
         Then(Sub(CAL_TONE_ALARM_DATETIME, MakeDate(2099, 1, 1)), Sub(CAL_END_DATETIME, MakeDate(2001, 1, 1))), true},
        {"no date at all", Text("Notiz"), false},
    };
    // Each case is asked twice, once with the record finding today's date itself and once with it
    // passed in, and both have to agree.
    GSM_DateTime today{};
    GSM_GetCurrentDateTime(&today);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto entry = EmptyCalendar(GSM_CAL_REMINDER);
        c.build(*entry);
        const CCalendarEntry record(*entry);
        EXPECT_EQ(record.IsFromThePast(), c.bPast);
        EXPECT_EQ(record.IsFromThePast(today), c.bPast);
    }
}

// With today's date given once, the past test decides as Gammu's own test on
// entries around today: starts, repeat fields and their end on either side of
// the day, birthdays, several starts and stop dates in one entry; except that
// a series is past only when its last occurrence is.
TEST(EntryPast, TodayGivenOnceAgreesWithGammu)
{
    // The fixed seed repeats the same draws with the same standard library, so the index shown on
    // failure leads back to the entry. The dates still move with the current day.
    std::mt19937 rng(1207);
    const auto pick = [&rng](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    // Start and stop date are listed twice, which gives each 2 chances in 17 instead of 1, so that
    // entries with several starts or stop dates come up more often.
    static const int kTypes[] = {CAL_START_DATETIME, CAL_START_DATETIME, CAL_END_DATETIME, CAL_TONE_ALARM_DATETIME,
                                 CAL_TEXT, CAL_REPEAT_DAYOFWEEK, CAL_REPEAT_DAY, CAL_REPEAT_DAYOFYEAR,
                                 CAL_REPEAT_WEEKOFMONTH, CAL_REPEAT_MONTH, CAL_REPEAT_FREQUENCY, CAL_REPEAT_STARTDATE,
                                 CAL_REPEAT_STOPDATE, CAL_REPEAT_STOPDATE, CAL_REPEAT_COUNT, CAL_LUID,
                                 CAL_LAST_MODIFIED};
    static const GSM_CalendarNoteType kNotes[] = {GSM_CAL_MEETING, GSM_CAL_BIRTHDAY, GSM_CAL_REMINDER, GSM_CAL_MEMO};
    int iPast = 0, iChecked = 0;
    for (int i = 0; i < 20000; ++i) {
        GSM_DateTime today{};
        GSM_GetCurrentDateTime(&today);
        auto entry = EmptyCalendar(kNotes[pick(4)]);
        // Between none and five sub-entries, so entries without any date are among those tested.
        const int count = pick(6);
        for (int k = 0; k < count; ++k) {
            GSM_SubCalendarEntry& sub = entry->Entries[entry->EntriesNum++];
            sub.EntryType = GSM_CalendarType(kTypes[pick(int(std::size(kTypes)))]);
            // A day near today: a year, a month or a day before or after, or the day itself.
            GSM_DateTime date = today;
            // Moves one field by -1, 0 or 1. The result is not normalised: on the first of a month
            // the day can become 0, and in December the month 13. The comparisons below treat the
            // fields as plain numbers.
            const int field = pick(3), step = pick(3) - 1;
            (field == 0 ? date.Year : field == 1 ? date.Month : date.Day) += step;
            date.Hour = pick(24);
            sub.Date = date;
            sub.Number = pick(3);
        }
        const CCalendarEntry record(*entry);
        const bool bOurs = record.IsFromThePast(today);
        // Starts from Gammu's answer, which the two exceptions below may replace. The one for
        // entries without a start comes last and therefore also overrides the one for series.
        bool bExpected = GSM_IsCalendarNoteFromThePast(entry.get());
        // Gammu takes a series bounded by a count for current and one with a
        // stop date ahead for current even when no occurrence is left; here a
        // series is past only when its last occurrence is (walked through
        // libical's iterator, tested case by case in IcalSeriesPast).
        bool bStartAhead = false, bRepeatRule = false;
        // A start today or later counts as ahead. Tuples compare the year first, then month and
        // day, so 1 January of next year is later than 31 December of this one.
        for (int k = 0; k < entry->EntriesNum; ++k) {
            const GSM_SubCalendarEntry& sub = entry->Entries[k];
            bStartAhead |= sub.EntryType == CAL_START_DATETIME &&
                           std::make_tuple(sub.Date.Year, sub.Date.Month, sub.Date.Day) >=
                               std::make_tuple(today.Year, today.Month, today.Day);
            // Relies on the rule fields from CAL_REPEAT_DAYOFWEEK to CAL_REPEAT_FREQUENCY standing
            // together in the enum.
            bRepeatRule |= sub.EntryType >= CAL_REPEAT_DAYOFWEEK && sub.EntryType <= CAL_REPEAT_FREQUENCY;
        }
        bool bRepeats = false;
        // bRepeats is filled in by the call, and bOver is used only when it comes back true.
        const bool bOver = IsRepeatOver(*entry, std::time(nullptr), bRepeats);
        // Gammu's answer stays for birthdays, for entries with a start still ahead and for those
        // without a repeat rule.
        if (!bStartAhead && entry->Type != GSM_CAL_BIRTHDAY && bRepeatRule && bRepeats)
            bExpected = bOver;
        // Without a start, the first end, else the first alarm, decides
        // (EntryPast.WithoutStartByEndOrAlarm).
        bool bStart = false;
        // Both point into entry, and null means that none was found. Only the first of each kind
        // is kept.
        const GSM_SubCalendarEntry* pEnd = nullptr;
        const GSM_SubCalendarEntry* pAlarm = nullptr;
        for (int k = 0; k < entry->EntriesNum; ++k) {
            const GSM_SubCalendarEntry& sub = entry->Entries[k];
            bStart |= sub.EntryType == CAL_START_DATETIME;
            if (sub.EntryType == CAL_END_DATETIME && pEnd == nullptr)
                pEnd = &sub;
            // Silent alarms are not in kTypes, so a tone alarm is the only kind that can occur
            // here.
            if (sub.EntryType == CAL_TONE_ALARM_DATETIME && pAlarm == nullptr)
                pAlarm = &sub;
        }
        // The date must lie before today, so an end or alarm on the current day is not past
        // whatever its hour. With neither of them the entry is not past.
        if (!bStart) {
            const GSM_SubCalendarEntry* pDate = pEnd != nullptr ? pEnd : pAlarm;
            bExpected = pDate != nullptr && std::make_tuple(pDate->Date.Year, pDate->Date.Month, pDate->Date.Day) <
                                                std::make_tuple(today.Year, today.Month, today.Day);
        }
        // Gammu and IsRepeatOver go by the clock at their own moment, while the record was given
        // the earlier date. If the day has changed since, the answers may differ rightly and the
        // round is skipped.
        GSM_DateTime after{};
        GSM_GetCurrentDateTime(&after);
        if (after.Day != today.Day)
            continue; // midnight passed in between
        // Stops at the first disagreement, since one wrong rule would otherwise report a great
        // many entries.
        ASSERT_EQ(bOurs, bExpected) << i;
        iPast += bOurs;
        ++iChecked;
    }
    // Makes sure the random entries cover both answers: more than 1,500 must be past and more than
    // 2,000 not. If nearly all fell on one side, a test that gave a constant answer could almost
    // pass.
    EXPECT_GT(iPast, 1500);
    EXPECT_LT(iPast, iChecked - 2000);
}
