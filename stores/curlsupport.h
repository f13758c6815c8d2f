#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// What every libcurl transfer of Merilo (FTP, HTTPS, CalDAV) shares.

void CurlGlobalInit();

// Limits that keep a dead or stalled server from hanging the program.
struct TransferTimeouts {
    long lConnectSeconds = 20;  // TCP connect, greeting and login
    long lLowSpeedSeconds = 60; // below 1 byte/s for this long ends a transfer
    long lResponseSeconds = 60; // waiting for the answer to one FTP command
};

const TransferTimeouts& GetTransferTimeouts();
// Only tests shorten these.
void SetTransferTimeouts(const TransferTimeouts& timeouts);

struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
using CurlPtr = std::unique_ptr<CURL, CurlDeleter>;

struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};

// Runs transfers as curl_easy_perform does, but looks at them at least every
// 20 ms: libcurl 7.88 at times sets no timer while it sets up an FTPS data
// connection and then sits out its whole wait (0.2 or 1 second) before it
// connects. Connections stay open for the next transfer of the same object.
// A transfer that moves no byte for `lStallSeconds` (0: no limit) is ended;
// libcurl's own speed check sees only the data phase, and over SFTP a closed
// channel keeps libssh2 waiting until the deadline.
class CCurlRunner {
public:
    CCurlRunner();
    ~CCurlRunner();
    CCurlRunner(const CCurlRunner&) = delete;
    CCurlRunner& operator=(const CCurlRunner&) = delete;
    CURLcode Perform(CURL* curl, long lStallSeconds);
    // The last Perform ended because nothing moved for its stall time.
    bool Stalled() const { return m_bStalled; }

private:
    CURLM* m_pMulti;
    bool m_bStalled = false;
};

// "Der Server HOST antwortet seit 30 Sekunden nicht mehr; ...".
std::string StalledLine(const std::string& host, long seconds);
// The connection broke while data went over it.
std::string LostConnectionLine(const std::string& host);
// Whether `code` says that an open connection broke; a TLS error counts when
// data had already gone over the connection.
bool IsLostConnection(CURL* curl, CURLcode code);

// "/" before each "/"-separated segment of the path, each escaped for a URL.
std::string EscapedUrlPath(const std::string& path);

// Why an upload was not made: the file on the server is no longer the one
// that was read.
inline constexpr const char* kChangedSinceReadLine =
    "Die Datei wurde auf dem Server seit dem Lesen geändert und wurde nicht überschrieben; der nächste Lauf liest "
    "die neue Fassung";

// "10 Minuten", "1 Sekunde".
std::string DurationText(long seconds);

// The German line for the failures every protocol shares, or empty.
std::string CommonCurlReason(CURLcode code);
// The line for a failure without a German line of its own: ours first,
// libcurl's text after it.
std::string FallbackCurlReason(CURLcode code, const char* detail);

// Where a download goes: a file or a string, never more than iMax bytes.
struct CDownloadSink {
    int fd = -1;
    std::string* pText = nullptr;
    std::int64_t iWritten = 0;
    std::int64_t iMax = INT64_MAX;
    bool bTooLarge = false;
};
// CURLOPT_WRITEFUNCTION for a CDownloadSink; past the limit it makes libcurl
// stop with CURLE_WRITE_ERROR.
size_t WriteToSink(char* data, size_t size, size_t count, void* user);

// Six random characters for the name of an upload's temporary file.
std::string RandomTag();

// The names in a folder listing (one name per line) that are temporary files
// of earlier uploads: `prefix` and six characters (a killed run leaves them).
std::vector<std::string> StaleUploads(const std::string& listing, const std::string& prefix);

// What every transfer sets: no signals (the window runs transfers on a
// worker thread), no ~/.netrc, and the limits that keep a dead or stalled
// server from hanging the program. The deadline is the caller's.
void SetCommonLimits(CURL* curl);

// Certificate and host name checked against the system's certificates, or
// against what the user trusts for this server (see tlstrust.h): a pinned key
// instead of the chain, or a PEM file instead of the system's store.
void SetTlsTrust(CURL* curl, const std::string& trust);
// The German line for a failed TLS check or handshake, naming the host; empty
// for other failures.
std::string TlsReason(CURLcode code, const std::string& host);
// For a refused certificate, the key the server shows and how to trust it,
// to be put after the line; else empty. `prepare` sets the URL and protocol
// on a fresh handle; no login is sent on that connection.
std::string UntrustedKeyHint(CURLcode code, const std::function<void(CURL*)>& prepare);
// The same in two steps: the key alone ("sha256//BASE64", else empty), and
// the hint for it (empty for an empty key).
std::string UntrustedKey(CURLcode code, const std::function<void(CURL*)>& prepare);
std::string UntrustedKeyHint(const std::string& key);
