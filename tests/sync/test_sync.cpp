#include <functional>
#include <ostream>
#include <regex>

#include "tests/sync/syncfixture.h"

namespace fs = std::filesystem;

namespace {
// One change between runs, then what phone and master hold after the run.
struct Step {
    std::function<void(SyncTest&)> change;
    Texts phone;
    Texts master;
};

struct Scenario {
    const char* name;
    int iCalToPhone;
    int iPhoneToCal;
    int iDeleteOld;
    // Sources besides the master "kalender.ics"; when the master is not among
    // the sources its initial content is empty and `local` goes to "quelle.ics".
    bool bMasterIsSource;
    std::vector<std::string> other; // a second source "zweite.ics"
    std::vector<std::string> phone;
    std::vector<std::string> local;
    std::vector<Step> steps; // the first run comes first, with change == nullptr
    bool bStable;            // a further run changes nothing
};
void PrintTo(const Scenario& c, std::ostream* os)
{
    *os << c.name;
}

std::function<void(SyncTest&)> PhoneAdds(std::string text)
{
    return [text](SyncTest& t) { t.AddToPhone(text); };
}
std::function<void(SyncTest&)> PhoneDeletes(std::string text)
{
    return [text](SyncTest& t) { t.DeleteFromPhoneByText(text); };
}
std::function<void(SyncTest&)> LocalAdds(std::string text, std::string file = "kalender.ics")
{
    return [text, file](SyncTest& t) { SyncTest::AddToFile(t.Work(file), text); };
}
std::function<void(SyncTest&)> LocalRemoves(std::string text, std::string file = "kalender.ics")
{
    return [text, file](SyncTest& t) { SyncTest::RemoveFromFile(t.Work(file), text); };
}
std::function<void(SyncTest&)> Option(std::string name, int value)
{
    return [name, value](SyncTest& t) { t.SetOption(name, value); };
}

const Scenario kScenarios[] = {
    {"FirstRunCarriesBothWays", 1, 1, 0, true, {}, {"A", "ToDo T"}, {"B", "ToDo L"},
     {{nullptr, {"A", "B", "ToDo T", "ToDo L"}, {"A", "B", "ToDo T", "ToDo L"}}}, true},
    // Equal entries new on both sides are in step already.
    {"FirstRunPairsEqualEntries", 1, 1, 0, true, {}, {"A", "ToDo T"}, {"A", "ToDo T"},
     {{nullptr, {"A", "ToDo T"}, {"A", "ToDo T"}}}, true},
    // A pair takes one entry of each side; the second equal entry is the user's.
    {"FirstRunPairsOneOfTwoEqualEntries", 1, 1, 0, true, {}, {"A"}, {"A", "A"}, {{nullptr, {"A", "A"}, {"A", "A"}}},
     true},
    {"AddedOnPhone", 1, 1, 0, true, {}, {}, {"A"},
     {{nullptr, {"A"}, {"A"}}, {PhoneAdds("C"), {"A", "C"}, {"A", "C"}}}, true},
    {"AddedLocally", 1, 1, 0, true, {}, {}, {"A"},
     {{nullptr, {"A"}, {"A"}}, {LocalAdds("C"), {"A", "C"}, {"A", "C"}}}, true},
    {"DeletedOnPhone", 1, 1, 0, true, {}, {}, {"A", "B"},
     {{nullptr, {"A", "B"}, {"A", "B"}}, {PhoneDeletes("A"), {"B"}, {"B"}}}, true},
    {"DeletedLocally", 1, 1, 0, true, {}, {}, {"A", "B"},
     {{nullptr, {"A", "B"}, {"A", "B"}}, {LocalRemoves("A"), {"B"}, {"B"}}}, true},
    // The deletion stays local-only, and the run after it brings the entry back.
    {"PhoneToCalOffDeletedOnPhoneReturns", 1, 0, 0, true, {}, {}, {"A"},
     {{nullptr, {"A"}, {"A"}}, {PhoneDeletes("A"), {}, {"A"}}, {nullptr, {"A"}, {"A"}}}, true},
    {"CalToPhoneOffDeletedLocallyReturns", 0, 1, 0, true, {}, {"A"}, {},
     {{nullptr, {"A"}, {"A"}}, {LocalRemoves("A"), {"A"}, {}}, {nullptr, {"A"}, {"A"}}}, true},
    {"PhoneEntryWaitsUntilPhoneToCalIsOn", 1, 0, 0, true, {}, {}, {"A"},
     {{nullptr, {"A"}, {"A"}}, {PhoneAdds("C"), {"A", "C"}, {"A"}}, {Option("PhoneToCal", 1), {"A", "C"}, {"A", "C"}}},
     true},
    // Phone entries reach the master but not the next local calendar, which
    // then deletes them from the phone.
    {"MasterNotAmongSources", 1, 1, 0, false, {}, {}, {"A"},
     {{nullptr, {"A"}, {}}, {PhoneAdds("C"), {"A", "C"}, {"C"}}, {nullptr, {"A"}, {"C"}}}, true},
    {"DeletedOnPhoneButInSecondSourceReturns", 1, 1, 0, true, {"B"}, {}, {"A"},
     {{nullptr, {"A", "B"}, {"A"}}, {PhoneDeletes("B"), {"A"}, {"A"}}, {nullptr, {"A", "B"}, {"A"}}}, true},
    // Each deletion takes out one matching entry.
    {"TwoEqualLocalEntriesOneDeletedOnPhone", 1, 1, 0, true, {}, {}, {"A"},
     {{nullptr, {"A"}, {"A"}}, {LocalAdds("A"), {"A"}, {"A", "A"}}, {PhoneDeletes("A"), {}, {"A"}}}, false},
    {"PastEntriesNeverCarried", 1, 1, 0, true, {}, {"Alt P"}, {"Alt Q"},
     {{nullptr, {"Alt P"}, {"Alt Q"}}, {PhoneDeletes("Alt P"), {}, {"Alt Q"}}}, true},
    {"DeleteOldEntriesEmptiesOnlyThePhone", 1, 1, 1, true, {}, {"Alt P", "A"}, {"Alt Q"},
     {{nullptr, {"A"}, {"Alt Q", "A"}}}, true},
    {"DeleteOldEntriesOffKeepsThem", 1, 1, 0, true, {}, {"Alt P", "A"}, {"Alt Q"},
     {{nullptr, {"Alt P", "A"}, {"Alt Q", "A"}}}, true},
};

class SyncScenario : public SyncTest, public ::testing::WithParamInterface<Scenario> {};

// Each scenario: set up both sides, run, change one side, run again, and
// compare what the phone and the master calendar hold after every run.
TEST_P(SyncScenario, PhoneAndMasterHoldTheExpectedEntries)
{
    const Scenario& s = GetParam();
    // Some steps empty a side on purpose; the user confirms the warning.
    m_Questions.m_bGoOnDespiteWarning = true;
    SetOption("CalToPhone", s.iCalToPhone);
    SetOption("PhoneToCal", s.iPhoneToCal);
    SetOption("DeleteOldEntries", s.iDeleteOld);
    std::vector<std::string> sources;
    if (s.bMasterIsSource) {
        WriteCalendarFile(Work("kalender.ics"), s.local);
        sources.push_back("kalender.ics");
    } else {
        WriteCalendarFile(Work("kalender.ics"), {});
        WriteCalendarFile(Work("quelle.ics"), s.local);
        sources.push_back("quelle.ics");
    }
    if (!s.other.empty()) {
        WriteCalendarFile(Work("zweite.ics"), s.other);
        sources.push_back("zweite.ics");
    }
    UseCalendars(sources, "kalender.ics");
    for (const std::string& text : s.phone)
        AddToPhone(text);
    Connect();

    int iRun = 0;
    for (const Step& step : s.steps) {
        ++iRun;
        if (step.change)
            step.change(*this);
        ASSERT_TRUE(Run()) << "run " << iRun << m_View.GetStatus();
        EXPECT_EQ(PhoneTexts(), step.phone) << "run " << iRun;
        EXPECT_EQ(FileTexts(Work("kalender.ics")), step.master) << "run " << iRun;
        EXPECT_TRUE(fs::exists(Work("phone_backup.ics")));
        EXPECT_TRUE(fs::exists(Work("local_backup.ics")));
    }
    if (s.bStable) {
        const auto before = State();
        ASSERT_TRUE(Run()) << m_View.GetStatus();
        EXPECT_TRUE(ResultListsEmpty()) << m_View.GetStatus();
        EXPECT_EQ(State(), before);
    }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, SyncScenario, ::testing::ValuesIn(kScenarios),
                         [](const auto& info) { return std::string(info.param.name); });

// The lines of a run with empty calendars, one by one, and the log holding
// the status text up to "Erstelle Logdatei...".
TEST_F(SyncTest, StatusLinesAndLogOfAnEmptyRun)
{
    WriteCalendarFile(Work("kalender.ics"), {});
    Connect();
    ASSERT_TRUE(Run());
    const std::vector<std::string> result = {"Kalender-Einträge:", "keine", "", "ToDo-Einträge:", "keine", ""};
    std::vector<std::string> expected = {"",
                                         "Statusordner: " + fs::current_path().string(),
                                         "",
                                         "Starte Synchronisation...",
                                         "Debug ist ausgeschaltet.",
                                         "Der lokale Kalender wird zum Telefon übertragen.",
                                         "Der Telefonkalender wird zum lokalen Kalender übertragen.",
                                         "Es werden Kalendereinträge übertragen.",
                                         "Es werden Aufgabenlisten übertragen.",
                                         "",
                                         "Lade Telefon-Kalender...",
                                         "Erzeuge lokalen Kalender...",
                                         "Lade Kalender: kalender.ics...",
                                         "Füge zum lokalen-Kalender hinzu...",
                                         "lokaler Kalender ist fertig...",
                                         "Lade Master-Kalender..."};
    for (const char* search : {"Suche im Telefon fehlende Einträge...", "Suche im lokalen Kalender fehlende Einträge...",
                               "Suche im Telefon gelöschte Einträge...", "Suche im lokalen Kalender gelöschte Einträge..."}) {
        static const std::map<std::string, std::string> results = {
            {"Suche im Telefon fehlende Einträge...", "Im Telefon fehlende Einträge:"},
            {"Suche im lokalen Kalender fehlende Einträge...", "Im lokalen Kalender fehlende Einträge:"},
            {"Suche im Telefon gelöschte Einträge...", "Im Telefon gelöschte Einträge:"},
            {"Suche im lokalen Kalender gelöschte Einträge...", "Im lokalen Kalender gelöschte Einträge:"}};
        expected.insert(expected.end(), {"", search, "", results.at(search)});
        expected.insert(expected.end(), result.begin(), result.end());
    }
    expected.insert(expected.end(), {"",
                                     "Sichere Master-Kalender...",
                                     "Aktualisiere Telefon-Kalender...",
                                     "Aktualisiere Telefon...",
                                     "Aktualisiere lokalen Kalender...",
                                     "Aktualisiere Master-Kalender...",
                                     "Entferne Einträge aus Telefon...",
                                     "Entferne Einträge aus lokalem Kalender...",
                                     "Entferne Einträge aus Master Kalender...",
                                     "Entferne alte Einträge aus Telefon...",
                                     "Speichere Kalender...",
                                     "Erstelle Logdatei...",
                                     "Synchronisation beendet.",
                                     "Zum Telefon: 0 neu, 0 geändert, 0 gelöscht; zum Kalender: 0 neu, 0 geändert, 0 gelöscht.",
                                     "0 neu, 0 geändert, 0 gelöscht, 0 Fehler"});
    EXPECT_EQ(StatusLines(), expected);

    const std::string status = m_View.GetStatus();
    const std::string tail =
        "\r\nSynchronisation beendet.\r\nZum Telefon: 0 neu, 0 geändert, 0 gelöscht; zum Kalender: 0 neu, 0 geändert, 0 gelöscht.\r\n0 neu, 0 geändert, 0 gelöscht, 0 Fehler";
    ASSERT_EQ(status.substr(status.size() - tail.size()), tail);
    // The log starts with when the run began, then the run's lines.
    const std::string log = ReadWholeFile(Work("Merilo.log"));
    const std::size_t firstBreak = log.find("\r\n");
    ASSERT_NE(firstBreak, std::string::npos);
    EXPECT_TRUE(std::regex_match(log.substr(0, firstBreak),
                                 std::regex("Lauf vom [0-3][0-9]\\.[01][0-9]\\.20[0-9]{2} um [0-2][0-9]:[0-5][0-9]:[0-5][0-9]")))
        << log.substr(0, firstBreak);
    EXPECT_EQ(log.substr(firstBreak), status.substr(0, status.size() - tail.size()));
    EXPECT_EQ(m_Pane.m_Text, status);
    for (const char* name : {"phone.ics", "local.ics", "phone_backup.ics", "local_backup.ics"})
        EXPECT_TRUE(fs::exists(Work(name))) << name;
}

// Debug off lists only the four result calendars; debug on lists the phone,
// the local and the master calendar as well, and what is deleted on the phone.
TEST_F(SyncTest, DebugListsTheLoadedCalendarsAndThePhoneDeletions)
{
    struct Case {
        int iDebug;
        int iListings;
        int iDeleteHeaders;
    };
    for (const Case c : {Case{0, 4, 0}, Case{1, 8, 1}}) {
        SCOPED_TRACE(c.iDebug);
        fs::remove(Work("phone_backup.ics"));
        fs::remove(Work("local_backup.ics"));
        WriteCalendarFile(Work("kalender.ics"), {"A", "B"});
        for (const auto& entry : m_Phone.Calendar())
            m_Phone.DeleteCalendar(entry->Location);
        Connect();
        SetOption("Debug", 0);
        ASSERT_TRUE(Run());
        RemoveFromFile(Work("kalender.ics"), "A");
        SetOption("Debug", c.iDebug);
        ASSERT_TRUE(Run()) << m_View.GetStatus();
        EXPECT_EQ(CountLines("Kalender-Einträge:"), c.iListings) << m_View.GetStatus();
        EXPECT_EQ(CountLines("Im Telefon zu löschende Kalender:"), c.iDeleteHeaders);
        EXPECT_EQ(CountLines(c.iDebug ? "Debug ist eingeschaltet." : "Debug ist ausgeschaltet."), 1);
        EXPECT_EQ(PhoneTexts(), Texts({"B"}));
    }
}

// Without a destination calendar nothing is written as master and no copy is
// made; the phone still receives the local entries.
// Without a master the phone's entries would only reach the snapshot, and the
// next run would delete them from the phone: with two sources and none chosen
// such a run does not start.
TEST_F(SyncTest, NoDestinationCalendar)
{
    WriteCalendarFile(Work("quelle.ics"), {"A"});
    WriteCalendarFile(Work("zweite.ics"), {"B"});
    UseCalendars({"quelle.ics", "zweite.ics"}, "");
    AddToPhone("C");
    Connect();
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(Run());
        EXPECT_EQ(CountLines("Kein Master-Kalender eingetragen: die Einträge des Telefons hätten kein Ziel. Bitte "
                             "unter Extras > Sync-Einstellungen einen Master-Kalender wählen (merilo-cli: "
                             "set-master DATEI)."),
                  1);
        EXPECT_EQ(PhoneTexts(), Texts({"C"}));
        EXPECT_FALSE(fs::exists(Work("phone_backup.ics")));
    }
    // Carrying only to the phone needs no master.
    SetOption("PhoneToCal", 0);
    ASSERT_TRUE(Run()) << m_View.GetStatus();
    EXPECT_EQ(PhoneTexts(), Texts({"A", "B", "C"}));
    std::set<std::string> files;
    for (const auto& item : fs::directory_iterator(m_Env.WorkDir()))
        if (!IsTimeStampedCopy(item.path().filename().string()))
            files.insert(item.path().filename().string());
    EXPECT_EQ(files, (std::set<std::string>{"quelle.ics", "zweite.ics", "phone.ics", "local.ics", "phone_backup.ics",
                                            "local_backup.ics", "Merilo.log", "Merilo.lock", "Verlauf"}));
    EXPECT_EQ(FileTexts(Work("quelle.ics")), Texts({"A"}));
    EXPECT_EQ(FileTexts(Work("zweite.ics")), Texts({"B"}));
}

// A single calendar with no master chosen is the master: the phone's entry
// reaches it, and the runs after the first change nothing on either side.
TEST_F(SyncTest, SingleCalendarIsTheMaster)
{
    WriteCalendarFile(Work("quelle.ics"), {"A"});
    UseCalendars({"quelle.ics"}, "");
    AddToPhone("C");
    Connect();
    ASSERT_TRUE(Run()) << m_View.GetStatus();
    EXPECT_EQ(PhoneTexts(), Texts({"A", "C"}));
    EXPECT_EQ(FileTexts(Work("quelle.ics")), Texts({"A", "C"}));
    for (int i = 0; i < 2; ++i) {
        const auto before = State();
        ASSERT_TRUE(Run()) << m_View.GetStatus();
        EXPECT_TRUE(ResultListsEmpty()) << m_View.GetStatus();
        EXPECT_EQ(State(), before);
    }
    // The choice stays the user's: the profile still names no master.
    EXPECT_EQ(m_Profile.GetProfileString(kDestinationCalendarSection, "1-Name"), "");
}

// Without a connection the run stops after the pause: no file is written and
// the log of the previous run stays.
TEST_F(SyncTest, NoPhoneConnectedWritesNothing)
{
    WriteCalendarFile(Work("kalender.ics"), {"A"});
    WriteWholeFile(Work("Merilo.log"), "alter Lauf");
    const auto before = State();
    EXPECT_FALSE(Run());
    EXPECT_EQ(StatusLines().back(), "keine Verbindung zum Telefon");
    EXPECT_EQ(CountLines("Lade Telefon-Kalender..."), 0);
    EXPECT_EQ(State(), before);
    EXPECT_EQ(ReadWholeFile(Work("Merilo.log")), "alter Lauf");
    EXPECT_FALSE(m_View.IsBusy());
}

namespace {
// Notes whether the view was busy whenever the run handed messages on.
class CBusyWatch : public IMessagePump {
public:
    explicit CBusyWatch(CMeriloView& view) : m_View(view) {}
    void Pump() override { (m_View.IsBusy() ? m_iBusy : m_iIdle)++; }
    CMeriloView& m_View;
    int m_iBusy = 0;
    int m_iIdle = 0;
};
} // namespace

// The busy flag holds through the whole run and is released after it, also
// when the run stops early.
TEST_F(SyncTest, BusyDuringTheRunOnly)
{
    CBusyWatch watch(m_View);
    m_View.SetMessagePump(&watch);
    WriteCalendarFile(Work("kalender.ics"), {"A", "B"});
    AddToPhone("C");
    Connect();
    ASSERT_TRUE(Run());
    EXPECT_GT(watch.m_iBusy, 0);
    EXPECT_EQ(watch.m_iIdle, 0);
    EXPECT_FALSE(m_View.IsBusy());

    fs::remove(Work("kalender.ics"));
    EXPECT_FALSE(Run());
    EXPECT_FALSE(m_View.IsBusy());
    m_View.SetMessagePump(&m_Pump);
}

// A second run while one is going on is refused.
TEST_F(SyncTest, NoRunInsideARun)
{
    m_View.SetBusy(true);
    EXPECT_FALSE(Run());
    EXPECT_EQ(m_View.GetStatus(), "");
    m_View.SetBusy(false);
}
} // namespace
