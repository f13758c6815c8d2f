/*
 * Checks the calendar model in memory: its set operations, its walking cursors and the upkeep of
 * its lists. Test data is written as pairs of a short kind and a label; the helpers turn a kind
 * into a record, put the label into its Location and read the labels back after an operation, so
 * an expected result is a plain list of numbers. The sync options reach a calendar through the
 * profile, so they are saved there before the operation runs. Calendar records and to-dos are kept
 * in two lists, and results name the calendar records first.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/profilestore.h"
#include "base/syncinfo.h"
#include "model/calendar.h"
#include "tests/support/dummyphone.h"
#include "tests/support/services.h"

namespace
{

std::unique_ptr<GSM_CalendarEntry> CalendarNote(const GSM_DateTime& start, const std::string& text)
{
    return MakeCalendarEntry(GSM_CAL_MEETING, start, text);
}

// The entries the scenarios are made of. Location carries a label: set
// operations never look at it.
std::unique_ptr<CCalendarEntry> NamedCalendarEntry(const std::string& kind, int label)
{
    // A and a differ in letter case alone, A+desc is A with one more sub-entry, B has another date
    // and text. P lies in 2001 and is past whenever the test runs, while 2099 keeps the others in
    // the future.
    std::unique_ptr<GSM_CalendarEntry> e;
    if (kind == "A" || kind == "A+desc") {
        e = CalendarNote(MakeDate(2099, 1, 10, 10), "Arzt");
        if (kind == "A+desc")
            AddTextSub(*e, CAL_DESCRIPTION, "Kontrolle");
    } else if (kind == "a") {
        e = CalendarNote(MakeDate(2099, 1, 10, 10), "ARZT");
    } else if (kind == "B") {
        e = CalendarNote(MakeDate(2099, 2, 1, 9), "Bank");
    } else if (kind == "P") {
        e = CalendarNote(MakeDate(2001, 5, 5, 9), "Alt");
    } else {
        ADD_FAILURE() << "unknown kind " << kind;
        e = CalendarNote(MakeDate(2099, 1, 1), "?");
    }
    e->Location = label;
    return std::make_unique<CCalendarEntry>(*e);
}

std::unique_ptr<CToDoEntry> NamedToDo(const std::string& kind, int label)
{
    auto e = MakeToDoEntry(kind == "T1" ? "Milch" : "Brot");
    e->Location = label;
    return std::make_unique<CToDoEntry>(*e);
}

struct Item {
    std::string kind;
    int label;
};

// The first letter sorts an item into one of the two lists, so both sorts may be mixed freely;
// their order counts only within each list.
void Fill(CCalendar& calendar, const std::vector<Item>& items)
{
    for (const Item& item : items) {
        if (item.kind[0] == 'T')
            calendar.AppendToDoEntry(NamedToDo(item.kind, item.label));
        else
            calendar.AppendCalendarEntry(NamedCalendarEntry(item.kind, item.label));
    }
}

// Labels of the calendar records, then of the to-do records.
std::vector<int> Labels(const CCalendar& calendar)
{
    std::vector<int> labels;
    for (const auto& entry : calendar.CalendarEntries())
        labels.push_back(entry->GetLocation());
    for (const auto& entry : calendar.ToDoEntries())
        labels.push_back(entry->GetLocation());
    return labels;
}

void SetOptions(IProfileStore& profile, int syncCalendar, int syncToDo)
{
    CSyncInfo info(profile);
    info.Load();
    info.SetSyncCalendar(syncCalendar);
    info.SetSyncToDoTo(syncToDo);
    info.Save();
}

enum class Op { CollectMissing, AppendFrom, RemoveMatching };

// The operation is called on calendar and given source. CollectMissing writes to a third one, so
// expected describes that target there, and the changed calendar in the other two.
struct Scenario {
    const char* name;
    Op op;
    int syncCalendar;
    int syncToDo;
    std::vector<Item> source;
    // The reference of CollectMissing, or the calendar appended to or removed from.
    std::vector<Item> calendar;
    // Labels in the target of CollectMissing, or left in the calendar.
    std::vector<int> expected;
};

} // namespace

// The set operations, scenario by scenario.
TEST(CalendarSetOps, Scenarios)
{
    // In the cases with one half off only the other half changes: with the calendar half off,
    // removing A and T1 from {A 9, T1 8} leaves 9.
    const std::vector<Scenario> scenarios = {
        {"missing: empty reference copies all but the past",
         Op::CollectMissing,
         1,
         1,
         {{"A", 1}, {"P", 2}, {"B", 3}, {"T1", 4}},
         {},
         {1, 3, 4}},
        {"missing: empty source copies nothing", Op::CollectMissing, 1, 1, {}, {{"A", 1}, {"T1", 2}}, {}},
        {"missing: two identical source entries both reach the target",
         Op::CollectMissing,
         1,
         1,
         {{"A", 1}, {"A", 2}, {"T1", 3}, {"T1", 4}},
         {{"B", 9}},
         {1, 2, 3, 4}},
        {"missing: two source entries matching one reference entry",
         Op::CollectMissing,
         1,
         1,
         {{"A", 1}, {"a", 2}, {"T2", 3}, {"T2", 4}},
         {{"A", 9}, {"T2", 8}},
         {}},
        {"missing: extra description in the reference",
         Op::CollectMissing,
         1,
         1,
         {{"A", 1}},
         {{"A+desc", 9}},
         {}},
        {"missing: extra description in the source",
         Op::CollectMissing,
         1,
         1,
         {{"A+desc", 1}},
         {{"A", 9}},
         {}},
        {"missing: a past entry is not copied", Op::CollectMissing, 1, 1, {{"P", 1}}, {{"B", 9}}, {}},
        {"missing: calendar half off", Op::CollectMissing, 0, 1, {{"A", 1}, {"T1", 2}}, {}, {2}},
        {"missing: to-do half off", Op::CollectMissing, 1, 0, {{"A", 1}, {"T1", 2}}, {}, {1}},
        {"append: duplicates, skips the past",
         Op::AppendFrom,
         1,
         1,
         {{"A", 1}, {"P", 2}, {"T1", 3}},
         {{"A", 9}, {"T1", 8}},
         {9, 1, 8, 3}},
        {"append: calendar half off", Op::AppendFrom, 0, 1, {{"A", 1}, {"T1", 2}}, {}, {2}},
        {"append: to-do half off", Op::AppendFrom, 1, 0, {{"A", 1}, {"T1", 2}}, {}, {1}},
        {"remove: one of two equal entries remains",
         Op::RemoveMatching,
         1,
         1,
         {{"A", 1}, {"T1", 2}},
         {{"A", 9}, {"A", 8}, {"T1", 7}, {"T1", 6}},
         {8, 6}},
        {"remove: a past source entry still removes its match",
         Op::RemoveMatching,
         1,
         1,
         {{"P", 1}},
         {{"B", 9}, {"P", 8}},
         {9}},
        {"remove: first match goes, case folded",
         Op::RemoveMatching,
         1,
         1,
         {{"a", 1}, {"T2", 2}},
         {{"B", 9}, {"A+desc", 8}, {"A", 7}, {"T1", 6}, {"T2", 5}},
         {9, 7, 6}},
        {"remove: no match removes nothing", Op::RemoveMatching, 1, 1, {{"B", 1}}, {{"A", 9}}, {9}},
        {"remove: calendar half off",
         Op::RemoveMatching,
         0,
         1,
         {{"A", 1}, {"T1", 2}},
         {{"A", 9}, {"T1", 8}},
         {9}},
        {"remove: to-do half off",
         Op::RemoveMatching,
         1,
         0,
         {{"A", 1}, {"T1", 2}},
         {{"A", 9}, {"T1", 8}},
         {8}},
    };
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.name);
        CMemoryProfile profile;
        SetOptions(profile, s.syncCalendar, s.syncToDo);
        CCalendar source(profile), calendar(profile), target(profile);
        Fill(source, s.source);
        Fill(calendar, s.calendar);
        switch (s.op) {
        case Op::CollectMissing:
            // Source entries without a match in the reference go to the target. The reference
            // gains nothing, so two equal source entries A 1 and A 2 are both missing from a
            // calendar holding B alone, and both arrive. Several source entries may share one
            // match: A 1 and a 2 both find A 9, and neither is copied.
            calendar.CollectMissing(source, target);
            EXPECT_EQ(Labels(target), s.expected);
            break;
        case Op::AppendFrom:
            // Appends without looking for duplicates. With A 9 and T1 8 present, the source A 1, P
            // 2, T1 3 adds 1 and 3 and skips the past P, which reads as {9, 1, 8, 3}.
            calendar.AppendFrom(source);
            EXPECT_EQ(Labels(calendar), s.expected);
            break;
        case Op::RemoveMatching:
            // Each source entry removes at most one record, the first that matches. From B 9,
            // A+desc 8, A 7 the source a takes 8, since neither letter case nor the additional
            // description hinders a match; 7 stays. Unlike the other two operations this one also
            // acts on past source entries.
            calendar.RemoveMatching(source);
            EXPECT_EQ(Labels(calendar), s.expected);
            break;
        }
        EXPECT_EQ(source.GetCalendarCount() + source.GetToDoCount(), s.source.size());
    }
}

// The options are read from the profile at every call, not kept.
TEST(CalendarSetOps, OptionsAreLoadedAtEveryCall)
{
    CMemoryProfile profile;
    CCalendar source(profile), calendar(profile);
    Fill(source, {{"A", 1}, {"T1", 2}});
    SetOptions(profile, 0, 1);
    calendar.AppendFrom(source);
    // The first call saw 0, 1 and brought only the to-do 2; the next one brings only the calendar
    // entry 1. Options kept from the first call would give {2, 2}.
    SetOptions(profile, 1, 0);
    calendar.AppendFrom(source);
    EXPECT_EQ(Labels(calendar), (std::vector<int>{1, 2}));
}

// Only past calendar entries are collected, in order; to-dos are not looked at.
TEST(CalendarSetOps, CollectPastTakesPastCalendarEntries)
{
    CMemoryProfile profile;
    // Both halves are off and the past entries are still collected: the sync options do not apply
    // to CollectPast.
    SetOptions(profile, 0, 0);
    CCalendar calendar(profile), target(profile);
    Fill(calendar, {{"P", 1}, {"A", 2}, {"P", 3}, {"T1", 4}});
    calendar.CollectPast(target);
    EXPECT_EQ(Labels(target), (std::vector<int>{1, 3}));
}

// A calendar that is both reference and target sees the copies it receives:
// the second of two equal missing entries then finds the first one's copy.
TEST(CalendarSetOps, CollectMissingIntoTheReferenceItself)
{
    CMemoryProfile profile;
    CCalendar source(profile), calendar(profile);
    Fill(source, {{"A", 1}, {"a", 2}, {"B", 3}});
    Fill(calendar, {{"T1", 9}});
    // A 1 is missing and is appended; a 2 then matches that copy and is dropped; B 3 is missing.
    // With the to-do 9 at the end that gives {1, 3, 9}. A separate target would have received 2 as
    // well.
    calendar.CollectMissing(source, calendar);
    EXPECT_EQ(Labels(calendar), (std::vector<int>{1, 3, 9}));
}

// A calendar appended to itself doubles once instead of growing forever.
TEST(CalendarSetOps, AppendFromItselfDoublesOnce)
{
    CMemoryProfile profile;
    CCalendar calendar(profile);
    Fill(calendar, {{"A", 1}, {"T1", 2}});
    calendar.AppendFrom(calendar);
    EXPECT_EQ(Labels(calendar), (std::vector<int>{1, 1, 2, 2}));
    // Here the list shrinks while it is being gone through; all four records must still be
    // reached, so the calendar ends up empty.
    calendar.RemoveMatching(calendar);
    EXPECT_EQ(Labels(calendar), (std::vector<int>{}));
}

// Every set operation hands pending events on at least once per source entry,
// so the window stays alive; only collecting missing entries counts progress,
// one tick per source entry (a dot per eleven in the status pane).
TEST(CalendarProgress, PumpsPerSourceEntryAndTicksWhileCollecting)
{
    CMemoryProfile profile;
    // Counts from here to the end of the test and is never reset, so pumps are measured as
    // differences and ticks against the running total.
    CProgressProbe probe;
    CCalendar source(profile), calendar(profile), target(profile);
    for (int i = 0; i < 11; ++i)
        Fill(source, {{"A", i}, {"T1", 100 + i}});
    const int entries = 22;

    calendar.CollectMissing(source, target);
    EXPECT_GE(probe.m_iPumps, entries);
    EXPECT_EQ(probe.m_iTicks, entries);

    int pumps = probe.m_iPumps;
    calendar.AppendFrom(source);
    EXPECT_GE(probe.m_iPumps - pumps, entries);
    pumps = probe.m_iPumps;
    calendar.RemoveMatching(source);
    EXPECT_GE(probe.m_iPumps - pumps, entries);
    pumps = probe.m_iPumps;
    // target holds the 11 calendar entries from CollectMissing, none of them past. They must be
    // pumped for although none is collected; its to-dos are not counted.
    target.CollectPast(calendar);
    EXPECT_GE(probe.m_iPumps - pumps, int(target.GetCalendarCount()));
    EXPECT_EQ(probe.m_iTicks, entries);
}

// Walking hands out records in order.
TEST(CalendarWalk, WalksInInsertionOrder)
{
    CMemoryProfile profile;
    CCalendar calendar(profile);
    EXPECT_EQ(calendar.GetFirstCalendarEntry(), nullptr);
    EXPECT_EQ(calendar.GetNextCalendarEntry(), nullptr);
    EXPECT_EQ(calendar.GetFirstToDoEntry(), nullptr);
    Fill(calendar, {{"A", 1}, {"B", 2}, {"P", 3}, {"T1", 4}, {"T2", 5}});
    std::vector<int> seen;
    for (CCalendarEntry* p = calendar.GetFirstCalendarEntry(); p; p = calendar.GetNextCalendarEntry())
        seen.push_back(p->GetLocation());
    for (CToDoEntry* p = calendar.GetFirstToDoEntry(); p; p = calendar.GetNextToDoEntry())
        seen.push_back(p->GetLocation());
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4, 5}));
}

// A walk goes on after the record a find returned, and ends when none
// matched.
TEST(CalendarWalk, FindLeavesCursorAfterTheRecord)
{
    CMemoryProfile profile;
    CCalendar calendar(profile);
    Fill(calendar, {{"A", 1}, {"B", 2}, {"P", 3}, {"T1", 4}, {"T2", 5}, {"T1", 6}});
    // The label 0 is on no record. With false the location is ignored and B 2 is found; with true,
    // below, the same search fails and leaves the walk at its end. The temporary entry lives to
    // the end of the statement, long enough for the search.
    CCalendarEntry* found = calendar.FindCalendarEntry(*NamedCalendarEntry("B", 0), false);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->GetLocation(), 2);
    EXPECT_EQ(calendar.GetNextCalendarEntry()->GetLocation(), 3);
    EXPECT_EQ(calendar.FindCalendarEntry(*NamedCalendarEntry("B", 0), true), nullptr);
    EXPECT_EQ(calendar.GetNextCalendarEntry(), nullptr);

    CToDoEntry* todo = calendar.FindToDoEntry(*NamedToDo("T1", 6), true);
    ASSERT_NE(todo, nullptr);
    EXPECT_EQ(todo->GetLocation(), 6);
    EXPECT_EQ(calendar.GetNextToDoEntry(), nullptr);
    // A find starts at the front whatever the cursor's place: it stood at the end after T1 6, and
    // yet T1 4 is found.
    EXPECT_EQ(calendar.FindToDoEntry(*NamedToDo("T1", 0), false)->GetLocation(), 4);
    EXPECT_EQ(calendar.GetNextToDoEntry()->GetLocation(), 5);
}

// A walk that searches its own calendar with the location flag finds each
// record itself and goes on with the next one.
TEST(CalendarWalk, WalkThatSearchesItselfVisitsEveryRecord)
{
    CMemoryProfile profile;
    CCalendar calendar(profile);
    Fill(calendar, {{"A", 1}, {"A", 2}, {"B", 3}, {"A", 4}});
    std::vector<int> seen;
    for (CCalendarEntry* p = calendar.GetFirstCalendarEntry(); p; p = calendar.GetNextCalendarEntry()) {
        // Find moves the cursor that Next uses, so the flag matters. With false, the search for A
        // 2 would return A 1 and the next step would hand out A 2 again, without end.
        CCalendarEntry* self = calendar.FindCalendarEntry(*p, true);
        ASSERT_EQ(self, p);
        seen.push_back(p->GetLocation());
    }
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4}));
}

// Added records are copies that keep the original iCalendar block.
TEST(CalendarLists, AddCopiesRecords)
{
    CMemoryProfile profile;
    CCalendar calendar(profile);
    auto entry = NamedCalendarEntry("A", 1);
    entry->SetSourceBlock("BEGIN:VEVENT\r\nEND:VEVENT\r\n");
    calendar.AddCalendarEntry(*entry);
    entry->SetLocation(5);
    auto todo = NamedToDo("T1", 2);
    calendar.AddToDoEntry(*todo);
    ASSERT_EQ(calendar.GetCalendarCount(), 1u);
    EXPECT_NE(calendar.CalendarEntries().front().get(), entry.get());
    EXPECT_EQ(calendar.CalendarEntries().front()->GetLocation(), 1);
    EXPECT_EQ(calendar.CalendarEntries().front()->GetSourceBlock(), "BEGIN:VEVENT\r\nEND:VEVENT\r\n");
    EXPECT_EQ(calendar.GetToDoCount(), 1u);
}

// DeleteAll empties both lists and keeps the names; SetFileName returns the old
// name and leaves the FTP coordinates.
TEST(CalendarLists, DeleteAllAndSetFileName)
{
    CMemoryProfile profile;
    CCalendar calendar(profile, "eins.ics");
    // ParseFtpName also replaces the file name eins.ics given above, which is why SetFileName
    // below returns kal/termine.ics.
    ASSERT_TRUE(calendar.ParseFtpName("ftp://example.org/kal/termine.ics"));
    Fill(calendar, {{"A", 1}, {"T1", 2}});
    calendar.DeleteAll();
    EXPECT_EQ(calendar.GetCalendarCount(), 0u);
    EXPECT_EQ(calendar.GetToDoCount(), 0u);
    EXPECT_EQ(calendar.GetFirstCalendarEntry(), nullptr);
    EXPECT_EQ(calendar.SetFileName("zwei.ics"), "kal/termine.ics");
    EXPECT_EQ(calendar.GetFileName(), "zwei.ics");
    EXPECT_EQ(calendar.GetFtpHost(), "example.org");
    EXPECT_EQ(calendar.GetFtpFile(), "kal/termine.ics");
    EXPECT_EQ(CCalendar(profile, "x.ics").SetFileName(""), "x.ics");
}

// The readers' stamp: 7200 on the first sub-entry of types 1-4 and 21 only.
TEST(CalendarLists, SetTimeZoneStampsFirstSubEntriesOnly)
{
    auto e = CalendarNote(MakeDate(2099, 1, 1, 8), "x");
    AddDateSub(*e, CAL_START_DATETIME, MakeDate(2099, 1, 2));
    AddDateSub(*e, CAL_END_DATETIME, MakeDate(2099, 1, 1, 9));
    AddDateSub(*e, CAL_TONE_ALARM_DATETIME, MakeDate(2099, 1, 1, 7));
    AddDateSub(*e, CAL_TONE_ALARM_DATETIME, MakeDate(2099, 1, 1, 6));
    AddDateSub(*e, CAL_SILENT_ALARM_DATETIME, MakeDate(2099, 1, 1, 5));
    AddDateSub(*e, CAL_LAST_MODIFIED, MakeDate(2098, 1, 1));
    AddDateSub(*e, CAL_REPEAT_STARTDATE, MakeDate(2099, 1, 1));
    AddDateSub(*e, CAL_REPEAT_STOPDATE, MakeDate(2099, 6, 1));
    // Marks every sub-entry with a value other than the stamp, so each one that was stamped shows
    // by its 7200. The record is built after the loop and thus starts with the marks.
    for (int i = 0; i < e->EntriesNum; ++i)
        e->Entries[i].Date.Timezone = -3600;
    CCalendarEntry record(*e);
    CMemoryProfile profile;
    CCalendar(profile).SetTimeZone(record);

    // In order: start, text, second start, end, tone alarm, second tone alarm, silent alarm, last
    // modified, repeat start, repeat stop. The first of each stamped type gets 7200; the second
    // start and second tone alarm keep -3600, as do the text and both repeat dates.
    const std::vector<int> expected = {7200, -3600, -3600, 7200, 7200, -3600, 7200, 7200, -3600, -3600};
    ASSERT_EQ(record.GetSubEntryCount(), int(expected.size()));
    for (int i = 0; i < record.GetSubEntryCount(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(record.GetSubEntryDate(i).Timezone, expected[i]);
    }
    // The stamp changes no match.
    auto stamped = NamedCalendarEntry("A", 1);
    CCalendar(profile).SetTimeZone(*stamped);
    EXPECT_EQ(stamped->GetSubEntryDate(0).Timezone, 7200);
    EXPECT_TRUE(stamped->Compare(*NamedCalendarEntry("A", 1), false));
    EXPECT_TRUE(NamedCalendarEntry("A", 1)->Compare(*stamped, false));
}

// Failure lines are handed out once.
TEST(CalendarLists, TakeMessagesEmptiesTheList)
{
    CMemoryProfile profile;
    CCalendar calendar(profile);
    calendar.AddMessage("eins");
    calendar.AddMessage("zwei");
    EXPECT_EQ(calendar.TakeMessages(), (std::vector<std::string>{"eins", "zwei"}));
    EXPECT_TRUE(calendar.TakeMessages().empty());
}
