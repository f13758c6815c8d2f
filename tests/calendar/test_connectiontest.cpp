/*
 * Runs TestRemoteCalendar against FTP, FTPS, HTTP, HTTPS and SSH servers that the tests set up and
 * fill with the same small calendar as k.ics. Typed builds a request from the fields a user would
 * enter; the result is judged by its success flag and by parts of its one-line German message.
 * Those lines are also searched for login secrets. Each test creates its CIsolatedEnv before its
 * servers, and the SSH test depends on that home folder, because the known host keys are written
 * there between two calls.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "stores/connectiontest.h"
#include "tests/support/ftpserver.h"
#include "tests/support/httpsserver.h"
#include "tests/support/localserver.h"
#include "tests/support/sshserver.h"
#include "tests/support/tempdir.h"

namespace fs = std::filesystem;

namespace {
// Two events and one task, so the counts in the success line (3, 2 and 1) all differ and a mix-up
// between them would fail the test. Lines end in CRLF, as iCalendar requires.
const char* const kCalendar = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n"
                              "BEGIN:VEVENT\r\nUID:a-1\r\nDTSTART:20990101T100000Z\r\nSUMMARY:Zahnarzt\r\nEND:VEVENT\r\n"
                              "BEGIN:VEVENT\r\nUID:b-1\r\nDTSTART:20990202T100000Z\r\nSUMMARY:Friseur\r\nEND:VEVENT\r\n"
                              "BEGIN:VTODO\r\nUID:c-1\r\nSUMMARY:Einkaufen\r\nEND:VTODO\r\nEND:VCALENDAR\r\n";

// Throws if the folder does not exist, so a folder removed by the code under test does not pass
// for an empty one.
bool IsEmptyFolder(const fs::path& folder)
{
    return fs::is_empty(folder);
}

// The defaults stand for a user who gave no certificate, confirmed nothing and named no key file,
// so a case that leaves them out exercises the refusal. The trust field takes either a pin or the
// path of a certificate file.
SRemoteCalendarTest Typed(std::string name, std::string user, std::string password, std::string trust = "",
                          bool bConfirmed = false, std::string keyFile = "")
{
    SRemoteCalendarTest test;
    test.csName = std::move(name);
    test.csUser = std::move(user);
    test.csPassword = std::move(password);
    test.csTrust = std::move(trust);
    test.bUnencryptedConfirmed = bConfirmed;
    test.csKeyFile = std::move(keyFile);
    return test;
}
} // namespace

// "Verbindung testen" reads the calendar with what was typed and says what
// it found or why not, in German, never with the password. It leaves
// nothing behind: neither in the working folder nor in the temporary one.
TEST(ConnectionTest, ReadsOnceAndSaysWhat)
{
    CIsolatedEnv env;
    CFtpServer ftp;
    WriteWholeFile(ftp.Root() / "k.ics", kCalendar);
    FtpServerOptions tls;
    tls.bTls = true;
    CFtpServer ftps(tls);
    WriteWholeFile(ftps.Root() / "k.ics", kCalendar);
    CHttpsServer https;
    WriteWholeFile(https.Root() / "k.ics", kCalendar);
    CHttpsServer plain(HttpsServerOptions{.bPlainHttp = true});
    WriteWholeFile(plain.Root() / "k.ics", kCalendar);
    // Can come back empty; the two cases that need this address are then left out.
    const std::string plainOther = AsOtherMachine(plain.Url("k.ics"));
    // The servers' folders are made; from here on only the test's own would be.
    CTempDir temp;
    // The value is copied into a string before setenv runs, because the pointer from getenv may no
    // longer be valid afterwards.
    const char* oldTemp = std::getenv("TMPDIR");
    const std::string savedTemp = oldTemp != nullptr ? oldTemp : "";
    ::setenv("TMPDIR", temp.Path().c_str(), 1);

    // csPart is searched for anywhere in the result line, whether the case expects success or
    // failure.
    struct Case {
        const char* pScenario;
        SRemoteCalendarTest test;
        bool bOk;
        std::string csPart;
    };
    const std::string ftpName = "ftp://" + ftp.HostPort() + "/k.ics";
    // For plain FTP the result line also carries a remark about AUTH TLS, so the cases look for
    // this sentence inside the line instead of comparing the whole line.
    const std::string ok = "Verbindung erfolgreich: 3 Einträge gelesen (2 Kalendereinträge, 1 Aufgabe).";
    // The trust cases come in pairs with the same address and login: with the pin the read
    // succeeds, without it the certificate is refused. That ties the failure to the missing trust
    // and not to the login.
    std::vector<Case> cases = {
        {"ftp", Typed(ftpName, ftp.User(), ftp.Password()), true, ok},
        {"ftp wrong password", Typed(ftpName, ftp.User(), "falsch-123"), false, "Anmeldung"},
        {"ftp missing file", Typed("ftp://" + ftp.HostPort() + "/fehlt.ics", ftp.User(), ftp.Password()), false,
         "FTP: Herunterladen von ftp://" + ftp.HostPort() + "/fehlt.ics fehlgeschlagen"},
        {"ftps pinned", Typed(ftps.Url("k.ics"), ftps.User(), ftps.Password(), ftps.Pin()), true, ok},
        {"ftps not trusted", Typed(ftps.Url("k.ics"), ftps.User(), ftps.Password()), false,
         "Zertifikat von 127.0.0.1 ist nicht vertrauenswürdig"},
        {"https pinned", Typed(https.Url("k.ics"), https.User(), https.Password(), https.Pin()), true, ok},
        {"https certificate file", Typed(https.Url("k.ics"), https.User(), https.Password(), https.CaFile()), true,
         ok},
        {"https not trusted", Typed(https.Url("k.ics"), https.User(), https.Password()), false,
         "Zertifikat von 127.0.0.1 ist nicht vertrauenswürdig"},
        {"https bad pin", Typed(https.Url("k.ics"), https.User(), https.Password(), "sha256//kurz"), false,
         "Das Zertifikat wird nicht angenommen: Ein Fingerabdruck"},
        {"not a server", Typed("/home/anna/k.ics", "", ""), false, "liegt auf keinem Server"},
    };
    // Both cases send the same login unencrypted to the same address and differ only in the
    // confirmation flag, which turns the refusal into a successful read.
    if (!plainOther.empty()) {
        cases.push_back({"http other machine", Typed(plainOther, https.User(), https.Password()), false,
                         "nach der Bestätigung"});
        cases.push_back({"http other machine confirmed", Typed(plainOther, https.User(), https.Password(), "", true),
                         true, ok});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pScenario);
        const SRemoteCalendarTestResult result = TestRemoteCalendar(c.test);
        EXPECT_EQ(result.bOk, c.bOk) << result.csLine;
        EXPECT_NE(result.csLine.find(c.csPart), std::string::npos) << result.csLine;
        if (!c.bOk) {
            // rfind with position 0 can match only at the very start, so this checks the prefix.
            EXPECT_EQ(result.csLine.rfind("Verbindung fehlgeschlagen: ", 0), 0u) << result.csLine;
        }
        for (const std::string& password : {ftp.Password(), https.Password()})
            EXPECT_EQ(result.csLine.find(password), std::string::npos) << result.csLine;
        // Looked at after every case, so that the trace names the case that left something behind.
        EXPECT_TRUE(IsEmptyFolder(env.WorkDir()));
        EXPECT_TRUE(IsEmptyFolder(temp.Path()));
    }

    // The server gone: said so, and nothing waits for a deadline.
    https.Stop();
    // Pin and login are those that succeeded above, so only the stopped server can explain this
    // failure.
    const SRemoteCalendarTestResult down =
        TestRemoteCalendar(Typed(https.Url("k.ics"), https.User(), https.Password(), https.Pin()));
    EXPECT_FALSE(down.bOk);
    EXPECT_NE(down.csLine.find("Server nicht erreichbar"), std::string::npos) << down.csLine;

    // An empty saved value stands for a variable that was not set, so it is removed instead of
    // being set to an empty path.
    if (savedTemp.empty())
        ::unsetenv("TMPDIR");
    else
        ::setenv("TMPDIR", savedTemp.c_str(), 1);
}

// For plain FTP the test also asks whether the server would take AUTH TLS,
// without sending the login, and says so.
TEST(ConnectionTest, PlainFtpSaysWhetherTheServerOffersTls)
{
    CIsolatedEnv env;
    CFtpServer plain;
    WriteWholeFile(plain.Root() / "k.ics", kCalendar);
    FtpServerOptions tls;
    tls.bTls = true;
    CFtpServer ftps(tls);
    WriteWholeFile(ftps.Root() / "k.ics", kCalendar);

    const SRemoteCalendarTestResult without =
        TestRemoteCalendar(Typed("ftp://" + plain.HostPort() + "/k.ics", plain.User(), plain.Password()));
    EXPECT_TRUE(without.bOk) << without.csLine;
    EXPECT_NE(without.csLine.find("bietet keine verschlüsselten Verbindungen (AUTH TLS) an"), std::string::npos)
        << without.csLine;
    // The server wants TLS before the login, so the read fails; the test still says what would help.
    const SRemoteCalendarTestResult with =
        TestRemoteCalendar(Typed("ftp://" + ftps.HostPort() + "/k.ics", ftps.User(), ftps.Password()));
    EXPECT_NE(with.csLine.find("bietet verschlüsselte Verbindungen (AUTH TLS) an: besser ftps:// verwenden"),
              std::string::npos)
        << with.csLine;
    for (const std::string& line : {without.csLine, with.csLine})
        EXPECT_EQ(line.find(plain.Password()), std::string::npos) << line;
}

// An SSH server: the key file typed for it is the one logged in with; a
// host key not in ~/.ssh/known_hosts is refused with its fingerprint.
TEST(ConnectionTest, SshServerWithTheTypedKeyFile)
{
    CIsolatedEnv env;
    CSshServer server;
    WriteWholeFile(server.Root() / "k.ics", kCalendar);
    const std::string name = server.Url("k.ics");
    // The folder starts without known_hosts, so the first call meets an unknown host key.
    fs::create_directories(env.Home() / ".ssh");

    // The password field carries the passphrase of the key file. Key and passphrase are already
    // right here, so the refusal can only come from the host key.
    const SRemoteCalendarTestResult unknown =
        TestRemoteCalendar(Typed(name, server.User(), server.Passphrase(), "", false, server.UserKey().string()));
    EXPECT_FALSE(unknown.bOk);
    EXPECT_NE(unknown.csLine.find(server.Fingerprint()), std::string::npos) << unknown.csLine;

    // This line is the only change between the refused call and the successful one.
    WriteWholeFile(env.Home() / ".ssh" / "known_hosts", server.KnownHostsLine() + "\n");
    const SRemoteCalendarTestResult ok =
        TestRemoteCalendar(Typed(name, server.User(), server.Passphrase(), "", false, server.UserKey().string()));
    EXPECT_TRUE(ok.bOk) << ok.csLine;
    // Compared as a whole: unlike plain FTP, an SSH address gets no added remark.
    EXPECT_EQ(ok.csLine, "Verbindung erfolgreich: 3 Einträge gelesen (2 Kalendereinträge, 1 Aufgabe).");

    // Without the key file there is no key in ~/.ssh to log in with.
    const SRemoteCalendarTestResult noKey = TestRemoteCalendar(Typed(name, server.User(), server.Passphrase()));
    EXPECT_FALSE(noKey.bOk) << noKey.csLine;
    // A bare name in place of a path gets a message of its own about the key file, distinct from a
    // failed login.
    const SRemoteCalendarTestResult badKey =
        TestRemoteCalendar(Typed(name, server.User(), server.Passphrase(), "", false, "id_nas"));
    EXPECT_EQ(badKey.csLine.rfind("Verbindung fehlgeschlagen: Die Schlüsseldatei wird nicht angenommen: ", 0), 0u)
        << badKey.csLine;
    for (const std::string& line : {unknown.csLine, ok.csLine, noKey.csLine, badKey.csLine})
        EXPECT_EQ(line.find(server.Passphrase()), std::string::npos) << line;
    EXPECT_TRUE(IsEmptyFolder(env.WorkDir()));
}
