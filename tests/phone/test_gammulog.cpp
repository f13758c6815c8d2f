/*
 * Checks which file receives Gammu's own protocol lines for a phone connection, when writing
 * starts and stops, and which permissions the file gets. The first tests drive a view in-process,
 * the later ones run the command line through RunCli with a profile file on disk. Both connect to
 * a CDummyPhone through its gammurc and then read the log back from the test's work directory. The
 * log path has to be set before connecting, and the "[Terminating]" line is looked for only after
 * the connection has ended.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "base/syncinfo.h"
#include "tests/support/dummyphone.h"
#include "tests/support/runcli.h"
#include "tests/support/viewfixture.h"

namespace fs = std::filesystem;

namespace {
unsigned FileMode(const fs::path& path)
{
    struct stat st {};
    // The mask drops the file type bits, so a regular file's 0100600 compares as 0600. A missing
    // file gives 0 and so fails a check for 0600.
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

std::size_t SizeOf(const fs::path& path)
{
    std::error_code ec;
    // The error_code overload doesn't throw; a file that can't be measured counts as empty.
    const auto size = fs::file_size(path, ec);
    return ec ? 0 : static_cast<std::size_t>(size);
}

// What Gammu itself writes at the start of every connection.
bool HoldsGammuLines(const std::string& log)
{
    // Both lines are required: the second ties the log to a connection made with the dummy model.
    return log.find("[Gammu            - ") != std::string::npos &&
           log.find("[Model type       - \"dummy\"]") != std::string::npos;
}
} // namespace

class GammuLog : public MeriloViewTest {
protected:
    // Only the gammurc is set here; each test connects by itself, after choosing its log path.
    // m_Phone is a member, so it already exists when this body runs.
    GammuLog() { m_View.SetGammuConfigPath(m_Phone.GammuRC()); }
    std::string Log(const std::string& name) const { return (m_Env.WorkDir() / name).string(); }
    void SetProfileLog(const std::string& path)
    {
        // An empty path stands for no log file in the profile.
        m_Profile.WriteProfileString("Settings", kGammuLogValue, path);
    }

    CDummyPhone m_Phone;
};

// The command line's file, the profile's and the gammurc's "logfile" each get
// Gammu's lines, private to the user, for as long as the connection lasts;
// the command line's comes first, then the profile's.
TEST_F(GammuLog, EachSourceOfTheFileGetsGammusLines)
{
    struct Case {
        const char* name;
        bool bOption, bProfile, bGammuRC;
        const char* expected; // the one file written
    };
    const Case cases[] = {
        {"command line", true, false, false, "option.log"},
        {"profile", false, true, false, "profil.log"},
        {"gammurc", false, false, true, "gammurc.log"},
        {"command line before profile and gammurc", true, true, true, "option.log"},
        {"profile before gammurc", false, true, true, "profil.log"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new phone for each case, since AddGammuLine changes the phone's gammurc and a
        // "logfile" line must not reach the next case.
        CDummyPhone phone;
        // Leftovers would spoil the existence check at the end: option.log from the first case
        // would still be there in the second.
        for (const char* name : {"option.log", "profil.log", "gammurc.log"})
            fs::remove(Log(name));
        if (c.bGammuRC)
            phone.AddGammuLine("logfile = " + Log("gammurc.log"));
        CMeriloView view(m_Profile);
        view.SetGammuApi(&m_Gammu);
        view.SetStatusPane(&m_Pane);
        view.SetGammuConfigPath(phone.GammuRC());
        view.SetGammuLogPath(c.bOption ? Log("option.log") : "");
        // Written in every case, even when empty, because the cases share m_Profile: profil.log
        // from the second case would otherwise win over the gammurc in the third.
        SetProfileLog(c.bProfile ? Log("profil.log") : "");

        ASSERT_TRUE(view.ConnectPhone());
        const std::string expected = Log(c.expected);
        EXPECT_NE(view.GetStatus().find("Gammu schreibt sein Protokoll nach " + expected + "."),
                  std::string::npos)
            << view.GetStatus();
        EXPECT_TRUE(HoldsGammuLines(ReadWholeFile(expected))) << ReadWholeFile(expected);
        EXPECT_EQ(FileMode(expected), 0600u);
        ASSERT_TRUE(view.DisconnectPhone());
        EXPECT_NE(ReadWholeFile(expected).find("[Terminating]"), std::string::npos);
        // Of the three names exactly the expected one may exist, so a source that loses must not
        // even leave an empty file.
        for (const char* name : {"option.log", "profil.log", "gammurc.log"})
            EXPECT_EQ(fs::exists(Log(name)), Log(name) == expected) << name;

        // After "Trennen" Gammu's lines go nowhere.
        const std::size_t closedSize = SizeOf(expected);
        // Storing an entry runs Gammu's encoder again, which gives Gammu a chance to log after the
        // connection has ended; the size must stay as it was.
        phone.AddCalendar(*MakeCalendarEntry(GSM_CAL_MEETING, MakeDate(2099, 5, 1, 9, 0), "Zahnarzt"));
        EXPECT_EQ(SizeOf(expected), closedSize);
    }
}

// An old log is emptied and made private; a new connection starts it anew.
TEST_F(GammuLog, ExistingFileIsEmptiedAndMadePrivate)
{
    const std::string path = Log("alt.log");
    WriteWholeFile(path, "ALTER INHALT\n");
    fs::permissions(path, fs::perms(0644));
    m_View.SetGammuLogPath(path);
    // Connects twice without a disconnect between, so the second start has to empty the file
    // instead of appending. Below, find and rfind meet at one position only if the version line
    // isn't repeated.
    ASSERT_TRUE(m_View.ConnectPhone());
    ASSERT_TRUE(m_View.ConnectPhone());
    const std::string log = ReadWholeFile(path);
    EXPECT_EQ(log.find("ALTER INHALT"), std::string::npos);
    // One connection's start, not two.
    EXPECT_EQ(log.find("[Gammu            - "), log.rfind("[Gammu            - ")) << log;
    EXPECT_EQ(FileMode(path), 0600u);
}

// The gammurc's "logformat" is honoured; an unknown one, or a file that cannot
// be opened, gives a German line and the connection goes on without a log.
TEST_F(GammuLog, LogFormatAndFilesThatCannotBeOpened)
{
    // A folder under the log's name is a path that exists but can't be opened for writing; "fehlt"
    // is never created.
    fs::create_directory(Log("ordner"));
    struct Case {
        const char* name;
        std::string path;
        const char* logformat; // nullptr: none in the gammurc
        std::string line;      // the German line; empty: the log is written
    };
    const Case cases[] = {
        {"dates", Log("datum.log"), "textalldate", ""},
        {"missing folder", Log("fehlt/gammu.log"), nullptr,
         "Das Gammu-Protokoll " + Log("fehlt/gammu.log") +
             " kann nicht geöffnet werden (Ordner nicht gefunden); die Verbindung geht ohne Protokoll "
             "weiter."},
        {"a folder", Log("ordner"), nullptr,
         "Das Gammu-Protokoll " + Log("ordner") +
             " kann nicht geöffnet werden (der Name gehört zu einem Ordner); die Verbindung geht ohne "
             "Protokoll "
             "weiter."},
        {"unknown logformat", Log("format.log"), "alles",
         "Gammu kennt das Protokollformat \"alles\" (logformat) nicht; das Gammu-Protokoll kann nicht "
         "geschrieben werden, die Verbindung geht ohne Protokoll weiter."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CDummyPhone phone;
        if (c.logformat != nullptr)
            phone.AddGammuLine(std::string("logformat = ") + c.logformat);
        m_View.SetGammuConfigPath(phone.GammuRC());
        m_View.SetGammuLogPath(c.path);
        // The view is shared by the cases, and lines[2] below counts from this connection's first
        // status line.
        m_View.ClearStatus();
        EXPECT_TRUE(m_View.OnConnectPhone());
        EXPECT_EQ(m_View.GetPhoneName(), "Gammu Dummy");
        const auto lines = StatusLines();
        ASSERT_GE(lines.size(), 3u);
        if (c.line.empty()) {
            const std::string log = ReadWholeFile(c.path);
            EXPECT_TRUE(HoldsGammuLines(log)) << log;
            // With "textalldate" a date and time stand before the line, in the form 2099/05/01
            // 09:00:00.
            EXPECT_TRUE(std::regex_search(log, std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d: \[Gammu )")))
                << log;
        } else {
            EXPECT_EQ(lines[2], c.line);
            // The folder case keeps its folder; in the other failing cases no file may appear, so
            // format.log isn't created for an unknown format.
            EXPECT_TRUE(fs::is_directory(c.path) || !fs::exists(c.path));
            EXPECT_EQ(ClassifyStatusLine(c.line), EStatusLine::Failure);
        }
        EXPECT_TRUE(m_View.DisconnectPhone());
    }
}

// "--gammu-log DATEI" on the command line: the log of a whole backup, private.
TEST_F(GammuLog, CommandLineOption)
{
    // An empty profile names no log, so the file can come only from the option.
    WriteWholeFile(Log("profil.conf"), "");
    m_Phone.AddCalendar(*MakeCalendarEntry(GSM_CAL_MEETING, MakeDate(2099, 5, 1, 9, 0), "Zahnarzt"));
    const CliRun run = RunCli({"--profile", Log("profil.conf"), "--gammurc", m_Phone.GammuRC(), "--gammu-log",
                               "gammu.log", "backup", "sicherung.ics"});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("Gammu schreibt sein Protokoll nach " + Log("gammu.log") + ".\n"),
              std::string::npos)
        << run.out;
    const std::string log = ReadWholeFile(Log("gammu.log"));
    EXPECT_TRUE(HoldsGammuLines(log)) << log;
    EXPECT_NE(log.find("[Terminating]"), std::string::npos);
    EXPECT_EQ(FileMode(Log("gammu.log")), 0600u);

    // The option stands last with no value after it, which is a usage error with exit code 2.
    const CliRun bare = RunCli({"--profile", Log("profil.conf"), "--gammu-log"});
    EXPECT_EQ(bare.exitCode, 2);
    EXPECT_NE(bare.err.find("--gammu-log braucht einen Dateinamen."), std::string::npos) << bare.err;
}

// "set GammuLog DATEI" stores the file (absolute) in the profile; every later
// connection writes its log there, until "set GammuLog ''" turns it off.
TEST_F(GammuLog, SettingFromTheCommandLine)
{
    const std::string profile = Log("profil.conf");
    WriteWholeFile(profile, "");
    ASSERT_EQ(RunCli({"--profile", profile, "set", "GammuLog", "immer.log"}).exitCode, 0);
    EXPECT_NE(RunCli({"--profile", profile, "settings"}).out.find("GammuLog = " + Log("immer.log") + "\n"),
              std::string::npos);
    // No --gammu-log here: the path comes from the profile that the earlier "set" run saved.
    const CliRun run = RunCli({"--profile", profile, "--gammurc", m_Phone.GammuRC(), "connect"});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_TRUE(HoldsGammuLines(ReadWholeFile(Log("immer.log"))));
    EXPECT_EQ(FileMode(Log("immer.log")), 0600u);

    // Removed first, so that the final check notices a log written by the last connection.
    fs::remove(Log("immer.log"));
    ASSERT_EQ(RunCli({"--profile", profile, "set", "GammuLog", ""}).exitCode, 0);
    EXPECT_EQ(RunCli({"--profile", profile, "--gammurc", m_Phone.GammuRC(), "connect"}).exitCode, 0);
    EXPECT_FALSE(fs::exists(Log("immer.log")));
}
