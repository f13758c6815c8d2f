#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/profilestore.h"
#include "model/calendar.h"
#include "stores/httpclient.h"
#include "tests/calendar/test_servercalendar.h"
#include "tests/support/ftpserver.h"
#include "tests/support/httpsserver.h"
#include "tests/support/tempdir.h"

namespace fs = std::filesystem;

namespace {

const char* const kOtherEvent = "BEGIN:VCALENDAR\r\n"
                                "VERSION:2.0\r\n"
                                "BEGIN:VEVENT\r\n"
                                "UID:andere-1\r\n"
                                "DTSTART:20990404T100000Z\r\n"
                                "DTEND:20990404T110000Z\r\n"
                                "SUMMARY:Von einem anderen Gerät\r\n"
                                "END:VEVENT\r\n"
                                "END:VCALENDAR\r\n";

class HttpCalendarFileTest : public ::testing::Test {
protected:
    void SetUp() override { Trust(m_Server.Pin()); }
    void Trust(const std::string& value)
    {
        m_Profile.WriteProfileString(kTrustedCertificatesSection, TrustKey(m_Server.HostPort()), value);
    }
    std::string LocalCopy(const std::string& path) const
    {
        return TrustKey(m_Server.HostPort()) + "/" + path;
    }
    // The lines, each checked to hold no password.
    std::vector<std::string> Messages(CCalendar& calendar)
    {
        std::vector<std::string> lines = calendar.TakeMessages();
        for (const auto& line : lines)
            EXPECT_EQ(line.find(m_Server.Password()), std::string::npos) << line;
        return lines;
    }
    // No file of the working folder or the home holds the password.
    void ExpectNoPasswordInFiles()
    {
        EXPECT_EQ(FilesHolding(m_Env, m_Server.Password()), std::vector<std::string>{});
    }

    CIsolatedEnv m_Env;
    CMemoryProfile m_Profile;
    CHttpsServer m_Server;
};

} // namespace

// Read over HTTPS, change, write back: the server holds what was written, and
// a fresh read gives it back.
TEST_F(HttpCalendarFileTest, ReadWriteRoundTrip)
{
    fs::create_directories(m_Server.Root() / "Kalender");
    WriteWholeFile(m_Server.Root() / "Kalender" / "Termine.ics", kTwoEvents);
    CCalendar calendar(m_Profile);

    ASSERT_EQ(calendar.ReadFile(m_Server.Url("Kalender/Termine.ics"), m_Server.User(), m_Server.Password()),
              ERR_NONE);
    EXPECT_TRUE(Messages(calendar).empty());
    EXPECT_EQ(calendar.GetCalendarCount(), 2u);
    EXPECT_EQ(calendar.GetFileName(), LocalCopy("Kalender/Termine.ics"));
    EXPECT_EQ(ReadWholeFile(calendar.GetFileName()), kTwoEvents);

    CCalendar other(m_Profile);
    WriteWholeFile("other.ics", kOtherEvent);
    ASSERT_EQ(other.ReadFile("other.ics", "", ""), ERR_NONE);
    calendar.AppendFrom(other);
    ASSERT_TRUE(calendar.WriteFile(false));
    EXPECT_TRUE(Messages(calendar).empty());

    const std::string onServer = ReadWholeFile(m_Server.Root() / "Kalender" / "Termine.ics");
    EXPECT_NE(onServer.find("Von einem anderen Gerät"), std::string::npos);
    EXPECT_NE(onServer.find("Friseur"), std::string::npos);
    CCalendar again(m_Profile);
    ASSERT_EQ(again.ReadFile(m_Server.Url("Kalender/Termine.ics"), m_Server.User(), m_Server.Password()), ERR_NONE);
    EXPECT_EQ(again.GetCalendarCount(), 3u);
    ExpectNoPasswordInFiles();
}

// Somebody changed the file between read and write: it is not overwritten,
// the write fails with a German line, and a new read sees their change. With
// an ETag (If-Match) and with only a date (If-Unmodified-Since).
TEST(HttpLostUpdate, ChangedOnTheServerIsNotOverwritten)
{
    for (const bool bEtags : {true, false}) {
        SCOPED_TRACE(bEtags ? "ETag" : "Last-Modified");
        CIsolatedEnv env;
        CMemoryProfile profile;
        CHttpsServer server(HttpsServerOptions{.bEtags = bEtags});
        profile.WriteProfileString(kTrustedCertificatesSection, TrustKey(server.HostPort()), server.Pin());
        WriteWholeFile(server.Root() / "termine.ics", kTwoEvents);
        CCalendar calendar(profile);
        ASSERT_EQ(calendar.ReadFile(server.Url("termine.ics"), server.User(), server.Password()), ERR_NONE);

        // The other writer's change, a few seconds later than the read.
        WriteWholeFile(server.Root() / "termine.ics", kOtherEvent);
        const auto later = fs::last_write_time(server.Root() / "termine.ics") + std::chrono::seconds(3);
        fs::last_write_time(server.Root() / "termine.ics", later);
        EXPECT_FALSE(calendar.WriteFile(false));

        const auto lines = calendar.TakeMessages();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("seit dem Lesen geändert"), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find(server.Url("termine.ics")), std::string::npos) << lines[0];
        EXPECT_EQ(ReadWholeFile(server.Root() / "termine.ics"), kOtherEvent);
        CCalendar again(profile);
        ASSERT_EQ(again.ReadFile(server.Url("termine.ics"), server.User(), server.Password()), ERR_NONE);
        EXPECT_EQ(again.GetCalendarCount(), 1u);
    }
}

// Every failed read is a failed read with its German line: nothing read, the
// old local copy untouched, no password in the line or a file.
TEST_F(HttpCalendarFileTest, FailedReadsSayWhy)
{
    WriteWholeFile(m_Server.Root() / "termine.ics", kTwoEvents);
    const std::string wrongPin = "sha256//AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
    struct Case {
        const char* pScenario;
        std::string csTrust;
        std::string csPassword;
        std::string csName;
        const char* pReason;
    };
    const int downPort = FreeLocalPort();
    const Case cases[] = {
        {"wrong password", m_Server.Pin(), "falsch-456", m_Server.Url("termine.ics"), "Anmeldung abgelehnt"},
        {"missing file", m_Server.Pin(), m_Server.Password(), m_Server.Url("fehlt.ics"), "nicht gefunden"},
        {"certificate not trusted", "", m_Server.Password(), m_Server.Url("termine.ics"),
         "Zertifikat von 127.0.0.1 ist nicht vertrauenswürdig"},
        {"another key than the trusted one", wrongPin, m_Server.Password(), m_Server.Url("termine.ics"),
         "Zertifikat von 127.0.0.1 ist nicht vertrauenswürdig"},
        {"server down", m_Server.Pin(), m_Server.Password(),
         "https://127.0.0.1:" + std::to_string(downPort) + "/termine.ics", "Server nicht erreichbar"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pScenario);
        Trust(c.csTrust);
        const std::string local = TrustKey(c.csName.substr(8, c.csName.find('/', 8) - 8)) + "/termine.ics";
        fs::create_directories(fs::path(local).parent_path());
        WriteWholeFile(local, kOtherEvent);
        CCalendar calendar(m_Profile);

        EXPECT_EQ(calendar.ReadFile(c.csName, m_Server.User(), c.csPassword), ERR_CANTOPENFILE);

        EXPECT_EQ(calendar.GetCalendarCount(), 0u);
        EXPECT_EQ(ReadWholeFile(local), kOtherEvent);
        const auto lines = calendar.TakeMessages();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(c.pReason), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find(c.csName), std::string::npos) << lines[0];
        EXPECT_EQ(lines[0].find(m_Server.Password()), std::string::npos) << lines[0];
        EXPECT_EQ(lines[0].find("falsch-456"), std::string::npos) << lines[0];
    }
    ExpectNoPasswordInFiles();
}

// The certificate given as a file is checked with host name and chain; a
// pinned key is checked on its own.
TEST_F(HttpCalendarFileTest, TrustByCertificateFile)
{
    WriteWholeFile(m_Server.Root() / "termine.ics", kTwoEvents);
    Trust(m_Server.CaFile());
    CCalendar calendar(m_Profile);
    EXPECT_EQ(calendar.ReadFile(m_Server.Url("termine.ics"), m_Server.User(), m_Server.Password()), ERR_NONE);
    EXPECT_EQ(calendar.GetCalendarCount(), 2u);

    // Another server's certificate file does not make this one trusted.
    CTempDir otherCerts;
    MakeTestCertificate(otherCerts.Path());
    Trust((otherCerts.Path() / "cert.pem").string());
    CCalendar refused(m_Profile);
    EXPECT_EQ(refused.ReadFile(m_Server.Url("termine.ics"), m_Server.User(), m_Server.Password()), ERR_CANTOPENFILE);
    const auto lines = refused.TakeMessages();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("nicht vertrauenswürdig"), std::string::npos) << lines[0];
    // The line shows the key the server showed, for the user to compare.
    EXPECT_NE(lines[0].find("der Server zeigt den Schlüssel " + m_Server.Pin()), std::string::npos) << lines[0];
}

// "webcal://" is read over HTTPS; a server that refuses PUT makes the write
// fail with its line, the server's file as it was.
TEST(HttpWebcal, ReadsOverHttpsAndReportsARefusedWrite)
{
    CIsolatedEnv env;
    CMemoryProfile profile;
    CHttpsServer server(HttpsServerOptions{.bReadOnly = true});
    profile.WriteProfileString(kTrustedCertificatesSection, TrustKey(server.HostPort()), server.Pin());
    WriteWholeFile(server.Root() / "termine.ics", kTwoEvents);
    CCalendar calendar(profile);
    ASSERT_EQ(calendar.ReadFile("webcal://" + server.HostPort() + "/termine.ics", "", ""), ERR_CANTOPENFILE);
    ASSERT_EQ(calendar.ReadFile("webcal://" + server.HostPort() + "/termine.ics", server.User(), server.Password()),
              ERR_NONE);
    calendar.TakeMessages();
    EXPECT_EQ(calendar.GetCalendarCount(), 2u);

    EXPECT_FALSE(calendar.WriteFile(false));
    const auto lines = calendar.TakeMessages();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("erlaubt kein Schreiben"), std::string::npos) << lines[0];
    EXPECT_EQ(ReadWholeFile(server.Root() / "termine.ics"), kTwoEvents);
}

// Plain HTTP works for a server on this machine.
TEST(HttpPlain, LoopbackServer)
{
    CIsolatedEnv env;
    CMemoryProfile profile;
    CHttpsServer server(HttpsServerOptions{.bPlainHttp = true});
    WriteWholeFile(server.Root() / "termine.ics", kTwoEvents);
    CCalendar calendar(profile);
    ASSERT_EQ(calendar.ReadFile(server.Url("termine.ics"), server.User(), server.Password()), ERR_NONE);
    EXPECT_EQ(calendar.GetCalendarCount(), 2u);
    EXPECT_TRUE(calendar.WriteFile(false));
    EXPECT_TRUE(calendar.TakeMessages().empty());
}
