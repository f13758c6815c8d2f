#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

// One file on an SSH server as libcurl needs it. The password goes to libcurl
// as an option, never into the URL: it opens the private key (its
// passphrase) or, when the key is not taken, logs in.
struct SftpRequest {
    std::string csHost;       // host or host:port, already checked
    std::string csPath;       // absolute on the server, or "~/..." in the login's home; already checked
    std::string csUser;
    std::string csPassword;
    std::string csKeyFile;    // private key file; empty: password only
    std::string csKnownHosts; // the only keys the server may show
    long lDeadlineSeconds = 600;
    long lStallSeconds = 30; // no byte moved for this long ends a transfer
    std::int64_t iMaxBytes = INT64_MAX;
};

// What the server said about the file when it was read; an upload replaces
// only a file that still looks so. SFTP gives whole seconds.
struct SftpVersion {
    bool bExists = false;
    std::int64_t iSize = -1;
    std::int64_t iTime = -1;
    bool operator==(const SftpVersion&) const = default;
};

struct SftpResult {
    bool bOk = false;
    bool bConflict = false; // changed on the server since it was read
    std::string csReason;   // German, without the address
};

// Writes the remote file to the open descriptor fd; `version` describes
// what was read.
SftpResult SftpGet(const SftpRequest& request, int fd, SftpVersion& version);
// Sends the local file to a temporary name in the target's folder, checks
// that the target is still the version that was read and only then puts the
// new file in its place. Missing folders on the server are created.
SftpResult SftpPut(const SftpRequest& request, const std::filesystem::path& local, const SftpVersion& read);

// The URL with each path segment escaped; no user or password in it.
std::string SftpUrl(const std::string& host, const std::string& path);

// A public key blob's fingerprint as OpenSSH shows it: "SHA256:" and the
// hash in base64 without padding.
std::string SshFingerprint(const unsigned char* blob, std::size_t size);

// The profile section that holds, per server ("host" or "host_port"), the
// private key file to log in with. Without it the first of ~/.ssh/id_ed25519,
// id_ecdsa and id_rsa that exists is taken.
inline constexpr const char* kSshKeysSection = "SshKeys";
// Empty when `path` is a private key file that can be read, else the German reason.
std::string CheckKeyFile(const std::string& path);
