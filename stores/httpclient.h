#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "stores/tlstrust.h"

// One file on an HTTP(S) server as libcurl needs it. The password goes to
// libcurl as an option, never into the URL.
struct HttpRequest {
    std::string csUrl;  // escaped, without user or password
    std::string csHost; // host or host:port, for the lines
    bool bHttps = true;
    std::string csUser;
    std::string csPassword;
    // What the user trusts beside the system's certificates: empty, a
    // public key pin "sha256//BASE64", or the path of a PEM file of
    // certificates to check against instead of the system's.
    std::string csTrust;
    long lDeadlineSeconds = 600;
    long lStallSeconds = 30; // no byte moved for this long ends a transfer
    std::int64_t iMaxBytes = INT64_MAX;
    // The limit the user set, when iMaxBytes allows for more (the XML around
    // a CalDAV answer's entries); for the line that refuses a larger answer.
    std::int64_t iLimitBytes = 0;
};

// Why nothing is written over a server's file or entry whose version is unknown.
inline constexpr const char* kNoVersionLine =
    "Der Server nennt weder ETag noch Änderungsdatum; ohne sie könnte eine neuere Fassung auf dem Server "
    "überschrieben werden, daher wird nicht geschrieben";

// What a GET learnt about the version it fetched, for a PUT that must not
// overwrite a newer one.
struct HttpValidators {
    std::string csEtag;
    std::string csLastModified;
};

struct HttpResult {
    bool bOk = false;
    bool bConflict = false; // 412: changed on the server meanwhile
    long lStatus = 0;
    std::string csReason;   // German, without the address
    std::string csLocation; // for a redirect: where to, absolute
    // For a certificate nothing trusts: the key the server shows
    // ("sha256//BASE64"), which the user may choose to trust.
    std::string csUntrustedKey;
};

HttpResult HttpGet(const HttpRequest& request, int fd, HttpValidators& validators);
// Sends the file only if the server still holds the version described by
// `validators` (If-Match, else If-Unmodified-Since).
HttpResult HttpPut(const HttpRequest& request, const std::filesystem::path& local, const HttpValidators& validators);

// A request with an optional body and extra header lines, the answer's body
// collected in `body` (at most request.iMaxBytes). For CalDAV.
HttpResult HttpCall(const HttpRequest& request, const char* method, const std::string& requestBody,
                    const std::vector<std::string>& headers, std::string& body, HttpValidators* validators = nullptr);

// "scheme://host/" + each path segment escaped + "?" query.
std::string WebUrl(bool bHttps, const std::string& host, const std::string& path, const std::string& query);
