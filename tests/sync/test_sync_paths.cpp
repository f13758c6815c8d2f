#include <ctime>

#include "model/calendar.h"
#include "settings/calendarinfo.h"
#include "settings/passwordprotect.h"
#include "sync/statefolder.h"
#include "tests/support/ftpserver.h"
#include "tests/sync/syncfixture.h"

namespace fs = std::filesystem;

namespace {
constexpr const char* kAborted = "Synchronisation abgebrochen, es wurde nichts geändert.";

std::set<std::string> MasterCopies(const fs::path& folder, const std::string& name = "kalender.ics")
{
    std::set<std::string> copies;
    for (const auto& item : fs::directory_iterator(folder)) {
        const std::string file = item.path().filename().string();
        if (SyncTest::IsTimeStampedCopy(file) && file.ends_with("_" + name))
            copies.insert(file);
    }
    return copies;
}

// The name the master's copy gets in the given second.
std::string CopyNameAt(std::time_t when)
{
    std::tm local{};
    localtime_r(&when, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y_%m_%d_%H_%M_%S_", &local);
    return std::string(stamp) + "kalender.ics";
}

class SyncPathTest : public SyncTest {
protected:
    void Establish()
    {
        WriteCalendarFile(Work("kalender.ics"), {"A", "B"});
        AddToPhone("P");
        Connect();
        ASSERT_TRUE(Run()) << m_View.GetStatus();
        ASSERT_EQ(FileTexts(Work("kalender.ics")), Texts({"A", "B", "P"}));
    }
};

// A run that changes the master copies it first, once, with the old content;
// a run that changes nothing makes no copy and leaves the master's bytes alone.
TEST_F(SyncPathTest, MasterCopiedOnlyWhenChanged)
{
    Establish();
    const std::set<std::string> first = MasterCopies(m_Env.WorkDir());
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(FileTexts(Work(*first.begin())), Texts({"A", "B"}));
    EXPECT_EQ(CountLines("Sicherungskopie des Master-Kalenders: " + *first.begin()), 1)
        << m_View.GetStatus();

    const std::string master = ReadWholeFile(Work("kalender.ics"));
    const fs::file_time_type written = fs::last_write_time(Work("kalender.ics"));
    ASSERT_TRUE(Run());
    ASSERT_TRUE(Run());
    EXPECT_EQ(MasterCopies(m_Env.WorkDir()), first);
    EXPECT_EQ(ReadWholeFile(Work("kalender.ics")), master);
    EXPECT_EQ(fs::last_write_time(Work("kalender.ics")), written);
}

// Old copies beyond the newest 30 (a setting) go when a new one is made.
TEST_F(SyncPathTest, NewestThirtyMasterCopiesKept)
{
    Establish();
    for (int i = 0; i < 35; ++i)
        WriteWholeFile(Work("2001_01_01_00_" + std::to_string(10 + i) + "_00_kalender.ics"), "alt");
    AddToPhone("Q");
    ASSERT_TRUE(Run()) << m_View.GetStatus();
    EXPECT_EQ(MasterCopies(m_Env.WorkDir()).size(), 30u);
    EXPECT_FALSE(fs::exists(Work("2001_01_01_00_10_00_kalender.ics")));
    EXPECT_TRUE(fs::exists(Work("2001_01_01_00_44_00_kalender.ics")));

    m_Profile.WriteProfileInt("Settings", "KeptMasterCopies", 3);
    AddToPhone("R");
    ASSERT_TRUE(Run()) << m_View.GetStatus();
    EXPECT_EQ(MasterCopies(m_Env.WorkDir()).size(), 3u);
}

// A copy that cannot be made stops the run before the master, the phone or
// a snapshot changes, and the run says only what is true.
TEST_F(SyncPathTest, FailedMasterCopyChangesNothing)
{
    Establish();
    AddToPhone("Q");
    // A folder stands at the copy's name for the next seconds.
    const std::time_t now = std::time(nullptr);
    for (int i = 0; i < 30; ++i) {
        fs::remove(Work(CopyNameAt(now + i)));
        fs::create_directory(Work(CopyNameAt(now + i)));
    }
    const auto before = State();
    const std::string master = ReadWholeFile(Work("kalender.ics"));
    const int iChanges = m_Gammu.Count("AddCalendar") + m_Gammu.Count("DeleteCalendar");
    EXPECT_FALSE(Run());
    EXPECT_EQ(CountLines("Der Master-Kalender konnte nicht gesichert werden."), 1) << m_View.GetStatus();
    EXPECT_EQ(CountLines(kAborted), 1);
    EXPECT_EQ(CountLines("Aktualisiere Telefon..."), 0);
    EXPECT_EQ(ReadWholeFile(Work("kalender.ics")), master);
    EXPECT_EQ(State(), before);
    EXPECT_EQ(m_Gammu.Count("AddCalendar") + m_Gammu.Count("DeleteCalendar"), iChanges);
}

// The calendar itself: a write with a copy that fails leaves the file alone.
TEST_F(SyncPathTest, WriteWithFailedCopyLeavesTheFile)
{
    WriteCalendarFile(Work("kalender.ics"), {"A"});
    const std::string before = ReadWholeFile(Work("kalender.ics"));
    CCalendar calendar(m_Profile);
    ASSERT_EQ(calendar.ReadFile(Work("kalender.ics").string(), "", ""), ERR_NONE);
    calendar.AddCalendarEntry(**calendar.CalendarEntries().begin());
    const std::time_t now = std::time(nullptr);
    for (int i = 0; i < 30; ++i)
        fs::create_directory(Work(CopyNameAt(now + i)));
    EXPECT_FALSE(calendar.WriteFile(true));
    EXPECT_FALSE(calendar.TakeMessages().empty());
    EXPECT_EQ(ReadWholeFile(Work("kalender.ics")), before);
}

// A phone write that fails is said, the run does not end as a success, and
// the snapshots stay when the phone cannot be read back.
TEST_F(SyncPathTest, FailedPhoneWriteIsSaidAndRetried)
{
    Establish();
    AddToFile(Work("kalender.ics"), "C");
    m_Gammu.Fail("AddCalendar", m_Gammu.Count("AddCalendar") + 1, ERR_FULL);
    const std::string phoneSnapshot = ReadWholeFile(Work("phone_backup.ics"));
    EXPECT_FALSE(Run());
    EXPECT_EQ(CountLines("Nicht alle Änderungen wurden zum Telefon übertragen."), 1) << m_View.GetStatus();
    EXPECT_EQ(CountLines("Synchronisation beendet, aber nicht alles ist gelungen."), 1);
    EXPECT_EQ(CountLines("Synchronisation beendet."), 0);
    EXPECT_EQ(PhoneTexts(), Texts({"A", "B", "P"}));
    ASSERT_TRUE(Run()) << m_View.GetStatus();
    EXPECT_EQ(PhoneTexts(), Texts({"A", "B", "C", "P"}));
    EXPECT_EQ(FileTexts(Work("kalender.ics")), Texts({"A", "B", "C", "P"}));
}

// A master whose stored password cannot be opened is never read or written.
TEST_F(SyncPathTest, UnreadableMasterPasswordStops)
{
    std::string problem;
    ASSERT_TRUE(EnsurePasswordKey(problem)) << problem;
    WriteCalendarFile(Work("kalender.ics"), {"A"});
    CCalendarInfoList sources;
    sources.Add(CCalendarInfo("kalender.ics", "", ""));
    sources.Save(m_Profile, kSourceCalendarSection);
    m_Profile.WriteProfileString(kDestinationCalendarSection, "1-Name", "ftp://127.0.0.1:9/master.ics");
    m_Profile.WriteProfileString(kDestinationCalendarSection, "1-User", "anna");
    m_Profile.WriteProfileString(kDestinationCalendarSection, "1-Pass", "enc:v1:AAAAkaputt");
    AddToPhone("P");
    Connect();
    const auto before = State();
    EXPECT_FALSE(Run());
    EXPECT_EQ(CountLines(kAborted), 1) << m_View.GetStatus();
    EXPECT_EQ(State(), before);
    EXPECT_EQ(PhoneTexts(), Texts({"P"}));
}

// An FTP master whose server refuses the upload at the end of a run: the run
// fails, the snapshots stay, and the next run against a server that takes it
// brings the master up to date without doubling anything.
TEST_F(SyncPathTest, RefusedFtpUploadKeepsTheSnapshots)
{
    std::string problem;
    ASSERT_TRUE(EnsurePasswordKey(problem)) << problem;
    CFtpServer readOnly(FtpServerOptions{.bReadOnly = true});
    WriteCalendarFile(readOnly.Root() / "master.ics", {"M"});
    CCalendarInfoList sources;
    sources.Add(CCalendarInfo("ftp://" + readOnly.HostPort() + "/master.ics", readOnly.User(), readOnly.Password()));
    sources.Save(m_Profile, kSourceCalendarSection);
    CCalendarInfo("ftp://" + readOnly.HostPort() + "/master.ics", readOnly.User(), readOnly.Password())
        .Save(m_Profile, kDestinationCalendarSection);
    AddToPhone("P");
    Connect();
    EXPECT_FALSE(Run());
    EXPECT_EQ(CountLines("Die Schnappschüsse bleiben unverändert; der nächste Lauf holt die Änderungen nach."), 1)
        << m_View.GetStatus();
    EXPECT_FALSE(fs::exists(Work("phone_backup.ics")));
    EXPECT_EQ(FileTexts(readOnly.Root() / "master.ics"), Texts({"M"}));
    EXPECT_EQ(m_View.GetStatus().find(readOnly.Password()), std::string::npos);

    CFtpServer writable;
    fs::copy_file(readOnly.Root() / "master.ics", writable.Root() / "master.ics");
    CCalendarInfoList fresh;
    fresh.Add(CCalendarInfo("ftp://" + writable.HostPort() + "/master.ics", writable.User(), writable.Password()));
    fresh.Save(m_Profile, kSourceCalendarSection);
    CCalendarInfo("ftp://" + writable.HostPort() + "/master.ics", writable.User(), writable.Password())
        .Save(m_Profile, kDestinationCalendarSection);
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(Run()) << m_View.GetStatus();
        EXPECT_EQ(PhoneTexts(), Texts({"M", "P"}));
        EXPECT_EQ(FileTexts(writable.Root() / "master.ics"), Texts({"M", "P"}));
    }
}
} // namespace
