/*
 * Writes a file by filling a temporary one beside it and renaming that over the target.
 * WriteFileAtomically works out the folder, the temporary name and the file mode, then runs the
 * steps in a fixed order and stops at the first error. WriteAll does the writing, while FailLine
 * and Reason turn the saved errno into the German message.
 */
#include "calendar/atomicfile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string Reason(int error)
{
    switch (error) {
    case ENOSPC:
    case EDQUOT:
        return "kein Platz mehr auf dem Datenträger";
    case EACCES:
    case EPERM:
        return "keine Berechtigung";
    case ENOENT:
    case ENOTDIR:
        return "Ordner nicht gefunden";
    case EROFS:
        return "Datenträger ist schreibgeschützt";
    case EISDIR:
        return "der Name gehört zu einem Ordner";
    case EIO:
        return "Ein-/Ausgabefehler";
    default:
        return "Fehler " + std::to_string(error);
    }
}

std::string FailLine(const std::string& path, int error)
{
    return "Die Datei \"" + path + "\" konnte nicht geschrieben werden (" + Reason(error) + ").";
}

// Goes on after a partial write and repeats one that a signal interrupted. On false, errno still
// holds the cause for the caller.
bool WriteAll(int fd, const std::string& content)
{
    const char* p = content.data();
    std::size_t left = content.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

bool WriteFileAtomically(const std::string& path, const std::string& content, std::string& csError)
{
    csError.clear();
    if (path.empty()) {
        csError = "Die Datei \"\" konnte nicht geschrieben werden (kein Dateiname).";
        return false;
    }
    std::string folder = ".";
    std::string base = path;
    std::size_t slash = path.rfind('/');
    if (slash != std::string::npos) {
        folder = slash == 0 ? "/" : path.substr(0, slash);
        base = path.substr(slash + 1);
    }
    // The temporary file must be in the target's folder, because rename cannot cross file systems.
    // "a/b.ics" gives "a/.b.ics.tmpXXXXXX", and a bare "b.ics" gives ".b.ics.tmpXXXXXX".
    std::string temp = (folder == "/" ? "" : folder) + "/." + base + ".tmpXXXXXX";
    if (slash == std::string::npos)
        temp = "." + base + ".tmpXXXXXX";

    // The new file keeps the mode of the one it replaces; mkstemp alone would
    // make every calendar private to its owner.
    mode_t mode = 0;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            csError = FailLine(path, EISDIR);
            return false;
        }
        mode = st.st_mode & 07777;
    } else {
        // The mask can only be read by setting it, so it is put back at once. A mask of 022 gives
        // mode 0644.
        mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }

    // Replaces the X characters in place, so temp then holds the real name for rename and unlink.
    int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        csError = FailLine(path, errno);
        return false;
    }
    int error = 0;
    if (::fchmod(fd, mode) != 0 && errno != EPERM)
        error = errno;
    if (error == 0 && !WriteAll(fd, content))
        error = errno;
    // Must precede the rename, or a crash could leave the new name on incomplete data.
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && ::rename(temp.c_str(), path.c_str()) != 0)
        error = errno;
    if (error != 0) {
        ::unlink(temp.c_str());
        csError = FailLine(path, error);
        return false;
    }
    // Make the rename itself durable.
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}
