#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "tests/support/runcli.h"
#include "tests/support/tempdir.h"

namespace fs = std::filesystem;

namespace {
class DemoTest : public ::testing::Test {
protected:
    int PhoneFiles(const char* kind) const
    {
        const fs::path dir = m_Demo / "phone" / kind;
        if (!fs::exists(dir))
            return 0;
        return static_cast<int>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
    }
    // The demo folder's own phone, profile and working folder.
    CliRun Command(std::vector<std::string> args) const
    {
        std::vector<std::string> all = {"--profile", (m_Demo / "Merilo.conf").string(), "--gammurc",
                                        (m_Demo / "gammurc").string(), "--workdir", State().string()};
        all.insert(all.end(), args.begin(), args.end());
        return RunCli(all);
    }

    // The demo keeps its sync state in a folder of its own, beside its calendar.
    fs::path State() const { return m_Demo / "state"; }

    CIsolatedEnv m_Env;
    fs::path m_Demo = m_Env.WorkDir() / "demo";
};

// The first demo makes the folder and carries its entries both ways; the
// second finds nothing to do.
TEST_F(DemoTest, FirstDemoSynchronisesSecondFindsNothing)
{
    const CliRun first = RunCli({"demo", m_Demo.string()});
    ASSERT_EQ(first.exitCode, 0) << first.out << first.err;
    EXPECT_NE(first.out.find("Demo-Ordner"), std::string::npos);
    EXPECT_NE(first.out.find("Zahnarzt Dr. Müller"), std::string::npos);
    EXPECT_NE(first.out.find("Elternabend in der Grundschule"), std::string::npos);
    EXPECT_NE(first.out.find("Synchronisation beendet.\nZum Telefon: 4 neu, 0 geändert, 0 gelöscht; zum Kalender: 5 "
                             "neu, 0 geändert, 0 gelöscht.\n9 neu, 0 geändert, 0 gelöscht, 0 Fehler\nTrenne "
                             "Telefon...\n"),
              std::string::npos)
        << first.out;
    for (const char* name : {"gammurc", "Merilo.conf", "kalender.ics"})
        EXPECT_TRUE(fs::exists(m_Demo / name)) << name;
    for (const char* name : {"phone_backup.ics", "local_backup.ics", "Merilo.log"})
        EXPECT_TRUE(fs::exists(State() / name)) << name;
    EXPECT_EQ(PhoneFiles("calendar"), 6);
    EXPECT_EQ(PhoneFiles("todo"), 3);
    const std::string master = ReadWholeFile(m_Demo / "kalender.ics");
    EXPECT_NE(master.find("Geburtstag Oma Hildegard"), std::string::npos);
    EXPECT_NE(master.find("Steuererklärung abgeben"), std::string::npos);

    const CliRun second = RunCli({"demo", m_Demo.string()});
    ASSERT_EQ(second.exitCode, 0) << second.out << second.err;
    EXPECT_EQ(second.out.find("Demo-Ordner"), std::string::npos);
    EXPECT_EQ(PhoneFiles("calendar"), 6);
    EXPECT_EQ(PhoneFiles("todo"), 3);
    EXPECT_EQ(ReadWholeFile(m_Demo / "kalender.ics"), master);
}

// A folder that is not a demo folder is refused without touching it.
TEST_F(DemoTest, ForeignFolderIsRefused)
{
    fs::create_directories(m_Demo);
    WriteWholeFile(m_Demo / "notiz.txt", "privat");
    const CliRun run = RunCli({"demo", m_Demo.string()});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("kein Demo-Ordner"), std::string::npos);
    EXPECT_EQ(std::distance(fs::directory_iterator(m_Demo), fs::directory_iterator()), 1);
}

// sync, delete and reset on the demo folder: without --yes and without a
// terminal the questions are answered no and the exit status says so.
TEST_F(DemoTest, SyncDeleteResetThroughTheCommandLine)
{
    ASSERT_EQ(RunCli({"demo", m_Demo.string()}).exitCode, 0);

    const CliRun refused = Command({"delete"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.out.find("Lösche Telefonkalender"), std::string::npos);
    EXPECT_EQ(PhoneFiles("calendar"), 6);

    const CliRun reset = Command({"--yes", "reset"});
    EXPECT_EQ(reset.exitCode, 0) << reset.out;
    EXPECT_NE(reset.out.find("Fertig."), std::string::npos);
    EXPECT_FALSE(fs::exists(State() / "phone.ics"));
    EXPECT_TRUE(fs::exists(State() / "phone_backup.ics"));

    const CliRun deleted = Command({"--yes", "delete"});
    EXPECT_EQ(deleted.exitCode, 0) << deleted.out;
    EXPECT_NE(deleted.out.find("Einträge wurden gelöscht."), std::string::npos);
    EXPECT_EQ(PhoneFiles("calendar"), 0);
    EXPECT_EQ(PhoneFiles("todo"), 0);
    for (const char* name : {"phone.ics", "phone_backup.ics", "local.ics", "local_backup.ics"})
        EXPECT_FALSE(fs::exists(State() / name)) << name;

    // The next run is a first run: the phone is filled from the master again.
    const CliRun refill = Command({"sync"});
    EXPECT_EQ(refill.exitCode, 0) << refill.out;
    EXPECT_NE(refill.out.find("Synchronisation beendet."), std::string::npos);
    EXPECT_EQ(PhoneFiles("calendar"), 6);
    EXPECT_EQ(PhoneFiles("todo"), 3);

    const CliRun wrong = Command({"sync", "zuviel"});
    EXPECT_EQ(wrong.exitCode, 2);
}
} // namespace
