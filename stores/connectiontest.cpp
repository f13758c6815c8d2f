#include "stores/connectiontest.h"

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <vector>

#include "base/profilestore.h"
#include "base/syncinfo.h"
#include "model/calendar.h"
#include "stores/calendaraddress.h"
#include "stores/curlsupport.h"
#include "stores/httpclient.h"
#include "stores/sftpclient.h"

namespace fs = std::filesystem;

namespace {
std::string Counted(std::size_t count, const char* one, const char* many)
{
    // Only exactly one takes the singular, so zero reads "0 Einträge".
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string Joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += (text.empty() ? "" : " ") + line;
    return text;
}

// Whether an FTP server takes AUTH TLS, asked without the user's login: once
// the server said yes, a certificate nothing trusts or a refused anonymous
// login still means it offers TLS. Empty when it gave no answer.
std::optional<bool> FtpOffersTls(const std::string& host)
{
    // libcurl's global setup has to come before the first handle is made.
    CurlGlobalInit();
    CurlPtr curl(curl_easy_init());
    if (!curl)
        return std::nullopt;
    CURL* h = curl.get();
    const std::string url = "ftp://" + host + "/";
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "ftp");
    // TLS is required here, not merely tried: a server that refuses it ends in
    // CURLE_USE_SSL_FAILED instead of going on in clear, and that is what tells "no" from "yes"
    // below.
    curl_easy_setopt(h, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    curl_easy_setopt(h, CURLOPT_FTPSSLAUTH, static_cast<long>(CURLFTPAUTH_TLS));
    // Stops once the connection is set up, since no file or listing is wanted.
    curl_easy_setopt(h, CURLOPT_CONNECT_ONLY, 1L);
    // Keeps libcurl from using signals for its timeouts, which would disturb a program with
    // several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // Fixed short limits, apart from the transfer limits being tested: this extra question may
    // hold up the result by ten seconds at most.
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 5L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT, 10L);
    switch (curl_easy_perform(h)) {
    case CURLE_USE_SSL_FAILED:
        return false;
    case CURLE_OK:
    case CURLE_LOGIN_DENIED:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_REMOTE_ACCESS_DENIED:
        return true;
    // A timeout or an unknown host, for instance, says nothing about TLS, so no claim is made
    // either way.
    default:
        return std::nullopt;
    }
}

std::string FtpTlsLine(const std::string& host)
{
    const std::optional<bool> offered = FtpOffersTls(host);
    if (!offered)
        return {};
    return *offered ? "Der Server bietet verschlüsselte Verbindungen (AUTH TLS) an: besser ftps:// verwenden."
                    : "Der Server bietet keine verschlüsselten Verbindungen (AUTH TLS) an; ftps:// ist mit ihm nicht "
                      "möglich.";
}

// Removes the folder with whatever the read left in it.
class CTestFolder {
public:
    // mkdtemp writes the name it chose over the X's, so it needs the string's own buffer. If it
    // fails, the path stays empty, which the caller has to check.
    CTestFolder()
    {
        std::error_code ec;
        std::string pattern = (fs::temp_directory_path(ec) / "merilo-test-XXXXXX").string();
        if (!ec && ::mkdtemp(pattern.data()) != nullptr)
            m_Path = pattern;
    }
    ~CTestFolder()
    {
        // The overload with an error code reports a failed removal there instead of throwing out
        // of a destructor.
        std::error_code ec;
        if (!m_Path.empty())
            fs::remove_all(m_Path, ec);
    }
    // A copy would remove the same folder a second time, perhaps while the other object still uses
    // it.
    CTestFolder(const CTestFolder&) = delete;
    CTestFolder& operator=(const CTestFolder&) = delete;
    const std::string& Path() const { return m_Path; }

private:
    std::string m_Path;
};
} // namespace

SRemoteCalendarTestResult TestRemoteCalendar(const SRemoteCalendarTest& test)
{
    // An empty name counts as local too, so it is refused here with its own wording.
    if (!IsRemoteCalendarName(test.csName))
        return {false, "Verbindung fehlgeschlagen: " +
                           (test.csName.empty() ? std::string("Kein Kalendername angegeben.")
                                                : "Der Kalender " + test.csName + " liegt auf keinem Server.")};
    if (!test.csTrust.empty())
        if (const std::string reason = CheckTrustValue(test.csTrust); !reason.empty())
            return {false, "Verbindung fehlgeschlagen: Das Zertifikat wird nicht angenommen: " + reason + "."};
    if (!test.csKeyFile.empty())
        if (const std::string reason = CheckKeyFile(test.csKeyFile); !reason.empty())
            return {false, "Verbindung fehlgeschlagen: Die Schlüsseldatei wird nicht angenommen: " + reason + "."};

    // The values a run would take from the profile, nothing stored.
    CMemoryProfile profile;
    profile.WriteProfileInt(CSyncInfo::kSection, kTransferDeadlineValue, test.iTransferDeadlineSeconds);
    profile.WriteProfileInt(CSyncInfo::kSection, kTransferStallValue, test.iTransferStallSeconds);
    profile.WriteProfileInt(CSyncInfo::kSection, kMaxCalendarSizeMBValue, test.iMaxCalendarSizeMB);
    CCalendarAddress parsed;
    const bool bParsed = ParseCalendarAddress(test.csName, parsed, test.bUnencryptedConfirmed).empty();
    // Stored under the same section and key, host with port, that the transfer looks up.
    if (!test.csTrust.empty() && !parsed.csHost.empty())
        profile.WriteProfileString(kTrustedCertificatesSection, TrustKey(parsed.HostPort()), test.csTrust);
    if (!test.csKeyFile.empty() && !parsed.csHost.empty())
        profile.WriteProfileString(kSshKeysSection, TrustKey(parsed.HostPort()), test.csKeyFile);

    // Declared before the calendar, so it is destroyed after it and the folder outlasts its user.
    CTestFolder folder;
    if (folder.Path().empty())
        return {false, "Verbindung fehlgeschlagen: Für den Test konnte kein temporärer Ordner angelegt werden."};
    CCalendar calendar(profile);
    calendar.SetRemoteCopyFolder(folder.Path());
    const GSM_Error error =
        calendar.ReadFile(test.csName, test.csUser, test.csPassword, test.bUnencryptedConfirmed);
    std::vector<std::string> messages = calendar.TakeMessages();
    if (bParsed && parsed.eKind == ECalendarKind::Ftp)
        if (std::string line = FtpTlsLine(parsed.HostPort()); !line.empty())
            messages.push_back(std::move(line));
    const std::string notes = Joined(messages);
    // Without any message the calendar is named instead, in its display form, which leaves out a
    // typed user name or password.
    if (error != ERR_NONE)
        return {false, "Verbindung fehlgeschlagen: " +
                           (notes.empty() ? "Der Kalender " + CalendarDisplayName(test.csName) +
                                                " konnte nicht gelesen werden."
                                          : notes)};
    // Three events and one task give "4 Einträge gelesen (3 Kalendereinträge, 1 Aufgabe)".
    const std::size_t events = calendar.GetCalendarCount();
    const std::size_t todos = calendar.GetToDoCount();
    std::string line = "Verbindung erfolgreich: " + Counted(events + todos, "Eintrag", "Einträge") + " gelesen (" +
                       Counted(events, "Kalendereintrag", "Kalendereinträge") + ", " +
                       Counted(todos, "Aufgabe", "Aufgaben") + ").";
    // A successful read can have messages too, such as parts left unread or the TLS hint.
    if (!notes.empty())
        line += " " + notes;
    return {true, line};
}
