#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "model/calendar.h"
#include "tests/support/dummyphone.h"
#include "tests/support/viewfixture.h"

namespace fs = std::filesystem;

namespace {
const std::string kEmptyCalendarFile = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n\r\nEND:VCALENDAR\r\n";

const std::vector<std::string> kBackupLines = {"Lade Kalender und Aufgaben aus Telefon...",
                                               "Sichere Kalender und Aufgaben...", "Sicherung beendet"};

// Notes whether the view is busy each time a long loop hands messages on.
class CBusyProbe : public IMessagePump {
public:
    explicit CBusyProbe(const CMeriloView& view) : m_View(view) {}
    void Pump() override { m_Seen.push_back(m_View.IsBusy()); }
    const CMeriloView& m_View;
    std::vector<bool> m_Seen;
};
} // namespace

class BackupCommand : public MeriloViewTest {
protected:
    BackupCommand() { m_View.SetSaveFileChoice(&m_SaveFile); }
    void Connect()
    {
        m_View.SetGammuConfigPath(m_Phone.GammuRC());
        ASSERT_TRUE(m_View.ConnectPhone());
        m_View.ClearStatus();
    }
    void FillPhone()
    {
        m_Phone.AddCalendar(*MakeCalendarEntry(GSM_CAL_MEETING, MakeDate(2099, 5, 1, 9, 0), "Zahnarzt"));
        m_Phone.AddCalendar(*MakeCalendarEntry(GSM_CAL_BIRTHDAY, MakeDate(2099, 6, 2), "Geburtstag Jürgen"));
        m_Phone.AddCalendar(*MakeCalendarEntry(GSM_CAL_CALL, MakeDate(2099, 7, 3, 18, 30), "Anruf Oma"));
        m_Phone.AddToDo(*MakeToDoEntry("Müll rausbringen"));
    }
    // The backup file as Merilo reads it.
    void ReadBack(CCalendar& calendar)
    {
        ASSERT_EQ(calendar.ReadFile(m_Target, "", ""), ERR_NONE);
    }
    std::vector<std::string> Tail(std::size_t n) const
    {
        const auto lines = StatusLines();
        return lines.size() < n ? lines : std::vector<std::string>(lines.end() - n, lines.end());
    }

    CDummyPhone m_Phone;
    CTempDir m_TargetDir;
    std::string m_Target = m_TargetDir / "sicherung.ics";
    CFixedSaveFile m_SaveFile{m_Target};
};

// A phone without entries gives the bare frame: 47 bytes, and the three lines.
TEST_F(BackupCommand, EmptyPhoneGivesHeaderAndTrailerOnly)
{
    Connect();
    EXPECT_TRUE(m_View.OnBackupCalendar());
    EXPECT_EQ(ReadWholeFile(m_Target), kEmptyCalendarFile);
    EXPECT_EQ(fs::file_size(m_Target), 47u);
    EXPECT_EQ(StatusLines(), (std::vector<std::string>{"", kBackupLines[0], kBackupLines[1], kBackupLines[2]}));
    EXPECT_FALSE(m_View.IsBusy());
}

// Every calendar and to-do entry of the phone is in the file.
TEST_F(BackupCommand, FileHoldsEveryPhoneEntry)
{
    FillPhone();
    Connect();
    EXPECT_TRUE(m_View.OnBackupCalendar());
    EXPECT_EQ(Tail(3), kBackupLines);
    CCalendar backup(m_Profile);
    ReadBack(backup);
    EXPECT_EQ(RecordTexts(backup.CalendarEntries()),
              (std::vector<std::string>{"Zahnarzt", "Geburtstag Jürgen", "Anruf Oma"}));
    EXPECT_EQ(RecordTexts(backup.ToDoEntries()), std::vector<std::string>{"Müll rausbringen"});
    // The backup reads the phone and changes nothing on it.
    EXPECT_EQ(m_Phone.Calendar().size(), 3u);
    EXPECT_EQ(m_Phone.ToDos().size(), 1u);
}

// An existing file is replaced whole, without a time-stamped copy beside it.
TEST_F(BackupCommand, OverwritesAnExistingFile)
{
    WriteWholeFile(m_Target, "alter Inhalt, viel länger als die neue Sicherung es sein wird\n");
    Connect();
    EXPECT_TRUE(m_View.OnBackupCalendar());
    EXPECT_EQ(ReadWholeFile(m_Target), kEmptyCalendarFile);
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(m_TargetDir.Path()))
        names.push_back(item.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"sicherung.ics"});
}

// Cancelling the file choice leaves the status pane and the disk alone.
TEST_F(BackupCommand, CancellingTheFileChoice)
{
    Connect();
    m_SaveFile.m_Path.reset();
    EXPECT_FALSE(m_View.OnBackupCalendar());
    EXPECT_EQ(m_SaveFile.m_iAsked, 1);
    EXPECT_EQ(StatusLines(), std::vector<std::string>{""});
    EXPECT_FALSE(fs::exists(m_Target));
}

// Without a connection the file is chosen first, then the command ends.
TEST_F(BackupCommand, NoConnection)
{
    EXPECT_FALSE(m_View.OnBackupCalendar());
    EXPECT_EQ(m_SaveFile.m_iAsked, 1);
    EXPECT_EQ(StatusLines(), (std::vector<std::string>{"", "keine Verbindung zum Telefon"}));
    EXPECT_FALSE(fs::exists(m_Target));
    EXPECT_FALSE(m_View.IsBusy());
}

// One read failing: what was read goes beside the chosen file under a name
// that says it is incomplete, the user is told, and the command does not
// count as done.
TEST_F(BackupCommand, IncompleteReadIsWrittenBesideAndReported)
{
    FillPhone();
    Connect();
    m_Gammu.Fail("GetNextCalendar", 2, ERR_UNKNOWN);
    EXPECT_FALSE(m_View.OnBackupCalendar());
    const std::string incomplete = m_TargetDir / "sicherung.unvollständig.ics";
    const auto lines = StatusLines();
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[1], kBackupLines[0]);
    EXPECT_EQ(lines[2].rfind("Gammu Fehler: ", 0), 0u) << lines[2];
    EXPECT_NE(lines[3].find("unvollständig"), std::string::npos) << lines[3];
    EXPECT_EQ(lines[4], kBackupLines[1]);
    EXPECT_EQ(lines[5], "Die unvollständige Sicherung steht in " + incomplete + "; " + m_Target +
                            " bleibt unverändert.");
    EXPECT_FALSE(fs::exists(m_Target));
    CCalendar backup(m_Profile);
    ASSERT_EQ(backup.ReadFile(incomplete, "", ""), ERR_NONE);
    EXPECT_EQ(backup.GetCalendarCount(), 2u);
    EXPECT_EQ(RecordTexts(backup.ToDoEntries()), std::vector<std::string>{"Müll rausbringen"});
    EXPECT_FALSE(m_View.IsBusy());
}

// An old backup survives every read that is not complete; a complete read
// replaces it. Nothing but the target and the incomplete file is left in the
// folder.
TEST_F(BackupCommand, OldBackupSurvivesEveryIncompleteRead)
{
    const std::string kOld = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nalte, gute Sicherung\r\nEND:VCALENDAR\r\n";
    struct Case {
        const char* name;
        const char* failCall; // nullptr: the read is complete
        int iNth;
        bool bOld; // a backup is at the target before
        std::size_t iIncomplete; // entries in the incomplete file; 0: no such file
        GSM_Error error = ERR_UNKNOWN;
    };
    const Case cases[] = {
        {"complete read over an old backup", nullptr, 0, true, 0},
        {"one calendar entry fails, old backup", "GetNextCalendar", 2, true, 3},
        {"one calendar entry fails, no old backup", "GetNextCalendar", 2, false, 3},
        {"the to-do status fails after the calendar", "GetToDoStatus", 1, true, 3},
        {"the to-do fails", "GetNextToDo", 1, true, 3},
        {"nothing read at all", "GetCalendarStatus", 1, true, 0},
        // A silent phone ends the read at its first time-out.
        {"the phone stops answering", "GetNextCalendar", 2, true, 1, ERR_TIMEOUT},
    };
    FillPhone();
    Connect();
    const std::string incomplete = m_TargetDir / "sicherung.unvollständig.ics";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(m_Target);
        fs::remove(incomplete);
        if (c.bOld)
            WriteWholeFile(m_Target, kOld);
        m_Gammu = CScriptedGammu();
        if (c.failCall != nullptr)
            m_Gammu.Fail(c.failCall, c.iNth, c.error);
        m_View.ClearStatus();

        EXPECT_EQ(m_View.OnBackupCalendar(), c.failCall == nullptr);
        const auto lines = StatusLines();
        if (c.failCall == nullptr) {
            EXPECT_EQ(lines.back(), kBackupLines[2]);
            CCalendar backup(m_Profile);
            ReadBack(backup);
            EXPECT_EQ(backup.GetCalendarCount() + backup.GetToDoCount(), 4u);
        } else {
            EXPECT_EQ(std::count(lines.begin(), lines.end(), kBackupLines[2]), 0);
            EXPECT_NE(lines.back().find(m_Target + " bleibt unverändert."), std::string::npos) << lines.back();
            if (c.bOld)
                EXPECT_EQ(ReadWholeFile(m_Target), kOld);
            else
                EXPECT_FALSE(fs::exists(m_Target));
        }
        EXPECT_EQ(fs::exists(incomplete), c.iIncomplete > 0);
        if (c.iIncomplete > 0) {
            CCalendar partial(m_Profile);
            ASSERT_EQ(partial.ReadFile(incomplete, "", ""), ERR_NONE);
            EXPECT_EQ(partial.GetCalendarCount() + partial.GetToDoCount(), c.iIncomplete);
        }
        std::size_t iFiles = 0;
        for (const auto& item : fs::directory_iterator(m_TargetDir.Path())) {
            const std::string name = item.path().filename().string();
            EXPECT_TRUE(name == "sicherung.ics" || name == "sicherung.unvollständig.ics") << name;
            ++iFiles;
        }
        EXPECT_EQ(iFiles, std::size_t(c.bOld || c.failCall == nullptr) + (c.iIncomplete > 0 ? 1 : 0));
        EXPECT_FALSE(m_View.IsBusy());
    }
}

// The incomplete file's name keeps the chosen folder and extension.
TEST_F(BackupCommand, IncompleteNameFollowsTheChosenName)
{
    FillPhone();
    Connect();
    const struct {
        std::string chosen;
        std::string incomplete;
    } cases[] = {
        {"kalender.sicherung.ics", "kalender.sicherung.unvollständig.ics"},
        {"ohne-endung", "ohne-endung.unvollständig"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chosen);
        m_SaveFile.m_Path = (m_TargetDir.Path() / c.chosen).string();
        m_Gammu = CScriptedGammu();
        m_Gammu.Fail("GetNextToDo", 1, ERR_TIMEOUT);
        EXPECT_FALSE(m_View.OnBackupCalendar());
        EXPECT_TRUE(fs::exists(m_TargetDir.Path() / c.incomplete));
        EXPECT_FALSE(fs::exists(m_TargetDir.Path() / c.chosen));
    }
}

// A file that cannot be written is reported and not called a finished backup.
TEST_F(BackupCommand, UnwritableFileIsReported)
{
    m_SaveFile.m_Path = (m_TargetDir.Path() / "fehlt" / "sicherung.ics").string();
    Connect();
    EXPECT_FALSE(m_View.OnBackupCalendar());
    const auto lines = StatusLines();
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[2], kBackupLines[1]);
    EXPECT_NE(lines.back(), kBackupLines[2]);
    EXPECT_FALSE(lines.back().empty());
    EXPECT_FALSE(m_View.IsBusy());
}

// The busy flag holds while the phone is read and the file written.
TEST_F(BackupCommand, BusyWhileReadingAndWriting)
{
    FillPhone();
    Connect();
    CBusyProbe probe(m_View);
    m_View.SetMessagePump(&probe);
    EXPECT_TRUE(m_View.OnBackupCalendar());
    m_View.SetMessagePump(&m_Pump);
    ASSERT_FALSE(probe.m_Seen.empty());
    EXPECT_EQ(probe.m_Seen, std::vector<bool>(probe.m_Seen.size(), true));
    EXPECT_FALSE(m_View.IsBusy());
}

// A backup started while another command runs (from the command line, or a
// re-entrant call) does nothing, not even ask for the file.
TEST_F(BackupCommand, StartedWhileBusyDoesNothing)
{
    FillPhone();
    Connect();
    m_View.SetBusy(true);
    EXPECT_FALSE(m_View.OnBackupCalendar());
    EXPECT_EQ(m_SaveFile.m_iAsked, 0);
    EXPECT_FALSE(fs::exists(m_Target));
    EXPECT_EQ(m_View.GetStatus(), "");
    EXPECT_TRUE(m_View.IsBusy());
}
