#include "calendar/atomicfile.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sys/resource.h>
#include <sys/stat.h>

#include "tests/support/tempdir.h"

namespace fs = std::filesystem;

namespace {

std::size_t CountEntries(const fs::path& folder)
{
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder))
        ++n;
    return n;
}

// Limits the size of files this process may write, so that a write fails the
// way a full disk makes it fail, even for root.
class CFileSizeLimit {
public:
    explicit CFileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_Old);
        m_OldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_Old;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~CFileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_Old);
        std::signal(SIGXFSZ, m_OldHandler);
    }

private:
    rlimit m_Old{};
    void (*m_OldHandler)(int) = nullptr;
};

} // namespace

// A new file is created with exactly the content, and nothing else is left in the folder.
TEST(AtomicFile, CreatesNewFileWithoutLeftovers)
{
    CTempDir dir;
    std::string error = "old";
    ASSERT_TRUE(WriteFileAtomically(dir / "Merilo.log", "eins\r\nzwei\r\n", error));
    EXPECT_EQ(ReadWholeFile(dir / "Merilo.log"), "eins\r\nzwei\r\n");
    EXPECT_TRUE(error.empty());
    EXPECT_EQ(CountEntries(dir.Path()), 1u);
}

// Replacing a file keeps its permission bits and leaves only the new content.
TEST(AtomicFile, ReplacesExistingFileKeepingItsMode)
{
    CTempDir dir;
    WriteWholeFile(dir / "local.ics", std::string(10000, 'x'));
    ::chmod((dir / "local.ics").c_str(), 0640);
    std::string error;
    ASSERT_TRUE(WriteFileAtomically(dir / "local.ics", "kurz", error));
    EXPECT_EQ(ReadWholeFile(dir / "local.ics"), "kurz");
    struct stat st {};
    ASSERT_EQ(::stat((dir / "local.ics").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(CountEntries(dir.Path()), 1u);
}

// A bare name is written into the working directory.
TEST(AtomicFile, BareNameGoesToWorkingDirectory)
{
    CIsolatedEnv env;
    std::string error;
    ASSERT_TRUE(WriteFileAtomically("phone.ics", "abc", error)) << error;
    EXPECT_EQ(ReadWholeFile(env.WorkDir() / "phone.ics"), "abc");
    EXPECT_EQ(CountEntries(env.WorkDir()), 1u);
}

// A write that fails half-way (as on a full disk) leaves the old file whole,
// removes the temporary file and names the file in a German line.
TEST(AtomicFile, FailedWriteKeepsOldFileWhole)
{
    CTempDir dir;
    const std::string old = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n\r\nEND:VCALENDAR\r\n";
    WriteWholeFile(dir / "master.ics", old);
    std::string error;
    {
        CFileSizeLimit limit(4096);
        EXPECT_FALSE(WriteFileAtomically(dir / "master.ics", std::string(100000, 'y'), error));
    }
    EXPECT_EQ(ReadWholeFile(dir / "master.ics"), old);
    EXPECT_EQ(CountEntries(dir.Path()), 1u);
    EXPECT_NE(error.find("master.ics"), std::string::npos) << error;
    EXPECT_NE(error.find("konnte nicht geschrieben werden"), std::string::npos) << error;
}

// Failures before anything is written: a missing folder, a folder in the way.
TEST(AtomicFile, ReportsUnwritablePaths)
{
    CTempDir dir;
    fs::create_directory(dir / "ordner");
    for (const std::string& path : {dir / "fehlt/datei.ics", dir / "ordner"}) {
        std::string error;
        EXPECT_FALSE(WriteFileAtomically(path, "x", error)) << path;
        EXPECT_NE(error.find(path), std::string::npos) << error;
    }
    EXPECT_TRUE(fs::is_directory(dir / "ordner"));
    EXPECT_EQ(CountEntries(dir.Path()), 1u);
}
