/*
 * Sends single HTTP and HTTPS requests through libcurl and turns their outcome into a status or a
 * German reason. Each public call makes its own handle with MakeHandle, adds its headers, body and
 * sink, and ends in Perform, which blocks until the transfer is over. Version headers caught by
 * Header during a read come back as validators, which HttpPut turns into a condition so that the
 * server itself refuses to overwrite a newer file. Buffers, header lists and sinks are passed to
 * libcurl as bare pointers, so they must live until Perform returns.
 */
#include "stores/httpclient.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "base/calendarlimits.h"
#include "stores/curlsupport.h"

namespace {

// Goes from the most specific explanation to the most general: the first helper that knows the
// code wins, and libcurl's own detail text is used only when none does.
std::string Reason(CURL* curl, CURLcode code, const char* detail, const HttpRequest& request)
{
    if (IsLostConnection(curl, code))
        return LostConnectionLine(HostWithoutPort(request.csHost));
    if (std::string line = TlsReason(code, HostWithoutPort(request.csHost)); !line.empty())
        return line;
    if (std::string line = CommonCurlReason(code); !line.empty())
        return line;
    return FallbackCurlReason(code, detail);
}

// Redirects arrive here because MakeHandle turns following off. bWriting changes only the text for
// 403. A status without its own case, such as 500, ends in the last line with its number.
std::string StatusReason(long status, bool bWriting)
{
    switch (status) {
    case 401:
        return "Anmeldung abgelehnt (Benutzername oder Passwort falsch)";
    case 403:
        return bWriting ? "Der Server erlaubt kein Schreiben an dieser Adresse (keine Berechtigung)"
                        : "Zugriff verweigert (keine Berechtigung)";
    case 404:
        return "Datei auf dem Server nicht gefunden";
    case 405:
    case 501:
        return "Der Server erlaubt kein Schreiben an dieser Adresse";
    case 409:
        return "Der Ordner auf dem Server fehlt";
    case 412:
        return kChangedSinceReadLine;
    case 413:
    case 507:
        return "Kein Platz mehr auf dem Server";
    case 301:
    case 302:
    case 303:
    case 307:
    case 308:
        return "Der Server leitet auf eine andere Adresse um (HTTP " + std::to_string(status) +
               "); bitte die neue Adresse eintragen";
    default:
        break;
    }
    return "Der Server antwortet mit dem Fehler HTTP " + std::to_string(status);
}

// libcurl hands over header lines with their line end, so CR and LF go from the back and the
// blanks after the colon from the front: " abc\r\n" becomes "abc". The cast matters, as isspace is
// undefined for negative values.
std::string Trim(std::string text)
{
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.pop_back();
    const auto start = text.find_first_not_of(" \t");
    return start == std::string::npos ? std::string() : text.substr(start);
}

// Only the last response's headers count (an authentication round or a
// "100 Continue" comes before it).
size_t Header(char* data, size_t size, size_t count, void* user)
{
    auto* validators = static_cast<HttpValidators*>(user);
    // The data has no terminating NUL, so the length has to be given.
    const std::string line(data, size * count);
    if (line.starts_with("HTTP/")) {
        *validators = HttpValidators();
        return size * count;
    }
    // The first colon ends the name; those in the time of a Last-Modified value stay in the value.
    // Lines without one, such as the blank line that ends the headers, are skipped but still
    // reported as consumed, because any other return value makes libcurl abort the transfer.
    const auto colon = line.find(':');
    if (colon == std::string::npos)
        return size * count;
    std::string name = line.substr(0, colon);
    // Header names are case-insensitive, and HTTP/2 sends them in lower case.
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (name == "etag")
        validators->csEtag = Trim(line.substr(colon + 1));
    else if (name == "last-modified")
        validators->csLastModified = Trim(line.substr(colon + 1));
    return size * count;
}

// Returns an empty pointer when libcurl gives no handle, which each caller must test. libcurl
// keeps the address of errorBuffer, so the callers declare it before the handle and it outlives
// it.
CurlPtr MakeHandle(const HttpRequest& request, char* errorBuffer)
{
    CurlGlobalInit();
    CurlPtr curl(curl_easy_init());
    if (!curl)
        return curl;
    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(h, CURLOPT_URL, request.csUrl.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, request.bHttps ? "https" : "http");
    // A redirect is reported, not followed: the login and a written body go to no address the user
    // did not enter.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_USERAGENT, "Merilo");
    // One of the two is enough, so an empty password or an empty user name still logs in.
    if (!request.csUser.empty() || !request.csPassword.empty()) {
        curl_easy_setopt(h, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
        curl_easy_setopt(h, CURLOPT_USERNAME, request.csUser.c_str());
        curl_easy_setopt(h, CURLOPT_PASSWORD, request.csPassword.c_str());
    }
    SetCommonLimits(h);
    if (request.lDeadlineSeconds > 0)
        curl_easy_setopt(h, CURLOPT_TIMEOUT, request.lDeadlineSeconds);
    if (request.bHttps)
        SetTlsTrust(h, request.csTrust);
    return curl;
}

// Sets bOk only for 200 to 299. Any other end leaves a reason, and a status of 0 means that no
// answer was evaluated.
HttpResult Perform(CURL* curl, const HttpRequest& request, const char* errorBuffer, bool bWriting)
{
    HttpResult result;
    CCurlRunner runner;
    const CURLcode code = runner.Perform(curl, request.lStallSeconds);
    // Asked before the code, since a stalled transfer also ends with an error code and would
    // otherwise get a less exact reason.
    if (runner.Stalled()) {
        result.csReason = StalledLine(HostWithoutPort(request.csHost), request.lStallSeconds);
        return result;
    }
    if (code != CURLE_OK) {
        result.csReason = Reason(curl, code, errorBuffer, request);
        // The callback prepares a handle for asking the server's key; it gets the address and the
        // protocol here, but neither user nor password.
        result.csUntrustedKey = UntrustedKey(code, [&](CURL* h) {
            curl_easy_setopt(h, CURLOPT_URL, request.csUrl.c_str());
            curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
        });
        result.csReason += UntrustedKeyHint(result.csUntrustedKey);
        curl_off_t elapsed = 0;
        // libcurl uses the same code when connecting takes too long, so the elapsed time decides
        // whether the deadline was the cause. Half a second is allowed for a timer that fires
        // early: with 600 seconds, 599.6 counts as the deadline, while 30 does not and keeps the
        // reason found above.
        if (code == CURLE_OPERATION_TIMEDOUT && request.lDeadlineSeconds > 0 &&
            curl_easy_getinfo(curl, CURLINFO_TOTAL_TIME_T, &elapsed) == CURLE_OK &&
            elapsed + 500000 >= static_cast<curl_off_t>(request.lDeadlineSeconds) * 1000000)
            result.csReason =
                "Die Übertragung dauerte länger als " + DurationText(request.lDeadlineSeconds) + " und wurde abgebrochen";
        return result;
    }
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.lStatus);
    if (result.lStatus >= 200 && result.lStatus < 300) {
        result.bOk = true;
        return result;
    }
    if (result.lStatus >= 300 && result.lStatus < 400) {
        // `location` belongs to the handle and must not be freed; `plain` is a copy and must be.
        // If one step fails, csLocation stays empty rather than holding an address with the login
        // still in it.
        char* location = nullptr;
        // libcurl puts the login of the request into the address; it must
        // not reach a line or another request.
        CURLU* url = curl_url();
        char* plain = nullptr;
        if (url != nullptr && curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location) == CURLE_OK &&
            location != nullptr && curl_url_set(url, CURLUPART_URL, location, 0) == CURLUE_OK &&
            curl_url_set(url, CURLUPART_USER, nullptr, 0) == CURLUE_OK &&
            curl_url_set(url, CURLUPART_PASSWORD, nullptr, 0) == CURLUE_OK &&
            curl_url_get(url, CURLUPART_URL, &plain, 0) == CURLUE_OK)
            result.csLocation = plain;
        // Both calls accept null, so they also fit when an earlier step failed.
        curl_free(plain);
        curl_url_cleanup(url);
    }
    result.bConflict = result.lStatus == 412;
    result.csReason = StatusReason(result.lStatus, bWriting);
    return result;
}

// A weak ETag never matches If-Match; the date is the better guard then.
bool IsStrong(const std::string& etag)
{
    // "abc" in quotes is strong, W/"abc" is not. An empty ETag is not strong either, which leads
    // HttpPut to the date.
    return !etag.empty() && !etag.starts_with("W/");
}

} // namespace

// Only the path is escaped here; host and query go in as they are, so the query must come escaped
// and without its "?".
std::string WebUrl(bool bHttps, const std::string& host, const std::string& path, const std::string& query)
{
    std::string url = (bHttps ? "https://" : "http://") + host + EscapedUrlPath(path);
    if (!query.empty())
        url += "?" + query;
    return url;
}

// What stands in `fd` and in `validators` counts only when bOk is set: Header also records the
// version headers of an error answer.
HttpResult HttpGet(const HttpRequest& request, int fd, HttpValidators& validators)
{
    char errorBuffer[CURL_ERROR_SIZE] = {};
    CurlPtr curl = MakeHandle(request, errorBuffer);
    if (!curl)
        return {false, false, 0, "libcurl konnte nicht gestartet werden"};
    CDownloadSink sink;
    sink.fd = fd;
    sink.iMax = request.iMaxBytes;
    validators = HttpValidators();
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, WriteToSink);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, Header);
    curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &validators);
    // The file as it is stored, not a compressed or converted form.
    SlistPtr headers(curl_slist_append(nullptr, "Accept-Encoding: identity"));
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
    HttpResult result = Perform(curl.get(), request, errorBuffer, false);
    // A sink that refuses more data shows up in libcurl as a mere write error, so the reason is
    // replaced by one that names the limit.
    if (!result.bOk && sink.bTooLarge)
        result.csReason = TooLargeLine("Die Datei", request.iMaxBytes);
    return result;
}

// The condition travels with the upload, so the server compares and writes in one request and no
// gap is left between check and write. If the file changed meanwhile, it answers 412 and Perform
// sets bConflict.
HttpResult HttpPut(const HttpRequest& request, const std::filesystem::path& local, const HttpValidators& validators)
{
    // Without a version to check against, a newer file on the server could be
    // overwritten unseen.
    if (validators.csEtag.empty() && validators.csLastModified.empty())
        return {false, false, 0, kNoVersionLine};
    std::unique_ptr<FILE, FileCloser> file(std::fopen(local.c_str(), "rb"));
    if (!file)
        return {false, false, 0, "Die lokale Datei " + local.string() + " konnte nicht geöffnet werden"};
    std::error_code ec;
    const auto size = std::filesystem::file_size(local, ec);
    char errorBuffer[CURL_ERROR_SIZE] = {};
    CurlPtr curl = MakeHandle(request, errorBuffer);
    if (!curl)
        return {false, false, 0, "libcurl konnte nicht gestartet werden"};
    std::string condition;
    // A strong ETag is preferred, as a date with whole seconds misses a second change within the
    // same second. A weak ETag gives way to the date; with no date it is sent all the same, and a
    // server that compares as HTTP requires then refuses with 412 instead of overwriting.
    if (IsStrong(validators.csEtag) || validators.csLastModified.empty())
        condition = "If-Match: " + validators.csEtag;
    else
        condition = "If-Unmodified-Since: " + validators.csLastModified;
    SlistPtr headers(curl_slist_append(nullptr, condition.c_str()));
    curl_slist_append(headers.get(), "Content-Type: text/calendar; charset=utf-8");
    // The empty value removes the header libcurl would add itself, so the upload does not first
    // wait for a "100 Continue" that some servers never send.
    curl_slist_append(headers.get(), "Expect:");
    std::string body;
    CDownloadSink sink;
    // Takes up the server's answer to the upload, which libcurl would otherwise print to standard
    // output. The text is not used afterwards.
    sink.pText = &body;
    sink.iMax = 1024 * 1024;
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl.get(), CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_READDATA, file.get());
    // If the size could not be read, it is left unset and libcurl sends without a known length.
    if (!ec)
        curl_easy_setopt(curl.get(), CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, WriteToSink);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &sink);
    return Perform(curl.get(), request, errorBuffer, true);
}

// Suits methods that libcurl has no option for: the name goes out as given. `requestBody` is not
// copied, which is enough because the call returns only after the transfer.
HttpResult HttpCall(const HttpRequest& request, const char* method, const std::string& requestBody,
                    const std::vector<std::string>& headers, std::string& body, HttpValidators* validators)
{
    char errorBuffer[CURL_ERROR_SIZE] = {};
    CurlPtr curl = MakeHandle(request, errorBuffer);
    if (!curl)
        return {false, false, 0, "libcurl konnte nicht gestartet werden"};
    // The first entry makes the list's head, and later appends keep that head, so their return
    // value is not needed.
    SlistPtr list(curl_slist_append(nullptr, "Expect:"));
    for (const std::string& header : headers)
        curl_slist_append(list.get(), header.c_str());
    body.clear();
    CDownloadSink sink;
    sink.pText = &body;
    sink.iMax = request.iMaxBytes;
    // Header writes through its pointer without a test, so it needs an object even when the caller
    // wants no validators.
    HttpValidators ignored;
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, list.get());
    curl_easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, method);
    // POSTFIELDS alone would make this a POST; the custom method set above replaces the name. A
    // PUT with an empty body comes here too, so that it goes out with a length of 0 instead of as
    // a request without a body.
    if (!requestBody.empty() || std::string_view(method) == "PUT") {
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, requestBody.c_str());
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(requestBody.size()));
    }
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, WriteToSink);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, Header);
    curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, validators != nullptr ? validators : &ignored);
    // Every method but these three counts as writing, so a 403 for a DELETE says that the server
    // allows no writing, while one for a REPORT says that access was denied.
    HttpResult result = Perform(curl.get(), request, errorBuffer, std::string_view(method) != "GET" &&
                                                                       std::string_view(method) != "PROPFIND" &&
                                                                       std::string_view(method) != "REPORT");
    // iMaxBytes may be larger than what the user set. With iLimitBytes of 10 MB and iMaxBytes of
    // 20 MB, the transfer ends at 20 but the line names 10, the number the user knows.
    if (!result.bOk && sink.bTooLarge)
        result.csReason = TooLargeLine("Der Kalender", request.iLimitBytes > 0 ? request.iLimitBytes : request.iMaxBytes);
    return result;
}
