#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <map>

#include "settings/calendarinfo.h"
#include "settings/platform/qsettingsprofile.h"
#include "tests/support/dummyphone.h"
#include "tests/support/ftpserver.h"
#include "tests/support/runcli.h"
#include "tests/support/tempdir.h"

namespace fs = std::filesystem;

namespace {
constexpr const char* kServerFile = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:srv-1\r\n"
                                    "DTSTART:20990110T100000Z\r\nSUMMARY:Vom Server\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
constexpr const char* kLocalFile = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:loc-1\r\n"
                                   "DTSTART:20990111T100000Z\r\nSUMMARY:Am Computer\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";

// Every file and folder below the roots with its kind, size and time of
// change to the nanosecond: a preview may read, never write.
using Tree = std::map<std::string, std::string>;
Tree Snapshot(const std::vector<fs::path>& roots)
{
    Tree tree;
    for (const fs::path& root : roots) {
        std::vector<fs::path> paths{root};
        for (const auto& item : fs::recursive_directory_iterator(root))
            paths.push_back(item.path());
        for (const fs::path& path : paths) {
            struct stat st {};
            if (::lstat(path.c_str(), &st) != 0)
                continue;
            // Gammu's dummy driver logs each connection in a file of its own.
            if (path.filename() == "operations.log")
                continue;
            tree[path.string()] = std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " +
                                  std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
        }
    }
    return tree;
}

// What differs between two trees, a line per path.
std::string Diff(const Tree& before, const Tree& after)
{
    std::string lines;
    for (const auto& [path, was] : before) {
        const auto it = after.find(path);
        if (it == after.end())
            lines += "gone: " + path + "\n";
        else if (it->second != was)
            lines += "changed: " + path + " " + was + " -> " + it->second + "\n";
    }
    for (const auto& [path, is] : after)
        if (!before.count(path))
            lines += "new: " + path + " " + is + "\n";
    return lines;
}

// A master on an FTP server that is also a source, a local source and a
// phone with an entry of its own: every kind of read a run does.
class CliPreviewTest : public ::testing::Test {
protected:
    CliPreviewTest()
    {
        WriteWholeFile(m_Server.Root() / "k.ics", kServerFile);
        fs::create_directories(m_Home);
        WriteWholeFile(m_Home / "kalender.ics", kLocalFile);
        CQSettingsProfile profile(m_Profile);
        const CCalendarInfo remote(m_Server.Url("k.ics"), m_Server.User(), m_Server.Password());
        CCalendarInfoList sources;
        sources.Add(CCalendarInfo("kalender.ics", "", ""));
        sources.Add(remote);
        sources.Save(profile, kSourceCalendarSection);
        remote.Save(profile, kDestinationCalendarSection);
        m_Phone.AddCalendar(*MakeCalendarEntry(GSM_CAL_MEETING, MakeDate(2099, 1, 12, 10, 0), "Im Telefon"));
    }

    CliRun Cli(const std::string& command, const std::vector<std::string>& extra = {})
    {
        std::vector<std::string> args = {"--profile", m_Profile, "--gammurc", m_Phone.GammuRC(), command};
        args.insert(args.end(), extra.begin(), extra.end());
        return RunCli(args);
    }

    Tree Everything()
    {
        return Snapshot({m_Env.Home(), m_Env.WorkDir(), m_Phone.PhoneDir(), m_Server.Root()});
    }

    CIsolatedEnv m_Env;
    CFtpServer m_Server;
    fs::path m_Home = m_Env.WorkDir() / "kalender";
    std::string m_Profile = (m_Home / "Merilo.conf").string();
    CDummyPhone m_Phone;
};

// The very first preview: no state folder is made, no copy of the server's
// calendar, no lock, no log; and the preview still lists the changes.
TEST_F(CliPreviewTest, FirstPreviewWritesNothing)
{
    const Tree before = Everything();
    for (int i = 0; i < 2; ++i) {
        const CliRun run = Cli("sync", {"--dry-run"});
        EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
        EXPECT_NE(run.out.find("Vom Server"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("Im Telefon"), std::string::npos) << run.out;
        EXPECT_FALSE(fs::exists(m_Env.StateDir()));
        EXPECT_EQ(Diff(before, Everything()), "") << "preview " << i;
    }
    // The real run afterwards finds the state of a first run.
    const CliRun sync = Cli("sync");
    ASSERT_EQ(sync.exitCode, 0) << sync.out << sync.err;
    EXPECT_NE(ReadWholeFile(m_Server.Root() / "k.ics").find("Im Telefon"), std::string::npos);
    EXPECT_EQ(m_Phone.Calendar().size(), 3u);
}

// With a state folder from earlier runs and changes on every side: the
// previews leave every file as it was, the server's calendar included, and
// the runs afterwards carry the changes and then change nothing.
TEST_F(CliPreviewTest, PreviewAfterRunsWritesNothing)
{
    ASSERT_EQ(Cli("sync").exitCode, 0);
    m_Phone.AddCalendar(*MakeCalendarEntry(GSM_CAL_MEETING, MakeDate(2099, 1, 13, 10, 0), "Neu im Telefon"));
    std::string server = ReadWholeFile(m_Server.Root() / "k.ics");
    server.insert(server.rfind("END:VCALENDAR"), "BEGIN:VEVENT\r\nUID:srv-2\r\nDTSTART:20990114T100000Z\r\n"
                                                 "SUMMARY:Neu am Server\r\nEND:VEVENT\r\n");
    WriteWholeFile(m_Server.Root() / "k.ics", server);
    const Tree before = Everything();
    for (int i = 0; i < 2; ++i) {
        const CliRun run = Cli("sync", {"--dry-run"});
        EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
        EXPECT_NE(run.out.find("Neu am Server"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("Neu im Telefon"), std::string::npos) << run.out;
        EXPECT_EQ(Diff(before, Everything()), "") << "preview " << i;
    }
    ASSERT_EQ(Cli("sync").exitCode, 0);
    EXPECT_EQ(m_Phone.Calendar().size(), 5u);
    const std::string after = ReadWholeFile(m_Server.Root() / "k.ics");
    EXPECT_NE(after.find("Neu im Telefon"), std::string::npos);
    const Tree synced = Everything();
    for (int i = 0; i < 2; ++i) {
        const CliRun run = Cli("sync", {"--dry-run"});
        EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
        EXPECT_EQ(Diff(synced, Everything()), "");
    }
    ASSERT_EQ(Cli("sync").exitCode, 0);
    EXPECT_EQ(ReadWholeFile(m_Server.Root() / "k.ics"), after);
    EXPECT_EQ(m_Phone.Calendar().size(), 5u);
}
} // namespace
