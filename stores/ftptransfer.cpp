/*
 * Fetches a calendar from an FTP or FTPS server and sends it back. ParseFtpName and SetFtpAddress
 * split an address into the members that the transfer reads; FtpCheck turns these and the
 * profile's limits into a request, or returns a German reason. A download runs through a callback
 * that writes to a descriptor, so the same fetch can fill a temporary file or memory. What a
 * download notes in m_pFtpVersion is what a later upload hands to FtpPut to check against, so the
 * two share that state.
 */
#include "model/calendar.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "base/atomicfile.h"
#include "base/calendarlimits.h"
#include "base/profilestore.h"
#include "stores/calendaraddress.h"
#include "stores/ftpclient.h"
#include "stores/remotedownload.h"
#include "stores/tlstrust.h"

namespace fs = std::filesystem;

namespace {

bool HasLineBreak(const std::string& text)
{
    // The length 3 is needed: built from the literal alone, the string would end before its NUL,
    // and a text with a NUL in it would pass.
    return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

// Folders made for a download, removed again when it fails.
class CCreatedFolders {
public:
    // Walks the path from its first part down, so for "a/b" it tests "a", then "a/b", and notes
    // just the folders it made itself. An empty path succeeds without a round. After a failure the
    // folders made so far stay noted, so the caller still has to call Remove.
    std::string Create(const fs::path& folder)
    {
        fs::path path;
        for (const auto& part : folder) {
            path /= part;
            std::error_code ec;
            if (fs::is_directory(path, ec))
                continue;
            if (!fs::create_directory(path, ec) || ec)
                return "Der Ordner " + path.string() + " konnte nicht angelegt werden";
            m_Created.push_back(path);
        }
        return {};
    }
    void Remove()
    {
        // Deepest folder first: a parent cannot go while it still holds its child.
        for (auto it = m_Created.rbegin(); it != m_Created.rend(); ++it) {
            std::error_code ec;
            fs::remove(*it, ec); // only removes empty folders
        }
        m_Created.clear();
    }

private:
    std::vector<fs::path> m_Created;
};

// Permissions for a download that is to replace `existing`: those the file has now, so that the
// replacement keeps them, else what a newly created file would get. With a mask of 022, 0666
// becomes 0644. umask() gives the mask only by setting one, hence the second call to put it back.
mode_t NewFileMode(const fs::path& existing)
{
    struct stat st {};
    if (::stat(existing.c_str(), &st) == 0)
        return st.st_mode & 07777;
    // No worker threads change the mask meanwhile.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

} // namespace

// Leaves `local` itself untouched. On success the finished file stays at tempPath and the caller
// must rename or delete it; on failure the file and the folders made for it are removed and the
// reason is returned.
std::string DownloadToTemp(const std::function<std::string(int fd)>& fetch, const fs::path& local,
                           std::string& tempPath)
{
    CCreatedFolders folders;
    const fs::path parent = local.parent_path();
    if (std::string reason = folders.Create(parent); !reason.empty()) {
        folders.Remove();
        return reason;
    }
    RemoveStaleMeriloTempFiles(local.string());
    const int fd = CreateMeriloTempFile(local.string(), tempPath);
    if (fd < 0) {
        folders.Remove();
        return "Die temporäre Datei in " + (parent.empty() ? std::string(".") : parent.string()) +
               " konnte nicht angelegt werden";
    }
    std::string reason = fetch(fd);
    // Mode and data must be settled before the caller renames the file: without the fsync, a crash
    // could leave the target's name on a file whose content never reached the disk. A failed fetch
    // skips both calls.
    if (reason.empty() && (::fchmod(fd, NewFileMode(local)) != 0 || ::fsync(fd) != 0))
        reason = "Die lokale Datei konnte nicht geschrieben werden";
    // The descriptor is closed in every case, but an error here counts only if nothing failed
    // earlier, so that the first reason is the one shown.
    if (::close(fd) != 0 && reason.empty())
        reason = "Die lokale Datei konnte nicht geschrieben werden";
    // The file goes before the folders, as a folder that still holds it could not be removed.
    if (!reason.empty()) {
        ::unlink(tempPath.c_str());
        tempPath.clear();
        folders.Remove();
    }
    return reason;
}

// Gives the fetch an anonymous memory file, so the same callback works as for a file on disk but
// no path is created. `content` is filled only on success and empty after a failure.
std::string DownloadToMemory(const std::function<std::string(int fd)>& fetch, std::int64_t iMax, std::string& content)
{
    content.clear();
    const int fd = ::memfd_create("merilo-download", MFD_CLOEXEC);
    if (fd < 0)
        return "Kein Speicher für die heruntergeladene Datei";
    std::string reason = fetch(fd);
    struct stat st {};
    if (reason.empty() && (::fstat(fd, &st) != 0 || st.st_size > iMax))
        reason = "Die heruntergeladene Datei ist zu groß";
    if (reason.empty()) {
        content.resize(static_cast<std::size_t>(st.st_size));
        std::size_t done = 0;
        // pread takes its own offset, so it does not matter that the fetch left the descriptor's
        // position at the end. A read may return less than asked, hence the loop; 0 before the
        // known size is reached counts as an error, otherwise the loop would never end.
        while (done < content.size()) {
            const ssize_t n = ::pread(fd, content.data() + done, content.size() - done, static_cast<off_t>(done));
            if (n <= 0) {
                reason = "Die heruntergeladene Datei konnte nicht gelesen werden";
                break;
            }
            done += static_cast<std::size_t>(n);
        }
    }
    ::close(fd);
    if (!reason.empty())
        content.clear();
    return reason;
}

// With m_bWritesNothing set, the text goes to m_Downloaded instead of a temporary file. It is
// cleared first, so text from an earlier download cannot be taken for this one's.
std::string CCalendar::Download(const std::function<std::string(int fd)>& fetch, const std::string& local,
                                std::string& tempPath)
{
    m_Downloaded.clear();
    if (!m_bWritesNothing)
        return DownloadToTemp(fetch, fs::path(local), tempPath);
    std::string reason = DownloadToMemory(fetch, MaxCalendarBytes(*m_pProfile), m_Downloaded);
    // Names no file: the read takes the text from memory.
    if (reason.empty())
        tempPath = local;
    return reason;
}

bool CCalendar::ParseFtpName(const std::string& name)
{
    CCalendarAddress address;
    // A host or path the checks refuse is still taken: the transfer refuses
    // it with its reason.
    ParseCalendarAddress(name, address, true);
    if (address.eKind == ECalendarKind::Local)
        m_FileName = name;
    // No "/" after the host, a user part or another scheme: the coordinates
    // stay as they were.
    if (!IsFtpKind(address.eKind) || HasCredentials(name) || name.find('/', name.find("://") + 3) == std::string::npos)
        return false;
    SetFtpAddress(address);
    return true;
}

// m_FtpFile is set before m_FileName, which is derived from it. The version becomes a new object,
// since nothing has been read from this address yet; whoever still shares the old one keeps its
// values.
void CCalendar::SetFtpAddress(const CCalendarAddress& address)
{
    m_bFtps = address.eKind == ECalendarKind::Ftps;
    m_FtpHost = address.HostPort();
    m_FtpFile = address.csPath;
    m_FileName = RemoteCopyPath(m_FtpFile);
    m_pFtpVersion = std::make_shared<FtpVersion>();
}

std::string CCalendar::RemoteCopyPath(const std::string& relative) const
{
    if (m_RemoteCopyFolder.empty())
        return relative;
    // With the folder "/x", "a/./b.ics" becomes "/x/a/b.ics".
    return (fs::path(m_RemoteCopyFolder) / relative).lexically_normal().string();
}

std::string CCalendar::FtpAddress() const
{
    // A user part typed into the host is never shown.
    return CalendarDisplayName((m_bFtps ? "ftps://" : "ftp://") + m_FtpHost + "/" + m_FtpFile);
}

std::string CCalendar::FtpPrefix() const
{
    return m_bFtps ? "FTPS: " : "FTP: ";
}

// Checks everything before it fills the request, so after a returned reason `request` is unchanged
// and must not be used.
std::string CCalendar::FtpCheck(FtpRequest& request) const
{
    if (std::string reason = CheckRemoteHost(m_FtpHost); !reason.empty())
        return reason;
    if (std::string reason = CheckRemotePath(m_FtpFile); !reason.empty())
        return reason;
    // A line break would end the FTP command and start another one.
    if (HasLineBreak(m_FtpUser) || HasLineBreak(m_FtpPassword))
        return "Benutzername oder Passwort enthält einen Zeilenumbruch";
    request = FtpRequest();
    request.csHost = m_FtpHost;
    request.csRemote = m_FtpFile;
    request.csUser = m_FtpUser;
    request.csPassword = m_FtpPassword;
    request.lDeadlineSeconds = TransferDeadlineSeconds(*m_pProfile);
    request.lStallSeconds = TransferStallSeconds(*m_pProfile);
    request.iMaxBytes = MaxCalendarBytes(*m_pProfile);
    // The user's trust is looked up by host, so a certificate accepted for one server does not
    // count for another.
    if (m_bFtps) {
        request.bTls = true;
        request.csTrust = m_pProfile->GetProfileString(kTrustedCertificatesSection, TrustKey(m_FtpHost));
    }
    return {};
}

// On success tempPath names what the caller reads or renames; failures are reported here. The
// version is reset in place first, so that a failed download does not leave the state of an
// earlier one to check an upload against.
bool CCalendar::FtpDownload(std::string& tempPath)
{
    tempPath.clear();
    if (!m_pFtpVersion)
        m_pFtpVersion = std::make_shared<FtpVersion>();
    *m_pFtpVersion = FtpVersion();
    FtpRequest request;
    std::string reason = FtpCheck(request);
    bool bMissing = false;
    const auto Fetch = [&] {
        return Download(
            [&](int fd) {
                const FtpResult result = FtpGet(request, fd, m_pFtpVersion.get());
                bMissing = result.bMissing;
                return result.bOk ? std::string() : result.csReason;
            },
            m_FileName, tempPath);
    };
    if (reason.empty())
        reason = Fetch();
    // Earlier versions asked for the path in lower case, and created the file
    // so: a profile typed in mixed case finds its calendar where they left it.
    const std::string lower = AsciiLower(m_FtpFile);
    // Only a file the server does not have is looked for again; a refused login or a failed check
    // leaves bMissing false. "Cal.ics" is retried as "cal.ics", while "cal.ics" would be the same
    // request again.
    if (!reason.empty() && bMissing && lower != m_FtpFile) {
        // The second fetch overwrites the shared version. If it fails too, the one for the typed
        // path is put back, because m_FtpFile still names that path and an upload would go there;
        // the reason shown also stays the first one.
        const FtpVersion typed = *m_pFtpVersion;
        request.csRemote = lower;
        if (Fetch().empty()) {
            AddMessage("Hinweis: " + FtpAddress() + " gibt es auf dem Server nicht, aber \"" + lower +
                       "\", wie frühere Versionen den Namen klein geschrieben haben; Merilo liest und schreibt "
                       "diese Datei.");
            // Changed only after the message, as FtpAddress reads it and has to show the typed
            // name. From here on an upload goes to the lower-case file; m_FileName keeps the typed
            // case.
            m_FtpFile = lower;
            return true;
        }
        *m_pFtpVersion = typed;
    }
    if (reason.empty())
        return true;
    AddMessage(FtpPrefix() + "Herunterladen von " + FtpAddress() + " fehlgeschlagen: " + reason);
    return false;
}

bool CCalendar::FtpTransfer(bool bDownload)
{
    if (bDownload) {
        std::string temp;
        if (!FtpDownload(temp))
            return false;
        std::error_code ec;
        // The old local file stays whole until the complete download takes its place in one step.
        fs::rename(temp, m_FileName, ec);
        if (ec) {
            ::unlink(temp.c_str());
            AddMessage(FtpPrefix() + "Herunterladen von " + FtpAddress() + " fehlgeschlagen: Die lokale Datei " +
                       m_FileName + " konnte nicht ersetzt werden");
            return false;
        }
        return true;
    }
    FtpRequest request;
    std::string reason = FtpCheck(request);
    if (reason.empty()) {
        // Without a version object an unknown one is passed, and FtpPut then has nothing to
        // compare.
        const FtpResult result = FtpPut(request, fs::path(m_FileName), m_pFtpVersion ? *m_pFtpVersion : FtpVersion());
        if (result.bOk)
            return true;
        reason = result.csReason;
    }
    AddMessage(FtpPrefix() + "Hochladen nach " + FtpAddress() + " fehlgeschlagen: " + reason);
    return false;
}
