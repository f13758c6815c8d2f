#include <functional>
#include <ostream>

#include "settings/calendarinfo.h"
#include "settings/passwordprotect.h"
#include "tests/support/ftpserver.h"
#include "tests/sync/syncfixture.h"

namespace fs = std::filesystem;

namespace {
constexpr const char* kAborted = "Synchronisation abgebrochen, es wurde nichts geändert.";

// After one good run both sides change, so a run that went on would change
// the phone, the master and the snapshots.
class SyncSafetyTest : public SyncTest {
protected:
    void Establish()
    {
        WriteCalendarFile(Work("kalender.ics"), {"A", "B"});
        WriteCalendarFile(Work("zweite.ics"), {"Z"});
        UseCalendars({"kalender.ics", "zweite.ics"}, "kalender.ics");
        AddToPhone("P");
        Connect();
        ASSERT_TRUE(Run()) << m_View.GetStatus();
        AddToPhone("Neu im Telefon");
        DeleteFromPhoneByText("A");
        AddToFile(Work("kalender.ics"), "Neu im Kalender");
        RemoveFromFile(Work("kalender.ics"), "B");
    }

    // The run stopped with the given line before the abort line, and nothing
    // but the log changed; the log holds the run up to its last line.
    struct Before {
        std::map<std::string, std::string> state;
        std::set<std::string> copies;
    };
    Before Capture() const
    {
        Before before{State(), {}};
        for (const auto& item : fs::directory_iterator(m_Env.WorkDir()))
            if (IsTimeStampedCopy(item.path().filename().string()))
                before.copies.insert(item.path().filename().string());
        return before;
    }

    void ExpectStoppedUnchanged(const Before& before, const std::string& reason)
    {
        const std::vector<std::string> lines = StatusLines();
        auto it = std::find(lines.begin(), lines.end(), kAborted);
        ASSERT_NE(it, lines.end()) << m_View.GetStatus();
        EXPECT_NE(std::find(lines.begin(), it, reason), it) << m_View.GetStatus();
        EXPECT_EQ(lines.back(), "Erstelle Logdatei...");
        EXPECT_EQ(CountLines("Sichere Master-Kalender..."), 0);
        const Before after = Capture();
        EXPECT_EQ(after.state, before.state);
        EXPECT_EQ(after.copies, before.copies);
        // The run's lines after the line with its time.
        const std::string log = ReadWholeFile(Work("Merilo.log"));
        EXPECT_EQ(log.rfind("Lauf vom ", 0), 0u) << log;
        EXPECT_EQ(log.substr(std::min(log.find("\r\n"), log.size())), m_View.GetStatus());
        EXPECT_FALSE(m_View.IsBusy());
    }
};

struct BrokenLoad {
    const char* name;
    std::function<void(SyncSafetyTest&)> breakIt;
    const char* reason;
};
void PrintTo(const BrokenLoad& c, std::ostream* os)
{
    *os << c.name;
}

const BrokenLoad kBrokenLoads[] = {
    {"MasterFileMissing", [](SyncSafetyTest& t) { fs::remove(t.Work("kalender.ics")); },
     "Der Quellkalender kalender.ics ist nicht lesbar oder fehlt."},
    {"MasterIsAFolder",
     [](SyncSafetyTest& t) {
         fs::remove(t.Work("kalender.ics"));
         fs::create_directory(t.Work("kalender.ics"));
     },
     "Der lokale Kalender konnte nicht vollständig erstellt werden."},
    {"MasterCutShort",
     [](SyncSafetyTest& t) {
         const std::string content = ReadWholeFile(t.Work("kalender.ics"));
         WriteWholeFile(t.Work("kalender.ics"), content.substr(0, content.find("END:VEVENT")));
     },
     "Der lokale Kalender konnte nicht vollständig erstellt werden."},
    {"SecondSourceVanished", [](SyncSafetyTest& t) { fs::remove(t.Work("zweite.ics")); },
     "Der Quellkalender zweite.ics ist nicht lesbar oder fehlt."},
    {"PhoneSnapshotCutShort",
     [](SyncSafetyTest& t) {
         const std::string content = ReadWholeFile(t.Work("phone_backup.ics"));
         WriteWholeFile(t.Work("phone_backup.ics"), content.substr(0, content.find("END:VEVENT")));
     },
     "Die Datei phone_backup.ics konnte nicht vollständig gelesen werden."},
    {"LocalSnapshotIsAFolder",
     [](SyncSafetyTest& t) {
         fs::remove(t.Work("local_backup.ics"));
         fs::create_directory(t.Work("local_backup.ics"));
     },
     "Die Datei local_backup.ics konnte nicht vollständig gelesen werden."},
};

class SyncBrokenLoad : public SyncSafetyTest, public ::testing::WithParamInterface<BrokenLoad> {};

// A calendar that cannot be read completely stops the run before any change.
TEST_P(SyncBrokenLoad, StopsWithNothingChanged)
{
    Establish();
    GetParam().breakIt(*this);
    const Before before = Capture();
    EXPECT_FALSE(Run());
    ExpectStoppedUnchanged(before, GetParam().reason);
}

INSTANTIATE_TEST_SUITE_P(Loads, SyncBrokenLoad, ::testing::ValuesIn(kBrokenLoads),
                         [](const auto& info) { return std::string(info.param.name); });

// A master named in the profile but not among the sources and missing is a
// failed load, not an empty master; it is not created either.
TEST_F(SyncSafetyTest, MissingMasterOutsideTheSourcesStops)
{
    Establish();
    UseCalendars({"kalender.ics", "zweite.ics"}, "anderer.ics");
    const Before before = Capture();
    EXPECT_FALSE(Run());
    ExpectStoppedUnchanged(before, "Der Master-Kalender anderer.ics ist nicht lesbar oder fehlt.");
    EXPECT_FALSE(fs::exists(Work("anderer.ics")));
}

// A phone read that fails in the middle (one entry, or the to-do status)
// stops the run.
TEST_F(SyncSafetyTest, PhoneReadFailingInTheMiddleStops)
{
    struct Case {
        const char* call;
        int iOffset;
    };
    for (const Case c : {Case{"GetNextCalendar", 2}, Case{"GetToDoStatus", 1}}) {
        SCOPED_TRACE(c.call);
        Establish();
        m_Gammu.Fail(c.call, m_Gammu.Count(c.call) + c.iOffset, ERR_UNKNOWN);
        const int iChanges = m_Gammu.Count("AddCalendar") + m_Gammu.Count("DeleteCalendar");
        const Before before = Capture();
        EXPECT_FALSE(Run());
        ExpectStoppedUnchanged(before, "Der Telefonkalender konnte nicht vollständig gelesen werden.");
        EXPECT_EQ(m_Gammu.Count("AddCalendar") + m_Gammu.Count("DeleteCalendar"), iChanges);
        // Clean slate for the next case.
        for (const auto& entry : m_Phone.Calendar())
            m_Phone.DeleteCalendar(entry->Location);
        for (const char* name : {"phone_backup.ics", "local_backup.ics"})
            fs::remove(Work(name));
    }
}

// A master on an FTP server that is down stops the run; the server's file
// and everything here stay as they were.
TEST_F(SyncSafetyTest, FtpMasterWithServerDownStops)
{
    std::string problem;
    ASSERT_TRUE(EnsurePasswordKey(problem)) << problem;
    CFtpServer server;
    WriteCalendarFile(server.Root() / "master.ics", {"M"});
    WriteCalendarFile(Work("kalender.ics"), {"A"});
    CCalendarInfoList sources;
    sources.Add(CCalendarInfo("kalender.ics", "", ""));
    sources.Save(m_Profile, kSourceCalendarSection);
    CCalendarInfo("ftp://" + server.HostPort() + "/master.ics", server.User(), server.Password())
        .Save(m_Profile, kDestinationCalendarSection);
    Connect();
    ASSERT_TRUE(Run()) << m_View.GetStatus();
    EXPECT_EQ(PhoneTexts(), Texts({"A"}));

    AddToPhone("Neu im Telefon");
    const std::string remote = ReadWholeFile(server.Root() / "master.ics");
    server.Stop();
    const Before before = Capture();
    EXPECT_FALSE(Run());
    ExpectStoppedUnchanged(before, "Der Master-Kalender ftp://" + server.HostPort() + "/master.ics konnte nicht gelesen werden.");
    EXPECT_EQ(ReadWholeFile(server.Root() / "master.ics"), remote);
    EXPECT_EQ(m_View.GetStatus().find(server.Password()), std::string::npos);
}
} // namespace

namespace {
// A component the reader cannot take stays untouched in its file. It is
// named once, although the file is read as source and as master, counted as
// skipped and not as a failure, and the run succeeds; so do the later runs,
// which change nothing.
TEST_F(SyncTest, UnreadableComponentIsSkippedOnceNotAFailure)
{
    const std::string broken = "BEGIN:VEVENT\r\nUID:kaputt\r\nSUMMARY:ohne Beginn\r\nEND:VEVENT\r\n";
    WriteCalendarFile(Work("kalender.ics"), {"A"});
    std::string content = ReadWholeFile(Work("kalender.ics"));
    content.insert(content.rfind("END:VCALENDAR"), broken);
    WriteWholeFile(Work("kalender.ics"), content);
    AddToPhone("P");
    Connect();
    const std::string line = "1 Eintrag in \"kalender.ics\" konnte nicht gelesen werden und wurde übersprungen.";
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(Run()) << m_View.GetStatus();
        EXPECT_EQ(CountLines(line), 1) << m_View.GetStatus();
        EXPECT_EQ(m_View.GetLastResult(), i == 0 ? "2 neu, 0 geändert, 0 gelöscht, 0 Fehler, 1 übersprungen"
                                                 : "0 neu, 0 geändert, 0 gelöscht, 0 Fehler, 1 übersprungen");
        EXPECT_NE(ReadWholeFile(Work("kalender.ics")).find(broken), std::string::npos);
        EXPECT_EQ(PhoneTexts(), Texts({"A", "P"}));
    }
}
} // namespace
