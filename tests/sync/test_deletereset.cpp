#include "tests/sync/syncfixture.h"

namespace fs = std::filesystem;

namespace {
constexpr const char* kDeleteQuestion = "Sollen alle Kalender- und ToDo-Einträge gelöscht werden?";
constexpr const char* kResetQuestion = "Wollen Sie den Synchronisationsstatus wirklich zurücksetzen?";
const char* const kWorkingFiles[] = {"phone.ics", "phone_backup.ics", "local.ics", "local_backup.ics"};

class DeleteResetTest : public SyncTest {
protected:
    // Phone and local calendar in step after one run.
    void Establish()
    {
        WriteCalendarFile(Work("kalender.ics"), {"A", "ToDo L"});
        AddToPhone("P");
        AddToPhone("ToDo T");
        Connect();
        ASSERT_TRUE(Run()) << m_View.GetStatus();
        ASSERT_EQ(PhoneTexts(), Texts({"A", "P", "ToDo L", "ToDo T"}));
    }
};

// Cancel and No leave phone, files and status text as they were.
TEST_F(DeleteResetTest, AnsweringNoChangesNothing)
{
    Establish();
    const auto before = State();
    const std::string status = m_View.GetStatus();
    EXPECT_FALSE(m_View.OnDeleteCalendar());
    EXPECT_FALSE(m_View.OnResetSyncState());
    // Each question names the phone; the deletion's says how many entries go.
    ASSERT_EQ(m_Questions.m_Asked.size(), 2u);
    EXPECT_EQ(m_Questions.m_Asked[0].rfind(std::string(kDeleteQuestion) + "\n\nAus dem Telefon \"Gammu Dummy\" "
                                           "werden 4 Einträge gelöscht (2 Kalendereinträge, 2 Aufgaben).",
                                           0),
              0u)
        << m_Questions.m_Asked[0];
    EXPECT_NE(m_Questions.m_Asked[0].find("Sicherungskopie"), std::string::npos);
    EXPECT_NE(m_Questions.m_Asked[0].find("merilo-cli backup"), std::string::npos);
    EXPECT_EQ(m_Questions.m_Asked[1].rfind(std::string(kResetQuestion) + "\n\n", 0), 0u);
    EXPECT_NE(m_Questions.m_Asked[1].find("Gammu Dummy"), std::string::npos);
    EXPECT_EQ(State(), before);
    EXPECT_EQ(m_View.GetStatus(), status);
}

// Without a connection neither command asks its question.
TEST_F(DeleteResetTest, NoConnectionAsksNothing)
{
    WriteCalendarFile(Work("kalender.ics"), {"A"});
    m_Questions.m_Answers = {true, true};
    EXPECT_FALSE(m_View.OnDeleteCalendar());
    EXPECT_FALSE(m_View.OnResetSyncState());
    EXPECT_TRUE(m_Questions.m_Asked.empty());
    EXPECT_EQ(StatusLines(), (std::vector<std::string>{"", "keine Verbindung zum Telefon", "keine Verbindung zum Telefon"}));
}

// Deletion empties the phone and removes the working files; the next run is
// a first run that fills the phone from the local calendar again.
TEST_F(DeleteResetTest, DeletionEmptiesPhoneAndNextRunIsAFirstRun)
{
    Establish();
    m_Questions.m_Answers = {true};
    m_View.ClearStatus();
    EXPECT_TRUE(m_View.OnDeleteCalendar()) << m_View.GetStatus();
    EXPECT_FALSE(m_View.IsBusy());
    std::vector<std::string> lines = StatusLines();
    ASSERT_EQ(lines.size(), 4u) << m_View.GetStatus();
    // What the phone held is kept before anything goes, as before a run.
    const std::string named = "Sicherungskopie des Telefons: ";
    ASSERT_EQ(lines[1].rfind(named, 0), 0u) << lines[1];
    const std::string copy = lines[1].substr(named.size());
    EXPECT_TRUE(IsTimeStampedCopy(copy) && copy.ends_with("_phone.ics")) << copy;
    EXPECT_EQ(FileTexts(Work(copy)), Texts({"A", "P", "ToDo L", "ToDo T"}));
    // One progress dot per deleted entry.
    EXPECT_EQ(lines[2], "Lösche Telefonkalender- und Einträge..." + std::string(4, '.'));
    EXPECT_EQ(lines[3], "Einträge wurden gelöscht.");
    EXPECT_TRUE(PhoneTexts().empty());
    for (const char* name : kWorkingFiles)
        EXPECT_FALSE(fs::exists(Work(name))) << name;
    const Texts master = FileTexts(Work("kalender.ics"));

    ASSERT_TRUE(Run());
    EXPECT_EQ(PhoneTexts(), master);
    EXPECT_EQ(FileTexts(Work("kalender.ics")), master);
}

// With debug on the deletion lists the calendar entries it deletes.
TEST_F(DeleteResetTest, DeletionListsEntriesWithDebug)
{
    Establish();
    SetOption("Debug", 1);
    m_Questions.m_Answers = {true};
    m_View.ClearStatus();
    EXPECT_TRUE(m_View.OnDeleteCalendar());
    const std::vector<std::string> lines = StatusLines();
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[2], "Lösche Telefonkalender- und Einträge...");
    EXPECT_EQ(lines.back(), "Einträge wurden gelöscht.");
    EXPECT_EQ(CountLines("Im Telefon zu löschende Kalender:"), 1);
    EXPECT_EQ(CountLines("Kalender-Einträge:"), 1);
    EXPECT_TRUE(PhoneTexts().empty());
}

// A snapshot that cannot be removed stops the deletion before the phone is
// touched: emptying the phone under it would delete its entries everywhere.
TEST_F(DeleteResetTest, DeletionStopsWhenASnapshotCannotBeRemoved)
{
    Establish();
    fs::remove(Work("phone_backup.ics"));
    fs::create_directories(Work("phone_backup.ics") / "voll");
    const Texts phone = PhoneTexts();
    m_Questions.m_Answers = {true};
    EXPECT_FALSE(m_View.OnDeleteCalendar());
    EXPECT_FALSE(m_View.IsBusy());
    EXPECT_EQ(PhoneTexts(), phone);
    EXPECT_EQ(CountLines("Die Datei phone_backup.ics konnte nicht gelöscht werden."), 1);
    EXPECT_EQ(CountLines("Löschen abgebrochen, das Telefon wurde nicht verändert."), 1);
    EXPECT_FALSE(fs::exists(Work("phone.ics")));
    EXPECT_TRUE(fs::exists(Work("local.ics")));
}

// A calendar kept in the state folder under the name of one of Merilo's
// working files would be removed with them: both commands refuse before
// asking, and phone and calendar stay as they were.
TEST_F(DeleteResetTest, StateFolderHoldingTheCalendarIsRefused)
{
    Establish();
    fs::copy_file(Work("kalender.ics"), Work("eigen.ics"));
    for (const char* name : {"local.ics", "phone_backup.ics"}) {
        SCOPED_TRACE(name);
        fs::copy_file(Work("eigen.ics"), Work(name), fs::copy_options::overwrite_existing);
        for (bool bAsMaster : {true, false}) {
            if (bAsMaster)
                UseCalendars({"kalender.ics"}, name);
            else
                UseCalendars({name}, "kalender.ics");
            const auto before = State();
            m_Questions.m_Answers = {true, true};
            m_Questions.m_Asked.clear();
            m_View.ClearStatus();
            EXPECT_FALSE(m_View.OnDeleteCalendar());
            EXPECT_FALSE(m_View.OnResetSyncState());
            EXPECT_TRUE(m_Questions.m_Asked.empty());
            EXPECT_EQ(CountLines("Der Kalender " + std::string(name) +
                                 " ist eine Arbeitsdatei von Merilo im Statusordner und würde überschrieben. Bitte "
                                 "den Kalender an einen anderen Ort legen."),
                      2)
                << m_View.GetStatus();
            EXPECT_EQ(State(), before);
            EXPECT_EQ(FileTexts(Work(name)), FileTexts(Work("eigen.ics")));
        }
    }
}

// A failing deletion on the phone is reported and the command says so.
TEST_F(DeleteResetTest, DeletionReportsAPhoneFailure)
{
    Establish();
    m_Gammu.Fail("DeleteCalendar", m_Gammu.Count("DeleteCalendar") + 1, ERR_PERMISSION);
    m_Questions.m_Answers = {true};
    EXPECT_FALSE(m_View.OnDeleteCalendar());
    EXPECT_EQ(StatusLines().back(), "Einträge wurden gelöscht.");
    EXPECT_NE(m_View.GetStatus().find("Gammu Fehler"), std::string::npos);
}

// Reset makes the present state the snapshots; the next run then deletes
// nothing, and an entry only one side holds still goes to the other.
TEST_F(DeleteResetTest, ResetThenRunDeletesNothing)
{
    WriteCalendarFile(Work("kalender.ics"), {"A", "B"});
    AddToPhone("P");
    Connect();
    m_View.ClearStatus();
    m_Questions.m_Answers = {true};
    EXPECT_TRUE(m_View.OnResetSyncState()) << m_View.GetStatus();
    EXPECT_FALSE(m_View.IsBusy());
    EXPECT_EQ(StatusLines(), (std::vector<std::string>{"", "Setze Status zurück...", "Erzeuge lokalen Kalender...",
                                                       "Lade Kalender: kalender.ics...",
                                                       "Füge zum lokalen-Kalender hinzu...", "Fertig."}));
    EXPECT_FALSE(fs::exists(Work("phone.ics")));
    EXPECT_FALSE(fs::exists(Work("local.ics")));
    EXPECT_EQ(FileTexts(Work("phone_backup.ics")), Texts({"P"}));
    EXPECT_EQ(FileTexts(Work("local_backup.ics")), Texts({"A", "B"}));

    ASSERT_TRUE(Run());
    EXPECT_EQ(CountLines("Im Telefon gelöschte Einträge:"), 1);
    const std::vector<std::string> lines = StatusLines();
    for (const char* result : {"Im Telefon gelöschte Einträge:", "Im lokalen Kalender gelöschte Einträge:"}) {
        auto it = std::find(lines.begin(), lines.end(), result);
        ASSERT_NE(it, lines.end());
        EXPECT_EQ(*(it + 2), "keine") << result;
    }
    EXPECT_EQ(PhoneTexts(), Texts({"A", "B", "P"}));
    EXPECT_EQ(FileTexts(Work("kalender.ics")), Texts({"A", "B", "P"}));
}

// A reset whose phone read or local calendar is incomplete leaves the old
// snapshots and working files in place.
class IncompleteReset : public DeleteResetTest, public ::testing::WithParamInterface<bool> {};

TEST_P(IncompleteReset, KeepsOldSnapshots)
{
    const bool bPhone = GetParam();
    Establish();
    if (bPhone)
        m_Gammu.Fail("GetNextToDo", m_Gammu.Count("GetNextToDo") + 1, ERR_UNKNOWN);
    else
        fs::remove(Work("kalender.ics"));
    const auto before = State();
    m_Questions.m_Answers = {true};
    EXPECT_FALSE(m_View.OnResetSyncState());
    EXPECT_FALSE(m_View.IsBusy());
    EXPECT_EQ(State(), before);
    EXPECT_EQ(CountLines("Zurücksetzen abgebrochen, die alten Schnappschüsse bleiben."), 1);
    EXPECT_EQ(CountLines("Fertig."), 0);
    // A vanished source is not created empty on the way.
    EXPECT_EQ(fs::exists(Work("kalender.ics")), bPhone);
}

INSTANTIATE_TEST_SUITE_P(PhoneOrSource, IncompleteReset, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "PhoneRead" : "SourceVanished"); });

// The reset holds the busy flag while it runs, so no run can start inside it.
TEST_F(DeleteResetTest, ResetIsBusyWhileItRuns)
{
    struct CWatch : IMessagePump {
        explicit CWatch(CMeriloView& view) : m_View(view) {}
        void Pump() override { m_bAllBusy = m_bAllBusy && m_View.IsBusy(); ++m_iCalls; }
        CMeriloView& m_View;
        bool m_bAllBusy = true;
        int m_iCalls = 0;
    } watch(m_View);
    WriteCalendarFile(Work("kalender.ics"), {"A"});
    AddToPhone("P");
    Connect();
    m_View.SetMessagePump(&watch);
    m_Questions.m_Answers = {true};
    EXPECT_TRUE(m_View.OnResetSyncState());
    EXPECT_GT(watch.m_iCalls, 0);
    EXPECT_TRUE(watch.m_bAllBusy);
    EXPECT_FALSE(m_View.IsBusy());
    m_View.SetMessagePump(&m_Pump);
}
} // namespace
