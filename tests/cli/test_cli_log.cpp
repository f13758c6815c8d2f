/*
 * Checks the history of runs from two sides. The first test makes real runs with the command line
 * and reads them back with `log`, as a list and one by one. The second calls RunHistory directly
 * with made-up times, which allows more runs than the history keeps without waiting for them.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "sync/runhistory.h"
#include "tests/support/dummyphone.h"
#include "tests/support/runcli.h"
#include "tests/support/tempdir.h"

namespace fs = std::filesystem;

// Each run is kept with its time and summary; `log` lists them newest first
// and prints one whole. Looking creates no state folder.
TEST(CliLog, RunsAreKeptAndListedNewestFirst)
{
    CIsolatedEnv env;
    const CliRun empty = RunCli({"log"});
    EXPECT_EQ(empty.exitCode, 0) << empty.err;
    EXPECT_EQ(empty.out, "Noch keine Läufe im Verlauf.\n");
    // This has to come before the first sync, which is a real run and keeps its record.
    EXPECT_FALSE(fs::exists(env.StateDir()));

    WriteWholeFile(env.WorkDir() / "kalender.ics", "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nEND:VCALENDAR\r\n");
    const std::string profile = (env.WorkDir() / "Merilo.conf").string();
    const std::string record = "1-Name=" + (env.WorkDir() / "kalender.ics").string() + "\n";
    WriteWholeFile(profile, "[SourceCalendar]\n" + record + "[DestinationCalendar]\n" + record);
    CDummyPhone phone;
    phone.AddCalendar(*MakeCalendarEntry(GSM_CAL_MEETING, MakeDate(2099, 1, 11, 9, 30), "Im Telefon"));
    // The first run carries the phone's entry into the empty calendar and reports 1 new; the
    // second finds both sides equal and reports 0. The differing counts tell the two runs apart in
    // the list.
    for (int run = 0; run < 2; ++run) {
        const CliRun sync = RunCli({"--profile", profile, "--gammurc", phone.GammuRC(), "sync"});
        ASSERT_EQ(sync.exitCode, 0) << sync.out << sync.err;
        // Two runs in one second would share a name.
        if (run == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    }

    const CliRun list = RunCli({"log"});
    EXPECT_EQ(list.exitCode, 0) << list.err;
    const auto first = list.out.find("  1  ");
    const auto second = list.out.find("  2  ");
    ASSERT_NE(first, std::string::npos) << list.out;
    ASSERT_NE(second, std::string::npos) << list.out;
    EXPECT_NE(list.out.find("0 neu, 0 geändert, 0 gelöscht, 0 Fehler", first), std::string::npos) << list.out;
    // The search starts at number 2, so this check fixes the order: were the oldest listed first,
    // "1 neu" would stand before that position and not be found.
    EXPECT_NE(list.out.find("1 neu, 0 geändert, 0 gelöscht, 0 Fehler", second), std::string::npos) << list.out;

    const CliRun older = RunCli({"log", "2"});
    EXPECT_EQ(older.exitCode, 0) << older.err;
    EXPECT_TRUE(older.out.starts_with("Lauf vom ")) << older.out;
    // The calendar started empty, so the one new entry went to the calendar and none to the phone.
    EXPECT_NE(older.out.find("Zum Telefon: 0 neu"), std::string::npos) << older.out;
    EXPECT_EQ(older.out.find('\r'), std::string::npos);

    struct Wrong {
        const char* pArg;
        int iExit;
    };
    // With two runs kept, 3 is a well-formed number without a run and exits 1, while 0 and x are
    // wrong calls and exit 2.
    for (const Wrong& wrong : {Wrong{"3", 1}, Wrong{"0", 2}, Wrong{"x", 2}}) {
        const CliRun run = RunCli({"log", wrong.pArg});
        EXPECT_EQ(run.exitCode, wrong.iExit) << wrong.pArg;
        EXPECT_TRUE(run.out.empty()) << run.out;
        EXPECT_FALSE(run.err.empty()) << wrong.pArg;
    }
}

// The newest 50 are kept, whatever the order they were written in.
TEST(RunHistoryFolder, KeepsTheNewestFifty)
{
    CTempDir dir;
    const std::string folder = dir / "Verlauf";
    const std::time_t start = 1780315200;
    // Writes 55 runs a minute apart, newest first. A history that dropped whatever was written
    // earliest would lose the newest runs and fail below.
    for (int i = 54; i >= 0; --i) {
        std::string csError;
        ASSERT_TRUE(RunHistory::Keep(folder, start + i * 60, "Lauf " + std::to_string(i), "\r\nText", csError))
            << csError;
    }
    const std::vector<RunHistory::SRun> runs = RunHistory::List(folder);
    ASSERT_EQ(runs.size(), std::size_t(RunHistory::kKept));
    EXPECT_EQ(runs.front().csResult, "Lauf 54");
    // Runs 54 down to 5 make 50, so 4 to 0 are gone although they were written last.
    EXPECT_EQ(runs.back().csResult, "Lauf 5");
}
