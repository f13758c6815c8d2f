#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/syncinfo.h"
#include "model/calendar.h"
#include "model/phonetext.h"
#include "phone/phonewrite.h"
#include "tests/support/dummyphone.h"
#include "tests/support/viewfixture.h"

namespace {
std::unique_ptr<GSM_CalendarEntry> Meeting(int day, const std::string& text)
{
    return MakeCalendarEntry(GSM_CAL_MEETING, MakeDate(2099, 3, day, 10, 0), text);
}

std::vector<std::string> PhoneCalendarTexts(CDummyPhone& phone)
{
    std::vector<std::string> texts;
    for (const auto& entry : phone.Calendar()) {
        CCalendarEntry record(*entry);
        std::string text;
        record.GetText(text);
        texts.push_back(text);
    }
    return texts;
}

std::vector<std::string> PhoneToDoTexts(CDummyPhone& phone)
{
    std::vector<std::string> texts;
    for (const auto& entry : phone.ToDos()) {
        CToDoEntry record(*entry);
        std::string text;
        record.GetText(text);
        texts.push_back(text);
    }
    return texts;
}

template <class List> std::vector<int> Locations(const List& list)
{
    std::vector<int> locations;
    for (const auto& record : list)
        locations.push_back(record->GetLocation());
    return locations;
}
} // namespace

// A view connected to a fresh dummy phone; Gammu runs through the scripted seam.
class PhoneTransfer : public MeriloViewTest {
protected:
    void Connect()
    {
        m_View.SetGammuConfigPath(m_Phone.GammuRC());
        ASSERT_TRUE(m_View.ConnectPhone());
        m_View.ClearStatus();
    }
    void SetDebug(int value)
    {
        CSyncInfo info(m_Profile);
        info.Load();
        info.SetDebug(value);
        info.Save();
    }
    // Fills the phone with calendar and to-do entries named C1.., T1..
    void FillPhone(int calendars, int todos)
    {
        for (int i = 1; i <= calendars; ++i)
            m_CalendarLocations.push_back(m_Phone.AddCalendar(*Meeting(i, "C" + std::to_string(i))));
        for (int i = 1; i <= todos; ++i)
            m_ToDoLocations.push_back(m_Phone.AddToDo(*MakeToDoEntry("T" + std::to_string(i))));
    }
    GSM_Error Read(CCalendar& calendar) { return calendar.ReadFromPhone(m_View.m_pStateMachine, m_Gammu); }

    CDummyPhone m_Phone;
    std::vector<int> m_CalendarLocations, m_ToDoLocations;
};

// Everything on the phone arrives in the phone's order and keeps its location.
TEST_F(PhoneTransfer, ReadsCalendarAndToDoEntriesWithTheirLocations)
{
    FillPhone(3, 2);
    Connect();
    CCalendar calendar(m_Profile);
    EXPECT_EQ(Read(calendar), ERR_NONE);
    EXPECT_EQ(RecordTexts(calendar.CalendarEntries()), (std::vector<std::string>{"C1", "C2", "C3"}));
    EXPECT_EQ(RecordTexts(calendar.ToDoEntries()), (std::vector<std::string>{"T1", "T2"}));
    EXPECT_EQ(Locations(calendar.CalendarEntries()), m_CalendarLocations);
    EXPECT_EQ(Locations(calendar.ToDoEntries()), m_ToDoLocations);
    EXPECT_EQ(StatusLines(), std::vector<std::string>{""});
    // The window is kept alive: at least one pump per entry read.
    EXPECT_GE(m_Pump.m_iCount, 5);
}

// The one-argument form goes to Gammu directly and reads the same.
TEST_F(PhoneTransfer, ReadWithoutSeamReadsTheSame)
{
    FillPhone(2, 1);
    Connect();
    CCalendar calendar(m_Profile);
    EXPECT_EQ(calendar.ReadFromPhone(m_View.m_pStateMachine), ERR_NONE);
    EXPECT_EQ(RecordTexts(calendar.CalendarEntries()), (std::vector<std::string>{"C1", "C2"}));
    EXPECT_EQ(RecordTexts(calendar.ToDoEntries()), std::vector<std::string>{"T1"});
    EXPECT_EQ(m_Gammu.Count("GetNextCalendar"), 0);
}

// Calendar dates get +7200 s on the first start, end, alarm and
// last-modified sub-entry; to-do dates stay as the phone gave them.
TEST_F(PhoneTransfer, CalendarRecordsCarryTheTimeZoneToDosKeepThePhones)
{
    auto entry = Meeting(5, "Zahnarzt");
    AddDateSub(*entry, CAL_END_DATETIME, MakeDate(2099, 3, 5, 11, 0));
    AddDateSub(*entry, CAL_TONE_ALARM_DATETIME, MakeDate(2099, 3, 5, 9, 45));
    m_Phone.AddCalendar(*entry);
    auto todo = MakeToDoEntry("Steuer");
    AddDateSub(*todo, TODO_END_DATETIME, MakeDate(2099, 4, 1, 12, 0));
    m_Phone.AddToDo(*todo);
    const auto phoneToDos = m_Phone.ToDos();
    ASSERT_EQ(phoneToDos.size(), 1u);
    Connect();

    CCalendar calendar(m_Profile);
    ASSERT_EQ(Read(calendar), ERR_NONE);
    ASSERT_EQ(calendar.GetCalendarCount(), 1u);
    const CCalendarEntry& record = *calendar.CalendarEntries().front();
    int stamped = 0;
    for (int type : {CAL_START_DATETIME, CAL_END_DATETIME, CAL_TONE_ALARM_DATETIME, CAL_SILENT_ALARM_DATETIME,
                     CAL_LAST_MODIFIED}) {
        const int i = record.FindSubEntry(type);
        if (i == -1)
            continue;
        EXPECT_EQ(record.GetSubEntryDate(i).Timezone, 7200) << "type " << type;
        ++stamped;
    }
    EXPECT_GE(stamped, 3);

    ASSERT_EQ(calendar.GetToDoCount(), 1u);
    const CToDoEntry& todoRecord = *calendar.ToDoEntries().front();
    for (int i = 0; i < phoneToDos[0]->EntriesNum; ++i) {
        if (phoneToDos[0]->Entries[i].EntryType == TODO_END_DATETIME) {
            const int j = todoRecord.FindSubEntry(TODO_END_DATETIME);
            ASSERT_NE(j, -1);
            EXPECT_EQ(todoRecord.GetSubEntryDate(j).Timezone, phoneToDos[0]->Entries[i].Date.Timezone);
        }
    }
}

// Reading appends after what the calendar already holds.
TEST_F(PhoneTransfer, ReadAppendsAfterExistingRecords)
{
    FillPhone(1, 1);
    Connect();
    CCalendar calendar(m_Profile);
    calendar.AddCalendarEntry(CCalendarEntry(*Meeting(20, "schon da")));
    calendar.AddToDoEntry(CToDoEntry(*MakeToDoEntry("auch schon da")));
    EXPECT_EQ(Read(calendar), ERR_NONE);
    EXPECT_EQ(RecordTexts(calendar.CalendarEntries()), (std::vector<std::string>{"schon da", "C1"}));
    EXPECT_EQ(RecordTexts(calendar.ToDoEntries()), (std::vector<std::string>{"auch schon da", "T1"}));
}

// Without a state machine nothing reaches Gammu.
TEST_F(PhoneTransfer, ReadWithoutStateMachineReturnsDeviceOpenError)
{
    CCalendar calendar(m_Profile);
    EXPECT_EQ(calendar.ReadFromPhone(nullptr, m_Gammu), ERR_DEVICEOPENERROR);
    EXPECT_EQ(calendar.GetCalendarCount() + calendar.GetToDoCount(), 0u);
    EXPECT_EQ(m_Gammu.Count("GetCalendarStatus"), 0);
}

// 0 used calendar positions, 3 used to-do positions: exact calls and flags.
TEST_F(PhoneTransfer, ZeroCalendarAndThreeToDoPositions)
{
    FillPhone(2, 3);
    Connect();
    m_Gammu.m_CalendarUsed = 0;
    CCalendar calendar(m_Profile);
    EXPECT_EQ(Read(calendar), ERR_NONE);
    EXPECT_EQ(m_Gammu.Count("GetNextCalendar"), 0);
    EXPECT_EQ(m_Gammu.Count("GetNextToDo"), 3);
    EXPECT_EQ(m_Gammu.m_ToDoStarts, (std::vector<bool>{true, false, false}));
    EXPECT_EQ(calendar.GetCalendarCount(), 0u);
    EXPECT_EQ(RecordTexts(calendar.ToDoEntries()), (std::vector<std::string>{"T1", "T2", "T3"}));
}

// The second of five calendar reads fails: four records, the to-dos still
// read, nothing reported, and the result says the read was incomplete.
TEST_F(PhoneTransfer, SecondOfFiveReadsFailing)
{
    FillPhone(5, 2);
    Connect();
    m_Gammu.Fail("GetNextCalendar", 2, ERR_UNKNOWN);
    CCalendar calendar(m_Profile);
    EXPECT_EQ(Read(calendar), ERR_UNKNOWN);
    EXPECT_EQ(m_Gammu.Count("GetNextCalendar"), 5);
    EXPECT_EQ(m_Gammu.m_CalendarStarts, (std::vector<bool>{true, false, false, false, false}));
    EXPECT_EQ(calendar.GetCalendarCount(), 4u);
    EXPECT_EQ(RecordTexts(calendar.ToDoEntries()), (std::vector<std::string>{"T1", "T2"}));
    EXPECT_EQ(StatusLines(), std::vector<std::string>{""});
}

// The first failure's code is the result, also when a later read fails too.
TEST_F(PhoneTransfer, FirstFailureIsTheResult)
{
    FillPhone(2, 2);
    Connect();
    m_Gammu.Fail("GetNextCalendar", 2, ERR_UNKNOWN);
    m_Gammu.Fail("GetNextToDo", 1, ERR_EMPTY);
    CCalendar calendar(m_Profile);
    EXPECT_EQ(Read(calendar), ERR_UNKNOWN);
    EXPECT_EQ(calendar.GetCalendarCount(), 1u);
    EXPECT_EQ(calendar.GetToDoCount(), 1u);
}

// A failing status query returns its code: the calendar one reads nothing
// and never asks for the to-dos; the to-do one keeps the calendar records.
TEST_F(PhoneTransfer, StatusQueryFailing)
{
    struct Case {
        const char* call;
        std::size_t calendars;
        int todoStatusCalls;
    };
    for (const Case& c : {Case{"GetCalendarStatus", 0, 0}, Case{"GetToDoStatus", 2, 1}}) {
        SCOPED_TRACE(c.call);
        CDummyPhone phone;
        phone.AddCalendar(*Meeting(1, "C1"));
        phone.AddCalendar(*Meeting(2, "C2"));
        phone.AddToDo(*MakeToDoEntry("T1"));
        CScriptedGammu gammu;
        m_View.SetGammuApi(&gammu);
        m_View.SetGammuConfigPath(phone.GammuRC());
        ASSERT_TRUE(m_View.ConnectPhone());
        gammu.Fail(c.call, 1, ERR_UNKNOWN);

        CCalendar calendar(m_Profile);
        EXPECT_EQ(calendar.ReadFromPhone(m_View.m_pStateMachine, gammu), ERR_UNKNOWN);
        EXPECT_EQ(calendar.GetCalendarCount(), c.calendars);
        EXPECT_EQ(calendar.GetToDoCount(), 0u);
        EXPECT_EQ(gammu.Count("GetToDoStatus"), c.todoStatusCalls);
        EXPECT_EQ(gammu.Count("GetNextToDo"), 0);
        m_View.DisconnectPhone();
        m_View.SetGammuApi(&m_Gammu);
    }
}

// Adding sends every record, calendar entries first, one dot each, silently.
TEST_F(PhoneTransfer, WriteAddsEveryEntryToThePhone)
{
    Connect();
    CCalendar calendar(m_Profile);
    calendar.AddCalendarEntry(CCalendarEntry(*Meeting(1, "Neu 1")));
    calendar.AddCalendarEntry(CCalendarEntry(*Meeting(2, "Neu 2")));
    calendar.AddToDoEntry(CToDoEntry(*MakeToDoEntry("Aufgabe")));
    EXPECT_TRUE(m_View.WriteToPhone(calendar));
    EXPECT_EQ(PhoneCalendarTexts(m_Phone), (std::vector<std::string>{"Neu 1", "Neu 2"}));
    EXPECT_EQ(PhoneToDoTexts(m_Phone), std::vector<std::string>{"Aufgabe"});
    EXPECT_EQ(StatusLines(), std::vector<std::string>{"..."});
}

// The phone refuses the third calendar entry: two added, one Gammu line,
// no to-do sent.
TEST_F(PhoneTransfer, PhoneRefusingTheThirdAdd)
{
    Connect();
    CCalendar calendar(m_Profile);
    for (int i = 1; i <= 4; ++i)
        calendar.AddCalendarEntry(CCalendarEntry(*Meeting(i, "Neu " + std::to_string(i))));
    calendar.AddToDoEntry(CToDoEntry(*MakeToDoEntry("Aufgabe")));
    m_Gammu.Fail("AddCalendar", 3, ERR_FULL);
    EXPECT_FALSE(m_View.WriteToPhone(calendar));
    EXPECT_EQ(PhoneCalendarTexts(m_Phone), (std::vector<std::string>{"Neu 1", "Neu 2"}));
    EXPECT_TRUE(m_Phone.ToDos().empty());
    EXPECT_EQ(m_Gammu.Count("AddToDo"), 0);
    const auto lines = StatusLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "...");
    EXPECT_EQ(lines[1].rfind("Gammu Fehler: ", 0), 0u) << lines[1];
}

// The deletion command's call: one calendar read from the phone passed twice
// with the location flag; every entry finds itself and goes.
TEST_F(PhoneTransfer, DeletingACalendarFromItselfByLocation)
{
    FillPhone(3, 2);
    // Two equal entries: only the location tells them apart.
    m_Phone.AddCalendar(*Meeting(1, "C1"));
    Connect();
    CCalendar calendar(m_Profile);
    ASSERT_EQ(Read(calendar), ERR_NONE);
    EXPECT_TRUE(m_View.DeleteFromPhone(calendar, calendar, true));
    EXPECT_TRUE(m_Phone.Calendar().empty());
    EXPECT_TRUE(m_Phone.ToDos().empty());
    EXPECT_EQ(m_Gammu.Count("DeleteCalendar"), 4);
    EXPECT_EQ(m_Gammu.Count("DeleteToDo"), 2);
    EXPECT_EQ(StatusLines(), std::vector<std::string>{"......"});
}

// The run's call: entries built elsewhere find their phone match by content.
TEST_F(PhoneTransfer, DeletingMatchesByContentWithoutLocation)
{
    FillPhone(3, 2);
    Connect();
    CCalendar phone(m_Profile);
    ASSERT_EQ(Read(phone), ERR_NONE);
    CCalendar toDelete(m_Profile);
    toDelete.AddCalendarEntry(CCalendarEntry(*Meeting(2, "C2")));
    toDelete.AddToDoEntry(CToDoEntry(*MakeToDoEntry("T1")));
    EXPECT_TRUE(m_View.DeleteFromPhone(toDelete, phone, false));
    EXPECT_EQ(PhoneCalendarTexts(m_Phone), (std::vector<std::string>{"C1", "C3"}));
    EXPECT_EQ(PhoneToDoTexts(m_Phone), std::vector<std::string>{"T2"});
}

// Equal entries to delete take one phone copy each; one more than the phone
// holds finds nothing instead of deleting a deleted location again.
TEST_F(PhoneTransfer, DeletingEqualEntriesTakesEachPhoneCopyOnce)
{
    m_Phone.AddCalendar(*Meeting(1, "doppelt"));
    m_Phone.AddCalendar(*Meeting(2, "bleibt"));
    m_Phone.AddCalendar(*Meeting(1, "doppelt"));
    m_Phone.AddToDo(*MakeToDoEntry("Aufgabe"));
    m_Phone.AddToDo(*MakeToDoEntry("Aufgabe"));
    Connect();
    CCalendar phone(m_Profile);
    ASSERT_EQ(Read(phone), ERR_NONE);
    CCalendar toDelete(m_Profile);
    for (int i = 0; i < 3; ++i)
        toDelete.AddCalendarEntry(CCalendarEntry(*Meeting(1, "doppelt")));
    for (int i = 0; i < 2; ++i)
        toDelete.AddToDoEntry(CToDoEntry(*MakeToDoEntry("Aufgabe")));
    EXPECT_TRUE(m_View.DeleteFromPhone(toDelete, phone, false));
    EXPECT_EQ(PhoneCalendarTexts(m_Phone), std::vector<std::string>{"bleibt"});
    EXPECT_TRUE(m_Phone.ToDos().empty());
    EXPECT_EQ(m_Gammu.Count("DeleteCalendar"), 2);
    EXPECT_EQ(StatusLines(), std::vector<std::string>{"....."});
}

// Nothing matches: one dot per record, nothing deleted, no line.
TEST_F(PhoneTransfer, DeletingWhereNothingMatches)
{
    FillPhone(2, 1);
    Connect();
    CCalendar phone(m_Profile);
    ASSERT_EQ(Read(phone), ERR_NONE);
    CCalendar toDelete(m_Profile);
    toDelete.AddCalendarEntry(CCalendarEntry(*Meeting(9, "fremd")));
    toDelete.AddCalendarEntry(CCalendarEntry(*Meeting(10, "auch fremd")));
    toDelete.AddToDoEntry(CToDoEntry(*MakeToDoEntry("unbekannt")));
    EXPECT_TRUE(m_View.DeleteFromPhone(toDelete, phone, false));
    EXPECT_EQ(m_Gammu.Count("DeleteCalendar") + m_Gammu.Count("DeleteToDo"), 0);
    EXPECT_EQ(m_Phone.Calendar().size(), 2u);
    EXPECT_EQ(StatusLines(), std::vector<std::string>{"..."});
}

// Debug on, three calendar and two to-do records: the header after a blank
// line, the calendar listing, then all five deleted.
TEST_F(PhoneTransfer, DeletingWithDebugListsTheCalendarEntries)
{
    SetDebug(1);
    FillPhone(3, 2);
    Connect();
    CCalendar calendar(m_Profile);
    ASSERT_EQ(Read(calendar), ERR_NONE);
    EXPECT_TRUE(m_View.DeleteFromPhone(calendar, calendar, true));
    EXPECT_EQ(StatusLines(), (std::vector<std::string>{"", "", "Im Telefon zu löschende Kalender:",
                                                        "Kalender-Einträge:", "C1", "C2", "C3", "....."}));
    EXPECT_TRUE(m_Phone.Calendar().empty());
    EXPECT_TRUE(m_Phone.ToDos().empty());
}

// Debug on and to-dos only: the listing says "keine", then the to-dos go.
TEST_F(PhoneTransfer, DeletingToDosOnlyWithDebug)
{
    SetDebug(1);
    FillPhone(0, 2);
    Connect();
    CCalendar calendar(m_Profile);
    ASSERT_EQ(Read(calendar), ERR_NONE);
    EXPECT_TRUE(m_View.DeleteFromPhone(calendar, calendar, true));
    EXPECT_EQ(StatusLines(), (std::vector<std::string>{"", "", "Im Telefon zu löschende Kalender:",
                                                        "Kalender-Einträge:", "keine", ".."}));
    EXPECT_EQ(m_Gammu.Count("DeleteToDo"), 2);
    EXPECT_TRUE(m_Phone.ToDos().empty());
}

// Debug on with nothing to delete: no header at all.
TEST_F(PhoneTransfer, DeletingNothingWithDebugPrintsNothing)
{
    SetDebug(1);
    Connect();
    CCalendar empty(m_Profile);
    EXPECT_TRUE(m_View.DeleteFromPhone(empty, empty, true));
    EXPECT_EQ(StatusLines(), std::vector<std::string>{""});
}

// A refused delete ends the deleting: earlier ones stay done, no to-do goes.
TEST_F(PhoneTransfer, PhoneRefusingADelete)
{
    FillPhone(3, 1);
    Connect();
    CCalendar calendar(m_Profile);
    ASSERT_EQ(Read(calendar), ERR_NONE);
    m_Gammu.Fail("DeleteCalendar", 2, ERR_PERMISSION);
    EXPECT_FALSE(m_View.DeleteFromPhone(calendar, calendar, true));
    EXPECT_EQ(PhoneCalendarTexts(m_Phone), (std::vector<std::string>{"C2", "C3"}));
    EXPECT_EQ(m_Phone.ToDos().size(), 1u);
    EXPECT_EQ(m_Gammu.Count("DeleteToDo"), 0);
    const auto lines = StatusLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "..");
    EXPECT_EQ(lines[1].rfind("Gammu Fehler: ", 0), 0u) << lines[1];
}

// The listings: header, one line per record or "keine", then an empty line.
TEST_F(PhoneTransfer, DumpsListTheirKindOfRecord)
{
    CCalendar empty(m_Profile);
    m_View.DumpCalendarEntries(empty);
    m_View.DumpToDoEntries(empty);
    EXPECT_EQ(StatusLines(), (std::vector<std::string>{"", "Kalender-Einträge:", "keine", "", "ToDo-Einträge:",
                                                        "keine", ""}));

    m_View.ClearStatus();
    CCalendar calendar(m_Profile);
    calendar.AddCalendarEntry(CCalendarEntry(*Meeting(1, "Zahnarzt")));
    calendar.AddCalendarEntry(CCalendarEntry(*Meeting(2, "Geburtstag Jürgen")));
    calendar.AddToDoEntry(CToDoEntry(*MakeToDoEntry("Müll rausbringen")));
    m_View.DumpCalendarEntries(calendar);
    m_View.DumpToDoEntries(calendar);
    EXPECT_EQ(StatusLines(), (std::vector<std::string>{"", "Kalender-Einträge:", "Zahnarzt", "Geburtstag Jürgen",
                                                        "", "ToDo-Einträge:", "Müll rausbringen", ""}));
}

// Without a handle the guard says so; with a handle it is silent.
TEST_F(PhoneTransfer, CheckConnectionWithoutAHandle)
{
    EXPECT_FALSE(m_View.CheckConnection());
    EXPECT_EQ(StatusLines(), (std::vector<std::string>{"", "keine Verbindung zum Telefon"}));
    Connect();
    EXPECT_TRUE(m_View.CheckConnection());
    EXPECT_EQ(StatusLines(), std::vector<std::string>{""});
}

// A failed connect leaves an allocated handle: it passes the guard, reading
// yields nothing with an error result, adding and deleting report Gammu lines.
TEST_F(PhoneTransfer, AllocatedButNotConnectedPassesTheGuardAndFailsLater)
{
    FillPhone(1, 1);
    m_View.SetGammuConfigPath((m_Env.WorkDir() / "fehlt.rc").string());
    EXPECT_FALSE(m_View.ConnectPhone());
    ASSERT_NE(m_View.m_pStateMachine, nullptr);
    m_View.ClearStatus();

    EXPECT_TRUE(m_View.CheckConnection());
    CCalendar calendar(m_Profile);
    EXPECT_NE(Read(calendar), ERR_NONE);
    EXPECT_EQ(calendar.GetCalendarCount() + calendar.GetToDoCount(), 0u);
    EXPECT_EQ(StatusLines(), std::vector<std::string>{""});

    CCalendar entries(m_Profile);
    entries.AddCalendarEntry(CCalendarEntry(*Meeting(1, "C1")));
    EXPECT_FALSE(m_View.WriteToPhone(entries));
    EXPECT_FALSE(m_View.DeleteFromPhone(entries, entries, false));
    // The first failure shows the phone gone; the deletion does not ask it again.
    const auto lines = StatusLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1].rfind("Gammu Fehler: ", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2], "Die Verbindung zum Telefon ist unterbrochen.");
    EXPECT_EQ(m_Phone.Calendar().size(), 1u);
}

// ---- Phones as they are -------------------------------------------------

namespace {
// Records what a write told its observer.
class CRecordingObserver : public IPhoneChangeObserver {
public:
    void BeforeAdd(bool, std::size_t) override { ++m_iBefore; }
    void AfterAdd(bool, std::size_t, const SPhoneAdd& result) override { m_Adds.push_back(result); }
    void BeforeDelete(bool, std::size_t) override {}
    void AfterDelete(bool, std::size_t, GSM_Error) override {}
    int m_iBefore = 0;
    std::vector<SPhoneAdd> m_Adds;
};

std::size_t FilesIn(const std::filesystem::path& folder)
{
    return std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator());
}
} // namespace

// Without GetNext (the dummy phone's DISABLE_GETNEXT) the phone is read by
// location from 1 upwards, past free locations, until the count is reached.
TEST_F(PhoneTransfer, PhoneWithoutGetNextIsReadByLocation)
{
    for (int day = 1; day <= 4; ++day)
        m_Phone.AddCalendar(*Meeting(day, "T" + std::to_string(day)));
    m_Phone.AddToDo(*MakeToDoEntry("Aufgabe"));
    ASSERT_TRUE(m_Phone.DeleteCalendar(2));
    m_Phone.AddGammuLine("features = DISABLE_GETNEXT");
    Connect();
    CCalendar calendar(m_Profile);
    EXPECT_EQ(calendar.ReadFromPhone(m_View.m_pStateMachine, m_Gammu), ERR_NONE);
    EXPECT_EQ(RecordTexts(calendar.CalendarEntries()), (std::vector<std::string>{"T1", "T3", "T4"}));
    EXPECT_EQ(Locations(calendar.CalendarEntries()), (std::vector<int>{1, 3, 4}));
    EXPECT_EQ(RecordTexts(calendar.ToDoEntries()), (std::vector<std::string>{"Aufgabe"}));
    EXPECT_EQ(m_Gammu.Count("GetCalendar"), 4);
    EXPECT_FALSE(calendar.PhoneGaps().Any());
}

// A location that cannot be read is named; the read goes on past it.
TEST_F(PhoneTransfer, UnreadableLocationIsNamedAndPassed)
{
    for (int day = 1; day <= 3; ++day)
        m_Phone.AddCalendar(*Meeting(day, "T" + std::to_string(day)));
    std::ofstream(m_Phone.PhoneDir() / "calendar" / "2", std::ios::trunc);
    Connect();
    CCalendar calendar(m_Profile);
    EXPECT_NE(calendar.ReadFromPhone(m_View.m_pStateMachine, m_Gammu), ERR_NONE);
    EXPECT_EQ(RecordTexts(calendar.CalendarEntries()), (std::vector<std::string>{"T1", "T3"}));
    EXPECT_EQ(calendar.PhoneGaps().calendar, std::vector<int>{2});
    EXPECT_FALSE(calendar.PhoneGaps().bUnplaced);
}

// The dummy phone refuses a description of 1,500 characters and leaves an
// empty entry; the write removes it and sends the entry with cut texts.
TEST_F(PhoneTransfer, RefusedEntryIsSentWithCutTexts)
{
    Connect();
    auto entry = Meeting(1, "Lang");
    AddTextSub(*entry, CAL_DESCRIPTION, std::string(1500, 'x'));
    CCalendar calendar(m_Profile);
    calendar.AddCalendarEntry(CCalendarEntry(*entry));
    calendar.AddCalendarEntry(CCalendarEntry(*Meeting(2, "Kurz")));
    CRecordingObserver observer;
    const SPhoneLocations empty;
    EXPECT_TRUE(m_View.WriteToPhone(calendar, &observer, &empty));
    ASSERT_EQ(observer.m_Adds.size(), 2u);
    EXPECT_EQ(observer.m_Adds[0].iCutTo, 160);
    EXPECT_EQ(observer.m_Adds[1].iCutTo, 0);
    EXPECT_EQ(PhoneCalendarTexts(m_Phone), (std::vector<std::string>{"Lang", "Kurz"}));
    EXPECT_EQ(FilesIn(m_Phone.PhoneDir() / "calendar"), 2u) << "no empty entry left behind";
    // Without an observer nothing would note the refused entry, so the first refusal ends the write.
    CCalendar again(m_Profile);
    again.AddCalendarEntry(CCalendarEntry(*entry));
    EXPECT_FALSE(m_View.WriteToPhone(again));
}

// Cutting never splits a character that needs two UTF-16 units.
TEST(CutTexts, KeepsSurrogatePairsWhole)
{
    auto entry = MakeCalendarEntry(GSM_CAL_MEETING, MakeDate(2099, 1, 1), "ab😀cd");
    CutTexts(*entry, 3);
    EXPECT_EQ(UnicodeToUtf8(entry->Entries[1].Text), "ab");
    CutTexts(*entry, 40);
    EXPECT_EQ(UnicodeToUtf8(entry->Entries[1].Text), "ab");
}
