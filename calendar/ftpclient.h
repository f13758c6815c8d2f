#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

// Limits that keep a dead or stalled server from hanging the program.
struct FtpTimeouts {
    long lConnectSeconds = 20;  // TCP connect, greeting and login
    long lLowSpeedSeconds = 60; // below 1 byte/s for this long ends a transfer
    long lResponseSeconds = 60; // waiting for the answer to one FTP command
};

const FtpTimeouts& GetFtpTimeouts();
// Only tests shorten these.
void SetFtpTimeouts(const FtpTimeouts& timeouts);

// One FTP server and file as libcurl needs them. The password goes to libcurl
// as an option, never into the URL.
struct FtpRequest {
    std::string csHost;   // host or host:port, already checked
    std::string csRemote; // relative path on the server, already checked
    std::string csUser;
    std::string csPassword;
    long lDeadlineSeconds = 600;       // the whole transfer, whatever the speed
    std::int64_t iMaxBytes = INT64_MAX; // a larger download is refused
};

// Binary transfers through libcurl. On failure the result holds the German
// reason; the caller adds the address.
struct FtpResult {
    bool bOk = false;
    std::string csReason;
};

// Writes the remote file to the open descriptor fd.
FtpResult FtpGet(const FtpRequest& request, int fd);
// Sends the local file to a temporary name in the target's folder and renames
// it over the target, so that a broken transfer leaves the old remote file
// whole. Missing folders on the server are created.
FtpResult FtpPut(const FtpRequest& request, const std::filesystem::path& local);

// The URL with each path segment escaped; no user or password in it.
std::string FtpUrl(const std::string& host, const std::string& remote);

// The name part of Merilo's temporary files: "." + name + this + 6 characters.
inline constexpr const char* kMeriloTempInfix = ".~merilo~";
