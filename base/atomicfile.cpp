/*
 * Replaces a file's content in one step, so that a reader finds either the old or the new text.
 * WriteFileAtomically resolves links, clears leftovers, fills a temporary file beside the target,
 * syncs it and renames it over the target. CreateMeriloTempFile locks that file, and the lock is
 * held until after the rename; RemoveStaleMeriloTempFiles deletes only files whose lock it can
 * get. Failures travel as errno values and end as one German line in csError.
 */
#include "base/atomicfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>


namespace {


std::string FailLine(const std::string& path, int error)
{
    return "Die Datei \"" + path + "\" konnte nicht geschrieben werden (" + FileErrorReason(error) + ").";
}

// write may take only part: of 10000 bytes it may accept 4096, and the loop goes on with the other
// 5904. On false, errno still holds the cause for the caller.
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

// Folder ("." for a bare name) and last part of a path.
void SplitPath(const std::string& path, std::string& folder, std::string& base)
{
    // "a/b.ics" gives "a" and "b.ics"; "/b.ics" gives "/" and "b.ics", since cutting at slash 0
    // would leave an empty folder.
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        folder = ".";
        base = path;
        return;
    }
    folder = slash == 0 ? "/" : path.substr(0, slash);
    base = path.substr(slash + 1);
}

// Must match the name test in RemoveStaleMeriloTempFiles, which looks for the leading dot, the
// infix and six more characters.
std::string TempPrefix(const std::string& base)
{
    return "." + base + kMeriloTempInfix;
}

} // namespace

std::string FileErrorReason(int error)
{
    switch (error) {
    case ENOSPC:
    // A used-up quota is reported like a full disk.
    case EDQUOT:
        return "kein Platz mehr auf dem Datenträger";
    case EACCES:
    case EPERM:
        return "keine Berechtigung";
    case ENOENT:
        return "Ordner nicht gefunden";
    case ENOTDIR:
        return "ein Teil des Pfades ist kein Ordner";
    case EROFS:
        return "Datenträger ist schreibgeschützt";
    case EISDIR:
        return "der Name gehört zu einem Ordner";
    case EIO:
        return "Ein-/Ausgabefehler";
    case ELOOP:
        return "zu viele symbolische Verknüpfungen";
    default:
        return "Fehler " + std::to_string(error);
    }
}

// Needed because rename would replace the link itself, not the file behind it.
std::string ResolveFileLinks(const std::string& path)
{
    std::string current = path;
    // The limit ends a circle such as a -> b -> a; the link reached by then is returned.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        // A missing name ends the walk too, so a dangling link yields the file it points to, which
        // can then be created.
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return current;
        // One byte more than the reported length: a completely filled buffer then means the target
        // may be cut off, and the link itself is returned. Size 0 falls back to 255.
        std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
        if (n < 0 || static_cast<std::size_t>(n) >= target.size())
            return current;
        target.resize(static_cast<std::size_t>(n));
        if (target.empty() || target.front() == '/') {
            current = target;
        } else {
            std::string folder, base;
            SplitPath(current, folder, base);
            // A relative target counts from the link's folder: "/d/k.ics" pointing to "x.ics"
            // gives "/d/x.ics".
            current = folder == "." && current.find('/') == std::string::npos ? target : folder + "/" + target;
        }
    }
    return current;
}

int CreateMeriloTempFile(const std::string& target, std::string& tempPath)
{
    std::string folder, base;
    SplitPath(target, folder, base);
    // Same folder as the target, because rename cannot cross file systems. A bare name stays bare,
    // without "./".
    const std::string pattern =
        (target.find('/') == std::string::npos ? std::string() : (folder == "/" ? "/" : folder + "/")) +
        TempPrefix(base) + "XXXXXX";
    for (int attempt = 0; attempt < 10; ++attempt) {
        // mkostemp overwrites the six X, so each attempt starts from the pattern again.
        tempPath = pattern;
        const int fd = ::mkostemp(tempPath.data(), O_CLOEXEC);
        if (fd < 0)
            return -1;
        // The lock tells a file in use from one a killed run left behind.
        ::flock(fd, LOCK_EX);
        // Another process clearing leftovers may have taken the file away
        // between its making and the lock; then it is made anew.
        struct stat held {}, named {};
        // Same inode and device mean that the name still leads to the locked file.
        if (::fstat(fd, &held) == 0 && ::stat(tempPath.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
            held.st_dev == named.st_dev)
            return fd;
        ::close(fd);
    }
    // Set after the last close, so that the caller reads a defined errno.
    errno = EAGAIN;
    return -1;
}

void RemoveStaleMeriloTempFiles(const std::string& target)
{
    std::string folder, base;
    SplitPath(target, folder, base);
    const std::string infix = kMeriloTempInfix;
    // Clearing up is optional: a folder that cannot be opened is passed over and the write goes
    // on.
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return;
    // From here the stream owns dirFd and closedir closes it; only a failed fdopendir leaves that
    // to this method.
    DIR* dir = ::fdopendir(dirFd);
    if (dir == nullptr) {
        ::close(dirFd);
        return;
    }
    while (const dirent* entry = ::readdir(dir)) {
        // The length is tested first, as the subtraction in compare would wrap around for a short
        // name.
        const std::string name = entry->d_name;
        // "." + name + infix + 6 characters, for any file of the folder.
        if (name.size() < 1 + infix.size() + 6 || name.front() != '.' ||
            name.compare(name.size() - 6 - infix.size(), infix.size(), infix) != 0)
            continue;
        // O_NOFOLLOW refuses a link, and O_NONBLOCK keeps a pipe of that name from blocking the
        // open.
        const int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0)
            continue;
        struct stat st {};
        // LOCK_NB makes a file still being written fail the test at once instead of waiting for
        // its writer.
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0)
            ::unlinkat(dirFd, name.c_str(), 0);
        ::close(fd);
    }
    ::closedir(dir);
}

bool WriteFileAtomically(const std::string& path, const std::string& content, std::string& csError)
{
    csError.clear();
    if (path.empty()) {
        csError = "Die Datei \"\" konnte nicht geschrieben werden (kein Dateiname).";
        return false;
    }
    // A link stays a link; the file it names gets the new content.
    const std::string target = ResolveFileLinks(path);
    std::string folder, base;
    SplitPath(target, folder, base);

    // The new file keeps the mode of the one it replaces; mkstemp alone would
    // make every calendar private to its owner.
    mode_t mode = 0;
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            csError = FailLine(path, EISDIR);
            return false;
        }
        mode = st.st_mode & 07777;
    } else {
        // The mask can only be read by setting it, so it is put back at once. With 022 a new file
        // gets 0666 & ~022 = 0644.
        mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }

    RemoveStaleMeriloTempFiles(target);
    std::string temp;
    int fd = CreateMeriloTempFile(target, temp);
    if (fd < 0) {
        csError = FailLine(path, errno);
        return false;
    }
    // Holds the first failure; the steps up to the rename run only while it is 0, so a
    // half-written file does not replace the target.
    int error = 0;
    // EPERM is let through; the file then keeps the mode 0600 that mkostemp gave it.
    if (::fchmod(fd, mode) != 0 && errno != EPERM)
        error = errno;
    if (error == 0 && !WriteAll(fd, content))
        error = errno;
    // Before the rename, or a crash could leave the target's name on a file whose data had not
    // reached the disk.
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    if (error == 0 && ::rename(temp.c_str(), target.c_str()) != 0)
        error = errno;
    // Closed after the rename: until then the lock marks the file as in use.
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error != 0) {
        ::unlink(temp.c_str());
        // Names the path the caller gave, not the link's target.
        csError = FailLine(path, error);
        return false;
    }
    // Make the rename itself durable.
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A failure here does not change the result, as the new content is already in place.
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}
