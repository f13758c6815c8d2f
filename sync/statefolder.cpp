/*
 * Finds, creates and enters the state folder and guards it with a lock file. Enter changes the
 * working directory of the whole process, and the lock file is opened by its bare name, so Enter
 * has to come before CStateLock::Acquire. When Enter leaves a folder uncreated it records the path
 * in s_Missing, which Current, IsMissing and Acquire then go by.
 */
#include "sync/statefolder.h"

#include "base/atomicfile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>

namespace fs = std::filesystem;

namespace StateFolder {

namespace {
// Set while the state folder was not there and was not to be created.
std::string s_Missing;
} // namespace

std::string DefaultPath()
{
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // A relative value is passed over, as the folder would then depend on where the program was
    // started.
    if (xdg != nullptr && *xdg == '/')
        return std::string(xdg) + "/Vendrel/Merilo";
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr ? home : ".") + "/.local/share/Vendrel/Merilo";
}

bool Enter(const std::string& path, std::string& csError, bool bCreate)
{
    std::error_code ec;
    const fs::path folder(path);
    s_Missing.clear();
    if (!bCreate && !fs::exists(folder, ec) && !ec) {
        s_Missing = path;
        return true;
    }
    if (!fs::exists(folder, ec)) {
        if (folder.has_parent_path())
            fs::create_directories(folder.parent_path(), ec);
        // Snapshots and the log hold the user's appointments: others keep out.
        if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
            // EEXIST is accepted because another process may create the folder between the check
            // and mkdir; the directory test below still rejects a plain file of that name.
            csError = "Der Statusordner " + path + " kann nicht angelegt werden: " + FileErrorReason(errno);
            return false;
        }
    }
    if (!fs::is_directory(folder, ec)) {
        csError = "Der Statusordner " + path + " ist kein Ordner.";
        return false;
    }
    if (::chdir(path.c_str()) != 0) {
        csError = "Der Statusordner " + path + " kann nicht benutzt werden: " + FileErrorReason(errno);
        return false;
    }
    return true;
}

std::string Current()
{
    if (!s_Missing.empty())
        return s_Missing;
    std::error_code ec;
    return fs::current_path(ec).string();
}

bool IsMissing()
{
    return !s_Missing.empty();
}

bool IsOwnFile(const std::string& fileName)
{
    // Names are compared whole, so time-stamped copies do not count as own files.
    for (const char* own : {kPhoneFile, kPhoneBackupFile, kLocalFile, kLocalBackupFile, kLogFile, kLockFile, kPairsFile, kConflictsFile,
                            kJournalFile, kJournalPlanFile, kRefusedFile})
        if (fileName == own)
            return true;
    return false;
}

void KeepNewestCopies(const std::string& folder, const std::string& name, int keep)
{
    static const std::regex stamp("^[0-9]{4}_[0-9]{2}_[0-9]{2}_[0-9]{2}_[0-9]{2}_[0-9]{2}_");
    std::vector<std::string> copies;
    std::error_code ec;
    // The parent path of a bare file name is empty and stands for the working directory.
    const fs::path dir = folder.empty() ? fs::path(".") : fs::path(folder);
    for (const auto& item : fs::directory_iterator(dir, ec)) {
        const std::string file = item.path().filename().string();
        // The stamp with its last underscore is 20 characters long, so a copy of "Merilo.log" has
        // exactly 30.
        if (file.size() == 20 + name.size() && file.compare(20, std::string::npos, name) == 0 &&
            std::regex_search(file, stamp))
            copies.push_back(file);
    }
    // The stamp sorts by time.
    std::sort(copies.begin(), copies.end());
    // The oldest come first: with 53 copies and keep 50, indexes 0 to 2 go. Adding to i instead of
    // subtracting from size() avoids unsigned wrap-around when there are fewer copies than keep.
    for (std::size_t i = 0; i + std::size_t(std::max(keep, 0)) < copies.size(); ++i)
        fs::remove(dir / copies[i], ec);
}

} // namespace StateFolder

CStateLock::~CStateLock()
{
    if (m_iFd >= 0)
        ::close(m_iFd);
}

bool CStateLock::Acquire(bool bCreate)
{
    if (m_iFd >= 0)
        return true;
    // A command that writes nothing may proceed without a lock here, so true does not imply
    // IsHeld.
    if (StateFolder::IsMissing())
        return !bCreate;
    // O_CLOEXEC keeps programs started from this process from inheriting the descriptor and with
    // it the lock.
    const int fd = ::open(StateFolder::kLockFile, O_RDWR | O_CLOEXEC | (bCreate ? O_CREAT : 0), 0600);
    if (fd < 0)
        return !bCreate && errno == ENOENT;
    // LOCK_NB makes a held lock fail at once instead of waiting for the other command.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    m_iFd = fd;
    return true;
}
