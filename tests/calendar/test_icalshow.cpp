/*
 * Starts the command-line program as a child process on small calendar files in a temporary
 * directory and compares its exit code, standard output and standard error with fixed text.
 * RunShow does the running and keeps the two output streams apart. The tests share one input,
 * kFile, so a change to it can shift the expected text in several of them. The expected clock
 * times hold only where local time is two hours ahead of UTC in July.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>

#include "tests/calendar/test_icalsupport.h"
#include "tests/support/tempdir.h"

namespace {

struct CliRun {
    int exitCode = -1;
    std::string out, err;
};

// Builds one shell line and collects what the child leaves behind. args goes in unchanged, so
// callers quote their own paths. exitCode is -1 when the pipe cannot be opened or the child did
// not exit normally, which matches neither the 0 nor the 1 the tests expect.
CliRun RunShow(const CTempDir& dir, const std::string& args)
{
    const std::string command = std::string("'") + MERILO_CLI_PATH + "' --profile '" + (dir / "profil.conf") +
                                "' " + args + " 2>'" + (dir / "stderr.txt") + "'";
    CliRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return run;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        run.out.append(buffer, n);
    const int status = pclose(pipe);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Read after pclose has waited for the child, so the redirected text is complete.
    run.err = ReadWholeFile(dir / "stderr.txt");
    return run;
}

// The last event has no DTSTART and is the one counted as skipped. The to-do stands first here,
// while the listing puts it after the events.
const std::string kFile =
    Wrap("BEGIN:VTODO\r\nSUMMARY:Steuer \"2001\"\r\nDUE:20011231T235900\r\nPRIORITY:1\r\nSTATUS:COMPLETED\r\n"
         "END:VTODO\r\n"
         "BEGIN:VEVENT\r\nDTSTART:20010715T080000Z\r\nDTEND:20010715T090000Z\r\nSUMMARY:Grüße\r\n"
         "DESCRIPTION:a\\nb\r\nLOCATION:Köln\r\nRRULE:FREQ=WEEKLY;BYDAY=SU;UNTIL=20011231T000000\r\n"
         "BEGIN:VALARM\r\nACTION:AUDIO\r\nTRIGGER:-PT15M\r\nEND:VALARM\r\nEND:VEVENT\r\n"
         "BEGIN:VEVENT\r\nDTSTART;VALUE=DATE:20010315\r\nCATEGORIES:BIRTHDAY\r\nSUMMARY:Anna\r\nEND:VEVENT\r\n"
         "BEGIN:VEVENT\r\nSUMMARY:ohne Beginn\r\nEND:VEVENT\r\n");

// --json prints one object per entry, calendar entries first, then the count
// of skipped components; the file was read completely, so the exit is 0.
TEST(IcalShow, JsonListsEntriesAsMeriloHoldsThem)
{
    CTempDir dir;
    WriteWholeFile(dir / "k.ics", kFile);
    const CliRun run = RunShow(dir, "show --json '" + (dir / "k.ics") + "'");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // 08:00Z comes out as 10:00 local time and the -PT15M trigger as 09:45, while DUE has no Z and
    // keeps 23:59. BYDAY=SU becomes 7 and PRIORITY:1 becomes high.
    EXPECT_EQ(run.out,
              "{\"kind\": \"event\", \"type\": \"MEETING\", \"start\": \"2001-07-15T10:00:00\", \"end\": "
              "\"2001-07-15T11:00:00\", \"allday\": false, \"summary\": \"Grüße\", \"description\": \"a\\nb\", "
              "\"location\": \"Köln\", \"alarm\": \"2001-07-15T09:45:00\", \"repeat\": {\"frequency\": 1, "
              "\"dayofweek\": 7, \"stopdate\": \"2001-12-31T00:00:00\"}}\n"
              "{\"kind\": \"event\", \"type\": \"BIRTHDAY\", \"start\": \"2001-03-15\", \"allday\": true, "
              "\"summary\": \"Anna\", \"description\": \"\", \"location\": \"\"}\n"
              "{\"kind\": \"todo\", \"type\": \"MEMO\", \"due\": \"2001-12-31T23:59:00\", \"allday\": false, "
              "\"summary\": \"Steuer \\\"2001\\\"\", \"description\": \"\", \"location\": \"\", \"priority\": "
              "\"high\", \"completed\": true}\n"
              "{\"skipped\": 1, \"complete\": true}\n");
    EXPECT_NE(run.err.find("1 Eintrag in"), std::string::npos);
}

// The readable listing is German.
TEST(IcalShow, TextListingInGerman)
{
    CTempDir dir;
    WriteWholeFile(dir / "k.ics", kFile);
    const CliRun run = RunShow(dir, "show '" + (dir / "k.ics") + "'");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.out.find("Termin 1: MEETING\n  Titel:         Grüße\n  Beginn:        2001-07-15T10:00:00\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("Aufgabe 1: MEMO\n"), std::string::npos);
    EXPECT_NE(run.out.find("  Fällig:        2001-12-31T23:59:00\n"), std::string::npos);
    EXPECT_NE(run.out.find("2 Termine, 1 Aufgaben, 1 übersprungen; Datei vollständig gelesen."), std::string::npos);
}

// A file cut short lists what could be read and exits with a failure; a
// missing file is reported and not created.
TEST(IcalShow, IncompleteOrMissingFileFails)
{
    CTempDir dir;
    // The cut falls before the birthday, so the event without a start and END:VCALENDAR are gone
    // too; that is why skipped is 0 here.
    WriteWholeFile(dir / "halb.ics", kFile.substr(0, kFile.find("BEGIN:VEVENT\r\nDTSTART;VALUE")));
    CliRun run = RunShow(dir, "--json show '" + (dir / "halb.ics") + "'");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.out.find("\"summary\": \"Grüße\""), std::string::npos);
    EXPECT_NE(run.out.find("{\"skipped\": 0, \"complete\": false}\n"), std::string::npos);
    EXPECT_NE(run.err.find("unvollständig"), std::string::npos);

    run = RunShow(dir, "show --json '" + (dir / "fehlt.ics") + "'");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "{\"skipped\": 0, \"complete\": false}\n");
    EXPECT_NE(run.err.find("fehlt.ics"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir / "fehlt.ics"));
}

} // namespace
