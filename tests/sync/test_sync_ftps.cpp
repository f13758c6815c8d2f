#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "settings/calendarinfo.h"
#include "settings/passwordprotect.h"
#include "stores/tlstrust.h"
#include "tests/support/ftpserver.h"
#include "tests/sync/syncfixture.h"

namespace fs = std::filesystem;

namespace {
// One calendar file on an FTP or FTPS server, source and master at once.
class SyncFtpServerTest : public SyncTest {
protected:
    void UseServer(const CFtpServer& server, const std::string& password = "")
    {
        m_Profile.WriteProfileString(kTrustedCertificatesSection, TrustKey(server.HostPort()), server.Pin());
        UseServerCalendar(CCalendarInfo(server.Url("termine.ics"), server.User(),
                                        password.empty() ? server.Password() : password));
    }
    void ExpectNoPassword(const CFtpServer& server) { ExpectSecretNowhere(server.Password()); }
};

class SyncFtpsTest : public SyncFtpServerTest {};
} // namespace

// First run both ways over FTPS, a deletion on the phone reaches the server,
// and the two runs after that change nothing on either side.
TEST_F(SyncFtpsTest, BothWaysDeletionAndStableRuns)
{
    CFtpServer server(FtpServerOptions{.bTls = true});
    UseServer(server);
    const fs::path onServer = server.Root() / "termine.ics";
    WriteCalendarFile(onServer, {"Vom Server"});
    AddToPhone("Vom Telefon");
    Connect();

    ASSERT_TRUE(Run()) << m_View.GetStatus();
    EXPECT_EQ(PhoneTexts(), (Texts{"Vom Server", "Vom Telefon"}));
    EXPECT_EQ(FileTexts(onServer), (Texts{"Vom Server", "Vom Telefon"}));

    DeleteFromPhoneByText("Vom Telefon");
    ASSERT_TRUE(Run()) << m_View.GetStatus();
    EXPECT_EQ(PhoneTexts(), (Texts{"Vom Server"}));
    EXPECT_EQ(FileTexts(onServer), (Texts{"Vom Server"}));

    const std::string settled = ReadWholeFile(onServer);
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(Run()) << m_View.GetStatus();
        EXPECT_TRUE(ResultListsEmpty()) << m_View.GetStatus();
        EXPECT_EQ(PhoneTexts(), (Texts{"Vom Server"}));
        EXPECT_EQ(ReadWholeFile(onServer), settled);
    }
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(server.Root()))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"termine.ics"});
    ExpectNoPassword(server);
}

// A wrong password, a certificate nobody trusts or a server that is down:
// the run stops before any change. Trusted by its pin again, the next run
// carries what waited.
TEST_F(SyncFtpsTest, FailuresStopTheRunAndChangeNothing)
{
    CFtpServer server(FtpServerOptions{.bTls = true});
    UseServer(server);
    const fs::path onServer = server.Root() / "termine.ics";
    WriteCalendarFile(onServer, {"Vom Server"});
    AddToPhone("Vom Telefon");
    Connect();
    ASSERT_TRUE(Run()) << m_View.GetStatus();
    AddToPhone("Neu im Telefon");
    const std::string before = ReadWholeFile(onServer);

    struct Case {
        const char* pScenario;
        const char* pReason;
        std::function<void()> break_;
    };
    const Case cases[] = {
        {"wrong password", "Anmeldung abgelehnt", [&] { UseServer(server, "falsch-456"); }},
        {"certificate not trusted", "Zertifikat von 127.0.0.1 ist nicht vertrauenswürdig",
         [&] { m_Profile.WriteProfileString(kTrustedCertificatesSection, TrustKey(server.HostPort()), ""); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pScenario);
        c.break_();
        ExpectRunStopsChangingNothing(c.pReason);
        EXPECT_EQ(ReadWholeFile(onServer), before);
        EXPECT_EQ(m_View.GetStatus().find("falsch-456"), std::string::npos);
        ExpectNoPassword(server);
        UseServer(server);
    }

    ASSERT_TRUE(Run()) << m_View.GetStatus();
    EXPECT_EQ(FileTexts(onServer), (Texts{"Vom Server", "Vom Telefon", "Neu im Telefon"}));

    AddToPhone("Noch eins");
    const std::string settled = ReadWholeFile(onServer);
    server.Stop();
    ExpectRunStopsChangingNothing("Server nicht erreichbar");
    EXPECT_EQ(ReadWholeFile(onServer), settled);
    ExpectNoPassword(server);
}

namespace {
class SyncFtpLostUpdateTest : public SyncFtpServerTest, public ::testing::WithParamInterface<bool> {};
} // namespace

// Somebody changes the file on the server while the run works (after its
// only read, as source and master at once): the run does not overwrite it and says so; the
// next run brings both together and the one after changes nothing.
TEST_P(SyncFtpLostUpdateTest, ChangeOnTheServerIsLeftForTheNextRun)
{
    CFtpServer server(FtpServerOptions{.bTls = GetParam(), .iChangeAfterRetr = 1});
    UseServer(server);
    const fs::path onServer = server.Root() / "termine.ics";
    WriteCalendarFile(onServer, {"Vom Server"});
    AddToPhone("Vom Telefon");
    Connect();

    ExpectLostUpdateSettles(onServer, {"Vom Server", "Von anderswo"}, {"Vom Server", "Vom Telefon", "Von anderswo"});
    ExpectNoPassword(server);
}

INSTANTIATE_TEST_SUITE_P(Protocols, SyncFtpLostUpdateTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Ftps" : "Ftp"; });
