/*
 * Checks the conventions scripts rely on: the exit status, which stream a text goes to, what
 * --dry-run and --quiet hold back, and that a refused question changes nothing. The fixture sets
 * up one entry in a calendar file and a different one on a dummy phone, so a first sync has
 * exactly one entry to carry each way. The counts in the cases follow from that start, and a sync
 * that has run leaves nothing new for the next one.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "settings/calendarinfo.h"
#include "settings/platform/qsettingsprofile.h"
#include "tests/support/dummyphone.h"
#include "tests/support/runcli.h"
#include "tests/support/tempdir.h"

namespace fs = std::filesystem;

namespace {
// Both means the text must appear on each of the two streams, not on either one.
enum class EStream { Out, Err, Both };

// A profile with one calendar as source and master, and a dummy phone with
// one entry.
class CliConventions : public ::testing::Test {
protected:
    // The same file is entered as source and as destination. The two entries differ in day and
    // summary, so neither passes for the other and both count as new.
    CliConventions()
    {
        WriteWholeFile(m_Calendar, "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nDTSTART:20990110T100000\r\n"
                                   "SUMMARY:Im Kalender\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
        // A profile without any calendar, for the sync that has to stop for want of a source.
        WriteWholeFile(m_Empty, "");
        CQSettingsProfile profile(m_Profile);
        CCalendarInfoList sources;
        sources.Add(CCalendarInfo(m_Calendar.string(), "", ""));
        sources.Save(profile, kSourceCalendarSection);
        CCalendarInfo(m_Calendar.string(), "", "").Save(profile, kDestinationCalendarSection);
        m_Phone.AddCalendar(*MakeCalendarEntry(GSM_CAL_MEETING, MakeDate(2099, 1, 11, 9, 30), "Im Telefon"));
    }

    // The paths below are built from m_Env, so it has to stay declared before them.
    CIsolatedEnv m_Env;
    fs::path m_Calendar = m_Env.WorkDir() / "kalender.ics";
    std::string m_Profile = (m_Env.WorkDir() / "Merilo.conf").string();
    std::string m_Empty = (m_Env.WorkDir() / "leer.conf").string();
    CDummyPhone m_Phone;
};
} // namespace

// Each call with its exit status and the stream its text goes to: help and
// results on standard output, wrong calls and failures on standard error
// (failures of a command stay in its status lines on standard output too).
TEST_F(CliConventions, ExitStatusAndStreamOfEachCall)
{
    const std::string rc = m_Phone.GammuRC();
    const std::string cal = m_Calendar.string();
    // The text is a part of the expected output, not all of it.
    struct Call {
        std::vector<std::string> args;
        int exitCode;
        std::string text;
        EStream stream;
    };
    // The calls share one phone and one calendar, so their order counts. The refused delete and
    // reset must leave the phone's entry in place for the preview, which reports 1 new each way.
    // The real sync changes both sides and therefore comes last; its "2 neu" is the sum of those
    // two. The --workdir case asks for a folder below a regular file, which cannot be created.
    const Call calls[] = {
        {{"--help"}, 0, "Aufruf: merilo-cli", EStream::Out},
        {{"-h"}, 0, "--dry-run", EStream::Out},
        {{"--help"}, 0, "JSON Lines", EStream::Out},
        {{"--version"}, 0, "merilo-cli 0.1\n", EStream::Out},
        {{}, 2, "kein Befehl angegeben.", EStream::Err},
        {{"gibtsnicht"}, 2, "unbekannter Befehl gibtsnicht", EStream::Err},
        {{"--profile", m_Profile, "backup", "--dry-run", "x.ics"}, 2, "--dry-run gibt es nur bei sync.", EStream::Err},
        {{"show", "--json", cal}, 0, "{\"kind\": \"event\"", EStream::Out},
        {{"--profile", m_Profile, "--gammurc", "fehlt.rc", "connect"}, 1, "Gammu Fehler: ", EStream::Both},
        {{"--profile", m_Profile, "--gammurc", rc, "delete"}, 1,
         "Ohne Terminal kann nicht nachgefragt werden, es wurde nichts geändert; mit --yes wird die Frage mit Ja "
         "beantwortet.",
         EStream::Err},
        {{"--profile", m_Profile, "--gammurc", rc, "reset"}, 1, "es wurde nichts geändert; mit --yes", EStream::Err},
        {{"--profile", m_Empty, "--gammurc", rc, "sync"}, 1, "Kein Quellkalender eingetragen.", EStream::Both},
        {{"--workdir", (m_Calendar / "x").string(), "connect"}, 1,
         "kann nicht angelegt werden: ein Teil des Pfades ist kein Ordner", EStream::Err},
        {{"--profile", m_Profile, "--gammurc", rc, "sync", "--dry-run"}, 0,
         "Vorschau: zum Telefon 1 neu, 0 geändert, 0 gelöscht; zum Kalender 1 neu, 0 geändert, 0 gelöscht.\n",
         EStream::Out},
        {{"--profile", m_Profile, "--gammurc", rc, "sync"}, 0,
         "2 neu, 0 geändert, 0 gelöscht, 0 Fehler\n", EStream::Out},
    };
    for (const Call& call : calls) {
        // The joined arguments become the trace, so a failure names the call it belongs to.
        std::string name;
        for (const std::string& arg : call.args)
            name += arg + " ";
        SCOPED_TRACE(name);
        const CliRun run = RunCli(call.args);
        EXPECT_EQ(run.exitCode, call.exitCode) << run.out << run.err;
        const bool bOut = run.out.find(call.text) != std::string::npos;
        const bool bErr = run.err.find(call.text) != std::string::npos;
        // The two checks also demand absence: for Err the text must be missing from standard
        // output, for Out from standard error, and for Both it must be found in each.
        EXPECT_EQ(bOut, call.stream != EStream::Err) << run.out;
        EXPECT_EQ(bErr, call.stream != EStream::Out) << run.err;
        if (call.exitCode == 0) {
            EXPECT_EQ(run.err, "");
        }
    }
}

// The preview changes neither the phone nor a file; the questions of delete
// and reset, refused without a terminal, leave the phone alone.
TEST_F(CliConventions, PreviewAndRefusedQuestionsChangeNothing)
{
    const std::string calendar = ReadWholeFile(m_Calendar);
    const std::vector<std::string> base = {"--profile", m_Profile, "--gammurc", m_Phone.GammuRC()};
    // Neither command gets --yes, so the question stays unanswered and the exit status is 1. They
    // run before the preview; had one of them emptied the phone, "Im Telefon" would be missing
    // from the list below.
    for (const char* command : {"delete", "reset"}) {
        std::vector<std::string> args = base;
        args.push_back(command);
        EXPECT_EQ(RunCli(args).exitCode, 1) << command;
    }
    std::vector<std::string> preview = base;
    preview.insert(preview.end(), {"sync", "--dry-run"});
    const CliRun run = RunCli(preview);
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("11.01.2099 09:30  Im Telefon"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("10.01.2099 10:00  Im Kalender"), std::string::npos) << run.out;
    EXPECT_EQ(m_Phone.Calendar().size(), 1u);
    // Compared byte for byte with the copy taken at the start, so even a rewrite that only alters
    // the formatting would fail.
    EXPECT_EQ(ReadWholeFile(m_Calendar), calendar);
    const fs::path state = m_Env.StateDir();
    // None of these may exist in the state folder after the two refusals and the preview.
    for (const char* name : {"phone_backup.ics", "local_backup.ics", "Merilo.log", "phone.ics", "local.ics"})
        EXPECT_FALSE(fs::exists(state / name)) << name;
}

// --quiet, for cron: a good run prints its summary alone; a failure still
// reaches standard error; the log keeps the whole run with its time.
TEST_F(CliConventions, QuietPrintsOnlyFailuresAndTheSummary)
{
    const std::string rc = m_Phone.GammuRC();
    // The option stands before the command here and as -q after it further down, so both spellings
    // and both positions are covered.
    const CliRun good = RunCli({"--profile", m_Profile, "--gammurc", rc, "--quiet", "sync"});
    EXPECT_EQ(good.exitCode, 0) << good.out << good.err;
    // Equality rather than a search: any status line next to the summary fails the test.
    EXPECT_EQ(good.out, "2 neu, 0 geändert, 0 gelöscht, 0 Fehler\n");
    EXPECT_EQ(good.err, "");
    const std::string log = ReadWholeFile(m_Env.StateDir() / "Merilo.log");
    // rfind with position 0 can only match at the very start, so this tests for a prefix.
    EXPECT_EQ(log.rfind("Lauf vom ", 0), 0u) << log;
    EXPECT_NE(log.find("Speichere Kalender..."), std::string::npos);

    // The first run carried both entries, so this one has nothing left and must report zeros
    // throughout.
    const CliRun again = RunCli({"--profile", m_Profile, "--gammurc", rc, "sync", "-q"});
    EXPECT_EQ(again.out, "0 neu, 0 geändert, 0 gelöscht, 0 Fehler\n");

    const CliRun failed = RunCli({"--profile", m_Profile, "--gammurc", "fehlt.rc", "-q", "connect"});
    EXPECT_EQ(failed.exitCode, 1);
    // Quiet drops the progress line "Verbinde Telefon..." even when the run fails; the Gammu line
    // still has to reach standard error.
    EXPECT_EQ(failed.out.find("Verbinde"), std::string::npos) << failed.out;
    EXPECT_NE(failed.err.find("Gammu Fehler: "), std::string::npos) << failed.err;
}
