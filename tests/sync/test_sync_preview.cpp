#include <algorithm>

#include "tests/sync/syncfixture.h"

namespace fs = std::filesystem;

namespace {
const Texts kSix = {"A", "B", "C", "D", "E", "F"};
constexpr const char* kCancelLine = "Abbruch auf Wunsch: die übrigen Änderungen holt der nächste Lauf nach.";

// Asks the view to stop right after the phone took its nth addition or
// deletion, as a click on "Abbrechen" in the middle of the writes does.
class CCancellingGammu : public CScriptedGammu {
public:
    CCancellingGammu(CMeriloView& view, const std::string& call, int nth) : m_View(view), m_Call(call), m_iNth(nth) {}
    GSM_Error AddCalendar(GSM_StateMachine* s, GSM_CalendarEntry* note) override
    {
        return After("AddCalendar", CScriptedGammu::AddCalendar(s, note));
    }
    GSM_Error DeleteCalendar(GSM_StateMachine* s, GSM_CalendarEntry* note) override
    {
        return After("DeleteCalendar", CScriptedGammu::DeleteCalendar(s, note));
    }

private:
    GSM_Error After(const std::string& call, GSM_Error error)
    {
        if (call == m_Call && Count(call) == m_iNth)
            m_View.RequestCancel();
        return error;
    }
    CMeriloView& m_View;
    std::string m_Call;
    int m_iNth;
};

// Hands the view back its own Gammu before a local one goes.
struct CGammuRestore {
    CMeriloView& view;
    CGammuApi& gammu;
    ~CGammuRestore() { view.SetGammuApi(&gammu); }
};

// Both sides hold A..F after one good run.
class SyncPreviewTest : public SyncTest {
protected:
    void Establish()
    {
        WriteCalendarFile(Work("kalender.ics"), {"A", "B", "C"});
        for (const char* text : {"D", "E", "F"})
            AddToPhone(text);
        Connect();
        ASSERT_TRUE(Run()) << m_View.GetStatus();
        ASSERT_EQ(PhoneTexts(), kSix);
    }

    // Runs three times; every run succeeds and the last two change nothing.
    void ExpectConverged(const Texts& both)
    {
        std::map<std::string, std::string> last;
        for (int i = 0; i < 3; ++i) {
            EXPECT_TRUE(Run()) << "run " << i << m_View.GetStatus();
            EXPECT_EQ(PhoneTexts(), both) << "run " << i;
            EXPECT_EQ(FileTexts(Work("kalender.ics")), both) << "run " << i;
            if (i > 0) {
                EXPECT_EQ(State(), last) << "run " << i;
            }
            last = State();
        }
    }

    // Every file of the state folder and the phone, byte for byte, the log
    // and the time-stamped copies included.
    std::map<std::string, std::string> AllBytes() const
    {
        std::map<std::string, std::string> bytes;
        for (const fs::path& root : {m_Env.WorkDir(), m_Phone.PhoneDir()})
            for (const auto& item : fs::recursive_directory_iterator(root))
                if (item.is_regular_file())
                    bytes[item.path().string()] = ReadWholeFile(item.path());
        return bytes;
    }

    bool HasLineAfter(const std::string& heading, const std::string& line) const
    {
        const auto lines = StatusLines();
        auto it = std::find(lines.begin(), lines.end(), heading);
        return it != lines.end() && std::find(it, lines.end(), line) != lines.end();
    }
};
} // namespace

// The preview goes through the loads and comparisons, lists what a run would
// do with date and time, and changes no byte on the phone or in any file;
// the run after it does exactly that.
TEST_F(SyncPreviewTest, PreviewListsTheChangesAndWritesNothing)
{
    Establish();
    AddToFile(Work("kalender.ics"), "G");
    AddToFile(Work("kalender.ics"), "ToDo H");
    RemoveFromFile(Work("kalender.ics"), "A");
    AddToPhone("P");
    const auto before = AllBytes();

    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(m_View.OnSyncPreview()) << m_View.GetStatus();
        EXPECT_EQ(AllBytes(), before) << "preview " << i;
    }
    EXPECT_TRUE(HasLineAfter("Im Telefon fehlende Einträge:", "10.01.2099 10:00  G")) << m_View.GetStatus();
    EXPECT_TRUE(HasLineAfter("Im Telefon fehlende Einträge:", "ohne Termin        ToDo H")) << m_View.GetStatus();
    EXPECT_TRUE(HasLineAfter("Im lokalen Kalender fehlende Einträge:", "10.01.2099 10:00  P"));
    EXPECT_TRUE(HasLineAfter("Im lokalen Kalender gelöschte Einträge:", "10.01.2099 10:00  A"));
    const std::string counts =
        "Vorschau: zum Telefon 2 neu, 0 geändert, 1 gelöscht; zum Kalender 1 neu, 0 geändert, 0 gelöscht.";
    EXPECT_EQ(CountLines(counts), 1);
    EXPECT_EQ(m_View.GetLastResult(), counts);
    EXPECT_EQ(CountLines("Vorschau beendet, es wurde nichts geändert."), 1);
    EXPECT_EQ(CountLines("Erstelle Logdatei..."), 0);
    EXPECT_FALSE(m_View.IsBusy());

    EXPECT_TRUE(Run());
    EXPECT_EQ(m_View.GetLastResult(), "3 neu, 0 geändert, 1 gelöscht, 0 Fehler");
    EXPECT_EQ(PhoneTexts(), Texts({"B", "C", "D", "E", "F", "G", "ToDo H", "P"}));
}

// A phone that suddenly reads empty: the preview shows the warning and what
// a run would delete, asks nothing and changes nothing.
TEST_F(SyncPreviewTest, PreviewOfAWipeAsksNothing)
{
    Establish();
    for (const char* text : {"D", "E", "F", "A", "B", "C"})
        DeleteFromPhoneByText(text);
    const auto before = AllBytes();
    EXPECT_TRUE(m_View.OnSyncPreview());
    EXPECT_TRUE(m_Questions.m_Warnings.empty());
    EXPECT_EQ(CountLines("Eine Synchronisation würde hier nachfragen, bevor sie etwas ändert."), 1);
    EXPECT_EQ(AllBytes(), before);
}

// The summary of a run counts only what happened: a refused addition is an
// error, not an entry sent.
TEST_F(SyncPreviewTest, SummaryCountsWhatReallyHappened)
{
    Establish();
    AddToFile(Work("kalender.ics"), "G");
    AddToFile(Work("kalender.ics"), "H");
    AddToPhone("P");
    m_Gammu.Fail("AddCalendar", m_Gammu.Count("AddCalendar") + 2, ERR_PERMISSION);
    EXPECT_FALSE(Run());
    EXPECT_EQ(m_View.GetLastResult(), "2 neu, 0 geändert, 0 gelöscht, 1 Fehler");
    const auto lines = StatusLines();
    EXPECT_EQ(lines.back(), m_View.GetLastResult());
}

// "Abbrechen" in the middle of the phone writes stops between two entries;
// the next run sends the rest, nothing is doubled or lost. The first run
// put A, B and C onto the phone, so the fourth addition is G.
TEST_F(SyncPreviewTest, CancelBetweenAdditionsNextRunFinishes)
{
    CCancellingGammu gammu(m_View, "AddCalendar", 4);
    m_View.SetGammuApi(&gammu);
    CGammuRestore restore{m_View, m_Gammu};
    Establish();
    for (const char* text : {"G", "H", "I", "J"})
        AddToFile(Work("kalender.ics"), text);
    EXPECT_FALSE(Run());
    EXPECT_EQ(CountLines(kCancelLine), 1) << m_View.GetStatus();
    EXPECT_EQ(CountLines("Nicht alle Änderungen wurden zum Telefon übertragen."), 1);
    EXPECT_EQ(PhoneTexts(), Texts({"A", "B", "C", "D", "E", "F", "G"}));
    EXPECT_EQ(m_View.GetLastResult(), "1 neu, 0 geändert, 0 gelöscht, 0 Fehler");

    m_View.ClearCancel();
    ExpectConverged({"A", "B", "C", "D", "E", "F", "G", "H", "I", "J"});
}

TEST_F(SyncPreviewTest, CancelBetweenDeletionsNextRunFinishes)
{
    CCancellingGammu gammu(m_View, "DeleteCalendar", 1);
    m_View.SetGammuApi(&gammu);
    CGammuRestore restore{m_View, m_Gammu};
    Establish();
    for (const char* text : {"A", "B", "C"})
        RemoveFromFile(Work("kalender.ics"), text);
    EXPECT_FALSE(Run());
    EXPECT_EQ(CountLines(kCancelLine), 1) << m_View.GetStatus();
    EXPECT_EQ(PhoneTexts().size(), 5u);
    EXPECT_EQ(m_View.GetLastResult(), "0 neu, 0 geändert, 1 gelöscht, 0 Fehler");

    m_View.ClearCancel();
    ExpectConverged({"D", "E", "F"});
}

// "Abbrechen" before the first change: the run stops and nothing changes.
TEST_F(SyncPreviewTest, CancelBeforeChangesLeavesEverything)
{
    Establish();
    AddToFile(Work("kalender.ics"), "G");
    const auto before = State();
    m_View.RequestCancel();
    EXPECT_FALSE(Run());
    EXPECT_EQ(CountLines("Synchronisation abgebrochen, es wurde nichts geändert."), 1);
    EXPECT_EQ(State(), before);
    m_View.ClearCancel();
    ExpectConverged({"A", "B", "C", "D", "E", "F", "G"});
}
