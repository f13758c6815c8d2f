#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "base/profilestore.h"
#include "model/calendar.h"
#include "stores/curlsupport.h"
#include "stores/ftpclient.h"
#include "tests/support/ftpserver.h"
#include "tests/support/tempdir.h"

namespace fs = std::filesystem;

namespace {

// Every byte value, line ends of both kinds and UTF-8 umlauts: a text-mode
// transfer would change some of them.
std::string BinaryContent()
{
    std::string content = "BEGIN:VCALENDAR\r\nSUMMARY:Grüße\r\n\n\r";
    for (int i = 0; i < 256; ++i)
        content += static_cast<char>(i);
    content += "END:VCALENDAR\r\n";
    return content;
}

// Files and folders below the working folder, relative to it.
std::set<std::string> WorkFiles()
{
    return NamesBelow(fs::current_path());
}

class FtpTransferTest : public ::testing::Test {
protected:
    std::string Address(const std::string& remote) const { return "ftp://" + m_Server.HostPort() + "/" + remote; }

    // A calendar for an FTP name, logged in as the server's user unless told otherwise.
    std::unique_ptr<CCalendar> Calendar(const std::string& name, const std::string& password = "")
    {
        auto calendar = std::make_unique<CCalendar>(m_Profile);
        calendar->ParseFtpName(name);
        calendar->SetFtpLogin(m_Server.User(), password.empty() ? m_Server.Password() : password);
        return calendar;
    }

    // Takes the messages and checks that none of them shows the password.
    std::vector<std::string> Messages(CCalendar& calendar, const std::string& password = "")
    {
        std::vector<std::string> messages = calendar.TakeMessages();
        for (const auto& line : messages) {
            EXPECT_EQ(line.find(m_Server.Password()), std::string::npos) << line;
            if (!password.empty()) {
                EXPECT_EQ(line.find(password), std::string::npos) << line;
            }
        }
        return messages;
    }

    CIsolatedEnv m_Env;
    CMemoryProfile m_Profile;
    CFtpServer m_Server;
};

} // namespace

// The name cases: the scheme in any case, the host lower case, the path as
// typed, a port kept with the host, a name without "/" after the host or with
// another scheme changes nothing.
TEST(FtpParseName, SplitsHostAndFileAsTyped)
{
    struct Case {
        const char* pName;
        bool bFtp;
        const char* pHost;
        const char* pFile;
        const char* pFileName;
    };
    const Case cases[] = {
        {"C:\\Kalender\\termine.ics", false, "", "", "C:\\Kalender\\termine.ics"},
        {"Kalender/Termine.ics", false, "", "", "Kalender/Termine.ics"},
        {"FTP://Server/Termine.ics", true, "server", "Termine.ics", "Termine.ics"},
        {"ftp://Server/Kalender/Termine.ics", true, "server", "Kalender/Termine.ics", "Kalender/Termine.ics"},
        {"ftps://Server:2121/Termine.ics", true, "server:2121", "Termine.ics", "Termine.ics"},
        {"ftp://server/a/b.ics", true, "server", "a/b.ics", "a/b.ics"},
        {"ftp://127.0.0.1:2121/x.ics", true, "127.0.0.1:2121", "x.ics", "x.ics"},
        {"ftp://server", false, "", "", "vorher.ics"},
        {"sftp://server/x.ics", false, "", "", "vorher.ics"},
        {"ftp://anna:geheim@server/x.ics", false, "", "", "vorher.ics"},
    };
    for (const Case& c : cases) {
        CMemoryProfile profile;
        CCalendar calendar(profile, "vorher.ics");
        EXPECT_EQ(calendar.ParseFtpName(c.pName), c.bFtp) << c.pName;
        EXPECT_EQ(calendar.GetFtpHost(), c.pHost) << c.pName;
        EXPECT_EQ(calendar.GetFtpFile(), c.pFile) << c.pName;
        EXPECT_EQ(calendar.GetFileName(), c.pFileName) << c.pName;
    }
}

// A name without "/" after the host keeps the FTP coordinates of an earlier name.
TEST(FtpParseName, NameWithoutSlashKeepsEarlierCoordinates)
{
    CMemoryProfile profile;
    CCalendar calendar(profile);
    ASSERT_TRUE(calendar.ParseFtpName("ftp://alt/alt.ics"));
    EXPECT_FALSE(calendar.ParseFtpName("ftp://neu"));
    EXPECT_EQ(calendar.GetFtpHost(), "alt");
    EXPECT_EQ(calendar.GetFtpFile(), "alt.ics");
    EXPECT_EQ(calendar.GetFileName(), "alt.ics");
}

// A download arrives byte for byte under the remote name, with no other file.
TEST_F(FtpTransferTest, DownloadIsByteForByte)
{
    WriteWholeFile(m_Server.Root() / "Termine.ics", BinaryContent());
    auto calendar = Calendar(Address("Termine.ics"));

    EXPECT_TRUE(calendar->FtpTransfer(true));

    EXPECT_TRUE(Messages(*calendar).empty());
    EXPECT_EQ(ReadWholeFile("Termine.ics"), BinaryContent());
    EXPECT_EQ(WorkFiles(), std::set<std::string>{"Termine.ics"});
}

// A successful download replaces an older local copy.
TEST_F(FtpTransferTest, DownloadReplacesOlderCopy)
{
    WriteWholeFile(m_Server.Root() / "termine.ics", "NEU");
    WriteWholeFile("termine.ics", "ALT, deutlich länger als die neue Fassung");
    auto calendar = Calendar(Address("termine.ics"));

    EXPECT_TRUE(calendar->FtpTransfer(true));

    EXPECT_EQ(ReadWholeFile("termine.ics"), "NEU");
    EXPECT_EQ(WorkFiles(), std::set<std::string>{"termine.ics"});
}

// A remote file in folders is fetched to the same folders below the working folder.
TEST_F(FtpTransferTest, DownloadFromRemoteFoldersCreatesLocalFolders)
{
    fs::create_directories(m_Server.Root() / "a" / "b");
    WriteWholeFile(m_Server.Root() / "a" / "b" / "c.ics", BinaryContent());
    auto calendar = Calendar(Address("a/b/c.ics"));

    EXPECT_TRUE(calendar->FtpTransfer(true));

    EXPECT_EQ(ReadWholeFile("a/b/c.ics"), BinaryContent());
    EXPECT_EQ(WorkFiles(), (std::set<std::string>{"a", "a/b", "a/b/c.ics"}));
}

// Characters with a meaning in URLs reach the server as part of the file name.
TEST_F(FtpTransferTest, SpecialCharactersInNamesAreEscaped)
{
    const std::string remote = "mein ordner/kalender #1 50%;type=a ä.ics";
    fs::create_directories(m_Server.Root() / "mein ordner");
    WriteWholeFile(m_Server.Root() / remote, BinaryContent());
    auto download = Calendar(Address(remote));
    ASSERT_TRUE(download->FtpTransfer(true)) << ::testing::PrintToString(download->TakeMessages());
    EXPECT_EQ(ReadWholeFile(remote), BinaryContent());

    WriteWholeFile(remote, "GEÄNDERT");
    EXPECT_TRUE(download->FtpTransfer(false));
    EXPECT_EQ(ReadWholeFile(m_Server.Root() / remote), "GEÄNDERT");
}

// An upload sends the local file of the remote name byte for byte and creates
// the folders on the server.
TEST_F(FtpTransferTest, UploadIsByteForByteAndCreatesRemoteFolders)
{
    fs::create_directories("neu/ordner");
    WriteWholeFile("neu/ordner/termine.ics", BinaryContent());
    auto calendar = Calendar(Address("neu/ordner/termine.ics"));

    EXPECT_TRUE(calendar->FtpTransfer(false));

    EXPECT_TRUE(Messages(*calendar).empty());
    EXPECT_EQ(ReadWholeFile(m_Server.Root() / "neu" / "ordner" / "termine.ics"), BinaryContent());
    EXPECT_EQ(WorkFiles(), (std::set<std::string>{"neu", "neu/ordner", "neu/ordner/termine.ics"}));
}

// An upload replaces the file on the server.
TEST_F(FtpTransferTest, UploadReplacesRemoteFile)
{
    WriteWholeFile(m_Server.Root() / "termine.ics", "ALT, deutlich länger als die neue Fassung");
    WriteWholeFile("termine.ics", "NEU");
    auto calendar = Calendar(Address("termine.ics"));

    EXPECT_TRUE(calendar->FtpTransfer(false));

    EXPECT_EQ(ReadWholeFile(m_Server.Root() / "termine.ics"), "NEU");
}

// Failed downloads: false, one German line with the address and the reason,
// an older local copy untouched, and no file left behind without one.
TEST_F(FtpTransferTest, FailedDownloadLeavesStaleCopyAndSaysWhy)
{
    struct Case {
        const char* pScenario;
        const char* pRemote;
        const char* pPassword; // empty: the right one
        bool bStopServer;
        const char* pReason;
    };
    const Case cases[] = {
        {"wrong password", "termine.ics", "falsch-456", false, "Anmeldung abgelehnt"},
        {"missing remote file", "fehlt.ics", "", false, "Datei auf dem Server nicht gefunden"},
        {"missing remote folder", "fehlt/termine.ics", "", false, "Zugriff verweigert"},
        {"stopped server", "termine.ics", "", true, "Server nicht erreichbar"},
    };
    WriteWholeFile(m_Server.Root() / "termine.ics", "VOM SERVER");
    for (const Case& c : cases) {
        for (const bool bStale : {true, false}) {
            SCOPED_TRACE(std::string(c.pScenario) + (bStale ? " with stale copy" : " without local copy"));
            if (c.bStopServer)
                m_Server.Stop();
            if (bStale) {
                fs::create_directories(fs::path(c.pRemote).parent_path().empty() ? "." : fs::path(c.pRemote).parent_path());
                WriteWholeFile(c.pRemote, "ALTE KOPIE");
            }
            const std::string password = c.pPassword;
            auto calendar = Calendar(Address(c.pRemote), password);

            EXPECT_FALSE(calendar->FtpTransfer(true));

            const auto messages = Messages(*calendar, password);
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_NE(messages[0].find("Herunterladen von " + Address(c.pRemote) + " fehlgeschlagen"),
                      std::string::npos)
                << messages[0];
            EXPECT_NE(messages[0].find(c.pReason), std::string::npos) << messages[0];
            if (bStale) {
                EXPECT_EQ(ReadWholeFile(c.pRemote), "ALTE KOPIE");
                std::set<std::string> expected{c.pRemote};
                if (fs::path(c.pRemote).has_parent_path())
                    expected.insert(fs::path(c.pRemote).parent_path().string());
                EXPECT_EQ(WorkFiles(), expected);
                fs::remove_all(fs::path(c.pRemote).begin()->string());
            } else {
                EXPECT_TRUE(WorkFiles().empty());
            }
        }
    }
}

// Failed uploads: false and one German line with the address and the reason.
TEST_F(FtpTransferTest, FailedUploadSaysWhy)
{
    struct Case {
        const char* pScenario;
        const char* pPassword;
        bool bLocalFile;
        bool bStopServer;
        const char* pReason;
    };
    const Case cases[] = {
        {"wrong password", "falsch-456", true, false, "Anmeldung abgelehnt"},
        {"no local file", "", false, false, "konnte nicht geöffnet werden"},
        {"stopped server", "", true, true, "Server nicht erreichbar"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pScenario);
        fs::remove("termine.ics");
        if (c.bLocalFile)
            WriteWholeFile("termine.ics", "LOKAL");
        if (c.bStopServer)
            m_Server.Stop();
        const std::string password = c.pPassword;
        auto calendar = Calendar(Address("termine.ics"), password);

        EXPECT_FALSE(calendar->FtpTransfer(false));

        const auto messages = Messages(*calendar, password);
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_NE(messages[0].find("Hochladen nach " + Address("termine.ics") + " fehlgeschlagen"), std::string::npos)
            << messages[0];
        EXPECT_NE(messages[0].find(c.pReason), std::string::npos) << messages[0];
        EXPECT_FALSE(fs::exists(m_Server.Root() / "termine.ics"));
    }
}

// Remote names that would leave the working folder are refused before any
// transfer, both ways.
TEST_F(FtpTransferTest, NamesLeavingTheWorkingFolderAreRefused)
{
    WriteWholeFile(m_Server.Root() / "x.ics", "VOM SERVER");
    const fs::path outside = fs::current_path().parent_path();
    for (const char* remote : {"../x.ics", "a/../../x.ics", "a/..", "/x.ics", "/tmp/x.ics", ""}) {
        SCOPED_TRACE(remote);
        for (const bool bDownload : {true, false}) {
            auto calendar = Calendar(Address(remote));

            EXPECT_FALSE(calendar->FtpTransfer(bDownload));

            const auto messages = Messages(*calendar);
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_NE(messages[0].find(Address(remote)), std::string::npos) << messages[0];
            EXPECT_TRUE(WorkFiles().empty());
            EXPECT_FALSE(fs::exists(outside / "x.ics"));
        }
    }
    EXPECT_EQ(ReadWholeFile(m_Server.Root() / "x.ics"), "VOM SERVER");
}

// A name with a user part, or of another scheme, gives no server: the
// transfer fails with a line, never guessing one, and never shows the part.
TEST_F(FtpTransferTest, NameThatIsNoFtpAddressHasNoServer)
{
    WriteWholeFile(m_Server.Root() / "x.ics", "VOM SERVER");
    for (const std::string& name :
         {"ftp://" + m_Server.User() + ":" + m_Server.Password() + "@" + m_Server.HostPort() + "/x.ics",
          "sftp://" + m_Server.HostPort() + "/x.ics"}) {
        auto calendar = Calendar(name);
        EXPECT_EQ(calendar->GetFtpHost(), "") << name;

        EXPECT_FALSE(calendar->FtpTransfer(true)) << name;

        const auto messages = Messages(*calendar);
        ASSERT_EQ(messages.size(), 1u) << name;
        EXPECT_NE(messages[0].find("Kein Servername"), std::string::npos) << messages[0];
        EXPECT_TRUE(WorkFiles().empty()) << name;
    }
}

// A line break in the login would smuggle a second FTP command; refused.
TEST_F(FtpTransferTest, LineBreakInLoginIsRefused)
{
    WriteWholeFile(m_Server.Root() / "x.ics", "VOM SERVER");
    auto calendar = Calendar(Address("x.ics"), "geheim\r\nDELE x.ics");

    EXPECT_FALSE(calendar->FtpTransfer(true));

    EXPECT_EQ(Messages(*calendar, "geheim\r\nDELE x.ics").size(), 1u);
    EXPECT_EQ(ReadWholeFile(m_Server.Root() / "x.ics"), "VOM SERVER");
    EXPECT_TRUE(WorkFiles().empty());
}

namespace {
// A server that accepts connections (the kernel does) but never greets.
class CSilentServer {
public:
    CSilentServer()
    {
        m_Fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_Fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
        listen(m_Fd, 4);
        socklen_t len = sizeof(addr);
        getsockname(m_Fd, reinterpret_cast<sockaddr*>(&addr), &len);
        m_iPort = ntohs(addr.sin_port);
    }
    ~CSilentServer() { close(m_Fd); }
    int Port() const { return m_iPort; }

private:
    int m_Fd = -1;
    int m_iPort = 0;
};

class CShortTimeouts {
public:
    CShortTimeouts() : m_Old(GetTransferTimeouts()) { SetTransferTimeouts({1, 1, 1}); }
    ~CShortTimeouts() { SetTransferTimeouts(m_Old); }

private:
    TransferTimeouts m_Old;
};
} // namespace

// A server that never answers ends the transfer with a timeout, both ways.
TEST(FtpTimeout, SilentServerEndsWithTimeout)
{
    CIsolatedEnv env;
    CMemoryProfile profile;
    CSilentServer server;
    CShortTimeouts timeouts;
    const std::string address = "ftp://127.0.0.1:" + std::to_string(server.Port()) + "/termine.ics";
    WriteWholeFile("termine.ics", "ALTE KOPIE");
    for (const bool bDownload : {true, false}) {
        CCalendar calendar(profile);
        ASSERT_TRUE(calendar.ParseFtpName(address));
        calendar.SetFtpLogin("kalender", "geheim-123");

        EXPECT_FALSE(calendar.FtpTransfer(bDownload));

        const auto messages = calendar.TakeMessages();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_NE(messages[0].find("Zeitüberschreitung"), std::string::npos) << messages[0];
        EXPECT_EQ(ReadWholeFile("termine.ics"), "ALTE KOPIE");
        EXPECT_EQ(WorkFiles(), std::set<std::string>{"termine.ics"});
    }
}

namespace {
// Files below a server's folder, relative to it.
std::set<std::string> ServerFiles(const CFtpServer& server)
{
    return NamesBelow(server.Root());
}

// A calendar for an FTP name on the given server, logged in as its user.
std::unique_ptr<CCalendar> CalendarOn(IProfileStore& profile, const CFtpServer& server, const std::string& remote)
{
    auto calendar = std::make_unique<CCalendar>(profile);
    calendar->ParseFtpName("ftp://" + server.HostPort() + "/" + remote);
    calendar->SetFtpLogin(server.User(), server.Password());
    return calendar;
}

// The one line a failed transfer gave, checked to hold the reason.
void ExpectOneLine(CCalendar& calendar, const std::string& reason)
{
    const auto messages = calendar.TakeMessages();
    ASSERT_EQ(messages.size(), 1u) << ::testing::PrintToString(messages);
    EXPECT_NE(messages[0].find(reason), std::string::npos) << messages[0];
}
} // namespace

// An upload goes to a temporary name beside the target and is renamed over
// it: the server ends up with the new file and nothing else.
TEST_F(FtpTransferTest, UploadLeavesOnlyTheTargetOnTheServer)
{
    fs::create_directories(m_Server.Root() / "ordner");
    WriteWholeFile(m_Server.Root() / "ordner" / "termine.ics", "ALT");
    fs::create_directories("ordner");
    WriteWholeFile("ordner/termine.ics", BinaryContent());
    auto calendar = Calendar(Address("ordner/termine.ics"));

    EXPECT_TRUE(calendar->FtpTransfer(false));

    EXPECT_TRUE(Messages(*calendar).empty());
    EXPECT_EQ(ReadWholeFile(m_Server.Root() / "ordner" / "termine.ics"), BinaryContent());
    EXPECT_EQ(ServerFiles(m_Server), (std::set<std::string>{"ordner", "ordner/termine.ics"}));
}

// Servers that refuse or break a transfer: one German line naming the
// failure, the file on the server and the local copy as they were, and no
// temporary file left on either side.
TEST(FtpServerFaults, EachFailureHasItsLineAndChangesNothing)
{
    struct Case {
        const char* pScenario;
        FtpServerOptions options;
        bool bDownload;
        bool bLocalFolderInTheWay; // a folder with content where the local copy goes
        const char* pReason;
    };
    const Case cases[] = {
        {"user without write permission", {.bReadOnly = true}, false, false,
         "Der Server hat die Datei nicht angenommen"},
        {"user without rename permission", {.bNoRename = true}, false, false,
         "Die Datei auf dem Server wurde nicht ersetzt"},
        {"server sends less than announced", {.bClaimLargerSize = true}, true, false, "brach ab, bevor die Übertragung fertig war"},
        {"local copy cannot be replaced", {}, true, true, "konnte nicht ersetzt werden"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pScenario);
        CIsolatedEnv env;
        CMemoryProfile profile;
        CFtpServer server(c.options);
        WriteWholeFile(server.Root() / "termine.ics", "AUF DEM SERVER");
        std::set<std::string> local;
        if (c.bLocalFolderInTheWay) {
            fs::create_directories("termine.ics");
            WriteWholeFile("termine.ics/inhalt", "x");
            local = {"termine.ics", "termine.ics/inhalt"};
        } else {
            WriteWholeFile("termine.ics", "LOKALE KOPIE");
            local = {"termine.ics"};
        }
        auto calendar = CalendarOn(profile, server, "termine.ics");

        EXPECT_FALSE(calendar->FtpTransfer(c.bDownload));

        ExpectOneLine(*calendar, c.pReason);
        EXPECT_EQ(ReadWholeFile(server.Root() / "termine.ics"), "AUF DEM SERVER");
        EXPECT_EQ(ServerFiles(server), std::set<std::string>{"termine.ics"});
        EXPECT_EQ(WorkFiles(), local);
        if (!c.bLocalFolderInTheWay) {
            EXPECT_EQ(ReadWholeFile("termine.ics"), "LOKALE KOPIE");
        }
    }
}

// A server name with characters that are no part of a host name is refused
// before any connection, both ways.
TEST_F(FtpTransferTest, InvalidServerNameIsRefused)
{
    for (const char* host : {"ser ver", "server:port", "server;type=a", "[::1", "server:0"}) {
        for (const bool bDownload : {true, false}) {
            SCOPED_TRACE(std::string(host) + (bDownload ? " download" : " upload"));
            CCalendar calendar(m_Profile);
            calendar.ParseFtpName(std::string("ftp://") + host + "/x.ics");
            calendar.SetFtpLogin(m_Server.User(), m_Server.Password());

            EXPECT_FALSE(calendar.FtpTransfer(bDownload));

            ExpectOneLine(calendar, "Ungültiger Servername");
        }
    }
    EXPECT_TRUE(WorkFiles().empty());
}

// A server slower than the transfer deadline (a setting) stops the transfer
// with a German line, whichever way, even though it never stalls; the file
// on the server and the local copy stay as they were.
TEST(FtpDeadline, ThrottledServerStopsAtTheDeadline)
{
    CIsolatedEnv env;
    CMemoryProfile profile;
    profile.WriteProfileInt("Settings", "TransferDeadlineSeconds", 2);
    CFtpServer server(FtpServerOptions{.iBytesPerSecond = 2048});
    const std::string big(40 * 1024, 'x');
    for (const bool bDownload : {true, false}) {
        SCOPED_TRACE(bDownload ? "download" : "upload");
        WriteWholeFile(server.Root() / "termine.ics", bDownload ? big : "AUF DEM SERVER");
        WriteWholeFile("termine.ics", bDownload ? "LOKALE KOPIE" : big);
        auto calendar = CalendarOn(profile, server, "termine.ics");

        EXPECT_FALSE(calendar->FtpTransfer(bDownload));

        ExpectOneLine(*calendar, "länger als 2 Sekunden");
        EXPECT_EQ(ReadWholeFile(server.Root() / "termine.ics"), bDownload ? big : "AUF DEM SERVER");
        EXPECT_EQ(ReadWholeFile("termine.ics"), bDownload ? "LOKALE KOPIE" : big);
        EXPECT_EQ(WorkFiles(), std::set<std::string>{"termine.ics"});
    }
}

// A remote file over the size limit (a setting) is not fetched whole.
TEST_F(FtpTransferTest, DownloadOverTheSizeLimitIsRefused)
{
    m_Profile.WriteProfileInt("Settings", "MaxCalendarSizeMB", 1);
    WriteWholeFile(m_Server.Root() / "gross.ics", std::string(1024 * 1024 + 1, 'x'));
    auto calendar = Calendar(Address("gross.ics"));

    EXPECT_FALSE(calendar->FtpTransfer(true));

    ExpectOneLine(*calendar, "größer als 1 MB");
    EXPECT_TRUE(WorkFiles().empty());
}

// Temporary files that killed uploads of the same file left on the server
// are removed by the next upload; other files stay.
TEST_F(FtpTransferTest, UploadRemovesTemporaryFilesOfKilledUploads)
{
    fs::create_directories(m_Server.Root() / "ordner");
    for (const char* name : {".termine.ics.~merilo~a1b2c3", ".termine.ics.~merilo~zz99yy", ".anderer.ics.~merilo~a1b2c3",
                             ".termine.ics.~merilo~kurz", "termine.ics"})
        WriteWholeFile(m_Server.Root() / "ordner" / name, "ALT");
    fs::create_directories("ordner");
    WriteWholeFile("ordner/termine.ics", "NEU");
    auto calendar = Calendar(Address("ordner/termine.ics"));

    EXPECT_TRUE(calendar->FtpTransfer(false));

    EXPECT_TRUE(Messages(*calendar).empty());
    EXPECT_EQ(ServerFiles(m_Server), (std::set<std::string>{"ordner", "ordner/.anderer.ics.~merilo~a1b2c3",
                                                            "ordner/.termine.ics.~merilo~kurz", "ordner/termine.ics"}));
    EXPECT_EQ(ReadWholeFile(m_Server.Root() / "ordner" / "termine.ics"), "NEU");
}
