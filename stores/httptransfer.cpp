#include <unistd.h>

#include <filesystem>

#include "base/calendarlimits.h"
#include "base/profilestore.h"
#include "model/calendar.h"
#include "stores/calendaraddress.h"
#include "stores/httpclient.h"
#include "stores/remotedownload.h"

namespace fs = std::filesystem;

namespace {
bool HasLineBreak(const std::string& text)
{
    return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}
} // namespace

bool CCalendar::WebDownload(const CCalendarAddress& name, const std::string& shown, std::string& tempPath)
{
    tempPath.clear();
    m_WebHost = name.HostPort();
    m_WebShown = shown;
    m_bWebHttps = name.eKind != ECalendarKind::Http;
    m_WebUrl = WebUrl(m_bWebHttps, name.HostPort(), name.csPath, name.csQuery);
    m_WebEtag.clear();
    m_WebLastModified.clear();
    // Beside the other servers' copies, never on one of the working files.
    m_FileName = RemoteCopyPath((fs::path(TrustKey(name.HostPort())) / name.csPath).lexically_normal().string());
    std::string reason;
    if (HasLineBreak(m_FtpUser) || HasLineBreak(m_FtpPassword))
        reason = "Benutzername oder Passwort enthält einen Zeilenumbruch";
    if (reason.empty()) {
        HttpRequest request{m_WebUrl, m_WebHost, m_bWebHttps, m_FtpUser, m_FtpPassword,
                            m_pProfile->GetProfileString(kTrustedCertificatesSection, TrustKey(m_WebHost))};
        request.lDeadlineSeconds = TransferDeadlineSeconds(*m_pProfile);
        request.lStallSeconds = TransferStallSeconds(*m_pProfile);
        request.iMaxBytes = MaxCalendarBytes(*m_pProfile);
        HttpValidators validators;
        reason = Download(
            [&](int fd) {
                const HttpResult result = HttpGet(request, fd, validators);
                return result.bOk ? std::string() : result.csReason;
            },
            m_FileName, tempPath);
        m_WebEtag = validators.csEtag;
        m_WebLastModified = validators.csLastModified;
    }
    if (reason.empty())
        return true;
    m_WebUrl.clear();
    AddMessage("HTTP: Herunterladen von " + shown + " fehlgeschlagen: " + reason);
    return false;
}

bool CCalendar::WebUpload()
{
    HttpRequest request{m_WebUrl, m_WebHost, m_bWebHttps, m_FtpUser, m_FtpPassword,
                        m_pProfile->GetProfileString(kTrustedCertificatesSection, TrustKey(m_WebHost))};
    request.lDeadlineSeconds = TransferDeadlineSeconds(*m_pProfile);
    request.lStallSeconds = TransferStallSeconds(*m_pProfile);
    const HttpResult result = HttpPut(request, fs::path(m_FileName), HttpValidators{m_WebEtag, m_WebLastModified});
    // A second upload in the same run is checked against the first read's
    // version too and so refused, never written blind.
    if (result.bOk)
        return true;
    AddMessage("HTTP: Hochladen nach " + m_WebShown + " fehlgeschlagen: " + result.csReason);
    return false;
}
