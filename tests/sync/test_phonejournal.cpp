// The journal of a run's phone changes, left behind by a run that died and
// read by the next one.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "base/profilestore.h"
#include "model/calendar.h"
#include "sync/phonejournal.h"
#include "sync/statefolder.h"
#include "tests/support/dummyphone.h"
#include "tests/support/tempdir.h"

namespace {
CCalendarEntry Meeting(const std::string& text)
{
    return CCalendarEntry(*MakeCalendarEntry(GSM_CAL_MEETING, MakeDate(2099, 5, 1, 9, 0), text));
}

CToDoEntry Task(const std::string& text)
{
    return CToDoEntry(*MakeToDoEntry(text));
}

class PhoneJournal : public ::testing::Test {
protected:
    // A plan of one add and one deletion of each kind, two changed
    // appointments and one changed to-do; `act` plays a run up to its end.
    void RunThatDies(const std::function<void(CPhoneJournal&)>& act)
    {
        CCalendar adds(m_Profile), deletes(m_Profile), changes(m_Profile);
        adds.AddCalendarEntry(Meeting("Neu"));
        adds.AddToDoEntry(Task("Neue Aufgabe"));
        deletes.AddCalendarEntry(Meeting("Weg"));
        deletes.AddToDoEntry(Task("Erledigt"));
        changes.AddCalendarEntry(Meeting("Verlegt"));
        changes.AddCalendarEntry(Meeting("Umbenannt"));
        changes.AddToDoEntry(Task("Geänderte Aufgabe"));
        CPhoneJournal journal(m_Profile);
        std::string csError;
        ASSERT_TRUE(journal.Begin(adds, deletes, changes, csError)) << csError;
        act(journal);
    }
    std::vector<std::string> Recover(CPhoneJournal& journal)
    {
        std::vector<std::string> lines;
        journal.Recover(lines);
        return lines;
    }

    CIsolatedEnv m_Env;
    CMemoryProfile m_Profile;
};

std::string Broke(const std::string& text, const std::string& doing)
{
    return "Der letzte Lauf brach ab, während der Eintrag \"" + text + "\" " + doing +
           "; dieser Lauf prüft ihn erneut.";
}
} // namespace

// The next run names the change that was under way, found in the plan
// behind the adds and the deletions of its kind; a finished one is not named.
TEST_F(PhoneJournal, RecoverNamesTheChangeThatWasUnderWay)
{
    const SPhoneAdd done{ERR_NONE, 2, 0, {}};
    struct Case {
        const char* name;
        std::function<void(CPhoneJournal&)> act;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"appointment", [](CPhoneJournal& j) { j.BeforeChange(false, 1); },
         {Broke("Umbenannt", "im Telefon geändert wurde")}},
        {"to-do", [](CPhoneJournal& j) { j.BeforeChange(true, 0); },
         {Broke("Geänderte Aufgabe", "im Telefon geändert wurde")}},
        {"after the finished ones",
         [&](CPhoneJournal& j) {
             j.BeforeAdd(false, 0);
             j.AfterAdd(false, 0, done);
             j.BeforeDelete(false, 0);
             j.AfterDelete(false, 0, ERR_NONE);
             j.BeforeChange(false, 0);
             j.AfterChange(false, 0, done);
             j.BeforeChange(false, 1);
         },
         {Broke("Umbenannt", "im Telefon geändert wurde")}},
        {"all finished",
         [&](CPhoneJournal& j) {
             j.BeforeChange(false, 0);
             j.AfterChange(false, 0, done);
         },
         {}},
        {"an add", [](CPhoneJournal& j) { j.BeforeAdd(true, 0); }, {Broke("Neue Aufgabe", "zum Telefon ging")}},
        {"a deletion", [](CPhoneJournal& j) { j.BeforeDelete(true, 0); },
         {Broke("Erledigt", "im Telefon gelöscht wurde")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunThatDies(c.act);
        CPhoneJournal next(m_Profile);
        EXPECT_EQ(Recover(next), c.lines);
    }
}

// A change the phone refused, or one the process died in, is held back like
// a refused add until the entry changes again.
TEST_F(PhoneJournal, RefusedChangeIsHeldBackUntilItChanges)
{
    struct Case {
        const char* name;
        std::function<void(CPhoneJournal&)> act;
        std::vector<std::string> recovered;
    };
    const Case cases[] = {
        {"refused",
         [](CPhoneJournal& j) {
             j.BeforeChange(false, 0);
             j.AfterChange(false, 0, SPhoneAdd{ERR_INVALIDDATA, 1, 40, {}});
             EXPECT_EQ(j.CalendarChanges().size(), 2u);
             EXPECT_EQ(j.CalendarChanges()[0].error, ERR_INVALIDDATA);
             EXPECT_EQ(j.CalendarChanges()[1].error, ERR_UNKNOWN) << "not sent yet";
             EXPECT_EQ(j.ToDoChanges().size(), 1u);
         },
         {}},
        {"crashed",
         [](CPhoneJournal& j) {
             j.BeforeChange(false, 0);
             // What the crash handler writes.
             std::ofstream(StateFolder::kJournalFile, std::ios::app) << "X\n";
         },
         {"Der letzte Lauf ist abgestürzt, während der Eintrag \"Verlegt\" im Telefon geändert wurde; er wird "
          "nicht erneut gesendet, bis er sich ändert."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(StateFolder::kRefusedFile);
        RunThatDies(c.act);
        CPhoneJournal next(m_Profile);
        EXPECT_EQ(Recover(next), c.recovered);
        CCalendar missing(m_Profile);
        missing.AddCalendarEntry(Meeting("Verlegt"));
        missing.AddCalendarEntry(Meeting("Umbenannt"));
        std::vector<std::string> lines;
        next.HoldBack(missing, lines);
        EXPECT_EQ(RecordTexts(missing.CalendarEntries()), std::vector<std::string>{"Umbenannt"});
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].rfind("Der Eintrag \"Verlegt\" wird nicht zum Telefon übertragen", 0), 0u) << lines[0];
    }
}
