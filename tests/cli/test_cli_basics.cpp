/*
 * Drives the command line through RunCli, handing it an argument list and checking the exit
 * status, standard output and standard error that come back. Each case gets a fresh empty profile,
 * so the values shown are defaults until a "set" call changes them. Exit status 0 stands for
 * success, 1 for a connection that failed and 2 for a wrong call. One case goes through the shell
 * instead, because it needs both streams in a single file.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "tests/support/dummyphone.h"
#include "tests/support/runcli.h"
#include "tests/support/tempdir.h"

// The member order matters: m_Profile is built from m_Env, so m_Env has to be declared first. Both
// exist before the constructor body writes the file.
class CliBasics : public ::testing::Test {
protected:
    CliBasics() { WriteWholeFile(m_Profile, ""); }
    CIsolatedEnv m_Env;
    std::string m_Profile = (m_Env.WorkDir() / "profil.conf").string();
};

// "connect" prints the status lines, LF-terminated, and exits 0.
TEST_F(CliBasics, ConnectAgainstTheDummyPhone)
{
    CDummyPhone phone;
    const CliRun run = RunCli({"--profile", m_Profile, "--gammurc", phone.GammuRC(), "connect"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // The whole output is compared, so a missing, extra or reordered line fails. With an empty
    // profile the settings block shows the defaults: debugging off, both directions on, calendar
    // entries and to-do lists both transferred.
    EXPECT_EQ(run.out, "Verbinde Telefon...\n"
                       "Hersteller: Gammu Modell: Dummy\n"
                       "Das Telefon kann: Termine: lesen, schreiben, löschen; Aufgaben: lesen, schreiben, löschen\n"
                       "\n"
                       "Synchronisations-Einstellungen:\n"
                       "Debug ist ausgeschaltet.\n"
                       "Der lokale Kalender wird zum Telefon übertragen.\n"
                       "Der Telefonkalender wird zum lokalen Kalender übertragen.\n"
                       "Es werden Kalendereinträge übertragen.\n"
                       "Es werden Aufgabenlisten übertragen.\n"
                       "Trenne Telefon...\n");
}

// No phone: a Gammu line and exit 1.
TEST_F(CliBasics, ConnectWithoutConfigurationFails)
{
    // The test never creates fehlt.rc, so the configuration given here cannot lead to a phone.
    const CliRun run = RunCli({"--profile", m_Profile, "--gammurc", "fehlt.rc", "connect"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.out.find("Gammu Fehler: "), std::string::npos);
}

// Wrong calls exit 2 with a German usage text.
TEST_F(CliBasics, WrongCallsShowUsage)
{
    // The calls cover a missing command, an unknown command, an option or setting without its
    // value, a switch outside 0 and 1, an unknown setting, a limit of 0, a word for a number, a
    // number too large for 32 bits, an unknown option and a surplus argument.
    const std::vector<std::vector<std::string>> calls = {
        {}, {"gibtsnicht"}, {"--profile"}, {"set", "Debug"}, {"set", "Debug", "2"}, {"set", "Farbe", "1"},
        {"set", "MaxCalendarSizeMB", "0"}, {"set", "KeptMasterCopies", "viele"},
        {"set", "TransferDeadlineSeconds", "99999999999"}, {"--unbekannt", "connect"}, {"connect", "extra"}};
    for (const auto& call : calls) {
        const CliRun run = RunCli(call);
        // The empty call has no first element, so call[0] may only be read after the check.
        EXPECT_EQ(run.exitCode, 2) << (call.empty() ? "" : call[0]);
        EXPECT_NE(run.err.find("Aufruf: merilo-cli"), std::string::npos);
        // A slip gets its line and a pointer to the help, not the whole help;
        // a call without a command gets the help.
        const auto lines = std::count(run.err.begin(), run.err.end(), '\n');
        // Line feeds are counted, so a slip must print exactly two terminated lines; text after
        // the last line feed would not count.
        if (call.empty())
            EXPECT_GT(lines, 20) << run.err;
        else
            EXPECT_EQ(lines, 2) << run.err;
    }
}

// On a terminal, or with both streams in one file, a failure line stands
// once, on a line of its own.
TEST_F(CliBasics, OneStreamShowsEachFailureOnce)
{
    const std::string both = (m_Env.WorkDir() / "beide.txt").string();
    // The single quotes keep paths with spaces in one piece. Standard output is redirected first
    // and 2>&1 then copies that target; the other way round, standard error would miss the file.
    const std::string command = "'" + std::string(MERILO_CLI_PATH) + "' --profile '" + m_Profile +
                                "' --gammurc fehlt.rc connect >'" + both + "' 2>&1";
    // std::system returns a wait status rather than the plain exit code, so only "not zero" is
    // checked here.
    EXPECT_NE(std::system(command.c_str()), 0);
    const std::string text = ReadWholeFile(both);
    const std::string::size_type at = text.find("Gammu Fehler: ");
    ASSERT_NE(at, std::string::npos) << text;
    // Searching from at + 1 skips the first hit, so any result is a second copy of the line.
    EXPECT_EQ(text.find("Gammu Fehler: ", at + 1), std::string::npos) << text;
    // The test for at == 0 comes first because a hit at the start of the text has no character
    // before it.
    EXPECT_TRUE(at == 0 || text[at - 1] == '\n') << text;
}

// "set" stores into the profile given, "settings" shows it.
TEST_F(CliBasics, SetIsSeenBySettings)
{
    // Each RunCli call is a run of its own, so a value reaches "settings" only by way of the
    // profile. ASSERT stops here because the later checks mean nothing if storing failed.
    ASSERT_EQ(RunCli({"--profile", m_Profile, "set", "Debug", "1"}).exitCode, 0);
    ASSERT_EQ(RunCli({"--profile", m_Profile, "set", "SyncToDoTo", "0"}).exitCode, 0);
    const CliRun run = RunCli({"--profile", m_Profile, "settings"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.out.find("Debug = 1\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("SyncToDoTo = 0\n"), std::string::npos);
    // CalToPhone was never set, so this shows that storing two other settings leaves its default
    // of 1 alone.
    EXPECT_NE(run.out.find("CalToPhone = 1\n"), std::string::npos);
    // The file has no spaces around the equals sign, while the "settings" output does.
    EXPECT_NE(ReadWholeFile(m_Profile).find("Debug=1"), std::string::npos);

    // The limits take a number; unset they show their defaults.
    EXPECT_NE(run.out.find("MaxCalendarSizeMB = 64\nTransferDeadlineSeconds = 600\nTransferStallSeconds = 30\n"
                           "KeptMasterCopies = 30\n"),
              std::string::npos)
        << run.out;
    ASSERT_EQ(RunCli({"--profile", m_Profile, "set", "KeptMasterCopies", "5"}).exitCode, 0);
    ASSERT_EQ(RunCli({"--profile", m_Profile, "set", "TransferStallSeconds", "12"}).exitCode, 0);
    const std::string shown = RunCli({"--profile", m_Profile, "settings"}).out;
    EXPECT_NE(shown.find("KeptMasterCopies = 5\n"), std::string::npos);
    EXPECT_NE(shown.find("TransferStallSeconds = 12\n"), std::string::npos);
}

// A phone's vCalendar 1.0 export: each rule is shown as the repeat it means.
TEST_F(CliBasics, ShowGivesTheRulesOfAVCalendarExport)
{
    const std::string file = std::string(MERILO_SOURCE_DIR) + "/tests/calendar/data/telefon-serien.vcs";
    const CliRun run = RunCli({"--profile", m_Profile, "show", "--json", file});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // Each text is searched from the start of the output, so the order of the entries is not
    // checked. The repeat for two weekdays carries the key "dayofweek" twice, 1 and 4; comparing
    // text sees both, where a JSON parser may keep just one. The last text demands that no entry
    // was skipped.
    for (const char* shown :
         {R"("summary": "Chorprobe", "description": "", "location": "", "repeat": {"frequency": 1, "dayofweek": 2, "count": 10}})",
          R"("summary": "Frühsport", "description": "", "location": "", "repeat": {"frequency": 1, "dayofweek": 5, "count": 9}})",
          R"("repeat": {"frequency": 1, "day": 20, "month": 6}})",
          R"("summary": "Miete", "description": "", "location": "", "repeat": {"frequency": 1, "day": 1}})",
          R"("summary": "Kur", "description": "", "location": "", "repeat": {"frequency": 1, "count": 5}})",
          R"("repeat": {"frequency": 1, "dayofweek": 1, "dayofweek": 4, "stopdate": "2099-04-30T23:59:59"}})",
          R"("summary": "Reifen wechseln", "description": "", "location": "", "priority": "medium")",
          R"({"skipped": 0, "complete": true})"})
        EXPECT_NE(run.out.find(shown), std::string::npos) << shown << "\n" << run.out;
}
