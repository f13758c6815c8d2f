#include <filesystem>
#include <functional>

#include "settings/calendarinfo.h"
#include "settings/passwordprotect.h"
#include "tests/support/sshserver.h"
#include "tests/sync/syncfixture.h"

namespace fs = std::filesystem;

namespace {
// One calendar file on an SSH server, source and master at once; the user's
// key and the server's host key where a user keeps them, in the test's HOME.
class SyncSftpTest : public SyncTest {
protected:
    void UseServer(CSshServer& server, const std::string& passphrase = "")
    {
        fs::create_directories(m_Env.Home() / ".ssh");
        fs::copy_file(server.UserKey(), m_Env.Home() / ".ssh" / "id_ed25519", fs::copy_options::overwrite_existing);
        TrustHostKey(server.KnownHostsLine());
        UseServerCalendar(CCalendarInfo(server.Url("termine.ics"), server.User(),
                                        passphrase.empty() ? server.Passphrase() : passphrase));
    }
    void TrustHostKey(const std::string& line) { WriteWholeFile(m_Env.Home() / ".ssh" / "known_hosts", line + "\n"); }
    Texts ServerTexts(CSshServer& server) { return CopiedFileTexts(server.Root() / "termine.ics"); }
    void ExpectNoSecret(const CSshServer& server) { ExpectSecretNowhere(server.Passphrase()); }
};
} // namespace

// First run both ways; the next two runs change nothing on either side; a
// deletion on the phone reaches the server, and the run after it is stable.
TEST_F(SyncSftpTest, BothWaysDeletionAndStableRuns)
{
    CSshServer server;
    UseServer(server);
    WriteCalendarFile(server.Root() / "termine.ics", {"Vom Server"});
    AddToPhone("Vom Telefon");
    Connect();

    ASSERT_TRUE(Run()) << m_View.GetStatus();
    EXPECT_EQ(PhoneTexts(), (Texts{"Vom Server", "Vom Telefon"}));
    EXPECT_EQ(ServerTexts(server), (Texts{"Vom Server", "Vom Telefon"}));
    const std::string written = ReadWholeFile(server.Root() / "termine.ics");
    const auto writtenTime = fs::last_write_time(server.Root() / "termine.ics");

    for (int run = 2; run <= 3; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        ASSERT_TRUE(Run()) << m_View.GetStatus();
        EXPECT_TRUE(ResultListsEmpty()) << m_View.GetStatus();
        EXPECT_EQ(PhoneTexts(), (Texts{"Vom Server", "Vom Telefon"}));
        EXPECT_EQ(ReadWholeFile(server.Root() / "termine.ics"), written);
        EXPECT_EQ(fs::last_write_time(server.Root() / "termine.ics"), writtenTime);
    }

    DeleteFromPhoneByText("Vom Telefon");
    ASSERT_TRUE(Run()) << m_View.GetStatus();
    EXPECT_EQ(PhoneTexts(), (Texts{"Vom Server"}));
    EXPECT_EQ(ServerTexts(server), (Texts{"Vom Server"}));

    ASSERT_TRUE(Run()) << m_View.GetStatus();
    EXPECT_TRUE(ResultListsEmpty()) << m_View.GetStatus();
    EXPECT_EQ(PhoneTexts(), (Texts{"Vom Server"}));
    EXPECT_EQ(ServerTexts(server), (Texts{"Vom Server"}));
    ExpectNoSecret(server);
}

// Somebody changes the file on the server while the run works (after its
// only read, as source and master at once, before the write): the run does not overwrite it
// and says so; the next run brings both together and the one after that is
// stable.
TEST_F(SyncSftpTest, LostUpdateIsLeftForTheNextRun)
{
    CSshServer server(SshServerOptions{.iChangeAtSession = 2});
    UseServer(server);
    WriteCalendarFile(server.Root() / "termine.ics", {"Vom Server"});
    WriteCalendarFile(server.Root() / "termine.ics.next", {"Vom Server", "Von anderswo"});
    AddToPhone("Vom Telefon");
    Connect();

    ExpectLostUpdateSettles(server.Root() / "termine.ics", {"Vom Server", "Von anderswo"},
                            {"Vom Server", "Vom Telefon", "Von anderswo"});
    ExpectNoSecret(server);
}

// A server that is down, refuses the key's passphrase or shows a host key
// that is not in known_hosts: the run stops before any change. Once the key
// is in known_hosts, the run goes ahead.
TEST_F(SyncSftpTest, FailuresStopTheRunAndChangeNothing)
{
    CSshServer server;
    UseServer(server);
    WriteCalendarFile(server.Root() / "termine.ics", {"Vom Server"});
    AddToPhone("Vom Telefon");
    Connect();
    ASSERT_TRUE(Run()) << m_View.GetStatus();
    AddToPhone("Neu im Telefon");
    std::string onServer = ReadWholeFile(server.Root() / "termine.ics");

    struct Case {
        const char* pScenario;
        std::string csReason;
        std::function<void()> break_;
        std::function<void()> mend;
    };
    const Case cases[] = {
        {"wrong passphrase", "Anmeldung abgelehnt", [&] { UseServer(server, "falsch-456"); },
         [&] { UseServer(server); }},
        {"host key not known", "ist unbekannt (ED25519 " + server.Fingerprint() + ")", [&] { TrustHostKey(""); },
         [&] { TrustHostKey(server.KnownHostsLine()); }},
        {"server down", "Server nicht erreichbar", [&] { server.Stop(); }, [] {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pScenario);
        c.break_();
        ExpectRunStopsChangingNothing(c.csReason);
        EXPECT_EQ(ReadWholeFile(server.Root() / "termine.ics"), onServer);
        EXPECT_EQ(m_View.GetStatus().find("falsch-456"), std::string::npos);
        ExpectNoSecret(server);
        c.mend();
        if (std::string(c.pScenario) == "host key not known") {
            ASSERT_TRUE(Run()) << m_View.GetStatus();
            EXPECT_EQ(ServerTexts(server), (Texts{"Vom Server", "Vom Telefon", "Neu im Telefon"}));
            AddToPhone("Noch neuer");
            onServer = ReadWholeFile(server.Root() / "termine.ics");
        }
    }
}
