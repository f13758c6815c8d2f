/*
 * Points Gammu's process-wide debug output at a file and detaches it again. Opening sets the level
 * first, then opens the file, and hands the stream to Gammu last; a failure after the debug output
 * was found puts the level back to "nothing". No state is kept here, so the caller must remember
 * whether a log is open.
 */
#include "phone/gammulog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/atomicfile.h"
#include "phone/gammuapi.h"

std::string GammuLogLevel(const std::string& logformat)
{
    return logformat.empty() ? "textall" : logformat;
}

namespace {
std::string ExpandHome(const std::string& path)
{
    // With HOME=/home/u, "~/g.log" becomes "/home/u/g.log"; with HOME unset or empty the path
    // stays as given.
    const char* home = std::getenv("HOME");
    if (path.rfind("~/", 0) == 0 && home != nullptr && *home != '\0')
        return std::string(home) + path.substr(1);
    return path;
}
} // namespace

bool OpenGammuLog(CGammuApi& gammu, const std::string& path, const std::string& level, std::string& csError)
{
    csError.clear();
    const std::string file = ExpandHome(path);
    GSM_Debug_Info* di = gammu.GetGlobalDebug();
    if (di == nullptr) {
        csError = "Das Gammu-Protokoll " + file +
                  " kann nicht geöffnet werden; die Verbindung geht ohne Protokoll weiter.";
        return false;
    }
    if (!gammu.SetDebugLevel(level.c_str(), di)) {
        gammu.SetDebugLevel("nothing", di);
        csError = "Gammu kennt das Protokollformat \"" + level +
                  "\" (logformat) nicht; das Gammu-Protokoll kann nicht geschrieben werden, die Verbindung "
                  "geht ohne Protokoll weiter.";
        return false;
    }
    // Matched by prefix, so "errorsdate" appends just as "errors" does.
    const bool bAppend = level.rfind("errors", 0) == 0;
    // The log holds the phone's entries: only its owner may read it.
    const int fd = ::open(file.c_str(),
                          O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | (bAppend ? O_APPEND : O_TRUNC), 0600);
    struct stat st {};
    int error = fd < 0 ? errno : 0;
    // The mode given to open counts only for a new file, so an existing one is narrowed here;
    // devices and pipes keep their mode.
    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::fchmod(fd, 0600) != 0)
        error = errno;
    FILE* stream = nullptr;
    if (error == 0) {
        stream = ::fdopen(fd, bAppend ? "a" : "w");
        if (stream == nullptr)
            error = errno;
    }
    if (stream == nullptr) {
        // After a failed fchmod or fdopen the descriptor still belongs to this function.
        if (fd >= 0)
            ::close(fd);
        gammu.SetDebugLevel("nothing", di);
        csError = "Das Gammu-Protokoll " + file + " kann nicht geöffnet werden (" + FileErrorReason(error) +
                  "); die Verbindung geht ohne Protokoll weiter.";
        return false;
    }
    // TRUE marks the stream as closable: from here on Gammu owns it.
    gammu.SetDebugFileDescriptor(stream, TRUE, di);
    return true;
}

void CloseGammuLog(CGammuApi& gammu)
{
    GSM_Debug_Info* di = gammu.GetGlobalDebug();
    if (di == nullptr)
        return;
    gammu.SetDebugLevel("nothing", di);
    // Gammu closes a file it was given as closable.
    gammu.SetDebugFileDescriptor(nullptr, FALSE, di);
}
