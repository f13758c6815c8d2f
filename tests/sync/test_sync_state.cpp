#include <dlfcn.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <ostream>

#include "sync/statefolder.h"
#include "tests/sync/syncfixture.h"

namespace fs = std::filesystem;

namespace {
constexpr const char* kAborted = "Synchronisation abgebrochen, es wurde nichts geändert.";
constexpr const char* kLocked = "Eine andere Synchronisation läuft bereits.";

// After one good run both sides hold A..F; each test then does what a user
// or a fault did, and runs several times.
class SyncStateTest : public SyncTest {
protected:
    const Texts kSix = {"A", "B", "C", "D", "E", "F"};

    void Establish()
    {
        WriteCalendarFile(Work("kalender.ics"), {"A", "B", "C"});
        for (const char* text : {"D", "E", "F"})
            AddToPhone(text);
        Connect();
        ASSERT_TRUE(Run()) << m_View.GetStatus();
        ASSERT_EQ(PhoneTexts(), kSix);
        ASSERT_EQ(FileTexts(Work("kalender.ics")), kSix);
    }

    // Every later run stops before any change, with the line.
    void ExpectStopsUnchanged(const std::string& line, int iRuns = 2)
    {
        const auto before = State();
        for (int i = 0; i < iRuns; ++i) {
            EXPECT_FALSE(Run()) << "run " << i;
            EXPECT_EQ(CountLines(line), 1) << m_View.GetStatus();
            EXPECT_EQ(CountLines(kAborted), 1) << m_View.GetStatus();
            EXPECT_EQ(State(), before) << "run " << i;
        }
    }

    // Runs until stable: the state after `iRuns` runs, each after the first
    // changing nothing.
    void ExpectConverged(const Texts& both, int iRuns = 3)
    {
        std::map<std::string, std::string> last;
        for (int i = 0; i < iRuns; ++i) {
            EXPECT_TRUE(Run()) << "run " << i << m_View.GetStatus();
            EXPECT_EQ(PhoneTexts(), both) << "run " << i;
            EXPECT_EQ(FileTexts(Work("kalender.ics")), both) << "run " << i;
            if (i > 0) {
                EXPECT_TRUE(ResultListsEmpty()) << "run " << i << m_View.GetStatus();
                EXPECT_EQ(State(), last) << "run " << i;
            }
            last = State();
        }
    }
};

// A run with nowhere to put what it finds does not start.
TEST_F(SyncStateTest, NoSourceYetChangesNothing)
{
    UseCalendars({}, "");
    AddToPhone("D");
    Connect();
    ExpectStopsUnchanged("Kein Quellkalender eingetragen. Bitte unter Extras > Sync-Einstellungen einen Kalender "
                         "hinzufügen (merilo-cli: add-source DATEI).",
                         3);
    EXPECT_EQ(PhoneTexts(), Texts({"D"}));
    EXPECT_FALSE(fs::exists(Work("phone_backup.ics")));
}

// A side that reads empty, or a run that would delete most of a side, asks;
// refused, nothing changes, however often it is tried; confirmed, it runs.
struct WipeCase {
    const char* name;
    std::function<void(SyncStateTest&)> fault;
    std::vector<std::string> lines;
    Texts afterConfirmed;
};
void PrintTo(const WipeCase& c, std::ostream* os)
{
    *os << c.name;
}

const WipeCase kWipeCases[] = {
    {"MasterZeroBytes", [](SyncStateTest& t) { WriteWholeFile(t.Work("kalender.ics"), ""); },
     {"Der lokale Kalender ist leer; beim letzten Abgleich hatte er 6 Einträge.",
      "Der Master-Kalender kalender.ics ist leer.", "Der Lauf würde 6 Einträge von 6 aus dem Telefon löschen."},
     {}},
    {"MasterHeaderOnly", [](SyncStateTest& t) { SyncTest::WriteCalendarFile(t.Work("kalender.ics"), {}); },
     {"Der lokale Kalender ist leer; beim letzten Abgleich hatte er 6 Einträge.",
      "Der Master-Kalender kalender.ics ist leer.", "Der Lauf würde 6 Einträge von 6 aus dem Telefon löschen."},
     {}},
    {"PhoneAnswersEmpty",
     [](SyncStateTest& t) {
         for (const char* text : {"A", "B", "C", "D", "E", "F"})
             t.DeleteFromPhoneByText(text);
     },
     {"Das Telefon meldet keine Einträge; beim letzten Abgleich waren es 6.",
      "Der Lauf würde 6 Einträge von 6 aus dem Kalender am Computer löschen."},
     {}},
};

class SyncWipeGuard : public SyncStateTest, public ::testing::WithParamInterface<WipeCase> {};

TEST_P(SyncWipeGuard, AsksAndChangesNothingUntilConfirmed)
{
    const WipeCase& c = GetParam();
    Establish();
    c.fault(*this);
    const auto before = State();
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(Run());
        for (const std::string& line : c.lines)
            EXPECT_EQ(CountLines(line), 1) << line << m_View.GetStatus();
        EXPECT_EQ(CountLines(kAborted), 1);
        EXPECT_EQ(State(), before);
        ASSERT_EQ(m_Questions.m_Warnings.size(), std::size_t(i + 1));
        EXPECT_NE(m_Questions.m_Warnings.back().find("Trotzdem synchronisieren?"), std::string::npos);
    }
    m_Questions.m_bGoOnDespiteWarning = true;
    ExpectConverged(c.afterConfirmed);
}

INSTANTIATE_TEST_SUITE_P(Wipes, SyncWipeGuard, ::testing::ValuesIn(kWipeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// More than half of a side, and more than five entries: a mass deletion.
TEST_F(SyncStateTest, MassDeletionAsks)
{
    WriteCalendarFile(Work("kalender.ics"), {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J"});
    Connect();
    ASSERT_TRUE(Run()) << m_View.GetStatus();
    for (const char* text : {"A", "B", "C", "D", "E", "F"})
        DeleteFromPhoneByText(text);
    ExpectStopsUnchanged("Der Lauf würde 6 Einträge von 10 aus dem Kalender am Computer löschen.");
    m_Questions.m_bGoOnDespiteWarning = true;
    ExpectConverged({"G", "H", "I", "J"});
}

// The guard's edges, deleting on either side: more than five entries and
// more than half of the side ask; five, or exactly half, go through.
struct MassCase {
    int total;
    int deleted;
    bool bOnPhone; // deleted on the phone, so the run would delete from the calendar
    bool bAsks;
};

class SyncMassEdge : public SyncStateTest, public ::testing::WithParamInterface<MassCase> {};

TEST_P(SyncMassEdge, AsksOnlyBeyondBothLimits)
{
    const MassCase& c = GetParam();
    std::vector<std::string> texts;
    for (int i = 0; i < c.total; ++i)
        texts.push_back("E" + std::to_string(i));
    WriteCalendarFile(Work("kalender.ics"), texts);
    Connect();
    ASSERT_TRUE(Run()) << m_View.GetStatus();
    Texts kept;
    for (int i = 0; i < c.total; ++i) {
        if (i >= c.deleted)
            kept.insert(texts[i]);
        else if (c.bOnPhone)
            DeleteFromPhoneByText(texts[i]);
        else
            RemoveFromFile(Work("kalender.ics"), texts[i]);
    }
    const std::string line = "Der Lauf würde " + std::to_string(c.deleted) + " Einträge von " +
                             std::to_string(c.total) +
                             (c.bOnPhone ? " aus dem Kalender am Computer löschen." : " aus dem Telefon löschen.");
    if (c.bAsks) {
        ExpectStopsUnchanged(line, 1);
        m_Questions.m_bGoOnDespiteWarning = true;
    }
    ExpectConverged(kept);
    // Asked when refused and once more when confirmed; never after.
    EXPECT_EQ(m_Questions.m_Warnings.size(), c.bAsks ? 2u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Edges, SyncMassEdge,
                         ::testing::Values(MassCase{6, 5, true, false}, MassCase{7, 6, true, true},
                                           MassCase{12, 6, true, false}, MassCase{11, 6, true, true},
                                           MassCase{12, 7, true, true}, MassCase{6, 5, false, false},
                                           MassCase{7, 6, false, true}, MassCase{12, 6, false, false},
                                           MassCase{12, 7, false, true}),
                         [](const auto& info) {
                             const MassCase& c = info.param;
                             return std::to_string(c.deleted) + "Of" + std::to_string(c.total) +
                                    (c.bOnPhone ? "OnPhone" : "InCalendar");
                         });

// Entries that reached the phone before the run was broken off are paired
// with their source, not sent again; entries the phone lost are sent again.
TEST_F(SyncStateTest, UnpluggedInTheMiddleOfWritingDoublesNothing)
{
    Establish();
    for (const char* text : {"G", "H", "I", "J", "K"})
        AddToFile(Work("kalender.ics"), text);
    // The first run added A, B, C and read the phone twice; this one gets
    // G and H onto the phone, then the phone is gone.
    m_Gammu.FailFrom("AddCalendar", 6, ERR_TIMEOUT);
    m_Gammu.FailFrom("GetCalendarStatus", 4, ERR_TIMEOUT);
    EXPECT_FALSE(Run());
    EXPECT_EQ(CountLines("Nicht alle Änderungen wurden zum Telefon übertragen."), 1);
    EXPECT_EQ(CountLines("Synchronisation beendet."), 0);
    EXPECT_EQ(PhoneTexts(), Texts({"A", "B", "C", "D", "E", "F", "G", "H"}));
    m_Gammu = CScriptedGammu();
    ExpectConverged({"A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K"});
}

// A deletion the phone refused is tried again; the master never gets the
// entry back.
TEST_F(SyncStateTest, RefusedDeletionIsTriedAgainNotReversed)
{
    Establish();
    RemoveFromFile(Work("kalender.ics"), "A");
    m_Gammu.Fail("DeleteCalendar", 1, ERR_PERMISSION);
    EXPECT_FALSE(Run());
    EXPECT_EQ(CountLines("Nicht alle Änderungen wurden zum Telefon übertragen."), 1);
    EXPECT_EQ(PhoneTexts(), kSix);
    EXPECT_EQ(FileTexts(Work("kalender.ics")), Texts({"B", "C", "D", "E", "F"}));
    ExpectConverged({"B", "C", "D", "E", "F"});
}

// A second command on the same state folder, from this process or another,
// is turned away before it touches anything.
TEST_F(SyncStateTest, OneCommandAtATime)
{
    Establish();
    AddToFile(Work("kalender.ics"), "G");
    CStateLock other;
    ASSERT_TRUE(other.Acquire());
    const auto before = State();
    m_Questions.m_Answers = {true, true};
    CFixedSaveFile save(Work("sicherung.ics").string());
    m_View.SetSaveFileChoice(&save);
    for (auto command : {&CMeriloView::OnSyncCalendar, &CMeriloView::OnBackupCalendar,
                         &CMeriloView::OnDeleteCalendar, &CMeriloView::OnResetSyncState}) {
        m_View.ClearStatus();
        EXPECT_FALSE((m_View.*command)());
        EXPECT_EQ(StatusLines(), (std::vector<std::string>{"", kLocked}));
        EXPECT_FALSE(m_View.IsBusy());
    }
    EXPECT_EQ(State(), before);
    EXPECT_FALSE(fs::exists(Work("sicherung.ics")));
}

// A calendar that is one of Merilo's working files would be overwritten by
// every run.
TEST_F(SyncStateTest, CalendarInsideTheStateFolderIsRefused)
{
    WriteCalendarFile(Work("local.ics"), {"A"});
    UseCalendars({"local.ics"}, "local.ics");
    Connect();
    ExpectStopsUnchanged("Der Kalender local.ics ist eine Arbeitsdatei von Merilo im Statusordner und würde "
                         "überschrieben. Bitte den Kalender an einen anderen Ort legen.");
    // An FTP calendar's local copy lands in the state folder under its own name.
    UseCalendars({"kalender.ics", "ftp://127.0.0.1:9/phone_backup.ics"}, "kalender.ics");
    ExpectStopsUnchanged("Der Kalender ftp://127.0.0.1:9/phone_backup.ics ist eine Arbeitsdatei von Merilo im "
                         "Statusordner und würde überschrieben. Bitte den Kalender an einen anderen Ort legen.");
    UseCalendars({"kalender.ics"}, "ftps://127.0.0.1:9/local_backup.ics");
    ExpectStopsUnchanged("Der Kalender ftps://127.0.0.1:9/local_backup.ics ist eine Arbeitsdatei von Merilo im "
                         "Statusordner und würde überschrieben. Bitte den Kalender an einen anderen Ort legen.");
}

// Before the phone changes, what it held goes to a time-stamped copy in the
// state folder; the newest ten stay.
TEST_F(SyncStateTest, PhoneCopyBeforeChangesNewestTenKept)
{
    Establish();
    std::set<std::string> copies;
    for (const auto& item : fs::directory_iterator(m_Env.WorkDir()))
        if (IsTimeStampedCopy(item.path().filename().string()) &&
            item.path().filename().string().ends_with("_phone.ics"))
            copies.insert(item.path().filename().string());
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(CountLines("Sicherungskopie des Telefons: " + *copies.begin()), 1);
    // The copy holds the phone as it was before the run: D, E, F.
    EXPECT_EQ(FileTexts(Work(*copies.begin())), Texts({"D", "E", "F"}));

    for (int i = 0; i < 12; ++i)
        WriteWholeFile(Work("2001_01_01_00_00_" + std::to_string(10 + i) + "_phone.ics"), "");
    AddToFile(Work("kalender.ics"), "G");
    ASSERT_TRUE(Run()) << m_View.GetStatus();
    int iCopies = 0;
    for (const auto& item : fs::directory_iterator(m_Env.WorkDir()))
        if (item.path().filename().string().ends_with("_phone.ics"))
            ++iCopies;
    EXPECT_EQ(iCopies, 10);
    EXPECT_FALSE(fs::exists(Work("2001_01_01_00_00_10_phone.ics")));
}

// ---- Killed runs ----------------------------------------------------------

// The run in a child process dies by SIGKILL before its k-th change of the
// phone or of a file (a rename is where a written file takes effect).
int g_iKillAt = 0;
int g_iEvents = 0;

void Event()
{
    if (g_iKillAt > 0 && ++g_iEvents == g_iKillAt)
        ::raise(SIGKILL);
}

class CKillingGammu : public CScriptedGammu {
public:
    GSM_Error AddCalendar(GSM_StateMachine* s, GSM_CalendarEntry* note) override
    {
        Event();
        return CScriptedGammu::AddCalendar(s, note);
    }
    GSM_Error DeleteCalendar(GSM_StateMachine* s, GSM_CalendarEntry* note) override
    {
        Event();
        return CScriptedGammu::DeleteCalendar(s, note);
    }
    GSM_Error AddToDo(GSM_StateMachine* s, GSM_ToDoEntry* note) override
    {
        Event();
        return CScriptedGammu::AddToDo(s, note);
    }
    GSM_Error DeleteToDo(GSM_StateMachine* s, GSM_ToDoEntry* note) override
    {
        Event();
        return CScriptedGammu::DeleteToDo(s, note);
    }
};

class SyncKilled : public SyncStateTest, public ::testing::WithParamInterface<int> {};

TEST_P(SyncKilled, NextRunLosesAndDoublesNothing)
{
    Establish();
    AddToPhone("Q1");
    AddToPhone("ToDo Q2");
    DeleteFromPhoneByText("D");
    for (const char* text : {"G", "H", "ToDo I"})
        AddToFile(Work("kalender.ics"), text);
    RemoveFromFile(Work("kalender.ics"), "A");

    CKillingGammu gammu;
    m_View.SetGammuApi(&gammu);
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        g_iKillAt = GetParam();
        m_View.OnSyncCalendar();
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The first ten points lie inside the run.
    if (GetParam() <= 10) {
        EXPECT_TRUE(WIFSIGNALED(status));
    }
    m_View.SetGammuApi(&m_Gammu);
    ASSERT_TRUE(m_View.DisconnectPhone());
    Connect();
    ExpectConverged({"B", "C", "E", "F", "Q1", "ToDo Q2", "G", "H", "ToDo I"});
}

// Every phone change and file commit of the run lies in 1..14.
INSTANTIATE_TEST_SUITE_P(Points, SyncKilled, ::testing::Range(1, 15),
                         [](const auto& info) { return "Before" + std::to_string(info.param); });
} // namespace

// Each rename counts as an event of the killed run.
extern "C" int rename(const char* from, const char* to)
{
    using Rename = int (*)(const char*, const char*);
    static const Rename real = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "rename"));
    Event();
    return real(from, to);
}
