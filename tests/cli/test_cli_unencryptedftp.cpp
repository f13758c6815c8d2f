#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "tests/support/dummyphone.h"
#include "tests/support/ftpserver.h"
#include "tests/support/localserver.h"
#include "tests/support/runcli.h"
#include "tests/support/tempdir.h"

namespace
{
std::size_t Count(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// A profile with the FTP calendar as source and master, as versions before
// the confirmation wrote it; returns its path.
std::string WriteFtpProfile(const CIsolatedEnv& env, const CFtpServer& server, const std::string& name)
{
    const std::string profile = (env.WorkDir() / "Merilo.conf").string();
    const std::string record =
        "1-Name=" + name + "\n1-User=" + server.User() + "\n1-Pass=" + server.Password() + "\n";
    WriteWholeFile(profile, "[SourceCalendar]\n" + record + "[DestinationCalendar]\n" + record);
    return profile;
}
} // namespace

// A profile from before plain FTP to another machine needed the
// confirmation: the calendar, source and master at once, is still read and
// written back, and the run says once that the password goes in clear.
TEST(CliUnencryptedFtp, OlderProfileStillWorksAndSaysItOnce)
{
    CIsolatedEnv env;
    CFtpServer server;
    WriteWholeFile(server.Root() / "k.ics", "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:a-1\r\n"
                                            "DTSTART:20990110T100000Z\r\nSUMMARY:Vom Server\r\nEND:VEVENT\r\n"
                                            "END:VCALENDAR\r\n");
    const std::string name = AsOtherMachine("ftp://" + server.HostPort() + "/k.ics");
    if (name.empty())
        GTEST_SKIP() << "libcurl resolves no *.localhost names";
    const std::string profile = WriteFtpProfile(env, server, name);
    CDummyPhone phone;
    phone.AddCalendar(*MakeCalendarEntry(GSM_CAL_MEETING, MakeDate(2099, 1, 11, 9, 30), "Im Telefon"));

    const std::string notice = "Der Kalender " + name + " wird über unverschlüsseltes FTP gelesen";
    const CliRun sync = RunCli({"--profile", profile, "--gammurc", phone.GammuRC(), "sync"});
    EXPECT_EQ(sync.exitCode, 0) << sync.out << sync.err;
    EXPECT_EQ(Count(sync.out + sync.err, notice), 1u) << sync.out << sync.err;
    EXPECT_NE(ReadWholeFile(server.Root() / "k.ics").find("Im Telefon"), std::string::npos);
    EXPECT_EQ(phone.Calendar().size(), 2u);

    const CliRun show = RunCli({"--profile", profile, "show", name});
    EXPECT_EQ(show.exitCode, 0) << show.err;
    EXPECT_NE(show.out.find("Vom Server"), std::string::npos) << show.out;
    EXPECT_EQ(Count(show.err, notice), 1u) << show.err;
    EXPECT_NE(show.err.find("ftps://"), std::string::npos) << show.err;
    for (const std::string& text : {sync.out, sync.err, show.out, show.err})
        EXPECT_EQ(text.find(server.Password()), std::string::npos) << text;
}

// A profile typed in mixed case whose file an earlier version created in
// lower case keeps syncing with that file: three runs, each says where it
// found it, no second file appears on the server, and the later runs change
// nothing on either side.
TEST(CliUnencryptedFtp, MixedCaseProfileKeepsItsLowerCaseFile)
{
    CIsolatedEnv env;
    CFtpServer server;
    std::filesystem::create_directories(server.Root() / "kalender");
    WriteWholeFile(server.Root() / "kalender" / "termine.ics",
                   "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:a-1\r\n"
                   "DTSTART:20990110T100000Z\r\nSUMMARY:Vom Server\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
    const std::string name = "ftp://" + server.HostPort() + "/Kalender/Termine.ics";
    const std::string profile = WriteFtpProfile(env, server, name);
    CDummyPhone phone;
    phone.AddCalendar(*MakeCalendarEntry(GSM_CAL_MEETING, MakeDate(2099, 1, 11, 9, 30), "Im Telefon"));

    std::string serverText;
    for (int run = 1; run <= 3; ++run) {
        SCOPED_TRACE(run);
        const CliRun sync = RunCli({"--profile", profile, "--gammurc", phone.GammuRC(), "sync"});
        EXPECT_EQ(sync.exitCode, 0) << sync.out << sync.err;
        EXPECT_EQ(Count(sync.out, "\"kalender/termine.ics\""), 1u) << sync.out;
        EXPECT_EQ(NamesBelow(server.Root()), (std::set<std::string>{"kalender", "kalender/termine.ics"}));
        EXPECT_EQ(phone.Calendar().size(), 2u);
        const std::string now = ReadWholeFile(server.Root() / "kalender" / "termine.ics");
        EXPECT_NE(now.find("Im Telefon"), std::string::npos);
        if (run > 1) {
            EXPECT_EQ(now, serverText);
        }
        serverText = now;
    }
}
