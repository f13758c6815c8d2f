/*
 * Runs the command-line backup as a user or script would and judges it by exit status, both output
 * streams and the files left behind. The tests expect 0 for a finished backup, 1 for one that was
 * refused or failed, and 2 for a wrong call. Each test passes the fixture's empty profile, and
 * those that reach a phone point --gammurc at a dummy phone whose entries they add beforehand.
 * Progress lines are expected on standard output, while the refusal, the usage text and the note
 * about an incomplete backup are expected on the error stream.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/dummyphone.h"
#include "tests/support/runcli.h"
#include "tests/support/tempdir.h"

namespace fs = std::filesystem;

class BackupCli : public ::testing::Test {
protected:
    // Members are initialised in declaration order before this body runs, so m_Env has to stay
    // first: both paths are built from its work folder.
    BackupCli() { WriteWholeFile(m_Profile, ""); }
    CIsolatedEnv m_Env;
    std::string m_Profile = (m_Env.WorkDir() / "profil.conf").string();
    std::string m_Target = (m_Env.WorkDir() / "sicherung.ics").string();
};

// "backup FILE" connects, saves the phone into FILE, disconnects, exits 0.
TEST_F(BackupCli, BackupAgainstTheDummyPhone)
{
    CDummyPhone phone;
    phone.AddCalendar(*MakeCalendarEntry(GSM_CAL_MEETING, MakeDate(2099, 5, 1, 9, 0), "Zahnarzt"));
    phone.AddToDo(*MakeToDoEntry("Müll rausbringen"));
    const CliRun run = RunCli({"--profile", m_Profile, "--gammurc", phone.GammuRC(), "backup", m_Target});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    // The whole output is compared, so one added, dropped or reordered progress line fails the
    // test.
    EXPECT_EQ(run.out, "Verbinde Telefon...\n"
                       "Hersteller: Gammu Modell: Dummy\n"
                       "Das Telefon kann: Termine: lesen, schreiben, löschen; Aufgaben: lesen, schreiben, löschen\n"
                       "Lade Kalender und Aufgaben aus Telefon...\n"
                       "Sichere Kalender und Aufgaben...\n"
                       "Sicherung beendet\n"
                       "Trenne Telefon...\n");
    const std::string content = ReadWholeFile(m_Target);
    EXPECT_NE(content.find("BEGIN:VEVENT"), std::string::npos);
    EXPECT_NE(content.find("Zahnarzt"), std::string::npos);
    EXPECT_NE(content.find("BEGIN:VTODO"), std::string::npos);
}

// No phone: the Gammu line, no file, exit 1.
TEST_F(BackupCli, NoPhoneFails)
{
    // Nothing here creates fehlt.rc, so the connection attempt has no phone to find.
    const CliRun run = RunCli({"--profile", m_Profile, "--gammurc", "fehlt.rc", "backup", m_Target});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.out.find("Gammu Fehler: "), std::string::npos);
    EXPECT_NE(run.out.find("keine Verbindung zum Telefon"), std::string::npos);
    EXPECT_FALSE(fs::exists(m_Target));
}

// Without exactly one file name: usage, exit 2.
TEST_F(BackupCli, WrongCallsShowUsage)
{
    // No name and two names are the nearest wrong counts on either side of one.
    for (const auto& args : {std::vector<std::string>{"backup"}, std::vector<std::string>{"backup", "a", "b"}}) {
        std::vector<std::string> full{"--profile", m_Profile};
        full.insert(full.end(), args.begin(), args.end());
        const CliRun run = RunCli(full);
        // Status 2 rather than 1 tells a badly formed call from a backup that failed.
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_NE(run.err.find("backup"), std::string::npos);
    }
}

// An existing file is replaced only with --force, before or after the
// command; without it the phone is not even opened and the file stays.
TEST_F(BackupCli, ExistingFileNeedsForce)
{
    CDummyPhone phone;
    phone.AddCalendar(*MakeCalendarEntry(GSM_CAL_MEETING, MakeDate(2099, 5, 1, 9, 0), "Zahnarzt"));
    const std::string kOld = "alte Sicherung\n";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool bReplaced;
    };
    const Case cases[] = {
        {"without --force", {"backup", m_Target}, false},
        {"--force after the command", {"backup", m_Target, "--force"}, true},
        {"--force before the command", {"--force", "backup", m_Target}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Written anew each round, because a forced round replaces it. Otherwise the third case
        // would find "Zahnarzt" left over from the second and pass without saving anything.
        WriteWholeFile(m_Target, kOld);
        std::vector<std::string> args{"--profile", m_Profile, "--gammurc", phone.GammuRC()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CliRun run = RunCli(args);
        if (c.bReplaced) {
            EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
            EXPECT_NE(ReadWholeFile(m_Target).find("Zahnarzt"), std::string::npos);
            EXPECT_NE(run.out.find("Sicherung beendet\n"), std::string::npos) << run.out;
        } else {
            EXPECT_EQ(run.exitCode, 1);
            EXPECT_EQ(run.err, "merilo-cli: Die Datei " + m_Target +
                                   " gibt es schon; mit --force wird sie durch die neue Sicherung ersetzt.\n");
            // A run that connects prints "Verbinde Telefon..." first, so empty output shows that
            // the refusal came before that.
            EXPECT_EQ(run.out, "");
            EXPECT_EQ(ReadWholeFile(m_Target), kOld);
        }
    }
}

// With --force a read that fails part-way still leaves the old file as it
// was; what was read goes beside it, and the exit status says it failed.
TEST_F(BackupCli, IncompleteReadKeepsTheOldFileEvenWithForce)
{
    CDummyPhone phone;
    phone.AddCalendar(*MakeCalendarEntry(GSM_CAL_MEETING, MakeDate(2099, 5, 1, 9, 0), "Zahnarzt"));
    // The returned number is also the entry's file name in the dummy phone's calendar folder,
    // which lets the test spoil this entry alone and leave "Zahnarzt" readable.
    const int iBroken = phone.AddCalendar(*MakeCalendarEntry(GSM_CAL_MEETING, MakeDate(2099, 5, 2, 9, 0), "Kaputt"));
    // An entry Gammu cannot read back.
    WriteWholeFile(phone.PhoneDir() / "calendar" / std::to_string(iBroken), "kein vCalendar\n");
    const std::string kOld = "alte Sicherung\n";
    WriteWholeFile(m_Target, kOld);
    const std::string incomplete = (m_Env.WorkDir() / "sicherung.unvollständig.ics").string();

    // With --force the existing file is no reason to refuse, so its survival must come from the
    // incomplete read.
    const CliRun run = RunCli({"--profile", m_Profile, "--gammurc", phone.GammuRC(), "--force", "backup", m_Target});
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    EXPECT_EQ(ReadWholeFile(m_Target), kOld);
    EXPECT_NE(ReadWholeFile(incomplete).find("Zahnarzt"), std::string::npos);
    EXPECT_NE(run.err.find("Die unvollständige Sicherung steht in " + incomplete + "; " + m_Target +
                           " bleibt unverändert.\n"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.out.find("Sicherung beendet"), std::string::npos) << run.out;
}
