/*
 * Reads and replaces single files on an FTP server, with or without TLS. FtpGet streams the file
 * into a descriptor and can report the version it saw; FtpPut takes that version back and refuses
 * to replace a file that has changed since. An upload lists the folder, sends the data under a
 * temporary name, checks the target again and then renames, with one runner and one handle for all
 * of these steps so that the connection is kept. Between steps the handle is reset and set up
 * afresh by SetOptions. The steps of an upload share one deadline, which Remaining shortens as
 * time passes.
 */
#include "stores/ftpclient.h"

#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>
#include <memory>
#include <mutex>

#include "base/atomicfile.h"
#include "base/calendarlimits.h"
#include "stores/curlsupport.h"
#include "stores/tlstrust.h"

namespace {

// A German line for every failure; libcurl's own text only after it, for the
// cases without a line of their own.
std::string Reason(CURL* curl, CURLcode code, const char* detail, const FtpRequest& request)
{
    // Asked first because a TLS error on a connection that already carried data counts as a broken
    // connection, while TlsReason would give it the line for a failed handshake.
    if (IsLostConnection(curl, code))
        return LostConnectionLine(HostWithoutPort(request.csHost));
    if (request.bTls) {
        if (std::string line = TlsReason(code, HostWithoutPort(request.csHost)); !line.empty())
            return line;
        if (code == CURLE_USE_SSL_FAILED)
            return "Der Server " + HostWithoutPort(request.csHost) + " bietet keine Verschlüsselung (TLS) an";
    }
    switch (code) {
    case CURLE_LOGIN_DENIED:
        return "Anmeldung abgelehnt (Benutzername oder Passwort falsch)";
    case CURLE_REMOTE_FILE_NOT_FOUND:
    case CURLE_FTP_COULDNT_RETR_FILE:
        return "Datei auf dem Server nicht gefunden";
    case CURLE_REMOTE_ACCESS_DENIED:
        return "Zugriff verweigert (Ordner auf dem Server fehlt oder keine Berechtigung)";
    case CURLE_UPLOAD_FAILED:
        return "Der Server hat die Datei nicht angenommen";
    // Of the commands whose failure reaches this function, the rename is the one that must
    // succeed: the DELE commands of an upload carry an asterisk, and DeleteRemote ignores its
    // result.
    case CURLE_QUOTE_ERROR:
        return "Die Datei auf dem Server wurde nicht ersetzt (Umbenennen abgelehnt); sie ist unverändert";
    case CURLE_URL_MALFORMAT:
        return "Ungültige FTP-Adresse";
    case CURLE_REMOTE_DISK_FULL:
        return "Kein Platz mehr auf dem Server";
    case CURLE_FTP_WEIRD_PASV_REPLY:
    case CURLE_FTP_WEIRD_227_FORMAT:
        return "Unerwartete Antwort des Servers";
    case CURLE_FTP_CANT_GET_HOST:
    case CURLE_FTP_ACCEPT_FAILED:
    case CURLE_FTP_PORT_FAILED:
        return "Keine Datenverbindung zum Server möglich";
    default:
        break;
    }
    // A code handled above never gets here, so the FTP lines take precedence over the shared ones.
    if (std::string line = CommonCurlReason(code); !line.empty())
        return line;
    return FallbackCurlReason(code, detail);
}

// Over TLS the login never goes out unencrypted: a server without TLS is
// left before USER.
void SetProtocol(CURL* h, const FtpRequest& request)
{
    if (!request.bTls) {
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "ftp");
        return;
    }
    const bool bImplicit = IsImplicitFtpsHost(request.csHost);
    // On port 990 TLS starts with the connection, which libcurl calls ftps. On other ports the
    // connection begins as plain ftp and is switched by AUTH TLS.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, bImplicit ? "ftps" : "ftp");
    // CURLUSESSL_ALL demands TLS for the data connections as well as the control connection; a
    // server that refuses ends the transfer with CURLE_USE_SSL_FAILED.
    curl_easy_setopt(h, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    curl_easy_setopt(h, CURLOPT_FTPSSLAUTH, static_cast<long>(CURLFTPAUTH_TLS));
    SetTlsTrust(h, request.csTrust);
}

// Sets up a fresh or just reset handle. libcurl copies the strings, so the local URL may go, but
// it keeps the pointer to the error buffer, which must outlive the transfers on this handle.
void SetOptions(CURL* h, const FtpRequest& request, const std::string& remote, char* errorBuffer, long lDeadline)
{
    const std::string url = FtpUrl(request.csHost, remote, request.bTls);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    SetProtocol(h, request);
    curl_easy_setopt(h, CURLOPT_USERNAME, request.csUser.c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, request.csPassword.c_str());
    // Binary mode: a text transfer could change line ends, and the byte count would then no longer
    // match the size the server gives.
    curl_easy_setopt(h, CURLOPT_TRANSFERTEXT, 0L);
    SetCommonLimits(h);
    // A server that trickles a few bytes a second stays above the speed limit.
    if (lDeadline > 0)
        curl_easy_setopt(h, CURLOPT_TIMEOUT, lDeadline);
}

// The reason, and for a refused certificate the key the server shows.
std::string FailureLine(CURL* curl, CURLcode code, const char* errorBuffer, const FtpRequest& request,
                        const CCurlRunner& runner)
{
    // Comes first because a stall carries the code of a timeout, for which Reason would give the
    // general timeout line.
    if (runner.Stalled())
        return StalledLine(HostWithoutPort(request.csHost), request.lStallSeconds);
    std::string line = Reason(curl, code, errorBuffer, request);
    if (request.bTls)
        line += UntrustedKeyHint(code, [&](CURL* h) {
            const std::string url = FtpUrl(request.csHost, "", true);
            curl_easy_setopt(h, CURLOPT_URL, url.c_str());
            // A new request with just the host and TLS: user, password and trust value are left
            // out, so the probe has no login to send.
            FtpRequest withoutLogin;
            withoutLogin.csHost = request.csHost;
            withoutLogin.bTls = true;
            SetProtocol(h, withoutLogin);
        });
    return line;
}

// Null when libcurl cannot make a handle; the callers check for that. The buffer must be declared
// before the returned pointer, as it is in each caller here, so that the handle is freed first.
CurlPtr MakeHandle(const FtpRequest& request, const std::string& remote, char* errorBuffer)
{
    CurlGlobalInit();
    CurlPtr curl(curl_easy_init());
    if (curl)
        SetOptions(curl.get(), request, remote, errorBuffer, request.lDeadlineSeconds);
    return curl;
}

size_t AppendToString(char* data, size_t size, size_t count, void* user)
{
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// `lShownDeadline` is the whole transfer's deadline when this step had only
// the rest of it.
FtpResult Perform(CCurlRunner& runner, CURL* curl, const FtpRequest& request, const char* errorBuffer,
                  CURLcode& code, long lShownDeadline = 0)
{
    FtpResult result;
    // `code` goes back to the caller because some codes need more than a message: FtpGet
    // recognises a missing file by it.
    code = runner.Perform(curl, request.lStallSeconds);
    if (code == CURLE_OK) {
        result.bOk = true;
        return result;
    }
    result.csReason = FailureLine(curl, code, errorBuffer, request, runner);
    curl_off_t elapsed = 0;
    // libcurl uses one code for several timeouts, so the elapsed time tells whether the deadline
    // was the cause. Half a second of tolerance allows for rounding: with a deadline of 600
    // seconds, 599.5 or more counts as the deadline, while a connect timeout after 20 seconds
    // keeps the general line.
    if (code == CURLE_OPERATION_TIMEDOUT && !runner.Stalled() && request.lDeadlineSeconds > 0 &&
        curl_easy_getinfo(curl, CURLINFO_TOTAL_TIME_T, &elapsed) == CURLE_OK &&
        elapsed + 500000 >= static_cast<curl_off_t>(request.lDeadlineSeconds) * 1000000)
        result.csReason = "Die Übertragung dauerte länger als " +
                          DurationText(lShownDeadline > 0 ? lShownDeadline : request.lDeadlineSeconds) +
                          " und wurde abgebrochen";
    return result;
}

// Removes a temporary file left on the server; its result does not matter.
void DeleteRemote(const FtpRequest& request, const std::string& remote)
{
    // Works with a handle and a runner of its own, since the connection of the failed step may be
    // unusable.
    char errorBuffer[CURL_ERROR_SIZE] = {};
    CurlPtr curl = MakeHandle(request, "", errorBuffer);
    if (!curl)
        return;
    // The URL names no folder and the command is sent right after the login, so `remote` carries
    // the whole path from there. The list must live until the transfer is over, because libcurl
    // does not copy it.
    SlistPtr quote(curl_slist_append(nullptr, ("DELE " + remote).c_str()));
    curl_easy_setopt(curl.get(), CURLOPT_QUOTE, quote.get());
    // Without this libcurl would go on to list the folder after the command.
    curl_easy_setopt(curl.get(), CURLOPT_NOBODY, 1L);
    CCurlRunner runner;
    runner.Perform(curl.get(), request.lStallSeconds);
}

} // namespace

bool IsImplicitFtpsHost(const std::string& host)
{
    const auto colon = host.rfind(':');
    // The last colon may belong to an IPv6 address: in "[::1]" a bracket follows it, so there is
    // no port. "[::1]:990" and "ftp.example.org:990" both count as implicit.
    return colon != std::string::npos && host.find(']', colon) == std::string::npos && host.substr(colon + 1) == "990";
}

std::string FtpUrl(const std::string& host, const std::string& remote, bool bTls)
{
    // The port alone does not choose ftps: without bTls, a host with port 990 still gets an ftp
    // URL.
    return (bTls && IsImplicitFtpsHost(host) ? "ftps://" : "ftp://") + host + EscapedUrlPath(remote);
}

FtpResult FtpGet(const FtpRequest& request, int fd, FtpVersion* version)
{
    char errorBuffer[CURL_ERROR_SIZE] = {};
    CurlPtr curl = MakeHandle(request, request.csRemote, errorBuffer);
    if (!curl)
        return {false, "libcurl konnte nicht gestartet werden"};
    // The sink counts and limits the bytes while they arrive, so the limit holds even when the
    // server gives no size beforehand.
    CDownloadSink target;
    target.fd = fd;
    target.iMax = request.iMaxBytes;
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, WriteToSink);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &target);
    // MDTM before RETR, for the upload's check.
    curl_easy_setopt(curl.get(), CURLOPT_FILETIME, 1L);
    // With a limit, libcurl can refuse the file by its announced size before any data flows.
    if (request.iMaxBytes != INT64_MAX)
        curl_easy_setopt(curl.get(), CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.iMaxBytes));
    CURLcode code = CURLE_OK;
    CCurlRunner runner;
    FtpResult result = Perform(runner, curl.get(), request, errorBuffer, code);
    // Wider than the test for `version` below: a refused folder counts as missing here, but does
    // not prove that the file is absent, so no known version is recorded for it.
    result.bMissing = code == CURLE_REMOTE_FILE_NOT_FOUND || code == CURLE_FTP_COULDNT_RETR_FILE ||
                      code == CURLE_REMOTE_ACCESS_DENIED;
    // The limit shows itself in two ways: as CURLE_FILESIZE_EXCEEDED from the announced size, or
    // as a write error after WriteToSink refused a chunk. The second would otherwise blame the
    // local file.
    if (!result.bOk && (target.bTooLarge || code == CURLE_FILESIZE_EXCEEDED))
        result.csReason = TooLargeLine("Die Datei", request.iMaxBytes);
    if (version != nullptr) {
        *version = FtpVersion();
        if (result.bOk) {
            // The value stays -1 when the server gives no time, and ChangedSinceRead then leaves
            // the time out of its comparison. The size is the count of bytes received, not what
            // the server claimed.
            curl_off_t modified = -1;
            curl_easy_getinfo(curl.get(), CURLINFO_FILETIME_T, &modified);
            *version = FtpVersion{true, true, target.iWritten, static_cast<std::int64_t>(modified)};
        } else if (code == CURLE_REMOTE_FILE_NOT_FOUND || code == CURLE_FTP_COULDNT_RETR_FILE) {
            *version = FtpVersion{true, false};
        }
    }
    return result;
}

namespace {
size_t Discard(char*, size_t size, size_t count, void*)
{
    return size * count;
}

// The target as the server holds it now (SIZE and MDTM), on the connection
// of the upload.
CURLcode CurrentVersion(CCurlRunner& runner, CURL* curl, const FtpRequest& request, char* errorBuffer,
                        FtpVersion& now)
{
    // A reset clears the options of the upload, among them the list and the file it read from, but
    // not the connection, which the runner holds.
    curl_easy_reset(curl);
    SetOptions(curl, request, request.csRemote, errorBuffer, request.lDeadlineSeconds);
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(curl, CURLOPT_FILETIME, 1L);
    // libcurl hands the answers as made-up headers to the write function,
    // whose default is standard output.
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Discard);
    const CURLcode code = runner.Perform(curl, request.lStallSeconds);
    // Set before the code is looked at: when the file is not found, this "known, but absent" is
    // the answer, and the function reports success because the question was settled.
    now = FtpVersion{true, false};
    if (code == CURLE_REMOTE_FILE_NOT_FOUND)
        return CURLE_OK;
    if (code != CURLE_OK)
        return code;
    // -1 marks a size or time the server does not give; ChangedSinceRead tests for negative
    // values.
    curl_off_t size = -1;
    curl_off_t modified = -1;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &size);
    curl_easy_getinfo(curl, CURLINFO_FILETIME_T, &modified);
    now = FtpVersion{true, true, static_cast<std::int64_t>(size), static_cast<std::int64_t>(modified)};
    return CURLE_OK;
}

// Why the target must not be replaced, or empty. MDTM counts whole seconds: a
// change of the same size within the second of the read goes unseen.
std::string ChangedSinceRead(const FtpVersion& read, const FtpVersion& now)
{
    // Expects `read` to be known, as FtpPut makes sure. The two cases of a file that appeared or
    // vanished are settled first; if it was absent both times, nothing can be lost.
    if (read.bExists && !now.bExists)
        return "Die Datei wurde auf dem Server seit dem Lesen gelöscht und wurde nicht neu geschrieben";
    if (!read.bExists && now.bExists)
        return "Die Datei wurde auf dem Server seit dem Lesen angelegt und wurde nicht überschrieben; der nächste "
               "Lauf liest sie";
    if (!read.bExists)
        return {};
    // The size from the read was counted byte by byte, so just the server's present answer can be
    // lacking. A time is needed from both moments.
    const bool bSizeKnown = now.iSize >= 0;
    const bool bTimeKnown = read.iModified >= 0 && now.iModified >= 0;
    if (!bSizeKnown && !bTimeKnown)
        return "Der Server nennt weder Größe noch Änderungszeit der Datei; ohne sie könnte eine neuere Fassung "
               "überschrieben werden, daher wird nicht geschrieben";
    // One known value is enough to decide. The same size of 4096 bytes with a time one minute
    // later is a change; with no time given, the equal size lets the upload go on.
    if ((bSizeKnown && now.iSize != read.iSize) || (bTimeKnown && now.iModified != read.iModified))
        return kChangedSinceReadLine;
    return {};
}

// The time left of the whole transfer's deadline, at least a second.
long Remaining(const FtpRequest& request, std::chrono::steady_clock::time_point started)
{
    // Zero or less means no deadline and is passed on unchanged.
    if (request.lDeadlineSeconds <= 0)
        return request.lDeadlineSeconds;
    const long spent = static_cast<long>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count());
    // With 600 seconds allowed and 130 spent, 470 remain; after 700 the result is 1. It must not
    // reach 0, since SetOptions takes that as no limit at all.
    return std::max(1L, request.lDeadlineSeconds - spent);
}
} // namespace

FtpResult FtpPut(const FtpRequest& request, const std::filesystem::path& local, const FtpVersion& read)
{
    // Opened before the server is contacted, so an unreadable local file costs no connection.
    std::unique_ptr<FILE, FileCloser> file(std::fopen(local.c_str(), "rb"));
    if (!file)
        return {false, "Die lokale Datei " + local.string() + " konnte nicht geöffnet werden"};
    std::error_code ec;
    const auto size = std::filesystem::file_size(local, ec);

    const auto slash = request.csRemote.rfind('/');
    // The slash stays with the folder, so a URL built from it names a folder and not a file:
    // "cal/a.ics" gives "cal/" and "a.ics". Without a slash the folder is empty and the file lies
    // where the login starts.
    const std::string folder = slash == std::string::npos ? std::string() : request.csRemote.substr(0, slash + 1);
    const std::string base = request.csRemote.substr(folder.size());
    // In the same folder as the target, so the later rename needs no path. The fixed part before
    // the tag is the prefix by which StaleUploads recognises leftovers.
    const std::string tempBase = "." + base + kMeriloTempInfix + RandomTag();

    char errorBuffer[CURL_ERROR_SIZE] = {};
    // First the folder's listing, on the connection the later steps reuse.
    CCurlRunner runner;
    CurlPtr curl = MakeHandle(request, folder, errorBuffer);
    if (!curl)
        return {false, "libcurl konnte nicht gestartet werden"};
    std::string listing;
    curl_easy_setopt(curl.get(), CURLOPT_DIRLISTONLY, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, AppendToString);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &listing);
    // From here on the time of the whole upload counts; this first step may use all of it, the
    // later ones what is left.
    const auto started = std::chrono::steady_clock::now();
    CURLcode code = runner.Perform(curl.get(), request.lStallSeconds);
    // A folder that is not there yet is made by the upload.
    if (code != CURLE_OK && code != CURLE_REMOTE_ACCESS_DENIED && code != CURLE_REMOTE_FILE_NOT_FOUND &&
        code != CURLE_FTP_COULDNT_RETR_FILE) {
        return {false, FailureLine(curl.get(), code, errorBuffer, request, runner)};
    }
    SlistPtr stale;
    // A listing that failed may be cut short, so an empty one stands in for it and nothing is
    // deleted. The asterisk tells libcurl to carry on when a DELE is refused: a leftover that
    // stays must not stop the upload.
    for (const std::string& name : StaleUploads(code == CURLE_OK ? listing : std::string(), "." + base + kMeriloTempInfix))
        stale.reset(curl_slist_append(stale.release(), ("*DELE " + name).c_str()));

    // A copy carries the shortened deadline, while `request` keeps the full one for the messages
    // and for DeleteRemote.
    FtpRequest step = request;
    step.lDeadlineSeconds = Remaining(request, started);
    // Ends the listing mode and the write function that points to `listing`; left in place, they
    // would act on the upload too.
    curl_easy_reset(curl.get());
    SetOptions(curl.get(), step, folder + tempBase, errorBuffer, step.lDeadlineSeconds);
    // These commands are sent after libcurl has changed into the folder, so the bare names from
    // the listing are enough.
    if (stale)
        curl_easy_setopt(curl.get(), CURLOPT_PREQUOTE, stale.get());
    curl_easy_setopt(curl.get(), CURLOPT_UPLOAD, 1L);
    // No read function is set, so libcurl reads the FILE with fread.
    curl_easy_setopt(curl.get(), CURLOPT_READDATA, file.get());
    // Announced when it is known, so that libcurl can tell an upload that ended too early. If the
    // size could not be read, the file is sent until its end.
    if (!ec)
        curl_easy_setopt(curl.get(), CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
    curl_easy_setopt(curl.get(), CURLOPT_FTP_CREATE_MISSING_DIRS, static_cast<long>(CURLFTP_CREATE_DIR_RETRY));
    FtpResult result = Perform(runner, curl.get(), step, errorBuffer, code, request.lDeadlineSeconds);
    if (!result.bOk) {
        // With no byte sent there is most likely nothing to remove, and another connection is
        // spared.
        curl_off_t uploaded = 0;
        curl_easy_getinfo(curl.get(), CURLINFO_SIZE_UPLOAD_T, &uploaded);
        // After a stall the next run removes it: another wait would double the time.
        if (uploaded > 0 && !runner.Stalled())
            DeleteRemote(request, folder + tempBase);
        return result;
    }

    // As late as possible: between this look and the rename another program
    // could still write, but only in that moment.
    if (read.bKnown) {
        // Taken anew for each step, because the upload itself may have used most of the time.
        step.lDeadlineSeconds = Remaining(request, started);
        FtpVersion now;
        code = CurrentVersion(runner, curl.get(), step, errorBuffer, now);
        if (code != CURLE_OK) {
            result = FtpResult{false, FailureLine(curl.get(), code, errorBuffer, request, runner)};
        } else if (std::string changed = ChangedSinceRead(read, now); !changed.empty()) {
            result = FtpResult{false, changed, true};
        }
        if (!result.bOk) {
            // The temporary file goes, as this run will not rename it. After a stall it stays for
            // StaleUploads to find next time.
            if (!runner.Stalled())
                DeleteRemote(request, folder + tempBase);
            return result;
        }
    }

    // Until this step the target has not been touched, so a failure before it leaves the old file
    // in place.
    step.lDeadlineSeconds = Remaining(request, started);
    curl_easy_reset(curl.get());
    SetOptions(curl.get(), step, folder, errorBuffer, step.lDeadlineSeconds);
    SlistPtr rename(curl_slist_append(nullptr, ("RNFR " + tempBase).c_str()));
    // RNTO must directly follow RNFR on the same connection, hence one list for both. Both names
    // are bare, because the URL has already led into the folder.
    curl_slist_append(rename.get(), ("RNTO " + base).c_str());
    curl_easy_setopt(curl.get(), CURLOPT_NOBODY, 1L);
    // Sent at the end of a transfer that NOBODY leaves without data; a refusal comes back as
    // CURLE_QUOTE_ERROR, for which Reason has the line about the rename.
    curl_easy_setopt(curl.get(), CURLOPT_POSTQUOTE, rename.get());
    result = Perform(runner, curl.get(), step, errorBuffer, code, request.lDeadlineSeconds);
    if (!result.bOk && !runner.Stalled())
        DeleteRemote(request, folder + tempBase);
    return result;
}
