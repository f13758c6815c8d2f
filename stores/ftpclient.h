#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

// One FTP server and file as libcurl needs them. The password goes to libcurl
// as an option, never into the URL.
struct FtpRequest {
    std::string csHost;   // host or host:port, already checked
    std::string csRemote; // relative path on the server, already checked
    std::string csUser;
    std::string csPassword;
    long lDeadlineSeconds = 600;       // the whole transfer, whatever the speed
    long lStallSeconds = 30;           // no byte moved for this long ends it
    std::int64_t iMaxBytes = INT64_MAX; // a larger download is refused
    // FTPS: login and data only over TLS, the certificate checked; `csTrust`
    // is what the user trusts beside the system's certificates (tlstrust.h).
    bool bTls = false;
    std::string csTrust;
};

// The remote file as a download found it, for an upload that must not
// overwrite what another program wrote meanwhile.
struct FtpVersion {
    bool bKnown = false; // nothing was read: the upload has nothing to check against
    bool bExists = false;
    std::int64_t iSize = -1;
    std::int64_t iModified = -1; // MDTM, seconds since 1970; -1 when the server gives none
};

// Binary transfers through libcurl. On failure the result holds the German
// reason; the caller adds the address.
struct FtpResult {
    bool bOk = false;
    std::string csReason;
    bool bConflict = false; // changed on the server since it was read; nothing written
    bool bMissing = false;  // a download found no such file, or no folder to enter
};

// Writes the remote file to the open descriptor fd; `version`, when given,
// learns what was read (or that there was no such file).
FtpResult FtpGet(const FtpRequest& request, int fd, FtpVersion* version = nullptr);
// Sends the local file to a temporary name in the target's folder and renames
// it over the target, so that a broken transfer leaves the old remote file
// whole. Missing folders on the server are created. When `read` is known, the
// target is compared with it just before the rename and left alone if it
// changed (or appeared, or went).
FtpResult FtpPut(const FtpRequest& request, const std::filesystem::path& local, const FtpVersion& read = {});

// Implicit TLS (the connection is TLS from the start) only on its own port
// 990; elsewhere FTPS is explicit (AUTH TLS on the FTP port).
bool IsImplicitFtpsHost(const std::string& host);

// The URL libcurl gets, each path segment escaped; no user or password in it.
std::string FtpUrl(const std::string& host, const std::string& remote, bool bTls = false);
