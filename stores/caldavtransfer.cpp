/*
 * Reads a CalDAV collection into one local calendar file and writes changed text back to the
 * server. The download puts the fetched entries together as a single text, stores it as this
 * calendar's own copy, and keeps the state that the read filled. The upload hands that state, with
 * the address and host remembered by the download, to the write, so it needs a successful download
 * on the same object first.
 */
#include <unistd.h>

#include <filesystem>

#include "base/calendarlimits.h"
#include "base/profilestore.h"
#include "model/calendar.h"
#include "stores/caldav.h"
#include "stores/calendaraddress.h"
#include "stores/httpclient.h"
#include "stores/remotedownload.h"

namespace fs = std::filesystem;

namespace {
bool HasLineBreak(const std::string& text)
{
    // The length 3 keeps the zero byte in the set; without it the string would end before it.
    return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

bool WriteAll(int fd, const std::string& text)
{
    // A write may take fewer bytes than offered, so the rest is offered again from the new offset.
    // Empty text writes nothing and succeeds.
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
        if (written <= 0)
            return false;
        done += static_cast<std::size_t>(written);
    }
    return true;
}
} // namespace

bool CCalendar::CalDavDownload(const CCalendarAddress& name, const std::string& shown, std::string& tempPath)
{
    tempPath.clear();
    // Dropped before anything can fail, so a failed read leaves no state of an earlier collection
    // behind.
    m_pCalDav.reset();
    m_WebHost = name.HostPort();
    m_WebShown = shown;
    m_bWebHttps = name.eKind == ECalendarKind::CalDav;
    // The parsed path has lost its closing "/", which is put back here: "dav/anna" is asked for as
    // "dav/anna/".
    const std::string url = WebUrl(m_bWebHttps, name.HostPort(), name.csPath, "") + "/";
    // Beside the other servers' copies, never on one of the working files.
    m_FileName = RemoteCopyPath((fs::path(TrustKey(name.HostPort())) / (name.csPath + ".ics")).lexically_normal().string());
    std::string reason;
    if (HasLineBreak(m_FtpUser) || HasLineBreak(m_FtpPassword))
        reason = "Benutzername oder Passwort enthält einen Zeilenumbruch";
    // Filled inside the callback below and handed to the member only once the whole download has
    // succeeded.
    auto state = std::make_shared<CalDavState>();
    if (reason.empty()) {
        HttpRequest request{url, m_WebHost, m_bWebHttps, m_FtpUser, m_FtpPassword,
                            m_pProfile->GetProfileString(kTrustedCertificatesSection, TrustKey(m_WebHost))};
        request.lDeadlineSeconds = TransferDeadlineSeconds(*m_pProfile);
        request.lStallSeconds = TransferStallSeconds(*m_pProfile);
        // The XML around the entries makes the answer larger than the file.
        const std::int64_t limit = MaxCalendarBytes(*m_pProfile);
        // The division guards the multiplication against overflow: a limit of 10 MB allows an
        // answer of 30 MB, one above a third of INT64_MAX allows INT64_MAX.
        request.iMaxBytes = limit > INT64_MAX / 3 ? INT64_MAX : 3 * limit;
        request.iLimitBytes = limit;
        reason = Download(
            [&](int fd) {
                std::string text;
                std::string problem = CalDavRead(request, *state, text);
                // The answer was allowed three times the limit, so the text taken from it is
                // measured against the limit itself.
                if (problem.empty() && static_cast<std::int64_t>(text.size()) > limit)
                    problem = TooLargeLine("Der Kalender", limit);
                if (problem.empty() && !WriteAll(fd, text))
                    problem = "Die lokale Datei konnte nicht geschrieben werden";
                return problem;
            },
            m_FileName, tempPath);
    }
    if (reason.empty()) {
        // Parts that could not be read don't fail the download; each is remembered and reported
        // with its reason.
        for (const CalDavUnread& part : state->unread) {
            m_UnreadParts.push_back(part.csShown);
            AddMessage("CalDAV (" + shown + "): " + part.csLine);
        }
        m_pCalDav = std::move(state);
        m_WebUrl.clear();
        m_CalDavUrl = url;
        return true;
    }
    AddMessage("CalDAV: Lesen von " + shown + " fehlgeschlagen: " + reason);
    return false;
}

bool CCalendar::CalDavUpload(const std::string& text)
{
    HttpRequest request{m_CalDavUrl, m_WebHost, m_bWebHttps, m_FtpUser, m_FtpPassword,
                        m_pProfile->GetProfileString(kTrustedCertificatesSection, TrustKey(m_WebHost))};
    request.lDeadlineSeconds = TransferDeadlineSeconds(*m_pProfile);
    request.lStallSeconds = TransferStallSeconds(*m_pProfile);
    // A resource fetched again before it is written is no larger than a read.
    const std::int64_t limit = MaxCalendarBytes(*m_pProfile);
    request.iMaxBytes = limit > INT64_MAX / 3 ? INT64_MAX : 3 * limit;
    request.iLimitBytes = limit;
    bool bConflict = false;
    const std::string reason = CalDavWrite(request, *m_pCalDav, text, bConflict);
    if (reason.empty())
        return true;
    AddMessage("CalDAV: Schreiben nach " + m_WebShown + " fehlgeschlagen: " + reason);
    return false;
}
