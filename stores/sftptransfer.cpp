#include <cstdlib>
#include <filesystem>

#include "base/calendarlimits.h"
#include "base/profilestore.h"
#include "model/calendar.h"
#include "stores/calendaraddress.h"
#include "stores/httpclient.h"
#include "stores/remotedownload.h"
#include "stores/sftpclient.h"

namespace fs = std::filesystem;

// What an upload needs from the download: where, how it is shown and the
// version that was read.
struct SftpState {
    std::string csHost;
    std::string csPath;
    std::string csShown;
    SftpVersion read;
};

namespace {
// The request for the state's file with the key and known_hosts of the user
// the program runs for; a key named in the profile for the server comes first.
std::string MakeRequest(IProfileStore& profile, const SftpState& state, const std::string& user,
                        const std::string& password, SftpRequest& request)
{
    request = SftpRequest();
    request.csHost = state.csHost;
    request.csPath = state.csPath;
    request.csUser = user;
    request.csPassword = password;
    request.lDeadlineSeconds = TransferDeadlineSeconds(profile);
    request.lStallSeconds = TransferStallSeconds(profile);
    request.iMaxBytes = MaxCalendarBytes(profile);
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0')
        return "Der persönliche Ordner (HOME) ist nicht gesetzt; ~/.ssh/known_hosts kann nicht gelesen werden";
    const fs::path ssh = fs::path(home) / ".ssh";
    request.csKnownHosts = (ssh / "known_hosts").string();
    request.csKeyFile = profile.GetProfileString(kSshKeysSection, TrustKey(state.csHost));
    if (!request.csKeyFile.empty())
        return CheckKeyFile(request.csKeyFile);
    for (const char* name : {"id_ed25519", "id_ecdsa", "id_rsa"}) {
        if (CheckKeyFile((ssh / name).string()).empty()) {
            request.csKeyFile = (ssh / name).string();
            break;
        }
    }
    return {};
}
} // namespace

bool CCalendar::SftpDownload(const CCalendarAddress& name, const std::string& shown, std::string& tempPath)
{
    tempPath.clear();
    auto state = std::make_shared<SftpState>();
    state->csHost = name.HostPort();
    state->csPath = name.csPath;
    state->csShown = shown;
    // Beside the other servers' copies, never on one of the working files.
    m_FileName = RemoteCopyPath((fs::path(TrustKey(name.HostPort())) / name.csPath).lexically_normal().string());
    SftpRequest request;
    std::string reason = MakeRequest(*m_pProfile, *state, m_FtpUser, m_FtpPassword, request);
    if (reason.empty())
        reason = Download(
            [&](int fd) {
                const SftpResult result = SftpGet(request, fd, state->read);
                return result.bOk ? std::string() : result.csReason;
            },
            m_FileName, tempPath);
    if (reason.empty()) {
        m_pSftp = std::move(state);
        return true;
    }
    AddMessage("SFTP: Herunterladen von " + shown + " fehlgeschlagen: " + reason);
    return false;
}

bool CCalendar::SftpUpload()
{
    SftpRequest request;
    std::string reason = MakeRequest(*m_pProfile, *m_pSftp, m_FtpUser, m_FtpPassword, request);
    if (reason.empty()) {
        // A second upload in the same run is checked against the first read's
        // version too and so refused, never written blind.
        const SftpResult result = SftpPut(request, fs::path(m_FileName), m_pSftp->read);
        if (result.bOk)
            return true;
        reason = result.csReason;
    }
    AddMessage("SFTP: Hochladen nach " + m_pSftp->csShown + " fehlgeschlagen: " + reason);
    return false;
}
