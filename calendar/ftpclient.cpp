/*
 * Downloads and uploads single files over FTP with libcurl. FtpGet and FtpPut each build a fresh
 * handle through MakeHandle, which sets the address, login and time limits, then add their own
 * direction-specific options and run it through Perform. Perform turns the curl code into a result
 * with a German reason where one is known. The timeouts are shared by the whole process and read
 * whenever a handle is made.
 */
#include "calendar/ftpclient.h"

#include <curl/curl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <mutex>

namespace {

FtpTimeouts g_Timeouts;

void GlobalInit()
{
    // curl_global_init has to come before other libcurl use; call_once runs it a single time even
    // if several threads arrive together.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
using CurlPtr = std::unique_ptr<CURL, CurlDeleter>;

// unique_ptr does not call its deleter for a null pointer, so a failed fopen never reaches fclose.
struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};

// Picks the text in three steps: a fixed German sentence for known codes, else the detail libcurl
// wrote into the error buffer, else its general text for the code.
std::string Reason(CURLcode code, const char* detail)
{
    switch (code) {
    case CURLE_LOGIN_DENIED:
        return "Anmeldung abgelehnt (Benutzername oder Passwort falsch)";
    case CURLE_REMOTE_FILE_NOT_FOUND:
    case CURLE_FTP_COULDNT_RETR_FILE:
        return "Datei auf dem Server nicht gefunden";
    case CURLE_REMOTE_ACCESS_DENIED:
        return "Zugriff verweigert (Ordner auf dem Server fehlt oder keine Berechtigung)";
    case CURLE_COULDNT_CONNECT:
        return "Server nicht erreichbar (Verbindung abgelehnt)";
    case CURLE_COULDNT_RESOLVE_HOST:
        return "Servername nicht gefunden";
    case CURLE_OPERATION_TIMEDOUT:
        return "Zeitüberschreitung, der Server antwortet nicht";
    case CURLE_UPLOAD_FAILED:
        return "Der Server hat die Datei nicht angenommen";
    case CURLE_PARTIAL_FILE:
        return "Übertragung unvollständig";
    case CURLE_WRITE_ERROR:
        return "Die lokale Datei konnte nicht geschrieben werden";
    case CURLE_READ_ERROR:
        return "Die lokale Datei konnte nicht gelesen werden";
    case CURLE_URL_MALFORMAT:
        return "Ungültige FTP-Adresse";
    default:
        break;
    }
    if (detail != nullptr && *detail != '\0')
        return detail;
    return curl_easy_strerror(code);
}

size_t WriteToFd(char* data, size_t size, size_t count, void* user)
{
    const int fd = *static_cast<int*>(user);
    const size_t total = size * count;
    size_t done = 0;
    while (done < total) {
        // write() may accept only part of a block. If 4096 of 16384 bytes are taken, the next
        // round offers the remaining 12288 from that offset.
        const ssize_t written = ::write(fd, data + done, total - done);
        if (written <= 0)
            return 0; // makes curl stop with CURLE_WRITE_ERROR
        done += static_cast<size_t>(written);
    }
    return total;
}

// libcurl keeps the pointer to errorBuffer, so the buffer must outlive the handle; both callers
// declare it first. The other strings are copied by curl_easy_setopt, which is why the local url
// may go away on return. Gives null if no handle could be created.
CurlPtr MakeHandle(const FtpRequest& request, char* errorBuffer)
{
    GlobalInit();
    CurlPtr curl(curl_easy_init());
    if (!curl)
        return curl;
    CURL* h = curl.get();
    const std::string url = FtpUrl(request.csHost, request.csRemote);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    // Restricts the handle to FTP, whatever the address would otherwise select.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "ftp");
    curl_easy_setopt(h, CURLOPT_USERNAME, request.csUser.c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, request.csPassword.c_str());
    // Binary mode, so the bytes arrive without line-end conversion.
    curl_easy_setopt(h, CURLOPT_TRANSFERTEXT, 0L);
    // Keeps libcurl from using signals for its timeouts, which matters in a program with several
    // threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // The login comes from the request alone, not from a .netrc file of the user.
    curl_easy_setopt(h, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, g_Timeouts.lConnectSeconds);
    curl_easy_setopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT, g_Timeouts.lResponseSeconds);
    // Together with the next option: a transfer slower than 1 byte per second for lLowSpeedSeconds
    // is aborted as a timeout. There is no limit on the total duration, so a slow but moving
    // transfer goes on.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, g_Timeouts.lLowSpeedSeconds);
    return curl;
}

FtpResult Perform(CURL* curl, const char* errorBuffer)
{
    FtpResult result;
    const CURLcode code = curl_easy_perform(curl);
    if (code == CURLE_OK)
        result.bOk = true;
    else
        result.csReason = Reason(code, errorBuffer);
    return result;
}

} // namespace

const FtpTimeouts& GetFtpTimeouts()
{
    return g_Timeouts;
}

// Takes effect for handles made afterwards; a running transfer keeps the values it was given.
void SetFtpTimeouts(const FtpTimeouts& timeouts)
{
    g_Timeouts = timeouts;
}

std::string FtpUrl(const std::string& host, const std::string& remote)
{
    GlobalInit();
    std::string url = "ftp://" + host;
    std::string::size_type start = 0;
    while (true) {
        const std::string::size_type slash = remote.find('/', start);
        const std::string segment = remote.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        char* escaped = curl_easy_escape(nullptr, segment.c_str(), static_cast<int>(segment.size()));
        url += '/';
        if (escaped != nullptr) {
            url += escaped;
            curl_free(escaped);
        }
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    return url;
}

// Writes from the descriptor's current position and leaves it open; closing it stays with the
// caller. After a failure, part of the file may already have been written.
FtpResult FtpGet(const FtpRequest& request, int fd)
{
    char errorBuffer[CURL_ERROR_SIZE] = {};
    CurlPtr curl = MakeHandle(request, errorBuffer);
    if (!curl)
        return {false, "libcurl konnte nicht gestartet werden"};
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, WriteToFd);
    // The address of the parameter is enough, since Perform finishes the transfer before this
    // function returns.
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &fd);
    return Perform(curl.get(), errorBuffer);
}

FtpResult FtpPut(const FtpRequest& request, const std::filesystem::path& local)
{
    // Declared before the handle, so the file is closed after the handle that reads from it is
    // gone.
    std::unique_ptr<FILE, FileCloser> file(std::fopen(local.c_str(), "rb"));
    if (!file)
        return {false, "Die lokale Datei " + local.string() + " konnte nicht geöffnet werden"};
    std::error_code ec;
    const auto size = std::filesystem::file_size(local, ec);

    char errorBuffer[CURL_ERROR_SIZE] = {};
    CurlPtr curl = MakeHandle(request, errorBuffer);
    if (!curl)
        return {false, "libcurl konnte nicht gestartet werden"};
    curl_easy_setopt(curl.get(), CURLOPT_UPLOAD, 1L);
    // No read function is set, so libcurl reads this FILE with its default, fread.
    curl_easy_setopt(curl.get(), CURLOPT_READDATA, file.get());
    // Without a known size the option is left out and the upload runs until the end of the file.
    if (!ec)
        curl_easy_setopt(curl.get(), CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
    // Creates missing folders on the way to the target. The retry variant tries to enter a folder
    // again after a failed create, which helps when another connection has just made it.
    curl_easy_setopt(curl.get(), CURLOPT_FTP_CREATE_MISSING_DIRS, static_cast<long>(CURLFTP_CREATE_DIR_RETRY));
    return Perform(curl.get(), errorBuffer);
}
