// Changes on the phone: Gammu's Set at the entry's location, or a deletion
// and an addition where the driver has no Set; on Gammu's dummy phone.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <type_traits>
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "model/calendar.h"
#include "phone/phonewrite.h"
#include "tests/support/dummyphone.h"
#include "tests/support/viewfixture.h"

namespace {
using Placed = std::vector<std::pair<int, std::string>>;

std::unique_ptr<GSM_CalendarEntry> Meeting(int day, const std::string& text)
{
    return MakeCalendarEntry(GSM_CAL_MEETING, MakeDate(2099, 3, day, 10, 0), text);
}

// One template serves both lists: decay_t strips the reference and const from the type of *entry,
// and the discarded branch is not instantiated for the other kind. The pairs keep the order of the
// list handed in, so a comparison with a Placed literal checks order as well as locations and
// texts.
template <class Entries> Placed PlacedTexts(const Entries& entries)
{
    Placed placed;
    for (const auto& entry : entries) {
        std::string text;
        if constexpr (std::is_same_v<std::decay_t<decltype(*entry)>, GSM_CalendarEntry>)
            CCalendarEntry(*entry).GetText(text);
        else
            CToDoEntry(*entry).GetText(text);
        placed.emplace_back(entry->Location, text);
    }
    return placed;
}

// Reduces the results to their error codes, so that one comparison checks their number, their
// order and which changes were refused or cancelled.
std::vector<GSM_Error> Errors(const std::vector<SPhoneAdd>& results)
{
    std::vector<GSM_Error> errors;
    for (const SPhoneAdd& result : results)
        errors.push_back(result.error);
    return errors;
}

// What a change told its observer: "c C 0" before, "C C 0 <error> <location>" after.
class CChangeLog : public IPhoneChangeObserver {
public:
    // Additions and deletions leave a bare word. The tests that compare m_Lines as a whole expect
    // change lines alone, so a stray add or delete notice would fail them.
    void BeforeAdd(bool, std::size_t) override { m_Lines.push_back("add"); }
    void AfterAdd(bool, std::size_t, const SPhoneAdd&) override {}
    void BeforeDelete(bool, std::size_t) override { m_Lines.push_back("delete"); }
    void AfterDelete(bool, std::size_t, GSM_Error) override {}
    void BeforeChange(bool bToDo, std::size_t index) override
    {
        // The index is the position among the changes of that kind: calendar entries and to-dos
        // both start at 0, which is why the letter T or C is needed beside it.
        m_Lines.push_back(std::string("c ") + (bToDo ? "T " : "C ") + std::to_string(index));
    }
    void AfterChange(bool bToDo, std::size_t index, const SPhoneAdd& result) override
    {
        // "C C 0 1 2" reads: after the change, calendar entry, index 0, error 1, which is Gammu's
        // ERR_NONE, now at location 2.
        m_Lines.push_back(std::string("C ") + (bToDo ? "T " : "C ") + std::to_string(index) + " " +
                          std::to_string(int(result.error)) + " " + std::to_string(result.iLocation));
    }
    std::vector<std::string> m_Lines;
};

// Far more text than is accepted in one piece: no failure is scripted where it is used, yet the
// entry gets through only with its texts cut to 160 characters.
const std::string kLong(1500, 'x');
} // namespace

// A dummy phone with meetings C1..C3 at 1..3 and to-dos T1, T2 at 1, 2,
// connected through the scripted seam.
class PhoneChange : public MeriloViewTest {
protected:
    void SetUp() override
    {
        // The returned locations are asserted because the tests address entries by number: C2 must
        // really be at 2 for a change to location 2 to mean it.
        for (int i = 1; i <= 3; ++i)
            ASSERT_EQ(m_Phone.AddCalendar(*Meeting(i, "C" + std::to_string(i))), i);
        for (int i = 1; i <= 2; ++i)
            ASSERT_EQ(m_Phone.AddToDo(*MakeToDoEntry("T" + std::to_string(i))), i);
        m_View.SetGammuConfigPath(m_Phone.GammuRC());
        ASSERT_TRUE(m_View.ConnectPhone());
        // Cleared after connecting, so that the status lines and counters checked later come from
        // the change alone.
        m_View.ClearStatus();
        m_View.ResetPhoneChanges();
    }

    // The entry at `location` is to become `entry`.
    void ChangeTo(int location, const GSM_CalendarEntry& entry)
    {
        // Only queues the change in m_pChanges; nothing reaches the phone until Change() runs. The
        // location is set on the copy, since it tells ChangeOnPhone which entry to write over.
        CCalendarEntry record(entry);
        record.SetLocation(location);
        m_pChanges->AddCalendarEntry(record);
    }
    // The location doubles as the day of the month, so the replacement for entry 2 is on 2 March
    // 2099 at 10:00, the same time as the C2 that SetUp stored there.
    void ChangeTo(int location, const std::string& text) { ChangeTo(location, *Meeting(location, text)); }
    void ChangeToDoTo(int location, const std::string& text)
    {
        CToDoEntry record(*MakeToDoEntry(text));
        record.SetLocation(location);
        m_pChanges->AddToDoEntry(record);
    }
    // Sends the queued changes without emptying the queue, so a second call sends the same list
    // again. The results land in the two member vectors.
    bool Change(bool bObserved = true)
    {
        return m_View.ChangeOnPhone(*m_pChanges, bObserved ? &m_Log : nullptr, m_CalendarResults, m_ToDoResults);
    }
    // Lines that are `line`, progress dots after it aside.
    int Says(const std::string& line) const
    {
        int n = 0;
        // rfind with position 0 tests for the prefix, and the rest of the line may hold nothing
        // but dots. For "Fertig." both "Fertig." and "Fertig...." count, while "Fertig. Ende" does
        // not.
        for (const std::string& each : StatusLines())
            n += each.rfind(line, 0) == 0 && each.find_first_not_of('.', line.size()) == std::string::npos;
        return n;
    }
    Placed PhoneCalendar() { return PlacedTexts(m_Phone.Calendar()); }
    // Counts the files in the dummy phone's folder rather than the entries read from it, so that a
    // leftover file without usable content is noticed too.
    std::size_t CalendarFiles() const
    {
        const auto folder = m_Phone.PhoneDir() / "calendar";
        return std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator());
    }

    CDummyPhone m_Phone;
    // Held by pointer so that a test can start again with an empty list; the loops below replace
    // it before queuing new changes.
    std::unique_ptr<CCalendar> m_pChanges = std::make_unique<CCalendar>(m_Profile);
    CChangeLog m_Log;
    std::vector<SPhoneAdd> m_CalendarResults, m_ToDoResults;
};

// Each change is written over the entry at its location: nothing deleted or
// added, the phone holds the new content where the old one was.
TEST_F(PhoneChange, ChangeKeepsTheLocationAndThePhoneHoldsTheNewContent)
{
    ChangeTo(2, "C2 neu");
    ChangeToDoTo(1, "T1 neu");
    EXPECT_TRUE(Change()) << m_View.GetStatus();

    EXPECT_EQ(PhoneCalendar(), (Placed{{1, "C1"}, {2, "C2 neu"}, {3, "C3"}}));
    EXPECT_EQ(PlacedTexts(m_Phone.ToDos()), (Placed{{1, "T1 neu"}, {2, "T2"}}));
    ASSERT_EQ(m_CalendarResults.size(), 1u);
    ASSERT_EQ(m_ToDoResults.size(), 1u);
    EXPECT_EQ(m_CalendarResults[0].error, ERR_NONE);
    EXPECT_EQ(m_CalendarResults[0].iLocation, 2);
    EXPECT_EQ(m_ToDoResults[0].iLocation, 1);
    // Calendar entries are changed before to-dos, and each notice before a write is followed by
    // the one after it. Both indexes are 0 because the kinds are counted apart.
    EXPECT_EQ(m_Log.m_Lines, (std::vector<std::string>{"c C 0", "C C 0 1 2", "c T 0", "C T 0 1 1"}));
    EXPECT_EQ(m_Gammu.Count("SetCalendar") + m_Gammu.Count("SetToDo"), 2);
    EXPECT_EQ(m_Gammu.Count("AddCalendar") + m_Gammu.Count("DeleteCalendar") + m_Gammu.Count("AddToDo") +
                  m_Gammu.Count("DeleteToDo"),
              0);
    EXPECT_EQ(m_View.m_iPhoneChanged, 2);
    EXPECT_EQ(m_View.m_iPhoneAdded + m_View.m_iPhoneDeleted, 0);
    // The locations written are noted by kind, so calendar 2 and to-do 1 do not mix.
    EXPECT_EQ(m_View.m_Touched.calendar, std::set<int>{2});
    EXPECT_EQ(m_View.m_Touched.todo, std::set<int>{1});
    EXPECT_EQ(StatusLines(), std::vector<std::string>{".."});
}

// Where the driver has no Set, the change is learnt as impossible in place
// and each entry is deleted and added anew; where it cannot add (or delete)
// either, nothing on the phone is touched.
TEST_F(PhoneChange, WithoutSetAChangeIsADeletionAndAnAddition)
{
    const std::string kFallback =
        "Das Telefon kann Termine nicht an ihrem Platz ändern; geänderte werden gelöscht und neu angelegt.";
    // The 2 in this line is the number of queued changes, those for locations 2 and 3; C1 is not
    // among them.
    const std::string kLeft = "Das Telefon kann keine Termine ändern; 2 Einträge bleiben im Telefon, wie sie waren.";
    const std::string kDeleted = "Der Eintrag \"C2 neu\" wurde im Telefon gelöscht, die geänderte Fassung hat das "
                                 "Telefon aber nicht angenommen.";
    // The function prepares the connected phone: it may script Gammu errors, alter the calendar
    // abilities or change the stored entries. The other fields are what must follow: return value,
    // phone content, one error per change, the number of Set and Delete calls, and a status line,
    // empty where none is checked.
    struct Case {
        const char* name;
        std::function<void(CScriptedGammu&, SKindAbilities&, CDummyPhone&)> phone;
        bool bOk;
        Placed calendar;
        std::vector<GSM_Error> results;
        int sets, deletes;
        std::string line;
    };
    // Two changes cost one Set call in the first cases: the refusal for C2 clears bChange, so C3
    // goes straight to deletion and addition. Each new entry takes the location just freed, hence
    // 2 and 3 again.
    const Case cases[] = {
        {"not supported",
         [](CScriptedGammu& g, SKindAbilities&, CDummyPhone&) { g.FailFrom("SetCalendar", 1, ERR_NOTSUPPORTED); }, true,
         {{1, "C1"}, {2, "C2 neu"}, {3, "C3 neu"}}, {ERR_NONE, ERR_NONE}, 1, 2, kFallback},
        {"not implemented",
         [](CScriptedGammu& g, SKindAbilities&, CDummyPhone&) { g.FailFrom("SetCalendar", 1, ERR_NOTIMPLEMENTED); }, true,
         {{1, "C1"}, {2, "C2 neu"}, {3, "C3 neu"}}, {ERR_NONE, ERR_NONE}, 1, 2, kFallback},
        {"deleted on the phone meanwhile",
         [](CScriptedGammu& g, SKindAbilities&, CDummyPhone& p) {
             // Entry 2 is already gone when its deletion is asked for. The call still counts,
             // making two deletions, and the new version is added all the same.
             g.FailFrom("SetCalendar", 1, ERR_NOTSUPPORTED);
             p.DeleteCalendar(2);
         },
         true, {{1, "C1"}, {2, "C2 neu"}, {3, "C3 neu"}}, {ERR_NONE, ERR_NONE}, 1, 2, kFallback},
        {"known at connecting", [](CScriptedGammu&, SKindAbilities& k, CDummyPhone&) { k.bChange = false; }, true,
         {{1, "C1"}, {2, "C2 neu"}, {3, "C3 neu"}}, {ERR_NONE, ERR_NONE}, 0, 2, ""},
        {"no add to put it back",
         [](CScriptedGammu& g, SKindAbilities& k, CDummyPhone&) {
             // Without an addition a deletion would lose the entry, so none is tried. The return
             // value is still true: a phone that lacks the ability is reported through the results
             // and the status line, not as a failed run.
             g.FailFrom("SetCalendar", 1, ERR_NOTIMPLEMENTED);
             k.bAdd = false;
         },
         true, {{1, "C1"}, {2, "C2"}, {3, "C3"}}, {ERR_NOTSUPPORTED, ERR_NOTSUPPORTED}, 1, 0, kLeft},
        {"neither set nor delete known",
         [](CScriptedGammu&, SKindAbilities& k, CDummyPhone&) {
             k.bChange = false;
             k.bDelete = false;
         },
         true, {{1, "C1"}, {2, "C2"}, {3, "C3"}}, {ERR_NOTSUPPORTED, ERR_NOTSUPPORTED}, 0, 0, kLeft},
        {"add fails after the deletion",
         [](CScriptedGammu& g, SKindAbilities&, CDummyPhone&) {
             // C2 is deleted before its addition fails, so it is missing afterwards. C3 is still
             // there because entries are replaced one at a time: its deletion had not begun when
             // the run ended, hence one deletion and ERR_CANCELED.
             g.FailFrom("SetCalendar", 1, ERR_NOTSUPPORTED);
             g.Fail("AddCalendar", 1, ERR_FULL);
         },
         false, {{1, "C1"}, {3, "C3"}}, {ERR_FULL, ERR_CANCELED}, 1, 1, kDeleted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CDummyPhone phone;
        for (int i = 1; i <= 3; ++i)
            phone.AddCalendar(*Meeting(i, "C" + std::to_string(i)));
        CScriptedGammu gammu;
        // The view is disconnected before its Gammu interface is swapped, so the old connection is
        // closed through the interface that opened it.
        m_View.DisconnectPhone();
        m_View.SetGammuApi(&gammu);
        m_View.SetGammuConfigPath(phone.GammuRC());
        ASSERT_TRUE(m_View.ConnectPhone());
        m_View.ClearStatus();
        m_View.ResetPhoneChanges();
        // Applied after connecting, so the connection itself succeeds and the abilities set here
        // are the ones ChangeOnPhone finds.
        c.phone(gammu, m_View.m_PhoneAbilities.calendar, phone);
        CCalendar changes(m_Profile);
        for (int location : {2, 3}) {
            CCalendarEntry record(*Meeting(location, "C" + std::to_string(location) + " neu"));
            record.SetLocation(location);
            changes.AddCalendarEntry(record);
        }

        EXPECT_EQ(m_View.ChangeOnPhone(changes, &m_Log, m_CalendarResults, m_ToDoResults), c.bOk)
            << m_View.GetStatus();
        EXPECT_EQ(PlacedTexts(phone.Calendar()), c.calendar);
        EXPECT_EQ(Errors(m_CalendarResults), c.results);
        EXPECT_EQ(gammu.Count("SetCalendar"), c.sets);
        EXPECT_EQ(gammu.Count("DeleteCalendar"), c.deletes);
        // Holds for all cases: bChange was either cleared beforehand or learnt from the refused
        // Set.
        EXPECT_FALSE(m_View.m_PhoneAbilities.calendar.bChange);
        // Says("") would count any line made up of dots, so an empty expectation is skipped.
        if (!c.line.empty()) {
            EXPECT_EQ(Says(c.line), 1) << m_View.GetStatus();
        }
        // Every entry that arrived says where it is now.
        for (std::size_t i = 0; i < m_CalendarResults.size(); ++i) {
            // C1 is row 0 of the expected calendar and is not changed, so result i belongs to row
            // i + 1: result 0 must give location 2, from {2, "C2 neu"}. In the case where C2 is
            // lost no result is ERR_NONE, so the shorter list is not read this way.
            if (m_CalendarResults[i].error == ERR_NONE) {
                EXPECT_EQ(c.calendar[i + 1].first, m_CalendarResults[i].iLocation);
            }
        }
        // A deletion with its addition counts as one change: 2 where both entries were replaced, 0
        // where the phone kept or lost them.
        EXPECT_EQ(m_View.m_iPhoneChanged, int(std::count(c.results.begin(), c.results.end(), ERR_NONE)));
        // gammu lives only for this round, so the view must let go of it before it is destroyed;
        // the fixture's m_Gammu takes its place.
        m_View.DisconnectPhone();
        m_View.SetGammuApi(&m_Gammu);
    }
}

// A refused change is written again with its texts cut, like a refused add,
// in place and after a deletion alike; nothing is left behind.
TEST_F(PhoneChange, RefusedChangeIsSentWithCutTexts)
{
    for (const bool bInPlace : {true, false}) {
        SCOPED_TRACE(bInPlace ? "in place" : "deleted and added");
        // Clearing the ability makes the second round skip Set and go through deletion and
        // addition. That round works on the same phone, so it replaces what the first one wrote.
        m_View.m_PhoneAbilities.calendar.bChange = bInPlace;
        m_View.ClearStatus();
        m_pChanges = std::make_unique<CCalendar>(m_Profile);
        auto entry = Meeting(2, "Lang");
        AddTextSub(*entry, CAL_DESCRIPTION, kLong);
        ChangeTo(2, *entry);
        ChangeTo(3, "C3 neu");
        EXPECT_TRUE(Change()) << m_View.GetStatus();
        ASSERT_EQ(m_CalendarResults.size(), 2u);
        EXPECT_EQ(m_CalendarResults[0].error, ERR_NONE);
        // iCutTo is the length the texts were cut to; 0 means the entry went through whole. The
        // cut for "Lang" does not carry over to the next entry.
        EXPECT_EQ(m_CalendarResults[0].iCutTo, 160);
        EXPECT_EQ(m_CalendarResults[1].iCutTo, 0);
        EXPECT_EQ(PhoneCalendar(), (Placed{{1, "C1"}, {2, "Lang"}, {3, "C3 neu"}}));
        EXPECT_EQ(CalendarFiles(), 3u) << "no empty entry left behind";
        EXPECT_EQ(Says("Das Telefon nimmt den Eintrag \"Lang\" nur mit auf 160 Zeichen gekürzten Texten an; der "
                       "Kalender behält den vollen Text."),
                  1)
            << m_View.GetStatus();
    }
    // Without an observer nothing would note the refused entry: the first refusal ends the change.
    m_View.m_PhoneAbilities.calendar.bChange = true;
    m_pChanges = std::make_unique<CCalendar>(m_Profile);
    auto entry = Meeting(2, "Lang");
    AddTextSub(*entry, CAL_DESCRIPTION, kLong);
    ChangeTo(2, *entry);
    ChangeTo(3, "C3 anders");
    // The same long entry that got through with an observer now fails the run, and the harmless
    // change to entry 3 is cancelled unsent.
    EXPECT_FALSE(Change(false));
    EXPECT_EQ(Errors(m_ToDoResults), std::vector<GSM_Error>{});
    EXPECT_EQ(m_CalendarResults[1].error, ERR_CANCELED);
}

// A phone that goes silent in the middle of a change ends the changes with
// the line; nothing more is asked of it, and the location is read back.
TEST_F(PhoneChange, PhoneGoneMidChangeEndsWithTheLine)
{
    struct Case {
        const char* name;
        std::function<void(CScriptedGammu&)> fail;
        Placed calendar;
        bool bUnplaced;
        bool bDeletedLine;
    };
    // In place, the second Set times out: C1 is already new, C2 and C3 are as before. In the other
    // case C1 is replaced by deletion and addition, then C2 is deleted and its addition, the
    // second, times out, so C2 is missing.
    const Case cases[] = {
        {"in place", [](CScriptedGammu& g) { g.Fail("SetCalendar", 2, ERR_TIMEOUT); },
         {{1, "C1 neu"}, {2, "C2"}, {3, "C3"}}, false, false},
        {"while adding after the deletion",
         [](CScriptedGammu& g) {
             g.FailFrom("SetCalendar", 1, ERR_NOTSUPPORTED);
             g.Fail("AddCalendar", 2, ERR_TIMEOUT);
         },
         {{1, "C1 neu"}, {3, "C3"}}, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CDummyPhone phone;
        for (int i = 1; i <= 3; ++i)
            phone.AddCalendar(*Meeting(i, "C" + std::to_string(i)));
        phone.AddToDo(*MakeToDoEntry("T1"));
        CScriptedGammu gammu;
        m_View.DisconnectPhone();
        m_View.SetGammuApi(&gammu);
        m_View.SetGammuConfigPath(phone.GammuRC());
        ASSERT_TRUE(m_View.ConnectPhone());
        m_View.ClearStatus();
        m_View.ResetPhoneChanges();
        c.fail(gammu);
        m_pChanges = std::make_unique<CCalendar>(m_Profile);
        for (int location : {1, 2, 3})
            ChangeTo(location, "C" + std::to_string(location) + " neu");
        // A to-do waits behind the calendar changes to show that the silence ends both kinds, not
        // just the one in which it occurred.
        ChangeToDoTo(1, "T1 neu");

        EXPECT_FALSE(Change());
        EXPECT_EQ(Says("Das Telefon antwortet nicht mehr."), 1) << m_View.GetStatus();
        EXPECT_EQ(Says("Der Eintrag \"C2 neu\" wurde im Telefon gelöscht, die geänderte Fassung hat das Telefon "
                       "aber nicht angenommen."),
                  c.bDeletedLine ? 1 : 0);
        EXPECT_EQ(PlacedTexts(phone.Calendar()), c.calendar);
        EXPECT_EQ(PlacedTexts(phone.ToDos()), (Placed{{1, "T1"}}));
        EXPECT_EQ(Errors(m_CalendarResults), (std::vector<GSM_Error>{ERR_NONE, ERR_TIMEOUT, ERR_CANCELED}));
        // A queued change that was never tried still gets a result, so the vector has one element
        // here rather than none.
        EXPECT_EQ(Errors(m_ToDoResults), std::vector<GSM_Error>{ERR_CANCELED});
        EXPECT_EQ(gammu.Count("SetToDo") + gammu.Count("AddToDo"), 0);
        EXPECT_EQ(m_View.m_PhoneGone, ERR_TIMEOUT);
        // After a time-out it is unknown whether the write arrived, so location 2 counts as
        // touched although its change failed. If an addition was under way, the phone may have
        // stored the entry anywhere, which m_bTouchedUnplaced records.
        EXPECT_TRUE(m_View.m_Touched.calendar.contains(2));
        EXPECT_EQ(m_View.m_bTouchedUnplaced, c.bUnplaced);
        // The next change does not ask the phone again.
        EXPECT_FALSE(Change());
        // The count stays at that of the first run: two Sets in place, for C1 and the C2 that
        // timed out, or the single refused Set before the fallback. m_PhoneGone outlasts the call
        // and stops the second one.
        EXPECT_EQ(gammu.Count("SetCalendar"), c.bUnplaced ? 1 : 2);
        m_View.DisconnectPhone();
        m_View.SetGammuApi(&m_Gammu);
    }
}

// An entry without a known location is never written: Gammu would add it.
TEST_F(PhoneChange, EntryWithoutLocationIsNotChanged)
{
    // Both 0 and -1 count as unknown. They are queued ahead of a valid change to show that such an
    // entry is skipped without ending the run, although the return value becomes false.
    ChangeTo(0, "Ohne Platz");
    ChangeTo(-1, "Unlesbar");
    ChangeTo(3, "C3 neu");
    EXPECT_FALSE(Change());
    EXPECT_EQ(Errors(m_CalendarResults), (std::vector<GSM_Error>{ERR_INVALIDLOCATION, ERR_INVALIDLOCATION, ERR_NONE}));
    EXPECT_EQ(m_Gammu.Count("SetCalendar"), 1);
    EXPECT_EQ(PhoneCalendar(), (Placed{{1, "C1"}, {2, "C2"}, {3, "C3 neu"}}));
    for (const char* text : {"Ohne Platz", "Unlesbar"})
        EXPECT_EQ(Says(std::string("Der Eintrag \"") + text +
                       "\" hat im Telefon keinen bekannten Speicherplatz und wird nicht geändert."),
                  1)
            << m_View.GetStatus();
    // The observer hears nothing of the two skipped entries, but they keep their places in the
    // count: the entry written is index 2, not 0.
    EXPECT_EQ(m_Log.m_Lines, (std::vector<std::string>{"c C 2", "C C 2 1 3"}));
}
