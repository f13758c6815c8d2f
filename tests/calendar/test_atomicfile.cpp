#include "base/atomicfile.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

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

// A path that is a symbolic link keeps the link; the file it names gets the
// content, written in that file's folder. Absolute and relative links, a chain
// of links, and a link whose target does not exist yet.
TEST(AtomicFile, LinksStayLinksAndTheirTargetIsReplaced)
{
    CTempDir linkDir;
    CTempDir realDir;
    WriteWholeFile(realDir.Path() / "kalender.ics", "ALT");
    fs::permissions(realDir.Path() / "kalender.ics", fs::perms(0640));
    struct Case {
        const char* pScenario;
        fs::path link;
        fs::path target; // what the link points to, as stored in it
        fs::path real;   // the file that must get the content
    };
    fs::create_directories(linkDir.Path() / "unter");
    const Case cases[] = {
        {"absolute link", linkDir.Path() / "a.ics", realDir.Path() / "kalender.ics", realDir.Path() / "kalender.ics"},
        {"relative link", linkDir.Path() / "unter" / "b.ics", "../c.ics", linkDir.Path() / "c.ics"},
        {"link to a link", linkDir.Path() / "d.ics", linkDir.Path() / "a.ics", realDir.Path() / "kalender.ics"},
        {"target missing", linkDir.Path() / "e.ics", realDir.Path() / "neu.ics", realDir.Path() / "neu.ics"},
    };
    WriteWholeFile(linkDir.Path() / "c.ics", "ALT");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pScenario);
        fs::create_symlink(c.target, c.link);
        std::string csError;

        ASSERT_TRUE(WriteFileAtomically(c.link.string(), std::string("NEU ") + c.pScenario, csError)) << csError;

        EXPECT_TRUE(fs::is_symlink(c.link));
        EXPECT_EQ(fs::read_symlink(c.link), c.target);
        EXPECT_EQ(ReadWholeFile(c.real), std::string("NEU ") + c.pScenario);
    }
    // The mode of the replaced target is kept, and no temporary file is left anywhere.
    EXPECT_EQ(fs::status(realDir.Path() / "kalender.ics").permissions(), fs::perms(0640));
    EXPECT_EQ(CountEntries(realDir.Path()), 2u);
    EXPECT_EQ(CountEntries(linkDir.Path()), 5u); // a, c, d, e and unter
    EXPECT_EQ(CountEntries(linkDir.Path() / "unter"), 1u);
}

// Temporary files a killed run left in a folder are removed by the next
// write into that folder; one that a running writer still holds, and files
// that only look similar, stay.
TEST(AtomicFile, NextWriteRemovesTemporaryFilesOfAKilledRun)
{
    CTempDir dir;
    const fs::path target = dir.Path() / "master.ics";
    const fs::path stale = dir.Path() / ".master.ics.~merilo~a1b2c3";
    const fs::path other = dir.Path() / ".anderer.ics.~merilo~a1b2c3";
    const fs::path similar = dir.Path() / ".master.ics.~merilo~kurz";
    WriteWholeFile(stale, "HALB GESCHRIEBEN");
    WriteWholeFile(other, "ANDERE DATEI");
    WriteWholeFile(similar, "BENUTZERDATEI");
    std::string held;
    const int heldFd = CreateMeriloTempFile(target.string(), held);
    ASSERT_GE(heldFd, 0);

    std::string csError;
    ASSERT_TRUE(WriteFileAtomically(target.string(), "NEU", csError)) << csError;

    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(held));
    EXPECT_FALSE(fs::exists(other));
    EXPECT_TRUE(fs::exists(similar));
    EXPECT_EQ(ReadWholeFile(target), "NEU");
    ::close(heldFd);
    RemoveStaleMeriloTempFiles(target.string());
    EXPECT_FALSE(fs::exists(held));
}
