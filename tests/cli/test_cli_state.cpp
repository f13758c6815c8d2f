#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "settings/calendarinfo.h"
#include "settings/platform/qsettingsprofile.h"
#include "sync/statefolder.h"
#include "tests/support/dummyphone.h"
#include "tests/support/runcli.h"
#include "tests/support/tempdir.h"

namespace fs = std::filesystem;

namespace {
// A profile beside its calendar, naming it relative to the profile's folder,
// a dummy phone with one entry, and the state in the user's data folder.
class CliStateTest : public ::testing::Test {
protected:
    CliStateTest()
    {
        fs::create_directories(m_Home);
        WriteWholeFile(m_Home / "kalender.ics", "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n"
                                                "BEGIN:VEVENT\r\nDTSTART:20990110T100000\r\nSUMMARY:Im Kalender\r\n"
                                                "END:VEVENT\r\nEND:VCALENDAR\r\n");
        CQSettingsProfile profile(m_Profile);
        CCalendarInfoList sources;
        sources.Add(CCalendarInfo("kalender.ics", "", ""));
        sources.Save(profile, kSourceCalendarSection);
        CCalendarInfo("kalender.ics", "", "").Save(profile, kDestinationCalendarSection);
        m_Phone.AddCalendar(*MakeCalendarEntry(GSM_CAL_MEETING, MakeDate(2099, 1, 10, 10, 0), "Im Telefon"));
    }

    CliRun SyncFrom(const fs::path& folder, std::vector<std::string> extra = {}, bool bPause = false)
    {
        fs::create_directories(folder);
        const fs::path old = fs::current_path();
        fs::current_path(folder);
        std::vector<std::string> args = {"--profile", m_Profile, "--gammurc", m_Phone.GammuRC()};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back("sync");
        const CliRun run = RunCli(args, "", bPause);
        fs::current_path(old);
        return run;
    }

    int PhoneEntries() { return int(m_Phone.Calendar().size()); }

    CIsolatedEnv m_Env;
    fs::path m_Home = m_Env.WorkDir() / "kalender";
    std::string m_Profile = (m_Home / "Merilo.conf").string();
    CDummyPhone m_Phone;
};

// Started from one folder, then from another, then by a launcher elsewhere:
// one state, in the user's data folder, and no entry doubled.
TEST_F(CliStateTest, EveryStartFolderSeesTheSameState)
{
    // The user's own files of the same names in a start folder stay theirs.
    fs::create_directories(m_Env.WorkDir() / "a");
    for (const char* name : {"local.ics", "phone.ics", "Merilo.log"})
        WriteWholeFile(m_Env.WorkDir() / "a" / name, "meins");
    for (const char* folder : {"a", "b", "a/tief/drin"}) {
        const CliRun run = SyncFrom(m_Env.WorkDir() / folder);
        ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
        EXPECT_NE(run.out.find("Statusordner: " + m_Env.StateDir().string() + "\n"), std::string::npos) << run.out;
        EXPECT_EQ(PhoneEntries(), 2) << folder;
        EXPECT_FALSE(fs::exists(m_Env.WorkDir() / folder / "phone_backup.ics"));
    }
    const std::string master = ReadWholeFile(m_Home / "kalender.ics");
    EXPECT_NE(master.find("Im Telefon"), std::string::npos);
    EXPECT_EQ(master.find("Im Telefon"), master.rfind("Im Telefon"));
    struct stat info {};
    ASSERT_EQ(::stat(m_Env.StateDir().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    for (const char* name : {"phone_backup.ics", "local_backup.ics", "Merilo.log"})
        EXPECT_TRUE(fs::exists(m_Env.StateDir() / name)) << name;
    for (const char* name : {"local.ics", "phone.ics", "Merilo.log"})
        EXPECT_EQ(ReadWholeFile(m_Env.WorkDir() / "a" / name), "meins") << name;
}

// A profile that cannot be what the user meant stops every command before it
// reads the phone.
TEST_F(CliStateTest, UnreadableProfileIsAnError)
{
    struct Case {
        const char* name;
        std::function<std::string(const fs::path&)> make; // returns the --profile argument
        const char* line;
    };
    const Case cases[] = {
        {"typo", [](const fs::path& dir) { return (dir / "Merlio.conf").string(); }, "gibt es nicht."},
        {"folder",
         [](const fs::path& dir) {
             fs::create_directories(dir / "ordner.conf");
             return (dir / "ordner.conf").string();
         },
         "ist ein Ordner, keine Datei."},
        {"binary",
         [](const fs::path& dir) {
             WriteWholeFile(dir / "kaputt.conf", std::string("\x7f" "ELF\0\0\x01\x02", 8));
             return (dir / "kaputt.conf").string();
         },
         "ist keine lesbare INI-Datei."},
        {"prose",
         [](const fs::path& dir) {
             WriteWholeFile(dir / "text.conf", "Das ist kein Profil, sondern ein Brief.\n");
             return (dir / "text.conf").string();
         },
         "ist keine lesbare INI-Datei."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string profile = c.make(m_Env.WorkDir());
        for (const char* command : {"sync", "settings", "delete"}) {
            const CliRun run = RunCli({"--profile", profile, "--gammurc", m_Phone.GammuRC(), "--yes", command});
            EXPECT_EQ(run.exitCode, 1) << command;
            EXPECT_NE(run.err.find(c.line), std::string::npos) << run.err;
            EXPECT_EQ(run.out.find("Verbinde Telefon"), std::string::npos) << run.out;
        }
        EXPECT_EQ(PhoneEntries(), 1);
    }
    // A source command may start a new profile.
    const std::string fresh = (m_Env.WorkDir() / "neu.conf").string();
    EXPECT_EQ(RunCli({"--profile", fresh, "add-source", "termine.ics"}).exitCode, 0);
    EXPECT_TRUE(fs::exists(fresh));
}

// Two runs started together on one state folder: one runs, the other says
// so and changes nothing.
TEST_F(CliStateTest, TwoRunsAtOnceOneRuns)
{
    CliRun first, second;
    // The pause before each run holds the lock long enough for both to meet.
    std::thread a([&] { first = SyncFrom(m_Env.WorkDir() / "a", {}, true); });
    std::thread b([&] { second = SyncFrom(m_Env.WorkDir() / "b", {}, true); });
    a.join();
    b.join();
    const int iLocked = int(first.out.find("Eine andere Synchronisation läuft bereits.") != std::string::npos) +
                        int(second.out.find("Eine andere Synchronisation läuft bereits.") != std::string::npos);
    EXPECT_EQ(iLocked, 1) << first.out << second.out;
    EXPECT_EQ(int(first.exitCode == 0) + int(second.exitCode == 0), 1);
    EXPECT_EQ(PhoneEntries(), 2);
}

// A phone that answers with nothing stops the command line unless --force.
TEST_F(CliStateTest, EmptyPhoneNeedsForce)
{
    ASSERT_EQ(SyncFrom(m_Env.WorkDir()).exitCode, 0);
    for (const auto& entry : m_Phone.Calendar())
        ASSERT_TRUE(m_Phone.DeleteCalendar(entry->Location));
    const std::string master = ReadWholeFile(m_Home / "kalender.ics");

    const CliRun refused = SyncFrom(m_Env.WorkDir(), {"--yes"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.out.find("Das Telefon meldet keine Einträge; beim letzten Abgleich waren es 2."),
              std::string::npos)
        << refused.out;
    // Standard error, which cron mails, says why as well.
    EXPECT_NE(refused.err.find("merilo-cli: Das Telefon meldet keine Einträge; beim letzten Abgleich waren es 2.\n"
                               "merilo-cli: Der Lauf würde 2 Einträge von 2 aus dem Kalender am Computer löschen.\n"
                               "merilo-cli: Mit --force wird trotzdem synchronisiert.\n"),
              std::string::npos)
        << refused.err;
    EXPECT_EQ(ReadWholeFile(m_Home / "kalender.ics"), master);

    const CliRun forced = SyncFrom(m_Env.WorkDir(), {"--force"});
    EXPECT_EQ(forced.exitCode, 0) << forced.out;
    EXPECT_EQ(ReadWholeFile(m_Home / "kalender.ics").find("SUMMARY"), std::string::npos);
    EXPECT_EQ(PhoneEntries(), 0);
}
} // namespace
