#include <filesystem>
#include <functional>

#include "settings/calendarinfo.h"
#include "settings/passwordprotect.h"
#include "stores/httpclient.h"
#include "tests/support/handmadecaldav.h"
#include "tests/support/localserver.h"
#include "tests/support/radicaleserver.h"
#include "tests/sync/syncfixture.h"

namespace fs = std::filesystem;

namespace {
using Summaries = std::multiset<std::string>;

// A CalDAV calendar on Radicale, source and master at once.
class SyncCalDavTest : public SyncTest {
protected:
    void UseServer(const std::string& password = "")
    {
        m_Profile.WriteProfileString(kTrustedCertificatesSection, TrustKey(m_Server.HostPort()), m_Server.Pin());
        UseServerCalendar(CCalendarInfo(m_Server.Name("kalender"), m_Server.User(),
                                        password.empty() ? m_Server.Password() : password));
    }
    void ExpectNoPassword() { ExpectSecretNowhere(m_Server.Password()); }

    CRadicaleServer m_Server;
};
} // namespace

// First run both ways, a deletion on the phone reaches the server, the
// run after that changes nothing.
TEST_F(SyncCalDavTest, BothWaysDeletionAndStableSecondRun)
{
    m_Server.MakeCalendar("kalender");
    m_Server.PutEvent("kalender", "server-1", "Vom Server");
    UseServer();
    AddToPhone("Vom Telefon");
    Connect();

    ASSERT_TRUE(Run()) << m_View.GetStatus();
    EXPECT_EQ(PhoneTexts(), (Texts{"Vom Server", "Vom Telefon"}));
    EXPECT_EQ(m_Server.Summaries("kalender"), (Summaries{"Vom Server", "Vom Telefon"}));

    DeleteFromPhoneByText("Vom Telefon");
    ASSERT_TRUE(Run()) << m_View.GetStatus();
    EXPECT_EQ(PhoneTexts(), (Texts{"Vom Server"}));
    EXPECT_EQ(m_Server.Summaries("kalender"), (Summaries{"Vom Server"}));

    ASSERT_TRUE(Run()) << m_View.GetStatus();
    EXPECT_TRUE(ResultListsEmpty()) << m_View.GetStatus();
    EXPECT_EQ(PhoneTexts(), (Texts{"Vom Server"}));
    EXPECT_EQ(m_Server.Summaries("kalender"), (Summaries{"Vom Server"}));
    ExpectNoPassword();
}

// Wrong password, a certificate nobody trusts, the server down: the run
// stops before any change.
TEST_F(SyncCalDavTest, FailuresStopTheRunAndChangeNothing)
{
    m_Server.MakeCalendar("kalender");
    m_Server.PutEvent("kalender", "server-1", "Vom Server");
    UseServer();
    Connect();
    ASSERT_TRUE(Run()) << m_View.GetStatus();
    AddToPhone("Neu im Telefon");

    struct Case {
        const char* pScenario;
        const char* pReason;
        std::function<void()> breakIt;
    };
    const Case cases[] = {
        {"wrong password", "Anmeldung abgelehnt", [&] { UseServer("falsch-456"); }},
        {"certificate not trusted", "Zertifikat von 127.0.0.1 ist nicht vertrauenswürdig",
         [&] {
             UseServer();
             m_Profile.WriteProfileString(kTrustedCertificatesSection, TrustKey(m_Server.HostPort()), "");
         }},
        {"server down",
         "Server nicht erreichbar",
         [&] {
             UseServer();
             m_Server.Stop();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pScenario);
        c.breakIt();
        ExpectRunStopsChangingNothing(c.pReason);
        EXPECT_EQ(m_Server.Summaries("kalender"), (Summaries{"Vom Server"}));
        EXPECT_EQ(m_View.GetStatus().find("falsch-456"), std::string::npos);
        ExpectNoPassword();
    }
}

// "caldav+http://" to another machine: a confirmed calendar is read and
// written by the run like any other; the same record in a profile without
// the confirmation (a hand edit) is refused and nothing changes.
TEST_F(SyncTest, UnencryptedCalDavOfAnotherMachineOnlyWhenConfirmed)
{
    CRadicaleServer server(false);
    const std::string name = AsOtherMachine(server.Name("kalender"));
    if (name.empty())
        GTEST_SKIP() << "libcurl resolves no *.localhost names";
    server.MakeCalendar("kalender");
    server.PutEvent("kalender", "server-1", "Vom Server");
    std::string problem;
    ASSERT_TRUE(EnsurePasswordKey(problem)) << problem;
    const auto store = [&](bool bConfirmed) {
        CCalendarInfo info(name, server.User(), server.Password());
        info.m_bUnencryptedConfirmed = bConfirmed;
        CCalendarInfoList sources;
        sources.Add(info);
        sources.Save(m_Profile, kSourceCalendarSection);
        info.Save(m_Profile, kDestinationCalendarSection);
    };
    store(true);
    AddToPhone("Vom Telefon");
    Connect();

    ASSERT_TRUE(Run()) << m_View.GetStatus();
    EXPECT_EQ(PhoneTexts(), (Texts{"Vom Server", "Vom Telefon"}));
    EXPECT_EQ(server.Summaries("kalender"), (Summaries{"Vom Server", "Vom Telefon"}));

    store(false);
    AddToPhone("Neu im Telefon");
    const auto state = State();
    EXPECT_FALSE(Run());
    EXPECT_NE(m_View.GetStatus().find("nach der Bestätigung"), std::string::npos) << m_View.GetStatus();
    EXPECT_EQ(State(), state);
    EXPECT_EQ(server.Summaries("kalender"), (Summaries{"Vom Server", "Vom Telefon"}));
    EXPECT_EQ(m_View.GetStatus().find(server.Password()), std::string::npos);
}

namespace {
// Resources the server lists but does not hand over (403, 404, no data) are
// unread: the run names them and fails, deletes nothing on the phone for
// them, holds back the deletion that is real until the whole calendar can be
// read, and writes nothing to the server. Once the server hands everything
// over, the deletion goes through and the runs after it change nothing.
TEST_F(SyncTest, CalDavResourcesNotHandedOverDeleteNothing)
{
    CHandMadeCalDav server;
    Texts all;
    for (int i = 0; i < 9; ++i) {
        server.Put("e" + std::to_string(i), "Termin " + std::to_string(i));
        all.insert("Termin " + std::to_string(i));
    }
    UseServerCalendar(CCalendarInfo(server.Name(), "anna", "geheim"));
    Connect();
    ASSERT_TRUE(Run()) << m_View.GetStatus();
    ASSERT_EQ(PhoneTexts(), all);

    server.Configure(R"({"status": {"e1.ics": "403", "e2.ics": "response404", "e3.ics": "nodata",
                                    "e4.ics": "403"}})");
    fs::remove(server.Store() / "e0.ics");
    const std::size_t writes = server.Writes().size();
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(Run()) << m_View.GetStatus();
        EXPECT_EQ(PhoneTexts(), all);
        for (const char* name : {"e1.ics", "e2.ics", "e3.ics", "e4.ics"})
            EXPECT_NE(m_View.GetStatus().find(std::string("/anna/kalender/") + name), std::string::npos) << name;
        EXPECT_EQ(CountLines("Solange nicht alle Einträge des Kalenders gelesen sind, wird im Telefon nichts "
                             "gelöscht; 5 Einträge bleiben dort."),
                  1)
            << m_View.GetStatus();
        EXPECT_EQ(server.Writes().size(), writes);
    }

    server.Configure("{}");
    all.erase("Termin 0");
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(Run()) << m_View.GetStatus();
        EXPECT_EQ(PhoneTexts(), all);
        if (i > 0) {
            EXPECT_TRUE(ResultListsEmpty()) << m_View.GetStatus();
        }
    }
    EXPECT_EQ(server.Writes().size(), writes);
}
} // namespace

// The window's preview with the server's calendar as source and master:
// the state folder stays as it was (no copy of the collection, no log),
// before the first run and after it; the run afterwards does the work.
TEST_F(SyncCalDavTest, PreviewLeavesTheStateFolderAlone)
{
    m_Server.MakeCalendar("kalender");
    m_Server.PutEvent("kalender", "server-1", "Vom Server");
    UseServer();
    AddToPhone("Vom Telefon");
    Connect();
    auto Files = [&] {
        std::map<std::string, std::string> files;
        for (const auto& item : fs::recursive_directory_iterator(m_Env.WorkDir()))
            files[item.path().string()] = item.is_regular_file() ? ReadWholeFile(item.path()) : "(Ordner)";
        return files;
    };
    for (int run = 0; run < 2; ++run) {
        const auto before = Files();
        const Summaries onServer = m_Server.Summaries("kalender");
        EXPECT_TRUE(m_View.OnSyncPreview()) << m_View.GetStatus();
        EXPECT_NE(m_View.GetStatus().find(run == 0 ? "Vom Server" : "Noch eins"), std::string::npos)
            << m_View.GetStatus();
        EXPECT_EQ(Files(), before) << "run " << run;
        EXPECT_EQ(m_Server.Summaries("kalender"), onServer);
        if (run == 0)
            ASSERT_TRUE(Run()) << m_View.GetStatus();
        AddToPhone("Noch eins");
    }
}
