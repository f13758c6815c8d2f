#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "base/profilestore.h"
#include "model/calendar.h"
#include "tests/support/ftpserver.h"
#include "tests/support/tempdir.h"

namespace fs = std::filesystem;

namespace {

// Files below a server's folder, relative to it.
std::set<std::string> ServerFiles(const CFtpServer& server)
{
    return NamesBelow(server.Root());
}

const char* const kOneEvent = "BEGIN:VCALENDAR\r\n"
                              "VERSION:2.0\r\n"
                              "BEGIN:VEVENT\r\n"
                              "DTSTART:20990101T100000Z\r\n"
                              "DTEND:20990101T110000Z\r\n"
                              "SUMMARY:Zahnarzt\r\n"
                              "END:VEVENT\r\n"
                              "END:VCALENDAR\r\n";

const char* const kTwoEvents = "BEGIN:VCALENDAR\r\n"
                               "VERSION:2.0\r\n"
                               "BEGIN:VEVENT\r\n"
                               "DTSTART:20990101T100000Z\r\n"
                               "DTEND:20990101T110000Z\r\n"
                               "SUMMARY:Zahnarzt\r\n"
                               "END:VEVENT\r\n"
                               "BEGIN:VEVENT\r\n"
                               "DTSTART:20990202T100000Z\r\n"
                               "DTEND:20990202T110000Z\r\n"
                               "SUMMARY:Friseur\r\n"
                               "END:VEVENT\r\n"
                               "END:VCALENDAR\r\n";

class FtpCalendarFileTest : public ::testing::Test {
protected:
    std::string Address(const std::string& remote) const { return "ftp://" + m_Server.HostPort() + "/" + remote; }

    CIsolatedEnv m_Env;
    CMemoryProfile m_Profile;
    CFtpServer m_Server;
};

} // namespace

// A failed download is a failed read: the stale local copy is neither read nor
// changed, and the reason is reported once.
TEST_F(FtpCalendarFileTest, FailedDownloadIsNotReadFromStaleCopy)
{
    struct Case {
        const char* pScenario;
        const char* pPassword; // empty: the right one
        bool bRemoteFile;
    };
    const Case cases[] = {
        {"missing remote file", "", false},
        {"wrong password", "falsch-456", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pScenario);
        fs::remove(m_Server.Root() / "termine.ics");
        if (c.bRemoteFile)
            WriteWholeFile(m_Server.Root() / "termine.ics", kTwoEvents);
        WriteWholeFile("termine.ics", kOneEvent);
        const std::string password = *c.pPassword ? c.pPassword : m_Server.Password();
        CCalendar calendar(m_Profile);

        EXPECT_EQ(calendar.ReadFile(Address("termine.ics"), m_Server.User(), password), ERR_CANTOPENFILE);

        EXPECT_EQ(calendar.GetCalendarCount(), 0u);
        EXPECT_EQ(ReadWholeFile("termine.ics"), kOneEvent);
        const auto messages = calendar.TakeMessages();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_NE(messages[0].find(Address("termine.ics")), std::string::npos) << messages[0];
        EXPECT_EQ(messages[0].find(password), std::string::npos) << messages[0];
    }
}

// Reading an FTP calendar fetches it fresh from the path as typed, case and
// all, and writing it sends it back there.
TEST_F(FtpCalendarFileTest, ReadWriteRoundTripUploads)
{
    fs::create_directories(m_Server.Root() / "Kalender");
    WriteWholeFile(m_Server.Root() / "Kalender" / "Termine.ics", kTwoEvents);
    WriteWholeFile(m_Server.Root() / "kalender.ics", kOneEvent);
    fs::create_directories("Kalender");
    WriteWholeFile("Kalender/Termine.ics", kOneEvent);
    CCalendar calendar(m_Profile);

    ASSERT_EQ(calendar.ReadFile(Address("Kalender/Termine.ics"), m_Server.User(), m_Server.Password()), ERR_NONE);
    EXPECT_EQ(calendar.GetCalendarCount(), 2u);
    EXPECT_EQ(calendar.GetFileName(), "Kalender/Termine.ics");

    EXPECT_TRUE(calendar.WriteFile(false));

    EXPECT_TRUE(calendar.TakeMessages().empty());
    // Written anew, not the file as it was read.
    EXPECT_NE(ReadWholeFile("Kalender/Termine.ics"), kTwoEvents);
    EXPECT_EQ(ReadWholeFile(m_Server.Root() / "Kalender" / "Termine.ics"), ReadWholeFile("Kalender/Termine.ics"));
    EXPECT_EQ(ServerFiles(m_Server), (std::set<std::string>{"Kalender", "Kalender/Termine.ics", "kalender.ics"}));
    CCalendar again(m_Profile);
    ASSERT_EQ(again.ReadFile(Address("Kalender/Termine.ics"), m_Server.User(), m_Server.Password()), ERR_NONE);
    EXPECT_EQ(again.GetCalendarCount(), 2u);
}

// A profile typed in mixed case whose file an earlier version created in
// lower case (it asked for the path so): read and written there, saying so,
// with no second file on the server. A typed path that exists wins.
TEST_F(FtpCalendarFileTest, LowerCaseFileOfEarlierVersionsIsFound)
{
    fs::create_directories(m_Server.Root() / "kalender");
    WriteWholeFile(m_Server.Root() / "kalender" / "termine.ics", kTwoEvents);
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        CCalendar calendar(m_Profile);
        ASSERT_EQ(calendar.ReadFile(Address("Kalender/Termine.ics"), m_Server.User(), m_Server.Password()),
                  ERR_NONE);
        EXPECT_EQ(calendar.GetCalendarCount(), 2u);
        const auto lines = calendar.TakeMessages();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_TRUE(lines[0].starts_with("Hinweis: ")) << lines[0];
        EXPECT_NE(lines[0].find("\"kalender/termine.ics\""), std::string::npos) << lines[0];

        EXPECT_TRUE(calendar.WriteFile(false));
        EXPECT_TRUE(calendar.TakeMessages().empty());
        EXPECT_EQ(ServerFiles(m_Server), (std::set<std::string>{"kalender", "kalender/termine.ics"}));
    }

    fs::create_directories(m_Server.Root() / "Kalender");
    WriteWholeFile(m_Server.Root() / "Kalender" / "Termine.ics", kOneEvent);
    CCalendar typed(m_Profile);
    ASSERT_EQ(typed.ReadFile(Address("Kalender/Termine.ics"), m_Server.User(), m_Server.Password()), ERR_NONE);
    EXPECT_EQ(typed.GetCalendarCount(), 1u);
    EXPECT_TRUE(typed.TakeMessages().empty());
}

// A failed upload makes the write fail with the reason, the local file written.
TEST_F(FtpCalendarFileTest, FailedUploadFailsTheWrite)
{
    WriteWholeFile(m_Server.Root() / "termine.ics", kTwoEvents);
    CCalendar calendar(m_Profile);
    ASSERT_EQ(calendar.ReadFile(Address("termine.ics"), m_Server.User(), m_Server.Password()), ERR_NONE);
    m_Server.Stop();

    EXPECT_FALSE(calendar.WriteFile(false));

    const auto messages = calendar.TakeMessages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("Hochladen nach " + Address("termine.ics")), std::string::npos) << messages[0];
    EXPECT_EQ(fs::exists("termine.ics"), true);
}
