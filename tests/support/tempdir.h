#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <vector>

// A fresh folder below the system's temporary folder, removed with everything
// in it when the object goes.
class CTempDir {
public:
    CTempDir();
    ~CTempDir();
    CTempDir(const CTempDir&) = delete;
    CTempDir& operator=(const CTempDir&) = delete;
    const std::filesystem::path& Path() const { return m_Path; }
    std::string operator/(const std::string& name) const { return (m_Path / name).string(); }

private:
    std::filesystem::path m_Path;
};

// Sets HOME, XDG_CONFIG_HOME and XDG_DATA_HOME to a folder of its own and makes another
// folder the working directory; puts everything back when it goes.
class CIsolatedEnv {
public:
    CIsolatedEnv();
    ~CIsolatedEnv();
    const std::filesystem::path& Home() const { return m_Home.Path(); }
    std::filesystem::path ConfigHome() const { return m_Home.Path() / ".config"; }
    std::filesystem::path DataHome() const { return m_Home.Path() / ".local" / "share"; }
    // Where the command line and the window keep their sync state here.
    std::filesystem::path StateDir() const { return DataHome() / "Vendrel" / "Merilo"; }
    const std::filesystem::path& WorkDir() const { return m_Work.Path(); }

private:
    CTempDir m_Home;
    CTempDir m_Work;
    std::string m_OldHome, m_OldXdg, m_OldData, m_OldCwd;
    bool m_bHadHome = false, m_bHadXdg = false, m_bHadData = false;
};

std::string ReadWholeFile(const std::filesystem::path& path);
// Everything below `folder`, files and folders, named relative to it.
std::set<std::string> NamesBelow(const std::filesystem::path& folder);
// The regular files below the test's working folder and home that hold
// `text`; for making sure a password was written nowhere.
std::vector<std::string> FilesHolding(const CIsolatedEnv& env, const std::string& text);
void WriteWholeFile(const std::filesystem::path& path, const std::string& content);
