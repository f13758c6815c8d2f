#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "base/profilestore.h"
#include "model/calendar.h"
#include "stores/ftpclient.h"
#include "stores/tlstrust.h"
#include "tests/calendar/test_servercalendar.h"
#include "tests/support/ftpserver.h"
#include "tests/support/httpsserver.h"
#include "tests/support/tempdir.h"

namespace fs = std::filesystem;

namespace {

// Files below a server's folder, relative to it.
std::set<std::string> ServerFiles(const CFtpServer& server)
{
    return NamesBelow(server.Root());
}

// The lines, each checked to hold neither the server's password nor `other`.
std::vector<std::string> Messages(CCalendar& calendar, const CFtpServer& server, const std::string& other = "")
{
    std::vector<std::string> lines = calendar.TakeMessages();
    for (const auto& line : lines) {
        EXPECT_EQ(line.find(server.Password()), std::string::npos) << line;
        if (!other.empty()) {
            EXPECT_EQ(line.find(other), std::string::npos) << line;
        }
    }
    return lines;
}

// No file of the working folder or the home holds the password.
void ExpectNoPasswordInFiles(const CIsolatedEnv& env, const std::string& password)
{
    EXPECT_EQ(FilesHolding(env, password), std::vector<std::string>{});
}

class FtpsTransferTest : public ::testing::Test {
protected:
    void SetUp() override { Trust(m_Server.Pin()); }
    void Trust(const std::string& value)
    {
        m_Profile.WriteProfileString(kTrustedCertificatesSection, TrustKey(m_Server.HostPort()), value);
    }

    CIsolatedEnv m_Env;
    CMemoryProfile m_Profile;
    CFtpServer m_Server{FtpServerOptions{.bTls = true}};
};

} // namespace

// Explicit TLS on any port, implicit only on 990; the URL libcurl gets
// follows, and a plain FTP name stays as it was.
TEST(FtpsUrl, ImplicitOnlyOnItsOwnPort)
{
    EXPECT_EQ(FtpUrl("server", "a b/x.ics", true), "ftp://server/a%20b/x.ics");
    EXPECT_EQ(FtpUrl("server:2121", "x.ics", true), "ftp://server:2121/x.ics");
    EXPECT_EQ(FtpUrl("server:990", "x.ics", true), "ftps://server:990/x.ics");
    EXPECT_EQ(FtpUrl("[::1]:990", "x.ics", true), "ftps://[::1]:990/x.ics");
    EXPECT_EQ(FtpUrl("server:990", "x.ics", false), "ftp://server:990/x.ics");
    EXPECT_EQ(FtpUrl("server:9900", "x.ics", true), "ftp://server:9900/x.ics");
    EXPECT_FALSE(IsImplicitFtpsHost("[::990]"));
}

// Read over TLS and written back: the server ends up with the new file and
// nothing else, and no line is given.
TEST_F(FtpsTransferTest, ReadAndWriteBack)
{
    fs::create_directories(m_Server.Root() / "Kalender");
    WriteWholeFile(m_Server.Root() / "Kalender" / "Termine.ics", kTwoEvents);
    CCalendar calendar(m_Profile);

    ASSERT_EQ(calendar.ReadFile(m_Server.Url("Kalender/Termine.ics"), m_Server.User(), m_Server.Password()), ERR_NONE)
        << ::testing::PrintToString(calendar.TakeMessages());
    EXPECT_EQ(calendar.GetCalendarCount(), 2u);
    EXPECT_EQ(calendar.GetFileName(), "Kalender/Termine.ics");
    EXPECT_TRUE(calendar.WriteFile(false));

    EXPECT_TRUE(Messages(calendar, m_Server).empty());
    // Written anew, not the file as it was read.
    EXPECT_NE(ReadWholeFile("Kalender/Termine.ics"), kTwoEvents);
    EXPECT_EQ(ReadWholeFile(m_Server.Root() / "Kalender" / "Termine.ics"), ReadWholeFile("Kalender/Termine.ics"));
    EXPECT_EQ(ServerFiles(m_Server), (std::set<std::string>{"Kalender", "Kalender/Termine.ics"}));
    ExpectNoPasswordInFiles(m_Env, m_Server.Password());
}

// What the user trusts decides: the system's store alone does not know the
// test certificate; its pin or its file does; another pin or another file
// does not. A refused certificate gives the line with the key the server
// shows, both ways, and changes nothing.
TEST_F(FtpsTransferTest, CertificateIsCheckedAgainstWhatIsTrusted)
{
    CTempDir otherCerts;
    const std::string otherPin = MakeTestCertificate(otherCerts.Path());
    struct Case {
        const char* pScenario;
        std::string csTrust;
        const char* pReason; // empty: trusted
    };
    const Case cases[] = {
        {"nothing trusted", "", "Zertifikat von 127.0.0.1 ist nicht vertrauenswürdig"},
        {"another key", otherPin, "nicht der hinterlegte Fingerabdruck"},
        {"another certificate file", (otherCerts.Path() / "cert.pem").string(),
         "Zertifikat von 127.0.0.1 ist nicht vertrauenswürdig"},
        {"its key", m_Server.Pin(), ""},
        {"its certificate file", m_Server.CaFile(), ""},
    };
    WriteWholeFile(m_Server.Root() / "termine.ics", kTwoEvents);
    for (const Case& c : cases) {
        for (const bool bDownload : {true, false}) {
            SCOPED_TRACE(std::string(c.pScenario) + (bDownload ? ", download" : ", upload"));
            Trust(c.csTrust);
            WriteWholeFile("termine.ics", bDownload ? "ALTE KOPIE" : kTwoEvents);
            CCalendar calendar(m_Profile);
            calendar.ParseFtpName(m_Server.Url("termine.ics"));
            calendar.SetFtpLogin(m_Server.User(), m_Server.Password());

            EXPECT_EQ(calendar.FtpTransfer(bDownload), *c.pReason == '\0');

            const auto lines = Messages(calendar, m_Server);
            if (*c.pReason == '\0') {
                EXPECT_TRUE(lines.empty()) << ::testing::PrintToString(lines);
                EXPECT_EQ(ReadWholeFile("termine.ics"), kTwoEvents);
                continue;
            }
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_NE(lines[0].find(m_Server.Url("termine.ics")), std::string::npos) << lines[0];
            EXPECT_NE(lines[0].find(c.pReason), std::string::npos) << lines[0];
            EXPECT_NE(lines[0].find("der Server zeigt den Schlüssel " + m_Server.Pin()), std::string::npos)
                << lines[0];
            EXPECT_EQ(ReadWholeFile("termine.ics"), bDownload ? "ALTE KOPIE" : kTwoEvents);
            EXPECT_EQ(ServerFiles(m_Server), std::set<std::string>{"termine.ics"});
        }
    }
    EXPECT_EQ(ReadWholeFile(m_Server.Root() / "termine.ics"), kTwoEvents);
}

// Failures that are no certificate's: one German line each, both ways, the
// local copy and the server's file as they were. A server without TLS never
// gets the login.
TEST(FtpsFailures, EachSaysWhyAndChangesNothing)
{
    struct Case {
        const char* pScenario;
        bool bServerTls;
        const char* pPassword; // empty: the right one
        bool bStop;
        const char* pReason;
    };
    const Case cases[] = {
        {"wrong password", true, "falsch-456", false, "Anmeldung abgelehnt"},
        {"server down", true, "", true, "Server nicht erreichbar"},
        {"server without TLS", false, "", false, "Der Server 127.0.0.1 bietet keine Verschlüsselung (TLS) an"},
    };
    for (const Case& c : cases) {
        for (const bool bDownload : {true, false}) {
            SCOPED_TRACE(std::string(c.pScenario) + (bDownload ? ", download" : ", upload"));
            CIsolatedEnv env;
            CMemoryProfile profile;
            CFtpServer server(FtpServerOptions{.bTls = c.bServerTls});
            profile.WriteProfileString(kTrustedCertificatesSection, TrustKey(server.HostPort()), server.Pin());
            WriteWholeFile(server.Root() / "termine.ics", "AUF DEM SERVER");
            WriteWholeFile("termine.ics", "LOKALE KOPIE");
            if (c.bStop)
                server.Stop();
            const std::string password = *c.pPassword != '\0' ? c.pPassword : server.Password();
            const std::string address = "ftps://" + server.HostPort() + "/termine.ics";
            CCalendar calendar(profile);
            calendar.ParseFtpName(address);
            calendar.SetFtpLogin(server.User(), password);

            EXPECT_FALSE(calendar.FtpTransfer(bDownload));

            const auto lines = Messages(calendar, server, password);
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_NE(lines[0].find("FTPS: " + std::string(bDownload ? "Herunterladen von " : "Hochladen nach ") +
                                    address + " fehlgeschlagen"),
                      std::string::npos)
                << lines[0];
            EXPECT_NE(lines[0].find(c.pReason), std::string::npos) << lines[0];
            EXPECT_EQ(ReadWholeFile("termine.ics"), "LOKALE KOPIE");
            EXPECT_EQ(ReadWholeFile(server.Root() / "termine.ics"), "AUF DEM SERVER");
            EXPECT_EQ(ServerFiles(server), std::set<std::string>{"termine.ics"});
            ExpectNoPasswordInFiles(env, server.Password());
        }
    }
}

// Another program changes the server's file between the read and the write
// back: the write fails with its line and leaves the other program's file
// and nothing else on the server. Unchanged, the write goes through. (Over
// FTPS the same check runs; the sync tests show it there.)
TEST(FtpLostUpdate, ChangedOnTheServerIsNotOverwritten)
{
    const std::string grown = std::string(kTwoEvents).insert(std::string(kTwoEvents).rfind("END:VCALENDAR"),
                                                             "BEGIN:VTODO\r\nSUMMARY:Neu\r\nEND:VTODO\r\n");
    std::string sameSize = kTwoEvents;
    sameSize.replace(sameSize.find("Friseur"), 7, "Fahrrad");
    struct Case {
        const char* pScenario;
        bool bThereAtRead;
        // What the other program leaves; nullptr: no file.
        const char* pChange;
        bool bLaterTime;
        const char* pReason; // empty: written
    };
    const Case cases[] = {
        {"grown", true, grown.c_str(), false, "seit dem Lesen geändert und wurde nicht überschrieben"},
        {"same size, later time", true, sameSize.c_str(), true, "seit dem Lesen geändert"},
        {"deleted", true, nullptr, false, "seit dem Lesen gelöscht"},
        {"made after a read that found none", false, kTwoEvents, false, "seit dem Lesen angelegt"},
        {"unchanged", true, kTwoEvents, false, ""},
        {"still none", false, nullptr, false, ""},
    };
    CIsolatedEnv env;
    CMemoryProfile profile;
    CFtpServer server;
    const fs::path onServer = server.Root() / "termine.ics";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pScenario);
        fs::remove(onServer);
        if (c.bThereAtRead) {
            WriteWholeFile(onServer, kTwoEvents);
            fs::last_write_time(onServer, fs::file_time_type::clock::now() - std::chrono::hours(1));
        }
        CCalendar calendar(profile);
        EXPECT_EQ(calendar.ReadFile(server.Url("termine.ics"), server.User(), server.Password()) == ERR_NONE,
                  c.bThereAtRead);
        calendar.TakeMessages();
        if (!c.bThereAtRead)
            WriteWholeFile("termine.ics", "NEU HIER");
        if (c.pChange == nullptr) {
            fs::remove(onServer);
        } else if (c.pChange != std::string(kTwoEvents) || !c.bThereAtRead) {
            const auto before = fs::exists(onServer) ? fs::last_write_time(onServer) : fs::file_time_type();
            WriteWholeFile(onServer, c.pChange);
            if (c.bLaterTime)
                fs::last_write_time(onServer, before + std::chrono::seconds(2));
        }

        const bool bWritten = c.bThereAtRead ? calendar.WriteFile(false) : calendar.FtpTransfer(false);

        const auto lines = Messages(calendar, server);
        if (*c.pReason == '\0') {
            EXPECT_TRUE(bWritten);
            EXPECT_TRUE(lines.empty()) << ::testing::PrintToString(lines);
            EXPECT_EQ(ReadWholeFile(onServer), ReadWholeFile("termine.ics"));
        } else {
            EXPECT_FALSE(bWritten);
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_NE(lines[0].find("Hochladen nach " + server.Url("termine.ics") + " fehlgeschlagen"),
                      std::string::npos)
                << lines[0];
            EXPECT_NE(lines[0].find(c.pReason), std::string::npos) << lines[0];
            EXPECT_EQ(fs::exists(onServer), c.pChange != nullptr);
            if (c.pChange != nullptr) {
                EXPECT_EQ(ReadWholeFile(onServer), c.pChange);
            }
        }
        std::set<std::string> expected;
        if (fs::exists(onServer))
            expected.insert("termine.ics");
        EXPECT_EQ(ServerFiles(server), expected);
    }
}

// A server that gives no modification time still has the size checked; one
// that gives neither size nor time is not written to, since a newer file
// could not be told from the one that was read.
TEST(FtpLostUpdate, ServerWithoutSizeOrTime)
{
    const std::string grown = std::string(kTwoEvents) + "X";
    struct Case {
        const char* pWithout;
        bool bChange;
        const char* pReason; // empty: written
    };
    const Case cases[] = {
        {"MDTM", false, ""},
        {"MDTM", true, "seit dem Lesen geändert"},
        {"MDTM,SIZE", false, "Der Server nennt weder Größe noch Änderungszeit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pWithout) + (c.bChange ? ", changed" : ", unchanged"));
        CIsolatedEnv env;
        CMemoryProfile profile;
        CFtpServer server(FtpServerOptions{.csWithout = c.pWithout});
        const fs::path onServer = server.Root() / "termine.ics";
        WriteWholeFile(onServer, kTwoEvents);
        CCalendar calendar(profile);
        ASSERT_EQ(calendar.ReadFile(server.Url("termine.ics"), server.User(), server.Password()), ERR_NONE);
        if (c.bChange)
            WriteWholeFile(onServer, grown);

        EXPECT_EQ(calendar.WriteFile(false), *c.pReason == '\0');

        const auto lines = Messages(calendar, server);
        if (*c.pReason == '\0') {
            EXPECT_TRUE(lines.empty()) << ::testing::PrintToString(lines);
            EXPECT_EQ(ReadWholeFile(onServer), ReadWholeFile("termine.ics"));
        } else {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_NE(lines[0].find(c.pReason), std::string::npos) << lines[0];
            EXPECT_EQ(ReadWholeFile(onServer), c.bChange ? grown : std::string(kTwoEvents));
        }
        EXPECT_EQ(ServerFiles(server), std::set<std::string>{"termine.ics"});
    }
}
