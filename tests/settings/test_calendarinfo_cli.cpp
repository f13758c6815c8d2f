#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "settings/calendarinfo.h"
#include "settings/platform/qsettingsprofile.h"
#include "stores/tlstrust.h"
#include "tests/support/ftpserver.h"
#include "tests/support/httpsserver.h"
#include "tests/support/localserver.h"
#include "tests/support/radicaleserver.h"
#include "tests/support/runcli.h"
#include "tests/support/sshserver.h"
#include "tests/support/tempdir.h"

namespace fs = std::filesystem;

namespace {
class SourceCommands : public ::testing::Test {
protected:
    CliRun Run(std::vector<std::string> args, const std::string& input = std::string())
    {
        args.insert(args.begin(), {"--profile", m_Profile});
        return RunCli(args, input);
    }
    std::vector<std::string> SourceNames()
    {
        CQSettingsProfile profile(m_Profile);
        CCalendarInfoList list;
        list.Load(profile, kSourceCalendarSection);
        return list.FillListBox();
    }
    template <class Server> void AddRemoteWithTrustedKey(Server& server);

    CIsolatedEnv m_Env;
    std::string m_Profile = (m_Env.WorkDir() / "profil.conf").string();
    fs::path m_Key = m_Env.ConfigHome() / "Vendrel" / "Merilo.key";
};
} // namespace

// A relative file name is stored as an absolute path; "settings" lists the
// sources in profile order, then the master.
TEST_F(SourceCommands, AddSourceStoresAbsolutePathsInOrder)
{
    ASSERT_EQ(Run({"add-source", "termine.ics"}).exitCode, 0);
    ASSERT_EQ(Run({"add-source", "/daten/../daten/arbeit.ics"}).exitCode, 0);
    const std::string first = (m_Env.WorkDir() / "termine.ics").string();
    EXPECT_EQ(SourceNames(), (std::vector<std::string>{first, "/daten/arbeit.ics"}));
    EXPECT_NE(Run({"settings"}).out.find("Master-Kalender: keiner\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(m_Key)); // no password, no key

    ASSERT_EQ(Run({"set-master", "/daten/arbeit.ics"}).exitCode, 0);
    const CliRun run = Run({"settings"});
    EXPECT_EQ(run.exitCode, 0);
    const std::string expected = "Quellkalender:\n  " + first + "\n  /daten/arbeit.ics\nMaster-Kalender:\n  /daten/arbeit.ics\n";
    EXPECT_NE(run.out.find(expected), std::string::npos) << run.out;

    // The name as it was given to add-source finds the stored path again.
    ASSERT_EQ(Run({"set-master", "termine.ics"}).exitCode, 0);
    EXPECT_NE(Run({"settings"}).out.find("Master-Kalender:\n  " + first + "\n"), std::string::npos);
    ASSERT_EQ(Run({"remove-source", "termine.ics"}).exitCode, 0);
    EXPECT_EQ(SourceNames(), (std::vector<std::string>{"/daten/arbeit.ics"}));
}

// An empty profile says so; a single calendar is the master without being
// chosen, and says so too.
TEST_F(SourceCommands, SettingsWithoutCalendars)
{
    WriteWholeFile(m_Profile, "");
    const CliRun run = Run({"settings"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.out.find("Quellkalender: keine\nMaster-Kalender: keiner\n"), std::string::npos) << run.out;

    ASSERT_EQ(Run({"add-source", "termine.ics"}).exitCode, 0);
    const std::string only = (m_Env.WorkDir() / "termine.ics").string();
    EXPECT_NE(Run({"settings"}).out.find("Master-Kalender: der einzige Kalender\n  " + only + "\n"),
              std::string::npos);
}

// The FTP password comes from standard input, is stored sealed, opens again,
// and never shows in the output; the master is a copy of the record.
TEST_F(SourceCommands, AddFtpTakesPasswordFromStandardInput)
{
    const CliRun added = Run({"add-ftp", "ftp://127.0.0.1/k.ics", "anna"}, "Sehr#Geheim\n");
    ASSERT_EQ(added.exitCode, 0) << added.err;
    ASSERT_EQ(Run({"set-master", "ftp://127.0.0.1/k.ics"}).exitCode, 0);
    const CliRun shown = Run({"settings"});

    for (const std::string& text : {ReadWholeFile(m_Profile), added.out, added.err, shown.out, shown.err})
        EXPECT_EQ(text.find("Sehr#Geheim"), std::string::npos) << text;
    EXPECT_NE(shown.out.find("Quellkalender:\n  ftp://127.0.0.1/k.ics (Benutzer: anna)\n"
                             "Master-Kalender:\n  ftp://127.0.0.1/k.ics (Benutzer: anna)\n"),
              std::string::npos)
        << shown.out;

    struct stat st {};
    ASSERT_EQ(stat(m_Key.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    CQSettingsProfile profile(m_Profile);
    CCalendarInfo master;
    master.Load(profile, kDestinationCalendarSection);
    EXPECT_EQ(master.m_csUser, "anna");
    EXPECT_EQ(master.m_csPassword, "Sehr#Geheim");
}

// Wrong calls: exit 2 with the usage text, and the profile is not touched.
TEST_F(SourceCommands, WrongCallsAreUsageErrors)
{
    const std::vector<std::vector<std::string>> calls = {
        {"add-source"},
        {"add-source", "a.ics", "b.ics"},
        {"add-source", "FTP://host/k.ics"},
        {"add-ftp", "ftp://host/k.ics"},
        {"add-ftp", "ftp://host/k.ics", "anna", "passwort-als-argument"},
        {"add-ftp", "/lokal/k.ics", "anna"},
        {"remove-source"},
        {"set-master"},
    };
    for (const auto& call : calls) {
        SCOPED_TRACE(call[0] + " / " + std::to_string(call.size()));
        const CliRun run = Run(call, "pw\n");
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_NE(run.err.find("Aufruf: merilo-cli"), std::string::npos);
    }
    EXPECT_FALSE(fs::exists(m_Profile));
}

// Names that are not listed fail with a German line; remove-source takes every
// record of the name and leaves the master alone.
TEST_F(SourceCommands, RemoveAndSetMasterNeedAListedName)
{
    ASSERT_EQ(Run({"add-source", "/k/a.ics"}).exitCode, 0);
    ASSERT_EQ(Run({"add-source", "/k/b.ics"}).exitCode, 0);
    ASSERT_EQ(Run({"add-source", "/k/a.ics"}).exitCode, 0);
    ASSERT_EQ(Run({"set-master", "/k/a.ics"}).exitCode, 0);

    const CliRun noMaster = Run({"set-master", "/k/A.ics"});
    EXPECT_EQ(noMaster.exitCode, 1);
    EXPECT_NE(noMaster.err.find("Kein Quellkalender mit dem Namen /k/A.ics"), std::string::npos) << noMaster.err;
    const CliRun noSource = Run({"remove-source", "/k/c.ics"});
    EXPECT_EQ(noSource.exitCode, 1);
    EXPECT_NE(noSource.err.find("Kein Quellkalender"), std::string::npos);

    ASSERT_EQ(Run({"remove-source", "/k/a.ics"}).exitCode, 0);
    EXPECT_EQ(SourceNames(), (std::vector<std::string>{"/k/b.ics"}));
    CQSettingsProfile profile(m_Profile);
    EXPECT_EQ(profile.GetProfileString(kDestinationCalendarSection, "1-Name"), "/k/a.ics");
}

// No password on standard input, or a key others can read: nothing is added.
TEST_F(SourceCommands, AddFtpRefusesWithoutUsablePassword)
{
    const CliRun noInput = Run({"add-ftp", "ftp://127.0.0.1/k.ics", "anna"});
    EXPECT_EQ(noInput.exitCode, 1);
    EXPECT_NE(noInput.err.find("Kein Passwort"), std::string::npos) << noInput.err;

    ASSERT_EQ(Run({"add-ftp", "ftp://127.0.0.1/k.ics", "anna"}, "eins\n").exitCode, 0);
    fs::permissions(m_Key, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const std::string before = ReadWholeFile(m_Profile);
    const CliRun refused = Run({"add-ftp", "ftp://127.0.0.1/z.ics", "bert"}, "zwei\n");
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("Merilo.key"), std::string::npos) << refused.err;
    EXPECT_EQ(ReadWholeFile(m_Profile), before);
}

// Addresses that cannot be used are refused when they are entered, with a
// German line, without storing anything, asking for a password or showing
// one.
TEST_F(SourceCommands, AddFtpRefusesUnusableAddresses)
{
    struct Case {
        const char* pAddress;
        const char* pLine;
    };
    const Case cases[] = {
        {"ftp://anna:Geheim1@127.0.0.1/k.ics", "Benutzername und Passwort verwenden"},
        {"ftp://anna@127.0.0.1/k.ics", "Benutzername und Passwort verwenden"},
        {"ftp://127.0.0.1", "Kein Dateiname"},
        {"ftp://127.0.0.1/", "Kein Dateiname"},
        {"ftp://127.0.0.1/../k.ics", "\"..\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pAddress);
        const CliRun run = Run({"add-ftp", c.pAddress, "anna"}, "Passwort-Eingabe\n");
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_NE(run.err.find(c.pLine), std::string::npos) << run.err;
        EXPECT_EQ((run.out + run.err).find("Geheim1"), std::string::npos) << run.err;
    }
    EXPECT_FALSE(fs::exists(m_Profile));
    for (const char* command : {"remove-source", "set-master"}) {
        const CliRun run = Run({command, "ftp://anna:Geheim1@127.0.0.1/k.ics"});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ((run.out + run.err).find("Geheim1"), std::string::npos) << run.err;
    }
}

// A clear password left by an older profile, the master's too, is sealed by
// the next command that writes the profile.
TEST_F(SourceCommands, SourceCommandsSealClearPasswords)
{
    WriteWholeFile(m_Profile, "[SourceCalendar]\n1-Name=ftp://127.0.0.1/k.ics\n1-User=anna\n1-Pass=Klartext1\n"
                              "[DestinationCalendar]\n1-Name=ftp://127.0.0.1/k.ics\n1-User=anna\n1-Pass=Klartext1\n");

    ASSERT_EQ(Run({"add-source", "/k/b.ics"}).exitCode, 0);

    EXPECT_EQ(ReadWholeFile(m_Profile).find("Klartext1"), std::string::npos) << ReadWholeFile(m_Profile);
    CQSettingsProfile profile(m_Profile);
    CCalendarInfo master;
    master.Load(profile, kDestinationCalendarSection);
    EXPECT_EQ(master.m_csPassword, "Klartext1");
}

// A calendar on an HTTPS or FTPS server: the password from standard input
// stored sealed, the trusted key stored for its server, set-master and
// remove-source with the same address, and "show" reads it through the
// trusted key. The password shows nowhere.
template <class Server> void SourceCommands::AddRemoteWithTrustedKey(Server& server)
{
    WriteWholeFile(server.Root() / "termine.ics",
                   "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nDTSTART:20990101T100000Z\r\n"
                   "SUMMARY:Vom Server\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
    const std::string url = server.Url("termine.ics");

    const CliRun untrusted = Run({"add-remote", url, server.User()}, server.Password() + "\n");
    ASSERT_EQ(untrusted.exitCode, 0) << untrusted.err;
    const CliRun refused = Run({"show", url});
    EXPECT_NE(refused.exitCode, 0);
    EXPECT_NE(refused.err.find("Zertifikat von 127.0.0.1 ist nicht vertrauenswürdig"), std::string::npos)
        << refused.err;
    ASSERT_EQ(Run({"remove-source", url}).exitCode, 0);

    const CliRun added = Run({"add-remote", url, server.User(), server.Pin()}, server.Password() + "\n");
    ASSERT_EQ(added.exitCode, 0) << added.err;
    ASSERT_EQ(Run({"set-master", url}).exitCode, 0);
    const CliRun shown = Run({"show", url});
    EXPECT_EQ(shown.exitCode, 0) << shown.err;
    EXPECT_NE(shown.out.find("Vom Server"), std::string::npos) << shown.out;
    const CliRun settings = Run({"settings"});
    EXPECT_NE(settings.out.find("Master-Kalender:\n  " + url + " (Benutzer: kalender)\n"), std::string::npos)
        << settings.out;
    for (const std::string& text : {ReadWholeFile(m_Profile), added.out, added.err, shown.out, shown.err,
                                    settings.out, untrusted.out, refused.err})
        EXPECT_EQ(text.find(server.Password()), std::string::npos) << text;

    ASSERT_EQ(Run({"remove-source", url}).exitCode, 0);
    EXPECT_TRUE(SourceNames().empty());
}

TEST_F(SourceCommands, AddRemoteHttpsWithTrustedKey)
{
    CHttpsServer server;
    AddRemoteWithTrustedKey(server);
}

TEST_F(SourceCommands, AddRemoteFtpsWithTrustedKey)
{
    CFtpServer server(FtpServerOptions{.bTls = true});
    AddRemoteWithTrustedKey(server);
}

// A calendar on an SSH server: the key file stored for its server, the
// passphrase sealed, set-master and remove-source with the same address.
// "show" refuses the server while its key is not in known_hosts, showing the
// key's fingerprint, and reads it once the user has put it there. The
// passphrase shows nowhere.
TEST_F(SourceCommands, AddRemoteSftpWithKeyFile)
{
    CSshServer server;
    WriteWholeFile(server.Root() / "termine.ics",
                   "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nDTSTART:20990101T100000Z\r\n"
                   "SUMMARY:Vom Server\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
    const std::string url = server.Url("termine.ics");
    const fs::path knownHosts = m_Env.Home() / ".ssh" / "known_hosts";

    const CliRun added = Run({"add-remote", url, server.User(), server.UserKey().string()}, server.Passphrase() + "\n");
    ASSERT_EQ(added.exitCode, 0) << added.err;
    EXPECT_NE(added.out.find("Schlüssel für " + server.HostPort() + ": " + server.UserKey().string()),
              std::string::npos)
        << added.out;
    const CliRun refused = Run({"show", url});
    EXPECT_NE(refused.exitCode, 0);
    EXPECT_NE(refused.err.find("ist unbekannt (ED25519 " + server.Fingerprint() + ")"), std::string::npos)
        << refused.err;
    EXPECT_FALSE(fs::exists(knownHosts));

    fs::create_directories(knownHosts.parent_path());
    WriteWholeFile(knownHosts, server.KnownHostsLine() + "\n");
    ASSERT_EQ(Run({"set-master", url}).exitCode, 0);
    const CliRun shown = Run({"show", url});
    EXPECT_EQ(shown.exitCode, 0) << shown.err;
    EXPECT_NE(shown.out.find("Vom Server"), std::string::npos) << shown.out;
    for (const std::string& text :
         {ReadWholeFile(m_Profile), added.out, added.err, refused.out, refused.err, shown.out, shown.err})
        EXPECT_EQ(text.find(server.Passphrase()), std::string::npos) << text;

    ASSERT_EQ(Run({"remove-source", url}).exitCode, 0);
    EXPECT_TRUE(SourceNames().empty());
}

// Addresses and trust values add-remote refuses, the profile left alone.
TEST_F(SourceCommands, AddRemoteRefusals)
{
    struct Case {
        std::vector<std::string> args;
        const char* pReason;
    };
    const Case cases[] = {
        {{"add-remote", "termine.ics", "anna"}, "add-source"},
        {{"add-remote", "http://kalender.example.org/k.ics", "anna"}, "Nur mit --unencrypted"},
        {{"add-remote", "caldav+http://dav.example.org/anna/k/", "anna"}, "Nur mit --unencrypted"},
        {{"add-source", "--unencrypted", "/k/a.ics"}, "nur bei add-remote"},
        {{"add-remote", "https://anna:Geheim1@example.org/k.ics", "anna"}, "Benutzername und Passwort"},
        {{"add-remote", "https://example.org/k.ics", "anna", "sha256//kurz"}, "Fingerabdruck"},
        {{"add-remote", "https://example.org/k.ics", "anna", "/gibt/es/nicht.pem"}, "kann nicht gelesen"},
        {{"add-remote", "--unencrypted", "ftp://example.org/k.ics", "anna", "/etc/hostname"},
         "nur bei verschlüsselten"},
        {{"add-remote", "sftp://example.org/k.ics", "anna", "/gibt/es/nicht"}, "Schlüsseldatei /gibt/es/nicht"},
        {{"add-remote", "sftp://example.org/k.ics", "anna", "/etc"}, "Schlüsseldatei /etc kann nicht"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1] + c.args[2]);
        const CliRun run = Run(c.args, "Geheim1\n");
        EXPECT_NE(run.exitCode, 0);
        EXPECT_NE(run.err.find(c.pReason), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("Geheim1"), std::string::npos) << run.err;
        EXPECT_TRUE(SourceNames().empty());
    }
}

// An unencrypted CalDAV address of another machine is taken only with
// --unencrypted; the confirmation is stored with the calendar and goes with
// it to the master, so that "show" reads it, and "settings" says so.
TEST_F(SourceCommands, AddRemoteUnencryptedWithTheFlag)
{
    CRadicaleServer server(false);
    const std::string name = AsOtherMachine(server.Name("kalender"));
    if (name.empty())
        GTEST_SKIP() << "libcurl resolves no *.localhost names";
    server.MakeCalendar("kalender");
    server.PutEvent("kalender", "server-1", "Klartext gelesen");

    const CliRun added = Run({"add-remote", "--unencrypted", name, server.User()}, server.Password() + "\n");
    ASSERT_EQ(added.exitCode, 0) << added.err;
    EXPECT_NE(added.out.find("im Klartext"), std::string::npos) << added.out;
    ASSERT_EQ(Run({"set-master", name}).exitCode, 0);
    CQSettingsProfile stored(m_Profile);
    for (const char* section : {kSourceCalendarSection, kDestinationCalendarSection})
        EXPECT_EQ(stored.GetProfileString(section, "1-Unencrypted"), "1") << section;
    const CliRun shown = Run({"show", name});
    EXPECT_EQ(shown.exitCode, 0) << shown.err;
    EXPECT_NE(shown.out.find("Klartext gelesen"), std::string::npos) << shown.out;
    const CliRun settings = Run({"settings"});
    EXPECT_NE(settings.out.find(name + " (Benutzer: anna, unverschlüsselt)"), std::string::npos) << settings.out;
    for (const std::string& text : {ReadWholeFile(m_Profile), added.out, added.err, shown.out, shown.err})
        EXPECT_EQ(text.find(server.Password()), std::string::npos) << text;
}

// Plain FTP to another machine is taken only with --unencrypted, by
// add-remote and add-ftp alike; the refusal says what is safer. On this
// machine nothing is asked.
TEST_F(SourceCommands, PlainFtpToAnotherMachineNeedsTheFlag)
{
    for (const char* command : {"add-remote", "add-ftp"}) {
        SCOPED_TRACE(command);
        const CliRun refused = Run({command, "ftp://kalender.example.org/k.ics", "anna"}, "Geheim1\n");
        EXPECT_EQ(refused.exitCode, 2);
        EXPECT_NE(refused.err.find("Die Adresse ftp://kalender.example.org/k.ics ist unverschlüsselt"),
                  std::string::npos)
            << refused.err;
        EXPECT_NE(refused.err.find("Nur mit --unencrypted"), std::string::npos) << refused.err;
        EXPECT_NE(refused.err.find("ftps://"), std::string::npos) << refused.err;
        EXPECT_TRUE(SourceNames().empty());
    }
    const CliRun added = Run({"add-remote", "--unencrypted", "ftp://kalender.example.org/k.ics", "anna"}, "Geheim1\n");
    ASSERT_EQ(added.exitCode, 0) << added.err;
    EXPECT_NE(added.out.find("im Klartext"), std::string::npos) << added.out;
    const CliRun viaFtp = Run({"add-ftp", "--unencrypted", "ftp://kalender.example.org/b.ics", "anna"}, "Geheim1\n");
    ASSERT_EQ(viaFtp.exitCode, 0) << viaFtp.err;
    const CliRun local = Run({"add-remote", "ftp://127.0.0.1:2121/k.ics", "anna"}, "Geheim1\n");
    ASSERT_EQ(local.exitCode, 0) << local.err;
    EXPECT_EQ(local.out.find("Klartext"), std::string::npos) << local.out;

    EXPECT_EQ(SourceNames(), (std::vector<std::string>{"ftp://kalender.example.org/k.ics",
                                                       "ftp://kalender.example.org/b.ics", "ftp://127.0.0.1:2121/k.ics"}));
    CQSettingsProfile stored(m_Profile);
    EXPECT_EQ(stored.GetProfileString(kSourceCalendarSection, "1-Unencrypted"), "1");
    EXPECT_EQ(stored.GetProfileString(kSourceCalendarSection, "2-Unencrypted"), "1");
    EXPECT_EQ(stored.GetProfileString(kSourceCalendarSection, "3-Unencrypted"), "");
}

// Addresses whose user part holds "@", ":" or "/": refused, and neither the
// line nor the profile holds any part of the password.
TEST_F(SourceCommands, AddressesThatMayHoldAPasswordAreRefusedWithoutIt)
{
    for (const char* address : {"https://me@corp.de:ab/Gx7q@cloud.example.org/cal.ics",
                                "https://me:12/Gx7q@cloud.example.org/cal.ics",
                                "caldav+https://me:Gx7q@x@cloud.example.org/dav/",
                                "sftp://me:Gx7q/a@cloud.example.org/k.ics"}) {
        SCOPED_TRACE(address);
        const CliRun run = Run({"add-remote", address, "anna"}, "Passwort\n");
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_NE(run.err.find("Benutzername und Passwort verwenden"), std::string::npos) << run.err;
        EXPECT_EQ((run.out + run.err).find("Gx7q"), std::string::npos) << run.err;
    }
    EXPECT_FALSE(fs::exists(m_Profile));
}

// add-ftp with the address a CalDAV server shows its users: the
// certificate's key is shown and nothing added until --trust repeats it;
// of several calendars none is added, they are listed, and the one named
// then is.
TEST_F(SourceCommands, AddFtpFindsTheCalendarsOfACalDavAccount)
{
    CRadicaleServer radicale;
    radicale.MakeCalendar("privat");
    const std::string input = radicale.Password() + "\n";
    auto Says = [&](const CliRun& run, const std::string& text) {
        EXPECT_EQ((run.out + run.err).find(radicale.Password()), std::string::npos);
        return run.err.find(text) != std::string::npos;
    };

    const CliRun untrusted = Run({"add-ftp", radicale.HostPort(), "anna"}, input);
    EXPECT_EQ(untrusted.exitCode, 1);
    EXPECT_TRUE(Says(untrusted, "--trust " + radicale.Pin())) << untrusted.err;
    const std::string otherKey = "sha256//" + std::string(43, 'A') + "=";
    const CliRun wrongKey = Run({"add-ftp", "--trust", otherKey, radicale.HostPort(), "anna"}, input);
    EXPECT_EQ(wrongKey.exitCode, 1);
    EXPECT_TRUE(Says(wrongKey, "--trust " + radicale.Pin())) << wrongKey.err;
    EXPECT_TRUE(SourceNames().empty());

    const CliRun added = Run({"add-ftp", "--trust", radicale.Pin(), radicale.HostPort(), "anna"}, input);
    ASSERT_EQ(added.exitCode, 0) << added.err;
    EXPECT_EQ(SourceNames(), (std::vector<std::string>{radicale.Name("privat")}));
    {
        CQSettingsProfile profile(m_Profile);
        EXPECT_EQ(profile.GetProfileString(kTrustedCertificatesSection, TrustKey(radicale.HostPort())), radicale.Pin());
    }

    radicale.MakeCalendar("arbeit");
    const CliRun several = Run({"add-ftp", "https://" + radicale.HostPort() + "/", "anna"}, input);
    EXPECT_EQ(several.exitCode, 1);
    EXPECT_TRUE(Says(several, "mehrere Kalender")) << several.err;
    EXPECT_TRUE(Says(several, radicale.Name("arbeit")) && Says(several, radicale.Name("privat"))) << several.err;
    EXPECT_EQ(SourceNames(), (std::vector<std::string>{radicale.Name("privat")}));

    const CliRun chosen = Run({"add-ftp", radicale.Name("arbeit"), "anna"}, input);
    ASSERT_EQ(chosen.exitCode, 0) << chosen.err;
    EXPECT_EQ(SourceNames(), (std::vector<std::string>{radicale.Name("privat"), radicale.Name("arbeit")}));
}
