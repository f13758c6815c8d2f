// The plan of a run, from record sets alone: no phone, no files.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/profilestore.h"
#include "sync/syncplan.h"

namespace {

// One entry as a test writes it: a calendar entry has a UID unless empty, a
// phone entry a location.
struct SEntry {
    // Goes into the iCalendar text as it stands, so it must not hold line breaks or characters
    // that need escaping, such as commas.
    std::string text;
    std::string uid = std::string();
    // 0 means no location; Fill then leaves the entry's location alone.
    int iLocation = 0;
    // Appended to 209912 without padding, so it needs two digits, 10 to 31.
    int iDay = 10;
};

// Holds the four record sets a plan compares: each side as it is now and as the last run left it.
// The tests fill them, call Plan on a fresh SSyncPlan and read edits, conflicts, additions and
// deletions from it.
class SyncPlanTest : public ::testing::Test {
protected:
    // Declared before the calendars because they are constructed with it.
    CMemoryProfile m_Profile;
    CCalendar m_Phone{m_Profile}, m_PhoneSnapshot{m_Profile}, m_Local{m_Profile}, m_LocalSnapshot{m_Profile};

    static void Fill(CCalendar& calendar, const std::vector<SEntry>& entries)
    {
        std::string text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n";
        for (const SEntry& e : entries) {
            text += "BEGIN:VEVENT\r\n";
            if (!e.uid.empty())
                text += "UID:" + e.uid + "\r\n";
            text += "DTSTART:209912" + std::to_string(e.iDay) + "T100000\r\nSUMMARY:" + e.text + "\r\nEND:VEVENT\r\n";
        }
        ASSERT_EQ(calendar.ReadText(text + "END:VCALENDAR\r\n"), ERR_NONE);
        // Walks both lists in step, so the calendar must hold exactly one entry per SEntry, in the
        // same order. Tests that fill a calendar again empty it with DeleteAll first.
        auto it = entries.begin();
        for (const auto& pEntry : calendar.CalendarEntries())
            if (it->iLocation > 0)
                pEntry->SetLocation((it++)->iLocation);
            else
                ++it;
    }

    // Both sides and their snapshots hold "Chorprobe" and "Turnen".
    void InStep()
    {
        // Only the snapshots are filled here; the test fills m_Phone and m_Local itself. Phone
        // entries carry locations, calendar entries UIDs, so just the equal content ties a pair
        // together.
        Fill(m_PhoneSnapshot, {{"Chorprobe", "", 1}, {"Turnen", "", 2}});
        Fill(m_LocalSnapshot, {{"Chorprobe", "u1"}, {"Turnen", "u2"}});
    }

    void Plan(SSyncPlan& plan, SPlanOptions options = {})
    {
        MakePlan(SPlanSides{m_Phone, m_PhoneSnapshot, m_Local, m_LocalSnapshot, nullptr, nullptr}, options, plan);
    }

    static std::vector<std::string> Texts(const CCalendar& calendar)
    {
        std::vector<std::string> texts;
        for (const auto& pEntry : calendar.CalendarEntries()) {
            std::string text;
            pEntry->GetText(text);
            texts.push_back(text);
        }
        return texts;
    }
    static std::string Text(const std::unique_ptr<CCalendarEntry>& pEntry)
    {
        std::string text;
        pEntry->GetText(text);
        return text;
    }
    // Adds up additions and deletions of calendar entries; edits and conflicts are not in it, so 0
    // alone does not mean an empty plan. The names tell where an entry is absent: deletedInPhone
    // holds what is gone from the phone.
    static std::size_t Lists(const SSyncPlan& plan)
    {
        return plan.missingInPhone.GetCalendarCount() + plan.missingInLocal.GetCalendarCount() +
               plan.deletedInPhone.GetCalendarCount() + plan.deletedInLocal.GetCalendarCount();
    }
};

// Both sides equal their snapshots, so each kind of result has to be zero, including the edits and
// conflicts that Lists leaves out.
TEST_F(SyncPlanTest, NothingChangedPlansNothing)
{
    InStep();
    Fill(m_Phone, {{"Chorprobe", "", 1}, {"Turnen", "", 2}});
    Fill(m_Local, {{"Chorprobe", "u1"}, {"Turnen", "u2"}});
    SSyncPlan plan(m_Profile);
    Plan(plan);
    EXPECT_EQ(Lists(plan), 0u);
    EXPECT_EQ(plan.ChangesToPhone() + plan.ChangesToCalendar() + plan.Conflicts(), 0u);
}

// An edit must come out as one change, with the new content in after and the matching entry of the
// other side as partner. The edited texts no longer agree, so only the snapshots still show that
// link.
TEST_F(SyncPlanTest, AnEditOnOneSideChangesItsPartner)
{
    InStep();
    // Edited on the phone: the calendar's entry with its UID takes it.
    Fill(m_Phone, {{"Chorprobe fällt aus", "", 1}, {"Turnen", "", 2}});
    Fill(m_Local, {{"Chorprobe", "u1"}, {"Turnen", "u2"}});
    SSyncPlan fromPhone(m_Profile);
    Plan(fromPhone);
    EXPECT_EQ(Lists(fromPhone), 0u);
    ASSERT_EQ(fromPhone.calendar.toCalendar.size(), 1u);
    EXPECT_EQ(Text(fromPhone.calendar.toCalendar[0].after), "Chorprobe fällt aus");
    EXPECT_EQ(IdentityOf(*fromPhone.calendar.toCalendar[0].partner), "u1");
    EXPECT_EQ(fromPhone.ChangesToPhone(), 0u);

    // Moved in the calendar: the phone's entry at its location takes it.
    m_Phone.DeleteAll();
    m_Local.DeleteAll();
    Fill(m_Phone, {{"Chorprobe", "", 1}, {"Turnen", "", 2}});
    // Initialisation goes by position: the location 0 has to be given to reach the day, which
    // moves from the default 10 to 11.
    Fill(m_Local, {{"Chorprobe", "u1"}, {"Turnen", "u2", 0, 11}});
    SSyncPlan fromCalendar(m_Profile);
    Plan(fromCalendar);
    EXPECT_EQ(Lists(fromCalendar), 0u);
    ASSERT_EQ(fromCalendar.calendar.toPhone.size(), 1u);
    EXPECT_EQ(fromCalendar.calendar.toPhone[0].partner->GetLocation(), 2);
    EXPECT_EQ(fromCalendar.calendar.toPhone[0].after->GetSubEntryDate(0).Day, 11);
}

// A conflict needs two edits of one entry with different results. When both sides arrive at the
// same text there is nothing left to carry or to ask.
TEST_F(SyncPlanTest, EditsOnBothSides)
{
    struct Case {
        const char* name;
        std::string phone;
        std::string calendar;
        std::size_t conflicts;
    } cases[] = {
        {"differently", "Chorprobe fällt aus", "Chorprobe im Gemeindehaus", 1},
        {"alike", "Chorprobe im Gemeindehaus", "Chorprobe im Gemeindehaus", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_Phone.DeleteAll(), m_Local.DeleteAll(), m_PhoneSnapshot.DeleteAll(), m_LocalSnapshot.DeleteAll();
        InStep();
        Fill(m_Phone, {{c.phone, "", 1}, {"Turnen", "", 2}});
        Fill(m_Local, {{c.calendar, "u1"}, {"Turnen", "u2"}});
        SSyncPlan plan(m_Profile);
        Plan(plan);
        EXPECT_EQ(plan.Conflicts(), c.conflicts);
        EXPECT_EQ(Lists(plan), 0u) << "an edit is never a deletion plus an addition";
        // An open conflict does not count as a change for either side until ResolveConflicts has
        // settled it.
        EXPECT_EQ(plan.ChangesToPhone() + plan.ChangesToCalendar(), 0u);
    }
}

// The plan has one conflict, at location 1 and UID u1. Settling it turns it into one change for
// the losing side and puts the losing text into losers.
TEST_F(SyncPlanTest, TheWinnerChangesTheOtherSideAndTheLoserIsKept)
{
    for (const EConflictPolicy policy : {EConflictPolicy::Calendar, EConflictPolicy::Phone}) {
        m_Phone.DeleteAll(), m_Local.DeleteAll(), m_PhoneSnapshot.DeleteAll(), m_LocalSnapshot.DeleteAll();
        InStep();
        Fill(m_Phone, {{"Chorprobe fällt aus", "", 1}, {"Turnen", "", 2}});
        Fill(m_Local, {{"Chorprobe im Gemeindehaus", "u1"}, {"Turnen", "u2"}});
        SSyncPlan plan(m_Profile);
        Plan(plan);
        ASSERT_TRUE(ResolveConflicts(plan, policy, nullptr));
        EXPECT_EQ(plan.Conflicts(), 0u);
        if (policy == EConflictPolicy::Calendar) {
            ASSERT_EQ(plan.calendar.toPhone.size(), 1u);
            EXPECT_EQ(Text(plan.calendar.toPhone[0].after), "Chorprobe im Gemeindehaus");
            EXPECT_EQ(plan.calendar.toPhone[0].partner->GetLocation(), 1);
            EXPECT_EQ(Texts(plan.losers), std::vector<std::string>{"Chorprobe fällt aus"});
        } else {
            ASSERT_EQ(plan.calendar.toCalendar.size(), 1u);
            EXPECT_EQ(Text(plan.calendar.toCalendar[0].after), "Chorprobe fällt aus");
            EXPECT_EQ(IdentityOf(*plan.calendar.toCalendar[0].partner), "u1");
            EXPECT_EQ(Texts(plan.losers), std::vector<std::string>{"Chorprobe im Gemeindehaus"});
        }
    }
}

// Three conflicts, A, B and C. The calendar wins A, the phone wins B, and because that answer
// stands for all that follow, C goes to the phone without a question: two questions, one change to
// the phone, two to the calendar, three losers.
TEST_F(SyncPlanTest, AskedConflictsTakeTheAnswerForAllOrCancel)
{
    Fill(m_PhoneSnapshot, {{"A", "", 1}, {"B", "", 2}, {"C", "", 3}});
    Fill(m_LocalSnapshot, {{"A", "ua"}, {"B", "ub"}, {"C", "uc"}});
    Fill(m_Phone, {{"A Telefon", "", 1}, {"B Telefon", "", 2}, {"C Telefon", "", 3}});
    Fill(m_Local, {{"A Kalender", "ua"}, {"B Kalender", "ub"}, {"C Kalender", "uc"}});
    std::vector<SConflictQuestion> asked;
    {
        SSyncPlan plan(m_Profile);
        Plan(plan);
        ASSERT_EQ(plan.Conflicts(), 3u);
        // The first for the calendar, the second for the phone and for all after it.
        std::vector<SConflictAnswer> answers = {{EConflictChoice::Calendar, false}, {EConflictChoice::Phone, true}};
        ASSERT_TRUE(ResolveConflicts(plan, EConflictPolicy::Ask, [&](const SConflictQuestion& q) {
            // Storing first makes the size the number of the current question, so question 1 takes
            // answers[0].
            asked.push_back(q);
            return std::optional<SConflictAnswer>(answers[asked.size() - 1]);
        }));
        ASSERT_EQ(asked.size(), 2u);
        EXPECT_EQ(asked[0].iNumber, 1u);
        EXPECT_EQ(asked[0].iTotal, 3u);
        EXPECT_NE(asked[0].csPhone.find("A Telefon"), std::string::npos);
        EXPECT_NE(asked[0].csCalendar.find("A Kalender"), std::string::npos);
        EXPECT_EQ(plan.ChangesToPhone(), 1u);
        EXPECT_EQ(plan.ChangesToCalendar(), 2u);
        EXPECT_EQ(plan.losers.GetCalendarCount(), 3u);
    }
    {
        // Nobody to answer: the calendar wins.
        SSyncPlan plan(m_Profile);
        Plan(plan);
        ASSERT_TRUE(ResolveConflicts(plan, EConflictPolicy::Ask,
                                     [](const SConflictQuestion&) { return std::optional<SConflictAnswer>(); }));
        EXPECT_EQ(plan.ChangesToPhone(), 3u);
    }
    {
        SSyncPlan plan(m_Profile);
        Plan(plan);
        // Cancel makes ResolveConflicts return false, unlike the two outcomes above.
        EXPECT_FALSE(ResolveConflicts(plan, EConflictPolicy::Ask, [](const SConflictQuestion&) {
            return std::optional<SConflictAnswer>(SConflictAnswer{EConflictChoice::Cancel, false});
        }));
    }
}

// Each half sets an edit against a deletion of the same entry. The changed version must appear as
// an addition for the side that deleted it and the old one in neither deletion list, or the run
// would remove what was just edited.
TEST_F(SyncPlanTest, AChangeBeatsADeletion)
{
    // Changed on the phone, deleted in the calendar: the phone's version is
    // new for the calendar, nothing is deleted.
    InStep();
    Fill(m_Phone, {{"Chorprobe fällt aus", "", 1}, {"Turnen", "", 2}});
    Fill(m_Local, {{"Turnen", "u2"}});
    SSyncPlan phoneWins(m_Profile);
    Plan(phoneWins);
    EXPECT_EQ(Texts(phoneWins.missingInLocal), std::vector<std::string>{"Chorprobe fällt aus"});
    EXPECT_EQ(phoneWins.deletedInLocal.GetCalendarCount() + phoneWins.deletedInPhone.GetCalendarCount(), 0u);
    EXPECT_EQ(phoneWins.lines.size(), 1u);

    // Changed in the calendar, deleted on the phone.
    m_Phone.DeleteAll(), m_Local.DeleteAll();
    Fill(m_Phone, {{"Turnen", "", 2}});
    Fill(m_Local, {{"Chorprobe im Gemeindehaus", "u1"}, {"Turnen", "u2"}});
    SSyncPlan calendarWins(m_Profile);
    Plan(calendarWins);
    EXPECT_EQ(Texts(calendarWins.missingInPhone), std::vector<std::string>{"Chorprobe im Gemeindehaus"});
    EXPECT_EQ(calendarWins.deletedInLocal.GetCalendarCount() + calendarWins.deletedInPhone.GetCalendarCount(), 0u);
    EXPECT_EQ(calendarWins.lines.size(), 1u);
}

// Without a UID nothing ties the new calendar text to the old one, so the old text counts as
// deleted and the new one as added.
TEST_F(SyncPlanTest, WithoutIdentityAnEditIsADeletionAndAnAddition)
{
    // No UID in the calendar.
    Fill(m_PhoneSnapshot, {{"Chorprobe", "", 1}});
    Fill(m_LocalSnapshot, {{"Chorprobe"}});
    Fill(m_Phone, {{"Chorprobe", "", 1}});
    Fill(m_Local, {{"Chorprobe im Gemeindehaus"}});
    SSyncPlan plan(m_Profile);
    Plan(plan);
    EXPECT_EQ(Texts(plan.missingInPhone), std::vector<std::string>{"Chorprobe im Gemeindehaus"});
    EXPECT_EQ(Texts(plan.deletedInLocal), std::vector<std::string>{"Chorprobe"});
    // Counts edits only: the addition and the deletion planned above are not in it.
    EXPECT_EQ(plan.ChangesToPhone(), 0u);
}

// By location alone, D at location 1 seems to have become G. Since the calendar already holds G,
// the plan must take D as deleted and G as present on both sides; an edit would give the calendar
// a second G.
TEST_F(SyncPlanTest, AFreedLocationTakenByAnEntryOfTheCalendarIsNoEdit)
{
    // "D" was deleted on the phone and an interrupted run put "G", which the
    // calendar holds, into its place.
    Fill(m_PhoneSnapshot, {{"D", "", 1}, {"E", "", 2}});
    Fill(m_LocalSnapshot, {{"D", "ud"}, {"E", "ue"}});
    Fill(m_Phone, {{"G", "", 1}, {"E", "", 2}});
    Fill(m_Local, {{"D", "ud"}, {"E", "ue"}, {"G", "ug"}});
    SSyncPlan plan(m_Profile);
    Plan(plan);
    EXPECT_EQ(plan.ChangesToCalendar(), 0u);
    EXPECT_EQ(Texts(plan.deletedInPhone), std::vector<std::string>{"D"});
    EXPECT_EQ(plan.missingInLocal.GetCalendarCount() + plan.missingInPhone.GetCalendarCount(), 0u);
}

// Each side edits a different entry, so there is no conflict. With bPhoneToCal off the phone's new
// text stays out of the plan, and the calendar's move to day 11 remains as the one change to the
// phone.
TEST_F(SyncPlanTest, OneWayRunsCarryChangesOnlyTheirWay)
{
    InStep();
    Fill(m_Phone, {{"Chorprobe fällt aus", "", 1}, {"Turnen", "", 2}});
    Fill(m_Local, {{"Chorprobe", "u1"}, {"Turnen", "u2", 0, 11}});
    SPlanOptions calToPhone;
    calToPhone.bPhoneToCal = false;
    SSyncPlan plan(m_Profile);
    Plan(plan, calToPhone);
    EXPECT_EQ(plan.ChangesToCalendar(), 0u);
    EXPECT_EQ(plan.ChangesToPhone(), 1u);
    EXPECT_EQ(plan.Conflicts(), 0u);
}

} // namespace
