#include <filesystem>
#include <functional>

#include "settings/calendarinfo.h"
#include "settings/passwordprotect.h"
#include "stores/httpclient.h"
#include "tests/support/httpsserver.h"
#include "tests/sync/syncfixture.h"

namespace fs = std::filesystem;

namespace {
// One calendar file on an HTTPS server, source and master at once.
class SyncHttpsTest : public SyncTest {
protected:
    void UseServer(CHttpsServer& server)
    {
        m_Profile.WriteProfileString(kTrustedCertificatesSection, TrustKey(server.HostPort()), server.Pin());
        UseServerCalendar(CCalendarInfo(server.Url("termine.ics"), server.User(), server.Password()));
    }
    Texts ServerTexts(CHttpsServer& server) { return CopiedFileTexts(server.Root() / "termine.ics"); }
    void ExpectNoPassword(const CHttpsServer& server) { ExpectSecretNowhere(server.Password()); }
};
} // namespace

// First run both ways, a deletion on the phone reaches the server, and the
// run after that changes nothing.
TEST_F(SyncHttpsTest, BothWaysDeletionAndStableSecondRun)
{
    CHttpsServer server;
    UseServer(server);
    WriteCalendarFile(server.Root() / "termine.ics", {"Vom Server"});
    AddToPhone("Vom Telefon");
    Connect();

    ASSERT_TRUE(Run()) << m_View.GetStatus();
    EXPECT_EQ(PhoneTexts(), (Texts{"Vom Server", "Vom Telefon"}));
    EXPECT_EQ(ServerTexts(server), (Texts{"Vom Server", "Vom Telefon"}));

    DeleteFromPhoneByText("Vom Telefon");
    ASSERT_TRUE(Run()) << m_View.GetStatus();
    EXPECT_EQ(PhoneTexts(), (Texts{"Vom Server"}));
    EXPECT_EQ(ServerTexts(server), (Texts{"Vom Server"}));

    ASSERT_TRUE(Run()) << m_View.GetStatus();
    EXPECT_TRUE(ResultListsEmpty()) << m_View.GetStatus();
    EXPECT_EQ(PhoneTexts(), (Texts{"Vom Server"}));
    EXPECT_EQ(ServerTexts(server), (Texts{"Vom Server"}));
    ExpectNoPassword(server);
}

// Somebody changes the file on the server while the run works (after its
// only read, as source and master at once): the run does not overwrite it and says so; the
// next run brings both together.
TEST_F(SyncHttpsTest, LostUpdateIsLeftForTheNextRun)
{
    CHttpsServer server(HttpsServerOptions{.iChangeAfterGet = 1});
    UseServer(server);
    WriteCalendarFile(server.Root() / "termine.ics", {"Vom Server"});
    AddToPhone("Vom Telefon");
    Connect();

    ExpectLostUpdateSettles(server.Root() / "termine.ics", {"Vom Server", "Von anderswo"},
                            {"Vom Server", "Vom Telefon", "Von anderswo"});
    ExpectNoPassword(server);
}

// A server that is down, refuses the password or shows a certificate nobody
// trusts: the run stops before any change.
TEST_F(SyncHttpsTest, FailuresStopTheRunAndChangeNothing)
{
    CHttpsServer server;
    UseServer(server);
    WriteCalendarFile(server.Root() / "termine.ics", {"Vom Server"});
    AddToPhone("Vom Telefon");
    Connect();
    ASSERT_TRUE(Run()) << m_View.GetStatus();
    AddToPhone("Neu im Telefon");
    const std::string onServer = ReadWholeFile(server.Root() / "termine.ics");

    struct Case {
        const char* pScenario;
        const char* pReason;
        std::function<void()> break_;
        std::function<void()> mend;
    };
    const Case cases[] = {
        {"wrong password", "Anmeldung abgelehnt",
         [&] {
             CCalendarInfo(server.Url("termine.ics"), server.User(), "falsch-456")
                 .Save(m_Profile, kDestinationCalendarSection);
         },
         [&] { UseServer(server); }},
        {"certificate not trusted", "Zertifikat von 127.0.0.1 ist nicht vertrauenswürdig",
         [&] { m_Profile.WriteProfileString(kTrustedCertificatesSection, TrustKey(server.HostPort()), ""); },
         [&] { UseServer(server); }},
        {"server down", "Server nicht erreichbar", [&] { server.Stop(); }, [] {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pScenario);
        c.break_();
        ExpectRunStopsChangingNothing(c.pReason);
        EXPECT_EQ(ReadWholeFile(server.Root() / "termine.ics"), onServer);
        EXPECT_EQ(m_View.GetStatus().find("falsch-456"), std::string::npos);
        ExpectNoPassword(server);
        c.mend();
    }
}
