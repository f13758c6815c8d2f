/*
 * Makes throwaway folders and points a process at them, so tests read and write away from the real
 * home. A CIsolatedEnv saves the environment and working directory, redirects them to its two
 * temporary folders and undoes this on destruction, before those folders are deleted. Environment
 * and working directory belong to the whole process, so nested objects must go in reverse order.
 * The free functions read, write and search whole files.
 */
#include "tests/support/tempdir.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace fs = std::filesystem;

CTempDir::CTempDir()
{
    std::string pattern = (fs::temp_directory_path() / "merilo-test-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so it needs a writable, zero-terminated copy; the
    // finished name is then read from the same buffer.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    m_Path = buffer.data();
}

CTempDir::~CTempDir()
{
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(m_Path, ec);
}

CIsolatedEnv::CIsolatedEnv()
{
    if (const char* home = std::getenv("HOME")) {
        // The flag tells an unset variable from an empty one, so an unset HOME is unset again
        // later.
        m_bHadHome = true;
        m_OldHome = home;
    }
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME")) {
        m_bHadXdg = true;
        m_OldXdg = xdg;
    }
    m_OldCwd = fs::current_path().string();
    setenv("HOME", m_Home.Path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", ConfigHome().c_str(), 1);
    if (const char* data = std::getenv("XDG_DATA_HOME")) {
        m_bHadData = true;
        m_OldData = data;
    }
    setenv("XDG_DATA_HOME", DataHome().c_str(), 1);
    fs::current_path(m_Work.Path());
}

CIsolatedEnv::~CIsolatedEnv()
{
    std::error_code ec;
    // The body runs before the members are destroyed, so the process has left m_Work when that
    // folder is removed.
    fs::current_path(m_OldCwd, ec);
    if (m_bHadHome)
        setenv("HOME", m_OldHome.c_str(), 1);
    else
        unsetenv("HOME");
    if (m_bHadXdg)
        setenv("XDG_CONFIG_HOME", m_OldXdg.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
    if (m_bHadData)
        setenv("XDG_DATA_HOME", m_OldData.c_str(), 1);
    else
        unsetenv("XDG_DATA_HOME");
}

std::set<std::string> NamesBelow(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        names.insert(fs::relative(entry.path(), folder).string());
    return names;
}

std::vector<std::string> FilesHolding(const CIsolatedEnv& env, const std::string& text)
{
    // An empty text is found at position 0 of any content, so every file would match.
    if (text.empty())
        throw std::invalid_argument("FilesHolding: empty text");
    std::vector<std::string> files;
    for (const fs::path& folder : {env.WorkDir(), env.Home()})
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            if (entry.is_regular_file() && ReadWholeFile(entry.path()).find(text) != std::string::npos)
                files.push_back(entry.path().string());
    return files;
}

std::string ReadWholeFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteWholeFile(const fs::path& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}
