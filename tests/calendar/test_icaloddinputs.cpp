#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "base/profilestore.h"
#include "model/calendar.h"
#include "tests/support/ftpserver.h"
#include "tests/support/tempdir.h"

namespace fs = std::filesystem;

namespace {
const char* const kOneEvent = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nDTSTART:20990101T100000Z\r\n"
                              "SUMMARY:Zahnarzt\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";

// A calendar file of more than one MB that is otherwise fine.
std::string BigCalendar()
{
    std::string text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n";
    while (text.size() < 1024 * 1024 + 100)
        text += "X-FUELLUNG:" + std::string(60, 'x') + "\r\n";
    return text + "END:VCALENDAR\r\n";
}
} // namespace

// Only regular files (or links to them) are read, and none over the size
// limit: a FIFO, a device, a folder or a huge file is refused at once with a
// German line, and nothing is created or read in its place.
TEST(IcalOddInputs, OnlyRegularFilesWithinTheLimitAreRead)
{
    CIsolatedEnv env;
    CMemoryProfile profile;
    profile.WriteProfileInt("Settings", "MaxCalendarSizeMB", 1);
    ASSERT_EQ(::mkfifo("fifo.ics", 0600), 0);
    fs::create_symlink(fs::absolute("fifo.ics"), "link-auf-fifo.ics");
    fs::create_directory("ordner.ics");
    WriteWholeFile("gross.ics", BigCalendar());
    WriteWholeFile("gut.ics", kOneEvent);
    fs::create_symlink(fs::absolute("gut.ics"), "link-auf-gut.ics");
    struct Case {
        const char* pName;
        const char* pLine; // empty: read
    };
    const Case cases[] = {
        {"fifo.ics", "keine gewöhnliche Datei"},
        {"link-auf-fifo.ics", "keine gewöhnliche Datei"},
        {"/dev/zero", "keine gewöhnliche Datei"},
        {"ordner.ics", "ist ein Ordner"},
        {"gross.ics", "ist größer als 1 MB"},
        {"link-auf-gut.ics", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pName);
        CCalendar calendar(profile);

        const GSM_Error error = calendar.ReadFile(c.pName, "", "");

        const auto messages = calendar.TakeMessages();
        if (*c.pLine == '\0') {
            EXPECT_EQ(error, ERR_NONE);
            EXPECT_EQ(calendar.GetCalendarCount(), 1u);
            EXPECT_TRUE(messages.empty());
            continue;
        }
        EXPECT_EQ(error, ERR_CANTOPENFILE);
        EXPECT_EQ(calendar.GetCalendarCount(), 0u);
        ASSERT_EQ(messages.size(), 1u) << ::testing::PrintToString(messages);
        EXPECT_NE(messages[0].find(c.pLine), std::string::npos) << messages[0];
        EXPECT_NE(messages[0].find(c.pName), std::string::npos) << messages[0];
    }
    EXPECT_TRUE(fs::is_fifo("fifo.ics"));
    EXPECT_TRUE(fs::is_symlink("link-auf-gut.ics"));
}

// A remote name that cannot be used is refused when it is read: never is
// the file of a calendar read before it taken in its place, and a user or
// password inside the address is never shown.
TEST(IcalOddInputs, UnusableRemoteNamesAreNotRead)
{
    CIsolatedEnv env;
    CMemoryProfile profile;
    CFtpServer server;
    WriteWholeFile(server.Root() / "erster.ics", kOneEvent);
    const std::string host = server.HostPort();
    struct Case {
        std::string csName;
        const char* pLine;
    };
    const Case cases[] = {
        {"ftp://" + host, "Kein Dateiname"},
        {"ftp://" + host + "/", "Kein Dateiname"},
        {"ftp://" + server.User() + ":Geheim1@" + host + "/erster.ics", "kein Passwort"},
        {"scp://" + host + "/erster.ics", "Nur lokale Dateien"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.csName);
        CCalendar calendar(profile);
        ASSERT_EQ(calendar.ReadFile("ftp://" + host + "/erster.ics", server.User(), server.Password()), ERR_NONE);
        ASSERT_EQ(calendar.GetCalendarCount(), 1u);

        EXPECT_EQ(calendar.ReadFile(c.csName, server.User(), server.Password()), ERR_CANTOPENFILE);

        EXPECT_EQ(calendar.GetCalendarCount(), 1u);
        const auto messages = calendar.TakeMessages();
        ASSERT_EQ(messages.size(), 1u) << ::testing::PrintToString(messages);
        EXPECT_NE(messages[0].find(c.pLine), std::string::npos) << messages[0];
        EXPECT_EQ(messages[0].find("Geheim1"), std::string::npos) << messages[0];
    }
}

// Each download goes to a file of its own and becomes the local copy only
// once it has been read; nothing else stays behind.
TEST(IcalOddInputs, DownloadIsReadFromItsOwnFile)
{
    CIsolatedEnv env;
    CMemoryProfile profile;
    CFtpServer server;
    WriteWholeFile(server.Root() / "termine.ics", kOneEvent);
    WriteWholeFile("termine.ics", "ALTE LOKALE KOPIE, KEIN KALENDER");
    CCalendar calendar(profile);

    ASSERT_EQ(calendar.ReadFile("ftp://" + server.HostPort() + "/termine.ics", server.User(), server.Password()),
              ERR_NONE);

    EXPECT_EQ(calendar.GetCalendarCount(), 1u);
    EXPECT_EQ(ReadWholeFile("termine.ics"), kOneEvent);
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(fs::current_path()))
        ++files;
    EXPECT_EQ(files, 1u);
}
