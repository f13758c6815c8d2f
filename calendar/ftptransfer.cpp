#include "calendar/calendar.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "calendar/ftpclient.h"

namespace fs = std::filesystem;

namespace {

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool IsPort(const std::string& text)
{
    // The length is checked before std::stoi runs, so the number cannot overflow: five digits give
    // at most 99999, which the range check below refuses.
    if (text.empty() || text.size() > 5 ||
        !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); }))
        return false;
    const int port = std::stoi(text);
    return port > 0 && port <= 65535;
}

// The host is put into a URL, so nothing in it may change the URL's meaning
// (no user part, query or fragment).
std::string CheckHost(const std::string& host)
{
    const std::string bad = "Ungültiger Servername (erlaubt sind nur Name oder Adresse und Port)";
    if (host.empty())
        return "Kein Servername angegeben";
    std::string name = host;
    std::string port;
    // Brackets enclose an IPv6 address, whose own colons would otherwise be taken for the start of
    // a port. "[::1]:21" gives close = 4, name "::1" and rest ":21".
    if (host.front() == '[') {
        const auto close = host.find(']');
        if (close == std::string::npos)
            return bad;
        name = host.substr(1, close - 1);
        const std::string rest = host.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':' || !IsPort(rest.substr(1)))
                return bad;
        }
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](unsigned char c) {
                return std::isxdigit(c) || c == ':' || c == '.';
            }))
            return bad;
        return {};
    }
    // Without brackets the first colon starts the port. A bare "fe80::1" is refused because its
    // port would be ":1".
    const auto colon = host.find(':');
    if (colon != std::string::npos) {
        name = host.substr(0, colon);
        port = host.substr(colon + 1);
        if (!IsPort(port))
            return bad;
    }
    // Bytes from 0x80 up are let through, so a name with umlauts in UTF-8 passes, while "@", "/",
    // "?" and "#" are refused.
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](unsigned char c) {
            return std::isalnum(c) || c == '.' || c == '-' || c == '_' || c >= 0x80;
        }))
        return bad;
    return {};
}

// The remote name is also the local name below the working folder.
std::string CheckRemote(const std::string& remote)
{
    if (remote.empty() || remote.back() == '/')
        return "Kein Dateiname angegeben";
    if (remote.front() == '/')
        return "Der Dateiname darf nicht mit \"/\" beginnen";
    // Each segment between slashes is compared as a whole: "a/../b" is refused, "a..b/c" passes.
    std::string::size_type start = 0;
    while (true) {
        const auto slash = remote.find('/', start);
        if (remote.compare(start, slash == std::string::npos ? std::string::npos : slash - start, "..") == 0)
            return "Der Dateiname darf keinen Abschnitt \"..\" enthalten";
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    return {};
}

bool HasLineBreak(const std::string& text)
{
    // The explicit length 3 takes the zero byte into the set; without it the literal would end
    // there.
    return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

// Folders made for a download, removed again when it fails.
class CCreatedFolders {
public:
    // Builds the path part by part and records just the folders it made itself. On failure the
    // ones made so far stay recorded, so the caller must call Remove. An empty path has no parts
    // and succeeds.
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
        // Backwards, because an inner folder has to go before the outer one can be empty.
        for (auto it = m_Created.rbegin(); it != m_Created.rend(); ++it) {
            std::error_code ec;
            fs::remove(*it, ec); // only removes empty folders
        }
        m_Created.clear();
    }

private:
    std::vector<fs::path> m_Created;
};

// mkstemp opens its file for the owner alone (0600), so the final permissions are worked out here:
// those of the file being replaced, or the usual default for a new one, for example 0666 & ~022 =
// 0644.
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

std::string Download(const FtpRequest& request, const fs::path& local)
{
    CCreatedFolders folders;
    const fs::path parent = local.parent_path();
    if (std::string reason = folders.Create(parent); !reason.empty()) {
        folders.Remove();
        return reason;
    }
    // The old copy is replaced only by a complete download.
    std::string tempName = (parent / ("." + local.filename().string() + ".XXXXXX")).string();
    // The temporary file lies in the target's folder so that the rename stays within one folder
    // and replaces the target in one step. mkstemp writes the name it chose into tempName.
    const int fd = ::mkstemp(tempName.data());
    if (fd < 0) {
        folders.Remove();
        return "Die temporäre Datei in " + (parent.empty() ? std::string(".") : parent.string()) +
               " konnte nicht angelegt werden";
    }
    FtpResult result = FtpGet(request, fd);
    // Permissions and data are settled before the rename, so the final name does not point to a
    // file still being written.
    if (result.bOk && (::fchmod(fd, NewFileMode(local)) != 0 || ::fsync(fd) != 0)) {
        result.bOk = false;
        result.csReason = "Die lokale Datei konnte nicht geschrieben werden";
    }
    // close can report a late write error, so its result counts too; an earlier reason is kept.
    if (::close(fd) != 0 && result.bOk) {
        result.bOk = false;
        result.csReason = "Die lokale Datei konnte nicht geschrieben werden";
    }
    if (result.bOk) {
        std::error_code ec;
        fs::rename(tempName, local, ec);
        if (ec) {
            result.bOk = false;
            result.csReason = "Die lokale Datei " + local.string() + " konnte nicht ersetzt werden";
        }
    }
    if (!result.bOk) {
        ::unlink(tempName.c_str());
        folders.Remove();
        return result.csReason;
    }
    return {};
}

} // namespace

bool CCalendar::ParseFtpName(const std::string& name)
{
    const std::string csLower = Lower(name);
    if (csLower.find("ftp://") == std::string::npos) {
        m_FileName = name;
        return false;
    }
    const std::string csComputerandFile = csLower.substr(std::min<std::size_t>(6, csLower.size()));
    const auto slash = csComputerandFile.find('/');
    if (slash == std::string::npos)
        return false;
    m_FtpHost = csComputerandFile.substr(0, slash);
    m_FtpFile = csComputerandFile.substr(slash + 1);
    m_FileName = m_FtpFile;
    return true;
}

bool CCalendar::FtpTransfer(bool bDownload)
{
    // A user part typed into the host is never shown.
    const auto at = m_FtpHost.rfind('@');
    const std::string csAddress =
        "ftp://" + (at == std::string::npos ? m_FtpHost : m_FtpHost.substr(at + 1)) + "/" + m_FtpFile;
    const auto fail = [&](const std::string& reason) {
        AddMessage((bDownload ? "FTP: Herunterladen von " : "FTP: Hochladen nach ") + csAddress +
                   " fehlgeschlagen: " + reason);
        return false;
    };

    if (std::string reason = CheckHost(m_FtpHost); !reason.empty())
        return fail(reason);
    if (std::string reason = CheckRemote(m_FtpFile); !reason.empty())
        return fail(reason);
    // A line break would end the FTP command and start another one.
    if (HasLineBreak(m_FtpUser) || HasLineBreak(m_FtpPassword))
        return fail("Benutzername oder Passwort enthält einen Zeilenumbruch");

    // Deadline and size limit keep the defaults of FtpRequest: 600 seconds and INT64_MAX bytes.
    const FtpRequest request{m_FtpHost, m_FtpFile, m_FtpUser, m_FtpPassword};
    if (bDownload) {
        if (std::string reason = Download(request, fs::path(m_FtpFile)); !reason.empty())
            return fail(reason);
        return true;
    }
    const FtpResult result = FtpPut(request, fs::path(m_FtpFile));
    if (!result.bOk)
        return fail(result.csReason);
    return true;
}
