#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "calendar/calendar.h"
#include "settings/profilestore.h"
#include "tests/support/ftpserver.h"
#include "tests/support/tempdir.h"

namespace fs = std::filesystem;

namespace {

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

// Reading an FTP calendar fetches it fresh, and writing it sends it back.
TEST_F(FtpCalendarFileTest, ReadWriteRoundTripUploads)
{
    fs::create_directories(m_Server.Root() / "kalender");
    WriteWholeFile(m_Server.Root() / "kalender" / "termine.ics", kTwoEvents);
    fs::create_directories("kalender");
    WriteWholeFile("kalender/termine.ics", kOneEvent);
    CCalendar calendar(m_Profile);

    ASSERT_EQ(calendar.ReadFile(Address("Kalender/Termine.ics"), m_Server.User(), m_Server.Password()), ERR_NONE);
    EXPECT_EQ(calendar.GetCalendarCount(), 2u);
    EXPECT_EQ(calendar.GetFileName(), "kalender/termine.ics");

    EXPECT_TRUE(calendar.WriteFile(false));

    EXPECT_TRUE(calendar.TakeMessages().empty());
    // Written anew, not the file as it was read.
    EXPECT_NE(ReadWholeFile("kalender/termine.ics"), kTwoEvents);
    EXPECT_EQ(ReadWholeFile(m_Server.Root() / "kalender" / "termine.ics"), ReadWholeFile("kalender/termine.ics"));
    CCalendar again(m_Profile);
    ASSERT_EQ(again.ReadFile(Address("kalender/termine.ics"), m_Server.User(), m_Server.Password()), ERR_NONE);
    EXPECT_EQ(again.GetCalendarCount(), 2u);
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
