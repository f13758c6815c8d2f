#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/dummyphone.h"
#include "tests/support/runcli.h"
#include "tests/support/tempdir.h"

namespace fs = std::filesystem;

namespace {

const char* const kPassword = "Geheim1";

enum class ERole { Source, Master };

struct OddInput {
    const char* pName;     // test name
    ERole eRole;           // where the odd calendar is entered
    const char* pLine;     // part of the German line the run must print
};

const OddInput kOddInputs[] = {
    {"FifoSource", ERole::Source, "keine gewöhnliche Datei"},
    {"FifoMaster", ERole::Master, "keine gewöhnliche Datei"},
    {"DevZeroSource", ERole::Source, "keine gewöhnliche Datei"},
    {"FolderSource", ERole::Source, "ist ein Ordner"},
    {"LinkToFifoSource", ERole::Source, "keine gewöhnliche Datei"},
    {"OversizedSource", ERole::Source, "ist größer als 1 MB"},
    {"FtpWithoutPathSource", ERole::Source, "Kein Dateiname"},
    {"FtpWithPasswordSource", ERole::Source, "Benutzername und Passwort verwenden"},
    {"FtpWithPasswordMaster", ERole::Master, "Benutzername und Passwort verwenden"},
};

// Stable, readable test names instead of a memory dump.
void PrintTo(const OddInput& input, std::ostream* os)
{
    *os << input.pName;
}

class CliOddInput : public ::testing::TestWithParam<OddInput> {
protected:
    // The odd calendar of the case, made in the working folder.
    std::string MakeOddCalendar(const std::string& name)
    {
        const fs::path dir = m_Env.WorkDir();
        if (name.starts_with("Fifo")) {
            EXPECT_EQ(::mkfifo((dir / "fifo.ics").c_str(), 0600), 0);
            return (dir / "fifo.ics").string();
        }
        if (name.starts_with("LinkToFifo")) {
            EXPECT_EQ(::mkfifo((dir / "fifo.ics").c_str(), 0600), 0);
            fs::create_symlink(dir / "fifo.ics", dir / "link.ics");
            return (dir / "link.ics").string();
        }
        if (name.starts_with("DevZero"))
            return "/dev/zero";
        if (name.starts_with("Folder")) {
            fs::create_directory(dir / "ordner.ics");
            return (dir / "ordner.ics").string();
        }
        if (name.starts_with("Oversized")) {
            std::string text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n";
            while (text.size() < 1024 * 1024 + 100)
                text += "X-FUELLUNG:" + std::string(60, 'x') + "\r\n";
            WriteWholeFile(dir / "gross.ics", text + "END:VCALENDAR\r\n");
            return (dir / "gross.ics").string();
        }
        if (name.starts_with("FtpWithoutPath"))
            return "ftp://127.0.0.1";
        return std::string("ftp://anna:") + kPassword + "@127.0.0.1/k.ics";
    }

    // Every file Merilo may have written, with its content.
    std::vector<std::pair<std::string, std::string>> WrittenFiles()
    {
        std::vector<std::pair<std::string, std::string>> files;
        for (const auto& entry : fs::recursive_directory_iterator(m_Env.WorkDir()))
            if (entry.is_regular_file() && entry.path() != m_Profile)
                files.emplace_back(entry.path().string(), ReadWholeFile(entry.path()));
        return files;
    }

    CIsolatedEnv m_Env;
    fs::path m_Profile = m_Env.WorkDir() / "profil.conf";
    fs::path m_Master = m_Env.WorkDir() / "master.ics";
    fs::path m_State = m_Env.WorkDir() / "zustand";
};

std::string CaseName(const ::testing::TestParamInfo<OddInput>& info)
{
    return info.param.pName;
}

} // namespace

// An odd calendar (FIFO, device, folder, link to a FIFO, oversized file, FTP
// address without a file or with a password inside), entered by hand into
// the profile as a source or as the master: the run ends at once with a
// non-zero status and its German line; the phone, the master and the state
// stay as they were, and no output or written file holds the password.
TEST_P(CliOddInput, RunStopsWithItsLineAndChangesNothing)
{
    const OddInput& c = GetParam();
    CDummyPhone phone;
    const int location = phone.AddCalendar(*MakeCalendarEntry(GSM_CAL_MEETING, MakeDate(2099, 5, 1, 9, 0), "Zahnarzt"));
    const std::string master = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nDTSTART:20990601T100000Z\r\n"
                               "SUMMARY:Friseur\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
    WriteWholeFile(m_Master, master);
    const std::string odd = MakeOddCalendar(c.pName);
    std::string profile = "[SourceCalendar]\n1-Name=" + m_Master.string() + "\n";
    if (c.eRole == ERole::Source)
        profile += "2-Name=" + odd + "\n2-User=anna\n";
    profile += "[DestinationCalendar]\n1-Name=" + (c.eRole == ERole::Master ? odd : m_Master.string()) + "\n";
    profile += "[Settings]\nMaxCalendarSizeMB=1\n";
    WriteWholeFile(m_Profile, profile);

    const CliRun run = RunCli({"--profile", m_Profile.string(), "--gammurc", phone.GammuRC(), "--workdir",
                               m_State.string(), "sync"});

    EXPECT_NE(run.exitCode, 0);
    EXPECT_NE(run.out.find(c.pLine), std::string::npos) << run.out;
    EXPECT_EQ((run.out + run.err).find(kPassword), std::string::npos) << run.out << run.err;
    const auto onPhone = phone.Calendar();
    ASSERT_EQ(onPhone.size(), 1u);
    EXPECT_EQ(onPhone[0]->Location, location);
    EXPECT_EQ(ReadWholeFile(m_Master), master);
    EXPECT_FALSE(fs::exists(m_State / "phone_backup.ics"));
    EXPECT_FALSE(fs::exists(m_State / "local_backup.ics"));
    for (const auto& [path, content] : WrittenFiles())
        EXPECT_EQ(content.find(kPassword), std::string::npos) << path;
}

INSTANTIATE_TEST_SUITE_P(Cases, CliOddInput, ::testing::ValuesIn(kOddInputs), CaseName);
