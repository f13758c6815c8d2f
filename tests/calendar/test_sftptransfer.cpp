#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "base/calendarlimits.h"
#include "base/profilestore.h"
#include "base/syncinfo.h"
#include "model/calendar.h"
#include "stores/httpclient.h"
#include "stores/sftpclient.h"
#include "tests/support/sshserver.h"
#include "tests/support/tempdir.h"

namespace fs = std::filesystem;

namespace {

std::string CalendarText(const std::vector<std::string>& summaries)
{
    std::string text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test//DE\r\n";
    for (const std::string& summary : summaries)
        text += "BEGIN:VEVENT\r\nUID:sftp-" + summary + "\r\nDTSTART:20990101T100000Z\r\nSUMMARY:" +
                summary + "\r\nEND:VEVENT\r\n";
    return text + "END:VCALENDAR\r\n";
}

// The key of the user in ~/.ssh, where a user keeps it, and the server's key
// in ~/.ssh/known_hosts; HOME is the test's own.
class SftpTransferTest : public ::testing::Test {
protected:
    SftpTransferTest()
    {
        fs::create_directories(m_Env.Home() / ".ssh");
        fs::copy_file(m_Server.UserKey(), KeyPath());
        Trust(m_Server.KnownHostsLine());
    }
    fs::path KeyPath() const { return m_Env.Home() / ".ssh" / "id_ed25519"; }
    void Trust(const std::string& lines) { WriteWholeFile(m_Env.Home() / ".ssh" / "known_hosts", lines + "\n"); }
    // A known_hosts line for the server's address with the key of another public key file.
    std::string HostLineWithKey(const fs::path& publicKey) const
    {
        const std::string key = ReadWholeFile(publicKey);
        return "[127.0.0.1]:" + m_Server.HostPort().substr(10) + " " + key.substr(0, key.find(' ', key.find(' ') + 1));
    }

    void AddEvent(CCalendar& calendar, const std::string& summary)
    {
        const fs::path file = m_Scratch.Path() / "neu.ics";
        WriteWholeFile(file, CalendarText({summary}));
        CCalendar other(m_Profile);
        ASSERT_EQ(other.ReadFile(file.string(), "", ""), ERR_NONE);
        calendar.AppendFrom(other);
    }

    // The local copy of a file on the server.
    fs::path LocalCopy(const std::string& name) const
    {
        return fs::path(TrustKey(m_Server.HostPort())) / m_Server.Root().relative_path() / name;
    }

    std::unique_ptr<CCalendar> Read(const std::string& name, GSM_Error expected = ERR_NONE)
    {
        auto calendar = std::make_unique<CCalendar>(m_Profile);
        EXPECT_EQ(calendar->ReadFile(m_Server.Url(name), m_Server.User(), m_Password), expected);
        return calendar;
    }

    // Takes the messages and checks that none shows the passphrase.
    std::vector<std::string> Messages(CCalendar& calendar)
    {
        std::vector<std::string> messages = calendar.TakeMessages();
        for (const auto& line : messages)
            EXPECT_EQ(line.find(m_Server.Passphrase()), std::string::npos) << line;
        return messages;
    }

    // No file below the working folder or HOME holds the passphrase.
    void ExpectNoSecretInFiles()
    {
        EXPECT_EQ(FilesHolding(m_Env, m_Server.Passphrase()), std::vector<std::string>{});
    }

    CIsolatedEnv m_Env;
    CTempDir m_Scratch;
    CMemoryProfile m_Profile;
    CSshServer m_Server;
    std::string m_Password = m_Server.Passphrase();
};

} // namespace

// Read, change, write back: the server gets the local copy byte for byte,
// only readable by its owner, and no temporary file stays on either side.
TEST_F(SftpTransferTest, ReadAndWriteBack)
{
    WriteWholeFile(m_Server.Root() / "termine.ics", CalendarText({"Vom Server"}));
    auto calendar = Read("termine.ics");
    EXPECT_TRUE(Messages(*calendar).empty());
    ASSERT_EQ(calendar->GetCalendarCount(), 1u);
    EXPECT_EQ(ReadWholeFile(LocalCopy("termine.ics")), CalendarText({"Vom Server"}));

    AddEvent(*calendar, "Neu");
    ASSERT_TRUE(calendar->WriteFile(false)) << ::testing::PrintToString(calendar->TakeMessages());

    EXPECT_EQ(ReadWholeFile(m_Server.Root() / "termine.ics"), ReadWholeFile(LocalCopy("termine.ics")));
    EXPECT_EQ(Read("termine.ics")->GetCalendarCount(), 2u);
    EXPECT_EQ(NamesBelow(m_Server.Root()), std::set<std::string>{"termine.ics"});
    EXPECT_EQ(fs::status(m_Server.Root() / "termine.ics").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    std::size_t localFiles = 0;
    for (const auto& entry : fs::recursive_directory_iterator(m_Env.WorkDir()))
        localFiles += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(localFiles, 1u);
    ExpectNoSecretInFiles();
}

// "~/" is where the login's session starts, also for the commands that put
// the new file in place.
TEST_F(SftpTransferTest, PathInTheLoginsHome)
{
    fs::create_directories(m_Server.Root() / "kalender");
    WriteWholeFile(m_Server.Root() / "kalender" / "termine.ics", CalendarText({"Vom Server"}));
    const std::string name = m_Server.HomeUrl("kalender/termine.ics");
    CCalendar calendar(m_Profile);
    ASSERT_EQ(calendar.ReadFile(name, m_Server.User(), m_Password), ERR_NONE);
    EXPECT_EQ(calendar.GetFileName(), TrustKey(m_Server.HostPort()) + "/~/kalender/termine.ics");
    AddEvent(calendar, "Neu");

    ASSERT_TRUE(calendar.WriteFile(false)) << ::testing::PrintToString(calendar.TakeMessages());

    EXPECT_EQ(ReadWholeFile(m_Server.Root() / "kalender" / "termine.ics"), ReadWholeFile(calendar.GetFileName()));
    EXPECT_EQ(NamesBelow(m_Server.Root()), (std::set<std::string>{"kalender", "kalender/termine.ics"}));
}

// Names with characters that mean something in URLs or in SFTP commands
// reach the server as part of the name, both ways.
TEST_F(SftpTransferTest, SpecialCharactersInNames)
{
    const std::string name = "mein \"ordner\"/Kalender #1 50%?a=b \\ ä.ics";
    fs::create_directories(m_Server.Root() / "mein \"ordner\"");
    WriteWholeFile(m_Server.Root() / name, CalendarText({"Vom Server"}));
    auto calendar = Read(name);
    ASSERT_EQ(calendar->GetCalendarCount(), 1u) << ::testing::PrintToString(calendar->TakeMessages());
    AddEvent(*calendar, "Neu");

    ASSERT_TRUE(calendar->WriteFile(false)) << ::testing::PrintToString(calendar->TakeMessages());

    EXPECT_EQ(Read(name)->GetCalendarCount(), 2u);
    EXPECT_EQ(NamesBelow(m_Server.Root()), (std::set<std::string>{"mein \"ordner\"", name}));
}

// Reading fails with one German line naming the address and the reason, and
// leaves no local file; the passphrase shows nowhere.
TEST_F(SftpTransferTest, FailedReadSaysWhy)
{
    WriteWholeFile(m_Server.Root() / "termine.ics", CalendarText({"Vom Server"}));
    const fs::path otherKey = m_Scratch.Path() / "anderer_schluessel";
    MakeSshKey(otherKey, m_Server.Passphrase());
    const fs::path rsaKey = m_Scratch.Path() / "rsa_schluessel";
    MakeSshKey(rsaKey, m_Server.Passphrase(), "rsa");
    const fs::path otherHostKey = m_Scratch.Path() / "anderer_host";
    MakeSshKey(otherHostKey, "");
    struct Case {
        const char* pScenario;
        std::function<void()> break_;
        std::string csReason;
        std::string csName = "termine.ics";
    };
    const std::string known = (m_Env.Home() / ".ssh" / "known_hosts").string();
    const auto NameKey = [&](const std::string& path) {
        m_Profile.WriteProfileString(kSshKeysSection, TrustKey(m_Server.HostPort()), path);
    };
    const Case cases[] = {
        {"wrong passphrase", [&] { m_Password = "falsch-456"; },
         "Anmeldung abgelehnt (der Schlüssel " + KeyPath().string()},
        {"key not authorized", [&] { NameKey(otherKey.string()); }, "Anmeldung abgelehnt"},
        {"RSA key", [&] { NameKey(rsaKey.string()); }, "dann hilft ein ed25519-Schlüssel)"},
        {"named key missing", [&] { NameKey("/gibt/es/nicht"); },
         "Die Schlüsseldatei /gibt/es/nicht kann nicht gelesen werden"},
        {"no key at all", [&] { fs::rename(KeyPath(), m_Scratch.Path() / "weg"); },
         "Anmeldung abgelehnt (Benutzername oder Passwort falsch; einen Schlüssel gibt es weder"},
        {"missing file", [] {}, "Datei auf dem Server nicht gefunden", "fehlt.ics"},
        {"unknown host key", [&] { fs::remove(known); },
         "Der Schlüssel des Servers " + m_Server.HostPort() + " ist unbekannt (ED25519 " + m_Server.Fingerprint() +
             "), er steht nicht in " + known},
        {"changed host key",
         [&] { Trust(HostLineWithKey(otherHostKey.string() + ".pub")); },
         "Der Schlüssel des Servers " + m_Server.HostPort() + " hat sich geändert (jetzt ED25519 " +
             m_Server.Fingerprint() + ")"},
        {"server down", [&] { m_Server.Stop(); }, "Server nicht erreichbar"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pScenario);
        c.break_();

        auto calendar = Read(c.csName, ERR_CANTOPENFILE);

        const auto messages = Messages(*calendar);
        ASSERT_EQ(messages.size(), 1u) << ::testing::PrintToString(messages);
        EXPECT_TRUE(messages[0].starts_with("SFTP: Herunterladen von " + m_Server.Url(c.csName) + " fehlgeschlagen: "))
            << messages[0];
        EXPECT_NE(messages[0].find(c.csReason), std::string::npos) << messages[0];
        EXPECT_TRUE(NamesBelow(m_Env.WorkDir()).empty());
        EXPECT_EQ(ReadWholeFile(m_Server.Root() / "termine.ics"), CalendarText({"Vom Server"}));
        ExpectNoSecretInFiles();
        // Mended for the next case.
        m_Password = m_Server.Passphrase();
        NameKey("");
        Trust(m_Server.KnownHostsLine());
        fs::copy_file(m_Server.UserKey(), KeyPath(), fs::copy_options::overwrite_existing);
    }
}

// A host key that is not in known_hosts is refused and never added there;
// once the user has put it there, in clear or hashed as ssh writes it, the
// same calendar is read.
TEST_F(SftpTransferTest, UnknownHostKeyIsAcceptedOnceTheUserTrustsIt)
{
    WriteWholeFile(m_Server.Root() / "termine.ics", CalendarText({"Vom Server"}));
    Trust("");
    Read("termine.ics", ERR_CANTOPENFILE);
    EXPECT_EQ(ReadWholeFile(m_Env.Home() / ".ssh" / "known_hosts"), "\n");

    const fs::path hashed = m_Scratch.Path() / "known_hosts";
    WriteWholeFile(hashed, m_Server.KnownHostsLine() + "\n");
    const std::string command = "ssh-keygen -q -H -f " + hashed.string() + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    ASSERT_TRUE(ReadWholeFile(hashed).starts_with("|1|"));
    for (const std::string& line : {m_Server.KnownHostsLine(), ReadWholeFile(hashed)}) {
        SCOPED_TRACE(line);
        ASSERT_NE(line.find("ssh-ed25519"), std::string::npos);
        Trust("# ein Kommentar\n" + line);
        auto calendar = Read("termine.ics");
        EXPECT_EQ(calendar->GetCalendarCount(), 1u);
        EXPECT_TRUE(Messages(*calendar).empty());
    }
}

// A key named in the profile for the server is taken instead of ~/.ssh.
TEST_F(SftpTransferTest, KeyNamedInTheProfileIsTaken)
{
    WriteWholeFile(m_Server.Root() / "termine.ics", CalendarText({"Vom Server"}));
    const fs::path named = m_Scratch.Path() / "kalender_schluessel";
    fs::rename(KeyPath(), named);
    m_Profile.WriteProfileString(kSshKeysSection, TrustKey(m_Server.HostPort()), named.string());

    EXPECT_EQ(Read("termine.ics")->GetCalendarCount(), 1u);
}

// Writing back fails with one German line, and the file on the server stays
// as it was, with no temporary file beside it.
TEST_F(SftpTransferTest, FailedWriteChangesNothingOnTheServer)
{
    struct Case {
        const char* pScenario;
        std::function<void(CCalendar&)> break_;
        const char* pReason;
    };
    const Case cases[] = {
        {"wrong passphrase", [&](CCalendar& c) { c.SetFtpLogin(m_Server.User(), "falsch-456"); },
         "Anmeldung abgelehnt"},
        {"host key no longer known", [&](CCalendar&) { Trust(""); }, "ist unbekannt"},
        {"server down", [&](CCalendar&) { m_Server.Stop(); }, "Server nicht erreichbar"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pScenario);
        WriteWholeFile(m_Server.Root() / "termine.ics", CalendarText({"Vom Server"}));
        Trust(m_Server.KnownHostsLine());
        auto calendar = Read("termine.ics");
        AddEvent(*calendar, "Neu");
        c.break_(*calendar);

        EXPECT_FALSE(calendar->WriteFile(false));

        const auto messages = Messages(*calendar);
        ASSERT_EQ(messages.size(), 1u) << ::testing::PrintToString(messages);
        EXPECT_NE(messages[0].find("SFTP: Hochladen nach " + m_Server.Url("termine.ics") + " fehlgeschlagen: "),
                  std::string::npos)
            << messages[0];
        EXPECT_NE(messages[0].find(c.pReason), std::string::npos) << messages[0];
        EXPECT_EQ(ReadWholeFile(m_Server.Root() / "termine.ics"), CalendarText({"Vom Server"}));
        EXPECT_EQ(NamesBelow(m_Server.Root()), std::set<std::string>{"termine.ics"});
        ExpectNoSecretInFiles();
    }
}

// Somebody changed or removed the file on the server between reading and
// writing back: it is not overwritten (nor made again), the line says so,
// and a new read starts from the server's content and may write.
TEST_F(SftpTransferTest, ChangedSinceReadIsNotOverwritten)
{
    struct Case {
        const char* pScenario;
        std::function<void(const fs::path&)> change;
    };
    const Case cases[] = {
        {"other size", [](const fs::path& file) { WriteWholeFile(file, CalendarText({"Vom Server", "Anderswo"})); }},
        {"same size, later time",
         [](const fs::path& file) {
             WriteWholeFile(file, CalendarText({"Vom Servxx"}));
             fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(5));
         }},
        {"removed", [](const fs::path& file) { fs::remove(file); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pScenario);
        const fs::path file = m_Server.Root() / "termine.ics";
        WriteWholeFile(file, CalendarText({"Vom Server"}));
        auto calendar = Read("termine.ics");
        AddEvent(*calendar, "Neu");
        c.change(file);
        const std::set<std::string> before = NamesBelow(m_Server.Root());
        const std::string changed = fs::exists(file) ? ReadWholeFile(file) : "";

        EXPECT_FALSE(calendar->WriteFile(false));

        const auto messages = Messages(*calendar);
        ASSERT_EQ(messages.size(), 1u) << ::testing::PrintToString(messages);
        EXPECT_NE(messages[0].find("wurde auf dem Server seit dem Lesen geändert und wurde nicht überschrieben"),
                  std::string::npos)
            << messages[0];
        EXPECT_EQ(NamesBelow(m_Server.Root()), before);
        if (!changed.empty()) {
            EXPECT_EQ(ReadWholeFile(file), changed);
            auto again = Read("termine.ics");
            AddEvent(*again, "Neu");
            EXPECT_TRUE(again->WriteFile(false)) << ::testing::PrintToString(again->TakeMessages());
        }
    }
}

// Temporary files that killed uploads of the same file left on the server
// are removed by the next upload; other files stay.
TEST_F(SftpTransferTest, UploadRemovesTemporaryFilesOfKilledUploads)
{
    for (const char* name : {".termine.ics.~merilo~a1b2c3", ".termine.ics.~merilo~zz99yy",
                             ".anderer.ics.~merilo~a1b2c3", ".termine.ics.~merilo~kurz"})
        WriteWholeFile(m_Server.Root() / name, "ALT");
    WriteWholeFile(m_Server.Root() / "termine.ics", CalendarText({"Vom Server"}));
    auto calendar = Read("termine.ics");

    ASSERT_TRUE(calendar->WriteFile(false)) << ::testing::PrintToString(calendar->TakeMessages());

    EXPECT_EQ(NamesBelow(m_Server.Root()),
              (std::set<std::string>{".anderer.ics.~merilo~a1b2c3", ".termine.ics.~merilo~kurz", "termine.ics"}));
}

// A file that was not there when it was looked for is written new, with the
// folders it needs; one that appeared meanwhile is left alone.
TEST_F(SftpTransferTest, NewFileIsWrittenWithItsFolders)
{
    const fs::path local = m_Scratch.Path() / "neu.ics";
    WriteWholeFile(local, CalendarText({"Neu"}));
    SftpRequest request;
    request.csHost = m_Server.HostPort();
    request.csPath = m_Server.Root().relative_path().string() + "/a/b/neu.ics";
    request.csUser = m_Server.User();
    request.csPassword = m_Server.Passphrase();
    request.csKeyFile = KeyPath().string();
    request.csKnownHosts = (m_Env.Home() / ".ssh" / "known_hosts").string();

    const SftpResult written = SftpPut(request, local, SftpVersion{});
    EXPECT_TRUE(written.bOk) << written.csReason;
    EXPECT_EQ(ReadWholeFile(m_Server.Root() / "a/b/neu.ics"), CalendarText({"Neu"}));

    const SftpResult again = SftpPut(request, local, SftpVersion{});
    EXPECT_FALSE(again.bOk);
    EXPECT_TRUE(again.bConflict);
    EXPECT_EQ(NamesBelow(m_Server.Root()), (std::set<std::string>{"a", "a/b", "a/b/neu.ics"}));
}

// The fingerprint is OpenSSH's: what ssh-keygen -l shows for the same key.
// The SSH connection stays open but the SFTP server behind it is silent or
// gone: the read ends after the stall time, not at the deadline, says that
// the server stopped answering, and waits without busying the processor.
TEST(SftpStall, EndsAfterTheStallTimeQuietly)
{
    using Fault = SshServerOptions::ESftpFault;
    for (const Fault fault : {Fault::Silent, Fault::Dies}) {
        SCOPED_TRACE(fault == Fault::Silent ? "silent" : "dies");
        CIsolatedEnv env;
        CSshServer server(SshServerOptions{.eSftpFault = fault});
        fs::create_directories(env.Home() / ".ssh");
        fs::copy_file(server.UserKey(), env.Home() / ".ssh" / "id_ed25519");
        WriteWholeFile(env.Home() / ".ssh" / "known_hosts", server.KnownHostsLine() + "\n");
        WriteWholeFile(server.Root() / "termine.ics", CalendarText({"Vom Server"}));
        CMemoryProfile profile;
        profile.WriteProfileInt(CSyncInfo::kSection, kTransferStallValue, 3);
        profile.WriteProfileInt(CSyncInfo::kSection, kTransferDeadlineValue, 20);
        rusage before {};
        getrusage(RUSAGE_THREAD, &before);
        const auto started = std::chrono::steady_clock::now();

        CCalendar calendar(profile);
        EXPECT_EQ(calendar.ReadFile(server.Url("termine.ics"), server.User(), server.Passphrase()), ERR_CANTOPENFILE);

        const auto elapsed = std::chrono::steady_clock::now() - started;
        rusage after {};
        getrusage(RUSAGE_THREAD, &after);
        const auto Seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
        const double cpu = Seconds(after.ru_utime) + Seconds(after.ru_stime) - Seconds(before.ru_utime) -
                           Seconds(before.ru_stime);
        EXPECT_EQ(calendar.TakeMessages(),
                  std::vector<std::string>{"SFTP: Herunterladen von " + server.Url("termine.ics") +
                                           " fehlgeschlagen: Der Server 127.0.0.1 antwortet seit 3 Sekunden nicht "
                                           "mehr; die Übertragung wurde abgebrochen"});
        EXPECT_LT(elapsed, std::chrono::seconds(12));
        EXPECT_LT(cpu, 1.5);
    }
}

TEST(SshFingerprint, IsOpenSshForm)
{
    CTempDir folder;
    MakeSshKey(folder.Path() / "k", "");
    // "ssh-ed25519 BASE64 comment": the blob is the base64 part.
    const std::string line = ReadWholeFile(folder.Path() / "k.pub");
    const auto start = line.find(' ') + 1;
    const std::string base64 = line.substr(start, line.find(' ', start) - start);
    const std::string command = "echo " + base64 + " | base64 -d > " + (folder.Path() / "blob").string();
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string blob = ReadWholeFile(folder.Path() / "blob");

    EXPECT_EQ(SshFingerprint(reinterpret_cast<const unsigned char*>(blob.data()), blob.size()),
              SshKeyFingerprint(folder.Path() / "k.pub"));
}
